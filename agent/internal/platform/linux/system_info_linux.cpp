/*
 * Answers questions about the machine from kernel calls, and takes the product type from the
 * registry it is given. The host name is cut at its first dot: the left part is the computer name,
 * the rest the DNS domain. The processor count is taken once at construction, while the other
 * facts are read again at each call.
 */
#include "agent/internal/platform/linux/system_info_linux.hpp"

#include <limits.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

constexpr std::string_view kProductOptionsKey =
    "SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

base::Result<std::string> HostName() {
  // Zeroed, and one byte longer than the size passed on, so the name ends with a NUL even if it
  // fills the rest.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return base::Fail(FromErrno(errno, "nom de l'ordinateur"));
  }
  return std::string(name);
}

// The UTF-16 units `text` needs, its NUL included.
size_t Utf16Units(std::string_view text) {
  // Starts at 1 for the NUL, so an empty text needs one unit. A code point above 0xFFFF takes a
  // surrogate pair, hence two.
  size_t units = 1;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    units += r.rune > 0xFFFF ? 2 : 1;
    text.remove_prefix(r.width);
  }
  return units;
}

// The affinity mask comes first, so a process confined to 2 of 8 processors counts 2. If the mask
// cannot be read, the online processors are counted. The result is at least 1.
uint32_t CountUsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<uint32_t>(count);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<uint32_t>(online) : 1;
}

class LinuxSystemInfo final : public SystemInfo {
 public:
  explicit LinuxSystemInfo(std::shared_ptr<Registry> registry)
      : registry_(std::move(registry)), processors_(CountUsableProcessors()) {}

  base::Result<std::string> ComputerName() const override {
    auto host = HostName();
    if (!host) return host;
    // Without a dot, find gives npos and substr keeps the whole name; `pc12.corp.example` gives
    // `pc12`.
    return host->substr(0, host->find('.'));
  }

  base::Result<std::string> DnsDomain(size_t buffer_units) const override {
    auto host = HostName();
    if (!host) return host;
    size_t dot = host->find('.');
    std::string domain = dot == std::string::npos ? std::string() : host->substr(dot + 1);
    // `corp.example` needs 13 units with its NUL, so a buffer of 12 is refused rather than given a
    // shortened domain.
    if (Utf16Units(domain) > buffer_units) return base::Fail(FromCode(kErrorMoreData));
    return domain;
  }

  base::Result<MemoryStatus> GlobalMemoryStatus() const override {
    struct sysinfo info = {};
    if (::sysinfo(&info) != 0) return base::Fail(FromErrno(errno, "mémoire"));
    // sysinfo counts memory in blocks of `mem_unit` bytes; a zero there is taken as plain bytes.
    uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    return MemoryStatus{.total_physical = uint64_t{info.totalram} * unit,
                        .available_physical = (uint64_t{info.freeram} + info.bufferram) * unit};
  }

  uint64_t TickCount64() const override {
    // CLOCK_BOOTTIME also runs while the machine is suspended, unlike CLOCK_MONOTONIC. 12.345678 s
    // gives 12345; a failure gives 0.
    struct timespec ts = {};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return 0;
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
  }

  uint32_t LogicalProcessorCount() const override { return processors_; }

  ProductType OsProductType() const override {
    // A missing registry, key or value, or an unknown text, all end as a workstation. The
    // comparison ignores case.
    if (!registry_) return ProductType::kWorkstation;
    auto key = registry_->OpenKey(RootKey::kLocalMachine, kProductOptionsKey,
                                  KeyAccess::kQueryValue | KeyAccess::kWow64_64Key);
    if (!key) return ProductType::kWorkstation;
    auto type = (*key)->GetStringValue("ProductType");
    if (!type) return ProductType::kWorkstation;
    if (base::EqualFold(*type, "LanmanNT")) return ProductType::kDomainController;
    if (base::EqualFold(*type, "ServerNT")) return ProductType::kServer;
    return ProductType::kWorkstation;
  }

 private:
  std::shared_ptr<Registry> registry_;
  uint32_t processors_;
};

}  // namespace

std::shared_ptr<SystemInfo> NewLinuxSystemInfo(std::shared_ptr<Registry> registry) {
  return std::make_shared<LinuxSystemInfo>(std::move(registry));
}

}  // namespace vls::platform
