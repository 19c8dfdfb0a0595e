// libFuzzer target: the frames the service reads from the secure worker (responses) and the one
// the worker reads first (the configuration), over any bytes. Built only with VLS_FUZZ.
//
// Properties: every record read, written again and read back, is the same record (the same
// JSON text) and gets the same verdict from its check; a response that passes carries an error
// code of lower-case letters and "_", and no frame unless the desktop is active; reading stops
// at the first error, never past the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/session/secure_checks.hpp"
#include "agent/internal/session/secure_frames.hpp"
#include "agent/internal/session/secure_pipe_conn.hpp"

namespace {

using namespace vls;

std::unique_ptr<session::pipeSecureConn> connOver(std::string input,
                                                  platform::FakeReadingEnd** raw = nullptr) {
  auto end = std::make_unique<platform::FakeReadingEnd>(std::move(input));
  if (raw) *raw = end.get();
  return std::make_unique<session::pipeSecureConn>(std::move(end));
}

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
  auto reader = connOver(std::move(input));
  for (;;) {
    T record;
    if (session::readSecureJSON(*reader, type, record, limit)) break;
    const base::Error verdict = check(record);

    platform::FakeReadingEnd* written = nullptr;
    auto writer = connOver("", &written);
    // Escaping may make the text longer than what was read: no limit for the copy.
    if (session::writeSecureJSON(*writer, type, record, 1u << 30)) __builtin_trap();
    auto back = connOver(written->Written());
    T again;
    if (session::readSecureJSON(*back, type, again, 1u << 30)) __builtin_trap();
    base::Result<std::string> first = base::json::Marshal(record);
    base::Result<std::string> copy = base::json::Marshal(again);
    if (!first || !copy || *first != *copy) __builtin_trap();
    if (check(again) != verdict) __builtin_trap();
  }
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
