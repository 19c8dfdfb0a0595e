/*
 * Puts a layer that logs calls, and may refuse them, in front of a tree registry whose hives live
 * in memory. The registry and the keys it hands out share one Shared object, which holds the tree,
 * the log and the injected failures. A call first passes through Shared::Enter; only when that
 * returns no error does it go on to the inner registry or key. Keys coming back from the inner
 * side are wrapped in FakeKey with their full path, so calls on them, and on keys opened from
 * them, are logged and matched in the same way.
 */
#include "agent/internal/platform/fake/fake_registry.hpp"

#include <fmt/format.h>

#include <map>
#include <mutex>

#include "agent/internal/platform/registry_tree.hpp"
#include "base/unicode.hpp"

namespace vls::platform {
namespace {

// Hives in memory, one lock for all: enough for tests.
class MemoryHiveStore final : public HiveStore {
 public:
  base::Result<std::shared_ptr<const Hive>> Load(RootKey root) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto& hive = hives_[root];
    // The lookup leaves a null entry for a root not seen before, as does an Update that changed
    // nothing; an empty hive takes its place, so callers never get null.
    if (!hive) hive = std::make_shared<Hive>();
    return std::shared_ptr<const Hive>(hive);
  }

  // Runs `change` on a copy and publishes it only if it succeeded and set `changed`, so a change
  // that fails half way leaves no trace. The lock is held throughout and is not recursive:
  // `change` must not call back into this store.
  base::Error Update(RootKey root,
                     const std::function<base::Error(Hive&, bool& changed)>& change) override {
    std::lock_guard<std::mutex> lock(mu_);
    auto& current = hives_[root];
    auto copy = current ? std::make_shared<Hive>(*current) : std::make_shared<Hive>();
    bool changed = false;
    if (base::Error err = change(*copy, changed)) return err;
    // Snapshots handed out earlier stay as they were: the changed hive is a new object.
    if (changed) current = std::move(copy);
    return {};
  }

  base::Error CheckWritable(RootKey) override { return {}; }

 private:
  std::mutex mu_;
  // Pointers to const: a published hive is replaced, not altered in place, which lets Load hand it
  // out without copying.
  std::map<RootKey, std::shared_ptr<const Hive>> hives_;
};

// The full path of `path` below `base`, normalised as the registry reads it; the raw text
// when it is not a valid path (the registry then refuses it).
std::string FullPath(const std::string& base, std::string_view path) {
  auto names = SplitKeyPath(path);
  std::string relative = names ? JoinKeyPath(*names) : std::string(path);
  // An empty side adds no separator: a path from the root gets no leading backslash, and an empty
  // path names `base` itself. "SOFTWARE" with "Policies" gives "SOFTWARE\Policies".
  if (base.empty()) return relative;
  if (relative.empty()) return base;
  return base + "\\" + relative;
}

}  // namespace

// Owned jointly by the registry and its keys, so a key that outlives the FakeRegistry still finds
// its log and failures.
struct FakeRegistry::Shared {
  struct Failure {
    Op op;
    RootKey root;
    std::string path;
    base::Error err;
  };

  std::shared_ptr<Registry> inner = NewTreeRegistry(std::make_shared<MemoryHiveStore>());
  // Guards `failures` and `calls`. Enter releases it before the inner registry is called, so it is
  // not held while the hive store takes its own lock.
  mutable std::mutex mu;
  std::vector<Failure> failures;
  std::vector<std::string> calls;

  // Records the call; the injected failure for it, if any.
  base::Error Enter(Op op, RootKey root, const std::string& path, const std::string& detail) {
    std::lock_guard<std::mutex> lock(mu);
    std::string call = fmt::format("{} {}", FakeRegistryOpName(op), RootKeyName(root));
    if (!path.empty()) call += "\\" + path;
    // A value with an empty name adds nothing here: its entry ends at the key path.
    if (!detail.empty()) call += " " + detail;
    calls.push_back(std::move(call));
    // The first match in the order of FailOn wins, so a second failure for the same operation and
    // key has no effect until ClearFailures.
    for (const Failure& failure : failures) {
      if (failure.op == op && failure.root == root && base::EqualFold(failure.path, path)) {
        return failure.err;
      }
    }
    return {};
  }
};

namespace {

std::string AccessText(uint32_t access) { return fmt::format("{:#x}", access); }

class FakeKey final : public Key {
 public:
  using Op = FakeRegistry::Op;

  FakeKey(std::shared_ptr<FakeRegistry::Shared> shared, std::unique_ptr<Key> inner, RootKey root,
          std::string path)
      : shared_(std::move(shared)), inner_(std::move(inner)), root_(root), path_(std::move(path)) {}

  // Here and in the other value methods the name only goes into the log. Failures are matched by
  // key path, so one set on kGetValue hits every value of this key.
  base::Result<Value> GetValue(std::string_view name) override {
    if (base::Error err = Enter(Op::kGetValue, std::string(name))) return base::Fail(err);
    return inner_->GetValue(name);
  }
  base::Error SetValue(std::string_view name, const Value& value) override {
    if (base::Error err = Enter(Op::kSetValue, std::string(name))) return err;
    return inner_->SetValue(name, value);
  }
  base::Error DeleteValue(std::string_view name) override {
    if (base::Error err = Enter(Op::kDeleteValue, std::string(name))) return err;
    return inner_->DeleteValue(name);
  }
  base::Result<std::vector<std::string>> ReadSubKeyNames() override {
    if (base::Error err = Enter(Op::kReadSubKeyNames, "")) return base::Fail(err);
    return inner_->ReadSubKeyNames();
  }
  base::Result<std::vector<std::string>> ReadValueNames() override {
    if (base::Error err = Enter(Op::kReadValueNames, "")) return base::Fail(err);
    return inner_->ReadValueNames();
  }
  base::Result<KeyInfo> Stat() override {
    if (base::Error err = Enter(Op::kStat, "")) return base::Fail(err);
    return inner_->Stat();
  }

  base::Result<std::unique_ptr<Key>> OpenKey(std::string_view path, uint32_t access) override {
    std::string full = FullPath(path_, path);
    if (base::Error err = shared_->Enter(Op::kOpenKey, root_, full, AccessText(access))) {
      return base::Fail(err);
    }
    // The inner key takes `path` as given, relative to itself; the full path serves the log, the
    // failures and the new wrapper.
    auto key = inner_->OpenKey(path, access);
    if (!key) return base::Fail(key.error());
    return std::unique_ptr<Key>(
        std::make_unique<FakeKey>(shared_, *std::move(key), root_, std::move(full)));
  }

  base::Result<CreatedKey> CreateKey(std::string_view path, uint32_t access) override {
    std::string full = FullPath(path_, path);
    if (base::Error err = shared_->Enter(Op::kCreateKey, root_, full, AccessText(access))) {
      return base::Fail(err);
    }
    auto created = inner_->CreateKey(path, access);
    if (!created) return base::Fail(created.error());
    // Only the key is swapped for its wrapper; the rest of the result stays as the inner key gave
    // it.
    created->key =
        std::make_unique<FakeKey>(shared_, std::move(created->key), root_, std::move(full));
    return created;
  }

  base::Error DeleteKey(std::string_view path) override {
    if (base::Error err = shared_->Enter(Op::kDeleteKey, root_, FullPath(path_, path), "")) {
      return err;
    }
    return inner_->DeleteKey(path);
  }

 private:
  // For operations on this key itself. Those that name a subkey call shared_->Enter directly with
  // the subkey's full path.
  base::Error Enter(Op op, const std::string& detail) {
    return shared_->Enter(op, root_, path_, detail);
  }

  std::shared_ptr<FakeRegistry::Shared> shared_;
  std::unique_ptr<Key> inner_;
  RootKey root_;
  std::string path_;
};

}  // namespace

// These names begin the log entries, so changing one changes the text tests compare. Without a
// default case, a compiler can warn of an Op left out; the final return covers values outside the
// enum.
std::string_view FakeRegistryOpName(FakeRegistry::Op op) {
  switch (op) {
    case FakeRegistry::Op::kOpenKey:
      return "OpenKey";
    case FakeRegistry::Op::kCreateKey:
      return "CreateKey";
    case FakeRegistry::Op::kDeleteKey:
      return "DeleteKey";
    case FakeRegistry::Op::kGetValue:
      return "GetValue";
    case FakeRegistry::Op::kSetValue:
      return "SetValue";
    case FakeRegistry::Op::kDeleteValue:
      return "DeleteValue";
    case FakeRegistry::Op::kReadSubKeyNames:
      return "ReadSubKeyNames";
    case FakeRegistry::Op::kReadValueNames:
      return "ReadValueNames";
    case FakeRegistry::Op::kStat:
      return "Stat";
  }
  return "Unknown";
}

FakeRegistry::FakeRegistry() : shared_(std::make_shared<Shared>()) {}
FakeRegistry::~FakeRegistry() = default;

void FakeRegistry::FailOn(Op op, RootKey root, std::string_view path, base::Error err) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  // Normalised as the paths of calls are; otherwise a failure set on "SOFTWARE\" would not match a
  // call logged as "SOFTWARE".
  shared_->failures.push_back(Shared::Failure{op, root, FullPath("", path), std::move(err)});
}

void FakeRegistry::ClearFailures() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->failures.clear();
}

std::vector<std::string> FakeRegistry::Calls() const {
  // The log is copied under the lock, so the caller's list stays fixed while other threads go on
  // adding calls.
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->calls;
}

void FakeRegistry::ClearCalls() {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->calls.clear();
}

base::Result<std::unique_ptr<Key>> FakeRegistry::OpenKey(RootKey root, std::string_view path,
                                                         uint32_t access) {
  std::string full = FullPath("", path);
  if (base::Error err = shared_->Enter(Op::kOpenKey, root, full, AccessText(access))) {
    return base::Fail(err);
  }
  auto key = shared_->inner->OpenKey(root, path, access);
  if (!key) return base::Fail(key.error());
  return std::unique_ptr<Key>(
      std::make_unique<FakeKey>(shared_, *std::move(key), root, std::move(full)));
}

base::Result<CreatedKey> FakeRegistry::CreateKey(RootKey root, std::string_view path,
                                                 uint32_t access) {
  std::string full = FullPath("", path);
  if (base::Error err = shared_->Enter(Op::kCreateKey, root, full, AccessText(access))) {
    return base::Fail(err);
  }
  auto created = shared_->inner->CreateKey(root, path, access);
  if (!created) return base::Fail(created.error());
  created->key = std::make_unique<FakeKey>(shared_, std::move(created->key), root, std::move(full));
  return created;
}

base::Error FakeRegistry::DeleteKey(RootKey root, std::string_view path, uint32_t view) {
  // `view` reaches the inner registry but not the log, so Calls() does not show which view was
  // asked for.
  if (base::Error err = shared_->Enter(Op::kDeleteKey, root, FullPath("", path), "")) return err;
  return shared_->inner->DeleteKey(root, path, view);
}

}  // namespace vls::platform
