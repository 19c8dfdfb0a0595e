/*
 * Emulates per-thread desktops on Linux by mapping desktop names to X displays listed in a session
 * table. Opening a name reads the table, checks access through the cookie file and stores the
 * result under a numeric handle; a thread then attaches to that handle, and the display lookups
 * start from the attachment. A thread with no live attachment falls back to a startup desktop that
 * is worked out once per object. One mutex guards the handle and hook maps, while each switch
 * watcher runs a thread of its own that compares the input desktop's name with the last one it
 * saw.
 */
#include "agent/internal/platform/linux/desktops_linux.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/json_file_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr uint32_t kErrorInvalidHandle = 6;  // ERROR_INVALID_HANDLE
// How often a watcher also reads the name without a notification (a folder made or replaced).
constexpr int kWatchPollMs = 500;

// An empty display is a valid state: the desktop has a name but no display recorded for it.
struct OpenedDesktop {
  std::string name;
  DesktopDisplay display;
};

// The attachment of the calling thread, per backend object (numbered: an address may be reused).
struct ThreadAttachment {
  // Zero matches no backend, because instance numbers start at 1; a thread that never attached
  // therefore falls through to the startup desktop.
  uint64_t owner = 0;
  DesktopHandle handle = 0;
};
// Each thread has one slot shared by all backend objects, so attaching through a second object
// replaces the attachment made through the first, which then reports its startup desktop for this
// thread.
thread_local ThreadAttachment attached;
std::atomic<uint64_t> last_instance{0};

// A missing key and a value that is not a string both give an empty string, so callers need a
// single emptiness check.
std::string Member(const json::object& entry, std::string_view key) {
  const json::value* value = entry.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Watches the input desktop's name and calls the hook's function when it changes.
class SwitchWatcher {
 public:
  SwitchWatcher(std::shared_ptr<InputDesktop> input, fs::path folder, std::function<void()> fn)
      : input_(std::move(input)), folder_(std::move(folder)), fn_(std::move(fn)) {}
  ~SwitchWatcher() { Stop(); }

  // Must run once, before the watcher is handed out. A failure to create the folder is ignored,
  // and descriptors opened before an error return are closed by the destructor.
  base::Error Start() {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    notify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (stop_ < 0 || notify_ < 0) return FromErrno(errno, "inotify");
    // A missing folder is watched by polling alone.
    (void)::inotify_add_watch(notify_, folder_.c_str(),
                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                  IN_ATTRIB | IN_MODIFY);
    // The starting name is read after the watch is added and before the thread exists. A change in
    // between is still noticed by the thread's next comparison, and the name found here is not
    // itself reported as a switch.
    last_ = Current();
    thread_ = std::thread([this] { Run(); });
    return {};
  }

  // Can be called again after it has finished: the thread is no longer joinable and both
  // descriptors are -1, so the destructor's call does nothing after an explicit stop.
  void Stop() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    if (notify_ >= 0) ::close(notify_);
    if (stop_ >= 0) ::close(stop_);
    notify_ = stop_ = -1;
  }

 private:
  // Turning a read failure into a name lets losing or regaining access count as a switch like any
  // other.
  std::string Current() const {
    base::Result<std::string> name = input_->Name();
    // An input desktop this process cannot read is the secure one.
    return name ? *name : std::string(kWinlogonDesktop);
  }

  void Run() {
    pollfd fds[2] = {{stop_, POLLIN, 0}, {notify_, POLLIN, 0}};
    for (;;) {
      // Returns on a stop request, a folder event or after 500 ms; the name is compared in the
      // last two cases alike.
      const int ready = ::poll(fds, 2, kWatchPollMs);
      if (ready < 0 && errno != EINTR) return;
      // Checked before the name is read, so a pending stop wins over a pending change. The eventfd
      // is never read, so a stop written before the poll began still ends the loop.
      if (fds[0].revents) return;
      if (fds[1].revents) {
        char buffer[4096];
        // Events are drained and discarded, since only the current name matters. The descriptor is
        // non-blocking, so the read fails once the queue is empty; left unread, the events would
        // make every later poll return at once.
        while (::read(notify_, buffer, sizeof buffer) > 0) {
        }
      }
      std::string now = Current();
      // Several file events with the same resulting name cause no call, and a name that changes
      // and changes back between two reads goes unreported.
      if (now != last_) {
        last_ = std::move(now);
        fn_();
      }
    }
  }

  const std::shared_ptr<InputDesktop> input_;
  const fs::path folder_;
  const std::function<void()> fn_;
  int stop_ = -1;
  int notify_ = -1;
  // Written by Start before the thread exists and by Run afterwards, so it needs no lock.
  std::string last_;
  std::thread thread_;
};

class LinuxDesktopsImpl final : public LinuxDesktops {
 public:
  LinuxDesktopsImpl(fs::path root, std::shared_ptr<Environment> environment,
                    std::shared_ptr<Tokens> tokens, std::shared_ptr<InputDesktop> input)
      : root_(std::move(root)),
        environment_(std::move(environment)),
        tokens_(std::move(tokens)),
        input_(std::move(input)) {}

  std::string ProcessStationName() override { return std::string(kInteractiveStation); }

  base::Result<DesktopHandle> OpenDesktop(std::string_view name, uint32_t) override {
    base::Result<OpenedDesktop> opened = Resolve(name);
    if (!opened) return base::Fail(opened.error());
    return Keep(std::move(*opened));
  }

  // An unreadable input name is returned as its own error. For the secure desktop any failure to
  // resolve, even a missing table entry, becomes access denied.
  base::Result<DesktopHandle> OpenInputDesktop(uint32_t) override {
    base::Result<std::string> name = input_->Name();
    if (!name) return base::Fail(name.error());
    base::Result<OpenedDesktop> opened = Resolve(*name);
    if (opened) return Keep(std::move(*opened));
    // The secure desktop is only for those who may open it; another desktop (a screen saver)
    // opens without a display of its own.
    if (base::EqualFold(*name, kWinlogonDesktop) || base::Is(opened.error(), ErrAccessDenied)) {
      return base::Fail(ErrAccessDenied);
    }
    return Keep(OpenedDesktop{*name, {}});
  }

  // An unknown handle and a name too long for the buffer both give an empty string. A seven-letter
  // name, for example, needs (7 + 1) * 2 = 16 bytes.
  std::string DesktopName(DesktopHandle desktop) override {
    std::optional<OpenedDesktop> opened = Find(desktop);
    if (!opened) return {};
    // The name and its terminating NUL in UTF-16 must fit the buffer.
    if ((base::EncodeUTF16(opened->name).size() + 1) * 2 > kObjectNameBytes) return {};
    return opened->name;
  }

  base::Error SetThreadDesktop(DesktopHandle desktop) override {
    if (!Find(desktop)) return FromCode(kErrorInvalidHandle);
    attached = {instance_, desktop};
    return {};
  }

  // The handle is looked up again on each call, so a thread whose desktop was closed after
  // attaching drops back to the startup desktop. Numbers are not reused, so a stale handle cannot
  // come to mean another desktop.
  DesktopHandle ThreadDesktop() override {
    if (attached.owner == instance_ && Find(attached.handle)) return attached.handle;
    return StartupDesktop();
  }

  // The startup desktop cannot be closed, since threads without an attachment rely on it.
  base::Error CloseDesktop(DesktopHandle desktop) override {
    std::lock_guard lock(mu_);
    if (desktop == startup_ || desktops_.erase(desktop) == 0) {
      return FromCode(kErrorInvalidHandle);
    }
    return {};
  }

  base::Result<WinEventHook> WatchDesktopSwitches(std::function<void()> on_switch) override {
    auto watcher = std::make_unique<SwitchWatcher>(input_, InputDesktopFile(root_).parent_path(),
                                                   std::move(on_switch));
    // The watcher starts before it is registered, so a failed start leaves no hook behind. The
    // callback may run on the watcher's thread before the caller has received the hook number.
    if (base::Error err = watcher->Start()) return base::Fail(err);
    std::lock_guard lock(mu_);
    const WinEventHook hook = next_++;
    hooks_[hook] = std::move(watcher);
    return hook;
  }

  bool UnhookWinEvent(WinEventHook hook) override {
    std::unique_ptr<SwitchWatcher> watcher;
    {
      std::lock_guard lock(mu_);
      auto it = hooks_.find(hook);
      if (it == hooks_.end()) return false;
      // Taken out of the map under the lock but stopped after releasing it: stopping can wait for
      // a running callback, and that callback may call methods here that need the same mutex.
      watcher = std::move(it->second);
      hooks_.erase(it);
    }
    watcher->Stop();
    return true;
  }

  DesktopDisplay ThreadDisplay() override {
    std::optional<OpenedDesktop> opened = Find(ThreadDesktop());
    return opened ? opened->display : DesktopDisplay{};
  }

  std::string ThreadDesktopName() override { return DesktopName(ThreadDesktop()); }

 private:
  // The desktop `name` of the process's session, with its display.
  base::Result<OpenedDesktop> Resolve(std::string_view name) {
    const bool winlogon = base::EqualFold(name, kWinlogonDesktop);
    if (!winlogon && !base::EqualFold(name, kDefaultDesktop)) return base::Fail(ErrNotExist);
    // The table is read afresh on each call, but an opened handle keeps the display found at that
    // time.
    base::Result<uint32_t> session = tokens_->ProcessSessionId(0);
    if (!session) return base::Fail(session.error());
    base::Result<json::value> table = ReadJsonFile(SessionTableFile(root_));
    if (!table || !table->is_object()) return base::Fail(ErrNotExist);
    const json::value* sessions = table->as_object().if_contains("sessions");
    if (!sessions || !sessions->is_array()) return base::Fail(ErrNotExist);
    for (const json::value& value : sessions->as_array()) {
      const json::object* entry = value.if_object();
      const json::value* id = entry ? entry->if_contains("id") : nullptr;
      // The parser may store an id as signed or unsigned, so both forms are compared, each in a
      // 64-bit type that holds every 32-bit session id without loss.
      const bool ours = id && ((id->is_int64() && id->as_int64() == int64_t{*session}) ||
                               (id->is_uint64() && id->as_uint64() == uint64_t{*session}));
      if (!ours) continue;
      OpenedDesktop opened;
      // The constant's spelling is stored rather than the caller's, so names that differ in case
      // read back the same.
      opened.name = std::string(winlogon ? kWinlogonDesktop : kDefaultDesktop);
      opened.display.display = Member(*entry, winlogon ? "winlogon_display" : "display");
      // The first entry with the matching id decides; a missing display ends the search instead of
      // trying later entries.
      if (opened.display.display.empty()) return base::Fail(ErrNotExist);
      if (winlogon) {
        opened.display.authority = Member(*entry, "winlogon_xauthority");
        // Whoever cannot read the server's cookie cannot reach the desktop.
        std::ifstream cookie(opened.display.authority, std::ios::binary);
        if (opened.display.authority.empty() || !cookie) return base::Fail(ErrAccessDenied);
      } else if (const std::string profile = Member(*entry, "profile"); !profile.empty()) {
        // The user's display admits the cookie the display manager left in the user's profile;
        // whoever may read it (the user, LocalSystem) reaches the user's desktop with it.
        const std::filesystem::path cookie = std::filesystem::path(profile) / ".Xauthority";
        // An unreadable cookie is no error here, unlike for the secure desktop: the display is
        // still returned, with no authority set.
        if (std::ifstream(cookie, std::ios::binary)) opened.display.authority = cookie.string();
      }
      return opened;
    }
    return base::Fail(ErrNotExist);
  }

  // Takes the mutex itself, so callers must not hold it.
  DesktopHandle Keep(OpenedDesktop opened) {
    std::lock_guard lock(mu_);
    const DesktopHandle handle = next_++;
    desktops_[handle] = std::move(opened);
    return handle;
  }

  // Returns a copy, which stays valid if another thread closes the handle meanwhile.
  std::optional<OpenedDesktop> Find(DesktopHandle desktop) {
    std::lock_guard lock(mu_);
    auto it = desktops_.find(desktop);
    if (it == desktops_.end()) return std::nullopt;
    return it->second;
  }

  DesktopHandle StartupDesktop() {
    // Runs once per object, so later changes to the variable or the table do not move the startup
    // desktop.
    std::call_once(startup_once_, [this] {
      std::string name = environment_ ? environment_->Get(kStartupDesktopVariable) : std::string();
      if (const size_t slash = name.find('\\'); slash != std::string::npos) {
        // Drops the station part: in "WinSta0\Default" the backslash is at index 7, so the name
        // starts at 8 and becomes "Default". A value ending in its only backslash leaves nothing
        // and takes the default name.
        name = name.substr(slash + 1);
      }
      if (name.empty()) name = std::string(kDefaultDesktop);
      base::Result<OpenedDesktop> opened = Resolve(name);
      // A name that cannot be resolved still gets a handle, with an empty display, so a thread
      // always has a desktop to report.
      OpenedDesktop startup = opened ? std::move(*opened) : OpenedDesktop{name, {}};
      if (!opened) startup.name = name;
      // Without the variable the process stays on its own $DISPLAY, whatever the table says.
      if (!environment_ || environment_->Get(kStartupDesktopVariable).empty()) {
        startup.display = {};
      }
      const DesktopHandle handle = Keep(std::move(startup));
      std::lock_guard lock(mu_);
      startup_ = handle;
    });
    std::lock_guard lock(mu_);
    return startup_;
  }

  const uint64_t instance_ = ++last_instance;
  const fs::path root_;
  const std::shared_ptr<Environment> environment_;
  const std::shared_ptr<Tokens> tokens_;
  const std::shared_ptr<InputDesktop> input_;
  std::once_flag startup_once_;
  std::mutex mu_;
  // Desktops and hooks draw from the same counter: a desktop opened first gets 0x100 and a hook
  // made next gets 0x101. Zero is never handed out, so it can mark an unset handle.
  uint64_t next_ = 0x100;
  DesktopHandle startup_ = 0;
  std::map<DesktopHandle, OpenedDesktop> desktops_;
  // Declared last and so destroyed first: the watchers are stopped while the mutex and the
  // desktops their callbacks may use still exist.
  std::map<WinEventHook, std::unique_ptr<SwitchWatcher>> hooks_;
};

}  // namespace

std::shared_ptr<LinuxDesktops> NewLinuxDesktops(fs::path platform_root,
                                                std::shared_ptr<Environment> environment,
                                                std::shared_ptr<Tokens> tokens,
                                                std::shared_ptr<InputDesktop> input_desktop) {
  return std::make_shared<LinuxDesktopsImpl>(std::move(platform_root), std::move(environment),
                                             std::move(tokens), std::move(input_desktop));
}

}  // namespace vls::platform
