/*
 * Presents the X cursor through Windows-style handles. GetCursorInfo() reads the live cursor,
 * derives its handle and keeps the image; GetIconInfo() and a canvas's DrawIcon() work only from
 * that kept image, without asking the server. They therefore need a handle from the latest
 * successful GetCursorInfo(), and a different cursor read later makes it unknown. System cursors
 * are recognised by name, so their handles equal those of LoadCursor().
 */
#include "agent/internal/platform/linux/capture/cursors_x11.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "agent/internal/platform/linux/capture/cursor_image_x11.hpp"

namespace vls::platform {
namespace {

struct SystemCursorName {
  std::uint16_t id;
  std::string_view name;
};

// Read in both directions: LoadCursor() looks up the id, and NameAtoms() turns each name into an
// atom that leads back to the id.
constexpr SystemCursorName kSystemCursorNames[] = {
    {kIdcArrow, "left_ptr"},
    {kIdcIBeam, "xterm"},
    {kIdcWait, "watch"},
    {kIdcCross, "crosshair"},
    {kIdcUpArrow, "sb_up_arrow"},
    {kIdcSizeNwse, "bottom_right_corner"},
    {kIdcSizeNesw, "bottom_left_corner"},
    {kIdcSizeWe, "sb_h_double_arrow"},
    {kIdcSizeNs, "sb_v_double_arrow"},
    {kIdcSizeAll, "fleur"},
    {kIdcNo, "circle"},
    {kIdcHand, "hand2"},
    {kIdcAppStarting, "left_ptr_watch"},
    {kIdcHelp, "question_arrow"},
};

// Handles of the system cursors sit above every 32-bit serial.
constexpr std::uintptr_t kSystemHandleBase = std::uintptr_t{1} << 32;

// An id of 5 gives 0x100000005, which no serial can equal.
Hcursor SystemHandle(std::uint16_t id) { return Hcursor{kSystemHandleBase + id}; }

class CanvasX11;

class CursorsX11 final : public Cursors {
 public:
  explicit CursorsX11(std::shared_ptr<CaptureConnectionX11> connection)
      : connection_(std::move(connection)) {}

  bool GetCursorInfo(CursorInfo& info) override {
    std::optional<CursorImageX11> cursor = ReadCursorX11(*connection_);
    if (!cursor) return false;
    const Hcursor handle = HandleOf(*cursor);
    // A cursor without pixels is reported as not showing, though its handle and position are still
    // given.
    info = {cursor->width > 0 && cursor->height > 0, handle, {cursor->x, cursor->y}};
    // Taken only after the server has answered, so other threads do not wait for a round trip.
    // Handle and image change together under it.
    std::lock_guard lock(mu_);
    last_handle_ = handle;
    last_ = std::move(*cursor);
    return true;
  }

  std::optional<CursorIconInfo> GetIconInfo(Hcursor cursor) override {
    std::lock_guard lock(mu_);
    if (!last_ || cursor != last_handle_) return std::nullopt;
    return CursorIconInfo{{last_->xhot, last_->yhot}, last_->width, last_->height};
  }

  // Answers from the table alone, so it works without a display; an unlisted id gives the empty
  // handle.
  Hcursor LoadCursor(std::uint16_t id) override {
    for (const SystemCursorName& c : kSystemCursorNames) {
      if (c.id == id) return SystemHandle(id);
    }
    return {};
  }

  std::unique_ptr<CursorCanvas> NewCursorCanvas() override;

  // The last cursor seen, when `cursor` is its handle.
  std::optional<CursorImageX11> Image(Hcursor cursor) {
    std::lock_guard lock(mu_);
    if (!last_ || cursor != last_handle_) return std::nullopt;
    // Returns a copy, so the drawing runs without the lock and a newer cursor cannot change the
    // image under it.
    return last_;
  }

 private:
  // The name goes first because it gives a system cursor the same handle whatever its serial; the
  // serial serves unnamed or unlisted cursors.
  Hcursor HandleOf(const CursorImageX11& cursor) {
    if (cursor.name != XCB_NONE) {
      const std::map<xcb_atom_t, std::uint16_t>& names = NameAtoms();
      auto it = names.find(cursor.name);
      if (it != names.end()) return SystemHandle(it->second);
    }
    return Hcursor{cursor.serial};
  }

  const std::map<xcb_atom_t, std::uint16_t>& NameAtoms() {
    std::call_once(interned_, [this] {
      xcb_connection_t* c = connection_->Get();
      if (!c) return;
      std::vector<xcb_intern_atom_cookie_t> cookies;
      for (const SystemCursorName& n : kSystemCursorNames) {
        // The 0 has the server create a missing atom, so a cursor given that name later still
        // matches.
        cookies.push_back(
            xcb_intern_atom(c, 0, static_cast<std::uint16_t>(n.name.size()), n.name.data()));
      }
      // Replies are read only after all requests are queued, so the names share one wait instead
      // of taking a round trip each.
      for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
        if (reply) name_atoms_.emplace(reply->atom, kSystemCursorNames[i].id);
        std::free(reply);
      }
    });
    // Safe to read without mu_, since nothing changes the map once call_once has finished.
    return name_atoms_;
  }

  std::shared_ptr<CaptureConnectionX11> connection_;
  std::once_flag interned_;
  std::map<xcb_atom_t, std::uint16_t> name_atoms_;
  std::mutex mu_;
  std::optional<CursorImageX11> last_;  // guarded by mu_
  Hcursor last_handle_{};               // guarded by mu_
};

class CanvasX11 final : public CursorCanvas {
 public:
  // The pixels start at zero: a square canvas, 4 bytes a pixel.
  explicit CanvasX11(CursorsX11& cursors)
      : cursors_(cursors), pixels_(kCursorCanvasSize * kCursorCanvasSize * 4) {}
  std::span<std::uint8_t> Pixels() override { return pixels_; }
  // Draws over what the canvas already holds without clearing it; an unknown handle leaves the
  // pixels as they were.
  bool DrawIcon(Hcursor cursor, std::int32_t x, std::int32_t y) override {
    std::optional<CursorImageX11> image = cursors_.Image(cursor);
    if (!image) return false;
    CompositeCursorX11(*image, pixels_.data(), kCursorCanvasSize * 4, kCursorCanvasSize,
                       kCursorCanvasSize, x, y);
    return true;
  }

 private:
  // A plain reference, so the canvas must not outlive the CursorsX11 that made it.
  CursorsX11& cursors_;
  std::vector<std::uint8_t> pixels_;
};

// Defined down here because make_unique needs the complete CanvasX11.
std::unique_ptr<CursorCanvas> CursorsX11::NewCursorCanvas() {
  return std::make_unique<CanvasX11>(*this);
}

}  // namespace

std::shared_ptr<Cursors> NewCursorsX11(std::shared_ptr<CaptureConnectionX11> connection) {
  return std::make_shared<CursorsX11>(std::move(connection));
}

}  // namespace vls::platform
