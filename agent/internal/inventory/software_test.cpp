/*
 * Checks the list of installed programs against a fake registry filled with uninstall entries.
 * Each test writes its entries through the fixture, runs the real collection and compares the
 * resulting keys or fields. Together they cover filtering, duplicates, order and limit, the
 * conversion of single values, and registry failures. The expected lists are in output order, so a
 * change to the sort breaks tests that are about something else.
 */
#include <gtest/gtest.h>

#include "agent/internal/inventory/fixtures_for_tests.hpp"
#include "agent/internal/inventory/sections.hpp"
#include "agent/internal/inventory/uninstall.hpp"

namespace vls::inventory {
namespace {

using platform::Value;

// Gives each test its own empty registry, so entries and injected failures do not carry over.
class InstalledSoftwareTest : public ::testing::Test {
 protected:
  // A program in the native ("64") or 32-bit view with its DisplayName and more values.
  void Program(std::string_view view, std::string_view subkey, std::string_view name,
               std::vector<std::pair<std::string, Value>> values = {}) {
    // Any view other than "64" goes to the 32-bit key.
    std::string path =
        std::string(view == "64" ? kUninstallKey64 : kUninstallKey32) + "\\" + std::string(subkey);
    SetRegistryValue(registry_, path, "DisplayName", Value::String(std::string(name)));
    for (const auto& [value_name, value] : values) {
      SetRegistryValue(registry_, path, value_name, value);
    }
  }

  // Runs a full collection on each call, so it reflects the registry as it is at that moment. The
  // keys come in list order, and one comparison checks both which programs are listed and how they
  // are sorted.
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (const auto& item : InstalledSoftware(&registry_)) keys.push_back(item.key());
    return keys;
  }

  platform::FakeRegistry registry_;
};

TEST_F(InstalledSoftwareTest, FiltersUpdatesComponentsAndNamelessEntries) {
  Program("64", "Kept", "Kept", {{"SystemComponent", Value::Dword(0)}});
  // Only an integer 1 marks a component, so the text "1" does not hide this entry.
  Program("64", "KeptTextComponent", "Kept too", {{"SystemComponent", Value::String("1")}});
  // Trimmed to an empty name, which drops the entry.
  Program("64", "NoName", "   ");
  Program("64", "Component", "Component", {{"SystemComponent", Value::Dword(1)}});
  Program("64", "QwordComponent", "Component", {{"SystemComponent", Value::Qword(1)}});
  Program("64", "KB5031356", "Update", {{"ParentKeyName", Value::String("OperatingSystem")}});
  Program("32", "Hotfix", "Hotfix", {{"ReleaseType", Value::String("Security Update")}});
  // A blank parent name is trimmed to "" and counts as no parent, so this one is listed.
  Program("32", "BlankParent", "Blank parent", {{"ParentKeyName", Value::String("  ")}});
  // DisplayName of another type is no name.
  SetRegistryValue(registry_, std::string(kUninstallKey64) + "\\Binary", "DisplayName",
                   Value::Binary({'x'}));
  EXPECT_EQ(Keys(),
            (std::vector<std::string>{"32:BlankParent", "64:Kept", "64:KeptTextComponent"}));
}

TEST_F(InstalledSoftwareTest, DuplicatesAcrossViewsAreListedOnceFromTheNativeView) {
  // Written before its native twin to show that the order of the views decides, not the order of
  // creation. The names differ only in case, so the two are duplicates.
  Program("32", "Foo32", "FOO tool", {{"DisplayVersion", Value::String("1.0")}});
  Program("64", "Foo64", "Foo Tool", {{"DisplayVersion", Value::String("1.0")}});
  Program("32", "Bar32", "Bar", {{"DisplayVersion", Value::String("2.0")}});
  Program("64", "Bar64", "Bar", {{"DisplayVersion", Value::String("2.1")}});
  // The version is trimmed to "2.1" and the name matches without regard to case, which makes this
  // a duplicate of Bar64 within the same view.
  Program("64", "Bar64b", "BAR", {{"DisplayVersion", Value::String("2.1 ")}});
  // Both Bar entries stay because their versions differ. They share the sort name "bar", so the
  // native one comes first.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"64:Bar64", "32:Bar32", "64:Foo64"}));
}

TEST_F(InstalledSoftwareTest, SortsByLowerCaseNameAndKeepsTheFirst2000) {
  Program("64", "b", "beta");
  Program("64", "a", "Alpha");
  // Its lower-case form starts with a byte above the ASCII range, which puts it behind every plain
  // letter.
  Program("32", "c", "Échecs");
  Program("64", "d", "delta");
  EXPECT_EQ(Keys(), (std::vector<std::string>{"64:a", "64:b", "64:d", "32:c"}));

  for (int i = 0; i < 2001; ++i) {
    // The zero padding makes text order equal to numeric order, so the name at the cut can be
    // predicted.
    std::string n = fmt::format("p{:04}", i);
    Program("64", n, n);
  }
  auto programs = InstalledSoftware(&registry_);
  // 2005 entries exist: the four above and 2001 numbered ones. Five are cut, namely p1997 to p2000
  // and "Échecs".
  ASSERT_EQ(programs.size(), 2000u);
  EXPECT_EQ(programs.front().name(), "Alpha");
  // alpha, beta, delta, then p0000 to p1996: p1997 on and "Échecs" (é sorts after p) are cut.
  EXPECT_EQ(programs.back().name(), "p1996");
}

TEST_F(InstalledSoftwareTest, Fields) {
  std::string long_name(310, 'n');
  // Two of the 310 letters are replaced by two characters of 2 bytes each: still 310 characters,
  // but 312 bytes. They sit at positions 299 and 300, right before the cut, so counting bytes
  // would give a different name.
  long_name.replace(298, 2, "éé");  // characters, not bytes, are counted
  // The subkey ending "_is1" and the program unins000.exe are both typical of Inno Setup, hence
  // the kind expected below.
  Program("64", "Foo_is1", "  " + long_name + "  ",
          {{"DisplayVersion", Value::String(" " + std::string(120, '1') + " ")},
           {"Publisher", Value::ExpandString(std::string(250, 'p'))},
           {"InstallDate", Value::String("20240131")},
           {"EstimatedSize", Value::Dword(2048)},
           {"UninstallString", Value::String("\"C:\\Program Files\\Foo\\unins000.exe\"")}});
  auto programs = InstalledSoftware(&registry_);
  ASSERT_EQ(programs.size(), 1u);
  const auto& item = programs[0];
  EXPECT_EQ(item.name(), long_name.substr(0, 302));  // 298 + two 2-byte characters
  EXPECT_EQ(item.version(), std::string(100, '1'));
  EXPECT_EQ(item.publisher(), std::string(200, 'p'));
  EXPECT_EQ(item.install_date(), "20240131");
  EXPECT_EQ(item.key(), "64:Foo_is1");
  EXPECT_EQ(item.uninstall(), "inno");
  // 2048 KiB * 1024.
  EXPECT_EQ(item.size_bytes(), 2097152u);
}

TEST_F(InstalledSoftwareTest, InstallDatesAndSizes) {
  struct Case {
    std::string subkey;
    Value date;
    Value size;
    std::string want_date;
    uint64_t want_size;
  };
  // The sizes probe both ends of the accepted range: 0 and 2^40 KiB give no size, 1 and 2^40 - 1
  // are converted. Dates of the wrong length or type are dropped, while the padded one in "d"
  // passes because it is trimmed before the check.
  const Case cases[] = {
      {"a", Value::String("2024-01-31"), Value::Dword(0), "", 0},
      {"b", Value::String("2024013"), Value::Dword(1), "", 1024},
      {"c", Value::String("202401311"), Value::Qword((uint64_t{1} << 40) - 1), "",
       ((uint64_t{1} << 40) - 1) * 1024},
      {"d", Value::String(" 19991231 "), Value::Qword(uint64_t{1} << 40), "19991231", 0},
      {"e", Value::Dword(20240131), Value::String("2048"), "", 0},
  };
  for (const Case& c : cases) {
    // The subkey doubles as the name, so the sorted result has the same order as the cases and can
    // be compared by index.
    Program("64", c.subkey, c.subkey, {{"InstallDate", c.date}, {"EstimatedSize", c.size}});
  }
  auto programs = InstalledSoftware(&registry_);
  // Stops the test on a wrong count, since the loop below indexes both lists together.
  ASSERT_EQ(programs.size(), std::size(cases));
  for (size_t i = 0; i < programs.size(); ++i) {
    EXPECT_EQ(programs[i].install_date(), cases[i].want_date) << cases[i].subkey;
    EXPECT_EQ(programs[i].size_bytes(), cases[i].want_size) << cases[i].subkey;
  }
}

TEST_F(InstalledSoftwareTest, AnUnreadableViewOrEntryIsSkipped) {
  Program("64", "Native", "Native");
  Program("32", "Wow", "Wow");
  Program("32", "Hidden", "Hidden");
  // Only opening this one subkey fails; its view can still be enumerated, so "Wow" remains.
  registry_.FailOn(platform::FakeRegistry::Op::kOpenKey, platform::RootKey::kLocalMachine,
                   std::string(kUninstallKey32) + "\\Hidden", platform::ErrAccessDenied);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"64:Native", "32:Wow"}));
  // Now the native view cannot list its subkeys, which must not stop the 32-bit view from being
  // read. The earlier failure on "Hidden" still applies.
  registry_.FailOn(platform::FakeRegistry::Op::kReadSubKeyNames, platform::RootKey::kLocalMachine,
                   kUninstallKey64, platform::ErrAccessDenied);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"32:Wow"}));
  EXPECT_TRUE(InstalledSoftware(nullptr).empty());
}

}  // namespace
}  // namespace vls::inventory
