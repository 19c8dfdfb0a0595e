// The files of the self-update: the pending record in the state folder, the job folders of the
// data folder with the downloaded updater and its result file.
//
//   <state>/update-pending.json          the update in progress (pendingUpdate)
//   <base>/updates/<job id>/             one folder per job, canonical job id, mode 0700
//       Velisto-Update.exe               the downloaded updater (mode 0700)
//       result.json                      the updater's result (updaterResult)
//
// Plain functions over the disk; the update task is their only caller, from one thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/config/paths.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"

namespace vls::core {

inline constexpr std::string_view kPendingUpdateFile = "update-pending.json";
inline constexpr std::string_view kUpdatesFolder = "updates";
inline constexpr std::string_view kUpdaterFile = "Velisto-Update.exe";
inline constexpr std::string_view kUpdaterResultFile = "result.json";
// How long the updater waits for the new program's connection.
inline constexpr std::string_view kUpdaterTimeout = "90s";
// Records and result files larger than these are not read as such.
inline constexpr size_t kPendingUpdateLimit = 4096;
inline constexpr size_t kUpdaterResultLimit = 16384;

// The update in progress.
struct pendingUpdate {
  std::string job_id;   // canonical form
  std::string version;  // the version being installed
  base::Time started_at;
  std::string agent_id;  // left out when empty
};
constexpr auto DescribeJson(base::json::Tag<pendingUpdate>) {
  namespace json = base::json;
  return json::Record<pendingUpdate>(
      "pendingUpdate", json::Member("job_id", &pendingUpdate::job_id),
      json::Member("version", &pendingUpdate::version),
      json::Member("started_at", &pendingUpdate::started_at),
      json::Member("agent_id", &pendingUpdate::agent_id, json::kOmitEmpty));
}

// What the self-update reads of the updater's result file.
struct updaterResult {
  bool success = false;
  std::string version;
  std::string agent_id;
  bool rolled_back = false;
};
constexpr auto DescribeJson(base::json::Tag<updaterResult>) {
  namespace json = base::json;
  return json::Record<updaterResult>("updaterResult",
                                     json::Member("success", &updaterResult::success),
                                     json::Member("version", &updaterResult::version),
                                     json::Member("agent_id", &updaterResult::agent_id),
                                     json::Member("rolled_back", &updaterResult::rolled_back));
}

std::filesystem::path pendingUpdatePath(const config::Paths& paths);
std::filesystem::path jobFolder(const config::Paths& paths, std::string_view jobID);

// The command line that runs the updater of the job folder `folder` for `version`: its program
// and its result file there, each path as its UTF-8 text (the line reaches Windows in UTF-16).
base::Result<std::string> updaterCommandLine(const std::filesystem::path& folder,
                                             std::string_view version);

// The record of `text` when it is usable: at most kPendingUpdateLimit bytes, decodes, a valid
// version, `started_at` present and at most 5 minutes after `now`, `agent_id` absent or
// `enrolledID`, `job_id` a UUID other than the nil one (then returned in canonical form).
// nullopt when it is not.
std::optional<pendingUpdate> usablePendingUpdate(std::string_view text, base::Time now,
                                                 std::string_view enrolledID);

// The result file of a job when it counts: at most kUpdaterResultLimit bytes, decodes, and its
// version is a valid version; nullopt otherwise (missing included).
std::optional<updaterResult> readUpdaterResult(const config::Paths& paths, std::string_view jobID);

// Makes the job's folder afresh: whatever was at its place is removed first, so that what the
// folder holds comes from this service alone; the folder and "updates" get mode 0700.
base::Error freshJobFolder(const config::Paths& paths, std::string_view jobID);

// The name a record moved aside takes: its own name, ".invalid-" and `now` in UTC as
// yyyyMMddTHHmmss.nnnnnnnnn.
std::filesystem::path quarantineName(const std::filesystem::path& path, base::Time now);

}  // namespace vls::core
