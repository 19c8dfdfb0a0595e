/*
 * Keeps the state of each service as small JSON files in a folder of its own, and gives the
 * manager and the service's process typed access to them. Loading goes through one reader that
 * insists on a JSON object, then through lenient getters that turn a missing or mistyped member
 * into an empty or zero value. Saving serializes a whole record and swaps it in by rename, so
 * readers need no lock. Changes that read first and then write are kept apart by a lock file
 * beside the folder. The process checks at the end tell a launch's process from a later one with
 * the same id.
 */
#include "agent/internal/platform/linux/service_store_linux.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform::detail {
namespace {

namespace json = boost::json;

// Reads until read returns 0. On an error errno is saved first, because close may overwrite it.
base::Result<std::string> ReadWhole(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(FromErrno(errno, path.string()));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      return base::Fail(FromErrno(saved, path.string()));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees the
// old content or the new, never a part. The handled failures remove the temporary file and leave
// the target as it was.
base::Error WriteAtomic(const std::filesystem::path& path, const std::string& data) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = path;
  // The process id separates processes and the counter separates threads and calls, so two writers
  // never share a temporary file: process 4242 first writes status.json.tmp.4242.0. Staying in the
  // target's folder keeps the rename within one file system.
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return FromErrno(errno, path.string());
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int saved = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return FromErrno(saved, path.string());
    }
    // A write may take only part of the data; the loop continues from the first byte not yet
    // written.
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an empty
  // or partial file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return FromErrno(saved, path.string());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    return FromErrno(saved, path.string());
  }
  return {};
}

base::Error EnsureFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return FromErrno(ec.value(), dir.string());
  return {};
}

// Passes a read error on unchanged, so callers can still recognise ErrNotExist. Any value returned
// is an object, which is why the loaders call as_object without a check.
base::Result<json::value> ParseFile(const std::filesystem::path& path) {
  base::Result<std::string> text = ReadWhole(path);
  if (!text) return base::Fail(text.error());
  boost::system::error_code ec;
  json::value v = json::parse(*text, ec);
  if (ec || !v.is_object()) return base::Fail(FromCode(kErrorInvalidData));
  return v;
}

std::string GetString(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}
// Boost.JSON stores a parsed number as int64 when it fits, so an ordinary value such as 3 arrives
// by the second test. Negative numbers and other types read as 0.
uint64_t GetUint(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (!v) return 0;
  if (v->is_uint64()) return v->as_uint64();
  if (v->is_int64() && v->as_int64() >= 0) return static_cast<uint64_t>(v->as_int64());
  return 0;
}
// The signed counterpart, used for durations, so negative values are kept.
int64_t GetInt(const json::object& o, const char* key) {
  const json::value* v = o.if_contains(key);
  if (!v) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->as_uint64());
  return 0;
}
// Items that are not strings are dropped; the others keep their order.
std::vector<std::string> GetStrings(const json::object& o, const char* key) {
  std::vector<std::string> out;
  const json::value* v = o.if_contains(key);
  if (v && v->is_array()) {
    for (const json::value& item : v->as_array()) {
      if (item.is_string()) out.emplace_back(item.as_string());
    }
  }
  return out;
}
json::array Strings(const std::vector<std::string>& values) {
  json::array a;
  for (const std::string& s : values) a.emplace_back(s);
  return a;
}

}  // namespace

// Ensures that a name is exactly one path component, so that the folder and the lock file built
// from it stay directly under "services".
bool ValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  // The explicit length of 3 keeps the NUL in the set; built from the literal alone, the string
  // would end before it and hold only the two slashes.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Joins the name without checking it. The launch, status and removal methods do not check it
// either, so their callers must have validated it: the manager through LockService or
// LoadRegistration, the dispatcher through IsService.
std::filesystem::path ServiceStore::Folder(const std::string& name) const {
  return root_ / "services" / name;
}
std::filesystem::path ServiceStore::ControlSocket(const std::string& name) const {
  return Folder(name) / "control.sock";
}

base::Result<ServiceRegistration> ServiceStore::LoadRegistration(const std::string& name) const {
  if (!ValidServiceName(name)) return base::Fail(ErrInvalidParameter);
  base::Result<json::value> v = ParseFile(Folder(name) / "registration.json");
  if (!v) {
    // Turns the missing file into the service error that Create tests for; other failures, such as
    // invalid JSON, stay distinct.
    if (base::Is(v.error(), ErrNotExist)) return base::Fail(ErrServiceDoesNotExist);
    return base::Fail(v.error());
  }
  const json::object& o = v->as_object();
  ServiceRegistration reg;
  reg.config.display_name = GetString(o, "display_name");
  reg.config.image = GetString(o, "image");
  reg.config.arguments = GetStrings(o, "arguments");
  reg.config.start_type = static_cast<ServiceStartType>(GetUint(o, "start_type"));
  reg.config.description = GetString(o, "description");
  reg.config.sid_type = static_cast<ServiceSidType>(GetUint(o, "sid_type"));
  // Durations are stored as raw counts, in keys that end in _ns; SaveRegistration writes them with
  // count().
  reg.recovery.reset_period = base::Duration(GetInt(o, "recovery_reset_ns"));
  if (const json::value* actions = o.if_contains("recovery_actions");
      actions && actions->is_array()) {
    for (const json::value& a : actions->as_array()) {
      if (!a.is_object()) continue;
      RecoveryAction action;
      action.type = static_cast<RecoveryAction::Type>(GetUint(a.as_object(), "type"));
      action.delay = base::Duration(GetInt(a.as_object(), "delay_ns"));
      reg.recovery.actions.push_back(action);
    }
  }
  const json::value* del = o.if_contains("delete_pending");
  // Only a JSON true marks the service for deletion; a missing member or another type means false.
  reg.delete_pending = del && del->is_bool() && del->as_bool();
  return reg;
}

base::Error ServiceStore::SaveRegistration(const std::string& name,
                                           const ServiceRegistration& reg) const {
  if (!ValidServiceName(name)) return ErrInvalidParameter;
  // The only save that creates the folder. SaveLaunch and SaveStatus rely on it, so a status
  // reported after Remove fails to write and does not bring the folder back.
  if (base::Error err = EnsureFolder(Folder(name))) return err;
  json::array actions;
  for (const RecoveryAction& a : reg.recovery.actions) {
    actions.push_back(
        json::object{{"type", static_cast<uint32_t>(a.type)}, {"delay_ns", a.delay.count()}});
  }
  json::object o{{"display_name", reg.config.display_name},
                 {"image", reg.config.image.string()},
                 {"arguments", Strings(reg.config.arguments)},
                 {"start_type", static_cast<uint32_t>(reg.config.start_type)},
                 {"description", reg.config.description},
                 {"sid_type", static_cast<uint32_t>(reg.config.sid_type)},
                 {"recovery_reset_ns", reg.recovery.reset_period.count()},
                 {"recovery_actions", std::move(actions)},
                 {"delete_pending", reg.delete_pending}};
  return WriteAtomic(Folder(name) / "registration.json", json::serialize(o));
}

base::Result<ServiceLaunch> ServiceStore::LoadLaunch(const std::string& name) const {
  base::Result<json::value> v = ParseFile(Folder(name) / "launch.json");
  if (!v) {
    // A service that has not been launched is a normal case: the empty token tells callers so.
    if (base::Is(v.error(), ErrNotExist)) return ServiceLaunch{};
    return base::Fail(v.error());
  }
  const json::object& o = v->as_object();
  ServiceLaunch launch;
  launch.token = GetString(o, "token");
  launch.arguments = GetStrings(o, "arguments");
  launch.pid = static_cast<uint32_t>(GetUint(o, "pid"));
  launch.start_ticks = GetUint(o, "start_ticks");
  return launch;
}

base::Error ServiceStore::SaveLaunch(const std::string& name, const ServiceLaunch& launch) const {
  json::object o{{"token", launch.token},
                 {"arguments", Strings(launch.arguments)},
                 {"pid", launch.pid},
                 {"start_ticks", launch.start_ticks}};
  return WriteAtomic(Folder(name) / "launch.json", json::serialize(o));
}

base::Result<std::optional<StoredServiceStatus>> ServiceStore::LoadStatus(
    const std::string& name) const {
  base::Result<json::value> v = ParseFile(Folder(name) / "status.json");
  if (!v) {
    // No status yet is a success holding nullopt; a failed result means that the file could not be
    // read or parsed.
    if (base::Is(v.error(), ErrNotExist)) return std::optional<StoredServiceStatus>();
    return base::Fail(v.error());
  }
  const json::object& o = v->as_object();
  StoredServiceStatus s;
  s.token = GetString(o, "token");
  s.status.state = static_cast<ServiceState>(GetUint(o, "state"));
  s.status.accepted_controls = static_cast<uint32_t>(GetUint(o, "accepted_controls"));
  s.status.win32_exit_code = static_cast<uint32_t>(GetUint(o, "win32_exit_code"));
  s.status.service_specific_exit_code =
      static_cast<uint32_t>(GetUint(o, "service_specific_exit_code"));
  s.status.process_id = static_cast<uint32_t>(GetUint(o, "process_id"));
  s.status.wait_hint_ms = static_cast<uint32_t>(GetUint(o, "wait_hint_ms"));
  return std::optional<StoredServiceStatus>(s);
}

base::Error ServiceStore::SaveStatus(const std::string& name,
                                     const StoredServiceStatus& status) const {
  json::object o{{"token", status.token},
                 {"state", static_cast<uint32_t>(status.status.state)},
                 {"accepted_controls", status.status.accepted_controls},
                 {"win32_exit_code", status.status.win32_exit_code},
                 {"service_specific_exit_code", status.status.service_specific_exit_code},
                 {"process_id", status.status.process_id},
                 {"wait_hint_ms", status.status.wait_hint_ms}};
  return WriteAtomic(Folder(name) / "status.json", json::serialize(o));
}

// remove_all treats a missing folder as success, so Create can call this unconditionally and a
// second removal does no harm. The lock file lies outside the folder and survives.
base::Error ServiceStore::Remove(const std::string& name) const {
  std::error_code ec;
  std::filesystem::remove_all(Folder(name), ec);
  if (ec) return FromErrno(ec.value(), Folder(name).string());
  return {};
}

ServiceStore::Lock::~Lock() {
  // A moved-from Lock holds -1, so the descriptor is closed only once.
  if (fd_ >= 0) ::close(fd_);  // closing releases the flock
}

// Waits without a time limit for the current holder. Each call opens the file anew, and flock
// belongs to that opening, so two threads of one process exclude each other as well; a thread that
// asks again for a name it has locked would wait for itself.
base::Result<ServiceStore::Lock> ServiceStore::LockService(const std::string& name) const {
  if (!ValidServiceName(name)) return base::Fail(ErrInvalidParameter);
  std::filesystem::path folder = root_ / "services";
  if (base::Error err = EnsureFolder(folder)) return base::Fail(err);
  std::filesystem::path lock_path = folder / (name + ".lock");
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Fail(FromErrno(errno, lock_path.string()));
  // A signal can interrupt the wait, which is then resumed; any other error gives up and closes
  // the descriptor.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int saved = errno;
      ::close(fd);
      return base::Fail(FromErrno(saved, lock_path.string()));
    }
  }
  return Lock(fd);
}

std::optional<uint64_t> ProcessStartTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  // The command name in parentheses may itself contain spaces and parentheses, as in "42 (a) b) S
  // 1", so the last ')' is the only sure end. Adding 2 skips it and the space, leaving "S 1" with
  // the state first.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  fields >> state;  // field 3
  // A zombie or dead process still has a stat file but no longer runs, so it counts as absent.
  if (state == "Z" || state == "X") return std::nullopt;
  std::string skip;
  // Skips the 18 fields from 4 to 21, so the next one read is field 22.
  for (int field = 4; field < 22; ++field) fields >> skip;
  uint64_t ticks = 0;
  fields >> ticks;
  return ticks;
}

// The start time guards against a reused process id: if the launch recorded 5000 and the process
// with that id now shows 9000, the launch's own process is gone. With 0 recorded, any live process
// with the id is accepted.
bool ProcessAlive(uint32_t pid, uint64_t start_ticks) {
  if (pid == 0) return false;
  std::optional<uint64_t> ticks = ProcessStartTicks(static_cast<pid_t>(pid));
  if (!ticks) return false;
  return start_ticks == 0 || *ticks == start_ticks;
}

}  // namespace vls::platform::detail
