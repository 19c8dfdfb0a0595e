// `security`: antivirus products (Security Center, else the built-in antivirus), the last
// cumulative update and a pending reboot.
#include "agent/internal/inventory/registry_values.hpp"
#include "agent/internal/inventory/sections.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::inventory {
namespace {

// Passed to the Security Center query and checked again while copying, so the result stays within
// the limit however many products come back.
constexpr size_t kMaxAntivirusProducts = 8;
constexpr size_t kProductNameRunes = 100;
constexpr std::string_view kDefenderService = "WinDefend";
constexpr std::string_view kDefenderProduct = "Microsoft Defender Antivirus";
constexpr std::string_view kDefenderPolicyKey = "SOFTWARE\\Policies\\Microsoft\\Windows Defender";
constexpr std::string_view kDefenderKey = "SOFTWARE\\Microsoft\\Windows Defender";
constexpr std::string_view kRealTimeProtection = "\\Real-Time Protection";
constexpr std::string_view kSignatureUpdatesKey =
    "SOFTWARE\\Microsoft\\Windows Defender\\Signature Updates";
constexpr base::Duration kFreshSignatures = std::chrono::seconds(604800);  // 7 days

// A missing state and a number outside 0 to 3 both become UNSPECIFIED, so an unknown value is not
// reported as on or off.
agentv1::AntivirusState StateOf(std::optional<uint32_t> state) {
  if (!state) return agentv1::ANTIVIRUS_STATE_UNSPECIFIED;
  switch (*state) {
    case 0:
      return agentv1::ANTIVIRUS_STATE_ON;
    case 1:
      return agentv1::ANTIVIRUS_STATE_OFF;
    case 2:
      return agentv1::ANTIVIRUS_STATE_SNOOZED;
    case 3:
      return agentv1::ANTIVIRUS_STATE_EXPIRED;
    default:
      return agentv1::ANTIVIRUS_STATE_UNSPECIFIED;
  }
}

// An error means that the Security Center could not be asked, an empty list that it answered with
// no product. SecurityState depends on this difference.
base::Result<std::vector<agentv1::AntivirusProduct>> AntivirusProducts(
    const platform::SecurityCenter* center) {
  if (!center) return base::Fail(base::New("centre de sécurité indisponible"));
  auto products = center->Products(platform::SecurityProvider::kAntivirus, kMaxAntivirusProducts);
  if (!products) return base::Fail(products.error());
  std::vector<agentv1::AntivirusProduct> out;
  for (const platform::SecurityProduct& product : *products) {
    if (out.size() >= kMaxAntivirusProducts) break;
    agentv1::AntivirusProduct item;
    item.set_name(CleanName(product.name.value_or("")));
    item.set_state(StateOf(product.state));
    // Left unset when no status was given; a status other than 1 is stored as false.
    if (product.signature_status) item.set_signatures_up_to_date(*product.signature_status == 1);
    out.push_back(std::move(item));
  }
  return out;
}

// Stands in for the Security Center: the built-in antivirus counts as on when its service is
// running and real-time monitoring is not switched off. Nothing is returned in the other cases,
// including a failed service query.
std::optional<agentv1::AntivirusProduct> DefenderActive(const Sources& sources, base::Time now) {
  if (!sources.service_manager) return std::nullopt;
  auto status = sources.service_manager->Query(std::string(kDefenderService));
  if (!status || status->state != platform::ServiceState::kRunning) return std::nullopt;
  // A 1 under either the policy key or the product's own key rules the product out. A missing key
  // or value compares unequal to 1 and does not.
  for (std::string_view base_key : {kDefenderPolicyKey, kDefenderKey}) {
    auto key = OpenForQuery(sources.registry.get(),
                            std::string(base_key) + std::string(kRealTimeProtection));
    if (ReadInteger(key.get(), "DisableRealtimeMonitoring") == 1) return std::nullopt;
  }
  agentv1::AntivirusProduct product;
  product.set_name(std::string(kDefenderProduct));
  product.set_state(agentv1::ANTIVIRUS_STATE_ON);
  auto key = OpenForQuery(sources.registry.get(), kSignatureUpdatesKey);
  auto applied = ReadBinary(key.get(), "AVSignatureApplied");
  // Stays false when the value is missing or is not exactly 8 bytes long, so signatures of unknown
  // age are reported as not up to date.
  bool fresh = false;
  if (applied && applied->size() == 8) {
    uint64_t filetime = 0;
    // The FILETIME is stored lowest byte first, so the loop starts from the last byte and shifts
    // the others in below it. Bytes 10 27 00 00 00 00 00 00 (hexadecimal) give 0x2710, or 10000
    // units, which is 1 ms.
    for (int i = 7; i >= 0; --i) filetime = filetime << 8 | (*applied)[static_cast<size_t>(i)];
    // An age of exactly seven days is no longer fresh.
    fresh = now.Sub(FromFileTime(filetime)) < kFreshSignatures;
  }
  product.set_signatures_up_to_date(fresh);
  return product;
}

}  // namespace

// Control characters go before the cut, so they do not use up the 100 characters: "Foo\tBar"
// becomes "FooBar" and counts as six. The loop moves on by the decoded width and relies on that
// being nonzero for non-empty text.
std::string CleanName(std::string_view name) {
  std::string_view trimmed = base::TrimSpace(name);
  std::string kept;
  while (!trimmed.empty()) {
    base::DecodedRune r = base::DecodeRune(trimmed);
    bool control = r.rune <= 0x1F || (r.rune >= 0x7F && r.rune <= 0x9F);
    if (!control) kept.append(trimmed.substr(0, r.width));
    trimmed.remove_prefix(r.width);
  }
  return std::string(base::FirstRunes(kept, kProductNameRunes));
}

agentv1::SecurityStatus SecurityState(const Sources& sources) {
  // Read once, so that the signature age and the bounds of the last update are judged against the
  // same instant.
  base::Time now = sources.clock ? sources.clock->Now()
                                 : base::Time::FromSystem(std::chrono::system_clock::now());
  agentv1::SecurityStatus security;
  auto products = AntivirusProducts(sources.security_center.get());
  bool workstation = sources.system_info &&
                     sources.system_info->OsProductType() == platform::ProductType::kWorkstation;
  // An empty list is taken as the answer "no antivirus" on a workstation only. On other product
  // types, or when the query failed, the built-in antivirus is checked instead; if that finds
  // nothing, antivirus_known is not set.
  if (products && (workstation || !products->empty())) {
    security.set_antivirus_known(true);
    for (auto& product : *products) *security.add_antivirus() = std::move(product);
  } else if (auto defender = DefenderActive(sources, now)) {
    security.set_antivirus_known(true);
    *security.add_antivirus() = std::move(*defender);
  }
  if (auto update = LastCumulativeUpdate(sources.registry.get(), now)) {
    SetTimestamp(security.mutable_last_os_update_at(), update->installed_at);
    security.set_last_os_update_build(update->build);
  }
  RebootState reboot = RebootPending(sources.registry.get());
  if (reboot.pending) {
    security.set_reboot_pending(true);
    // The start time is optional: a reboot can be reported as pending without it.
    if (reboot.since) SetTimestamp(security.mutable_reboot_pending_since(), *reboot.since);
  }
  return security;
}

}  // namespace vls::inventory
