/*
 * Answers proxy queries from a JSON file under the platform root. Each query goes through Read,
 * which opens and parses the file again, so an edit counts from the next call and nothing is
 * cached. The queries for the default and the current user return a default-constructed result
 * when their member is missing, while a lookup for a URL fails when no entry applies.
 */
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "agent/internal/platform/linux/network_settings_linux.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr uint32_t kErrorAutodetectionFailed = 12180;  // ERROR_WINHTTP_AUTODETECTION_FAILED

// A missing key and a value that is not a string both give nullopt, so a mistyped setting reads as
// unset.
std::optional<std::string> OptionalString(const json::object& obj, std::string_view key) {
  const json::value* v = obj.if_contains(key);
  if (!v || !v->is_string()) return std::nullopt;
  return std::string(v->as_string());
}

ProxyInfo InfoFrom(const json::value& v) {
  ProxyInfo info;
  if (!v.is_object()) return info;
  const json::object& obj = v.as_object();
  if (const json::value* t = obj.if_contains("access_type"); t && t->is_int64()) {
    info.access_type = static_cast<uint32_t>(t->as_int64());
  }
  info.proxy = OptionalString(obj, "proxy");
  info.proxy_bypass = OptionalString(obj, "proxy_bypass");
  return info;
}

class LinuxProxySettings final : public ProxySettings {
 public:
  explicit LinuxProxySettings(fs::path file) : file_(std::move(file)) {}

  // A file that fails to parse still counts as having a configuration, so the caller goes on to
  // CurrentUserConfig and gets the error there. Only an explicit true in current_user_unavailable
  // gives false.
  bool HasCurrentUserConfig() const override {
    auto doc = Read();
    if (!doc) return true;
    const json::value* v = doc->if_contains("current_user_unavailable");
    return !(v && v->is_bool() && v->as_bool());
  }

  base::Result<IeProxyConfig> CurrentUserConfig() override {
    auto doc = Read();
    if (!doc) return base::Fail(doc.error());
    IeProxyConfig config;
    const json::value* v = doc->if_contains("current_user");
    if (!v || !v->is_object()) return config;
    const json::object& obj = v->as_object();
    if (const json::value* a = obj.if_contains("auto_detect"); a && a->is_bool()) {
      config.auto_detect = a->as_bool();
    }
    config.auto_config_url = OptionalString(obj, "auto_config_url");
    config.proxy = OptionalString(obj, "proxy");
    config.proxy_bypass = OptionalString(obj, "proxy_bypass");
    return config;
  }

  base::Result<ProxyInfo> DefaultConfig() override {
    auto doc = Read();
    if (!doc) return base::Fail(doc.error());
    const json::value* v = doc->if_contains("default");
    return v ? InfoFrom(*v) : ProxyInfo{};
  }

  base::Result<ProxyInfo> ProxyForUrl(std::string_view, std::string_view,
                                      const AutoProxyOptions& options,
                                      const ProxyTimeouts&) override {
    auto doc = Read();
    if (!doc) return base::Fail(doc.error());
    // The delay runs before any lookup, so it also holds back calls that end in failure.
    if (const json::value* d = doc->if_contains("script_delay_ms"); d && d->is_int64()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(d->as_int64()));
    }
    // The configured script is tried first, by the exact text of its URL. With both flags set and
    // a URL that is not among the scripts, control falls through to the auto_detect entry; with
    // kConfigUrl alone it ends in the error below.
    if (options.flags & AutoProxyOptions::kConfigUrl) {
      if (const json::value* s = doc->if_contains("scripts"); s && s->is_object()) {
        if (const json::value* a = s->as_object().if_contains(options.auto_config_url)) {
          return InfoFrom(*a);
        }
      }
    }
    if (options.flags & AutoProxyOptions::kAutoDetect) {
      if (const json::value* a = doc->if_contains("auto_detect")) return InfoFrom(*a);
    }
    return base::Fail(FromCode(kErrorAutodetectionFailed));
  }

 private:
  base::Result<json::object> Read() const {
    std::ifstream in(file_);
    // A file that can't be opened means no settings, not an error. An empty file does open, fails
    // to parse and gives kErrorInvalidData.
    if (!in) return json::object();
    std::stringstream text;
    text << in.rdbuf();
    boost::system::error_code ec;
    json::value v = json::parse(text.str(), ec);
    // Valid JSON that is not an object, such as [], is refused too, because as_object would
    // otherwise throw.
    if (ec || !v.is_object()) return base::Fail(FromCode(kErrorInvalidData));
    return v.as_object();
  }

  const fs::path file_;
};

}  // namespace

fs::path ProxySettingsFile(const fs::path& root) { return root / "network" / "winhttp.json"; }

std::shared_ptr<ProxySettings> NewLinuxProxySettings(const fs::path& root) {
  return std::make_shared<LinuxProxySettings>(ProxySettingsFile(root));
}

}  // namespace vls::platform
