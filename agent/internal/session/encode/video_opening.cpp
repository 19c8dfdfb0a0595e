/*
 * Opens an encoder, or closes one nobody is left to take, on a thread that may block; the encoder
 * travels between threads in the one result put on the queue.
 */
#include "agent/internal/session/encode/video_opening.hpp"

#include "agent/internal/session/encode/media_start.hpp"
#include "agent/internal/session/encode/video_rules.hpp"
#include "base/context.hpp"

namespace vls::session {

void runVideoOpening(const videoOpening& job, base::Queue<openedVideo>& out) {
  const comEntry com = comEnter(*job.mf);
  // gpuFailed stays false here: no hardware encoder was tried, so a later opening may still try
  // one.
  if (com.err) {
    out.TrySend({.half = job.half, .allFailed = true});
    return;
  }
  openedVideo result{.half = job.half};
  for (const bool hardware : {true, false}) {
    if (hardware && !job.hardware) continue;
    base::Result<std::unique_ptr<videoEncoder>> made =
        job.encoders(job.w, job.h, kEncoderFps, job.kbps, hardware);
    if (made) {
      result.enc = std::move(*made);
      break;
    }
    job.log.Warn("encodeur vidéo indisponible",
                 {logging::Bool("carte_graphique", hardware), logging::Err(made.error())});
    if (hardware) result.gpuFailed = true;
  }
  result.allFailed = result.enc == nullptr;
  out.TrySend(std::move(result));
  if (com.entered) comLeave(*job.mf);
}

void closeLateVideo(platform::MediaFoundation& mf, base::Queue<openedVideo>& opening) {
  base::Result<openedVideo> late = opening.Receive(base::Background());
  if (!late || !late->enc) return;
  const comEntry com = comEnter(mf);
  late->enc->close();
  // Destroys the encoder before COM is left; otherwise it would live until `late` goes out of
  // scope.
  late->enc.reset();
  if (com.entered) comLeave(mf);
}

}  // namespace vls::session
