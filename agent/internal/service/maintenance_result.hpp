// The outcome of one upgrade or repair, as the command line prints it and writes it to its
// result file (the self-update reads that file back).
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/time.hpp"

namespace vls::service {

struct MaintenanceResult {
  std::string operation;         // "upgrade" or "repair"
  std::string version;           // upgrade: the running program's; repair: the installed one's
  std::string previous_version;  // upgrade: the entry's version before it
  std::string agent_id;          // the enrolled identity, once it loaded
  bool success = false;          // exactly when the operation returned no error
  bool rolled_back = false;      // upgrade: the previous program was put back and started
  std::string error;             // the returned error's text, rollback errors included
  base::Time completed_at;       // UTC, when the operation returned
};

constexpr auto DescribeJson(base::json::Tag<MaintenanceResult>) {
  namespace json = base::json;
  return json::Record<MaintenanceResult>(
      "MaintenanceResult",  //
      json::Member("operation", &MaintenanceResult::operation),
      json::Member("version", &MaintenanceResult::version),
      json::Member("previous_version", &MaintenanceResult::previous_version, json::kOmitEmpty),
      json::Member("agent_id", &MaintenanceResult::agent_id, json::kOmitEmpty),
      json::Member("success", &MaintenanceResult::success),
      json::Member("rolled_back", &MaintenanceResult::rolled_back),
      json::Member("error", &MaintenanceResult::error, json::kOmitEmpty),
      json::Member("completed_at", &MaintenanceResult::completed_at));
}

}  // namespace vls::service
