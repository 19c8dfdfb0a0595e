/*
 * Tests the overlay through a whole registry on a temporary folder, then the facts read from an
 * os-release file. The registry tests show that overlaid values can be read and listed without
 * creating a file, that written values win over them, and that a second registry opened without
 * the facts finds only what was written. The os-release test feeds small files to the parser and
 * compares the name and text pairs it gives, in order.
 */
#include "agent/internal/platform/linux/volatile_keys_linux.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/linux/os_release_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBios = "HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Opens the key anew for each read, so the result reflects the registry's present state. The two
// markers tell a key that didn't open from a value that couldn't be read, a difference the
// persistence test depends on.
std::string Read(Registry& registry, std::string_view path, std::string_view name) {
  auto key = registry.OpenKey(RootKey::kLocalMachine, path, KeyAccess::kQueryValue);
  if (!key) return "<no key>";
  auto text = (*key)->GetStringValue(name);
  return text ? *text : "<no value>";
}

// Paths of everything below `folder`, relative to it. An error ends the walk, so a folder that
// doesn't exist gives an empty list just as an empty one does.
std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(fs::relative(it->path(), folder).string());
  }
  return names;
}

// Two facts share one key and the third has a key of its own, so the tests cover both adding to a
// key the overlay has just made and making a separate branch.
const std::vector<VolatileValue> kFacts = {{kBios, "SystemManufacturer", "Contoso Ltd."},
                                           {kBios, "BIOSVersion", "F.17"},
                                           {kCurrentVersion, "ProductName", "Debian 12"}};

TEST(VolatileKeysTest, ReadsShowTheFactsAndWriteNothing) {
  TempDirForTests root;
  std::shared_ptr<Registry> registry = NewLinuxRegistry(root.path(), kFacts);
  EXPECT_EQ(Read(*registry, kBios, "SystemManufacturer"), "Contoso Ltd.");
  // Key path and value name are both in lower case here: lookups in the merged tree ignore case.
  EXPECT_EQ(Read(*registry, "hardware\\description\\system\\bios", "biosversion"), "F.17");
  EXPECT_EQ(Read(*registry, kCurrentVersion, "ProductName"), "Debian 12");
  auto system = registry->OpenKey(RootKey::kLocalMachine, "HARDWARE\\DESCRIPTION\\System",
                                  KeyAccess::kEnumerateSubKeys);
  ASSERT_TRUE(system);
  auto names = (*system)->ReadSubKeyNames();
  ASSERT_TRUE(names);
  // Both BIOS facts go through the same path, so the key must be listed once, not once for each
  // value.
  EXPECT_EQ(*names, std::vector<std::string>{"BIOS"});
  EXPECT_EQ(Entries(root.path()), std::vector<std::string>{});
}

TEST(VolatileKeysTest, WritesPersistAndWhatTheFileHoldsIsReadBack) {
  TempDirForTests root;
  {
    std::shared_ptr<Registry> registry = NewLinuxRegistry(root.path(), kFacts);
    // Creates the key in the file itself. The overlay also supplies this key, but one that exists
    // only there can't take a write.
    auto key = registry->CreateKey(RootKey::kLocalMachine, kBios, KeyAccess::kAllAccess);
    ASSERT_TRUE(key);
    // The setter answers an error that tests true on failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(key->key->SetStringValue("BIOSVersion", "F.20"));
    auto other =
        registry->CreateKey(RootKey::kLocalMachine, "SOFTWARE\\Velisto", KeyAccess::kAllAccess);
    ASSERT_TRUE(other);
    ASSERT_FALSE(other->key->SetStringValue("Written", "yes"));
    EXPECT_EQ(Read(*registry, kBios, "BIOSVersion"), "F.20");
    // The file now holds the BIOS key but not this value. The overlay fills in value by value, so
    // a key present in the file doesn't hide the facts it lacks.
    EXPECT_EQ(Read(*registry, kBios, "SystemManufacturer"), "Contoso Ltd.");
  }
  // Opened without facts, so whatever it reads comes from the files the first registry left
  // behind.
  std::shared_ptr<Registry> again = NewLinuxRegistry(root.path());
  EXPECT_EQ(Read(*again, "SOFTWARE\\Velisto", "Written"), "yes");
  EXPECT_EQ(Read(*again, kBios, "BIOSVersion"), "F.20");
  // The overlay's own values never reached the file.
  EXPECT_EQ(Read(*again, kBios, "SystemManufacturer"), "<no value>");
  // "<no key>" here against "<no value>" above: CreateKey put the BIOS key in the file, while
  // CurrentVersion was only ever read.
  EXPECT_EQ(Read(*again, kCurrentVersion, "ProductName"), "<no key>");
}

// The program's own system: the registry of a process that only reads leaves an empty platform
// root empty, and names the running system as os-release does.
TEST(VolatileKeysTest, TheSystemsRegistryOnlyReadWritesNothing) {
  TempDirForTests root;
  // Must be set before NewSystem, so that the system is built on the empty temporary root.
  base::ScopedEnv platform_root(std::string(kPlatformRootVariable), root.path().string());
  base::Result<System> system = NewSystem();
  ASSERT_TRUE(system);
  std::string name = Read(*system->registry, kCurrentVersion, "ProductName");
  // Compares only when the running machine's os-release gives a ProductName; without one the loop
  // checks nothing and the test still covers the absence of writes.
  for (const VolatileValue& fact : OsReleaseFacts()) {
    if (fact.name == "ProductName") {
      EXPECT_EQ(name, fact.text);
    }
  }
  (void)Read(*system->registry, kBios, "SystemManufacturer");
  EXPECT_FALSE(fs::exists(root.path() / "registry"))
      << testing::PrintToString(Entries(root.path()));
}

TEST(OsReleaseTest, NameAndVersionFromTheFile) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::pair<std::string, std::string>> values;  // name, text
  };
  // PRETTY_NAME is preferred to NAME, and VERSION_ID becomes DisplayVersion. Quotes are removed
  // and escapes resolved, so the field "1\"b" reads as 1"b. An empty field gives no fact at all
  // rather than one with empty text.
  const Case cases[] = {
      {"Debian",
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
       {{"ProductName", "Debian GNU/Linux 12 (bookworm)"}, {"DisplayVersion", "12"}}},
      {"NameWithoutPrettyName",
       "# a comment\nNAME=Arch\n\nnot a field\n",
       {{"ProductName", "Arch"}}},
      {"QuotesAndEscapes",
       "PRETTY_NAME='Mine 1'\nVERSION_ID=\"1\\\"b\"\n",
       {{"ProductName", "Mine 1"}, {"DisplayVersion", "1\"b"}}},
      {"EmptyFields", "PRETTY_NAME=\"\"\nNAME=\nVERSION_ID=\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirForTests dir;
    WriteFileForTests(dir.path() / "os-release", c.text);
    std::vector<std::pair<std::string, std::string>> got;
    for (const VolatileValue& fact : OsReleaseFacts(dir.path() / "os-release")) {
      EXPECT_EQ(fact.key, kCurrentVersion);
      got.emplace_back(fact.name, fact.text);
    }
    EXPECT_EQ(got, c.values);
  }
  // A file that doesn't exist gives an empty list, not a failure.
  TempDirForTests empty;
  EXPECT_TRUE(OsReleaseFacts(empty.path() / "os-release").empty());
}

}  // namespace
}  // namespace vls::platform
