/*
 * Reads the input desktop's name from a small file under the platform root, afresh on each call of
 * Name(), so a new text in the file shows at the next call. A missing file or a blank first line
 * gives the default desktop.
 */
#include "agent/internal/platform/linux/input_desktop_linux.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

class LinuxInputDesktop final : public InputDesktop {
 public:
  explicit LinuxInputDesktop(std::filesystem::path root) : file_(InputDesktopFile(root)) {}

  base::Result<std::string> Name() const override {
    std::error_code ec;
    const bool exists = std::filesystem::exists(file_, ec);
    // exists() is false both for no file and for a failed lookup; `ec` tells them apart.
    if (!exists && !ec) return std::string(kDefaultDesktop);
    // Not a file (a folder in its place) cannot be read either.
    std::ifstream in(file_);
    if (ec || !in || !std::filesystem::is_regular_file(file_, ec)) {
      return base::Fail(ErrAccessDenied);
    }
    std::string line;
    std::getline(in, line);
    if (in.bad()) return base::Fail(ErrAccessDenied);
    // "  Winlogon " has first = 2 and last = 9, so 8 characters are kept.
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string(kDefaultDesktop);
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
  }

 private:
  const std::filesystem::path file_;
};

}  // namespace

std::filesystem::path InputDesktopFile(const std::filesystem::path& root) {
  return root / "desktop" / "input";
}

std::shared_ptr<InputDesktop> NewLinuxInputDesktop(std::filesystem::path root) {
  return std::make_shared<LinuxInputDesktop>(std::move(root));
}

}  // namespace vls::platform
