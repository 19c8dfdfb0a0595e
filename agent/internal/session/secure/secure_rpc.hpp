// The secure worker's side of its pipe: the handshake, then one response for each request,
// until a response says the session has ended.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/internal/session/secure/secure_engine.hpp"
#include "agent/internal/session/secure/secure_frames.hpp"
#include "agent/internal/session/secure/secure_messages.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session {

// Builds the backend for a checked configuration; its error is never passed on.
using secureBackendFactory =
    std::function<base::Result<std::unique_ptr<secureBackend>>(const SecureConfig&)>;

// The worker's time limits.
struct secureWorkerLimits {
  std::chrono::nanoseconds handshake = std::chrono::seconds(5);  // the "c" read and its answer
  std::chrono::nanoseconds idle = std::chrono::seconds(30);      // waiting for a request
  std::chrono::nanoseconds write = std::chrono::seconds(2);      // each response
};

// The whole life of a worker, on the calling thread, which every backend call then runs on.
// Reads and checks the configuration (a failure ends it with that error, nothing written),
// builds the backend (a failure answers "worker_unavailable" and ends with
// errSecureWorkerUnavailable), answers the handshake with a first observation, then serves
// requests. It ends without error after writing a response that says terminated, and with the
// failing call's error when a frame cannot be read or written in time: the service closed the
// pipe, no request came within `idle`, a response took longer than `write`. On every way out
// the backend is closed, once, and then `conn`.
base::Error runSecureRPC(SecureConn& conn, const secureBackendFactory& newBackend,
                         const secureWorkerLimits& limits = {});

}  // namespace vls::session
