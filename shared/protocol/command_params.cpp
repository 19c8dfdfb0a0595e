/*
 * Turns a command's type and parameter text into one checked record. ParseCommandParams picks the
 * record from the type, Parse wraps it in the variant, and Decode reads the JSON and then calls
 * the Check overload for that record. Each Check fills defaults and normalises in place, stopping
 * at its first failure; an empty Error means success. A new command needs a record, a Check
 * overload, a variant alternative and a branch in ParseCommandParams.
 */
#include "shared/protocol/command_params.hpp"

#include <set>

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/command_patterns.hpp"

namespace vls::protocol {
namespace {

using base::Error;

// The scans take no parameters: their text must decode into a record without members.
struct NoParams {};
constexpr auto DescribeJson(base::json::Tag<NoParams>) {
  return base::json::Record<NoParams>("NoParams");
}

// At most `max` characters and none of them a control character (below U+0020, or U+007F).
bool ShortPlainText(std::string_view s, std::size_t max) {
  // Counts decoded characters, not bytes: "é" is two bytes but counts once, so 200 of them pass a
  // limit of 200.
  std::size_t count = 0;
  while (!s.empty()) {
    const base::DecodedRune r = base::DecodeRune(s);
    if (base::IsControl(r.rune) || ++count > max) return false;
    s.remove_prefix(r.width);
  }
  return true;
}

// Returns its own string, so a caller can assign the result back to the string it came from.
std::string Trimmed(const std::string& s) { return std::string(base::TrimSpace(s)); }

std::string ReplaceDashes(std::string s) {
  for (char& c : s) {
    if (c == '-') c = ':';
  }
  return s;
}

Error Check(RebootParams& p) {
  // An absent delay also arrives as 0, so the default must be set before the range check; a delay
  // of 1 is refused, not raised.
  if (p.delay_seconds == 0) p.delay_seconds = 60;
  if (p.delay_seconds < 30 || p.delay_seconds > 3600) {
    return base::New("préavis entre 30 secondes et 1 heure");
  }
  p.message = Trimmed(p.message);
  if (!ShortPlainText(p.message, 200)) {
    return base::New("message de préavis invalide (200 caractères)");
  }
  return Error();
}

Error Check(ScriptParams& p) {
  if (p.shell != "powershell" && p.shell != "cmd" && p.shell != "sh") {
    return base::New("interpréteur inconnu (powershell, cmd ou sh)");
  }
  // Trimming serves only the blank test; the script itself stays untouched, and its limit is in
  // bytes.
  if (base::TrimSpace(p.script).empty() || p.script.size() > 12288 ||
      p.script.find('\0') != std::string::npos) {
    return base::New("script vide ou trop long (12 Ko au plus)");
  }
  if (p.timeout_seconds == 0) p.timeout_seconds = 300;
  if (p.timeout_seconds < 10 || p.timeout_seconds > 1800) {
    return base::New("durée maximale entre 10 secondes et 30 minutes");
  }
  return Error();
}

Error Check(WakeParams& p) {
  if (p.macs.empty() || p.macs.size() > 8) return base::New("1 à 8 adresses matérielles");
  for (std::string& mac : p.macs) {
    // "aa-bb-cc-dd-ee-ff" becomes "AA:BB:CC:DD:EE:FF". Doing this first lets the two comparisons
    // below catch the all-zero and broadcast addresses however they were typed.
    std::string normal = base::ToUpper(ReplaceDashes(Trimmed(mac)));
    if (!ValidHardwareAddress(normal) || normal == "00:00:00:00:00:00" ||
        normal == "FF:FF:FF:FF:FF:FF") {
      return base::Errorf("adresse matérielle invalide : {}", base::Quote(mac));
    }
    mac = std::move(normal);
  }
  if (!ShortPlainText(p.target, 200)) return base::New("nom du poste invalide");
  return Error();
}

Error Check(SoftwareUpdateParams& p) {
  constexpr std::size_t kMax = 50;
  // The limit applies before duplicates are removed, so 51 copies of one identifier are refused.
  if (p.package_ids.size() > kMax) return base::Errorf("{} logiciels au plus", kMax);
  std::vector<std::string> kept;
  std::set<std::string, std::less<>> seen;  // lower-case forms
  for (const std::string& raw : p.package_ids) {
    std::string id = Trimmed(raw);
    if (!ValidPackageID(id)) {
      return base::Errorf("identifiant de logiciel invalide : {}", base::Quote(id));
    }
    // insert reports true only for a new lower-case form: of "Google.Chrome" and "google.chrome",
    // the first is kept with its own spelling.
    if (seen.insert(base::ToLower(id)).second) kept.push_back(std::move(id));
  }
  p.package_ids = std::move(kept);
  return Error();
}

Error Check(SoftwareInstallParams& p) {
  p.package_id = Trimmed(p.package_id);
  p.name = Trimmed(p.name);
  if (!ValidPackageID(p.package_id)) {
    return base::New("identifiant de logiciel invalide (ex. : Google.Chrome)");
  }
  if (!ShortPlainText(p.name, 200)) return base::New("nom du logiciel invalide");
  return Error();
}

Error Check(SoftwareUninstallParams& p) {
  p.name = Trimmed(p.name);
  // The key is checked exactly as sent, without trimming, unlike the name.
  if (!ValidSoftwareKey(p.key)) return base::New("logiciel inconnu");
  if (p.name.empty() || !ShortPlainText(p.name, 300)) return base::New("nom du logiciel invalide");
  return Error();
}

Error Check(UpdateInstallParams& p) {
  if (p.reboot.empty()) p.reboot = "never";
  if (p.reboot != "never" && p.reboot != "if_needed") {
    return base::New("choix de redémarrage inconnu");
  }
  // An empty list passes, and repeated references are kept.
  if (p.kbs.size() > 50) return base::New("50 mises à jour au plus");
  for (std::string& kb : p.kbs) {
    std::string normal = base::ToUpper(Trimmed(kb));
    if (!ValidUpdateReference(normal)) {
      return base::Errorf("référence de mise à jour invalide : {}", base::Quote(kb));
    }
    kb = std::move(normal);
  }
  return Error();
}

// Decode calls Check for every record type, so the scans need this overload too.
Error Check(NoParams&) { return Error(); }

template <typename Record>
base::Result<Record> Decode(std::string_view text) {
  Record record;
  // Unknown members are an error here, so a misspelt name is reported instead of silently leaving
  // a default.
  const Error err = base::json::Unmarshal(
      text, record, {.disallow_unknown_fields = true, .first_value_only = true});
  if (err) return base::Fail(base::Errorf("paramètres illisibles : {}", err));
  if (Error invalid = Check(record)) return base::Fail(std::move(invalid));
  return record;
}

template <typename Record>
base::Result<CommandParams> Parse(std::string_view text) {
  base::Result<Record> record = Decode<Record>(text);
  if (!record) return base::Fail(record.error());
  // NoParams is not an alternative of CommandParams, so it is replaced by monostate once its text
  // has been checked.
  if constexpr (std::is_same_v<Record, NoParams>) {
    return CommandParams(std::monostate{});
  } else {
    return CommandParams(std::move(*record));
  }
}

}  // namespace

base::Result<CommandParams> ParseCommandParams(std::string_view type, std::string_view params) {
  // Tested before the type and before trimming, so an oversized blank text or an oversized unknown
  // command gets this error.
  if (params.size() > kMaxParamsBytes || !base::ValidUTF8(params)) {
    return base::Fail(base::New("paramètres trop longs"));
  }
  // Blank text still goes through the checks: REBOOT gets its 60-second delay, while WAKE_ON_LAN
  // fails for lack of an address.
  if (base::TrimSpace(params).empty()) params = "{}";

  if (type == kCommandReboot) return Parse<RebootParams>(params);
  if (type == kCommandRunScript) return Parse<ScriptParams>(params);
  if (type == kCommandWakeOnLan) return Parse<WakeParams>(params);
  if (type == kCommandSoftwareUpdate) return Parse<SoftwareUpdateParams>(params);
  if (type == kCommandSoftwareInstall) return Parse<SoftwareInstallParams>(params);
  if (type == kCommandSoftwareUninstall) return Parse<SoftwareUninstallParams>(params);
  if (type == kCommandWindowsUpdateInstall) return Parse<UpdateInstallParams>(params);
  if (type == kCommandWindowsUpdateScan || type == kCommandSoftwareUpdatesScan) {
    return Parse<NoParams>(params);
  }
  return base::Fail(base::New("commande inconnue"));
}

}  // namespace vls::protocol
