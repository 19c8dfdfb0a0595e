/*
 * Passes frames to the writer, which waits outside the lock so that givers and `close` can still
 * get in.
 */
#include "agent/internal/core/trays/tray_outbox.hpp"

namespace vls::core {

void trayOutbox::give(const helpdesk::Frame& frame) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  (void)queue_.TrySend(frame);
}

std::optional<helpdesk::Frame> trayOutbox::take() {
  base::Result<helpdesk::Frame> frame = queue_.Receive(base::Background());
  // Frames queued before the close still come out first.
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

void trayOutbox::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  queue_.Close();
}

}  // namespace vls::core
