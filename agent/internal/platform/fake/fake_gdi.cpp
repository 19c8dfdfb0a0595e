/*
 * Imitates GDI in memory: tables of device contexts, bitmaps, fonts and brushes, keyed by handles
 * from one counter, stand behind one mutex. Each drawing call first records itself in the shared
 * log, so refused calls show up there too; most then ask the log for a forced failure, and only
 * after that lock the tables and check their handles. Pixels change only through
 * SetDIBitsToDevice; text output is kept as a list, and the other drawing calls just report
 * whether their arguments were acceptable. Tests read the results through accessors that leave no
 * trace in the log.
 */
#include "agent/internal/platform/fake/fake_gdi.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "agent/internal/platform/fake/fake_text_layout.hpp"
#include "base/unicode.hpp"

namespace vls::platform {
namespace {

// A device context with the state a test can ask for. Closing or deleting one only clears `live`;
// the entry stays in the table, so its handle is refused from then on and is not reissued.
struct DcEntry {
  bool memory = false;
  bool live = true;
  Hfont font{};
  Hbitmap bitmap{};
  std::uint32_t text_color = 0x000000;
  std::uint32_t bk_color = 0xFFFFFF;
  int bk_mode = kOpaque;
  // The current SaveDC depth: 0 when nothing is saved, and otherwise the level that the latest
  // SaveDC returned, less whatever RestoreDC has undone.
  int saved = 0;
};

// A bitmap's pixels, 4 bytes each, with the top row first and no padding between rows, so `bytes`
// holds 4 * w * h bytes. Deleting keeps the pixels and clears `live`.
struct BitmapEntry {
  std::int32_t w = 0, h = 0;
  bool live = true;
  std::vector<std::uint8_t> bytes;
};

struct FontEntry {
  FontRequest request;
  bool live = true;
};

// A negative height asks for a character height, to which the fake adds 3 units of descent: -12
// gives a line of 15. A positive height is already the whole line, and 0 takes the stock height.
int LineHeightOf(const FontRequest& f) {
  if (f.Height < 0) return -f.Height + 3;
  if (f.Height > 0) return f.Height;
  return kFakeStockLineHeight;
}

}  // namespace

// Everything the fake remembers. The helper methods do not lock: their callers hold `mu`, which is
// not recursive, so a helper that locked it would deadlock.
struct FakeGdi::State {
  mutable std::mutex mu;
  // Starts at 1 because a zero handle means "none" or "failed" throughout.
  std::uintptr_t next = 1;
  std::vector<std::string> installed;
  bool gradient_fill = true;
  int log_pixels = 96;
  Hfont stock_font{};
  Hbitmap stock_bitmap{};
  std::map<Hdc, DcEntry> dcs;
  std::map<Hbitmap, BitmapEntry> bitmaps;
  std::map<Hfont, FontEntry> fonts;
  // Brush to colour. Unlike the other objects, a deleted brush is erased, so being in the map is
  // what makes a brush usable.
  std::map<Hbrush, std::uint32_t> brushes;
  // Holds an entry only once something was selected into the context; SelectBrush and SelectPen
  // supply the stock default for the first selection.
  std::map<Hdc, Hbrush> selected_brushes;
  std::map<Hdc, Hpen> selected_pens;
  std::vector<DibTransfer> transfers;
  std::vector<DrawnText> texts;

  template <typename Handle>
  Handle Next() {
    return static_cast<Handle>(next++);
  }
  // The entry of a live context, or null for one that is unknown, zero or already closed. The
  // pointer stays valid while the lock is held, since entries are not erased.
  DcEntry* Dc(Hdc dc) {
    auto it = dcs.find(dc);
    return it == dcs.end() || !it->second.live ? nullptr : &it->second;
  }
  // A new context starts with the stock font and the stock bitmap selected, so the first
  // SelectFont or SelectBitmap has a real previous handle to return for the caller to put back
  // later.
  Hdc NewDc(bool memory) {
    Hdc dc = Next<Hdc>();
    dcs[dc] = DcEntry{.memory = memory, .font = stock_font, .bitmap = stock_bitmap};
    return dc;
  }
  int LineHeight(Hfont f) {
    auto it = fonts.find(f);
    return it == fonts.end() ? kFakeStockLineHeight : LineHeightOf(it->second.request);
  }
};

// The stock objects take the first two handles, 1 and 2, so the first handle given out later is 3.
// They must exist before any context is made, because NewDc copies them into it. The font's height
// of 0 selects the stock line height, and the bitmap is a single black pixel.
FakeGdi::FakeGdi(std::shared_ptr<FakeUiLog> log)
    : log_(std::move(log)), state_(std::make_unique<State>()) {
  state_->stock_font = state_->Next<Hfont>();
  state_->fonts[state_->stock_font] = FontEntry{.request = FontRequest{.Height = 0, .Face = ""}};
  state_->stock_bitmap = state_->Next<Hbitmap>();
  state_->bitmaps[state_->stock_bitmap] = BitmapEntry{.w = 1, .h = 1, .bytes = {0, 0, 0, 0}};
}

FakeGdi::~FakeGdi() = default;

void FakeGdi::InstallFace(std::string face) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->installed.push_back(std::move(face));
}

void FakeGdi::SetGradientFill(bool present) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->gradient_fill = present;
}

void FakeGdi::SetLogPixels(int dpi) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->log_pixels = dpi;
}

// Draws on the same counter as the objects made here, so a number handed out this way is not given
// to a later context, bitmap, font or solid brush.
std::uintptr_t FakeGdi::NewHandle() {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->next++;
}

Hdc FakeGdi::OpenWindowDc(Hwnd) {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->NewDc(false);
}

// Accepts only contexts from OpenWindowDc. A memory context is refused, as DeleteDC refuses a
// window's, so a test notices when the wrong call releases a context. A second close also returns
// false.
bool FakeGdi::CloseWindowDc(Hdc dc) {
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  if (!entry || entry->memory) return false;
  entry->live = false;
  return true;
}

std::vector<FakeGdi::DibTransfer> FakeGdi::Transfers() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->transfers;
}

std::vector<FakeGdi::DrawnText> FakeGdi::Texts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->texts;
}

// Still answers after DeleteFont, because deleted fonts keep their entry; nullopt means the handle
// was never a font.
std::optional<FontRequest> FakeGdi::RequestOf(Hfont f) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->fonts.find(f);
  if (it == state_->fonts.end()) return std::nullopt;
  return it->second.request;
}

// A copy of the pixels, available even after DeleteBitmap, so a test can look at an image whose
// owner has already cleaned up. Empty for an unknown handle.
std::vector<std::uint8_t> FakeGdi::BitmapBytes(Hbitmap b) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->bitmaps.find(b);
  return it == state_->bitmaps.end() ? std::vector<std::uint8_t>{} : it->second.bytes;
}

Hfont FakeGdi::SelectedFont(Hdc dc) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  const DcEntry* entry = state_->Dc(dc);
  return entry ? entry->font : Hfont{};
}

// kClrInvalid once the context is closed, so read the colour while it is still live.
std::uint32_t FakeGdi::TextColorOf(Hdc dc) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  const DcEntry* entry = state_->Dc(dc);
  return entry ? entry->text_color : kClrInvalid;
}

std::uint32_t FakeGdi::BkColorOf(Hdc dc) const {
  std::lock_guard<std::mutex> lock(state_->mu);
  const DcEntry* entry = state_->Dc(dc);
  return entry ? entry->bk_color : kClrInvalid;
}

int FakeGdi::LiveMemoryDcs() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int>(std::count_if(state_->dcs.begin(), state_->dcs.end(),
                                        [](auto& d) { return d.second.live && d.second.memory; }));
}

int FakeGdi::OpenWindowDcs() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int>(std::count_if(state_->dcs.begin(), state_->dcs.end(),
                                        [](auto& d) { return d.second.live && !d.second.memory; }));
}

// Leaves out the stock bitmap, which DeleteBitmap refuses and which is therefore live throughout;
// 0 means that the code under test deleted every bitmap it made.
int FakeGdi::LiveBitmaps() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int>(std::count_if(state_->bitmaps.begin(), state_->bitmaps.end(),
                                        [](auto& b) { return b.second.live; })) -
         1;
}

// Subtracts the stock font for the same reason as LiveBitmaps does the stock bitmap.
int FakeGdi::LiveFonts() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return static_cast<int>(std::count_if(state_->fonts.begin(), state_->fonts.end(),
                                        [](auto& f) { return f.second.live; })) -
         1;
}

bool FakeGdi::HasGradientFill() {
  log_->Record("HasGradientFill");
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->gradient_fill;
}

// The source context is logged but not checked: any handle, even zero, yields a memory context.
Hdc FakeGdi::CreateCompatibleDC(Hdc dc) {
  log_->Record(fmt::format("CreateCompatibleDC {}", HandleText(dc)));
  if (log_->FailureOf("CreateCompatibleDC")) return Hdc{};
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->NewDc(true);
}

bool FakeGdi::DeleteDC(Hdc dc) {
  log_->Record(fmt::format("DeleteDC {}", HandleText(dc)));
  if (log_->FailureOf("DeleteDC")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  if (!entry || !entry->memory) return false;
  entry->live = false;
  return true;
}

Hbitmap FakeGdi::CreateCompatibleBitmap(Hdc dc, std::int32_t w, std::int32_t h) {
  log_->Record(fmt::format("CreateCompatibleBitmap {} {} {}", HandleText(dc), w, h));
  if (log_->FailureOf("CreateCompatibleBitmap") || w < 1 || h < 1) return Hbitmap{};
  std::lock_guard<std::mutex> lock(state_->mu);
  // A zero context is accepted, but a nonzero one must be live, so creating a bitmap from a
  // context already released fails.
  if (!state_->Dc(dc) && dc != Hdc{}) return Hbitmap{};
  Hbitmap b = state_->Next<Hbitmap>();
  // The multiplication starts from a size_t, so that the byte count of a large bitmap does not
  // overflow 32-bit arithmetic. The pixels start as zeros.
  state_->bitmaps[b] =
      BitmapEntry{.w = w, .h = h, .bytes = std::vector<std::uint8_t>(std::size_t{4} * w * h, 0)};
  return b;
}

int FakeGdi::GetDeviceCaps(Hdc dc, int index) {
  log_->Record(fmt::format("GetDeviceCaps {} {}", HandleText(dc), index));
  if (log_->FailureOf("GetDeviceCaps")) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  // Both axes share the one value from SetLogPixels, 96 by default; other indexes answer 0, the
  // same as a failure.
  return index == kLogPixelsX || index == kLogPixelsY ? state_->log_pixels : 0;
}

// Only a memory context can take a bitmap, and both handles must be live. A zero result means that
// nothing was selected and the previous bitmap is still in place.
Hbitmap FakeGdi::SelectBitmap(Hdc dc, Hbitmap b) {
  log_->Record(fmt::format("SelectBitmap {} {}", HandleText(dc), HandleText(b)));
  if (log_->FailureOf("SelectBitmap")) return Hbitmap{};
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  auto it = state_->bitmaps.find(b);
  if (!entry || !entry->memory || it == state_->bitmaps.end() || !it->second.live) {
    return Hbitmap{};
  }
  return std::exchange(entry->bitmap, b);
}

Hfont FakeGdi::SelectFont(Hdc dc, Hfont f) {
  log_->Record(fmt::format("SelectFont {} {}", HandleText(dc), HandleText(f)));
  if (log_->FailureOf("SelectFont")) return Hfont{};
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  auto it = state_->fonts.find(f);
  if (!entry || it == state_->fonts.end() || !it->second.live) return Hfont{};
  return std::exchange(entry->font, f);
}

// Refuses the stock bitmap and a second deletion. A bitmap that is still selected may be deleted:
// its entry remains, so the context's handle to it can still be looked up.
bool FakeGdi::DeleteBitmap(Hbitmap b) {
  log_->Record(fmt::format("DeleteBitmap {}", HandleText(b)));
  if (log_->FailureOf("DeleteBitmap")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->bitmaps.find(b);
  if (it == state_->bitmaps.end() || !it->second.live || b == state_->stock_bitmap) return false;
  it->second.live = false;
  return true;
}

bool FakeGdi::DeleteFont(Hfont f) {
  log_->Record(fmt::format("DeleteFont {}", HandleText(f)));
  if (log_->FailureOf("DeleteFont")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  auto it = state_->fonts.find(f);
  if (it == state_->fonts.end() || !it->second.live || f == state_->stock_font) return false;
  it->second.live = false;
  return true;
}

bool FakeGdi::DeleteBrush(Hbrush b) {
  log_->Record(fmt::format("DeleteBrush {}", HandleText(b)));
  if (log_->FailureOf("DeleteBrush")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->brushes.erase(b) == 1;
}

// Records the whole source image and then copies the visible part into the context's bitmap.
// Pixels are taken as 4 bytes whatever `info` says about depth, and `start_scan` is recorded
// without shifting any row.
int FakeGdi::SetDIBitsToDevice(Hdc dc, std::int32_t x, std::int32_t y, std::uint32_t w,
                               std::uint32_t h, std::int32_t src_x, std::int32_t src_y,
                               std::uint32_t start_scan, std::uint32_t lines, const void* bits,
                               const BitmapInfoHeader& info, std::uint32_t usage) {
  log_->Record(fmt::format("SetDIBitsToDevice {} {} {} {} {} {} {} {} {} ({},{},{},{},{},{}) {}",
                           HandleText(dc), x, y, w, h, src_x, src_y, start_scan, lines, info.Size,
                           info.Width, info.Height, info.Planes, info.BitCount, info.Compression,
                           usage));
  // A width of 0 or less must be turned away here: the stride below converts it to unsigned, where
  // a negative value would become huge.
  if (log_->FailureOf("SetDIBitsToDevice") || bits == nullptr || info.Width <= 0) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  if (!entry) return 0;
  const std::size_t stride = std::size_t{4} * static_cast<std::uint32_t>(info.Width);
  const auto* src = static_cast<const std::uint8_t*>(bits);
  // Copies stride * lines bytes before any clipping, so `bits` must hold that many even when the
  // rectangle drawn is smaller. With a width of 10 and 4 lines that is 160 bytes.
  state_->transfers.push_back(
      DibTransfer{.Dc = dc,
                  .X = x,
                  .Y = y,
                  .W = w,
                  .H = h,
                  .SrcX = src_x,
                  .SrcY = src_y,
                  .StartScan = start_scan,
                  .Lines = lines,
                  .Info = info,
                  .Usage = usage,
                  .Bytes = std::vector<std::uint8_t>(src, src + stride * lines)});
  // Copied into the selected bitmap: source row r (top-down) lands on row y + r, clipped.
  BitmapEntry& target = state_->bitmaps[entry->bitmap];
  // Bounded by the smaller of the two counts: rows past `lines` have no source data, and rows past
  // `h` lie outside the rectangle asked for.
  for (std::uint32_t r = 0; r < std::min(lines, h); ++r) {
    const std::int64_t row = std::int64_t{y} + r, src_row = std::int64_t{src_y} + r;
    // Worked out in 64 bits so that large offsets cannot wrap. With y = -1, source row 0 falls on
    // row -1 and is skipped, while row 1 lands on row 0. The source test keeps reads inside the
    // buffer: with src_y = 1 and 4 lines, r = 3 would be row 4 and is skipped.
    if (row < 0 || row >= target.h || src_row < 0 || src_row >= lines) continue;
    for (std::uint32_t c = 0; c < w; ++c) {
      const std::int64_t col = std::int64_t{x} + c, src_col = std::int64_t{src_x} + c;
      if (col < 0 || col >= target.w || src_col < 0 || src_col >= info.Width) continue;
      // In a target 10 pixels wide, row 2 and column 3 start at byte (2 * 10 + 3) * 4 = 92.
      std::memcpy(&target.bytes[static_cast<std::size_t>((row * target.w + col) * 4)],
                  &src[static_cast<std::size_t>(src_row) * stride + src_col * 4], 4);
    }
  }
  // Reports all the lines supplied, even when clipping left some or all of them undrawn.
  return static_cast<int>(lines);
}

// Copies no pixels: the result only says whether both contexts are live. Tests check a blit by its
// log entry, and BitmapBytes of the destination stays as it was.
bool FakeGdi::BitBlt(Hdc dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                     Hdc src, std::int32_t src_x, std::int32_t src_y, std::uint32_t rop) {
  log_->Record(fmt::format("BitBlt {} {} {} {} {} {} {} {} {}", HandleText(dst), x, y, w, h,
                           HandleText(src), src_x, src_y, HexText(rop)));
  if (log_->FailureOf("BitBlt")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->Dc(dst) && state_->Dc(src);
}

Hbrush FakeGdi::CreateSolidBrush(std::uint32_t colorref) {
  log_->Record(fmt::format("CreateSolidBrush {}", ColourText(colorref)));
  if (log_->FailureOf("CreateSolidBrush")) return Hbrush{};
  std::lock_guard<std::mutex> lock(state_->mu);
  Hbrush b = state_->Next<Hbrush>();
  state_->brushes[b] = colorref;
  return b;
}

// Stock objects are numbered 0x5700 + index (brushes) and 0x5800 + index (pens).
Hbrush FakeGdi::GetStockBrush(int index) {
  log_->Record(fmt::format("GetStockBrush {}", index));
  if (index != kWhiteBrush && index != kNullBrush) return Hbrush{};
  const auto b = static_cast<Hbrush>(0x5700 + index);
  // FillRect takes the white one like any brush.
  std::lock_guard<std::mutex> lock(state_->mu);
  // Only the white brush gets a colour, so FillRect with the null brush returns 0. Storing it on
  // every call is harmless, as the value is the same.
  if (index == kWhiteBrush) state_->brushes[b] = 0xFFFFFF;
  return b;
}

Hpen FakeGdi::GetStockPen(int index) {
  log_->Record(fmt::format("GetStockPen {}", index));
  if (index != kBlackPen && index != kNullPen) return Hpen{};
  return static_cast<Hpen>(0x5800 + index);
}

// Returns the brush selected before, so callers can restore it. The new brush is not checked
// against the table, since the null stock brush is not in it yet may be selected.
Hbrush FakeGdi::SelectBrush(Hdc dc, Hbrush b) {
  log_->Record(fmt::format("SelectBrush {} {}", HandleText(dc), HandleText(b)));
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->Dc(dc)) return Hbrush{};
  Hbrush& selected = state_->selected_brushes[dc];
  // A zero entry means that nothing was selected so far; the context then counts as holding the
  // white stock brush, and that is what the first call returns.
  if (static_cast<std::uintptr_t>(selected) == 0)
    selected = static_cast<Hbrush>(0x5700 + kWhiteBrush);
  return std::exchange(selected, b);
}

Hpen FakeGdi::SelectPen(Hdc dc, Hpen p) {
  log_->Record(fmt::format("SelectPen {} {}", HandleText(dc), HandleText(p)));
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->Dc(dc)) return Hpen{};
  Hpen& selected = state_->selected_pens[dc];
  // The same default as for brushes: the first selection returns the black stock pen.
  if (static_cast<std::uintptr_t>(selected) == 0) selected = static_cast<Hpen>(0x5800 + kBlackPen);
  return std::exchange(selected, p);
}

// Draws nothing; it succeeds for any live context, whatever the coordinates. RoundRect does the
// same.
bool FakeGdi::Ellipse(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                      std::int32_t bottom) {
  log_->Record(fmt::format("Ellipse {} {} {} {} {}", HandleText(dc), left, top, right, bottom));
  if (log_->FailureOf("Ellipse")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->Dc(dc);
}

bool FakeGdi::RoundRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom, std::int32_t corner_w, std::int32_t corner_h) {
  log_->Record(fmt::format("RoundRect {} {} {} {} {} {} {}", HandleText(dc), left, top, right,
                           bottom, corner_w, corner_h));
  if (log_->FailureOf("RoundRect")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->Dc(dc);
}

// The icon only has to be nonzero: the fake keeps no table of icons to check it against.
bool FakeGdi::DrawIconEx(Hdc dc, std::int32_t x, std::int32_t y, Hicon icon, std::int32_t w,
                         std::int32_t h, std::uint32_t flags) {
  log_->Record(fmt::format("DrawIconEx {} {} {} {} {} {} {}", HandleText(dc), x, y,
                           HandleText(icon), w, h, flags));
  if (log_->FailureOf("DrawIconEx")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->Dc(dc) && static_cast<std::uintptr_t>(icon) != 0;
}

// Needs a brush that is still in the table, so filling with one already deleted returns 0 and
// exposes a use after deletion.
int FakeGdi::FillRect(Hdc dc, const WinRect& r, Hbrush b) {
  log_->Record(fmt::format("FillRect {} {} {}", HandleText(dc), RectText(r), HandleText(b)));
  if (log_->FailureOf("FillRect")) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->Dc(dc) && state_->brushes.contains(b) ? 1 : 0;
}

// Also fails when SetGradientFill(false) was called, so code that skips HasGradientFill meets the
// failure here.
bool FakeGdi::GradientFill(Hdc dc, std::span<const TriVertex> vertices,
                           std::span<const GradientRect> rects, std::uint32_t mode) {
  log_->Record(
      fmt::format("GradientFill {} {} {} {}", HandleText(dc), vertices.size(), rects.size(), mode));
  if (log_->FailureOf("GradientFill")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->gradient_fill && state_->Dc(dc);
}

// Returns the mode it replaced, for the caller to restore; 0 signals failure. The mode in force is
// copied into each DrawnText.
int FakeGdi::SetBkMode(Hdc dc, int mode) {
  log_->Record(fmt::format("SetBkMode {} {}", HandleText(dc), mode));
  if (log_->FailureOf("SetBkMode")) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  return entry ? std::exchange(entry->bk_mode, mode) : 0;
}

// Returns the replaced colour. Failure is kClrInvalid rather than 0, because 0 is black, a valid
// previous colour.
std::uint32_t FakeGdi::SetBkColor(Hdc dc, std::uint32_t colorref) {
  log_->Record(fmt::format("SetBkColor {} {}", HandleText(dc), ColourText(colorref)));
  if (log_->FailureOf("SetBkColor")) return kClrInvalid;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  return entry ? std::exchange(entry->bk_color, colorref) : kClrInvalid;
}

std::uint32_t FakeGdi::SetTextColor(Hdc dc, std::uint32_t colorref) {
  log_->Record(fmt::format("SetTextColor {} {}", HandleText(dc), ColourText(colorref)));
  if (log_->FailureOf("SetTextColor")) return kClrInvalid;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  return entry ? std::exchange(entry->text_color, colorref) : kClrInvalid;
}

// Levels count from 1, so 0 is free to mean failure. Only the depth is kept, not a snapshot of the
// context.
int FakeGdi::SaveDC(Hdc dc) {
  log_->Record(fmt::format("SaveDC {}", HandleText(dc)));
  if (log_->FailureOf("SaveDC")) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  return entry ? ++entry->saved : 0;
}

// Takes the level that SaveDC returned and drops it with all later ones. After three saves,
// RestoreDC(dc, 2) leaves a depth of 1, so level 3 is then refused. Relative, negative levels are
// refused as well.
bool FakeGdi::RestoreDC(Hdc dc, int saved) {
  log_->Record(fmt::format("RestoreDC {} {}", HandleText(dc), saved));
  if (log_->FailureOf("RestoreDC")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  if (!entry || saved < 1 || saved > entry->saved) return false;
  entry->saved = saved - 1;
  return true;
}

int FakeGdi::IntersectClipRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                               std::int32_t bottom) {
  log_->Record(
      fmt::format("IntersectClipRect {} {} {} {} {}", HandleText(dc), left, top, right, bottom));
  if (log_->FailureOf("IntersectClipRect")) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  // The answer does not depend on the rectangle, and later drawing is not clipped by it.
  return state_->Dc(dc) ? 2 : 0;  // SIMPLEREGION
}

// Accepts any request, including a face that is not installed; which face results is decided in
// GetTextFace.
Hfont FakeGdi::CreateFont(const FontRequest& f) {
  log_->Record(fmt::format("CreateFont {} {} {} {} {} {} {} {} {} {} {} {} {} {}", f.Height,
                           f.Width, f.Escapement, f.Orientation, f.Weight, int{f.Italic},
                           int{f.Underline}, int{f.StrikeOut}, f.CharSet, f.OutPrecision,
                           f.ClipPrecision, f.Quality, f.PitchAndFamily, QuotedText(f.Face)));
  if (log_->FailureOf("CreateFont")) return Hfont{};
  std::lock_guard<std::mutex> lock(state_->mu);
  Hfont h = state_->Next<Hfont>();
  state_->fonts[h] = FontEntry{.request = f};
  return h;
}

bool FakeGdi::GetTextMetrics(Hdc dc, TextMetric& m) {
  log_->Record(fmt::format("GetTextMetrics {}", HandleText(dc)));
  if (log_->FailureOf("GetTextMetrics")) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  if (!entry) return false;
  const int height = state_->LineHeight(entry->font);
  m = TextMetric{};
  m.Height = height;
  // Ascent and descent add up to the line height. For a requested height of -12 the line is 15 and
  // the ascent 12, the character height asked for.
  m.Ascent = height - 3;
  m.Descent = 3;
  m.AveCharWidth = kFakeAdvance;
  m.MaxCharWidth = kFakeAdvance;
  // The lookup finds an entry even if the selected font has been deleted, since fonts stay in the
  // table.
  m.Weight = state_->fonts[entry->font].request.Weight;
  return true;
}

std::string FakeGdi::GetTextFace(Hdc dc) {
  log_->Record(fmt::format("GetTextFace {}", HandleText(dc)));
  if (log_->FailureOf("GetTextFace")) return "";
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  if (!entry) return "";
  const std::string& asked = state_->fonts[entry->font].request.Face;
  // Imitates font substitution: an installed face matches without regard to case and is returned
  // as it was installed; otherwise the default face comes back. Callers can thus detect a missing
  // font by comparing names.
  for (const std::string& face : state_->installed) {
    if (base::EqualFold(face, asked)) return face;
  }
  return std::string(kFakeDefaultFace);
}

// Either measures or draws, depending on kDtCalcRect. Both ways use the same layout with the
// selected font's line height and return the text's height, so a measurement agrees with a later
// drawing at the same width and format.
int FakeGdi::DrawText(Hdc dc, std::string_view text, WinRect& r, std::uint32_t format) {
  log_->Record(fmt::format("DrawText {} {} {} {}", HandleText(dc), QuotedText(text), RectText(r),
                           HexText(format)));
  if (log_->FailureOf("DrawText")) return 0;
  std::lock_guard<std::mutex> lock(state_->mu);
  DcEntry* entry = state_->Dc(dc);
  if (!entry) return 0;
  // Laid out before `r` is touched, because the incoming width is an input to the layout and
  // measuring overwrites it.
  const FakeTextExtent extent =
      LayOutFakeText(text, state_->LineHeight(entry->font), r.Width(), format);
  if (format & kDtCalcRect) {
    // Measuring moves only the right and bottom edges and adds nothing to Texts(), so that list
    // holds just what was drawn.
    r.Right = r.Left + extent.Width;
    r.Bottom = r.Top + extent.Height;
  } else {
    // Font, colour and mode are copied as they are now; later changes to the context do not alter
    // texts already recorded.
    state_->texts.push_back(DrawnText{.Dc = dc,
                                      .Text = std::string(text),
                                      .Rect = r,
                                      .Format = format,
                                      .Font = entry->font,
                                      .TextColor = entry->text_color,
                                      .BkMode = entry->bk_mode});
  }
  return extent.Height;
}

}  // namespace vls::platform
