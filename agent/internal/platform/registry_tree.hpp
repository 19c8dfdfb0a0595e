// A registry kept as trees of keys, one tree (hive) per root, in a store.
//
// This is the registry logic shared by the Linux backend (hives in files) and the fake (hives in
// memory): path rules, case-insensitive names, access masks, the 32-bit view, key identities
// (so that a handle to a deleted key stays dead even when a key of the same name is made
// again) and last write times. A `HiveStore` only loads and saves whole hives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/registry.hpp"

namespace vls::platform {

struct HiveValue {
  std::string name;
  Value value;
};

struct HiveKey {
  std::string name;               // as created; "" for the hive's root
  uint64_t id = 0;                // unique in its hive, never reused
  int64_t written_unix_ns = 0;    // last write time, nanoseconds since 1970
  std::vector<HiveValue> values;  // in the order they were first set
  std::vector<HiveKey> subkeys;   // sorted by upper-case name
};

struct Hive {
  uint64_t next_id = 2;  // the root has id 1
  HiveKey root{.name = "", .id = 1};
};

// Where hives live. Implementations are safe to call from any thread.
class HiveStore {
 public:
  virtual ~HiveStore() = default;
  // The hive as it is now, read afresh (a hive never written is an empty one). The snapshot is
  // never changed afterwards; a later Load returns a new one when the hive changed.
  virtual base::Result<std::shared_ptr<const Hive>> Load(RootKey root) = 0;
  // Runs `change` on the current hive while every other writer, of any process, waits. When
  // `change` returns no error and has set `changed`, the hive is saved before Update returns;
  // otherwise nothing is written and `change`'s error is returned.
  virtual base::Error Update(RootKey root,
                             const std::function<base::Error(Hive&, bool& changed)>& change) = 0;
  // ErrAccessDenied when this process may not change the hive; no error otherwise.
  virtual base::Error CheckWritable(RootKey root) = 0;
};

// The key names of `path` (see registry.hpp for the rules), or ErrInvalidParameter.
base::Result<std::vector<std::string>> SplitKeyPath(std::string_view path);

// `path` joined with backslashes.
std::string JoinKeyPath(const std::vector<std::string>& names);

// A Registry over `store`.
std::shared_ptr<Registry> NewTreeRegistry(std::shared_ptr<HiveStore> store);

}  // namespace vls::platform
