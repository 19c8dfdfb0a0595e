/*
 * Simulates system shutdown by recording each request instead of carrying it out.
 * InitiateSystemShutdownEx appends one JSON object per line to a file in the shutdown folder, and
 * ReadShutdownRequests parses those lines back in the order they were written. Two other files in
 * the folder steer the outcome: one makes the privilege call fail, the other makes a request fail
 * with a chosen Windows error code. The two methods are independent, so initiating does not check
 * whether the privilege was enabled.
 */
#include "agent/internal/platform/linux/shutdown_linux.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_to.hpp>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

constexpr std::string_view kRequestsFile = "requests.jsonl";
constexpr std::string_view kNoPrivilegeFile = "no-privilege";
constexpr std::string_view kFailFile = "fail";

// Wraps the reason in a SystemError carrying kErrorInvalidData, with the file's path in front, so
// callers can test the code and people can find the file.
base::Error InvalidData(const std::filesystem::path& path, std::string_view why) {
  return base::Error(
      std::make_shared<SystemError>(kErrorInvalidData, fmt::format("{}: {}", path.string(), why)));
}

// The whole file; nullopt when it does not exist.
base::Result<std::optional<std::string>> ReadOptionalFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Only a missing file counts as "no content"; any other failure to open is an error. An
    // existing empty file gives an empty string, not nullopt.
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Fail(FromErrno(errno ? errno : EIO, path.string()));
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return base::Fail(FromErrno(errno ? errno : EIO, path.string()));
  return std::optional<std::string>(text.str());
}

// Fixed at eight digits, so 5 becomes "0x00000005". ParseRequest reads this text back through
// ParseCodeText, so the two must agree on the format.
std::string HexReason(uint32_t reason) { return fmt::format("0x{:08X}", reason); }

class LinuxShutdown final : public Shutdown {
 public:
  LinuxShutdown(std::filesystem::path root, const base::Clock& clock)
      : folder_(ShutdownFolder(root)), clock_(clock) {}

  base::Error EnableShutdownPrivilege() override {
    std::error_code ec;
    // The mere presence of the file means the privilege is missing; its content is not read. A
    // file that does not exist leaves ec clear, so the check below sees real failures only.
    bool missing = std::filesystem::exists(folder_ / kNoPrivilegeFile, ec);
    if (ec) return FromErrno(ec.value(), (folder_ / kNoPrivilegeFile).string());
    return missing ? ErrNotAllAssigned : base::Error();
  }

  base::Error InitiateSystemShutdownEx(std::string_view message, uint32_t delay_seconds,
                                       bool force_apps_closed, bool reboot_after,
                                       uint32_t reason) override {
    std::filesystem::path fail_path = folder_ / kFailFile;
    auto fail = ReadOptionalFile(fail_path);
    if (!fail) return fail.error();
    // A forced failure returns before anything is recorded, so the request leaves no line behind.
    // The file is read at each call and stays in place, so it affects every request until it is
    // removed.
    if (*fail) {
      std::optional<uint32_t> code = ParseCodeText(**fail);
      // Zero is refused along with unreadable text, because it is Windows' code for success and
      // could not stand for a failure.
      if (!code || *code == 0) return InvalidData(fail_path, "pas un code d'erreur Windows");
      return FromCode(*code);
    }

    boost::json::object record;
    record["time"] = clock_.Now().UTC().Format3339Nano();
    record["message"] = message;
    record["delay_seconds"] = delay_seconds;
    record["force_apps_closed"] = force_apps_closed;
    record["reboot_after"] = reboot_after;
    record["reason"] = HexReason(reason);
    // The serializer escapes line breaks inside the message, so the newline added here is the only
    // one and each record stays on one line, as ReadShutdownRequests expects.
    std::string line = boost::json::serialize(record) + "\n";

    std::lock_guard<std::mutex> lock(mu_);
    std::error_code ec;
    // An already existing folder is not an error, so this can run before every request.
    std::filesystem::create_directories(folder_, ec);
    if (ec) return FromErrno(ec.value(), folder_.string());
    std::filesystem::path path = folder_ / kRequestsFile;
    // Created with mode 0600, so the requests can be read by the owner alone; O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return FromErrno(errno, path.string());
    // One write of the whole line: with O_APPEND, lines of concurrent writers never mix.
    ssize_t written;
    // A write interrupted before any byte went out returns -1 with EINTR, so trying again cannot
    // duplicate the line.
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    int write_errno = written < 0 ? errno : 0;
    ::close(fd);
    if (written < 0) return FromErrno(write_errno, path.string());
    // A short write sets no errno, so it is reported as ENOSPC.
    if (static_cast<size_t>(written) != line.size()) return FromErrno(ENOSPC, path.string());
    return {};
  }

 private:
  std::filesystem::path folder_;
  // Held by reference: the clock passed to NewLinuxShutdown must outlive the returned object.
  const base::Clock& clock_;
  // Held while the folder is created and the line appended, so threads sharing this object take
  // turns.
  std::mutex mu_;
};

base::Result<ShutdownRequest> ParseRequest(const std::filesystem::path& path,
                                           std::string_view line) {
  boost::system::error_code ec;
  boost::json::parse_options options;
  // A message may contain bytes that are not valid UTF-8. They are written as they came, and
  // without this option the parser would reject the whole line.
  options.allow_invalid_utf8 = true;
  boost::json::value doc = boost::json::parse(line, ec, {}, options);
  if (ec) return base::Fail(InvalidData(path, ec.message()));
  const boost::json::object* object = doc.if_object();
  if (!object) return base::Fail(InvalidData(path, "objet attendu"));
  ShutdownRequest request;
  // A missing key makes at() throw, and value_to throws for a number that does not fit, such as a
  // delay of -1. The catch below turns these into InvalidData with the file's path, so no
  // exception reaches the caller.
  try {
    auto time = base::Time::Parse3339(object->at("time").as_string());
    if (!time) return base::Fail(InvalidData(path, time.error().message()));
    request.time = *time;
    request.message = std::string(object->at("message").as_string());
    request.delay_seconds = boost::json::value_to<uint32_t>(object->at("delay_seconds"));
    request.force_apps_closed = object->at("force_apps_closed").as_bool();
    request.reboot_after = object->at("reboot_after").as_bool();
    std::optional<uint32_t> reason = ParseCodeText(object->at("reason").as_string());
    if (!reason) return base::Fail(InvalidData(path, "raison illisible"));
    request.reason = *reason;
  } catch (const std::exception& e) {
    return base::Fail(InvalidData(path, e.what()));
  }
  return request;
}

}  // namespace

std::filesystem::path ShutdownFolder(const std::filesystem::path& platform_root) {
  return platform_root / "shutdown";
}

std::shared_ptr<Shutdown> NewLinuxShutdown(std::filesystem::path platform_root,
                                           const base::Clock& clock) {
  return std::make_shared<LinuxShutdown>(std::move(platform_root), clock);
}

base::Result<std::vector<ShutdownRequest>> ReadShutdownRequests(
    const std::filesystem::path& platform_root) {
  std::filesystem::path path = ShutdownFolder(platform_root) / kRequestsFile;
  auto text = ReadOptionalFile(path);
  if (!text) return base::Fail(text.error());
  std::vector<ShutdownRequest> requests;
  // No file means that no request was recorded yet, which is an empty list rather than an error.
  if (!*text) return requests;
  std::istringstream lines(**text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    auto request = ParseRequest(path, line);
    // One unreadable line fails the whole call, and the requests already parsed are dropped;
    // callers get the full list or an error.
    if (!request) return base::Fail(request.error());
    requests.push_back(std::move(*request));
  }
  return requests;
}

}  // namespace vls::platform
