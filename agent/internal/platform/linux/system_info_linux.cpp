#include "agent/internal/platform/linux/system_info_linux.hpp"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

class LinuxSystemInfo final : public SystemInfo {
 public:
  base::Result<std::string> ComputerName() const override {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
      return base::Fail(FromErrno(errno, "nom de l'ordinateur"));
    }
    std::string host(name);
    return host.substr(0, host.find('.'));
  }
};

}  // namespace

std::shared_ptr<SystemInfo> NewLinuxSystemInfo() { return std::make_shared<LinuxSystemInfo>(); }

}  // namespace vls::platform
