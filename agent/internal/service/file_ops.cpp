/*
 * Replaces, compares and restores files for maintenance. copyFile prepares a complete file beside
 * its destination and lets renameRetry swap it in, so a failed copy leaves the destination
 * untouched. snapshotFiles reads everything into memory first and returns a closure that undoes
 * later changes through Restore. Failed file system calls pass through FileError, so callers can
 * test for ErrNotExist.
 */
#include "agent/internal/service/file_ops.hpp"

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"

namespace vls::service {

namespace fs = std::filesystem;

namespace {

// Access denied (Windows error 5) and sharing violation (32): the file is still held open.
bool StillHeld(const std::error_code& ec) {
#ifdef _WIN32
  // The raw Windows codes are tested first, so the retry does not depend on how the library maps
  // them to std::errc.
  if (ec.category() == std::system_category() && (ec.value() == 5 || ec.value() == 32)) return true;
#endif
  return ec == std::errc::permission_denied || ec == std::errc::device_or_resource_busy ||
         ec == std::errc::text_file_busy;
}

struct snapshot {
  fs::path path;
  std::string data;
  bool exists = false;
  fs::perms mode = fs::perms::none;
};

base::Error Restore(const snapshot& s) {
  std::error_code ec;
  if (!s.exists) {
    // remove reports no error for a path that is already gone, which lets a restore run twice.
    fs::remove(s.path, ec);
    return ec ? FileError(ec, s.path) : base::Error();
  }
  if (base::Error err = config::WriteFileAtomic(s.path, s.data)) return err;
  // WriteFileAtomic is given no mode, so the saved one is applied after the content.
  fs::permissions(s.path, s.mode, ec);
  return ec ? FileError(ec, s.path) : base::Error();
}

}  // namespace

base::Error FileError(const std::error_code& ec, const fs::path& path) {
  std::string text = fmt::format("{}: {}", path.string(), ec.message());
  if (ec == std::errc::no_such_file_or_directory) return base::Wrap(platform::ErrNotExist, text);
#ifdef _WIN32
  return base::New(text);
#else
  // The value is passed on as an errno, so outside Windows `ec` must carry one.
  return platform::FromErrno(ec.value(), path.string());
#endif
}

base::Error copyFile(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) {
    std::error_code ec(errno ? errno : EIO, std::generic_category());
    return FileError(ec, from);
  }
  // The same folder as the destination, so the final rename does not cross file systems.
  fs::path temporary = to;
  temporary += ".new";
  struct Cleanup {
    const fs::path& path;
    // Runs on every return. After a successful rename the name no longer exists and the removal
    // does nothing.
    ~Cleanup() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } cleanup{temporary};

  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      std::error_code ec(errno ? errno : EIO, std::generic_category());
      return FileError(ec, temporary);
    }
    out << in.rdbuf();
    // Closed before the check, because buffered data may fail to reach the disk only now; the file
    // must also be closed before it is renamed.
    out.close();
    if (!out || in.bad()) {
      std::error_code ec(errno ? errno : EIO, std::generic_category());
      return FileError(ec, temporary);
    }
  }
  std::error_code ec;
  // Set before the rename, so the destination never appears without its execute bits.
  fs::permissions(temporary,
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec,
                  ec);
  if (ec) return FileError(ec, temporary);
  return renameRetry(temporary, to, kReplaceLimit);
}

base::Error renameRetry(const fs::path& from, const fs::path& to, base::Duration limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (!ec) return {};
    // The deadline is checked after an attempt, so even a zero limit tries once. With 15 s and
    // pauses of 250 ms there are about 60 tries at most.
    if (!StillHeld(ec) || std::chrono::steady_clock::now() >= deadline) return FileError(ec, to);
    std::this_thread::sleep_for(kReplacePause);
  }
}

bool samePath(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  fs::path x = fs::absolute(a, ec);
  if (ec) return false;
  fs::path y = fs::absolute(b, ec);
  if (ec) return false;
  // As UTF-8: on Windows string() would go through the ANSI code page.
  const std::u8string nx = x.lexically_normal().u8string(), ny = y.lexically_normal().u8string();
  return base::EqualFold(std::string(nx.begin(), nx.end()), std::string(ny.begin(), ny.end()));
}

base::Result<RestoreFunc> snapshotFiles(const std::vector<fs::path>& paths) {
  std::vector<snapshot> saved;
  for (const fs::path& path : paths) {
    std::error_code ec;
    // Does not follow links, so a symbolic link is refused below as non-regular. A missing file
    // may be reported through `ec` as well, hence the exception for that error.
    fs::file_status st = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return base::Fail(FileError(ec, path));
    if (!fs::exists(st)) {
      saved.push_back(snapshot{path, {}, false, fs::perms::none});
      continue;
    }
    if (!fs::is_regular_file(st)) {
      return base::Fail(base::Errorf("fichier attendu : {}", path.string()));
    }
    base::Result<std::string> data = config::ReadFile(path);
    if (!data) return base::Fail(data.error());
    saved.push_back(snapshot{path, std::move(*data), true, st.permissions()});
  }
  // The closure owns the saved contents and only reads them, so it outlives this call and can run
  // again.
  return RestoreFunc([saved = std::move(saved)]() {
    std::vector<base::Error> errs;
    // Goes on after a failure, so that one stuck file does not keep the others from being
    // restored.
    for (const snapshot& s : saved) errs.push_back(Restore(s));
    return base::Join(std::move(errs));
  });
}

}  // namespace vls::service
