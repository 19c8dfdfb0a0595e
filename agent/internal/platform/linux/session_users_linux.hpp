// The identities of the users in the simulated session table (sessions_linux.hpp has its file):
// each session may also carry its user's "sid" (text), "uid" and "gid" (the Linux account the
// user's processes run as), "logon_id" (a 64-bit number, new at each logon), "display" (the X
// display of the session, ":1") and "profile" (the user's profile folder).
//
//   {"id": 1, "user": "alice", "domain": "PC-01", "state": "active", "sid": "S-1-5-21-1-2-3-1001",
//    "uid": 61001, "gid": 61001, "logon_id": 4242, "display": ":7", "profile": "/home/alice"}
//
// LocalSystem ("S-1-5-18") is root (uid 0, gid 0) without being in the table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::platform {

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

struct SessionUser {
  uint32_t session_id = 0;
  std::string name;
  std::string domain;
  std::string sid;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint64_t logon_id = 0;
  std::string display;
  std::filesystem::path profile;
};

// The user logged on to `session_id`: ErrNotExist when there is no such session or nobody with
// an identity ("sid" and "uid") is logged on to it.
base::Result<SessionUser> SessionUserOf(const std::filesystem::path& platform_root,
                                        uint32_t session_id);

// The Linux account of `sid`: root for LocalSystem, else the first session whose user has that
// SID; ErrNotExist when none.
base::Result<SessionUser> UserOfSid(const std::filesystem::path& platform_root,
                                    std::string_view sid);

// The first table user whose account is `uid`; ErrNotExist when none.
base::Result<SessionUser> UserOfUid(const std::filesystem::path& platform_root, uint32_t uid);

}  // namespace vls::platform
