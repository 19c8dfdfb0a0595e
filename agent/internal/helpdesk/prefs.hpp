// The per-user preferences file "aide.json" in the folder "VELISTO" of the user's roaming
// configuration folder: the identity typed into the help form and whether the tray's welcome
// balloon was shown. Nothing here reports an error to the user: a missing, oversized, unreadable
// or malformed file reads as empty preferences, and a file that cannot be written keeps its
// former content. On the tray's UI thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "agent/internal/platform/environment.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vls::helpdesk {

struct Prefs {
  std::string FirstName;
  std::string LastName;
  std::string Phone;
  std::string Email;
  bool Welcomed = false;  // the tray's welcome balloon was shown to this user

  friend bool operator==(const Prefs&, const Prefs&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Prefs>) {
  namespace json = base::json;
  return json::Record<Prefs>(
      "Prefs", json::Member("first_name", &Prefs::FirstName),
      json::Member("last_name", &Prefs::LastName), json::Member("phone", &Prefs::Phone),
      json::Member("email", &Prefs::Email), json::Member("welcomed", &Prefs::Welcomed));
}

// A file of this many bytes or more is not read.
inline constexpr std::size_t kPrefsFileLimit = 16385;

// <AppData>\VELISTO\aide.json; an error when the AppData variable is empty or not set.
base::Result<std::filesystem::path> prefsPath(const platform::Environment& env);

// The preferences as stored. No path, a file that cannot be read or one of kPrefsFileLimit
// bytes or more give empty values and Welcomed false; otherwise whatever decodes from the JSON
// object (a member that does not decode stays empty; unknown members are ignored).
Prefs LoadPrefs(const platform::Environment& env);

// Writes the five values, indented by two spaces in the order first_name, last_name, phone,
// email, welcomed, to "aide.json.tmp" (mode 0600, in the folder made with mode 0700 when
// missing) and renames it over "aide.json". Nothing without a path; every error is ignored and
// leaves the former file as it was.
void SavePrefs(const platform::Environment& env, const Prefs& prefs);

}  // namespace vls::helpdesk
