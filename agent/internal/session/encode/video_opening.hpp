// The video path's work off the capture thread: opening an encoder in the background, and
// closing an encoder whose opening ended after its capturer let it go.
//
// Each runs on a thread of its own for its whole life, entering COM there and leaving it again
// when it entered.
#pragma once

#include <memory>

#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/media_foundation.hpp"
#include "agent/internal/session/encode/video_encoder.hpp"
#include "agent/internal/session/encode/video_state.hpp"
#include "base/sync.hpp"

namespace vls::session {

struct videoOpening {
  std::shared_ptr<platform::MediaFoundation> mf;
  videoEncoderFactory encoders;
  logging::Logger log;
  int w = 0, h = 0;
  bool half = false;
  int kbps = 0;           // already at least the lowest bitrate
  bool hardware = false;  // a hardware encoder may be tried first
};

// Tries a hardware encoder (when allowed), then a software one; the first that opens wins.
// Each failure logs "encodeur vidéo indisponible". Posts exactly one result into `out`.
void runVideoOpening(const videoOpening& job, base::Queue<openedVideo>& out);

// Waits for the opening's result and closes the encoder it brought, if any.
void closeLateVideo(platform::MediaFoundation& mf, base::Queue<openedVideo>& opening);

}  // namespace vls::session
