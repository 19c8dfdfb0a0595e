// The Linux backend of the sessions: a simulated session table, read afresh on every call.
//
// <platform root>/sessions/table.json:
//   {"console_session": 1,
//    "sessions": [{"id": 1, "user": "alice", "domain": "PC-01", "state": "active"},
//                 {"id": 0, "user": "", "domain": "", "state": "disconnected"}]}
// "console_session" is the session attached to the console (absent: none); each session has its
// id, the user logged on to it ("" for none) with that user's domain, and its state, named as
// WTS_CONNECTSTATE_CLASS names them without their prefix, in lower case ("active", "connected",
// "disconnected", "idle", "listen", ...). A session's user token can be had exactly when its
// "user" is not empty. EnumerateSessions lists the entries in the file's order; a state it does
// not know, or none, reads as "down"; an entry without a valid id is skipped; no table is an
// empty listing, a table that cannot be read its error. A later session facility (tokens, change
// notifications) keeps its own state beside this file and keeps this one current.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/sessions.hpp"

namespace vls::platform {

std::filesystem::path SessionTableFile(const std::filesystem::path& platform_root);

std::shared_ptr<Sessions> NewLinuxSessions(std::filesystem::path platform_root);

}  // namespace vls::platform
