/*
 * Imitates the secure attention sequence with files under the platform root. A send first checks
 * the marker file and finds out who is calling, then appends a JSON line to the record and finally
 * writes the Winlogon desktop's name to the input desktop file. A failure at one step returns
 * before the next, so a failed desktop write can leave a record behind.
 */
#include "agent/internal/platform/linux/secure_attention_linux.hpp"

#include <boost/json.hpp>
#include <fstream>
#include <mutex>
#include <string>

#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/time.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

class LinuxSecureAttention final : public SecureAttention {
 public:
  LinuxSecureAttention(fs::path root, std::shared_ptr<Tokens> tokens)
      : root_(std::move(root)), tokens_(std::move(tokens)) {}

  // If the file system can't tell whether the marker exists, the sequence counts as unavailable.
  bool Available() const override {
    std::error_code ec;
    return !fs::exists(SecureAttentionMarkerFile(root_), ec) && !ec;
  }

  base::Error Send(bool as_user) override {
    if (!Available()) return ErrNotSupported;
    // The caller is resolved before any file is touched, so a failure here leaves no record.
    base::Result<ThreadIdentity> caller = Caller();
    if (!caller) return caller.error();
    boost::json::object record{
        {"time", base::Time::FromSystem(std::chrono::system_clock::now()).UTC().Format3339Nano()},
        {"sid", caller->sid},
        {"session", caller->session_id},
        {"as_user", as_user}};
    std::lock_guard lock(mu_);
    std::error_code ec;
    fs::create_directories(root_ / "desktop", ec);
    if (ec) return FromErrno(ec.value(), "séquence sécurisée");
    {
      // Append mode keeps earlier records, and the block closes the stream before the desktop
      // changes.
      std::ofstream out(SecureAttentionRecordFile(root_), std::ios::binary | std::ios::app);
      out << boost::json::serialize(record) << '\n';
      if (!out) return FromErrno(EIO, "séquence sécurisée");
    }
    // Truncation leaves just the current desktop's name in the file.
    std::ofstream input(InputDesktopFile(root_), std::ios::binary | std::ios::trunc);
    input << kWinlogonDesktop << '\n';
    if (!input) return FromErrno(EIO, "séquence sécurisée");
    return {};
  }

 private:
  // An identity impersonated by the thread wins over the process token, so a service acting for a
  // user is recorded as that user.
  base::Result<ThreadIdentity> Caller() const {
    if (std::optional<ThreadIdentity> impersonated = ImpersonatedIdentity()) return *impersonated;
    base::Result<std::unique_ptr<Token>> own = tokens_->ProcessToken(0);
    if (!own) return base::Fail(own.error());
    base::Result<std::string> sid = (*own)->User();
    if (!sid) return base::Fail(sid.error());
    base::Result<uint32_t> session = (*own)->SessionId();
    if (!session) return base::Fail(session.error());
    return ThreadIdentity{*sid, *session};
  }

  const fs::path root_;
  const std::shared_ptr<Tokens> tokens_;
  std::mutex mu_;  // one line at a time
};

}  // namespace

fs::path SecureAttentionMarkerFile(const fs::path& root) { return root / "desktop" / "no-sas"; }
fs::path SecureAttentionRecordFile(const fs::path& root) { return root / "desktop" / "sas.jsonl"; }

std::shared_ptr<SecureAttention> NewLinuxSecureAttention(fs::path root,
                                                         std::shared_ptr<Tokens> tokens) {
  return std::make_shared<LinuxSecureAttention>(std::move(root), std::move(tokens));
}

}  // namespace vls::platform
