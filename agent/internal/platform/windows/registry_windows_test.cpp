/*
 * Checks the Windows registry backend in two ways: through the suite shared by the backends, and
 * through cases that set it against the Win32 API itself. Those cases work in both directions: raw
 * bytes stored with RegSetValueExW are read back through the backend, and values set through the
 * backend are read with RegGetValueW. A last case looks at which registry view a key lands in.
 * Each case makes its key under HKEY_LOCAL_MACHINE first, because the later opens expect it to
 * exist.
 */
#include "agent/internal/platform/windows/registry_windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "agent/internal/platform/suites/registry_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/wine_for_tests.hpp"

namespace vls::platform {
namespace {

std::shared_ptr<Registry> MakeWindowsRegistry(const std::filesystem::path&) {
  return NewWindowsRegistry();
}

INSTANTIATE_TEST_SUITE_P(
    Windows, RegistrySuite,
    ::testing::Values(RegistryBackend{
        "Windows", MakeWindowsRegistry,
        RunsUnderWine() ? "wine's registry lists subkeys by lower-case name and values by name"
                        : ""}));

// The Windows-only cases share the suite's branch and its cleaning.
class WindowsRegistryTest : public RegistrySuite {};

// googletest instantiates by fixture class, so the instantiation of RegistrySuite above does not
// cover the cases of this derived fixture. The suite's own cases are not run a second time here.
INSTANTIATE_TEST_SUITE_P(Windows, WindowsRegistryTest,
                         ::testing::Values(RegistryBackend{"Windows", MakeWindowsRegistry, ""}));

// Copies the units as they stand and adds no terminator: L"abc" gives 6 bytes. A literal passed
// directly ends at its first NUL, so texts with inner or final NULs come as a std::wstring with an
// explicit length, such as 4 units for "ab" and two NULs.
std::vector<uint8_t> Bytes(std::wstring_view units) {
  std::vector<uint8_t> bytes(units.size() * sizeof(wchar_t));
  std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

// Values as other programs write them, through the API itself, read as Windows keeps them.
TEST_P(WindowsRegistryTest, ValuesWrittenByOtherProgramsReadAsTheyAreKept) {
  auto created =
      registry_->CreateKey(RootKey::kLocalMachine, Path(kPolicyPath), KeyAccess::kAllAccess);
  ASSERT_TRUE(created);
  // A second handle on the same key, with the right to set values and nothing more. The reads go
  // through created->key, which stays open beside it.
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(Path(kPolicyPath)).c_str(), 0, KEY_SET_VALUE, &key),
      ERROR_SUCCESS);
  // Closed on every way out, the failed assertions' included.
  const std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> owned(key,
                                                                                   &RegCloseKey);
  struct Case {
    const char* name;
    DWORD type;
    std::vector<uint8_t> data;
    Value expected;  // a kNone value: the error below
    // 0 beside a kNone value means ErrUnexpectedType, which is matched with base::Is and not by a
    // system code.
    uint32_t error_code;
  };
  // The texts and lists are readable despite odd termination: "a", NUL, "b" has neither the end of
  // "b" nor that of the list, and still gives two strings. The two numbers fail differently: 2
  // bytes are too few for a DWORD, which is invalid data, while the big-endian one has its full 4
  // bytes but a type that is refused.
  const Case cases[] = {
      {"text without its NUL", REG_SZ, Bytes(L"abc"), Value::String("abc"), 0},
      {"text with two NULs", REG_SZ, Bytes(std::wstring(L"ab\0\0", 4)), Value::String("ab"), 0},
      {"list as the API describes it", REG_MULTI_SZ, Bytes(std::wstring(L"a\0b\0\0", 5)),
       Value::Strings({"a", "b"}), 0},
      {"list without its last NUL", REG_MULTI_SZ, Bytes(std::wstring(L"a\0b", 3)),
       Value::Strings({"a", "b"}), 0},
      {"empty list", REG_MULTI_SZ, {}, Value::Strings({}), 0},
      {"short DWORD", REG_DWORD, {1, 2}, Value(), kErrorInvalidData},
      {"big-endian DWORD", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, Value(), 0},
  };
  for (const Case& c : cases) {
    // The size is in bytes, not in characters, which is why the data is kept as bytes.
    ASSERT_EQ(RegSetValueExW(key, Wide(c.name).c_str(), 0, c.type, c.data.data(),
                             static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS)
        << c.name;
    auto value = created->key->GetValue(c.name);
    if (c.expected.type() != ValueType::kNone) {
      ASSERT_TRUE(value) << c.name << ": " << value.error().message();
      EXPECT_EQ(*value, c.expected) << c.name;
    } else if (c.error_code != 0) {
      EXPECT_EQ(CodeOf(base::ErrorOf(value)), c.error_code) << c.name;
    } else {
      EXPECT_TRUE(base::Is(base::ErrorOf(value), ErrUnexpectedType)) << c.name;
    }
  }
}

// What the facility writes is what the API reads: texts with their NUL, numbers as numbers.
TEST_P(WindowsRegistryTest, ValuesWrittenHereReadThroughTheApi) {
  auto key = Create(Path(kPolicyPath));
  ASSERT_TRUE(key);
  // The setters return an error that is true on failure, hence ASSERT_FALSE. The accents make the
  // text differ between UTF-8 and UTF-16, so a missing conversion would show.
  ASSERT_FALSE(key->SetStringValue("Text", "déjà"));
  ASSERT_FALSE(key->SetDWordValue("Number", 42));
  ASSERT_FALSE(key->SetStringsValue("List", {"a", "b"}));
  const std::wstring path = Wide(Path(kPolicyPath));

  wchar_t text[16] = {};
  DWORD size = sizeof text;
  ASSERT_EQ(
      RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Text", RRF_RT_REG_SZ, nullptr, text, &size),
      ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(text), L"déjà");
  // Four letters and the NUL: 10 bytes.
  EXPECT_EQ(size, 5 * sizeof(wchar_t));

  DWORD number = 0;
  // RegGetValueW takes the buffer's size and overwrites it with the size of the data, so it is set
  // again before each call.
  size = sizeof number;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Number", RRF_RT_REG_DWORD, nullptr,
                         &number, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(number, 42u);

  wchar_t list[16] = {};
  size = sizeof list;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"List", RRF_RT_REG_MULTI_SZ, nullptr,
                         list, &size),
            ERROR_SUCCESS);
  // Compared by length, since a std::wstring made from the bare pointer would stop after "a". The
  // 10 bytes are "a", NUL, "b", NUL and the NUL that ends the list.
  EXPECT_EQ(std::wstring(list, size / sizeof(wchar_t)), std::wstring(L"a\0b\0\0", 5));
}

// Without a view in the access mask, keys are in the native (64-bit) view.
TEST_P(WindowsRegistryTest, TheDefaultViewIsTheNativeOne) {
  ASSERT_TRUE(Create(Path("Vendor\\App"), KeyAccess::kAllAccess));
  // The same path must open with the 64-bit view named outright, and must be absent at its
  // Wow32Path.
  EXPECT_TRUE(registry_->OpenKey(RootKey::kLocalMachine, Path("Vendor\\App"),
                                 KeyAccess::kRead | KeyAccess::kWow64_64Key));
  EXPECT_TRUE(base::Is(base::ErrorOf(registry_->OpenKey(
                           RootKey::kLocalMachine, Wow32Path("Vendor\\App"), KeyAccess::kRead)),
                       ErrNotExist));
}

}  // namespace
}  // namespace vls::platform
