// libFuzzer target: what the Windows Update scripts print, over any bytes: the scan's JSON array
// and the installation's lines with their restart marker. Built only with VLS_FUZZ.
//
// Properties: a scan read has at most 200 updates, each text within its bound, and the message
// it makes is one the gateway can read back as it is (its texts UTF-8); an installation's output
// keeps no marker line and no CR LF, and holds no space at either end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/core/commands/windows_update.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vls;
  const std::string_view output(reinterpret_cast<const char*>(data), size);

  agentv1::WindowsUpdates scan;
  core::readScanOutput(output, scan);
  if (scan.pending_size() > static_cast<int>(core::kMaxPendingUpdates)) __builtin_trap();
  if (scan.pending_size() > 0 && !scan.error().empty()) __builtin_trap();
  for (const agentv1::PendingUpdate& p : scan.pending()) {
    if (base::RuneCount(p.title()) > 400 || base::RuneCount(p.kb()) > 16 ||
        base::RuneCount(p.severity()) > 20) {
      __builtin_trap();
    }
  }
  std::string wire;
  if (!scan.SerializeToString(&wire)) __builtin_trap();
  agentv1::WindowsUpdates back;
  if (!back.ParseFromString(wire) || back.SerializeAsString() != wire) __builtin_trap();

  const std::string text = core::withoutRestartMarker(output);
  if (text.find("\r\n") != std::string::npos) __builtin_trap();
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).starts_with("REDEMARRAGE=")) {
      __builtin_trap();
    }
    start = end + 1;
  }
  if (base::TrimSpace(text) != text) __builtin_trap();
  return 0;
}
