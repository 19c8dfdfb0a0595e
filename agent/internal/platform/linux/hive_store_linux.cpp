/*
 * Keeps each registry root as one encoded file that several processes may read and change. Load
 * goes through LoadFile, which reads the bytes and decodes them unless the cache already holds a
 * hive for the same bytes. Update holds a file lock while it loads, lets the callback edit a copy,
 * encodes it and swaps the file through Replace, then puts the result in the cache. The mutex
 * guards only the in-memory cache; order between writers comes from the lock file.
 */
#include "agent/internal/platform/linux/hive_store_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "agent/internal/platform/linux/hive_codec.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// A file descriptor closed on every way out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The paths and modes for one root, worked out by Files(). The last entry of `folders` is the
// folder that holds `file` and `lock`, which CheckWritable counts on.
struct HiveFiles {
  std::vector<std::pair<fs::path, mode_t>> folders;  // to create, outermost first
  fs::path file;
  fs::path lock;
  mode_t mode;
};

// write() may take fewer bytes than asked, so the loop drops what was written and goes on with the
// rest; an interrupted call is simply repeated.
base::Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno, "écriture de la ruche");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The bytes of `path`; an empty text with `missing` set when there is no such file.
base::Result<std::string> ReadFile(const fs::path& path, bool& missing) {
  missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) {
      missing = true;
      return std::string();
    }
    return base::Fail(FromErrno(errno, "lecture de la ruche"));
  }
  std::string data;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(FromErrno(errno, "lecture de la ruche"));
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

// Creates `folder` with `mode` when it is missing (the mode is set explicitly, so the umask of
// the process does not narrow a shared folder such as users/).
base::Error EnsureFolder(const fs::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0) {
    if (::chmod(folder.c_str(), mode) != 0) return FromErrno(errno, "droits du dossier");
    return {};
  }
  // Another process may have created it first. A folder already there keeps the mode it has.
  if (errno == EEXIST) return {};
  return FromErrno(errno, "création du dossier du registre");
}

class FileHiveStore final : public HiveStore {
 public:
  explicit FileHiveStore(fs::path folder) : folder_(std::move(folder)) {}

  base::Result<std::shared_ptr<const Hive>> Load(RootKey root) override {
    return LoadFile(Files(root));
  }

  base::Error Update(RootKey root,
                     const std::function<base::Error(Hive&, bool& changed)>& change) override {
    HiveFiles files = Files(root);
    if (base::Error err = EnsureFolders(files)) return err;

    // The lock sits on a file of its own because Replace puts a new file under the hive's name: a
    // lock on the hive itself would stay with the replaced one. flock belongs to this opening of
    // the file, so two threads of one process exclude each other too.
    Fd lock(::open(files.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, files.mode));
    if (!lock) return FromErrno(errno, "verrou de la ruche");
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return FromErrno(errno, "verrou de la ruche");
    }
    // The lock is released when `lock` is closed, on every way out.

    auto current = LoadFile(files);
    if (!current) return current.error();
    // The loaded hive may be shared with the cache and with readers, so the change is made to a
    // copy; a callback that fails or changes nothing leaves the file as it was.
    auto hive = std::make_shared<Hive>(**current);
    bool changed = false;
    if (base::Error err = change(*hive, changed)) return err;
    if (!changed) return {};

    std::string bytes = EncodeHive(*hive);
    if (base::Error err = Replace(files, bytes)) return err;
    // Done only once the file is in place, so the cache does not run ahead of the disk.
    Remember(files.file, std::move(bytes), std::move(hive));
    return {};
  }

  base::Error CheckWritable(RootKey root) override {
    HiveFiles files = Files(root);
    if (base::Error err = EnsureFolders(files)) return err;
    const fs::path& folder = files.folders.back().first;
    // Replace creates and renames files in this folder, so write access to the folder matters, not
    // to the hive file. AT_EACCESS tests the effective user, the one Files() names the folder
    // after.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) {
      return FromErrno(errno, "registre");
    }
    // A lock file that does not exist yet is no obstacle: Update creates it.
    if (::faccessat(AT_FDCWD, files.lock.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
      return FromErrno(errno, "registre");
    }
    return {};
  }

 private:
  struct Cached {
    std::string bytes;
    std::shared_ptr<const Hive> hive;
  };

  // For effective user 1000, the current-user root gives users/1000/ under `folder_` and three
  // folders to create; other roots lie directly in `folder_`, the only folder listed.
  HiveFiles Files(RootKey root) const {
    HiveFiles files;
    files.folders.emplace_back(folder_, 0755);
    fs::path folder = folder_;
    files.mode = 0644;
    if (root == RootKey::kCurrentUser) {
      files.folders.emplace_back(folder_ / "users", 01777);
      folder = folder_ / "users" / std::to_string(::geteuid());
      files.folders.emplace_back(folder, 0700);
      files.mode = 0600;
    }
    std::string name(RootKeyName(root));
    files.file = folder / (name + ".json");
    files.lock = folder / (name + ".lock");
    return files;
  }

  base::Error EnsureFolders(const HiveFiles& files) {
    std::error_code ec;
    fs::create_directories(folder_.parent_path(), ec);
    if (ec) return FromErrno(ec.value(), "création du dossier du registre");
    for (const auto& [folder, mode] : files.folders) {
      if (base::Error err = EnsureFolder(folder, mode)) return err;
    }
    return {};
  }

  base::Result<std::shared_ptr<const Hive>> LoadFile(const HiveFiles& files) {
    bool missing = false;
    auto bytes = ReadFile(files.file, missing);
    if (!bytes) return base::Fail(bytes.error());
    // No file yet means an empty hive, which is not cached.
    if (missing) return std::shared_ptr<const Hive>(std::make_shared<Hive>());
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = cache_.find(files.file);
      // The whole text is compared, not a time or a size, so a change made by another process is
      // seen.
      if (it != cache_.end() && it->second.bytes == *bytes) return it->second.hive;
    }
    auto hive = DecodeHive(*bytes);
    if (!hive) {
      return base::Fail(base::Errorf("{}: {}", files.file.string(), hive.error()));
    }
    // Decoding runs outside the mutex; two threads may decode the same bytes, and the later one's
    // entry stays.
    auto shared = std::make_shared<const Hive>(*std::move(hive));
    Remember(files.file, *std::move(bytes), shared);
    return shared;
  }

  void Remember(const fs::path& file, std::string bytes, std::shared_ptr<const Hive> hive) {
    std::lock_guard<std::mutex> lock(mu_);
    cache_[file] = Cached{std::move(bytes), std::move(hive)};
  }

  // Writes `bytes` as the new hive file: temporary file, fsync, rename, fsync of the folder.
  base::Error Replace(const HiveFiles& files, std::string_view bytes) {
    fs::path folder = files.file.parent_path();
    // With process 4242 and a first write, HKEY_USERS.json gives ".HKEY_USERS.json.tmp-4242-0".
    // O_EXCL refuses a name already present.
    fs::path temporary = folder / fmt::format(".{}.tmp-{}-{}", files.file.filename().string(),
                                              ::getpid(), counter_.fetch_add(1));
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, files.mode));
    if (!out) return FromErrno(errno, "écriture de la ruche");
    base::Error err;
    if (::fchmod(out.get(), files.mode) != 0) err = FromErrno(errno, "écriture de la ruche");
    if (!err) err = WriteAll(out.get(), bytes);
    // The data must reach the disk before the rename, or a crash could leave the hive's name on an
    // incomplete file.
    if (!err && ::fsync(out.get()) != 0) err = FromErrno(errno, "écriture de la ruche");
    if (!err && ::rename(temporary.c_str(), files.file.c_str()) != 0) {
      err = FromErrno(errno, "remplacement de la ruche");
    }
    if (err) {
      ::unlink(temporary.c_str());
      return err;
    }
    // The rename itself lasts through a crash only once the folder is synced. If this step fails
    // the new file is already in place, though Update returns an error.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || ::fsync(dir.get()) != 0) return FromErrno(errno, "écriture de la ruche");
    return {};
  }

  const fs::path folder_;
  std::atomic<uint64_t> counter_{0};
  std::mutex mu_;
  std::map<fs::path, Cached> cache_;
};

}  // namespace

std::shared_ptr<HiveStore> NewFileHiveStore(std::filesystem::path folder) {
  return std::make_shared<FileHiveStore>(std::move(folder));
}

}  // namespace vls::platform
