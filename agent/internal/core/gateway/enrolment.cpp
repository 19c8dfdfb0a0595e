/*
 * Turns an enrolment token or an installation code into a stored identity. The loop takes the
 * state on disk first; without one it makes an attempt, and the kind of error that comes back
 * decides the wait, the log level and whether a result is written for the wizard. An attempt picks
 * its origin, creates a device key, posts the signing request, checks the answer, then writes the
 * certificate chain and last the state. The state file is what marks the agent as enrolled, so the
 * new key is kept and the token deleted only once that file is written.
 */
#include "agent/internal/core/gateway/enrolment.hpp"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <filesystem>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/gateway/gateway_socket.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/core/neighbours/version.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"

namespace vls::core {
namespace {

// The match is exact and case-sensitive. PENDING_APPROVAL and REVOKED also count as an enrolment:
// the identity is stored with that status, and acting on it is left to the reader of the state.
bool KnownStatus(std::string_view status) {
  return status == "ACTIVE" || status == "PENDING_APPROVAL" || status == "REVOKED";
}

std::string EnrollURL(std::string url) {
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url + "/agent/v1/enroll";
}

base::json::Bytes ToBytes(std::string_view s) { return base::json::Bytes(s.begin(), s.end()); }

// Deletes the attempt's new key on every way out that is not a success.
class KeyGuard {
 public:
  explicit KeyGuard(std::shared_ptr<identity::Key> key) : key_(std::move(key)) {}
  KeyGuard(const KeyGuard&) = delete;
  KeyGuard& operator=(const KeyGuard&) = delete;
  // A failed deletion has nowhere to be reported from a destructor, so its result is dropped; in
  // the service, removeStrayKeys gets another chance at the next start.
  ~KeyGuard() {
    if (kept_) {
      key_->Close();
    } else {
      (void)key_->Delete();
    }
  }
  void keep() { kept_ = true; }

 private:
  std::shared_ptr<identity::Key> key_;
  bool kept_ = false;
};

}  // namespace

// Parses with an error code rather than an exception, since a refusal may carry an HTML page or
// nothing. {"type":"invalid-token"} gives "invalid-token", which ends up in the refusal's text and
// decides nothing.
std::string problemType(std::string_view body) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(body, ec);
  if (ec || !value.is_object()) return {};
  const boost::json::value* type = value.as_object().if_contains("type");
  if (!type || !type->is_string()) return {};
  return std::string(type->as_string());
}

base::Result<config::State> AgentEnrolment::ensureEnrolled(const base::Context& ctx,
                                                           const config::Config& cfg) {
  // Runs once, before the first attempt, so it cannot meet a key that an attempt of this loop is
  // still using.
  removeStrayKeys();
  // Lives as long as the loop: a refusal or a wait for a token in between does not bring the delay
  // back to its start.
  backoff delays{kEnrollMin, kEnrollMax};
  for (;;) {
    // Any load error, not just a missing file, leads to an attempt; a state that does not parse is
    // therefore replaced by a new enrolment.
    if (base::Result<config::State> stored = config::LoadState(agent_.basics().paths))
      return stored;
    base::Result<config::State> got = attempt ? attempt(ctx, cfg) : enroll(ctx, cfg);
    if (got) return got;
    // Checked before the error is sorted, so that an attempt cut short by the service's stop is
    // not reported as "retrying".
    if (base::Error err = ctx.Err()) return base::Fail(err);
    const base::Error& err = got.error();
    base::Duration wait;
    if (base::Is(err, errNoToken)) {
      agent_.basics().log.Warn(
          "agent non enrôlé : en attente d'un jeton d'enrollment ou d'un code d'installation",
          {logging::Str("state_dir", agent_.basics().paths.StateDir.string())});
      // No result is written here: having no token yet is not a failed enrolment to show in the
      // wizard.
      wait = kNoTokenWait;
    } else if (base::Is(err, errEnrollRefused)) {
      agent_.basics().log.Error(
          "enrollment refusé : le jeton ou le code est invalide, expiré ou déjà utilisé.",
          {logging::Err(err)});
      reportEnroll("refused", err);
      // The refused token is already deleted, so the next pass finds none and moves to the 60 s
      // wait unless a new one was written meanwhile.
      wait = kRefusedWait;
    } else {
      wait = delays.next(*agent_.basics().random);
      agent_.basics().log.Warn(
          "enrollment impossible pour le moment",
          {logging::Err(err), logging::Str("retry_in", base::FormatDurationSeconds(wait))});
      reportEnroll("retrying", err);
    }
    if (!agent_.sleep(ctx, wait)) return base::Fail(ctx.Err());
  }
}

void AgentEnrolment::removeStrayKeys() {
  // The user's store may hold the keys of another data folder's agent; the machine's is the
  // service's alone.
  if (!agent_.basics().machine) return;
  // Stays empty when there is no state, which makes every agent key a stray.
  std::string kept;
  base::Result<config::State> state = config::LoadState(agent_.basics().paths);
  if (state) {
    kept = state->key_name;
  } else if (!base::Is(state.error(), config::ErrNotExist)) {
    return;  // a state that does not read may still name a key
  }
  identity::RemoveStrayAgentKeys(agent_.keys(), true, kept, agent_.basics().log);
}

// The token wins over the setup request when both are present.
base::Error AgentEnrolment::enrollOrigin(EnrollRequest& request) {
  base::Result<std::string> token = config::ReadFile(agent_.basics().paths.Token);
  if (token) {
    std::string trimmed(base::TrimSpace(*token));
    // A token file of white space only (an installer that wrote an empty line) must not hide
    // a setup request left beside it.
    if (!trimmed.empty()) {
      request.enrollment_token = std::move(trimmed);
      return {};
    }
  } else if (!base::Is(token.error(), config::ErrNotExist)) {
    // A token file that exists but cannot be read is an error of its own; falling through to the
    // setup request would hide it.
    return token.error();
  }
  base::Result<config::SetupRequest> setup = config::LoadSetup(agent_.basics().paths);
  if (!setup) {
    if (base::Is(setup.error(), config::ErrNotExist)) return errNoToken;
    return setup.error();
  }
  request.setup_code = setup->code;
  request.customer = setup->customer;
  return {};
}

void AgentEnrolment::forgetOrigin() {
  std::error_code ec;
  std::filesystem::remove(agent_.basics().paths.Token, ec);
  std::filesystem::remove(agent_.basics().paths.Setup, ec);
}

void AgentEnrolment::reportEnroll(const std::string& status, const base::Error& err) {
  config::EnrollResult result{status, err.message(), agent_.basics().clock->Now().UTC()};
  if (base::Error failed = config::SaveEnrollResult(agent_.basics().paths, result)) {
    agent_.basics().log.Warn("écriture du résultat d'enrollment", {logging::Err(failed)});
  }
}

base::Result<config::State> AgentEnrolment::enroll(const base::Context& ctx,
                                                   const config::Config& cfg) {
  EnrollRequest request;
  // Comes before the key so that waiting without a token does not create and delete a key every
  // minute.
  if (base::Error err = enrollOrigin(request)) return base::Fail(err);

  base::Result<std::shared_ptr<identity::Key>> key =
      identity::NewAgentKey(agent_.keys(), agent_.basics().machine, agent_.basics().log);
  if (!key) return base::Fail(key.error());
  // From here on, every return before keep() deletes the key.
  KeyGuard guard(*key);

  base::Result<std::string> csr = (*key)->CSR();
  if (!csr) return base::Fail(csr.error());
  base::Result<std::string> nonce = base::RandomBytes(16);
  if (!nonce) return base::Fail(nonce.error());

  inventory::OSDescription os = inventory::OSDetails(sources_);
  agentv1::Inventory system = inventory::Collect(sources_, false, "", nullptr, nullptr);
  std::string key_storage = identity::StorageOf((*key)->Provider());
  request.csr_pem = *csr;
  request.key_storage = key_storage;
  request.agent_version = kVersion;
  request.os.name = os.name;
  request.os.version = os.version;
  request.os.build = os.build;
  request.device.hostname = system.system().hostname();
  request.device.manufacturer = system.system().manufacturer();
  request.device.model = system.system().model();
  request.device.serial_number = system.system().serial_number();
  request.device.hardware_fingerprint_sha256 = ToBytes(inventory::HardwareFingerprint(sources_));
  request.nonce = ToBytes(*nonce);
  // The answer carries the nonce as base64 text, so the comparison is made on that form: 16 bytes
  // become 24 characters.
  std::string sent_nonce = base::json::detail::EncodeBase64(request.nonce);
  base::Result<std::string> body = base::json::Marshal(request);
  if (!body) return base::Fail(body.error());

  base::Result<config::CertPool> pool = cfg.CAPool();
  if (!pool) return base::Fail(pool.error());
  HttpsRequest post;
  post.request.method = "POST";
  post.request.url = EnrollURL(cfg.server_url);
  post.request.headers = {{"Content-Type", "application/json"}};
  post.request.body = std::move(*body);
  // Points into the local pool, which has to outlive the call to post_.
  post.pool = &*pool;
  post.timeout = kEnrollTimeout;
  post.max_body = kEnrollMaxBody;
  base::Result<netpath::HttpResponse> answer = post_(ctx, post);
  if (!answer) return base::Fail(base::Errorf("{}: {}", errEnrollUnavailable, answer.error()));

  int status = answer->status;
  // The gateway is busy or failing and has not judged the token, so the token stays for the next
  // try.
  if (status == 429 || status >= 500) {
    return base::Fail(base::Errorf("{}: HTTP {}", errEnrollUnavailable, status));
  }
  auto refuse = [&](std::string_view type) {
    forgetOrigin();
    return base::Fail(base::Errorf("{}: HTTP {} {}", errEnrollRefused, status, type));
  };
  // Everything else but 201 is a refusal, a 200 or a redirect included: 499 deletes the token, 500
  // keeps it.
  if (status != 201) return refuse(problemType(answer->body));

  EnrollResponse got;
  if (base::Error err = base::json::Unmarshal(answer->body, got)) {
    return base::Fail(base::Errorf("réponse d'enrollment illisible: {}", err));
  }
  // Checked before the members are judged, so an answer that does not belong to this request
  // cannot cost the token.
  if (got.nonce != sent_nonce) return base::Fail(base::New("nonce de réponse invalide"));
  // An identity without an id, with a state the agent does not know or with an address it
  // would never dial could not be used: the gateway refused in effect, and nothing is stored.
  if (got.agent_id.empty() || !KnownStatus(got.status) || checkGatewayURL(got.gateway_url)) {
    return refuse("");
  }
  base::Result<identity::ClientCertificate> certificate =
      (*key)->TLSCertificate(got.certificate_chain_pem);
  if (!certificate) {
    return base::Fail(base::Errorf("certificat reçu invalide: {}", certificate.error()));
  }

  if (base::Error err = config::MakeDirectories(agent_.basics().paths.StateDir, 0700)) {
    return base::Fail(err);
  }
  // The chain goes first: a stop between the two writes leaves a chain without a state, and the
  // next start simply enrols again. The other order could leave an enrolled agent without its
  // certificate.
  if (base::Error err =
          config::WriteFileAtomic(agent_.basics().paths.CertChain, got.certificate_chain_pem)) {
    return base::Fail(err);
  }
  config::State state;
  state.agent_id = got.agent_id;
  state.status = got.status;
  state.display_name = got.device.display_name;
  state.organization_name = got.device.organization_name;
  state.site_name = got.device.site_name;
  state.gateway_url = got.gateway_url;
  state.key_provider = (*key)->Provider();
  state.key_name = (*key)->Name();
  state.key_machine = (*key)->Machine();
  state.enrolled_at = agent_.basics().clock->Now().UTC();
  if (base::Error err = config::SaveState(agent_.basics().paths, state)) return base::Fail(err);

  // Not before the state is saved, or a failed write would leave a key that no state names; not
  // skipped after it, or the state would name a deleted key.
  guard.keep();
  forgetOrigin();
  std::error_code ec;
  std::filesystem::remove(agent_.basics().paths.EnrollResult, ec);
  agent_.basics().log.Info(
      "agent enrôlé",
      {logging::Str("agent_id", state.agent_id), logging::Str("display_name", state.display_name),
       logging::Str("organization", state.organization_name), logging::Str("site", state.site_name),
       logging::Str("status", state.status), logging::Str("key_storage", key_storage)});
  return state;
}

}  // namespace vls::core
