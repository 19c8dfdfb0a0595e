// The script files the agent writes for cmd.exe and Windows PowerShell: their names and their
// exact bytes.
//
// A technician's cmd script gets a header that silences echo and switches the console to UTF-8,
// and CR LF line endings, which cmd.exe needs to read labels and multi-line blocks correctly.
// A PowerShell script (the "powershell" and "sh" shells both run under Windows PowerShell) gets
// the UTF-8 byte-order mark, without which Windows PowerShell 5 reads the file in the ANSI code
// page, and a header making its output UTF-8; the script's own line endings are kept. Scripts
// written by the agent itself also stop at the first error.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vls::core {

inline constexpr std::string_view kCmdScriptHeader = "@echo off\r\nchcp 65001 >nul\r\n";
inline constexpr std::string_view kPowerShellScriptHeader =
    "\xEF\xBB\xBF"
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
    "$OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
    "$ProgressPreference = 'SilentlyContinue'\r\n";
inline constexpr std::string_view kAgentScriptHeader =
    "\xEF\xBB\xBF"
    "$ErrorActionPreference = 'Stop'\r\n"
    "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
    "$OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
    "$ProgressPreference = 'SilentlyContinue'\r\n";

// The file base name for a command id: every character (code point; an invalid byte counts as
// one) other than an ASCII letter, a digit, "-" and "_" becomes "_", so no id can name a path
// outside the commands folder.
std::string scriptBaseName(std::string_view id);

// The header, then `script` with every line ending made CR LF (CR LF first made LF, then every
// LF made CR LF; a lone CR stays), then a final CR LF. No byte-order mark.
std::string cmdScriptContent(std::string_view script);

// The PowerShell header (with its byte-order mark), `script` unchanged, then a final CR LF.
std::string powershellScriptContent(std::string_view script);

// The agent's own header (with its byte-order mark), then `body` unchanged (nothing added).
std::string agentScriptContent(std::string_view body);

}  // namespace vls::core
