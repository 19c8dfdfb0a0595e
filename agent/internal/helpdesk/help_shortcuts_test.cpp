/*
 * Checks the link's bytes first, then what the shortcut functions do with them on disk. The
 * builder tests walk the output by offsets: fixed header, optional identifier list, LinkInfo,
 * counted strings, extra blocks, each offset resting on the sizes before it. On systems other than
 * Windows, a separate reader run through Python confirms the same fields, and a fixture with
 * temporary folders drives EnsureShortcuts and RemoveShortcuts, telling a rewrite from an
 * untouched file by its inode. An empty base::Error is success, hence the ASSERT_FALSE around the
 * calls.
 */
#include "agent/internal/helpdesk/help_shortcuts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "agent/internal/helpdesk/shortcut_link.hpp"
#include "agent/internal/platform/fake/fake_known_folders.hpp"
#include "agent/internal/platform/host_program_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::helpdesk {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgram = "C:\\Program Files\\VELISTO\\vls-agent.exe";
constexpr std::string_view kProgramDir = "C:\\Program Files\\VELISTO";

// Little-endian, from the highest byte down: 4C 00 00 00 gives 0x4C. The cast keeps bytes from
// 0x80 up from being sign-extended, and `at` throws on a link that is too short instead of reading
// past it.
uint32_t u32At(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b.at(at + i));
  return v;
}
uint16_t u16At(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b.at(at)) |
                               (static_cast<unsigned char>(b.at(at + 1)) << 8));
}

[[maybe_unused]] std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Program and icon are the same path. A refused target fails the test and gives an empty string,
// on which the readers above throw.
std::string programLink(const platform::KnownFolders& shell, std::string_view target) {
  auto link =
      buildLink(shell, target, kShortcutArguments, kProgramDir, target, kShortcutDescription);
  EXPECT_TRUE(link) << link.error().message();
  return link ? *link : std::string();
}

// One StringData entry at `at`: its text (ASCII only here) and where the next one starts.
std::pair<std::string, size_t> stringAt(const std::string& b, size_t at) {
  // The count is in UTF-16 units, not bytes: "help" is a 4, then 8 bytes, and the next entry
  // starts 10 bytes on.
  const uint16_t units = u16At(b, at);
  std::string text;
  for (size_t i = 0; i < units; ++i) text.push_back(static_cast<char>(u16At(b, at + 2 + 2 * i)));
  return {text, at + 2 + 2 * size_t{units}};
}

TEST(BuildLinkTest, TheInstalledProgramsShortcutIsLaidOutByteForByte) {
  platform::FakeKnownFolders shell;
  const std::string b = programLink(shell, kProgram);
  const size_t n = kProgram.size();
  // The sizes below are worked out for these 38 characters; a path of another length would move
  // them.
  ASSERT_EQ(n, 38u);

  // Header.
  EXPECT_EQ(u32At(b, 0), 0x4Cu);
  EXPECT_EQ(b.substr(4, 16), std::string("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00"
                                         "\x00\x00\x46",
                                         16));
  // Bit 0 is clear because no identifier list follows; with one the value is 0x2F7.
  EXPECT_EQ(u32At(b, 20), 0x2F6u);
  EXPECT_EQ(u32At(b, 24), 0x20u);
  EXPECT_EQ(b.substr(28, 28), std::string(28, '\0'));
  EXPECT_EQ(u32At(b, 56), 0u);
  EXPECT_EQ(u32At(b, 60), 1u);
  EXPECT_EQ(b.substr(64, 12), std::string(12, '\0'));

  // LinkInfo right after the header (no identifier list on this shell).
  const size_t li = 76;
  // 28 bytes of LinkInfo header and the 17-byte volume block put the path at 45; its 38 characters
  // and closing zero lead to 84, where the empty suffix is one more zero byte: 85 in all.
  EXPECT_EQ(u32At(b, li), 85u);
  EXPECT_EQ(u32At(b, li + 4), 28u);
  EXPECT_EQ(u32At(b, li + 8), 1u);
  EXPECT_EQ(u32At(b, li + 12), 28u);
  EXPECT_EQ(u32At(b, li + 16), 45u);
  EXPECT_EQ(u32At(b, li + 20), 0u);
  EXPECT_EQ(u32At(b, li + 24), 84u);
  // Four 4-byte numbers and the zero byte of an empty label at offset 16: 17 bytes.
  EXPECT_EQ(u32At(b, li + 28), 17u);
  EXPECT_EQ(u32At(b, li + 32), 3u);
  EXPECT_EQ(u32At(b, li + 36), 0u);
  EXPECT_EQ(u32At(b, li + 40), 16u);
  EXPECT_EQ(b.at(li + 44), '\0');
  EXPECT_EQ(b.substr(li + 45, n + 2), std::string(kProgram) + std::string(2, '\0'));

  // StringData.
  size_t at = li + 85;
  const std::string description(kShortcutDescription);
  // The description holds "à": one UTF-16 unit for two UTF-8 bytes.
  EXPECT_EQ(u16At(b, at), description.size() - 1);
  EXPECT_EQ(u16At(b, at + 2 + 2 * 33), 0x00E0u);  // after "Envoyer une demande d'assistance "
  // Stepped over by hand: stringAt keeps one byte per unit and fits ASCII entries.
  at += 2 + 2 * (description.size() - 1);
  auto [dir, afterDir] = stringAt(b, at);
  EXPECT_EQ(dir, kProgramDir);
  EXPECT_EQ(u16At(b, at), 24u);
  auto [args, afterArgs] = stringAt(b, afterDir);
  EXPECT_EQ(args, "help");
  EXPECT_EQ(u16At(b, afterDir), 4u);
  auto [icon, afterIcon] = stringAt(b, afterArgs);
  EXPECT_EQ(icon, kProgram);

  // ExtraData: the environment block, then the terminal block, and nothing after.
  at = afterIcon;
  // 788 bytes: 8 for size and signature, 260 for the path in single bytes, 520 for the same path
  // in 260 UTF-16 units from offset 268.
  EXPECT_EQ(u32At(b, at), 0x314u);
  EXPECT_EQ(u32At(b, at + 4), 0xA0000001u);
  EXPECT_EQ(b.substr(at + 8, 260), std::string(kProgram) + std::string(260 - n, '\0'));
  for (size_t i = 0; i < 260; ++i) {
    const char16_t want = i < n ? static_cast<char16_t>(kProgram[i]) : 0;
    ASSERT_EQ(u16At(b, at + 268 + 2 * i), want) << "unit " << i;
  }
  EXPECT_EQ(u32At(b, at + 788), 0u);
  EXPECT_EQ(b.size(), at + 792);
  // The same length counted from the parts: 161 bytes before the strings, 256 for the four of
  // them, then 788 and 4, so 1209.
  EXPECT_EQ(b.size(), 76 + 47 + n + (2 + 2 * 58) + (2 + 48) + (2 + 8) + (2 + 76) + 788 + 4);
}

TEST(BuildLinkTest, AnIdentifierListFromTheShellFollowsTheHeader) {
  platform::FakeKnownFolders shell;
  // The length is passed because the list holds zero bytes, at which a plain literal would end.
  const std::string list(
      "\x14\x00\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00\x2B"
      "\x30\x30\x9D\x00\x00",
      22);
  shell.id_lists[fs::path(std::string(kProgram))] = list;
  const std::string b = programLink(shell, kProgram);
  EXPECT_EQ(u32At(b, 20), 0x2F7u);
  // A 2-byte length goes before the list, so everything after the header moves by 2 + 22 = 24
  // bytes and the LinkInfo starts at 100.
  EXPECT_EQ(u16At(b, 76), list.size());
  EXPECT_EQ(b.substr(78, list.size()), list);
  EXPECT_EQ(u32At(b, 78 + list.size()), 85u);  // the LinkInfo follows
  platform::FakeKnownFolders none;
  EXPECT_EQ(b.size(), programLink(none, kProgram).size() + 2 + list.size());
}

TEST(BuildLinkTest, TargetPathsTheFormatCannotHoldAreRefused) {
  platform::FakeKnownFolders shell;
  const std::string drive = "C:\\";
  struct Case {
    std::string target;
    base::Error want;  // none: accepted
  };
  // Both sides of each limit: 3 + 252 + 4 = 259 characters pass and 260 do not, which leaves room
  // for a closing zero in the 260-unit environment block; "~" (0x7E) passes and 0x7F does not.
  const Case cases[] = {
      {drive + std::string(259 - drive.size() - 4, 'a') + ".exe", {}},
      {drive + std::string(260 - drive.size() - 4, 'a') + ".exe", errTargetTooLong},
      {"C:\\Program Files\\VÉLISTO\\vls-agent.exe", errTargetNotASCII},
      {"C:\\Programme\x7F\\vls-agent.exe", errTargetNotASCII},
      {"C:\\Program Files~\\vls-agent.exe", {}},
  };
  for (const Case& c : cases) {
    auto link = buildLink(shell, c.target, "help", "C:\\", c.target, "d");
    if (!c.want) {
      EXPECT_TRUE(link) << c.target << ": " << link.error().message();
    } else {
      ASSERT_FALSE(link) << c.target;
      EXPECT_TRUE(base::Is(link.error(), c.want)) << link.error().message();
    }
  }
  EXPECT_EQ(errTargetTooLong.message(), "chemin de la cible trop long");
  EXPECT_EQ(errTargetNotASCII.message(), "chemin de la cible non ASCII");
}

// The rest reads files as Linux shows them (inodes, modes) and runs python3-liblnk.
#ifndef _WIN32
// What python3-liblnk, a reader of the format written by others, sees in the file.
boost::json::object readWithLiblnk(const fs::path& file) {
  const fs::path script = platform::SourceDirForTests(VLS_SOURCE_DIR_DEFAULT) / "agent" /
                          "internal" / "helpdesk" / "testdata" / "read_lnk.py";
  // Quoted because the file names below contain a space, as in "without list.lnk".
  const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + file.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  // An empty object makes the lookups below give their "missing" values, so the caller's checks of
  // present fields fail.
  if (!pipe) return {};
  std::string out;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, got);
  ::pclose(pipe);
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(out, ec);
  EXPECT_FALSE(ec) << "reader said: " << out;
  return v.is_object() ? v.as_object() : boost::json::object();
}

std::string textOf(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string("<none>");
}
int64_t numberOf(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  return v && v->is_int64() ? v->as_int64() : -1;
}

TEST(BuildLinkTest, AnIndependentReaderFindsEveryField) {
  platform::TempDirForTests dir;
  struct Case {
    std::string name;
    std::string list;  // the shell's identifier list; empty: none
  };
  const Case cases[] = {
      {"without list", ""},
      {"with list", std::string("\x14\x00\x1F\x50\xE0\x4F\xD0\x20\xEA\x3A\x69\x10\xA2\xD8\x08\x00"
                                "\x2B\x30\x30\x9D\x00\x00",
                                22)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeKnownFolders shell;
    if (!c.list.empty()) shell.id_lists[fs::path(std::string(kProgram))] = c.list;
    const fs::path file = dir.path() / (c.name + ".lnk");
    // The temporary stream is closed at the end of this statement, so the reader finds the whole
    // file.
    std::ofstream(file, std::ios::binary) << programLink(shell, kProgram);
    boost::json::object seen = readWithLiblnk(file);
    EXPECT_EQ(textOf(seen, "local_path"), kProgram);
    EXPECT_EQ(textOf(seen, "working_directory"), kProgramDir);
    EXPECT_EQ(textOf(seen, "command_line_arguments"), "help");
    EXPECT_EQ(textOf(seen, "icon_location"), kProgram);
    EXPECT_EQ(textOf(seen, "description"), std::string(kShortcutDescription));
    EXPECT_EQ(textOf(seen, "environment_variables_location"), kProgram);
    EXPECT_EQ(numberOf(seen, "data_flags"), c.list.empty() ? 0x2F6 : 0x2F7);
    EXPECT_EQ(numberOf(seen, "file_attribute_flags"), 0x20);
    EXPECT_EQ(numberOf(seen, "drive_type"), 3);
    EXPECT_EQ(numberOf(seen, "drive_serial_number"), 0);
    EXPECT_EQ(numberOf(seen, "icon_index"), 0);
    EXPECT_EQ(numberOf(seen, "hot_key_value"), 0);
    EXPECT_EQ(textOf(seen, "relative_path"), "<none>");
    std::string hex;
    for (unsigned char byte : c.list) hex += fmt::format("{:02x}", byte);
    EXPECT_EQ(textOf(seen, "link_target_identifier_data"), hex);
  }
}

// Both folders and the state directory in a temporary folder of the test's own.
class EnsureShortcutsTest : public ::testing::Test {
 protected:
  // The folders have to exist beforehand: EnsureShortcuts creates files, not directories.
  void SetUp() override {
    shell_.folders[platform::KnownFolder::kPublicDesktop] = desktop_;
    shell_.folders[platform::KnownFolder::kCommonPrograms] = programs_;
    for (const fs::path& d : {desktop_, programs_, state_}) fs::create_directories(d);
  }
  static fs::path fileName() {
    return fs::path(std::u8string(kHelpShortcutFile.begin(), kHelpShortcutFile.end()));
  }
  fs::path desktopLink() const { return desktop_ / fileName(); }
  fs::path programsLink() const { return programs_ / fileName(); }
  fs::path marker() const { return state_ / kDesktopMarkerFile; }
  // The file's inode: a rewrite through a temporary file and a rename gives it a new one.
  static uint64_t identity(const fs::path& p) {
    // The old file is still there while the temporary one is written, so a rewrite cannot get the
    // same number back. 0 means the file could not be found.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  platform::TempDirForTests dir_;
  fs::path desktop_ = dir_.path() / "Users" / "Public" / "Desktop";
  fs::path programs_ = dir_.path() / "ProgramData" / "Start Menu" / "Programs";
  fs::path state_ = dir_.path() / "state";
  fs::path program_ = dir_.path() / "Program Files" / "VELISTO" / "vls-agent";
  platform::FakeKnownFolders shell_;
};

TEST_F(EnsureShortcutsTest, BothShortcutsAndTheMarkerAreWrittenOnceThenLeftAlone) {
  ASSERT_FALSE(EnsureShortcuts(shell_, program_, state_));
  auto link = buildLink(shell_, program_.string(), "help", program_.parent_path().string(),
                        program_.string(), kShortcutDescription);
  ASSERT_TRUE(link);
  EXPECT_EQ(readFile(programsLink()), *link);
  EXPECT_EQ(readFile(desktopLink()), *link);
  EXPECT_EQ(readFile(marker()), "1");
  // Both modes are compared exactly, whatever the umask of the run: 0600 for the marker, 0644 for
  // the shortcut.
  EXPECT_EQ(fs::status(marker()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(programsLink()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);

  const uint64_t programsId = identity(programsLink());
  const uint64_t desktopId = identity(desktopLink());
  // The second run finds equal bytes and an existing marker; unchanged inodes show that nothing
  // was renamed into place.
  ASSERT_FALSE(EnsureShortcuts(shell_, program_, state_));
  EXPECT_EQ(identity(programsLink()), programsId);
  EXPECT_EQ(identity(desktopLink()), desktopId);
  EXPECT_FALSE(fs::exists(programsLink().string() + ".tmp"));
}

TEST_F(EnsureShortcutsTest, ADeletedDesktopShortcutStaysDeletedAndTheStartMenuOneIsMended) {
  ASSERT_FALSE(EnsureShortcuts(shell_, program_, state_));
  const std::string link = readFile(programsLink());
  // Both are deleted, but the marker from the first run is left, and it is what keeps the desktop
  // from being written.
  fs::remove(desktopLink());
  fs::remove(programsLink());
  ASSERT_FALSE(EnsureShortcuts(shell_, program_, state_));
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_EQ(readFile(programsLink()), link);

  // A program that moved: the Start-menu shortcut is rewritten to the new place.
  const fs::path moved = dir_.path() / "Other" / "vls-agent";
  ASSERT_FALSE(EnsureShortcuts(shell_, moved, state_));
  EXPECT_NE(readFile(programsLink()), link);
  EXPECT_NE(readFile(programsLink()).find(moved.string()), std::string::npos);
  EXPECT_FALSE(fs::exists(desktopLink()));
}

TEST_F(EnsureShortcutsTest, AFolderThatCannotBeResolvedOrABadPathWritesNothing) {
  struct Case {
    std::string name;
    platform::KnownFolder failing;
    fs::path program;
  };
  // kProgramData is no folder that shortcutDirs asks for, so in the last two cases the refusal
  // comes from the program path. The cases share one set of folders, which each has to leave
  // empty.
  const Case cases[] = {
      {"desktop unresolved", platform::KnownFolder::kPublicDesktop, program_},
      {"programs unresolved", platform::KnownFolder::kCommonPrograms, program_},
      {"non-ASCII program", platform::KnownFolder::kProgramData,
       dir_.path() / "Équipe" / "vls-agent"},
      {"long program", platform::KnownFolder::kProgramData, dir_.path() / std::string(260, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FakeKnownFolders shell = shell_;
    shell.failures[c.failing] = base::New("dossier introuvable");
    EXPECT_TRUE(EnsureShortcuts(shell, c.program, state_));
    EXPECT_FALSE(fs::exists(desktopLink()));
    EXPECT_FALSE(fs::exists(programsLink()));
    EXPECT_FALSE(fs::exists(marker()));
  }
}

TEST_F(EnsureShortcutsTest, AFailedDesktopWriteLeavesNoMarkerAndIsTriedAgain) {
  // The folder is still empty, so fs::remove can delete it; the write then has nowhere to go.
  fs::remove(desktop_);
  base::Error err = EnsureShortcuts(shell_, program_, state_);
  EXPECT_TRUE(err);
  EXPECT_TRUE(fs::exists(programsLink()));
  EXPECT_FALSE(fs::exists(marker()));

  fs::create_directories(desktop_);
  EXPECT_FALSE(EnsureShortcuts(shell_, program_, state_));
  EXPECT_TRUE(fs::exists(desktopLink()));
  EXPECT_TRUE(fs::exists(marker()));
}

TEST_F(EnsureShortcutsTest, BothFailuresAreReportedOnePerLine) {
  fs::remove(desktop_);
  fs::remove(programs_);
  // Two failures, not three: the marker is not attempted after a failed desktop write.
  base::Error err = EnsureShortcuts(shell_, program_, state_);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find('\n'), std::string::npos) << err.message();
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(EnsureShortcutsTest, AMarkerWhoseStateCannotBeReadLeavesTheDesktopAlone) {
  // Permission bits do not stop root, so the folder below would stay readable.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  // Asking for the marker now fails with access denied instead of "not found", which
  // EnsureShortcuts takes as a reason to skip the desktop and not as an error to return.
  fs::permissions(state_, fs::perms::none);
  EXPECT_FALSE(EnsureShortcuts(shell_, program_, state_));
  // Restored before the checks, so the temporary directory can be deleted even if one fails.
  fs::permissions(state_, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(programsLink()));
  EXPECT_FALSE(fs::exists(desktopLink()));
}

TEST_F(EnsureShortcutsTest, RemovalDeletesBothAndKeepsTheMarker) {
  ASSERT_FALSE(EnsureShortcuts(shell_, program_, state_));
  RemoveShortcuts(shell_);
  EXPECT_FALSE(fs::exists(desktopLink()));
  EXPECT_FALSE(fs::exists(programsLink()));
  EXPECT_TRUE(fs::exists(marker()));
  RemoveShortcuts(shell_);  // missing ones are no failure

  platform::FakeKnownFolders broken = shell_;
  broken.failures[platform::KnownFolder::kPublicDesktop] = base::New("dossier introuvable");
  // With one folder unresolved the call returns at once; both files are gone already, so the test
  // asks no more than that it comes back.
  RemoveShortcuts(broken);
}
#endif

}  // namespace
}  // namespace vls::helpdesk
