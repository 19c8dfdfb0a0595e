/*
 * Turns a Windows command line into arguments and arguments back into a line. BuildCommandLine
 * writes the first argument by the program-name rule and passes the others through EscapeArg;
 * SplitCommandLine reads in two phases, the program name first, then a loop that weighs
 * backslashes and quotes together. No state is shared, but writer and reader must change together,
 * or arguments no longer survive the round trip.
 */
#include "agent/internal/platform/command_line.hpp"

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  if (line.empty()) return args;
  size_t i = 0;

  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      program += c;
    }
  }
  // Pushed even when empty: a line that starts with a blank yields "" as its program name.
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    quoted = false;
    while (i < line.size()) {
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        // Four backslashes before a quote give two and toggle quoting; five give two and a literal
        // quote.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(backslashes, '\\');
      if (i >= line.size() || (!quoted && IsBlank(line[i]))) break;
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::string EscapeArg(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  bool needs_backslash = false;
  bool has_blank = false;
  for (char c : arg) {
    if (c == '"' || c == '\\') needs_backslash = true;
    if (IsBlank(c)) has_blank = true;
  }
  if (!needs_backslash && !has_blank) return std::string(arg);
  if (!needs_backslash) return "\"" + std::string(arg) + "\"";

  std::string out;
  if (has_blank) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      // The append below writes each backslash once, so the count says how many to add: for one
      // backslash then a quote, two more make three.
      ++backslashes;
    } else if (c == '"') {
      // The backslashes before a quote are doubled, and the quote itself escaped.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (has_blank) {
    // Backslashes before the closing quote are doubled so that it stays a closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

base::Result<std::string> BuildCommandLine(const std::vector<std::string>& args) {
  std::string line;
  if (args.empty()) return line;
  const std::string& program = args.front();
  if (program.find('"') != std::string::npos) return base::Fail(ErrInvalidParameter);
  bool needs_quotes = program.empty() || program.find_first_of(" \t") != std::string::npos;
  line = needs_quotes ? "\"" + program + "\"" : program;
  for (size_t i = 1; i < args.size(); ++i) {
    line += ' ';
    line += EscapeArg(args[i]);
  }
  return line;
}

}  // namespace vls::platform
