#include <fstream>
#include <sstream>

#include "agent/internal/platform/linux/network_settings_linux.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

std::string Canonical(std::string_view host) {
  std::string out(host);
  if (!out.empty() && out.back() == '.') out.pop_back();
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class LinuxHostNames final : public HostNames {
 public:
  explicit LinuxHostNames(fs::path file) : file_(std::move(file)) {}

  std::optional<std::string> Override(std::string_view host) const override {
    std::string wanted = Canonical(host);
    if (wanted.empty()) return std::nullopt;
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::string address, name;
      if (!(words >> address)) continue;
      while (words >> name) {
        if (Canonical(name) == wanted) return address;
      }
    }
    return std::nullopt;
  }

 private:
  const fs::path file_;
};

}  // namespace

fs::path HostsFile(const fs::path& root) { return root / "network" / "hosts"; }

std::shared_ptr<HostNames> NewLinuxHostNames(const fs::path& root) {
  return std::make_shared<LinuxHostNames>(HostsFile(root));
}

}  // namespace vls::platform
