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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = connOver(std::string(reinterpret_cast<const char*>(data), size));
  for (;;) {
    session::SecureRequest req;
    if (session::readSecureJSON(*reader, session::secure_frame::kRequest, req,
                                session::secure_frame::kRequestLimit)) {
      break;
    }
    const base::Error verdict = session::ValidateSecureRequest(req);
    if (!verdict && req.input && !session::secureInput(*req.input)) __builtin_trap();

    platform::FakeReadingEnd* written = nullptr;
    auto writer = connOver("", &written);
    // Escaping may make the text longer than what was read: no limit for the copy.
    if (session::writeSecureJSON(*writer, session::secure_frame::kRequest, req, 1u << 30)) {
      __builtin_trap();
    }
    auto back = connOver(written->Written());
    session::SecureRequest again;
    if (session::readSecureJSON(*back, session::secure_frame::kRequest, again, 1u << 30)) {
      __builtin_trap();
    }
    base::Result<std::string> first = base::json::Marshal(req);
    base::Result<std::string> copy = base::json::Marshal(again);
    if (!first || !copy || *first != *copy) __builtin_trap();
    const base::Error second = session::ValidateSecureRequest(again);
    if (second != verdict) __builtin_trap();
  }
  return 0;
}
