// Starting the media framework once, and the COM apartment the encoders live in.
//
// mfStart starts the framework the first time it is called for a facility (the program has one
// facility, so once per process; later calls give the first result) and then starts the COM
// keeper: a thread of its own that enters the multithreaded apartment and stays in it until the
// process ends, so that every thread of the process (the encoders' opening task, the capture
// thread, the event pumps) may call the encoders' objects without entering COM itself.
//
// Threads: any thread.
#pragma once

#include <memory>

#include "agent/internal/platform/media_foundation.hpp"
#include "base/errors.hpp"

namespace vls::session {

// errNoH264Encoder when the system has no MFStartup; mfErr("démarrage", hr) when it fails;
// the keeper's comEnter error when it cannot enter the apartment.
base::Error mfStart(const std::shared_ptr<platform::MediaFoundation>& mf);

// Enters the multithreaded apartment on the calling thread: entered when CoInitializeEx
// answered a success code (to be left with comLeave), not entered without an error for
// RPC_E_CHANGED_MODE (the thread is in another apartment already: leave nothing), and
// mfErr("COM", hr) for any other failure.
struct comEntry {
  bool entered = false;
  base::Error err;
};
comEntry comEnter(platform::MediaFoundation& mf);
void comLeave(platform::MediaFoundation& mf);

}  // namespace vls::session
