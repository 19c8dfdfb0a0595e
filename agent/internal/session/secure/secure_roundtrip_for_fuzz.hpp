// The round trip that the secure worker's fuzz targets check on every record they read: read
// from any bytes, written again, read back, the same record (the same JSON text) with the same
// verdict of `check`; reading stops at the first error, never past the input. For *_fuzz.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/session/secure/secure_frames.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "base/json.hpp"

namespace vls::session::fuzzing {

inline std::unique_ptr<pipeSecureConn> connOver(std::string input,
                                                platform::FakeReadingEnd** raw = nullptr) {
  auto end = std::make_unique<platform::FakeReadingEnd>(std::move(input));
  if (raw) *raw = end.get();
  return std::make_unique<pipeSecureConn>(std::move(end));
}

template <typename T, typename Check>
void readAllAndRoundTrip(std::string input, char type, uint32_t limit, Check check) {
  auto reader = connOver(std::move(input));
  for (;;) {
    T record;
    if (readSecureJSON(*reader, type, record, limit)) break;
    const base::Error verdict = check(record);

    platform::FakeReadingEnd* written = nullptr;
    auto writer = connOver("", &written);
    // Escaping may make the text longer than what was read: no limit for the copy.
    if (writeSecureJSON(*writer, type, record, 1u << 30)) __builtin_trap();
    auto back = connOver(written->Written());
    T again;
    if (readSecureJSON(*back, type, again, 1u << 30)) __builtin_trap();
    base::Result<std::string> first = base::json::Marshal(record);
    base::Result<std::string> copy = base::json::Marshal(again);
    if (!first || !copy || *first != *copy) __builtin_trap();
    if (check(again) != verdict) __builtin_trap();
  }
}

}  // namespace vls::session::fuzzing
