// The registry: keys under predefined roots, holding typed values.
//
// The facility thinks as the Windows registry does. A key is opened (or created) under a root
// with an access mask; the open key is a `Key` object, closed when it is destroyed. Paths are
// key names separated by backslashes ("SOFTWARE\\Policies\\ORVANE\\VELISTO"), relative to the
// root or key they are opened from; a trailing backslash is ignored, an empty path names the
// key itself, and a leading backslash or an empty name in between is ErrInvalidParameter. Key
// and value names are compared without regard to case and keep the case they were created
// with. Texts are UTF-8 here; the Windows backend converts to and from UTF-16.
//
// Values are read afresh on every call: nothing is cached in a way that could hide a change
// made by another process, so a policy changed by an administrator is seen at the next read.
//
// Errors (system_error.hpp): a missing key or value is ErrNotExist; a value of another type
// than a typed getter reads is ErrUnexpectedType; an operation that the key's access mask does
// not allow, or that the caller's rights do not allow, is ErrAccessDenied; an operation on a key
// deleted since it was opened is ErrKeyDeleted. Other failures (a damaged store, an I/O error)
// are SystemErrors with their own codes.
//
// Thread safety: `Registry` may be used from any thread at once. A `Key` may be used from one
// thread at a time; different keys from different threads. A Key does not need its Registry to
// outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

// The predefined keys.
enum class RootKey {
  kLocalMachine,  // HKEY_LOCAL_MACHINE
  kCurrentUser,   // HKEY_CURRENT_USER: the hive of the user the process runs as
  kUsers,         // HKEY_USERS
};

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS".
std::string_view RootKeyName(RootKey root);

// Access rights of an open key (Windows REGSAM values), combined with `|`.
struct KeyAccess {
  static constexpr uint32_t kQueryValue = 0x0001;        // read values, list value names, stat
  static constexpr uint32_t kSetValue = 0x0002;          // set and delete values
  static constexpr uint32_t kCreateSubKey = 0x0004;      // create subkeys of an open key
  static constexpr uint32_t kEnumerateSubKeys = 0x0008;  // list subkey names
  static constexpr uint32_t kNotify = 0x0010;
  // The registry view, for a 64-bit process: the native 64-bit view (also the default) or the
  // 32-bit one, in which HKEY_LOCAL_MACHINE\SOFTWARE\X is SOFTWARE\WOW6432Node\X.
  static constexpr uint32_t kWow64_64Key = 0x0100;
  static constexpr uint32_t kWow64_32Key = 0x0200;
  static constexpr uint32_t kRead = 0x20019;   // KEY_READ: query, enumerate, notify
  static constexpr uint32_t kWrite = 0x20006;  // KEY_WRITE: set value, create subkey
  static constexpr uint32_t kAllAccess = 0xF003F;
};

// Value types, with the Windows type numbers.
enum class ValueType : uint32_t {
  kNone = 0,          // REG_NONE (only reported for a default-constructed Value)
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ (never expanded by this facility)
  kBinary = 3,        // REG_BINARY
  kDword = 4,         // REG_DWORD
  kMultiString = 7,   // REG_MULTI_SZ
  kQword = 11,        // REG_QWORD
};

// "REG_SZ", "REG_EXPAND_SZ", ... ("REG_NONE" for kNone).
std::string_view ValueTypeName(ValueType type);

// A typed value. The data's form follows the type: a text for kString and kExpandString, a
// list of texts for kMultiString, a number for kDword (which fits in 32 bits) and kQword, bytes
// for kBinary.
class Value {
 public:
  Value() = default;
  static Value String(std::string text);
  static Value ExpandString(std::string text);
  static Value Strings(std::vector<std::string> texts);
  static Value Dword(uint32_t number);
  static Value Qword(uint64_t number);
  static Value Binary(std::vector<uint8_t> bytes);

  ValueType type() const { return type_; }
  // The data; each is empty or 0 when the value has another form.
  const std::string& text() const;
  const std::vector<std::string>& texts() const;
  uint64_t number() const;
  const std::vector<uint8_t>& bytes() const;

  friend bool operator==(const Value&, const Value&) = default;

 private:
  using Data = std::variant<std::monostate, std::string, std::vector<std::string>, uint64_t,
                            std::vector<uint8_t>>;
  Value(ValueType type, Data data) : type_(type), data_(std::move(data)) {}
  ValueType type_ = ValueType::kNone;
  Data data_;
};

// What RegQueryInfoKey tells of a key.
struct KeyInfo {
  uint32_t subkey_count = 0;
  uint32_t value_count = 0;
  // When the key, its values or its list of subkeys last changed.
  std::chrono::system_clock::time_point last_write_time;
};

// A typed getter found a value of another type ("type de valeur inattendu").
extern const base::Error ErrUnexpectedType;

class Key;

// A key opened by CreateKey, and whether it existed before (REG_OPENED_EXISTING_KEY).
struct CreatedKey {
  std::unique_ptr<Key> key;
  bool opened_existing = false;
};

// An open key. Destroying it closes it. Every operation checks the key's access mask first.
class Key {
 public:
  virtual ~Key() = default;

  // The value `name` ("" is the key's default value) with its type. Needs kQueryValue.
  virtual base::Result<Value> GetValue(std::string_view name) = 0;
  // Sets `name` to `value`, replacing any value of that name whatever its type. Texts must not
  // hold a NUL character (ErrInvalidParameter); invalid UTF-8 is stored with each run of bad bytes
  // replaced by U+FFFD, as the conversion to UTF-16 would. A kNone value is ErrInvalidParameter.
  // Needs kSetValue.
  virtual base::Error SetValue(std::string_view name, const Value& value) = 0;
  // Removes the value `name`; ErrNotExist when there is none. Needs kSetValue.
  virtual base::Error DeleteValue(std::string_view name) = 0;

  // The names of the direct subkeys, in the registry's order (by upper-case name). Needs
  // kEnumerateSubKeys.
  virtual base::Result<std::vector<std::string>> ReadSubKeyNames() = 0;
  // The names of the values, in the order they were first set. Needs kQueryValue.
  virtual base::Result<std::vector<std::string>> ReadValueNames() = 0;
  // Counts and last write time. Needs kQueryValue.
  virtual base::Result<KeyInfo> Stat() = 0;

  // Opens, creates or deletes the key at `path` below this one (see Registry for the rules).
  // CreateKey needs kCreateSubKey on this key. The view of the new key is that of `access`
  // when it names one, else this key's.
  virtual base::Result<std::unique_ptr<Key>> OpenKey(std::string_view path, uint32_t access) = 0;
  virtual base::Result<CreatedKey> CreateKey(std::string_view path, uint32_t access) = 0;
  virtual base::Error DeleteKey(std::string_view path) = 0;

  // Typed getters (Go's registry package). A missing value is ErrNotExist, a value of another
  // type ErrUnexpectedType.
  // REG_SZ or REG_EXPAND_SZ, returned as stored (not expanded).
  base::Result<std::string> GetStringValue(std::string_view name);
  // REG_DWORD or REG_QWORD.
  base::Result<uint64_t> GetIntegerValue(std::string_view name);
  // REG_MULTI_SZ.
  base::Result<std::vector<std::string>> GetStringsValue(std::string_view name);
  // REG_BINARY.
  base::Result<std::vector<uint8_t>> GetBinaryValue(std::string_view name);

  // Typed setters, shorthands for SetValue.
  base::Error SetStringValue(std::string_view name, std::string text);
  base::Error SetExpandStringValue(std::string_view name, std::string text);
  base::Error SetStringsValue(std::string_view name, std::vector<std::string> texts);
  base::Error SetDWordValue(std::string_view name, uint32_t number);
  base::Error SetQWordValue(std::string_view name, uint64_t number);
  base::Error SetBinaryValue(std::string_view name, std::vector<uint8_t> bytes);
};

class Registry {
 public:
  virtual ~Registry() = default;

  // Opens an existing key; ErrNotExist when it (or a parent) does not exist. Rights to write
  // (kSetValue, kCreateSubKey) that the caller does not hold on the store give ErrAccessDenied
  // here, as on Windows, not at the first write.
  virtual base::Result<std::unique_ptr<Key>> OpenKey(RootKey root, std::string_view path,
                                                     uint32_t access) = 0;
  // Opens the key, creating it and its missing parents first.
  virtual base::Result<CreatedKey> CreateKey(RootKey root, std::string_view path,
                                             uint32_t access) = 0;
  // Deletes the key at `path`, which must have no subkeys (ErrAccessDenied otherwise);
  // ErrNotExist when it does not exist. `view` is kWow64_64Key, kWow64_32Key or 0 (default).
  virtual base::Error DeleteKey(RootKey root, std::string_view path, uint32_t view) = 0;
};

}  // namespace vls::platform
