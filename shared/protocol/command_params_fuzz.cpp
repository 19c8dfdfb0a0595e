// Fuzz target: ParseCommandParams for every command type. The first byte picks the type (one
// more value picks an unknown type), the rest is the parameter text. A record that is accepted
// must satisfy its checks and come back the same when encoded and parsed again.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/command_params.hpp"
#include "shared/protocol/command_patterns.hpp"

namespace {

using namespace vls;
using namespace vls::protocol;

void Require(bool ok) {
  if (!ok) std::abort();
}

// The limit counts characters, not bytes, so 200 two-byte characters (400 bytes) pass a max of
// 200. The loop ends only because each decoded character has a width of at least 1.
bool Plain(std::string_view s, std::size_t max) {
  if (base::RuneCount(s) > max) return false;
  while (!s.empty()) {
    const base::DecodedRune r = base::DecodeRune(s);
    if (base::IsControl(r.rune)) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

bool Trimmed(std::string_view s) { return base::TrimSpace(s) == s; }

// Looks at the values after defaults and trimming, so a delay sent as 0 is seen here as 60. A
// record without parameters (std::monostate) matches no branch and passes.
void CheckRecord(const CommandParams& params) {
  if (const auto* p = std::get_if<RebootParams>(&params)) {
    Require(p->delay_seconds >= 30 && p->delay_seconds <= 3600);
    Require(Trimmed(p->message) && Plain(p->message, 200));
  } else if (const auto* p = std::get_if<ScriptParams>(&params)) {
    Require(p->shell == "powershell" || p->shell == "cmd" || p->shell == "sh");
    Require(!p->script.empty() && p->script.size() <= 12288);
    Require(p->timeout_seconds >= 10 && p->timeout_seconds <= 1800);
  } else if (const auto* p = std::get_if<WakeParams>(&params)) {
    Require(!p->macs.empty() && p->macs.size() <= 8);
    for (const auto& mac : p->macs) Require(ValidHardwareAddress(mac));
    // No Trimmed check here: the parser keeps the spaces around a target, as in " PC ".
    Require(Plain(p->target, 200));
  } else if (const auto* p = std::get_if<SoftwareUpdateParams>(&params)) {
    Require(p->package_ids.size() <= 50);
    for (const auto& id : p->package_ids) Require(ValidPackageID(id));
  } else if (const auto* p = std::get_if<SoftwareInstallParams>(&params)) {
    Require(ValidPackageID(p->package_id) && Trimmed(p->name) && Plain(p->name, 200));
  } else if (const auto* p = std::get_if<SoftwareUninstallParams>(&params)) {
    // Unlike an install, an uninstall has to name the program, hence the extra test for an empty
    // name.
    Require(ValidSoftwareKey(p->key) && !p->name.empty() && Trimmed(p->name) &&
            Plain(p->name, 300));
  } else if (const auto* p = std::get_if<UpdateInstallParams>(&params)) {
    Require(p->reboot == "never" || p->reboot == "if_needed");
    Require(p->kbs.size() <= 50);
    for (const auto& kb : p->kbs) Require(ValidUpdateReference(kb));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kTypes[] = {kCommandReboot,
                                                kCommandRunScript,
                                                kCommandWakeOnLan,
                                                kCommandSoftwareUpdate,
                                                kCommandSoftwareInstall,
                                                kCommandSoftwareUninstall,
                                                kCommandWindowsUpdateInstall,
                                                kCommandWindowsUpdateScan,
                                                kCommandSoftwareUpdatesScan,
                                                "UNKNOWN"};
  if (size == 0) return 0;
  const std::string_view type = kTypes[data[0] % std::size(kTypes)];
  // A one-byte input gives an empty text, which is a valid case: a reboot then takes its defaults.
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  base::Result<CommandParams> parsed = ParseCommandParams(type, text);
  if (!parsed) {
    Require(!parsed.error().message().empty());
    return 0;
  }
  Require(type != "UNKNOWN");
  CheckRecord(*parsed);

  // Normalisation is stable: the record encoded again parses into itself.
  std::string again;
  std::visit(
      [&again](const auto& record) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) {
          again = base::json::Marshal(record).value();
        } else {
          again = "{}";
        }
      },
      *parsed);
  if (again.size() <= kMaxParamsBytes) {
    base::Result<CommandParams> reparsed = ParseCommandParams(type, again);
    Require(reparsed.has_value() && *reparsed == *parsed);
  }
  return 0;
}
