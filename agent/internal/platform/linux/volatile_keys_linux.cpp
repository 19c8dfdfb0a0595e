/*
 * Lays a fixed list of text values over the HKEY_LOCAL_MACHINE tree that another store loads. A
 * load takes the inner store's snapshot, copies it, adds the missing keys and values to the copy
 * and keeps the result until the inner store answers a different snapshot. Updates and write
 * checks go straight to the inner store, so a change callback works on the file's tree and never
 * sees the overlaid values.
 */
#include "agent/internal/platform/linux/volatile_keys_linux.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/unicode.hpp"

namespace vls::platform {
namespace {

// Identities of the keys only the overlay makes: far above any a hive file reaches, and the
// same at every read, so a handle opened on one stays valid.
constexpr uint64_t kFirstVolatileId = uint64_t{1} << 62;

// Answers the subkey matching `name` without regard to case, making it when absent. A new key goes
// before the first sibling whose upper-case name is greater, which keeps a sorted list sorted. The
// reference lasts only until the next insertion into the same `subkeys` vector; Merged just
// descends from it, so it never holds a stale one.
HiveKey& ChildFor(HiveKey& parent, const std::string& name, uint64_t& next_id) {
  auto found = std::find_if(parent.subkeys.begin(), parent.subkeys.end(),
                            [&](const HiveKey& k) { return base::EqualFold(k.name, name); });
  if (found != parent.subkeys.end()) return *found;
  const std::string upper = base::ToUpper(name);
  auto pos = std::find_if(parent.subkeys.begin(), parent.subkeys.end(),
                          [&](const HiveKey& k) { return base::ToUpper(k.name) > upper; });
  HiveKey child;
  child.name = name;
  child.id = next_id++;
  return *parent.subkeys.insert(pos, std::move(child));
}

class VolatileOverlay final : public HiveStore {
 public:
  VolatileOverlay(std::shared_ptr<HiveStore> inner, std::vector<VolatileValue> values)
      : inner_(std::move(inner)), values_(std::move(values)) {}

  base::Result<std::shared_ptr<const Hive>> Load(RootKey root) override {
    base::Result<std::shared_ptr<const Hive>> hive = inner_->Load(root);
    if (!hive || root != RootKey::kLocalMachine || values_.empty()) return hive;
    std::lock_guard lock(mu_);
    // Snapshots are compared by pointer, not content. Holding `file_` keeps the old snapshot
    // alive, so a new one can't turn up at the same address and pass for it.
    if (*hive != file_) {
      file_ = *hive;
      merged_ = Merged(**hive);
    }
    return merged_;
  }

  base::Error Update(RootKey root,
                     const std::function<base::Error(Hive&, bool& changed)>& change) override {
    return inner_->Update(root, change);
  }

  base::Error CheckWritable(RootKey root) override { return inner_->CheckWritable(root); }

 private:
  std::shared_ptr<const Hive> Merged(const Hive& file) const {
    auto hive = std::make_shared<Hive>(file);
    uint64_t next_id = kFirstVolatileId;
    for (const VolatileValue& value : values_) {
      base::Result<std::vector<std::string>> names = SplitKeyPath(value.key);
      // A path that can't be split drops only its own value; the rest are still overlaid.
      if (!names) continue;
      HiveKey* key = &hive->root;
      for (const std::string& name : *names) key = &ChildFor(*key, name, next_id);
      bool held = std::any_of(key->values.begin(), key->values.end(), [&](const HiveValue& v) {
        return base::EqualFold(v.name, value.name);
      });
      if (!held) key->values.push_back(HiveValue{value.name, Value::String(value.text)});
    }
    return hive;
  }

  const std::shared_ptr<HiveStore> inner_;
  const std::vector<VolatileValue> values_;
  std::mutex mu_;
  std::shared_ptr<const Hive> file_;    // guarded by mu_: the file's snapshot last merged
  std::shared_ptr<const Hive> merged_;  // guarded by mu_: that snapshot with the overlay
};

}  // namespace

std::shared_ptr<HiveStore> NewVolatileOverlay(std::shared_ptr<HiveStore> inner,
                                              std::vector<VolatileValue> values) {
  return std::make_shared<VolatileOverlay>(std::move(inner), std::move(values));
}

}  // namespace vls::platform
