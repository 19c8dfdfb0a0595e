/*
 * Drives the service's side of the pipe: a config and its answer once, then one request and
 * response per call. NewSecureWorkerClient hands out a client only after the handshake succeeds.
 * Call holds the mutex through the whole exchange, and a failed exchange closes the pipe because a
 * late answer could otherwise be read as the next call's. Close stays outside that mutex so that
 * it can interrupt a blocked call.
 */
#include "agent/internal/session/secure/secure_client.hpp"

#include <algorithm>

#include "agent/internal/session/secure/secure_checks.hpp"

namespace vls::session {
namespace {

// The steady clock is unaffected by changes to the system time during a wait.
SecureDeadline steadyAfter(std::chrono::nanoseconds limit) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

base::Error handshake(SecureConn& conn, const SecureConfig& cfg) {
  if (base::Error err = validateSecureConfig(cfg)) return err;
  if (base::Error err = conn.SetDeadline(steadyAfter(kSecureHandshakeLimit))) return err;
  if (base::Error err =
          writeSecureJSON(conn, secure_frame::kConfig, cfg, secure_frame::kConfigLimit)) {
    return err;
  }
  SecureResponse hello;
  if (base::Error err =
          readSecureJSON(conn, secure_frame::kResponse, hello, secure_frame::kResponseLimit)) {
    return err;
  }
  // A malformed answer, a reported error and an ended session all become the same error for the
  // caller.
  if (validateSecureResponse(hello) || !hello.error.empty() || hello.terminated) {
    return errSecureWorkerUnavailable;
  }
  // Lifts the handshake's limit, which would otherwise still stand on the idle pipe; exchange sets
  // a new one for each call.
  return conn.SetDeadline(std::nullopt);
}

}  // namespace

base::Result<std::unique_ptr<SecureWorkerClient>> NewSecureWorkerClient(
    std::unique_ptr<SecureConn> conn, const SecureConfig& cfg, const base::Clock& clock) {
  if (base::Error err = handshake(*conn, cfg)) {
    (void)conn->Close();
    return base::Fail(err);
  }
  return std::make_unique<SecureWorkerClient>(std::move(conn), clock);
}

base::Result<SecureResponse> SecureWorkerClient::Call(const base::Context& ctx,
                                                      const SecureRequest& req) {
  std::lock_guard lock(mu_);
  // Checked after the lock, since the context may have ended while this call waited its turn.
  if (base::Error err = ctx.Err()) return base::Fail(err);
  if (base::Error err = ValidateSecureRequest(req)) return base::Fail(err);
  base::Result<SecureResponse> resp = exchange(ctx, req);
  if (!resp) (void)Close();
  return resp;
}

base::Result<SecureResponse> SecureWorkerClient::exchange(const base::Context& ctx,
                                                          const SecureRequest& req) {
  if (base::Error err = conn_->SetDeadline(callDeadline(ctx))) return base::Fail(err);
  // The end of the context closes the pipe, which makes the blocked read or write fail at once.
  const base::StopFunc stop = base::AfterFunc(ctx, [this] { (void)Close(); });
  // Waits on every return path until the callback can no longer run, so it does not touch the
  // client after the call. Close must not take mu_: this wait happens with mu_ held.
  struct StopOnReturn {
    const base::StopFunc& stop;
    ~StopOnReturn() { stop.StopAndWait(); }
  } stopOnReturn{stop};

  if (base::Error err =
          writeSecureJSON(*conn_, secure_frame::kRequest, req, secure_frame::kRequestLimit)) {
    return base::Fail(err);
  }
  SecureResponse resp;
  if (base::Error err =
          readSecureJSON(*conn_, secure_frame::kResponse, resp, secure_frame::kResponseLimit)) {
    return base::Fail(err);
  }
  if (base::Error err = validateSecureResponse(resp)) return base::Fail(err);
  // The context may have ended just after the read, with the pipe already closed by the callback;
  // the response is then dropped.
  if (base::Error err = ctx.Err()) return base::Fail(err);
  return resp;
}

SecureDeadline SecureWorkerClient::callDeadline(const base::Context& ctx) const {
  std::chrono::nanoseconds limit = kSecureCallLimit;
  if (std::optional<base::Time> deadline = ctx.Deadline()) {
    // With 500 ms left the limit is 500 ms, with 10 s left it is 2 s, and a deadline already past
    // gives 0 instead of a negative time.
    limit = std::min(limit, std::max(std::chrono::nanoseconds(0), deadline->Sub(clock_.Now())));
  }
  return steadyAfter(limit);
}

base::Error SecureWorkerClient::Close() {
  base::Error err;
  std::call_once(closeOnce_, [&] { err = conn_->Close(); });
  return err;
}

}  // namespace vls::session
