/*
 * Asks the platform about two processes, the running helper and its claimed parent, and stops at
 * the first answer that does not fit. ValidateSecureParent takes the helper's own token first,
 * then the parent's session, token and image path. A token is reduced to one SID comparison and a
 * path to UTF-8 text, which sameExecutablePath compares. Nothing is kept between calls.
 */
#include "agent/internal/session/secure/secure_parent.hpp"

#include <string>

#include "base/unicode.hpp"

namespace vls::session {
namespace {

constexpr std::string_view kLocalSystemSid = "S-1-5-18";

bool runsAsLocalSystem(const platform::Token& token) {
  // A user that cannot be read counts as not LocalSystem, so the check refuses.
  auto user = token.User();
  return user && *user == kLocalSystemSid;
}

std::string utf8Of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

const base::Error errSecureNotSystem = base::New("module sécurisé réservé à SYSTEM");
const base::Error errParentSession = base::New("session du parent invalide");
const base::Error errParentIdentity = base::New("identité du parent invalide");
const base::Error errParentExecutable = base::New("exécutable du parent invalide");

bool sameExecutablePath(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  return base::ToUpper(utf8Of(a)) == base::ToUpper(utf8Of(b));
#else
  // Linux file names are case-sensitive: another case is another file, maybe another program.
  return utf8Of(a) == utf8Of(b);
#endif
}

base::Error ValidateSecureParent(platform::Tokens& tokens, const platform::ThisProcess& self,
                                 uint32_t parent) {
  // Id 0 means this process to ProcessToken, so a parent of 0 is refused below before it could
  // pass for the helper itself.
  auto own = tokens.ProcessToken(0);
  if (!own || !runsAsLocalSystem(**own)) return errSecureNotSystem;

  if (parent == 0) return errParentSession;
  auto session = tokens.ProcessSessionId(parent);
  // An unreadable session gives the same error as a wrong one, unlike the token and image failures
  // below.
  if (!session || *session != 0) return errParentSession;

  auto token = tokens.ProcessToken(parent);
  if (!token) return token.error();
  if (!runsAsLocalSystem(**token)) return errParentIdentity;

  auto image = tokens.ProcessImagePath(parent);
  if (!image) return image.error();
  auto executable = self.ExecutablePath();
  // Without its own path the helper has nothing to compare with, so it refuses too.
  if (!executable || !sameExecutablePath(*image, *executable)) return errParentExecutable;
  return {};
}

}  // namespace vls::session
