/*
 * Carries two opposite flows between the session and the service. The caller's frames, marks and
 * signals become messages on the shared writer, while deliver sorts what the pipe reader hands
 * over into the input and outbound queues. The direct flag gates frames, marks and inputs; signals
 * pass whatever its value.
 */
#include "agent/internal/session/helper/pipe_link.hpp"

#include <string>

#include "shared/protocol/stream_signal.hpp"

namespace vls::session {
namespace {

std::string_view text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

PipeLink::PipeLink(lockedWriter& w) : w_(w) {
  tasks_.Go("signaux du technicien", [this](const base::Context& ctx) { writeSignals(ctx); });
}

PipeLink::~PipeLink() {
  Close();
  tasks_.Wait();
}

void PipeLink::Close() {
  std::call_once(closeOnce_, [this] {
    done_.Close();
    // Ends the Receive in writeSignals, without which the destructor's Wait would not return.
    tasks_.Cancel();
  });
}

void PipeLink::Demote() {
  {
    std::lock_guard lock(pathMu_);
    // A repeated demotion leaves here, before another task is started.
    if (demoted_) return;
    demoted_ = true;
    direct_ = false;
  }
  tasks_.Go("abandon du direct",
            [this](const base::Context&) { (void)w_.write(helper_kind::kLeaveDirect, ""); });
}

bool PipeLink::SendFrame(std::span<const std::uint8_t> frame) {
  if (!direct_) return false;
  // write returns an error, so the negation gives true for success.
  return !w_.write(helper_kind::kFrame, text(frame));
}

void PipeLink::SendMark(std::span<const std::uint8_t> mark) {
  if (direct_) (void)w_.write(helper_kind::kMark, text(mark));
}

// With toService_ full the message is dropped, so the caller is not held up by a slow pipe.
void PipeLink::Signal(std::span<const std::uint8_t> message) {
  (void)toService_.TrySend(LinkBytes(message.begin(), message.end()));
}

void PipeLink::deliver(char kind, std::string_view payload) {
  if (kind == helper_kind::kInput) {
    if (direct_) (void)inputs_.TrySend(LinkBytes(payload.begin(), payload.end()));
    return;
  }
  if (kind != helper_kind::kSignal) return;
  base::Result<protocol::Signal> signal = protocol::ParseSignal(payload);
  if (!signal || !signal->FromAgent()) return;
  if (signal->kind == "path") {
    std::lock_guard lock(pathMu_);
    direct_ = signal->path == "DIRECT" && !demoted_;
  }
  // Close cancels the tasks' context: that is the end of the wait.
  (void)out_.Send(tasks_.context(), LinkBytes(payload.begin(), payload.end()));
}

void PipeLink::writeSignals(const base::Context& ctx) {
  for (;;) {
    base::Result<LinkBytes> signal = toService_.Receive(ctx);
    if (!signal) return;
    (void)w_.write(helper_kind::kSignal, text(*signal));
  }
}

}  // namespace vls::session
