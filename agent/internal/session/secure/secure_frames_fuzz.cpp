// libFuzzer target: the worker's reading of request frames, and the request check, over any
// bytes. Built only with VLS_FUZZ.
//
// Properties: every request read, written again and read back, is the same request (the same
// JSON text) and gets the same verdict from ValidateSecureRequest; a request that passes has
// an event that secureInput accepts whenever its operation carries one; reading stops at the
// first error, never past the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/internal/session/secure/secure_checks.hpp"
#include "agent/internal/session/secure/secure_roundtrip_for_fuzz.hpp"

namespace {

using namespace vls;

base::Error check(const session::SecureRequest& req) {
  base::Error verdict = session::ValidateSecureRequest(req);
  if (!verdict && req.input && !session::secureInput(*req.input)) __builtin_trap();
  return verdict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  session::fuzzing::readAllAndRoundTrip<session::SecureRequest>(
      std::string(reinterpret_cast<const char*>(data), size), session::secure_frame::kRequest,
      session::secure_frame::kRequestLimit, check);
  return 0;
}
