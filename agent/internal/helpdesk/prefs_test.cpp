/*
 * Checks the preferences file against a real temporary folder and a fake environment that points
 * to it. Files are written either by SavePrefs or by hand, then compared as raw text or through
 * LoadPrefs. The cases cover the path, the exact stored form, the size limit, input that does not
 * decode and a write that fails.
 */
#include "agent/internal/helpdesk/prefs.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::helpdesk {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder and environment, so no test sees a file left by another.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The name is in capitals while prefsPath asks for "AppData": the tests pass only if the fake
    // ignores case, as Windows does with variable names.
    env_.Set("APPDATA", dir_.path().string());
  }
  fs::path File() { return dir_.path() / "VELISTO" / "aide.json"; }
  void Write(const std::string& text) { platform::WriteFileForTests(File(), text); }
  std::string Read() {
    // Binary mode keeps line ends as stored, so the comparison is byte for byte.
    std::ifstream in(File(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  platform::TempDirForTests dir_;
  platform::FakeEnvironment env_;
};

TEST_F(PrefsTest, ThePathIsUnderTheRoamingFolderAndNeedsIt) {
  base::Result<fs::path> path = prefsPath(env_);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, File());
  platform::FakeEnvironment empty;
  EXPECT_FALSE(prefsPath(empty));
  empty.Set("AppData", "");
  EXPECT_FALSE(prefsPath(empty));
  EXPECT_EQ(LoadPrefs(empty), Prefs{});
  SavePrefs(empty, {.FirstName = "Zoé"});  // nothing, nowhere
}

// A French profile's folder: the file lands under the very folder the variable names.
TEST_F(PrefsTest, AnAccentedProfileFolderHoldsTheFile) {
  const fs::path roaming = dir_.path() / fs::path(u8"Hélène") / "AppData" / "Roaming";
  // The fake holds plain chars, so the UTF-8 bytes are copied over one by one, without a
  // conversion that depends on the locale.
  const std::u8string text = roaming.u8string();
  platform::FakeEnvironment env;
  env.Set("AppData", std::string(text.begin(), text.end()));
  SavePrefs(env, {.FirstName = "Hélène"});
  EXPECT_TRUE(fs::exists(roaming / "VELISTO" / "aide.json"));
  EXPECT_EQ(LoadPrefs(env).FirstName, "Hélène");
}

TEST_F(PrefsTest, SavedInKeyOrderIndentedThenReadBack) {
  const Prefs prefs{.FirstName = "Zoé",
                    .LastName = "Martin",
                    .Phone = "01 23 45 67 89",
                    .Email = "zoe@exemple.fr",
                    .Welcomed = true};
  SavePrefs(env_, prefs);
  EXPECT_EQ(
      Read(),
      "{\n  \"first_name\": \"Zoé\",\n  \"last_name\": \"Martin\",\n  \"phone\": \"01 23 45 67 "
      "89\",\n  \"email\": \"zoe@exemple.fr\",\n  \"welcomed\": true\n}");
  // The rename must have consumed the temporary file.
  EXPECT_FALSE(fs::exists(File().string() + ".tmp"));
  EXPECT_EQ(LoadPrefs(env_), prefs);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(File().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
}

TEST_F(PrefsTest, WhatIsReadAndWhatIsIgnored) {
  const std::string valid = R"({"first_name":"Zoé","welcomed":true})";
  const auto padded = [&](std::size_t size) {
    std::string text = valid;
    // The size must be at least that of the object, or the unsigned subtraction wraps. The object
    // takes 37 bytes, as é counts for two, so 16,384 adds 16,347 spaces.
    text.append(size - text.size(), ' ');  // white space after the object is still JSON
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    Prefs want;
  } cases[] = {
      {"16,384 bytes are read", padded(16384), {.FirstName = "Zoé", .Welcomed = true}},
      {"16,385 bytes are ignored", padded(16385), {}},
      {"16,386 bytes are ignored", padded(16386), {}},
      {"not JSON", "{\"first_name\": \"Zo", {}},
      {"not an object", "[1, 2]", {}},
      {"a member of the wrong type stays empty",
       R"({"first_name":"Zoé","last_name":5,"phone":"0123456789","welcomed":"yes"})",
       {.FirstName = "Zoé", .Phone = "0123456789"}},
      {"unknown members are ignored", R"({"email":"a@b.fr","theme":"dark"})", {.Email = "a@b.fr"}},
      {"empty file", "", {}},
  };
  // Each case overwrites the same file. At 16,385 and 16,386 bytes the read fills the whole buffer
  // and stops at the same count, so both sizes are refused by the same test.
  for (const Case& c : cases) {
    Write(c.text);
    EXPECT_EQ(LoadPrefs(env_), c.want) << c.name;
  }
  fs::remove(File());
  EXPECT_EQ(LoadPrefs(env_), Prefs{}) << "missing";
}

TEST_F(PrefsTest, AFileThatCannotBeWrittenKeepsItsFormerContent) {
  SavePrefs(env_, {.FirstName = "Zoé"});
  const std::string before = Read();
  // The temporary file's name is taken by a folder: the write fails before the rename.
  fs::create_directories(File().string() + ".tmp");
  SavePrefs(env_, {.FirstName = "Autre"});
  // The raw text is compared as well, since equal preferences alone would not show that the file
  // was left untouched.
  EXPECT_EQ(Read(), before);
  EXPECT_EQ(LoadPrefs(env_).FirstName, "Zoé");
}

}  // namespace
}  // namespace vls::helpdesk
