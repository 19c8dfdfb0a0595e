// The service's secure-desktop facilities as the session runners see them: the secure worker
// (the SYSTEM process that shows and drives the Winlogon desktop of the console session), the
// desktop broker that answers a session's desktop requests, and the remote Ctrl+Alt+Del.
//
// The worker is started suspended as SYSTEM in the target session on "winsta0\Winlogon", put in
// a job that kills it when the job's handle closes (so no worker outlives the service's record
// of it), and reached over a helper pipe that only SYSTEM may open, from its process id alone.
//
// The broker trusts the session helper no further than its own checks: every request is parsed
// and checked again, the target session and the control flag are rechecked each time, and a
// worker answer "terminated" (the user's stop on the secure desktop's banner) ends the session
// as the user's own end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "agent/internal/core/agent/helper_launch.hpp"
#include "agent/internal/core/agent/secure_identity.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/secure_attention.hpp"
#include "agent/internal/session/secure/desktop_messages.hpp"
#include "agent/internal/session/secure/secure_client.hpp"
#include "agent/internal/session/start_params.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::core {

// The broker's answers, shown to the technician.
inline constexpr const char* kSecureDesktopUnavailable =
    "Le module de bureau sécurisé est indisponible.";
inline constexpr const char* kTextSessionChanged = "La session Windows a changé.";
inline constexpr const char* kTextControlRefused = "Le contrôle de ce poste n’est pas autorisé.";
inline constexpr const char* kTextTooSoon = "Demande trop rapprochée.";
inline constexpr const char* kTextSessionOver = "La session est terminée.";
inline constexpr const char* kTextInvalidRequest = "Demande de bureau invalide.";

// Ctrl+Alt+Del's failures.
inline constexpr const char* kTextSASForbidden =
    "Ctrl + Alt + Suppr à distance est interdit par la stratégie Windows de ce poste (réglée par "
    "son administrateur).";
inline constexpr const char* kTextSASMissing =
    "Ctrl + Alt + Suppr n’est pas disponible sur cette version de Windows.";
inline constexpr const char* kTextSessionUnavailable = "La session Windows est indisponible.";
inline constexpr const char* kTextCannotTarget = "Impossible de cibler la session Windows.";
inline constexpr const char* kTextCannotRevert = "Impossible de rétablir le contexte du service.";

// The worker's start.
extern const base::Error errSecureNotSystem;  // "module sécurisé réservé au service SYSTEM"
extern const base::Error errSecureServiceSession;   // "session du service invalide"
extern const base::Error errSecureSessionChanged;   // "la session Windows a changé"
extern const base::Error errSASPolicyAdministered;  // "stratégie réglée par l'administrateur"

// How long the worker has to connect, and between two Ctrl+Alt+Del requests.
inline constexpr base::Duration kSecureConnectLimit = std::chrono::seconds(10);
inline constexpr base::Duration kSASInterval = std::chrono::seconds(2);

// The LocalSystem account, the worker's user and the only one its pipe lets in.
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
// The secure desktop of the console session.
inline constexpr std::string_view kWinlogonDesktop = "winsta0\\Winlogon";

// What the secure desktop needs of the system, beside the runners' own part.
struct secureHost {
  runnerSystem system;
  std::shared_ptr<platform::Registry> registry;
  std::shared_ptr<platform::SecureAttention> attention;
  const base::Clock* clock = &base::SystemClock();
  bool machine = false;  // the agent runs as the Windows service
};

// A running secure worker.
class secureWorkerProcess {
 public:
  virtual ~secureWorkerProcess() = default;
  // One request to the worker (SecureWorkerClient::Call).
  virtual base::Result<session::SecureResponse> Call(const base::Context& ctx,
                                                     const session::SecureRequest& request) = 0;
  // Closes only the connection to the worker, which then ends by itself; any thread, any
  // number of times (the runners' hook when the session's context ends).
  virtual void closeClient() = 0;
  // Closes the connection, waits for the worker (5 s, then terminates it, 5 s) and releases
  // its process and its job (which ends whatever is left); acts once.
  virtual void Close() = 0;
};

// Starts the secure worker for Windows session `sid` under the session's context `ctx`.
using secureWorkerStarter = std::function<base::Result<std::unique_ptr<secureWorkerProcess>>(
    const base::Context& ctx, uint32_t sid, const session::StartParams& params)>;

// "\"<program>\" secure-helper --pipe \"<pipe>\" --parent <service pid>"
std::string secureWorkerCommandLine(const std::filesystem::path& program, std::string_view pipe,
                                    uint32_t servicePid);

// The worker's start, step by step; on failure whatever was made is undone (a created process
// terminated with exit code 1, the job closed). The end of `ctx` from the accept on closes the
// connection.
base::Result<std::unique_ptr<secureWorkerProcess>> startSecureWorker(
    const secureHost& host, const base::Context& ctx, uint32_t sid,
    const session::StartParams& params);

// Whether the technician may drive this PC: `Control` set and "CONTROL_INPUT" granted.
bool controlPermitted(const session::StartParams& params);

// The Ctrl+Alt+Del policy value SoftwareSASGeneration (64-bit view of the registry).
enum class sasPolicy { kForbidden = 0, kNotConfigured = 1, kAllowed = 2 };
// One read of the value: missing, not configured; a REG_DWORD 1 or 3, allowed; anything else
// (another number, another type, another error), forbidden.
sasPolicy classifySASPolicy(const base::Result<platform::Value>& read);
sasPolicy readSASPolicy(platform::Registry& registry);
// Sets the value to the REG_DWORD 3 when nobody has set it; errSASPolicyAdministered when an
// administrator forbade it.
base::Error enableSAS(platform::Registry& registry);
// Whether Ctrl+Alt+Del can be offered: a policy that does not forbid it, and SendSAS there.
bool sasAllowed(const secureHost& host);
// The technician's Ctrl+Alt+Del into `target`'s session, as its user (impersonated on a thread
// of its own, which ends with the call, so that a thread that could not revert is never used
// again); the logon screen's as the service. The errors carry the texts above.
base::Error sendSecureAttention(const secureHost& host, const logging::Logger& log,
                                const secureTarget& target);

// Ends the broker's session; `byUser` when the user ended it from the secure desktop's banner
// (the runner then reports "USER_TERMINATED" whatever comes next). The runner may end the
// session after the reply has reached the helper.
using brokerEnd = std::function<void(bool byUser)>;

// The desktop broker of one session; `worker` (null: none) must outlive it. Called one request
// at a time.
session::DesktopHandler secureBrokerHandler(const secureHost& host, const base::Context& ctx,
                                            secureWorkerProcess* worker, const secureTarget& target,
                                            brokerEnd end, bool control,
                                            const logging::Logger& log);

}  // namespace vls::core
