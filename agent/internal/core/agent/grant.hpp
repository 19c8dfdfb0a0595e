// The resume grant that a remote-control session of the service leaves behind, so that the
// technician's next offer gets in without a new consent: after a restart the technician asked
// for ("reboot", 15 minutes) or after a session lost for any other reason while the same
// person is at the console ("network", 2 minutes). Either is bound to the console identity
// under which the session was accepted, so that nobody else's desktop is reached on the
// strength of another person's consent.
//
// One grant at most, in "reprise-apres-redemarrage.json" of the state directory, compact JSON
// with its keys in this order: "session_id", "technician", "expires" (RFC 3339 in the PC's
// local time, with the fraction of seconds and the zone offset), "kind" and "console" (both
// left out when empty). Each write replaces the file through WriteFileAtomic, so the main loop,
// which reads it while reconnecting, never sees half a file. An expired grant stays on disk
// and is simply not valid.
//
// Any thread; the clock is the service's.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent/internal/config/paths.hpp"
#include "base/clock.hpp"
#include "base/errors.hpp"
#include "base/time.hpp"

namespace vls::core {

inline constexpr const char* kGrantFileName = "reprise-apres-redemarrage.json";
inline constexpr size_t kGrantMaxBytes = 4096;
inline constexpr const char* kGrantReboot = "reboot";
inline constexpr const char* kGrantNetwork = "network";
inline constexpr base::Duration kRebootGrantValidity = std::chrono::minutes(15);
inline constexpr base::Duration kNetworkGrantValidity = std::chrono::minutes(2);

struct ResumeGrant {
  std::string session_id;
  std::string technician;
  base::Time expires;
  std::string kind;     // kGrantReboot or kGrantNetwork
  std::string console;  // the console identity under which the session was accepted
};

// The grant of the layout's state directory, when the file reads, holds at most 4096 bytes,
// decodes as JSON and expires after `clock`'s now; nullopt otherwise.
std::optional<ResumeGrant> loadGrant(const config::Paths& paths, const base::Clock& clock);

// Writes `grant` as the one grant on file; the error of WriteFileAtomic (or of the encoding).
base::Error saveGrant(const config::Paths& paths, const ResumeGrant& grant);

// A grant of kind "reboot", valid 15 minutes from now, bound to `console` (the consenting
// console identity; empty when there was none, which leaves the logon screen alone reachable).
base::Error writeReconnectGrant(const config::Paths& paths, const base::Clock& clock,
                                const std::string& session_id, const std::string& technician,
                                const std::string& console);
// A grant of kind "network", valid 2 minutes from now, bound to `console` (a console identity).
base::Error writeResumeGrant(const config::Paths& paths, const base::Clock& clock,
                             const std::string& session_id, const std::string& technician,
                             const std::string& console);

// Deletes the grant file; every error (a missing file among them) is ignored.
void removeReconnectGrant(const config::Paths& paths);

// Whether the grant on file waives consent for an offer that resumes `reconnect_session_id` of
// `technician`: never for an empty id; otherwise a valid grant whose session id and technician
// equal those byte for byte. Then `identity()` (screenIdentity now) must fit the grant's
// console: for kind "network", equal it whole, and a grant without a console never matches;
// for any other kind, which outlives a restart and with it the console session's id, either
// show the logon screen (a session id and ":" alone: nobody logged on yet) or name the grant's
// user again, in whatever session; another user is asked.
bool hasReconnectGrant(const std::string& reconnect_session_id, const std::string& technician,
                       const std::function<std::string()>& identity, const config::Paths& paths,
                       const base::Clock& clock);

}  // namespace vls::core
