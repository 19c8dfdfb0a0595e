/*
 * Runs a worker in three nested steps: runSecureRPC closes the connection whatever the outcome,
 * runWorker takes the configuration and owns the backend, and serve exchanges frames through a
 * secureEngine. The connection's deadline is shared by these steps and stays in force until the
 * next SetDeadline replaces it.
 */
#include "agent/internal/session/secure/secure_rpc.hpp"

#include "agent/internal/session/secure/secure_checks.hpp"

namespace vls::session {
namespace {

SecureDeadline after(std::chrono::nanoseconds limit) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
}

base::Error serve(SecureConn& conn, secureBackend& backend, bool control,
                  const secureWorkerLimits& limits) {
  // Local to this function, so the engine is gone before runWorker closes the backend it works on.
  secureEngine engine(backend, control);
  const SecureResponse hello = engine.observe();
  // Still under the deadline set in runWorker, which therefore also covers building the backend
  // and the observation above.
  if (base::Error err =
          writeSecureJSON(conn, secure_frame::kResponse, hello, secure_frame::kResponseLimit)) {
    return err;
  }
  if (hello.terminated) return {};
  for (;;) {
    // Renewed before each read, so idle counts from the last answer and not from the start of the
    // session.
    if (base::Error err = conn.SetDeadline(after(limits.idle))) return err;
    SecureRequest req;
    if (base::Error err =
            readSecureJSON(conn, secure_frame::kRequest, req, secure_frame::kRequestLimit)) {
      return err;
    }
    const SecureResponse resp = engine.handle(req);
    if (base::Error err = conn.SetDeadline(after(limits.write))) return err;
    if (base::Error err =
            writeSecureJSON(conn, secure_frame::kResponse, resp, secure_frame::kResponseLimit)) {
      return err;
    }
    if (resp.terminated) return {};
  }
}

base::Error runWorker(SecureConn& conn, const secureBackendFactory& newBackend,
                      const secureWorkerLimits& limits) {
  if (base::Error err = conn.SetDeadline(after(limits.handshake))) return err;
  SecureConfig cfg;
  if (base::Error err =
          readSecureJSON(conn, secure_frame::kConfig, cfg, secure_frame::kConfigLimit)) {
    return err;
  }
  if (base::Error err = validateSecureConfig(cfg)) return err;

  base::Result<std::unique_ptr<secureBackend>> backend = newBackend(cfg);
  // A factory that succeeds with a null pointer is treated like one that fails, so the
  // dereferences below always have a backend.
  if (!backend || !*backend) {
    SecureResponse refusal;
    refusal.epoch = 1;
    refusal.terminated = true;
    refusal.error = std::string(secure_error::kWorkerUnavailable);
    (void)writeSecureJSON(conn, secure_frame::kResponse, refusal, secure_frame::kResponseLimit);
    return errSecureWorkerUnavailable;
  }
  base::Error err = serve(conn, **backend, cfg.control, limits);
  (*backend)->close();
  return err;
}

}  // namespace

base::Error runSecureRPC(SecureConn& conn, const secureBackendFactory& newBackend,
                         const secureWorkerLimits& limits) {
  base::Error err = runWorker(conn, newBackend, limits);
  (void)conn.Close();
  return err;
}

}  // namespace vls::session
