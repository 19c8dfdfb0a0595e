#include "agent/internal/platform/windows/environment_windows.hpp"

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

struct EnvironmentStringsFreer {
  void operator()(wchar_t* block) const { FreeEnvironmentStringsW(block); }
};
using UniqueEnvironmentStrings = std::unique_ptr<wchar_t, EnvironmentStringsFreer>;

// Windows itself compares the names without regard to case and holds one variable per name.
class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::string> Lookup(std::string_view name) const override {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    const std::wstring wide_name = Wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
      // A variable set to "" also gives 0: only ERROR_ENVVAR_NOT_FOUND tells it is unset.
      SetLastError(ERROR_SUCCESS);
      const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      // Too small a buffer gives the length the value needs, its NUL included; another thread
      // may enlarge the value before the next call.
      if (length < value.size()) return Narrow(std::wstring_view(value.data(), length));
      value.resize(length);
    }
  }

  std::vector<std::string> Block() const override {
    std::vector<std::string> block;
    const UniqueEnvironmentStrings strings(GetEnvironmentStringsW());
    if (!strings) return block;
    // "NAME=value" entries one after the other, each with its NUL, and an empty one at the end.
    for (const wchar_t* entry = strings.get(); *entry != L'\0';) {
      const std::wstring_view text(entry);
      block.push_back(Narrow(text));
      entry += text.size() + 1;
    }
    return block;
  }
};

}  // namespace

std::shared_ptr<Environment> NewWindowsEnvironment() {
  return std::make_shared<WindowsEnvironment>();
}

}  // namespace vls::platform
