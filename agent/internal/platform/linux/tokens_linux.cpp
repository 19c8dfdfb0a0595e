/*
 * Implements tokens from three sources: the session users' table, /proc, and JSON files below the
 * platform root. When a process is started with a token, RecordProcess writes that identity to a
 * file named after the pid; ProcessToken later rebuilds the token from it, and falls back on the
 * process's effective uid when no valid record exists. The record holds the process's start time,
 * so it stops matching once the pid is reused. EnvironmentBlock builds a user's variables from the
 * registry hives and the token, not from the caller's environment. Impersonation changes no kernel
 * credentials: it is a per-thread note read through ImpersonatedIdentity.
 */
#include "agent/internal/platform/linux/tokens_linux.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/hive_codec.hpp"
#include "agent/internal/platform/linux/json_file_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/window_processes.hpp"
#include "base/unicode.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Relative to the root of the machine hive; HiveVariables splits it at the backslashes and
// compares the names without regard to case.
constexpr std::string_view kMachineEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view kUserEnvironmentKey = "Environment";

// Token ids are unique in this process; the process id keeps them apart between processes.
uint64_t NewTokenId() {
  // The pid fills the upper 32 bits and the counter the lower ones: the first token of process 5
  // gets 0x500000001.
  static std::atomic<uint64_t> next{1};
  return (static_cast<uint64_t>(::getpid()) << 32) | next.fetch_add(1);
}

// Reads to the end of the stream instead of asking for a size, which /proc files report as 0. An
// empty file gives an empty string; only one that cannot be opened gives nullopt.
std::optional<std::string> ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text values of key `path` in the hive file `file`, in their order; none when the file or
// the key is missing. A hive that cannot be decoded is an error: a block without the variables
// it should hold would start the user's process in the wrong environment.
base::Result<std::vector<std::pair<std::string, std::string>>> HiveVariables(
    const fs::path& file, std::string_view path) {
  std::vector<std::pair<std::string, std::string>> variables;
  std::optional<std::string> text = ReadText(file);
  if (!text) return variables;
  auto hive = DecodeHive(*text);
  if (!hive) return base::Fail(hive.error());
  const HiveKey* key = &hive->root;
  // One turn per name of the path. For "Environment" (11 characters) end is 11, so start becomes
  // 12 and the loop stops; a name that is not found sets key to null and stops it early.
  for (size_t start = 0; key && start <= path.size();) {
    size_t end = std::min(path.find('\\', start), path.size());
    std::string name = base::ToUpper(path.substr(start, end - start));
    const HiveKey* found = nullptr;
    for (const HiveKey& sub : key->subkeys) {
      if (base::ToUpper(sub.name) == name) found = &sub;
    }
    key = found;
    start = end + 1;
  }
  if (!key) return variables;
  for (const HiveValue& value : key->values) {
    // Values of other types are left out: an environment entry is plain text.
    if (value.value.type() == ValueType::kString ||
        value.value.type() == ValueType::kExpandString) {
      variables.emplace_back(value.name, value.value.text());
    }
  }
  return variables;
}

// Sets NAME=value in `block`, replacing a variable of that name in any case.
void Put(std::vector<std::string>& block, const std::string& name, const std::string& value) {
  const std::string upper = base::ToUpper(name);
  for (std::string& entry : block) {
    // An entry keeps its place in the block but takes the new spelling of the name: putting PATH
    // over "Path=a" leaves one "PATH=..." entry where "Path" stood.
    if (base::ToUpper(entry.substr(0, entry.find('='))) == upper) {
      entry = name + "=" + value;
      return;
    }
  }
  block.push_back(name + "=" + value);
}

// The Uid line lists the real uid first and the effective one second: "Uid: 1000 0 0 0" gives 0.
// Nullopt stands for a process that is gone or whose status cannot be read.
std::optional<uint32_t> EffectiveUid(uint32_t pid) {
  std::optional<std::string> status = ReadText("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    uint32_t real = 0, effective = 0;
    if (fields >> real >> effective) return effective;
  }
  return std::nullopt;
}

// The start time of `pid` (field 22 of /proc/<pid>/stat): with the pid, it names one process
// for the life of the machine.
std::optional<std::string> StartTime(uint32_t pid) {
  std::optional<std::string> stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  if (!stat || stat->rfind(')') == std::string::npos) return std::nullopt;
  // The command name, field 2, may itself hold spaces and parentheses, so counting starts after
  // the last ')'. In "812 (my app) S 1 ..." the first field read is "S", field 3, which is why i
  // starts at 3.
  std::istringstream fields(stat->substr(stat->rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
    if (i == 22) return field;
  }
  return std::nullopt;
}

// Empty in each new thread: a thread does not inherit the impersonation of the one that started
// it.
thread_local std::optional<ThreadIdentity> impersonated;

fs::path RecordFile(const fs::path& root, uint32_t pid) {
  return ProcessRecordFolder(root) / (std::to_string(pid) + ".json");
}

class LinuxTokens final : public Tokens {
 public:
  explicit LinuxTokens(fs::path root) : root_(std::move(root)) {}

  base::Result<std::unique_ptr<Token>> SessionUserToken(uint32_t session_id) override {
    auto user = SessionUserOf(root_, session_id);
    if (!user) return base::Fail(user.error());
    return std::unique_ptr<Token>(
        std::make_unique<LinuxToken>(root_, *user, session_id, NewTokenId()));
  }

  // Pid 0 means the calling process. The order matters: a record comes first because it alone
  // knows the session and logon the process was started with; without one, root counts as
  // LocalSystem and another uid is looked up in the table.
  base::Result<std::unique_ptr<Token>> ProcessToken(uint32_t pid) override {
    if (pid == 0) pid = static_cast<uint32_t>(::getpid());
    std::optional<uint32_t> uid = EffectiveUid(pid);
    if (!uid) return base::Fail(ErrInvalidParameter);
    if (auto recorded = Recorded(pid, *uid)) return recorded;
    SessionUser user;
    if (*uid == 0) {
      user = *UserOfSid(root_, kLocalSystemSid);
    } else {
      auto found = UserOfUid(root_, *uid);
      if (!found) return base::Fail(found.error());
      user = *found;
    }
    uint32_t session = user.session_id;
    return std::unique_ptr<Token>(std::make_unique<LinuxToken>(root_, user, session, NewTokenId()));
  }

  // Goes through ProcessToken so that the session follows the same order of sources, record first.
  base::Result<uint32_t> ProcessSessionId(uint32_t pid) override {
    auto token = ProcessToken(pid);
    if (!token) return base::Fail(token.error());
    return (*token)->SessionId();
  }

  base::Result<fs::path> ProcessImagePath(uint32_t pid) override {
    std::error_code ec;
    fs::path image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) {
      // ENOENT means there is no such process, reported as ErrInvalidParameter just as
      // ProcessToken does. Pid 0 has no special meaning here: /proc/0 does not exist.
      return base::Fail(ec.value() == ENOENT ? ErrInvalidParameter
                                             : FromErrno(ec.value(), "image du processus"));
    }
    return image;
  }

  base::Result<AccountName> LookupAccount(std::string_view sid) override {
    if (sid == kLocalSystemSid) return AccountName{"NT AUTHORITY", "SYSTEM"};
    // Text that is not shaped like a SID is a bad parameter; a well-formed SID that the table
    // cannot resolve is kErrorNoneMapped. LocalSystem is answered before the table is read.
    if (sid.rfind("S-1-", 0) != 0) return base::Fail(ErrInvalidParameter);
    auto user = UserOfSid(root_, sid);
    if (!user) return base::Fail(FromCode(kErrorNoneMapped));
    return AccountName{user->domain, user->name};
  }

  base::Error Impersonate(const Token& token) override {
    // Only this backend's tokens carry a SessionUser, so a token of another class is refused and
    // the thread's current identity stays as it was.
    const auto* linux_token = dynamic_cast<const LinuxToken*>(&token);
    if (!linux_token) return ErrInvalidParameter;
    // Copies the SID and the session, so the identity stays valid after the token is destroyed. A
    // second call replaces the first identity; there is no stack to unwind.
    impersonated = ThreadIdentity{linux_token->user().sid, linux_token->session()};
    return {};
  }

  base::Error RevertToSelf() override {
    impersonated.reset();
    return {};
  }

 private:
  // The token recorded for `pid` when the platform started it, if it is still that process.
  std::unique_ptr<Token> Recorded(uint32_t pid, uint32_t uid) {
    auto doc = ReadJsonFile(RecordFile(root_, pid));
    if (!doc || !doc->is_object()) return nullptr;
    const json::object& record = doc->as_object();
    const json::value* started = record.if_contains("start_time");
    std::optional<std::string> now = StartTime(pid);
    // A record outlives its process, so the pid alone proves nothing: a start time that differs
    // from the live one means the pid now belongs to another process.
    if (!started || !started->is_string() || !now || started->as_string() != *now) return nullptr;
    SessionUser user;
    // at() and value_to throw on a missing or mistyped member. Such a record counts as none, and
    // ProcessToken falls back on the uid.
    try {
      user.sid = json::value_to<std::string>(record.at("sid"));
      user.uid = json::value_to<uint32_t>(record.at("uid"));
      user.gid = json::value_to<uint32_t>(record.at("gid"));
      user.name = json::value_to<std::string>(record.at("user"));
      user.domain = json::value_to<std::string>(record.at("domain"));
      user.logon_id = json::value_to<uint64_t>(record.at("logon_id"));
      user.display = json::value_to<std::string>(record.at("display"));
      user.profile = json::value_to<std::string>(record.at("profile"));
      user.session_id = json::value_to<uint32_t>(record.at("session"));
    } catch (const std::exception&) {
      return nullptr;
    }
    // The record must name the uid the process runs with; a process running as root is accepted
    // whatever uid its record names.
    if (user.uid != uid && uid != 0) return nullptr;
    return std::make_unique<LinuxToken>(root_, user, user.session_id, NewTokenId());
  }

  fs::path root_;
};

}  // namespace

base::Result<std::string> LinuxToken::User() const { return user_.sid; }

// The logon id is shared by all duplicates of a token, while the token id differs for each.
base::Result<TokenStatistics> LinuxToken::Statistics() const {
  return TokenStatistics{token_id_, user_.logon_id};
}

base::Result<std::unique_ptr<Token>> LinuxToken::Duplicate() const {
  return std::unique_ptr<Token>(
      std::make_unique<LinuxToken>(root_, user_, session_id_, NewTokenId()));
}

// Later sources win, because Put replaces: machine variables, then the user's, then the identity
// held by the token. With TEMP in both hives the user's value stays; a user's Path replaces the
// machine's and is not appended to it. Empty identity fields add no entry.
base::Result<std::vector<std::string>> LinuxToken::EnvironmentBlock() const {
  std::vector<std::string> block;
  const fs::path registry = root_ / "registry";
  auto machine = HiveVariables(registry / "HKEY_LOCAL_MACHINE.json", kMachineEnvironmentKey);
  if (!machine) return base::Fail(machine.error());
  auto own =
      HiveVariables(registry / "users" / std::to_string(user_.uid) / "HKEY_CURRENT_USER.json",
                    kUserEnvironmentKey);
  if (!own) return base::Fail(own.error());
  for (const auto& [name, value] : *machine) Put(block, name, value);
  for (const auto& [name, value] : *own) Put(block, name, value);
  if (!user_.name.empty()) Put(block, "USERNAME", user_.name);
  if (!user_.domain.empty()) Put(block, "USERDOMAIN", user_.domain);
  if (!user_.profile.empty()) {
    Put(block, "USERPROFILE", user_.profile.string());
    Put(block, "HOME", user_.profile.string());
  }
  if (!user_.display.empty()) Put(block, "DISPLAY", user_.display);
  return block;
}

base::Error LinuxToken::SetSessionId(uint32_t session_id) {
  // What counts is the effective uid of the calling process, not the user this token names.
  if (::geteuid() != 0) return ErrPrivilegeNotHeld;
  // Changes this token alone; user_ keeps the session of its table row, and RecordProcess writes
  // session_id_.
  session_id_ = session_id;
  return {};
}

std::optional<ThreadIdentity> ImpersonatedIdentity() { return impersonated; }

base::Error LinuxToken::RecordProcess(uint32_t pid, std::string_view desktop) const {
  // The process must already exist, as its start time is what Recorded compares later.
  std::optional<std::string> started = StartTime(pid);
  if (!started) return ErrInvalidParameter;
  json::object record{{"start_time", *started},   {"session", session_id_},
                      {"sid", user_.sid},         {"uid", user_.uid},
                      {"gid", user_.gid},         {"user", user_.name},
                      {"domain", user_.domain},   {"logon_id", user_.logon_id},
                      {"display", user_.display}, {"profile", user_.profile.string()}};
  if (!desktop.empty()) record["desktop"] = desktop;
  std::error_code ec;
  fs::create_directories(ProcessRecordFolder(root_), ec);
  if (ec) return FromErrno(ec.value(), "registre des processus");
  // Written aside and renamed, so that a reader never sees half a record.
  const fs::path file = RecordFile(root_, pid);
  // In the same folder as the final file, since a rename is atomic only within one filesystem.
  const fs::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json::serialize(record);
    if (!out) return FromErrno(EIO, "registre des processus");
  }
  // Replaces a record left by an earlier process with the same pid.
  fs::rename(temporary, file, ec);
  if (ec) return FromErrno(ec.value(), "registre des processus");
  // A LocalSystem token carries the system integrity level, as on Windows: its process (the
  // secure worker) is above the high-integrity windows it must reach.
  if (user_.sid == kLocalSystemSid) return LabelSystem(pid);
  return {};
}

// Writes the label aside and renames it, as RecordProcess does with its record. It runs after that
// rename, so an error here leaves the record in place.
base::Error LinuxToken::LabelSystem(uint32_t pid) const {
  const fs::path file = IntegrityLabelFile(root_, pid);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return FromErrno(ec.value(), "niveau d'intégrité");
  const fs::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // The level is written as hexadecimal text with its prefix.
    out << "0x" << std::hex << kIntegritySystem;
    if (!out) return FromErrno(EIO, "niveau d'intégrité");
  }
  fs::rename(temporary, file, ec);
  if (ec) return FromErrno(ec.value(), "niveau d'intégrité");
  return {};
}

fs::path ProcessRecordFolder(const fs::path& platform_root) { return platform_root / "processes"; }

std::shared_ptr<Tokens> NewLinuxTokens(fs::path platform_root) {
  return std::make_shared<LinuxTokens>(std::move(platform_root));
}

}  // namespace vls::platform
