// Desktop duplication of one monitor, at the level of DXGI's output duplication: a duplication
// is made for an output whose desktop rectangle equals the requested area exactly, then each
// step asks AcquireNextFrame (never waiting) for a new desktop image, copies it when there is
// one and releases the frame.
//
// Failures are FailedCall errors (failed_call.hpp) naming the DXGI or Direct3D call and its
// HRESULT, except three: the functions CreateDXGIFactory1 or D3D11CreateDevice cannot be found
// (the system error of the lookup), no output matches (ErrNoDuplicableOutput), and the frame
// time-out (a FailedCall of "AcquireNextFrame" with kDxgiErrorWaitTimeout: no new image yet).
//
// The X11 backend: an output is a RandR monitor whose rectangle equals the area, shown by
// CRTCs that are neither rotated, reflected nor transformed; the duplication is one MIT-SHM
// segment of the area's size, made with the duplication, and a DAMAGE object on the root
// window. AcquireNextFrame answers the time-out while nothing was damaged since the last
// image, except that the first call after creation always delivers an image. The backend works
// on a display connection of its own (the display of its options, else $DISPLAY), so that its
// events never mix with those of the windows.
//
// Threads: DuplicateOutput from any thread; a duplication is used by one thread at a time.
// Destroying the duplication releases everything it holds (the staging texture, the
// duplication, the device and its context; on X11 the segment and the damage object).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "agent/internal/platform/failed_call.hpp"
#include "agent/internal/platform/ui_types.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

inline constexpr std::uint32_t kDxgiErrorNotFound = 0x887A0002;     // DXGI_ERROR_NOT_FOUND
inline constexpr std::uint32_t kDxgiErrorUnsupported = 0x887A0004;  // DXGI_ERROR_UNSUPPORTED
inline constexpr std::uint32_t kDxgiErrorAccessLost = 0x887A0026;   // DXGI_ERROR_ACCESS_LOST
inline constexpr std::uint32_t kDxgiErrorWaitTimeout = 0x887A0027;  // DXGI_ERROR_WAIT_TIMEOUT
inline constexpr std::uint32_t kEFail = 0x80004005;                 // E_FAIL

// No output is attached to the desktop with exactly the requested rectangle, unrotated and
// unscaled (also: the duplication's mode or the mapped image does not fit the area).
extern const base::Error ErrNoDuplicableOutput;

// Whether `err` is AcquireNextFrame's time-out: no new image since the last one.
bool IsFrameTimeout(const base::Error& err);

// One acquired frame: what DXGI_OUTDUPL_FRAME_INFO tells.
struct DuplicationFrame {
  // LastPresentTime: 0 when only the pointer moved (the image is unchanged).
  std::int64_t last_present_time = 0;
};

class OutputDuplication {
 public:
  virtual ~OutputDuplication() = default;
  // AcquireNextFrame with a time-out of 0 ms. After a success, ReleaseFrame must be called
  // before the next acquisition.
  virtual base::Result<DuplicationFrame> AcquireNextFrame() = 0;
  // The acquired frame's image into `image`: width × height pixels of 4 bytes (B, G, R, X),
  // rows top-down of width × 4 bytes (the desktop texture copied to the staging texture,
  // mapped, its rows copied, unmapped). `image` must hold width × height × 4 bytes.
  virtual base::Error CopyFrame(std::span<std::uint8_t> image) = 0;
  // ReleaseFrame of the acquired frame (its desktop resource released first).
  virtual void ReleaseFrame() = 0;
};

class DesktopDuplication {
 public:
  virtual ~DesktopDuplication() = default;
  // A duplication of the output whose desktop rectangle is `area` (left, top, right, bottom in
  // virtual-screen pixels): adapters and their outputs in index order, the first attached,
  // unrotated output with exactly that rectangle; its device, its duplication (whose mode must
  // have the area's size) and a staging texture of that size.
  virtual base::Result<std::unique_ptr<OutputDuplication>> DuplicateOutput(const WinRect& area) = 0;
};

}  // namespace vls::platform
