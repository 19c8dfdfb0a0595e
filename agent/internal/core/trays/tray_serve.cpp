// Serving one tray: its pipe accepted from its own process, its subscription to the broker, a
// writer draining its outbox, the frames it sends routed, and its end.
#include <chrono>
#include <thread>

#include "agent/internal/core/trays/tray_manager.hpp"
#include "agent/internal/core/trays/tray_outbox.hpp"
#include "agent/internal/helpdesk/framing.hpp"

namespace vls::core {

namespace {

// Writes the outbox's frames in order, each within kTrayWriteWithin. A frame that cannot be
// encoded (nothing of it reached the pipe) is dropped; a failed write closes the pipe.
void writeFrames(trayOutbox& outbox, platform::PipeEnd& pipe) {
  while (std::optional<helpdesk::Frame> frame = outbox.take()) {
    bool written = false;
    const helpdesk::ByteWriter write = [&](std::string_view bytes) {
      written = true;
      return pipe.Write(bytes);
    };
    const auto limit =
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kTrayWriteWithin);
    (void)pipe.SetWriteDeadline(std::chrono::steady_clock::now() + limit);
    base::Error err = helpdesk::WriteFrame(write, *frame);
    if (err && written) {
      pipe.Close();
      return;
    }
  }
}

}  // namespace

void trayManager::serve(const base::Context& ctx, std::shared_ptr<trayProc> proc,
                        std::unique_ptr<session::HelperPipe> pipe) {
  base::Result<std::unique_ptr<platform::PipeEnd>> accepted;
  {
    auto [acceptCtx, cancel] = base::WithTimeout(ctx, kTrayAcceptWithin, clock());
    accepted = pipe->Accept(acceptCtx, proc->pid);
    cancel();
  }
  pipe->Close();

  if (!accepted) {
    d_.basics.log.Warn("icône d'aide injoignable",
                       {logging::Uint("session", proc->session), logging::Err(accepted.error())});
    proc->kill();
  } else {
    std::shared_ptr<platform::PipeEnd> end = std::move(*accepted);
    base::StopFunc closeAtStop = base::AfterFunc(ctx, [end] { end->Close(); });
    auto outbox = std::make_shared<trayOutbox>();
    helpDesk::subscription sub =
        d_.help->subscribe([outbox](const helpdesk::Frame& f) { outbox->give(f); }, proc->user);
    std::thread writer([outbox, end] { writeFrames(*outbox, *end); });

    const helpdesk::ByteReader read = [&end](std::span<char> buffer) { return end->Read(buffer); };
    for (;;) {
      base::Result<helpdesk::Frame> frame = helpdesk::ReadFrame(read);
      if (!frame) break;
      route(sub.id, proc->user, *frame);
    }

    sub.unsubscribe();
    outbox->close();
    closeAtStop.StopAndWait();
    end->Close();
    writer.join();
  }

  if (!proc->wait(kTrayEndGrace)) {
    proc->kill();
    (void)proc->wait(kTrayKilledGrace);
  }
  (void)exited_.Send(ctx, proc->session);
}

void trayManager::route(int id, const std::string& user, const helpdesk::Frame& frame) {
  if (!helpdesk::HasPayload(frame)) return;
  if (frame.Type == helpdesk::kFrameSubmit) {
    d_.help->submit(id, user, *frame.Submit);
  } else if (frame.Type == helpdesk::kFrameReply) {
    const helpdesk::Reply& r = *frame.Reply;
    d_.help->reply(id, user, r.ID, r.RequestID, r.Text, r.Rating, r.Validate);
  } else if (frame.Type == helpdesk::kFrameRead) {
    d_.help->markRead(user, frame.Read);
  } else if (frame.Type == helpdesk::kFrameRebootChoice) {
    if (d_.choose) d_.choose(user, frame.Choice->ID, frame.Choice->Later);
  }
}

}  // namespace vls::core
