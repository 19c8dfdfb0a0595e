/*
 * Loads and saves one user's preferences as a JSON file whose path is worked out from the
 * environment on each call. Loading falls back to empty preferences at every failure, and saving
 * gives up silently.
 */
#include "agent/internal/helpdesk/prefs.hpp"

#include <fstream>
#include <string>
#include <vector>

#include "agent/internal/config/files.hpp"

namespace vls::helpdesk {
namespace {

std::filesystem::path pathOfText(std::string_view text) {
  // The char8_t string makes the path read the bytes as UTF-8. From plain chars Windows would use
  // the ANSI code page and miss an accented folder.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

base::Result<std::filesystem::path> prefsPath(const platform::Environment& env) {
  const std::string app_data = env.Get("AppData");
  if (app_data.empty()) return base::Fail(base::Errorf("AppData is not set"));
  return pathOfText(app_data) / "VELISTO" / "aide.json";
}

Prefs LoadPrefs(const platform::Environment& env) {
  base::Result<std::filesystem::path> path = prefsPath(env);
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  // One byte more than a readable file may hold tells an oversized file apart.
  std::string text(kPrefsFileLimit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail bits, which is the normal case; only the
  // bad bit means a failed read.
  if (in.bad()) return {};
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got >= kPrefsFileLimit) return {};
  text.resize(got);
  Prefs prefs;
  (void)base::json::Unmarshal(text, prefs);
  return prefs;
}

void SavePrefs(const platform::Environment& env, const Prefs& prefs) {
  base::Result<std::filesystem::path> path = prefsPath(env);
  if (!path) return;
  base::Result<std::string> text = base::json::MarshalIndent(prefs, "", "  ");
  if (!text) return;
  (void)config::WriteFileAtomic(*path, *text);
}

}  // namespace vls::helpdesk
