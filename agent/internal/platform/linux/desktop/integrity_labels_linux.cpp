/*
 * Looks up a process's simulated integrity level in a small text file named after its id, and
 * tells apart a missing process, a missing label and an unusable one.
 */
#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/window_processes.hpp"

namespace vls::platform {

std::filesystem::path IntegrityLabelFile(const std::filesystem::path& root, uint32_t pid) {
  return root / "integrity" / std::to_string(pid);
}

base::Result<uint32_t> ReadIntegrityLabel(const std::filesystem::path& root, uint32_t pid) {
  std::error_code ec;
  if (pid == 0 || !std::filesystem::exists("/proc/" + std::to_string(pid), ec)) {
    return base::Fail(ErrNotExist);
  }
  const std::filesystem::path file = IntegrityLabelFile(root, pid);
  // Only a label known to be absent means medium. If the lookup itself fails, the code goes on to
  // the open and ends in access denied.
  if (!std::filesystem::exists(file, ec) && !ec) return kIntegrityMedium;
  std::ifstream in(file);
  std::string text;
  if (!in || !std::filesystem::is_regular_file(file, ec) || !(in >> text)) {
    return base::Fail(ErrAccessDenied);
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long level = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value, so "-1" needs its own test; the end pointer
  // rejects text such as "12abc".
  if (errno != 0 || end == text.c_str() || *end != '\0' || text[0] == '-' ||
      level > std::numeric_limits<uint32_t>::max()) {
    return base::Fail(ErrAccessDenied);
  }
  return static_cast<uint32_t>(level);
}

}  // namespace vls::platform
