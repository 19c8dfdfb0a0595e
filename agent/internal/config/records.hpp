// The JSON records of the data directory: configuration, enrolled state, health, setup request
// and enroll result.
//
// Each record is described once for base/json.hpp; the description fixes the member order and
// which members are left out when empty. Files hold them as writeJSON writes them (json_file.hpp):
// two-space indentation, no final line break, "<", ">" and "&" escaped, times in RFC 3339 with
// nanoseconds (trailing zeros dropped). Writers store UTC times; an unset time is written as the
// zero time "0001-01-01T00:00:00Z" unless the member is optional.
//
// Plain values: copy them freely and use them from any thread.
#pragma once

#include <optional>
#include <string>

#include "agent/internal/config/cert_pool.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "shared/protocol/enroll_customer.hpp"

namespace vls::config {

// config.json: the gateway to enrol with and the CA certificates to pin for it.
struct Config {
  std::string server_url;     // the gateway's https base URL, used for enrolment
  std::string server_ca_pem;  // PEM text of the CA certificates; nothing else is trusted

  // No error when server_url is an https URL with a host (the scheme compared without regard to
  // case) and CAPool succeeds; otherwise "server_url doit être une URL https://" or CAPool's
  // error as it is.
  base::Error Validate() const;

  // The pool that every connection to the gateway trusts, built from server_ca_pem alone (no
  // system roots). Every PEM block is parsed as an X.509 certificate whatever its label; text
  // outside blocks is skipped. Errors: "CA serveur invalide: <parser error>" (the parser's error
  // wrapped) for a block that does not decode or parse, "le certificat épinglé n'est pas une CA"
  // for a certificate without the CA basic constraint, "aucune CA serveur épinglée" when no
  // block is found.
  base::Result<CertPool> CAPool() const;

  friend bool operator==(const Config&, const Config&) = default;
};

// state/agent.json: the identity the gateway gave at enrolment.
struct State {
  std::string agent_id;
  std::string status;  // "ACTIVE", "PENDING_APPROVAL" or "REVOKED"
  std::string display_name;
  std::string organization_name;
  std::string site_name;
  std::string gateway_url;   // the wss URL of the agent connection
  std::string key_provider;  // the key storage provider holding the device key
  std::string key_name;      // the persisted key's name
  bool key_machine = false;  // the key is a machine-wide key
  base::Time enrolled_at;

  friend bool operator==(const State&, const State&) = default;
};

// state/health.json: what the service is doing, for the wizard, the maintenance commands and the
// self-update.
struct Health {
  std::string version;
  std::string agent_id;  // left out when empty
  // "enrolling", "connecting", "connected", "disconnected", "revoked" or "stopped"
  std::string status;
  std::string detail;  // left out when empty
  base::Time updated_at;
  std::optional<base::Time> connected_at;            // left out when absent
  std::optional<base::Time> last_heartbeat_at;       // left out when absent
  std::optional<base::Time> certificate_expires_at;  // left out when absent
  int active_sessions = 0;

  friend bool operator==(const Health&, const Health&) = default;
};

// state/setup.json: the installation code and the customer, left by the setup wizard for the
// service's enrolment.
struct SetupRequest {
  std::string code;
  protocol::EnrollCustomer customer;

  friend bool operator==(const SetupRequest&, const SetupRequest&) = default;
};

// state/enroll-result.json: how the last enrolment attempt ended, for the wizard.
struct EnrollResult {
  std::string status;  // "refused" or "retrying"
  std::string detail;  // the error text of the attempt
  base::Time at;

  friend bool operator==(const EnrollResult&, const EnrollResult&) = default;
};

constexpr auto DescribeJson(base::json::Tag<Config>) {
  namespace json = base::json;
  return json::Record<Config>("Config",  //
                              json::Member("server_url", &Config::server_url),
                              json::Member("server_ca_pem", &Config::server_ca_pem));
}

constexpr auto DescribeJson(base::json::Tag<State>) {
  namespace json = base::json;
  return json::Record<State>(
      "State",  //
      json::Member("agent_id", &State::agent_id), json::Member("status", &State::status),
      json::Member("display_name", &State::display_name),
      json::Member("organization_name", &State::organization_name),
      json::Member("site_name", &State::site_name),
      json::Member("gateway_url", &State::gateway_url),
      json::Member("key_provider", &State::key_provider),
      json::Member("key_name", &State::key_name), json::Member("key_machine", &State::key_machine),
      json::Member("enrolled_at", &State::enrolled_at));
}

constexpr auto DescribeJson(base::json::Tag<Health>) {
  namespace json = base::json;
  return json::Record<Health>(
      "Health",  //
      json::Member("version", &Health::version),
      json::Member("agent_id", &Health::agent_id, json::kOmitEmpty),
      json::Member("status", &Health::status),
      json::Member("detail", &Health::detail, json::kOmitEmpty),
      json::Member("updated_at", &Health::updated_at),
      json::Member("connected_at", &Health::connected_at, json::kOmitEmpty),
      json::Member("last_heartbeat_at", &Health::last_heartbeat_at, json::kOmitEmpty),
      json::Member("certificate_expires_at", &Health::certificate_expires_at, json::kOmitEmpty),
      json::Member("active_sessions", &Health::active_sessions));
}

constexpr auto DescribeJson(base::json::Tag<SetupRequest>) {
  namespace json = base::json;
  return json::Record<SetupRequest>("SetupRequest",  //
                                    json::Member("code", &SetupRequest::code),
                                    json::Member("customer", &SetupRequest::customer));
}

constexpr auto DescribeJson(base::json::Tag<EnrollResult>) {
  namespace json = base::json;
  return json::Record<EnrollResult>("EnrollResult",  //
                                    json::Member("status", &EnrollResult::status),
                                    json::Member("detail", &EnrollResult::detail),
                                    json::Member("at", &EnrollResult::at));
}

}  // namespace vls::config
