/*
 * Builds the settings and the recovery actions that repair hands to the service manager; nothing
 * here calls the manager itself.
 */
#include "agent/internal/service/registration.hpp"

#include "agent/internal/service/names.hpp"

namespace vls::service {

platform::ServiceConfig serviceRegistration(const std::filesystem::path& program) {
  platform::ServiceConfig config;
  config.display_name = kServiceDisplayName;
  config.image = program;
  config.start_type = platform::ServiceStartType::kAutomatic;
  config.description = kServiceDescription;
  // Repair passes this on only when it has to create the service; an existing one keeps the type
  // it was read with.
  config.sid_type = platform::ServiceSidType::kUnrestricted;
  return config;
}

platform::ServiceRecovery serviceRecovery() {
  using Action = platform::RecoveryAction;
  using std::chrono::seconds;
  return platform::ServiceRecovery{
      seconds(86400),
      {Action{Action::Type::kRestart, seconds(5)}, Action{Action::Type::kRestart, seconds(30)},
       Action{Action::Type::kRestart, seconds(60)}}};
}

}  // namespace vls::service
