/*
 * Implements the registry facility on the Win32 calls. WindowsRegistry starts from a predefined
 * root and WindowsKey from its own handle, and both go through OpenUnder, CreateUnder and
 * DeleteUnder, which check the path and turn statuses into errors. Each open key remembers the
 * access mask it was opened with: its methods check their rights against it, and keys opened below
 * it take over its 32-bit or 64-bit view. Values pass through EncodeValue and DecodeValue.
 */
#include "agent/internal/platform/windows/registry_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent/internal/platform/registry_tree.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/registry_values_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

// The two bits that choose a registry view. A mask with neither leaves the choice to Native or
// InheritView.
constexpr uint32_t kViewMask = KEY_WOW64_64KEY | KEY_WOW64_32KEY;

// Longest key name (255 units) and value name (16383 units), with their NUL.
constexpr DWORD kKeyNameUnits = 256;
constexpr DWORD kValueNameUnits = 16384;

// Only handles from RegOpenKeyExW and RegCreateKeyExW get this closer; the predefined roots are
// never wrapped in it.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

// The error of a registry call's status; none for ERROR_SUCCESS.
base::Error StatusError(LSTATUS status) {
  return status == ERROR_SUCCESS ? base::Error() : FromCode(static_cast<uint32_t>(status));
}

HKEY RootHandle(RootKey root) {
  switch (root) {
    case RootKey::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RootKey::kCurrentUser:
      return HKEY_CURRENT_USER;
    case RootKey::kUsers:
      return HKEY_USERS;
  }
  // A value that matches no case falls back to the machine root.
  return HKEY_LOCAL_MACHINE;
}

// The path checked by the facility's rules (Windows itself would take a NUL as the end and
// create oddly named keys for some of the others), without its trailing backslash.
base::Result<std::wstring> WidePath(std::string_view path) {
  auto names = SplitKeyPath(path);
  if (!names) return base::Fail(names.error());
  // Built from the checked names and not from the caller's text, so what Windows sees is exactly
  // what was checked.
  return Wide(JoinKeyPath(*names));
}

// For example, 116444736010000000 ticks are 10,000,000 past 1970, which times 100 ns is one second
// after the epoch.
std::chrono::system_clock::time_point FromFileTime(const FILETIME& time) {
  // FILETIME counts 100 ns since 1601-01-01; this many of them lie before 1970-01-01.
  constexpr int64_t kTicksBefore1970 = 116444736000000000;
  const int64_t ticks =
      static_cast<int64_t>((uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds((ticks - kTicksBefore1970) * 100)));
}

// Declared ahead because WindowsKey's methods call these three, while the first two create
// WindowsKey objects.
base::Result<std::unique_ptr<Key>> OpenUnder(HKEY parent, std::string_view path, uint32_t access);
base::Result<CreatedKey> CreateUnder(HKEY parent, std::string_view path, uint32_t access);
base::Error DeleteUnder(HKEY parent, std::string_view path, uint32_t view);

// Owns one open handle, closed with the object. Keys opened from it hold handles of their own and
// may outlive it.
class WindowsKey final : public Key {
 public:
  WindowsKey(UniqueKey handle, uint32_t access) : handle_(std::move(handle)), access_(access) {}

  // Reads into a growing buffer until the value fits. An empty name reads the key's default value.
  base::Result<Value> GetValue(std::string_view name) override {
    if (!Allows(KEY_QUERY_VALUE)) return base::Fail(ErrAccessDenied);
    // c_str() would end at the NUL, so the call would read a different value from the one named.
    if (name.find('\0') != std::string_view::npos) return base::Fail(ErrInvalidParameter);
    const std::wstring wide_name = Wide(name);
    std::vector<uint8_t> data(256);
    for (;;) {
      DWORD type = REG_NONE;
      // In and out: the buffer's size goes in, the data's size comes back. It has to be set afresh
      // for each try.
      DWORD size = static_cast<DWORD>(data.size());
      LSTATUS status =
          RegQueryValueExW(handle_.get(), wide_name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_SUCCESS) {
        // Cuts the buffer to the bytes stored, since DecodeValue takes the size as part of the
        // data: a REG_DWORD must be exactly four bytes.
        data.resize(size);
        return DecodeValue(type, data);
      }
      // On ERROR_MORE_DATA `size` holds what is needed. From 256 bytes, a value of 300 leads to
      // 512 and one of 1000 to 1000; doubling at least keeps the tries few.
      if (status != ERROR_MORE_DATA) return base::Fail(StatusError(status));
      // Another writer may enlarge the value again before the next call: ask once more.
      data.resize(std::max<size_t>(size, data.size() * 2));
    }
  }

  // Name and value are both converted before the write, so a bad one leaves the stored value as it
  // was.
  base::Error SetValue(std::string_view name, const Value& value) override {
    if (!Allows(KEY_SET_VALUE)) return ErrAccessDenied;
    auto wide_name = WideText(name);
    if (!wide_name) return wide_name.error();
    auto data = EncodeValue(value);
    if (!data) return data.error();
    // The size is in bytes and counts the NULs that EncodeValue added, as Windows expects for
    // texts.
    return StatusError(RegSetValueExW(handle_.get(), wide_name->c_str(), 0,
                                      static_cast<DWORD>(value.type()), data->data(),
                                      static_cast<DWORD>(data->size())));
  }

  base::Error DeleteValue(std::string_view name) override {
    if (!Allows(KEY_SET_VALUE)) return ErrAccessDenied;
    if (name.find('\0') != std::string_view::npos) return ErrInvalidParameter;
    return StatusError(RegDeleteValueW(handle_.get(), Wide(name).c_str()));
  }

  base::Result<std::vector<std::string>> ReadSubKeyNames() override {
    if (!Allows(KEY_ENUMERATE_SUB_KEYS)) return base::Fail(ErrAccessDenied);
    // Not sized by RegQueryInfoKey: that needs KEY_QUERY_VALUE, listing only
    // KEY_ENUMERATE_SUB_KEYS.
    return ReadNames(kKeyNameUnits, [this](DWORD index, wchar_t* name, DWORD* units) {
      return RegEnumKeyExW(handle_.get(), index, name, units, nullptr, nullptr, nullptr, nullptr);
    });
  }

  base::Result<std::vector<std::string>> ReadValueNames() override {
    if (!Allows(KEY_QUERY_VALUE)) return base::Fail(ErrAccessDenied);
    // Asks for names only; the null pointers leave out type and data, so large values cost nothing
    // here.
    return ReadNames(kValueNameUnits, [this](DWORD index, wchar_t* name, DWORD* units) {
      return RegEnumValueW(handle_.get(), index, name, units, nullptr, nullptr, nullptr, nullptr);
    });
  }

  base::Result<KeyInfo> Stat() override {
    if (!Allows(KEY_QUERY_VALUE)) return base::Fail(ErrAccessDenied);
    DWORD subkeys = 0;
    DWORD values = 0;
    FILETIME written = {};
    // Counts and time come from one call and so belong together. The time is that of the last
    // write to the key or its values.
    LSTATUS status = RegQueryInfoKeyW(handle_.get(), nullptr, nullptr, nullptr, &subkeys, nullptr,
                                      nullptr, &values, nullptr, nullptr, nullptr, &written);
    if (status != ERROR_SUCCESS) return base::Fail(StatusError(status));
    return KeyInfo{
        .subkey_count = subkeys, .value_count = values, .last_write_time = FromFileTime(written)};
  }

  base::Result<std::unique_ptr<Key>> OpenKey(std::string_view path, uint32_t access) override {
    // No right of this key is required here; Windows checks the requested access against the key
    // being opened.
    return OpenUnder(handle_.get(), path, InheritView(access));
  }

  base::Result<CreatedKey> CreateKey(std::string_view path, uint32_t access) override {
    // Required even if the key at `path` exists already and would only be opened.
    if (!Allows(KEY_CREATE_SUB_KEY)) return base::Fail(ErrAccessDenied);
    return CreateUnder(handle_.get(), path, InheritView(access));
  }

  base::Error DeleteKey(std::string_view path) override {
    // Deletes in the view this key was opened in, so the same path in the other view is left
    // alone.
    return DeleteUnder(handle_.get(), path, access_ & kViewMask);
  }

 private:
  // The facility checks the key's mask itself: a relative create and RegQueryInfoKey are not
  // refused by every system for a handle that lacks the right.
  bool Allows(uint32_t right) const { return (access_ & right) == right; }

  // A key opened with KEY_WOW64_32KEY passes that bit on to a child asked for with KEY_READ alone;
  // a view named in `access` wins. Without this, a child could be looked up in the other view.
  uint32_t InheritView(uint32_t access) const {
    return (access & kViewMask) ? access : access | (access_ & kViewMask);
  }

  // The names an enumeration gives, index after index, until ERROR_NO_MORE_ITEMS.
  template <typename Enumerate>
  static base::Result<std::vector<std::string>> ReadNames(DWORD units, Enumerate enumerate) {
    std::vector<std::string> names;
    // One buffer serves all names. It is sized for the longest allowed, so no retry for a longer
    // name is needed.
    std::wstring name(units, L'\0');
    for (DWORD index = 0;; ++index) {
      // Reset each time: the call takes the buffer's size with the NUL and overwrites it with the
      // name's length without it, so "Software" leaves 8, too small for a longer name after it.
      DWORD length = static_cast<DWORD>(name.size());
      LSTATUS status = enumerate(index, name.data(), &length);
      if (status == ERROR_NO_MORE_ITEMS) return names;
      if (status != ERROR_SUCCESS) return base::Fail(StatusError(status));
      // Taken by length, because the buffer may still hold the rest of an earlier, longer name.
      names.push_back(Narrow(std::wstring_view(name.data(), length)));
    }
  }

  UniqueKey handle_;
  // The mask as requested, view bits included. Allows and InheritView depend on it, so it must be
  // the one the handle was opened with.
  uint32_t access_;
};

base::Result<std::unique_ptr<Key>> OpenUnder(HKEY parent, std::string_view path, uint32_t access) {
  auto wide_path = WidePath(path);
  if (!wide_path) return base::Fail(wide_path.error());
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, wide_path->c_str(), 0, access, &key);
  if (status != ERROR_SUCCESS) return base::Fail(StatusError(status));
  // The handle gets its owner before the key object is allocated, so it is closed even if that
  // allocation throws.
  return std::unique_ptr<Key>(std::make_unique<WindowsKey>(UniqueKey(key), access));
}

// Opens the key if it exists and creates it otherwise, along with missing keys on the way to it.
base::Result<CreatedKey> CreateUnder(HKEY parent, std::string_view path, uint32_t access) {
  auto wide_path = WidePath(path);
  if (!wide_path) return base::Fail(wide_path.error());
  HKEY key = nullptr;
  DWORD disposition = 0;
  // REG_OPTION_NON_VOLATILE keeps a new key across restarts; it has no effect on one that exists.
  LSTATUS status = RegCreateKeyExW(parent, wide_path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   access, nullptr, &key, &disposition);
  if (status != ERROR_SUCCESS) return base::Fail(StatusError(status));
  CreatedKey created;
  created.key = std::make_unique<WindowsKey>(UniqueKey(key), access);
  // Tells the caller whether the key was there before, which the handle alone does not show.
  created.opened_existing = disposition == REG_OPENED_EXISTING_KEY;
  return created;
}

base::Error DeleteUnder(HKEY parent, std::string_view path, uint32_t view) {
  auto wide_path = WidePath(path);
  if (!wide_path) return wide_path.error();
  // Only the view bits are passed on. The call removes a single key and fails if that key still
  // has subkeys; it does not delete a tree.
  return StatusError(RegDeleteKeyExW(parent, wide_path->c_str(), view & kViewMask, 0));
}

// Holds no state: each call starts at a predefined root, with the view settled by Native before
// the shared functions run.
class WindowsRegistry final : public Registry {
 public:
  base::Result<std::unique_ptr<Key>> OpenKey(RootKey root, std::string_view path,
                                             uint32_t access) override {
    return OpenUnder(RootHandle(root), path, Native(access));
  }

  base::Result<CreatedKey> CreateKey(RootKey root, std::string_view path,
                                     uint32_t access) override {
    return CreateUnder(RootHandle(root), path, Native(access));
  }

  base::Error DeleteKey(RootKey root, std::string_view path, uint32_t view) override {
    // A predefined key is never deleted, and an empty path would name it.
    if (path.empty()) return ErrAccessDenied;
    // Native may pass along other bits of `view`; DeleteUnder strips them.
    return DeleteUnder(RootHandle(root), path, Native(view));
  }

 private:
  // The default view made explicit: the native 64-bit one.
  static uint32_t Native(uint32_t access) {
    // KEY_READ becomes KEY_READ | KEY_WOW64_64KEY, while a mask that names a view stays as it is.
    // Without the bit, a 32-bit build would be redirected to the 32-bit view.
    return (access & kViewMask) ? access : access | KEY_WOW64_64KEY;
  }
};

}  // namespace

std::shared_ptr<Registry> NewWindowsRegistry() { return std::make_shared<WindowsRegistry>(); }

}  // namespace vls::platform
