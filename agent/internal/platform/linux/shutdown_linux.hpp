// The Linux backend of the shutdown facility (see shutdown.hpp). It only records: nothing here
// restarts or shuts the machine down, whatever is asked.
//
// Under <platform root>/shutdown/:
//   requests.jsonl   one JSON object per accepted InitiateSystemShutdownEx, appended:
//                    {"time": "2024-05-06T14:00:00.5Z", "message": "...", "delay_seconds": 10,
//                     "force_apps_closed": true, "reboot_after": true, "reason": "0x80040001"}
//   no-privilege     when present, EnableShutdownPrivilege fails with ErrNotAllAssigned
//   fail             when present, holding a Windows error number (decimal or 0x hex),
//                    InitiateSystemShutdownEx fails with that code and records nothing
// The two steering files are read afresh on every call; tests create and remove them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/platform/shutdown.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::platform {

std::filesystem::path ShutdownFolder(const std::filesystem::path& platform_root);

// `clock` (which must outlive the backend) stamps the records.
std::shared_ptr<Shutdown> NewLinuxShutdown(std::filesystem::path platform_root,
                                           const base::Clock& clock = base::SystemClock());

// One recorded request.
struct ShutdownRequest {
  base::Time time;
  std::string message;
  uint32_t delay_seconds = 0;
  bool force_apps_closed = false;
  bool reboot_after = false;
  uint32_t reason = 0;
};

// The requests recorded under `platform_root`, oldest first; an empty list when none was made.
// An ERROR_INVALID_DATA error when a line cannot be read back. For tests (of any package) that
// check what was asked.
base::Result<std::vector<ShutdownRequest>> ReadShutdownRequests(
    const std::filesystem::path& platform_root);

}  // namespace vls::platform
