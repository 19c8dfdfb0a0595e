/*
 * Implements the registry operations over whole hives: every operation turns a backslash path into
 * names, maps them to where the store keeps them, then reads a snapshot from Load or edits the
 * live tree inside Update. TreeRegistry starts paths at a root and TreeKey at an open key, and
 * both hand opening, creating and deleting keys to one shared TreeCore. An open key holds no
 * pointer into a hive, only its path and id, and finds itself again on each call. Access rights
 * are fixed when a key is opened and are checked before the hive is touched.
 */
#include "agent/internal/platform/registry_tree.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "agent/internal/platform/system_error.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

// Counted in characters, not bytes: a name of 255 two-byte letters takes 510 bytes and still fits.
constexpr size_t kMaxKeyNameRunes = 255;

// The bits that choose a view rather than grant a right; a key passes them on to the keys reached
// through it.
constexpr uint32_t kViewMask = KeyAccess::kWow64_64Key | KeyAccess::kWow64_32Key;
// Asking for either of these makes Open check that the hive may be written, so the refusal comes
// at opening and not at the first change.
constexpr uint32_t kWriteRights = KeyAccess::kSetValue | KeyAccess::kCreateSubKey;

int64_t NowUnixNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// True only when every bit of `right` is present: access 0b01 does not satisfy right 0b11.
bool Allows(uint32_t access, uint32_t right) { return (access & right) == right; }

// The path as the store holds it: in the 32-bit view, HKLM\SOFTWARE\X is SOFTWARE\WOW6432Node\X.
std::vector<std::string> ToPhysical(RootKey root, std::vector<std::string> names, uint32_t access) {
  // Only the local machine root has a separate 32-bit branch here; elsewhere both views share one
  // path.
  if (root != RootKey::kLocalMachine || !(access & KeyAccess::kWow64_32Key)) return names;
  if (names.empty() || !base::EqualFold(names[0], "SOFTWARE")) return names;
  // A path that already names the 32-bit branch stays as it is, so the node is not inserted twice.
  // The bare path SOFTWARE has no second name and does become SOFTWARE\WOW6432Node.
  if (names.size() > 1 && base::EqualFold(names[1], "WOW6432Node")) return names;
  names.insert(names.begin() + 1, "WOW6432Node");
  return names;
}

const HiveKey* FindChild(const HiveKey& key, std::string_view name) {
  for (const HiveKey& child : key.subkeys) {
    if (base::EqualFold(child.name, name)) return &child;
  }
  return nullptr;
}

HiveKey* FindChild(HiveKey& key, std::string_view name) {
  // The cast only gives back the mutability that the argument already had, so the search is
  // written once.
  return const_cast<HiveKey*>(FindChild(static_cast<const HiveKey&>(key), name));
}

// The key at `names` below `from`, or null.
template <typename K>
K* Walk(K* from, const std::vector<std::string>& names) {
  // An empty list gives `from` itself, which is how an empty path reaches the root. A name that is
  // not found makes `from` null, and the next turn or the final return passes that on.
  for (const std::string& name : names) {
    if (!from) return nullptr;
    from = FindChild(*from, name);
  }
  return from;
}

HiveValue* FindValue(HiveKey& key, std::string_view name) {
  for (HiveValue& value : key.values) {
    if (base::EqualFold(value.name, name)) return &value;
  }
  return nullptr;
}

const HiveValue* FindValue(const HiveKey& key, std::string_view name) {
  // The mutable overload only reads, and its result becomes const again on return.
  return FindValue(const_cast<HiveKey&>(key), name);
}

// Guards value names; the empty name passes. Key names get their own NUL check in SplitKeyPath.
base::Error CheckName(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return ErrInvalidParameter;
  return {};
}

// A text as the store keeps it: no NUL, invalid UTF-8 replaced.
base::Result<std::string> CleanText(const std::string& text) {
  if (text.find('\0') != std::string::npos) return base::Fail(ErrInvalidParameter);
  return base::ValidUTF8(text) ? text : base::ToValidUTF8(text);
}

// Gives the form of a value that SetValue may store, or ErrInvalidParameter. SetValue calls it
// before Update, so a bad value never makes other writers wait.
base::Result<Value> CleanValue(const Value& value) {
  switch (value.type()) {
    case ValueType::kString:
    case ValueType::kExpandString: {
      auto text = CleanText(value.text());
      if (!text) return base::Fail(text.error());
      return value.type() == ValueType::kString ? Value::String(*std::move(text))
                                                : Value::ExpandString(*std::move(text));
    }
    case ValueType::kMultiString: {
      std::vector<std::string> texts;
      for (const std::string& text : value.texts()) {
        auto clean = CleanText(text);
        // One bad string refuses the whole list; nothing is stored in part.
        if (!clean) return base::Fail(clean.error());
        texts.push_back(*std::move(clean));
      }
      return Value::Strings(std::move(texts));
    }
    case ValueType::kDword:
      // number() can hold more than 32 bits, so 4294967296 is refused here rather than cut down to
      // 0.
      if (value.number() > UINT32_MAX) return base::Fail(ErrInvalidParameter);
      return value;
    case ValueType::kQword:
    case ValueType::kBinary:
      return value;
    case ValueType::kNone:
      break;
  }
  return base::Fail(ErrInvalidParameter);
}

// Inserts a new subkey keeping the registry's order; returns it.
HiveKey& InsertChild(Hive& hive, HiveKey& parent, std::string name, int64_t now) {
  // Finds the first sibling whose upper-case name is greater and inserts before it: "beta" goes
  // between "Alpha" and "Gamma". The insertion can move the siblings in memory, so pointers to
  // them taken earlier must not be used afterwards; the returned reference points to the new key
  // in its final place.
  std::string upper = base::ToUpper(name);
  auto pos = std::find_if(parent.subkeys.begin(), parent.subkeys.end(),
                          [&](const HiveKey& k) { return base::ToUpper(k.name) > upper; });
  HiveKey child;
  child.name = std::move(name);
  // Taking the id from the hive's counter is what lets Resolve tell a recreated key from the
  // deleted one of the same name.
  child.id = hive.next_id++;
  child.written_unix_ns = now;
  // A new subkey counts as a write to its parent.
  parent.written_unix_ns = now;
  return *parent.subkeys.insert(pos, std::move(child));
}

// Where an open key is: its hive, its path in the store and its identity.
struct KeyPlace {
  RootKey root;
  std::vector<std::string> logical;   // as the caller named it, for paths relative to the key
  std::vector<std::string> physical;  // as the store holds it
  uint64_t id;
};

class TreeKey;

// The operations shared by Registry (paths from a root) and Key (paths from an open key).
class TreeCore : public std::enable_shared_from_this<TreeCore> {
 public:
  explicit TreeCore(std::shared_ptr<HiveStore> store) : store_(std::move(store)) {}

  base::Result<std::unique_ptr<Key>> Open(const KeyPlace* from, RootKey root, std::string_view path,
                                          uint32_t access);
  base::Result<CreatedKey> Create(const KeyPlace* from, RootKey root, std::string_view path,
                                  uint32_t access);
  base::Error Delete(const KeyPlace* from, RootKey root, std::string_view path, uint32_t view);

  HiveStore& store() { return *store_; }

  // The open key in `hive`, or ErrKeyDeleted.
  template <typename H>
  static auto Resolve(H& hive, const KeyPlace& place) -> decltype(&hive.root) {
    // Walks the stored path, then compares ids. Null means either that nothing is there any more
    // or that another key has taken the name; callers turn both into ErrKeyDeleted. The return
    // type follows the hive: a const snapshot gives a const key.
    auto* key = Walk(&hive.root, place.physical);
    return key && key->id == place.id ? key : nullptr;
  }

 private:
  // The names from the root for `path` taken from `from` (or from the root).
  static base::Result<std::vector<std::string>> Logical(const KeyPlace* from,
                                                        std::string_view path) {
    auto names = SplitKeyPath(path);
    if (!names) return names;
    if (!from) return names;
    // The caller's own spelling of the open key comes first, so an empty `path` names that key
    // itself.
    std::vector<std::string> all = from->logical;
    all.insert(all.end(), names->begin(), names->end());
    return all;
  }

  std::shared_ptr<HiveStore> store_;
};

class TreeKey final : public Key {
 public:
  TreeKey(std::shared_ptr<TreeCore> core, KeyPlace place, uint32_t access)
      : core_(std::move(core)), place_(std::move(place)), access_(access) {}

  base::Result<Value> GetValue(std::string_view name) override {
    if (!Allows(access_, KeyAccess::kQueryValue)) return base::Fail(ErrAccessDenied);
    auto hive = core_->store().Load(place_.root);
    if (!hive) return base::Fail(hive.error());
    // `hive` holds the snapshot until the value has been returned, so the pointers into it stay
    // valid.
    const HiveKey* key = TreeCore::Resolve(**hive, place_);
    if (!key) return base::Fail(ErrKeyDeleted);
    const HiveValue* value = FindValue(*key, name);
    if (!value) return base::Fail(ErrNotExist);
    return value->value;
  }

  base::Error SetValue(std::string_view name, const Value& value) override {
    if (!Allows(access_, KeyAccess::kSetValue)) return ErrAccessDenied;
    if (base::Error err = CheckName(name)) return err;
    auto clean = CleanValue(value);
    if (!clean) return clean.error();
    return core_->store().Update(place_.root, [&](Hive& hive, bool& changed) -> base::Error {
      // The key is looked up inside Update because another writer may have deleted it since it was
      // opened.
      HiveKey* key = TreeCore::Resolve(hive, place_);
      if (!key) return ErrKeyDeleted;
      if (HiveValue* existing = FindValue(*key, name)) {
        // Only the data changes: the value keeps its place and the spelling of its first name, so
        // setting "PATH" over "Path" still lists "Path".
        existing->value = *clean;
      } else {
        key->values.push_back(HiveValue{std::string(name), *clean});
      }
      key->written_unix_ns = NowUnixNs();
      changed = true;
      return {};
    });
  }

  base::Error DeleteValue(std::string_view name) override {
    if (!Allows(access_, KeyAccess::kSetValue)) return ErrAccessDenied;
    return core_->store().Update(place_.root, [&](Hive& hive, bool& changed) -> base::Error {
      HiveKey* key = TreeCore::Resolve(hive, place_);
      if (!key) return ErrKeyDeleted;
      auto it = std::find_if(key->values.begin(), key->values.end(),
                             [&](const HiveValue& v) { return base::EqualFold(v.name, name); });
      // Returning before `changed` is set leaves the hive unsaved and the write time as it was.
      if (it == key->values.end()) return ErrNotExist;
      key->values.erase(it);
      key->written_unix_ns = NowUnixNs();
      changed = true;
      return {};
    });
  }

  base::Result<std::vector<std::string>> ReadSubKeyNames() override {
    if (!Allows(access_, KeyAccess::kEnumerateSubKeys)) return base::Fail(ErrAccessDenied);
    auto key = Snapshot();
    if (!key) return base::Fail(key.error());
    std::vector<std::string> names;
    for (const HiveKey& child : key->second->subkeys) names.push_back(child.name);
    return names;
  }

  base::Result<std::vector<std::string>> ReadValueNames() override {
    if (!Allows(access_, KeyAccess::kQueryValue)) return base::Fail(ErrAccessDenied);
    auto key = Snapshot();
    if (!key) return base::Fail(key.error());
    std::vector<std::string> names;
    for (const HiveValue& value : key->second->values) names.push_back(value.name);
    return names;
  }

  base::Result<KeyInfo> Stat() override {
    if (!Allows(access_, KeyAccess::kQueryValue)) return base::Fail(ErrAccessDenied);
    auto key = Snapshot();
    if (!key) return base::Fail(key.error());
    KeyInfo info;
    info.subkey_count = static_cast<uint32_t>(key->second->subkeys.size());
    info.value_count = static_cast<uint32_t>(key->second->values.size());
    // Nanoseconds may be finer than the system clock's tick, so the cast is explicit and drops the
    // rest: with 100 ns ticks, 1234 ns becomes 12 ticks.
    info.last_write_time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(key->second->written_unix_ns)));
    return info;
  }

  base::Result<std::unique_ptr<Key>> OpenKey(std::string_view path, uint32_t access) override {
    // Open follows names only and does not look at this key's id. Without this check, a handle to
    // a deleted key could reach into a new key of the same name.
    if (base::Error err = CheckAlive()) return base::Fail(err);
    return core_->Open(&place_, place_.root, path, InheritView(access));
  }

  base::Result<CreatedKey> CreateKey(std::string_view path, uint32_t access) override {
    // The right is required even when the key turns out to exist already.
    if (!Allows(access_, KeyAccess::kCreateSubKey)) return base::Fail(ErrAccessDenied);
    if (base::Error err = CheckAlive()) return base::Fail(err);
    return core_->Create(&place_, place_.root, path, InheritView(access));
  }

  base::Error DeleteKey(std::string_view path) override {
    if (base::Error err = CheckAlive()) return err;
    // Deletion takes no access mask of its own, so this key's view decides which branch is meant.
    return core_->Delete(&place_, place_.root, path, access_ & kViewMask);
  }

 private:
  // The hive snapshot and this key in it (the snapshot keeps the key alive).
  base::Result<std::pair<std::shared_ptr<const Hive>, const HiveKey*>> Snapshot() {
    auto hive = core_->store().Load(place_.root);
    if (!hive) return base::Fail(hive.error());
    const HiveKey* key = TreeCore::Resolve(**hive, place_);
    if (!key) return base::Fail(ErrKeyDeleted);
    // The key pointer leads into the hive object, not into the shared_ptr, so moving the latter
    // leaves it valid. Callers must keep the pair while they use the key.
    return std::make_pair(*std::move(hive), key);
  }

  base::Error CheckAlive() {
    auto key = Snapshot();
    return key ? base::Error() : key.error();
  }

  // A view named by the caller wins; otherwise this key's view is added. A subkey opened with only
  // kQueryValue from a 32-bit key is therefore also in the 32-bit view.
  uint32_t InheritView(uint32_t access) const {
    return (access & kViewMask) ? access : access | (access_ & kViewMask);
  }

  std::shared_ptr<TreeCore> core_;
  KeyPlace place_;
  uint32_t access_;
};

class TreeRegistry final : public Registry {
 public:
  explicit TreeRegistry(std::shared_ptr<HiveStore> store)
      : core_(std::make_shared<TreeCore>(std::move(store))) {}

  base::Result<std::unique_ptr<Key>> OpenKey(RootKey root, std::string_view path,
                                             uint32_t access) override {
    return core_->Open(nullptr, root, path, access);
  }
  base::Result<CreatedKey> CreateKey(RootKey root, std::string_view path,
                                     uint32_t access) override {
    return core_->Create(nullptr, root, path, access);
  }
  base::Error DeleteKey(RootKey root, std::string_view path, uint32_t view) override {
    return core_->Delete(nullptr, root, path, view);
  }

 private:
  std::shared_ptr<TreeCore> core_;
};

// Defined after TreeKey because it constructs one. A missing key is ErrNotExist; nothing is
// created on this path.
base::Result<std::unique_ptr<Key>> TreeCore::Open(const KeyPlace* from, RootKey root,
                                                  std::string_view path, uint32_t access) {
  auto logical = Logical(from, path);
  if (!logical) return base::Fail(logical.error());
  if (access & kWriteRights) {
    if (base::Error err = store_->CheckWritable(root)) return base::Fail(err);
  }
  std::vector<std::string> physical = ToPhysical(root, *logical, access);
  auto hive = store_->Load(root);
  if (!hive) return base::Fail(hive.error());
  const HiveKey* key = Walk(&(*hive)->root, physical);
  if (!key) return base::Fail(ErrNotExist);
  // The id comes from the snapshot just walked and ties the handle to this very key.
  KeyPlace place{root, *std::move(logical), std::move(physical), key->id};
  return std::unique_ptr<Key>(
      std::make_unique<TreeKey>(shared_from_this(), std::move(place), access));
}

// Walks down from the root and adds each missing level. With only A present, A\B\C creates B and C
// and returns a handle to C. Unlike Open, it needs a writable hive whatever access is asked for.
base::Result<CreatedKey> TreeCore::Create(const KeyPlace* from, RootKey root, std::string_view path,
                                          uint32_t access) {
  auto logical = Logical(from, path);
  if (!logical) return base::Fail(logical.error());
  if (base::Error err = store_->CheckWritable(root)) return base::Fail(err);
  std::vector<std::string> physical = ToPhysical(root, *logical, access);
  uint64_t id = 0;
  bool existed = true;
  base::Error err = store_->Update(root, [&](Hive& hive, bool& changed) -> base::Error {
    // Taken once, so all levels made by one call carry the same write time.
    int64_t now = NowUnixNs();
    HiveKey* key = &hive.root;
    for (const std::string& name : physical) {
      HiveKey* child = FindChild(*key, name);
      if (!child) {
        child = &InsertChild(hive, *key, name, now);
        // One missing level is enough to report the key as new. If all are found, `changed` stays
        // unset and nothing is saved.
        existed = false;
        changed = true;
      }
      key = child;
    }
    id = key->id;
    return {};
  });
  if (err) return base::Fail(err);
  KeyPlace place{root, *std::move(logical), std::move(physical), id};
  CreatedKey created;
  created.key = std::make_unique<TreeKey>(shared_from_this(), std::move(place), access);
  created.opened_existing = existed;
  return created;
}

base::Error TreeCore::Delete(const KeyPlace* from, RootKey root, std::string_view path,
                             uint32_t view) {
  auto logical = Logical(from, path);
  if (!logical) return logical.error();
  // Checked on the joined path: an empty path from an open key deletes that key itself, unless it
  // is a root. It also guarantees the last name that the parent path below leaves off.
  if (logical->empty()) return ErrAccessDenied;  // a root is never deleted
  if (base::Error err = store_->CheckWritable(root)) return err;
  std::vector<std::string> physical = ToPhysical(root, *logical, view);
  return store_->Update(root, [&](Hive& hive, bool& changed) -> base::Error {
    std::vector<std::string> parent_path(physical.begin(), physical.end() - 1);
    HiveKey* parent = Walk(&hive.root, parent_path);
    if (!parent) return ErrNotExist;
    auto it = std::find_if(parent->subkeys.begin(), parent->subkeys.end(), [&](const HiveKey& k) {
      return base::EqualFold(k.name, physical.back());
    });
    if (it == parent->subkeys.end()) return ErrNotExist;
    // A key with subkeys is refused, so a caller must delete a tree from its leaves upward.
    if (!it->subkeys.empty()) return ErrAccessDenied;
    // Open handles are not told; they find the key gone the next time they resolve it.
    parent->subkeys.erase(it);
    parent->written_unix_ns = NowUnixNs();
    changed = true;
    return {};
  });
}

}  // namespace

// An empty path gives no names and stands for the starting key. "A\B\" loses its final backslash
// and gives A and B, while "\A", "A\\B" and "A\\" are refused, the last because one backslash
// remains and leaves an empty name after it.
base::Result<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> names;
  if (path.empty()) return names;
  if (path.front() == '\\') return base::Fail(ErrInvalidParameter);
  if (path.back() == '\\') path.remove_suffix(1);
  size_t start = 0;
  while (true) {
    size_t end = path.find('\\', start);
    // The last name has no backslash after it; a count of npos takes the rest of the path.
    std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty() || base::RuneCount(name) > kMaxKeyNameRunes ||
        name.find('\0') != std::string_view::npos) {
      return base::Fail(ErrInvalidParameter);
    }
    names.emplace_back(name);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

// Reverses SplitKeyPath for the names it returns: A and B give "A\B", with no backslash at either
// end, and no names give "".
std::string JoinKeyPath(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    if (!path.empty()) path += '\\';
    path += name;
  }
  return path;
}

std::shared_ptr<Registry> NewTreeRegistry(std::shared_ptr<HiveStore> store) {
  return std::make_shared<TreeRegistry>(std::move(store));
}

}  // namespace vls::platform
