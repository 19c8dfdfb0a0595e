// The service's end of the secure worker's pipe: the handshake, then one request and its
// response at a time.
//
// The client exists only after a successful handshake. It stays open across calls until Close,
// until a call fails after its request has reached the pipe (deadline, write, read or response
// check), or until the context of a running call ends; closed, it stays closed and later calls
// fail with the pipe's error. A request that breaks the field rules is refused before it is
// written and leaves the client open.
//
// Thread safety: any thread; calls run one at a time, in turn. Close may come from any thread
// at any moment and makes a running call fail at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "agent/internal/session/secure/secure_frames.hpp"
#include "agent/internal/session/secure/secure_messages.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session {

inline constexpr std::chrono::seconds kSecureHandshakeLimit{5};
inline constexpr std::chrono::seconds kSecureCallLimit{2};

class SecureWorkerClient {
 public:
  SecureWorkerClient(std::unique_ptr<SecureConn> conn, const base::Clock& clock)
      : conn_(std::move(conn)), clock_(clock) {}
  ~SecureWorkerClient() { (void)Close(); }
  SecureWorkerClient(const SecureWorkerClient&) = delete;
  SecureWorkerClient& operator=(const SecureWorkerClient&) = delete;

  // One request and its response, within 2 s or the context's deadline when that is earlier.
  // The context already ended: its error. A request that fails ValidateSecureRequest: that
  // error, the client still open. Any later failure (and the context ending meanwhile) closes
  // the client and is returned.
  base::Result<SecureResponse> Call(const base::Context& ctx, const SecureRequest& req);

  // Closes the pipe. The first call acts and returns the closing error; later ones return none.
  base::Error Close();

 private:
  base::Result<SecureResponse> exchange(const base::Context& ctx, const SecureRequest& req);
  SecureDeadline callDeadline(const base::Context& ctx) const;

  std::unique_ptr<SecureConn> conn_;
  const base::Clock& clock_;  // the clock of the callers' context deadlines
  std::mutex mu_;             // one call at a time
  std::once_flag closeOnce_;
};

// The handshake over `conn`, within 5 s: checks `cfg` (validateSecureConfig's error), sends it,
// and reads the worker's answer, which must pass validateSecureResponse and carry neither an
// error nor the end of the session (errSecureWorkerUnavailable). Any failure closes `conn` and
// is returned (a write's or read's error as it is). `clock` reads the callers' context
// deadlines.
base::Result<std::unique_ptr<SecureWorkerClient>> NewSecureWorkerClient(
    std::unique_ptr<SecureConn> conn, const SecureConfig& cfg,
    const base::Clock& clock = base::SystemClock());

}  // namespace vls::session
