#include "agent/internal/platform/linux/ui/window_images.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "agent/internal/platform/linux/ui/clip_region.hpp"

namespace vls::platform {
namespace {

constexpr std::uint8_t kDepth = 24;
constexpr std::size_t kPutImageHeader = 24;  // bytes of a PutImage request before its data

std::int16_t Coordinate(std::int32_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, INT16_MIN, INT16_MAX));
}
std::uint16_t Extent(std::int32_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(v, 0, UINT16_MAX));
}

// A graphics context on `window` drawing only within `clip`.
xcb_gcontext_t ClippedGc(xcb_connection_t* c, xcb_window_t window, std::span<const WinRect> clip) {
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t exposures = 0;
  xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, &exposures);
  std::vector<xcb_rectangle_t> rects;
  for (const WinRect& r : clip) {
    rects.push_back({Coordinate(r.Left), Coordinate(r.Top), Extent(r.Width()), Extent(r.Height())});
  }
  xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, gc, 0, 0,
                          static_cast<std::uint32_t>(rects.size()), rects.data());
  return gc;
}

}  // namespace

WindowImages::WindowImages(xcb_connection_t* connection, bool use_shm) : connection_(connection) {
  msb_first_ = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  if (!use_shm) return;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(connection, &xcb_shm_id);
  shm_ = ext && ext->present;
}

void WindowImages::Pack(const PixelSource& src, const WinRect& area, std::uint8_t* out) const {
  const std::size_t row = static_cast<std::size_t>(area.Width()) * 4;
  for (std::int32_t y = 0; y < area.Height(); ++y) {
    std::uint8_t* d = out + row * y;
    std::memcpy(d, src.bytes + src.stride * (area.Top + y) + area.Left * 4, row);
    if (!msb_first_) continue;
    for (std::size_t i = 0; i < row; i += 4) {
      std::swap(d[i], d[i + 3]);
      std::swap(d[i + 1], d[i + 2]);
    }
  }
}

WindowImages::~WindowImages() {
  // Only this side's mapping: the connection may be gone already, and the server lets the
  // segment go when the client leaves (it was marked for removal once attached).
  if (memory_) ::shmdt(memory_);
}

bool WindowImages::Put(xcb_window_t window, const PixelSource& src, const WinRect& area,
                       std::int32_t x, std::int32_t y, std::span<const WinRect> clip) {
  const WinRect from = Intersection(area, WinRect{0, 0, src.width, src.height});
  if (IsEmpty(from) || clip.empty()) return true;
  x += from.Left - area.Left;
  y += from.Top - area.Top;
  const xcb_gcontext_t gc = ClippedGc(connection_, window, clip);
  bool drawn = shm_ && PutShm(window, gc, src, from, x, y);
  if (!drawn) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(from.Width()) * 4 * from.Height());
    Pack(src, from, pixels.data());
    drawn = PutRows(window, gc, pixels, from, x, y);
  }
  xcb_free_gc(connection_, gc);
  return drawn;
}

bool WindowImages::PutShm(xcb_window_t window, xcb_gcontext_t gc, const PixelSource& src,
                          const WinRect& area, std::int32_t x, std::int32_t y) {
  const std::size_t size = static_cast<std::size_t>(area.Width()) * 4 * area.Height();
  if (!SegmentFor(size)) return false;
  Pack(src, area, memory_);
  // Checked, so that its refusal stays with it rather than reaching the event reader.
  last_put_ = xcb_shm_put_image_checked(connection_, window, gc, Extent(area.Width()),
                                        Extent(area.Height()), 0, 0, Extent(area.Width()),
                                        Extent(area.Height()), Coordinate(x), Coordinate(y), kDepth,
                                        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
  xcb_flush(connection_);
  return true;
}

void WindowImages::Shown() {
  // PutImage transfers are checked one by one: only the last one through the segment can be
  // outstanding.
  if (!last_put_) return;
  // Answered at once when a later reply or event has come; else one round trip.
  std::free(xcb_request_check(connection_, *last_put_));
  last_put_.reset();
}

bool WindowImages::SegmentFor(std::size_t size) {
  Shown();
  if (memory_ && size <= segment_size_) return true;
  // Grown by half again, so that a window growing step by step does not make one each time.
  const std::size_t wanted = std::max(size, segment_size_ + segment_size_ / 2);
  DropSegment();
  const int id = ::shmget(IPC_PRIVATE, wanted, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* memory = ::shmat(id, nullptr, 0);
  if (memory == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(connection_);
  xcb_generic_error_t* error = xcb_request_check(
      connection_, xcb_shm_attach_checked(connection_, segment, static_cast<std::uint32_t>(id), 1));
  // Once the server holds the segment (or failed to), it goes when the last user detaches.
  ::shmctl(id, IPC_RMID, nullptr);
  if (error) {
    // A server that cannot share this host's memory (a remote one) never will.
    std::free(error);
    ::shmdt(memory);
    shm_ = false;
    return false;
  }
  segment_ = segment;
  memory_ = static_cast<std::uint8_t*>(memory);
  segment_size_ = wanted;
  return true;
}

void WindowImages::DropSegment() {
  if (!memory_) return;
  xcb_shm_detach(connection_, segment_);
  ::shmdt(memory_);
  memory_ = nullptr;
  segment_ = 0;
  segment_size_ = 0;
}

bool WindowImages::PutRows(xcb_window_t window, xcb_gcontext_t gc,
                           const std::vector<std::uint8_t>& pixels, const WinRect& area,
                           std::int32_t x, std::int32_t y) {
  const std::size_t row = static_cast<std::size_t>(area.Width()) * 4;
  const std::size_t limit = std::size_t{xcb_get_maximum_request_length(connection_)} * 4;
  const std::int32_t rows_per_request =
      static_cast<std::int32_t>(std::max<std::size_t>(1, (limit - kPutImageHeader) / row));
  std::vector<xcb_void_cookie_t> puts;
  for (std::int32_t top = 0; top < area.Height(); top += rows_per_request) {
    const std::int32_t rows = std::min(rows_per_request, area.Height() - top);
    puts.push_back(xcb_put_image_checked(
        connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, Extent(area.Width()), Extent(rows),
        Coordinate(x), Coordinate(y + top), 0, kDepth, static_cast<std::uint32_t>(row * rows),
        pixels.data() + row * top));
  }
  // The first check waits for the server; the others are answered by then.
  bool ok = true;
  for (const xcb_void_cookie_t& put : puts) {
    xcb_generic_error_t* error = xcb_request_check(connection_, put);
    ok = ok && error == nullptr;
    std::free(error);
  }
  return ok;
}

std::optional<Surface> WindowImages::Get(xcb_window_t window, const WinRect& area) {
  if (IsEmpty(area)) return Surface(0, 0);
  xcb_get_image_reply_t* reply = xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, Coordinate(area.Left),
                    Coordinate(area.Top), Extent(area.Width()), Extent(area.Height()), ~0u),
      nullptr);
  if (!reply) return std::nullopt;
  Surface pixels(area.Width(), area.Height());
  const std::size_t needed = pixels.Stride() * area.Height();
  const bool usable = reply->depth == kDepth &&
                      static_cast<std::size_t>(xcb_get_image_data_length(reply)) >= needed;
  if (usable) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    for (std::int32_t y = 0; y < area.Height(); ++y) {
      std::uint8_t* d = pixels.Row(y);
      std::memcpy(d, data + pixels.Stride() * y, pixels.Stride());
      for (std::size_t i = 0; i < pixels.Stride(); i += 4) {
        if (msb_first_) {
          std::swap(d[i], d[i + 3]);
          std::swap(d[i + 1], d[i + 2]);
        }
        d[i + 3] = 0;
      }
    }
  }
  std::free(reply);
  if (!usable) return std::nullopt;
  return pixels;
}

std::optional<Surface> WindowImages::GetShown(xcb_window_t window, const WinRect& area) {
  // Where the window is on the screen, and the screen's size now (it may have changed since
  // the connection was made), asked together.
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  const xcb_translate_coordinates_cookie_t where_cookie =
      xcb_translate_coordinates(connection_, window, root, 0, 0);
  const xcb_get_geometry_cookie_t screen_cookie = xcb_get_geometry(connection_, root);
  xcb_translate_coordinates_reply_t* where =
      xcb_translate_coordinates_reply(connection_, where_cookie, nullptr);
  xcb_get_geometry_reply_t* screen = xcb_get_geometry_reply(connection_, screen_cookie, nullptr);
  std::optional<WinRect> shown;
  if (where && screen && where->same_screen) {
    const WinRect on_screen{-where->dst_x, -where->dst_y, screen->width - where->dst_x,
                            screen->height - where->dst_y};
    shown = Intersection(area, on_screen);
  }
  std::free(where);
  std::free(screen);
  if (!shown) return std::nullopt;
  Surface pixels(area.Width(), area.Height());
  if (IsEmpty(*shown)) return pixels;
  const std::optional<Surface> read = Get(window, *shown);
  if (!read) return std::nullopt;
  const WinRect all{0, 0, area.Width(), area.Height()};
  pixels.Copy(read->AsSource(), 0, 0, Offset(*shown, -area.Left, -area.Top),
              std::span<const WinRect>(&all, 1));
  return pixels;
}

}  // namespace vls::platform
