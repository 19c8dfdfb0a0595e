/*
 * Builds the name and bytes of script files in memory, without touching the disk; each content
 * function starts from a fixed header and appends the script.
 */
#include "agent/internal/core/commands/script_files.hpp"

#include "base/utf8.hpp"

namespace vls::core {
namespace {

bool keptInName(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_';
}

}  // namespace

std::string scriptBaseName(std::string_view id) {
  std::string name;
  name.reserve(id.size());
  while (!id.empty()) {
    base::DecodedRune r = base::DecodeRune(id);
    // Stepping by the decoded width makes a two-byte "é" one "_", not two.
    name.push_back(keptInName(r.rune) && r.width == 1 ? static_cast<char>(r.rune) : '_');
    id.remove_prefix(r.width);
  }
  return name;
}

std::string cmdScriptContent(std::string_view script) {
  std::string out(kCmdScriptHeader);
  out.reserve(out.size() + script.size() + script.size() / 16 + 2);
  for (size_t i = 0; i < script.size(); ++i) {
    char c = script[i];
    // Only the CR directly before an LF is skipped, and the LF then puts one back: "\r\r\n" comes
    // out unchanged, never with a third CR.
    if (c == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;  // CR LF -> LF
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  out.append("\r\n");
  return out;
}

std::string powershellScriptContent(std::string_view script) {
  std::string out(kPowerShellScriptHeader);
  out.append(script);
  out.append("\r\n");
  return out;
}

std::string agentScriptContent(std::string_view body) {
  std::string out(kAgentScriptHeader);
  out.append(body);
  return out;
}

}  // namespace vls::core
