// Enrolment: how a freshly installed agent gets its identity from the gateway.
//
// ensureEnrolled returns the stored identity at once when there is one; otherwise it tries one
// enrolment after another (a new device key, its certificate signing request, the token or the
// installation code, a description of the PC) until one succeeds or the service stops, waiting
// 60 s while there is neither a token nor a code, 300 s after a refusal and the backoff
// (2 s to 300 s, never reset here) after any other failure. Every failed attempt leaves its
// outcome in the enroll result file that the setup wizard watches.
//
// Threads: everything runs on Run's thread; nothing else in the service touches the token, the
// setup request or the enroll result. Other processes (the wizard, the maintenance commands)
// write the token and setup request and read the result; the atomic writer keeps each whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/core/gateway/https_client.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/core/neighbours/backoff.hpp"
#include "agent/internal/inventory/inventory.hpp"
#include "base/json.hpp"
#include "shared/protocol/enroll_customer.hpp"

namespace vls::core {

inline constexpr base::Duration kEnrollMin = std::chrono::seconds(2);
inline constexpr base::Duration kEnrollMax = std::chrono::seconds(300);
inline constexpr base::Duration kNoTokenWait = std::chrono::seconds(60);
inline constexpr base::Duration kRefusedWait = std::chrono::seconds(300);
inline constexpr base::Duration kEnrollTimeout = std::chrono::seconds(30);
inline constexpr size_t kEnrollMaxBody = 262144;

// The enrolment request, members in the order they are sent.
struct EnrollOS {
  std::string family = "WINDOWS";
  std::string name;
  std::string version;
  std::string build;
  std::string arch = "amd64";
};
struct EnrollDevice {
  std::string hostname;
  std::string manufacturer;
  std::string model;
  std::string serial_number;
  base::json::Bytes hardware_fingerprint_sha256;
};
struct EnrollRequest {
  std::string enrollment_token;
  std::string setup_code;
  std::optional<protocol::EnrollCustomer> customer;
  std::string csr_pem;
  std::string key_storage;
  std::string agent_version;
  uint32_t protocol_major = 1;
  EnrollOS os;
  EnrollDevice device;
  base::json::Bytes nonce;
};

// The enrolment answer (members not listed are ignored; device.id is not used).
struct EnrollAnswerDevice {
  std::string id;
  std::string display_name;
  std::string organization_name;
  std::string site_name;
};
struct EnrollResponse {
  std::string agent_id;
  std::string status;
  std::string certificate_chain_pem;
  EnrollAnswerDevice device;
  std::string gateway_url;
  std::string nonce;
};

constexpr auto DescribeJson(base::json::Tag<EnrollOS>) {
  namespace json = base::json;
  return json::Record<EnrollOS>(
      "EnrollOS", json::Member("family", &EnrollOS::family), json::Member("name", &EnrollOS::name),
      json::Member("version", &EnrollOS::version), json::Member("build", &EnrollOS::build),
      json::Member("arch", &EnrollOS::arch));
}
constexpr auto DescribeJson(base::json::Tag<EnrollDevice>) {
  namespace json = base::json;
  using D = EnrollDevice;
  return json::Record<D>(
      "EnrollDevice", json::Member("hostname", &D::hostname),
      json::Member("manufacturer", &D::manufacturer), json::Member("model", &D::model),
      json::Member("serial_number", &D::serial_number),
      json::Member("hardware_fingerprint_sha256", &D::hardware_fingerprint_sha256));
}
constexpr auto DescribeJson(base::json::Tag<EnrollRequest>) {
  namespace json = base::json;
  using R = EnrollRequest;
  return json::Record<R>(
      "EnrollRequest", json::Member("enrollment_token", &R::enrollment_token, json::kOmitEmpty),
      json::Member("setup_code", &R::setup_code, json::kOmitEmpty),
      json::Member("customer", &R::customer, json::kOmitEmpty),
      json::Member("csr_pem", &R::csr_pem), json::Member("key_storage", &R::key_storage),
      json::Member("agent_version", &R::agent_version),
      json::Member("protocol_major", &R::protocol_major), json::Member("os", &R::os),
      json::Member("device", &R::device), json::Member("nonce", &R::nonce));
}
constexpr auto DescribeJson(base::json::Tag<EnrollAnswerDevice>) {
  namespace json = base::json;
  using D = EnrollAnswerDevice;
  return json::Record<D>("EnrollAnswerDevice", json::Member("id", &D::id),
                         json::Member("display_name", &D::display_name),
                         json::Member("organization_name", &D::organization_name),
                         json::Member("site_name", &D::site_name));
}
constexpr auto DescribeJson(base::json::Tag<EnrollResponse>) {
  namespace json = base::json;
  using R = EnrollResponse;
  return json::Record<R>(
      "EnrollResponse", json::Member("agent_id", &R::agent_id), json::Member("status", &R::status),
      json::Member("certificate_chain_pem", &R::certificate_chain_pem),
      json::Member("device", &R::device), json::Member("gateway_url", &R::gateway_url),
      json::Member("nonce", &R::nonce));
}

// The text member `type` of a problem description; "" when the body is not a JSON object or has
// no such text member.
std::string problemType(std::string_view body);

class AgentEnrolment final : public Enrolment {
 public:
  // `agent` outlives this object; `post` sends the enrolment request (NewHttpsPost in the
  // program, a stand-in in tests).
  AgentEnrolment(AgentServices& agent, inventory::Sources sources, HttpsPost post)
      : agent_(agent), sources_(std::move(sources)), post_(std::move(post)) {}

  // The loop of the file comment; the context's error when the service stops first.
  base::Result<config::State> ensureEnrolled(const base::Context& ctx,
                                             const config::Config& config) override;
  // One attempt; on success the chain and the state are stored, the token, the setup request
  // and the enroll result deleted.
  base::Result<config::State> enroll(const base::Context& ctx, const config::Config& config);
  // Fills the request's token, or its code and customer; errNoToken when there is neither (a
  // token file of white space only counts as none).
  base::Error enrollOrigin(EnrollRequest& request);
  // Deletes the token file and the setup request (missing files and errors ignored).
  void forgetOrigin();
  // Writes the enroll result file ("refused" or "retrying", the error's text, now in UTC).
  void reportEnroll(const std::string& status, const base::Error& err);
  // In the service, deletes the machine's agent keys that the enrolled state does not name
  // (all of them before an enrolment): an attempt ended by a kill leaves its new key behind.
  // Nothing is deleted while the state exists but does not read.
  void removeStrayKeys();

  // The attempt ensureEnrolled makes; enroll when unset. A seam for the tests of the wait.
  std::function<base::Result<config::State>(const base::Context&, const config::Config&)> attempt;

 private:
  AgentServices& agent_;
  inventory::Sources sources_;
  HttpsPost post_;
};

}  // namespace vls::core
