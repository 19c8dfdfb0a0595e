#include "agent/internal/platform/linux/code_pages_linux.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_code_pages.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/suites/code_pages_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

std::shared_ptr<CodePages> MakeLinuxCodePages(const std::filesystem::path& root) {
  return NewLinuxCodePages(NewLinuxRegistry(root));
}

INSTANTIATE_TEST_SUITE_P(Linux, CodePagesSuite,
                         ::testing::Values(CodePagesBackend{"Linux", MakeLinuxCodePages}));

class LinuxCodePagesTest : public ::testing::Test {
 protected:
  void SetOemCodePage(const Value& value) {
    auto key = registry_->CreateKey(RootKey::kLocalMachine, kCodePageKeyPath, KeyAccess::kWrite);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->key->SetValue(kOemCodePageValue, value));
  }

  TempDirForTests root_;
  std::shared_ptr<Registry> registry_ = NewLinuxRegistry(root_.path());
  std::shared_ptr<CodePages> code_pages_ = NewLinuxCodePages(registry_);
};

TEST_F(LinuxCodePagesTest, AFrenchWindowsUsesCodePage850) {
  ASSERT_FALSE(root_.path().empty());
  EXPECT_EQ(code_pages_->OemCodePage(), 850u);
  // "Répertoire à créer : façade" as a console program writes it in code page 850.
  auto text = code_pages_->OemToUtf16(
      "R\x82pertoire \x85 cr\x82"
      "er : fa\x87"
      "ade");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"Répertoire à créer : façade");
}

TEST_F(LinuxCodePagesTest, TheCodePageComesFromTheRegistryOnEveryCall) {
  SetOemCodePage(Value::String("437"));
  EXPECT_EQ(code_pages_->OemCodePage(), 437u);
  // 0x9B and 0xD5 are where code pages 437 and 850 differ; the accents are shared.
  EXPECT_EQ(code_pages_->OemToUtf16("\x82\x85\x87\x9B\xD5").value(), u"éàç¢╒");

  SetOemCodePage(Value::String("850"));
  EXPECT_EQ(code_pages_->OemToUtf16("\x82\x85\x87\x9B\xD5").value(), u"éàçøı");

  // A value that is not a code page number leaves the default.
  for (const Value& value : {Value::String("utf8"), Value::String(""), Value::Dword(437)}) {
    SetOemCodePage(value);
    EXPECT_EQ(code_pages_->OemCodePage(), kDefaultOemCodePage);
  }
}

TEST_F(LinuxCodePagesTest, AnUnknownCodePageFailsAsMultiByteToWideCharDoes) {
  SetOemCodePage(Value::String("12345"));
  EXPECT_EQ(code_pages_->OemCodePage(), 12345u);
  auto text = code_pages_->OemToUtf16("abc");
  ASSERT_FALSE(text);
  EXPECT_TRUE(base::Is(text.error(), ErrInvalidParameter));
}

TEST(ConvertCodePageToUtf16, MultiByteCodePagesAndUndefinedBytes) {
  struct Case {
    uint32_t code_page;
    std::string bytes;
    std::u16string expected;
  };
  const Case cases[] = {
      {932, "\x82\xA0\x82\xA2", u"あい"},
      {932, "a\x82", u"a\uFFFD"},  // a lead byte cut short at the end
      {65001, "d\xC3\xA9j\xC3\xA0", u"déjà"},
      {65001,
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {866, "\x8F\xE0\xA8\xA2\xA5\xE2", u"Привет"},
      {437, std::string(1, '\0') + "x", std::u16string(1, u'\0') + u"x"},
  };
  for (const Case& c : cases) {
    auto text = ConvertCodePageToUtf16(c.code_page, c.bytes);
    ASSERT_TRUE(text) << c.code_page;
    EXPECT_EQ(*text, c.expected) << c.code_page;
  }
}

TEST(ConvertCodePageToUtf16, ALongInputIsConvertedWhole) {
  std::string bytes;
  std::u16string expected;
  for (int i = 0; i < 100000; ++i) {
    bytes += "\x82t\x82";
    expected += u"été";
  }
  EXPECT_EQ(ConvertCodePageToUtf16(850, bytes).value(), expected);
}

TEST(FakeCodePages, ConvertsCodePage850AsTheSystemDoes) {
  FakeCodePages fake;
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  EXPECT_EQ(fake.OemToUtf16(every_byte).value(), ConvertCodePageToUtf16(850, every_byte).value());
  EXPECT_EQ(fake.conversions(), 1);

  fake.oem_code_page = 437;
  EXPECT_TRUE(base::Is(fake.OemToUtf16("x").error(), ErrInvalidParameter));
  fake.conversion_error = FromCode(kErrorGenFailure);
  EXPECT_EQ(CodeOf(fake.OemToUtf16("x").error()), kErrorGenFailure);
  EXPECT_TRUE(fake.OemToUtf16("").value().empty());
}

TEST(LinuxSystem, HoldsTheCodePagesOnItsRegistry) {
  TempDirForTests root;
  System system = NewLinuxSystem(root.path());
  ASSERT_TRUE(system.code_pages);
  auto key =
      system.registry->CreateKey(RootKey::kLocalMachine, kCodePageKeyPath, KeyAccess::kWrite);
  ASSERT_TRUE(key);
  ASSERT_FALSE(key->key->SetStringValue(kOemCodePageValue, "866"));
  EXPECT_EQ(system.code_pages->OemCodePage(), 866u);
}

}  // namespace
}  // namespace vls::platform
