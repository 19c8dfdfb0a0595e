/*
 * Checks how uninstall entries are read, classified and turned into commands. The first three
 * tests run tables through the pure functions and print the row's name or command on a failure.
 * ReadEntryTest runs ReadEntry against a fake registry filled with one entry in each view. Command
 * lines and French error texts are compared whole, so a change of wording or spacing in
 * uninstall.cpp has to be made here too.
 */
#include "agent/internal/inventory/uninstall.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/inventory/fixtures_for_tests.hpp"

namespace vls::inventory {
namespace {

using platform::Value;

// The upper-case form, which ProductCode must return even for an entry that spells it in lower
// case.
constexpr std::string_view kGuid = "{23170F69-40C1-2702-2201-000001000000}";
constexpr std::string_view kSystem32 = "C:\\Windows\\System32";

TEST(SplitCommandTest, Cases) {
  struct Case {
    std::string_view command;
    SplitCommandLine want;
  };
  // The unquoted rows cover both cuts: after ".EXE", past the space in "Program Files", and at the
  // first space when there is no ".exe". A missing closing quote empties both parts instead of
  // guessing where the path ends. In the last row "İ" takes two bytes, so ".exe" is at 2 and the
  // cut at 6; an offset taken from a lower-cased copy could differ, as the letter's length changes
  // with its case.
  const Case cases[] = {
      {"", {"", ""}},
      {"   ", {"", ""}},
      {"\"C:\\Program Files\\Foo\\unins000.exe\"", {"C:\\Program Files\\Foo\\unins000.exe", ""}},
      {"  \"C:\\A B\\u.exe\"   /S  /x ", {"C:\\A B\\u.exe", "/S  /x"}},
      {"\"C:\\no closing quote.exe /S", {"", ""}},
      {"C:\\Program Files\\Foo\\Uninst.EXE /S", {"C:\\Program Files\\Foo\\Uninst.EXE", "/S"}},
      {"MsiExec.exe /X{1234}", {"MsiExec.exe", "/X{1234}"}},
      {"C:\\Tools\\remove --all now", {"C:\\Tools\\remove", "--all now"}},
      {"remove", {"remove", ""}},
      {"İ.exe /q", {"İ.exe", "/q"}},  // offsets are those of the text, whatever its case
  };
  for (const Case& c : cases) EXPECT_EQ(SplitCommand(c.command), c.want) << c.command;
}

TEST(UninstallKindTest, Cases) {
  struct Case {
    const char* name;
    UninstallEntry entry;
    std::string_view kind;
    std::string_view product_code;
  };
  // Same digits as kGuid with small letters, so the rows that use it also check the change to
  // upper case.
  const std::string lower_guid = "{23170f69-40c1-2702-2201-000001000000}";
  // Several rows fix the order of the rules. The agent's row has a quiet command and would be
  // "quiet" if its name were tested later; the msiexec row has a quiet command too and must still
  // be "msi". Other rows take away one condition at a time, such as the installer flag, the GUID
  // or the "_is1" ending, and expect "".
  const Case cases[] = {
      {"the agent itself, any case",
       {.subkey = "velistoagent",
        .quiet_uninstall_string = "\"C:\\V\\u.exe\" /S",
        .windows_installer = true},
       "",
       ""},
      {"Windows Installer entry named by its product code",
       {.subkey = lower_guid, .windows_installer = true},
       "msi",
       kGuid},
      {"product code name without the installer flag", {.subkey = lower_guid}, "", ""},
      {"installer flag, name not a product code",
       {.subkey = "7-Zip", .windows_installer = true},
       "",
       ""},
      {"msiexec uninstall string",
       {.subkey = "Foo",
        .uninstall_string = "MsiExec.exe /I" + lower_guid,
        .quiet_uninstall_string = "\"C:\\Foo\\q.exe\""},
       "msi",
       kGuid},
      {"msiexec without a GUID", {.subkey = "Foo", .uninstall_string = "msiexec /x foo"}, "", ""},
      {"a GUID without msiexec",
       {.subkey = "Foo", .uninstall_string = "C:\\u.exe " + lower_guid},
       "",
       ""},
      {"quiet command",
       {.subkey = "Foo", .quiet_uninstall_string = "\"C:\\Foo\\u.exe\" /S"},
       "quiet",
       ""},
      {"quiet command without closing quote",
       {.subkey = "Foo", .quiet_uninstall_string = "\"C:\\Foo\\u.exe /S"},
       "",
       ""},
      {"Inno Setup",
       {.subkey = "Foo_is1", .uninstall_string = "\"C:\\Program Files\\Foo\\unins000.exe\""},
       "inno",
       ""},
      {"Inno Setup, any case",
       {.subkey = "FOO_IS1", .uninstall_string = "C:/Foo/UNINS012.EXE"},
       "inno",
       ""},
      {"Inno name without _is1",
       {.subkey = "Foo", .uninstall_string = "C:\\Foo\\unins000.exe"},
       "",
       ""},
      {"_is1 with another uninstaller",
       {.subkey = "Foo_is1", .uninstall_string = "C:\\Foo\\unins00.exe"},
       "",
       ""},
      {"nothing silent", {.subkey = "Foo", .uninstall_string = "C:\\Foo\\uninstall.exe"}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UninstallKind(c.entry), c.kind) << c.name;
    // Checked beside the kind because the two go together: outside the agent's entry, "msi" means
    // exactly that the product code is not empty.
    EXPECT_EQ(ProductCode(c.entry), c.product_code) << c.name;
  }
}

TEST(UninstallCommandTest, Cases) {
  struct Case {
    const char* name;
    UninstallEntry entry;
    std::string_view system_directory;
    UninstallProgram want;  // or
    // Empty when the row expects success and `want` is compared; otherwise `want` stays at its
    // default and is not read.
    std::string_view error;
  };
  const std::string msiexec = "C:\\Windows\\System32\\msiexec.exe";
  const Case cases[] = {
      {"msi, lower-case product code",
       {.subkey = "{23170f69-40c1-2702-2201-000001000000}", .windows_installer = true},
       "C:\\Windows\\System32\\\\",
       {msiexec,
        "\"" + msiexec + "\" /x " + std::string(kGuid) + " /qn /norestart REBOOT=ReallySuppress"}},
      {"inno",
       {.subkey = "Foo_is1", .uninstall_string = "\"C:\\Program Files\\Foo\\unins000.exe\""},
       kSystem32,
       {"C:\\Program Files\\Foo\\unins000.exe",
        "\"C:\\Program Files\\Foo\\unins000.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART"}},
      {"inno without a drive path",
       {.subkey = "Foo_is1", .uninstall_string = "unins000.exe"},
       kSystem32,
       {},
       "désinstalleur introuvable"},
      {"inno with a quote in its path",
       {.subkey = "Foo_is1", .uninstall_string = "C:\\Foo\" /x \"\\unins000.exe"},
       kSystem32,
       {},
       "désinstalleur introuvable"},
      {"quiet with arguments",
       {.subkey = "Foo", .quiet_uninstall_string = "\"C:\\Foo\\u.exe\"  /S /norestart"},
       kSystem32,
       {"C:\\Foo\\u.exe", "\"C:\\Foo\\u.exe\" /S /norestart"}},
      {"quiet without arguments",
       {.subkey = "Foo", .quiet_uninstall_string = "D:\\u.exe"},
       kSystem32,
       {"D:\\u.exe", "\"D:\\u.exe\""}},
      {"quiet bare MsiExec.exe runs the system's",
       {.subkey = "Foo", .quiet_uninstall_string = "MsiExec.exe /X{ABC} /qn"},
       kSystem32,
       {msiexec, "\"" + msiexec + "\" /X{ABC} /qn"}},
      {"quiet bare msiexec",
       {.subkey = "Foo", .quiet_uninstall_string = "msiexec /x{ABC}"},
       kSystem32,
       {msiexec, "\"" + msiexec + "\" /x{ABC}"}},
      {"quiet bare uninst.exe",
       {.subkey = "Foo", .quiet_uninstall_string = "uninst.exe /S"},
       kSystem32,
       {},
       "commande de désinstallation de l'éditeur inutilisable (chemin incomplet)"},
      {"quiet relative path",
       {.subkey = "Foo", .quiet_uninstall_string = "bin\\u.exe /S"},
       kSystem32,
       {},
       "commande de désinstallation de l'éditeur inutilisable (chemin incomplet)"},
      {"the agent",
       {.subkey = "VelistoAgent", .uninstall_string = "C:\\V\\vls-agent.exe"},
       kSystem32,
       {},
       "l'agent VELISTO ne se désinstalle pas depuis la console"},
      {"nothing silent",
       {.subkey = "Foo", .uninstall_string = "C:\\Foo\\setup.exe /remove"},
       kSystem32,
       {},
       "ce logiciel ne propose pas de désinstallation silencieuse : désinstallez-le en prenant "
       "la main"},
  };
  for (const Case& c : cases) {
    auto program = UninstallCommand(c.entry, c.system_directory);
    if (c.error.empty()) {
      // ASSERT leaves the test at once, which is needed because the next lines read through
      // `program`; the rows that follow are then not run.
      ASSERT_TRUE(program) << c.name << ": " << program.error().message();
      EXPECT_EQ(program->executable, c.want.executable) << c.name;
      EXPECT_EQ(program->command_line, c.want.command_line) << c.name;
    } else {
      ASSERT_FALSE(program) << c.name;
      EXPECT_EQ(program.error().message(), c.error) << c.name;
    }
  }
}

// Gives each test a fresh registry, so a failure planted by one does not reach another. The 64-bit
// view holds a program named by kGuid and the 32-bit view holds "Foo_is1"; neither name exists in
// the other view, which lets a test notice a lookup in the wrong one.
class ReadEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string key64 = std::string(kUninstallKey64) + "\\" + std::string(kGuid);
    // The outer spaces check that texts are trimmed.
    SetRegistryValue(registry_, key64, "DisplayName", Value::String("  7-Zip 22.01  "));
    // Stored as an expandable string, unlike the other texts, to check that this type is read as
    // well.
    SetRegistryValue(registry_, key64, "UninstallString",
                     Value::ExpandString("MsiExec.exe /X" + std::string(kGuid)));
    SetRegistryValue(registry_, key64, "WindowsInstaller", Value::Dword(1));
    std::string key32 = std::string(kUninstallKey32) + "\\Foo_is1";
    SetRegistryValue(registry_, key32, "DisplayName", Value::String("Foo"));
    SetRegistryValue(registry_, key32, "QuietUninstallString", Value::String(" \"C:\\u.exe\" /S"));
    // Text and not an integer: ReadEntry must report windows_installer as false although it reads
    // "1".
    SetRegistryValue(registry_, key32, "WindowsInstaller", Value::String("1"));
  }

  platform::FakeRegistry registry_;
};

TEST_F(ReadEntryTest, ReadsBothViews) {
  auto entry = ReadEntry(registry_, "64:" + std::string(kGuid));
  ASSERT_TRUE(entry) << entry.error().message();
  // quiet_uninstall_string is left out, so a value missing from the registry must come back as an
  // empty string.
  EXPECT_EQ(*entry, (UninstallEntry{.subkey = std::string(kGuid),
                                    .display_name = "7-Zip 22.01",
                                    .uninstall_string = "MsiExec.exe /X" + std::string(kGuid),
                                    .windows_installer = true}));
  // Asked for in another case than the stored "Foo_is1": the key is found, and the entry keeps the
  // spelling of the request.
  entry = ReadEntry(registry_, "32:foo_IS1");
  ASSERT_TRUE(entry) << entry.error().message();
  EXPECT_EQ(*entry, (UninstallEntry{.subkey = "foo_IS1",
                                    .display_name = "Foo",
                                    .quiet_uninstall_string = "\"C:\\u.exe\" /S",
                                    .windows_installer = false}));
  // 0x101 is the query right 0x1 with the 64-bit view flag 0x100, expected for the 32-bit branch
  // too.
  EXPECT_THAT(registry_.Calls(),
              ::testing::Contains("OpenKey HKEY_LOCAL_MACHINE\\" + std::string(kUninstallKey32) +
                                  "\\foo_IS1 0x101"));
}

TEST_F(ReadEntryTest, Errors) {
  // Covers a prefix with no name, names holding a separator, and keys without a known prefix,
  // including ones shorter than a prefix.
  for (std::string_view key :
       {"64:", "32:", "64:a\\b", "32:..\\x", "64:a/b", "ab:Foo", "Foo", "", "6:Foo"}) {
    auto entry = ReadEntry(registry_, key);
    ASSERT_FALSE(entry) << key;
    // Compared by text because this error is local to uninstall.cpp; errAbsent is in the header
    // and can be tested with base::Is.
    EXPECT_EQ(entry.error().message(), "logiciel inconnu") << key;
  }
  auto absent = ReadEntry(registry_, "64:Foo_is1");  // in the other view only
  ASSERT_FALSE(absent);
  EXPECT_TRUE(base::Is(absent.error(), errAbsent));

  // The key exists, as SetUp wrote it, so the error below can come only from this planted failure.
  registry_.FailOn(platform::FakeRegistry::Op::kOpenKey, platform::RootKey::kLocalMachine,
                   std::string(kUninstallKey32) + "\\Foo_is1", platform::ErrAccessDenied);
  auto denied = ReadEntry(registry_, "32:Foo_is1");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), platform::ErrAccessDenied));
  // Taking a refused key for an absent one would report a program as removed while it is still
  // installed.
  EXPECT_FALSE(base::Is(denied.error(), errAbsent));
}

}  // namespace
}  // namespace vls::inventory
