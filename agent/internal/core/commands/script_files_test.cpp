/*
 * Pins the exact names and bytes of the script files through tables of inputs and expected
 * results. The headers are written out in full instead of reusing the constants, so changing a
 * header fails here until the expected text is changed too.
 */
#include "agent/internal/core/commands/script_files.hpp"

#include <gtest/gtest.h>

namespace vls::core {
namespace {

TEST(ScriptBaseName, KeepsOnlyLettersDigitsDashAndUnderscore) {
  struct Case {
    std::string id;
    std::string name;
  };
  // Each replaced character gives its own "_" and runs are not merged: "../../evil" starts with
  // six, and the ":\" of a drive gives two. An empty id stays empty.
  const Case cases[] = {
      {"cmd-2024_01-AbZ09", "cmd-2024_01-AbZ09"},
      {"../../evil", "______evil"},
      {"a/b\\c:d", "a_b_c_d"},
      {"C:\\Windows\\x", "C__Windows_x"},
      {"id with blanks.txt", "id_with_blanks_txt"},
      {"\xC3\xA9t\xC3\xA9", "_t_"},  // one "_" per character, not per byte
      {"a\xFF\xFE"
       "b",
       "a__b"},  // an invalid byte counts as one character
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptBaseName(c.id), c.name) << c.id;
}

TEST(CmdScriptContent, HeaderThenCrLfEverywhereThenAFinalCrLf) {
  struct Case {
    const char* what;
    std::string script;
    std::string body;
  };
  // The final CR LF is added even when the script already ends with one, hence the doubled ending
  // in the second row.
  const Case cases[] = {
      {"LF", "echo un\necho deux", "echo un\r\necho deux\r\n"},
      {"CR LF", "echo un\r\necho deux\r\n", "echo un\r\necho deux\r\n\r\n"},
      {"mixed", "a\r\nb\nc", "a\r\nb\r\nc\r\n"},
      {"lone CR kept", "a\rb", "a\rb\r\n"},
      {"CR CR LF", "a\r\r\nb", "a\r\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cmdScriptContent(c.script), "@echo off\r\nchcp 65001 >nul\r\n" + c.body);
  }
}

TEST(PowerShellScriptContent, ByteOrderMarkHeaderScriptUnchangedFinalCrLf) {
  // The lone LF after Get-Date survives: unlike the cmd form, line endings are not converted.
  EXPECT_EQ(powershellScriptContent("Get-Date\nGet-Item .\r\n"),
            "\xEF\xBB\xBF"
            "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
            "$OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
            "$ProgressPreference = 'SilentlyContinue'\r\n"
            "Get-Date\nGet-Item .\r\n\r\n");
}

TEST(AgentScriptContent, StopsAtTheFirstErrorAndAddsNothingAtTheEnd) {
  EXPECT_EQ(agentScriptContent("Write-Output 1\n"),
            "\xEF\xBB\xBF"
            "$ErrorActionPreference = 'Stop'\r\n"
            "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
            "$OutputEncoding = [System.Text.Encoding]::UTF8\r\n"
            "$ProgressPreference = 'SilentlyContinue'\r\n"
            "Write-Output 1\n");
}

}  // namespace
}  // namespace vls::core
