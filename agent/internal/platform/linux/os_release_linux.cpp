/*
 * Reads os-release into a map of fields and turns up to two of them into registry-style values
 * under the CurrentVersion key. OsReleaseFacts calls Fields, which passes the text after each "="
 * through Unquoted. A file that cannot be opened gives an empty map, and so no facts.
 */
#include "agent/internal/platform/linux/os_release_linux.hpp"

#include <fstream>
#include <map>
#include <string>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

constexpr std::string_view kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// A field longer than this is not one (os-release lines are short).
constexpr size_t kMaxFieldBytes = 1024;

// Quotes come off only as a matching pair; otherwise the text is returned unchanged.
std::string Unquoted(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') return std::string(raw);
  std::string text;
  raw = raw.substr(1, raw.size() - 2);
  for (size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    text.push_back(raw[i]);
  }
  return text;
}

std::map<std::string, std::string> Fields(const std::filesystem::path& path) {
  std::map<std::string, std::string> fields;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    std::string_view text = base::TrimSpace(line);
    size_t equals = text.find('=');
    if (text.empty() || text.front() == '#' || equals == std::string_view::npos) continue;
    // Trimming follows unquoting, so spaces just inside the quotes go too.
    std::string value(base::TrimSpace(base::ToValidUTF8(Unquoted(text.substr(equals + 1)))));
    // When a key is repeated, the last line wins.
    fields[std::string(text.substr(0, equals))] =
        std::string(base::CutBytes(value, kMaxFieldBytes));
  }
  return fields;
}

}  // namespace

std::vector<VolatileValue> OsReleaseFacts(const std::filesystem::path& os_release) {
  std::map<std::string, std::string> fields = Fields(os_release);
  std::vector<VolatileValue> facts;
  auto add = [&](std::string_view name, std::initializer_list<const char*> sources) {
    // The first source that is present and not empty wins: an empty PRETTY_NAME falls through to
    // NAME.
    for (const char* source : sources) {
      auto it = fields.find(source);
      if (it == fields.end() || it->second.empty()) continue;
      facts.push_back({std::string(kCurrentVersionKey), std::string(name), it->second});
      return;
    }
  };
  add("ProductName", {"PRETTY_NAME", "NAME"});
  add("DisplayVersion", {"VERSION_ID"});
  return facts;
}

}  // namespace vls::platform
