// libFuzzer target: the frames the service reads from the secure worker (responses) and the one
// the worker reads first (the configuration), over any bytes. Built only with VLS_FUZZ.
//
// Properties: every record read, written again and read back, is the same record (the same
// JSON text) and gets the same verdict from its check; a response that passes carries an error
// code of lower-case letters and "_", and no frame unless the desktop is active; reading stops
// at the first error, never past the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/internal/session/secure/secure_checks.hpp"
#include "agent/internal/session/secure/secure_roundtrip_for_fuzz.hpp"

namespace {

using namespace vls;

base::Error check(const session::SecureConfig& cfg) { return session::validateSecureConfig(cfg); }
base::Error check(const session::SecureResponse& resp) {
  base::Error verdict = session::validateSecureResponse(resp);
  if (!verdict) {
    for (char c : resp.error) {
      if (!(c >= 'a' && c <= 'z') && c != '_') __builtin_trap();
    }
    if (resp.error.size() > 64 || (!resp.frame.empty() && !resp.active)) __builtin_trap();
  }
  return verdict;
}

template <typename T>
void readAll(std::string input, char type, uint32_t limit) {
  session::fuzzing::readAllAndRoundTrip<T>(std::move(input), type, limit,
                                           [](const T& record) { return check(record); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    readAll<session::SecureConfig>(std::move(input), session::secure_frame::kConfig,
                                   session::secure_frame::kConfigLimit);
  } else {
    readAll<session::SecureResponse>(std::move(input), session::secure_frame::kResponse,
                                     session::secure_frame::kResponseLimit);
  }
  return 0;
}
