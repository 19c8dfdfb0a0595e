/*
 * Parses a desktop request from JSON and hands it back only if its size, JSON, choice between
 * worker and sas, and operation pass, in that order, stopping at the first failure. A decoding
 * error is passed on as it came; the other refusals use the fixed errors below.
 */
#include <string>

#include "agent/internal/session/secure/desktop_messages.hpp"

namespace vls::session {
namespace {

const base::Error errBadDesktopRequest = base::New("demande de bureau invalide");
const base::Error errSeveralRequests = base::New("demande multiple");
const base::Error errAmbiguousRequest = base::New("opération de bureau ambiguë");
const base::Error errForbiddenOperation = base::New("opération de bureau interdite");

// The match is exact and case-sensitive, so "Input" is refused.
bool allowedOperation(std::string_view op) {
  for (std::string_view allowed : {"input", "dinput", "status", "capture", "release", "drelease"}) {
    if (op == allowed) return true;
  }
  return false;
}

}  // namespace

base::Result<DesktopRequest> parseDesktopRequest(std::string_view payload) {
  if (payload.empty() || payload.size() > kMaxDesktopRequest) {
    return base::Fail(errBadDesktopRequest);
  }
  DesktopRequest request;
  // The first value alone is decoded here, so that a second one is told apart from bad JSON.
  if (base::Error err = base::json::Unmarshal(
          payload, request, {.disallow_unknown_fields = true, .first_value_only = true})) {
    return base::Fail(std::move(err));
  }
  if (!base::json::Valid(payload)) return base::Fail(errSeveralRequests);
  // Exactly one must be set: both (true == true) and neither (false == false) are refused.
  if (request.worker.has_value() == request.sas) return base::Fail(errAmbiguousRequest);
  if (request.worker && !allowedOperation(request.worker->op)) {
    return base::Fail(errForbiddenOperation);
  }
  return request;
}

}  // namespace vls::session
