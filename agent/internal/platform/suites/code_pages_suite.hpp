// The cases every CodePages backend passes, whatever OEM code page the system has. A backend's
// test file includes this header and runs them with its own backend:
// INSTANTIATE_TEST_SUITE_P(Name, CodePagesSuite, Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/code_pages.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct CodePagesBackend {
  std::string name;  // the instantiation's label
  // The code pages; a backend that keeps the system's settings in files has them under `root`,
  // a fresh folder (so it has its default code page).
  std::shared_ptr<CodePages> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const CodePagesBackend& backend, std::ostream* out) { *out << backend.name; }

class CodePagesSuite : public ::testing::TestWithParam<CodePagesBackend> {
 protected:
  TempDirForTests root_;
  std::shared_ptr<CodePages> code_pages_ = GetParam().make(root_.path());
};

TEST_P(CodePagesSuite, AnEmptyInputIsAnEmptyString) {
  auto text = code_pages_->OemToUtf16("");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->empty());
}

// Every OEM code page keeps printable ASCII where it is, and a long output is not cut.
TEST_P(CodePagesSuite, PrintableAsciiIsItselfWhateverTheLength) {
  std::string bytes;
  std::u16string expected;
  for (int i = 0; i < 2000; ++i) {
    for (char c = ' '; c <= '~'; ++c) {
      bytes.push_back(c);
      expected.push_back(static_cast<char16_t>(c));
    }
  }
  EXPECT_EQ(code_pages_->OemToUtf16(bytes).value(), expected);
}

TEST_P(CodePagesSuite, TheOemCodePageConvertsAsItsTableSays) {
  struct Case {
    uint32_t code_page;
    std::u16string expected;
  };
  // 0x9B and 0xD5 are where code pages 437 and 850 differ; the accents are shared.
  const Case cases[] = {{437, u"éàç¢╒"}, {850, u"éàçøı"}};
  const uint32_t code_page = code_pages_->OemCodePage();
  for (const Case& c : cases) {
    if (c.code_page != code_page) continue;
    EXPECT_EQ(code_pages_->OemToUtf16("\x82\x85\x87\x9B\xD5").value(), c.expected);
    return;
  }
  GTEST_SKIP() << "no expected text for the system's OEM code page " << code_page;
}

}  // namespace vls::platform
