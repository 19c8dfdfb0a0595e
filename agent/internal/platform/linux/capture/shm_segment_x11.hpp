// A MIT-SHM segment that the capture connection's server writes images into, so that a picture
// crosses no socket: the server copies it straight into this process's memory. The segment is
// removed from the system as soon as it is made, so it goes once both this process and the
// server have let go of it, whatever way either ends.
//
// Thread safety: one thread at a time (its owner's).
#pragma once

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "agent/internal/platform/linux/capture/capture_connection_x11.hpp"

namespace vls::platform {

class ShmSegmentX11 {
 public:
  explicit ShmSegmentX11(std::shared_ptr<CaptureConnectionX11> connection);
  ~ShmSegmentX11();
  ShmSegmentX11(const ShmSegmentX11&) = delete;
  ShmSegmentX11& operator=(const ShmSegmentX11&) = delete;

  // Makes the memory, `bytes` long: false when the system refuses it.
  bool Allocate(size_t bytes);
  // Attaches the memory to the server: false when the server refuses it (another user's server
  // cannot reach memory readable by its owner alone).
  bool Attach();

  xcb_shm_seg_t Id() const { return id_; }
  const std::uint8_t* Data() const { return memory_; }
  size_t Size() const { return size_; }

 private:
  std::shared_ptr<CaptureConnectionX11> connection_;
  std::uint8_t* memory_ = nullptr;
  size_t size_ = 0;
  int system_id_ = -1;
  xcb_shm_seg_t id_ = 0;
  bool attached_ = false;
};

}  // namespace vls::platform
