#include "base/private_folders.hpp"

#include "base/file_calls.hpp"

namespace vls::base {

namespace fs = std::filesystem;

namespace {

std::error_code MakeOne(const fs::path& folder) {
  if (file_calls::MakeFolder(folder.c_str(), 0700) == 0) return {};
  const int saved = errno;
  // Already there, or made by another process meanwhile: as good.
  std::error_code ignored;
  if (fs::is_directory(folder, ignored)) return {};
  return std::error_code(saved, std::generic_category());
}

}  // namespace

std::error_code MakePrivateFolders(const fs::path& dir, const fs::path& top) {
  const fs::path first = top.empty() ? dir : top;
  const fs::path below = dir.lexically_relative(first);
  if (below.empty() || *below.begin() == "..") {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::error_code ec;
  if (first.has_parent_path()) {
    fs::create_directories(first.parent_path(), ec);
    if (ec) return ec;
  }
  if (std::error_code err = MakeOne(first)) return err;
  fs::path folder = first;
  for (const fs::path& part : below) {
    if (part == "." || part.empty()) continue;
    folder /= part;
    if (std::error_code err = MakeOne(folder)) return err;
  }
  return {};
}

}  // namespace vls::base
