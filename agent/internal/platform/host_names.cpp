/*
 * Looks a host up by scanning the hosts file from the top, passing the wanted name and each listed
 * name through the same normalisation before comparing them.
 */
#include "agent/internal/platform/host_names.hpp"

#include <fstream>
#include <sstream>

namespace vls::platform {
namespace {

std::string Canonical(std::string_view host) {
  std::string out(host);
  // Only one dot goes: "a.." becomes "a.", and "." becomes empty.
  if (!out.empty() && out.back() == '.') out.pop_back();
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

class HostsFileNames final : public HostNames {
 public:
  explicit HostsFileNames(std::filesystem::path file) : file_(std::move(file)) {}

  std::optional<std::string> Override(std::string_view host) const override {
    std::string wanted = Canonical(host);
    // Without this exit, an empty host would match a listed ".", which also normalises to empty.
    if (wanted.empty()) return std::nullopt;
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      std::istringstream words(line);
      std::string address, name;
      if (!(words >> address)) continue;
      while (words >> name) {
        // The first match in file order wins, its address text returned as written.
        if (Canonical(name) == wanted) return address;
      }
    }
    return std::nullopt;
  }

 private:
  const std::filesystem::path file_;
};

}  // namespace

std::shared_ptr<HostNames> NewHostsFileNames(std::filesystem::path file) {
  return std::make_shared<HostsFileNames>(std::move(file));
}

}  // namespace vls::platform
