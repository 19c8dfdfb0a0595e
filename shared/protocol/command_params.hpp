// The parameters of remote commands: one record per command type, decoded strictly from the
// `params_json` text of an AgentCommand, given their defaults, normalised and checked.
//
// The command runner calls ParseCommandParams before a command runs and refuses the command
// with the error's text (a lower-case French phrase) when it fails; only a record that passed
// every check is ever returned. Records encode back to JSON with the member names below, the
// members marked "left out when empty" omitted when empty or false.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace vls::protocol {

// Command types, compared exactly.
inline constexpr std::string_view kCommandReboot = "REBOOT";
inline constexpr std::string_view kCommandRunScript = "RUN_SCRIPT";
inline constexpr std::string_view kCommandWakeOnLan = "WAKE_ON_LAN";
inline constexpr std::string_view kCommandSoftwareUpdate = "SOFTWARE_UPDATE";
inline constexpr std::string_view kCommandSoftwareInstall = "SOFTWARE_INSTALL";
inline constexpr std::string_view kCommandSoftwareUninstall = "SOFTWARE_UNINSTALL";
inline constexpr std::string_view kCommandWindowsUpdateInstall = "WINDOWS_UPDATE_INSTALL";
inline constexpr std::string_view kCommandWindowsUpdateScan = "WINDOWS_UPDATE_SCAN";
inline constexpr std::string_view kCommandSoftwareUpdatesScan = "SOFTWARE_UPDATES_SCAN";

// Limits of the parameter text.
inline constexpr std::size_t kMaxParamsBytes = 16384;

// REBOOT: restart the PC after a notice.
struct RebootParams {
  std::int64_t delay_seconds = 0;  // the notice: 30 to 3600 once 0 has become 60
  std::string message;             // trimmed, at most 200 characters; left out when empty
  bool no_postpone = false;        // the user may not postpone; left out when false

  friend bool operator==(const RebootParams&, const RebootParams&) = default;
};
constexpr auto DescribeJson(base::json::Tag<RebootParams>) {
  namespace json = base::json;
  using P = RebootParams;
  return json::Record<P>("RebootParams", json::Member("delay_seconds", &P::delay_seconds),
                         json::Member("message", &P::message, json::kOmitEmpty),
                         json::Member("no_postpone", &P::no_postpone, json::kOmitEmpty));
}

// RUN_SCRIPT: run a script under a shell.
struct ScriptParams {
  std::string shell;                 // "powershell", "cmd" or "sh", exactly
  std::string script;                // kept as sent: not blank, at most 12,288 bytes, no NUL
  std::int64_t timeout_seconds = 0;  // 10 to 1800 once 0 has become 300

  friend bool operator==(const ScriptParams&, const ScriptParams&) = default;
};
constexpr auto DescribeJson(base::json::Tag<ScriptParams>) {
  namespace json = base::json;
  using P = ScriptParams;
  return json::Record<P>("ScriptParams", json::Member("shell", &P::shell),
                         json::Member("script", &P::script),
                         json::Member("timeout_seconds", &P::timeout_seconds));
}

// WAKE_ON_LAN: send magic packets to other PCs of the local network.
struct WakeParams {
  std::vector<std::string> macs;  // 1 to 8, normalised to "AA:BB:CC:DD:EE:FF"
  std::string target;             // shown only; at most 200 characters; left out when empty

  friend bool operator==(const WakeParams&, const WakeParams&) = default;
};
constexpr auto DescribeJson(base::json::Tag<WakeParams>) {
  namespace json = base::json;
  using P = WakeParams;
  return json::Record<P>("WakeParams", json::Member("macs", &P::macs),
                         json::Member("target", &P::target, json::kOmitEmpty));
}

// SOFTWARE_UPDATE: update the listed packages (what an empty list means is the runner's).
struct SoftwareUpdateParams {
  // At most 50 valid identifiers, trimmed, duplicates (without regard to case) removed in
  // order; left out when empty.
  std::vector<std::string> package_ids;

  friend bool operator==(const SoftwareUpdateParams&, const SoftwareUpdateParams&) = default;
};
constexpr auto DescribeJson(base::json::Tag<SoftwareUpdateParams>) {
  namespace json = base::json;
  using P = SoftwareUpdateParams;
  return json::Record<P>("SoftwareUpdateParams",
                         json::Member("package_ids", &P::package_ids, json::kOmitEmpty));
}

// SOFTWARE_INSTALL: install one package.
struct SoftwareInstallParams {
  std::string package_id;  // trimmed, ValidPackageID
  std::string name;        // trimmed, at most 200 characters; left out when empty

  friend bool operator==(const SoftwareInstallParams&, const SoftwareInstallParams&) = default;
};
constexpr auto DescribeJson(base::json::Tag<SoftwareInstallParams>) {
  namespace json = base::json;
  using P = SoftwareInstallParams;
  return json::Record<P>("SoftwareInstallParams", json::Member("package_id", &P::package_id),
                         json::Member("name", &P::name, json::kOmitEmpty));
}

// SOFTWARE_UNINSTALL: remove one installed program.
struct SoftwareUninstallParams {
  std::string key;   // as sent, ValidSoftwareKey
  std::string name;  // trimmed, 1 to 300 characters

  friend bool operator==(const SoftwareUninstallParams&, const SoftwareUninstallParams&) = default;
};
constexpr auto DescribeJson(base::json::Tag<SoftwareUninstallParams>) {
  namespace json = base::json;
  using P = SoftwareUninstallParams;
  return json::Record<P>("SoftwareUninstallParams", json::Member("key", &P::key),
                         json::Member("name", &P::name));
}

// WINDOWS_UPDATE_INSTALL: install pending Windows updates (all of them, or the listed ones).
struct UpdateInstallParams {
  std::vector<std::string> kbs;  // at most 50, trimmed and upper-cased; left out when empty
  std::string reboot;            // "never" (the default) or "if_needed"

  friend bool operator==(const UpdateInstallParams&, const UpdateInstallParams&) = default;
};
constexpr auto DescribeJson(base::json::Tag<UpdateInstallParams>) {
  namespace json = base::json;
  using P = UpdateInstallParams;
  return json::Record<P>("UpdateInstallParams", json::Member("kbs", &P::kbs, json::kOmitEmpty),
                         json::Member("reboot", &P::reboot));
}

// The typed parameters of a command; std::monostate for the two scans, which take none.
using CommandParams =
    std::variant<std::monostate, RebootParams, ScriptParams, WakeParams, SoftwareUpdateParams,
                 SoftwareInstallParams, SoftwareUninstallParams, UpdateInstallParams>;

// Decodes and checks the parameters `params` of a command of type `type`. Failures, first one
// wins:
//   - "paramètres trop longs": more than kMaxParamsBytes bytes, or not valid UTF-8;
//   - "commande inconnue": a type other than the kCommand* above;
//   - "paramètres illisibles : <decoder's text>" (the decoder's error wrapped): the first JSON
//     value of the text (an empty or blank text reads as {}) is not an object of the record's
//     members, names matched without regard to case; what follows that value is not examined,
//     and null leaves the defaults;
//   - the record's own messages, in the order of its checks (see command_params.cpp).
base::Result<CommandParams> ParseCommandParams(std::string_view type, std::string_view params);

}  // namespace vls::protocol
