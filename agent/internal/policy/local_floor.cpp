/*
 * Maps eight registry values under one policy key onto the fields of agentv1::LocalFloor, and
 * writes or removes the last of them. A read opens the key once and passes it to SwitchOn name by
 * name, so a failed open or a failed value simply leaves false. Reader and writer both ask for the
 * 64-bit view, so what SetAllowUnattended changes is what the next LocalFloor call finds.
 */
#include "agent/internal/policy/local_floor.hpp"

#include <memory>

#include "agent/internal/platform/system_error.hpp"

namespace vls::policy {
namespace {

using platform::KeyAccess;

bool SwitchOn(platform::Key& key, std::string_view name) {
  base::Result<platform::Value> value = key.GetValue(name);
  if (!value) return false;
  // The type is checked before number() is used, so a REG_SZ "1" is off whatever its text.
  const platform::ValueType type = value->type();
  if (type != platform::ValueType::kDword && type != platform::ValueType::kQword) return false;
  return value->number() != 0;
}

}  // namespace

agentv1::LocalFloor LocalFloor(platform::Registry& registry) {
  agentv1::LocalFloor floor;
  base::Result<std::unique_ptr<platform::Key>> key =
      registry.OpenKey(platform::RootKey::kLocalMachine, kPolicyKey,
                       KeyAccess::kQueryValue | KeyAccess::kWow64_64Key);
  if (!key) return floor;
  platform::Key& k = **key;
  // Setters and names are paired by index alone: reordering kSwitchNames would silently drive the
  // wrong switches.
  floor.set_disable_remote_desktop(SwitchOn(k, kSwitchNames[0]));
  floor.set_require_consent(SwitchOn(k, kSwitchNames[1]));
  floor.set_disable_terminal(SwitchOn(k, kSwitchNames[2]));
  floor.set_disable_file_transfer(SwitchOn(k, kSwitchNames[3]));
  floor.set_disable_shutdown(SwitchOn(k, kSwitchNames[4]));
  floor.set_disable_reboot(SwitchOn(k, kSwitchNames[5]));
  floor.set_disable_clipboard(SwitchOn(k, kSwitchNames[6]));
  floor.set_allow_unattended(SwitchOn(k, kSwitchNames[7]));
  return floor;
}

base::Error SetAllowUnattended(platform::Registry& registry, bool on) {
  base::Result<platform::CreatedKey> created =
      registry.CreateKey(platform::RootKey::kLocalMachine, kPolicyKey,
                         KeyAccess::kQueryValue | KeyAccess::kSetValue | KeyAccess::kWow64_64Key);
  if (!created) return created.error();
  platform::Key& key = *created->key;
  if (on) return key.SetDWordValue(kSwitchNames[7], 1);
  base::Error err = key.DeleteValue(kSwitchNames[7]);
  // Deleting an absent value counts as success, so switching off twice works.
  if (base::Is(err, platform::ErrNotExist)) return base::Error();
  return err;
}

}  // namespace vls::policy
