#include "agent/internal/platform/environment.hpp"

namespace vls::platform {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool SameVariableName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::optional<std::string> LookupInBlock(const std::vector<std::string>& block,
                                         std::string_view name) {
  const std::string* folded = nullptr;
  for (const std::string& entry : block) {
    // An entry's name ends at the first "=" after its first character: Windows keeps entries
    // such as "=C:=C:\\" whose name begins with "=".
    size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    std::string_view entry_name(entry.data(), eq);
    if (entry_name == name) return entry.substr(eq + 1);
    if (!folded && SameVariableName(entry_name, name)) folded = &entry;
  }
  if (folded) return folded->substr(folded->find('=', 1) + 1);
  return std::nullopt;
}

}  // namespace vls::platform
