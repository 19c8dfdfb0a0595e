// The session helper's direct link when the service holds the session's WebRTC link: frames,
// marks, the viewer's signals and the leaving of the direct path go to the service over the
// helper pipe; the link's signals and the inputs that came over the direct path come back from
// it, handed in by the helper's pipe reader (deliver).
//
// Nothing here waits for the pipe on a caller's thread: the viewer's signals are written by a
// task of the link and the "X" of a demotion by a task of its own. Frames and marks are written
// on the caller's thread, as the relay's frames writer expects. The service's signals are never
// dropped: when Outbound is full, deliver waits for room there (or for the link's end), so that
// an answer or a candidate is not lost while the relay is slow to take them.
#pragma once

#include <atomic>
#include <mutex>
#include <span>
#include <string_view>

#include "agent/internal/session/pipes/helper_messages.hpp"
#include "agent/internal/session/transport/link.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"

namespace vls::session {

// The places of Outbound, of Inputs and of each of the link's own waiting lines.
inline constexpr size_t kPipeLinkQueue = 128;

class PipeLink final : public Link {
 public:
  // `w` is the helper's one writer on the pipe; it must outlive the link.
  explicit PipeLink(lockedWriter& w);
  // Closes the link and waits for its tasks.
  ~PipeLink() override;

  void Close() override;
  void Demote() override;
  bool Direct() const override { return direct_.load(); }
  const base::Event& Done() const override { return done_; }
  base::Queue<LinkBytes>& Inputs() override { return inputs_; }
  base::Queue<LinkBytes>& Outbound() override { return out_; }
  // True only while direct and when the whole "F" was written.
  bool SendFrame(std::span<const std::uint8_t> frame) override;
  void SendMark(std::span<const std::uint8_t> mark) override;
  void Signal(std::span<const std::uint8_t> message) override;

  // One message of the service, from the pipe reader. "I" is kept while direct (dropped when
  // Inputs is full); "R" when it is a signal the agent may send ("answer", "candidate",
  // "path"), a "path" first switching the direct flag ("DIRECT" never after a demotion), waiting
  // for room in Outbound until the link is closed; everything else is dropped.
  void deliver(char kind, std::string_view payload);

 private:
  void writeSignals(const base::Context& ctx);

  lockedWriter& w_;
  base::Queue<LinkBytes> out_{kPipeLinkQueue};
  base::Queue<LinkBytes> inputs_{kPipeLinkQueue};
  base::Event done_;
  // A path change and a demotion never cross: "DIRECT" cannot come back once demoted.
  std::mutex pathMu_;
  std::atomic<bool> direct_{false};
  bool demoted_ = false;  // guarded by pathMu_
  // The viewer's signals on their way to the pipe.
  base::Queue<LinkBytes> toService_{kPipeLinkQueue};
  std::once_flag closeOnce_;
  // Last: its destructor joins the tasks before the members above go.
  base::TaskGroup tasks_;
};

}  // namespace vls::session
