#include "agent/internal/platform/linux/capture/shm_segment_x11.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <utility>

namespace vls::platform {

ShmSegmentX11::ShmSegmentX11(std::shared_ptr<CaptureConnectionX11> connection)
    : connection_(std::move(connection)) {}

ShmSegmentX11::~ShmSegmentX11() {
  if (attached_) {
    if (xcb_connection_t* c = connection_->Get()) {
      xcb_shm_detach(c, id_);
      xcb_flush(c);
    }
  }
  if (memory_) shmdt(memory_);
}

bool ShmSegmentX11::Allocate(size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* memory = shmat(id, nullptr, 0);
  // Removed now: it goes when both this process and the server have let go of it. Linux still
  // lets the server attach it by its id while this process holds it.
  shmctl(id, IPC_RMID, nullptr);
  if (memory == reinterpret_cast<void*>(-1)) return false;
  memory_ = static_cast<std::uint8_t*>(memory);
  size_ = bytes;
  system_id_ = id;
  return true;
}

bool ShmSegmentX11::Attach() {
  xcb_connection_t* c = connection_->Get();
  if (!c || !memory_) return false;
  id_ = xcb_generate_id(c);
  xcb_generic_error_t* error = xcb_request_check(
      c, xcb_shm_attach_checked(c, id_, static_cast<std::uint32_t>(system_id_), 0));
  if (error) {
    std::free(error);
    return false;
  }
  attached_ = true;
  return true;
}

}  // namespace vls::platform
