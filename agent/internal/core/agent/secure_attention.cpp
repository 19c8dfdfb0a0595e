// The remote Ctrl+Alt+Del: the policy value that lets services generate it, and its sending
// into the target's session (secure_desktop.hpp).
#include <memory>
#include <thread>

#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/sync.hpp"

namespace vls::core {

// A shared value, so callers can recognise this refusal with base::Is instead of comparing its
// text.
const base::Error errSASPolicyAdministered = base::New("stratégie réglée par l'administrateur");

namespace {

constexpr std::string_view kPolicyKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr std::string_view kPolicyValue = "SoftwareSASGeneration";
// Services (1) or services and ease-of-access programs (3) may generate it.
constexpr uint64_t kServices = 1;
// The value enableSAS writes when none is set.
constexpr uint64_t kServicesAndEaseOfAccess = 3;

// The user's token of the target's session, if it still carries the target's identity.
base::Result<std::unique_ptr<platform::Token>> targetToken(platform::Tokens& tokens,
                                                           const secureTarget& target) {
  // The session number alone is not enough, since another user may have logged on there meanwhile.
  // The token's identity is therefore read again and compared with the one stored in the target.
  base::Result<std::unique_ptr<platform::Token>> token = tokens.SessionUserToken(target.sid);
  if (!token) return base::Fail(base::New(kTextSessionUnavailable));
  base::Result<secureUserIdentity> identity = secureIdentityForToken(**token);
  if (!identity || !realSession(target.sid) || target.sid != target.identity.SessionID ||
      *identity != target.identity) {
    return base::Fail(base::New(kTextSessionChanged));
  }
  return token;
}

// On a thread of its own, which ends with it: a thread whose security context could not be
// restored does no other work.
base::Error sendAsUser(platform::Tokens& tokens, platform::SecureAttention& attention,
                       const platform::Token& token) {
  // Written by the thread and read only after join(), so it needs no lock.
  base::Error result;
  std::thread impersonating([&] {
    if (tokens.Impersonate(token)) {
      // Nothing was impersonated, so there is nothing to revert and nothing is sent.
      result = base::New(kTextCannotTarget);
      return;
    }
    base::Error sent = attention.Send(false);
    // Checked even when the sending succeeded: a failed revert replaces the result of the sending,
    // because the thread still carries the user's context.
    if (tokens.RevertToSelf()) {
      result = base::New(kTextCannotRevert);
      return;
    }
    result = sent;
  });
  impersonating.join();
  return result;
}

}  // namespace

// Only a missing value counts as not configured. Any other read error, such as a denied access, is
// treated as forbidden, so a policy that cannot be read is not taken as permission.
sasPolicy classifySASPolicy(const base::Result<platform::Value>& read) {
  if (!read) {
    return base::Is(read.error(), platform::ErrNotExist) ? sasPolicy::kNotConfigured
                                                         : sasPolicy::kForbidden;
  }
  // A value of another type is forbidden even if its text reads "3".
  if (read->type() != platform::ValueType::kDword) return sasPolicy::kForbidden;
  const uint64_t n = read->number();
  // 0 and 2 therefore forbid it.
  return n == kServices || n == kServicesAndEaseOfAccess ? sasPolicy::kAllowed
                                                         : sasPolicy::kForbidden;
}

sasPolicy readSASPolicy(platform::Registry& registry) {
  // The 64-bit view is named explicitly, so a 32-bit build reads the same key as a 64-bit one.
  base::Result<std::unique_ptr<platform::Key>> key =
      registry.OpenKey(platform::RootKey::kLocalMachine, kPolicyKey,
                       platform::KeyAccess::kRead | platform::KeyAccess::kWow64_64Key);
  if (!key) {
    // A missing key means the same as a missing value: nobody has set the policy.
    return base::Is(key.error(), platform::ErrNotExist) ? sasPolicy::kNotConfigured
                                                        : sasPolicy::kForbidden;
  }
  return classifySASPolicy((*key)->GetValue(kPolicyValue));
}

// Sets the policy only where none exists. The value is read again through the key just opened for
// writing, so a setting made since the caller's own check is respected: an allowing one is left as
// it is, a forbidding one gives errSASPolicyAdministered.
base::Error enableSAS(platform::Registry& registry) {
  base::Result<platform::CreatedKey> key = registry.CreateKey(
      platform::RootKey::kLocalMachine, kPolicyKey,
      platform::KeyAccess::kRead | platform::KeyAccess::kWrite | platform::KeyAccess::kWow64_64Key);
  if (!key) return key.error();
  switch (classifySASPolicy(key->key->GetValue(kPolicyValue))) {
    case sasPolicy::kAllowed:
      return {};
    case sasPolicy::kForbidden:
      return errSASPolicyAdministered;
    case sasPolicy::kNotConfigured:
      break;
  }
  return key->key->SetDWordValue(kPolicyValue, static_cast<uint32_t>(kServicesAndEaseOfAccess));
}

// Tells whether the remote Ctrl+Alt+Del can be offered, without changing anything. A policy that
// is not configured counts as allowed, because sendSecureAttention sets it on first use.
bool sasAllowed(const secureHost& host) {
  if (!host.registry || !host.attention) return false;
  return readSASPolicy(*host.registry) != sasPolicy::kForbidden && host.attention->Available();
}

// The policy comes first, then the availability, then the target. The target is checked as late as
// possible, just before the sending, because its session can change at any time.
base::Error sendSecureAttention(const secureHost& host, const logging::Logger& log,
                                const secureTarget& target) {
  if (!host.registry || !host.attention) return base::New(kTextSASMissing);
  switch (readSASPolicy(*host.registry)) {
    case sasPolicy::kForbidden:
      return base::New(kTextSASForbidden);
    case sasPolicy::kNotConfigured:
      // An error here means that the policy was not set, whether an administrator's value or a
      // failed write is the cause; the caller gets the same text for both.
      if (enableSAS(*host.registry)) return base::New(kTextSASForbidden);
      log.Info(
          "Ctrl+Alt+Suppr à distance activé sur ce poste (stratégie SoftwareSASGeneration non "
          "configurée, réglée sur 3)");
      break;
    case sasPolicy::kAllowed:
      break;
  }
  if (!host.attention->Available()) return base::New(kTextSASMissing);
  platform::Tokens& tokens = *host.system.tokens;
  if (!target.current(*host.system.sessions, tokens)) return base::New(kTextSessionChanged);
  // Nobody is logged on at the logon screen, so there is no user to impersonate and the service
  // sends from its own context.
  if (target.loginScreen) return host.attention->Send(false);
  base::Result<std::unique_ptr<platform::Token>> token = targetToken(tokens, target);
  if (!token) return token.error();
  // The token stays owned here until the impersonating thread has been joined, so the reference
  // passed on remains valid.
  return sendAsUser(tokens, *host.attention, **token);
}

}  // namespace vls::core
