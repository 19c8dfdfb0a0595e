// An in-memory registry for tests: the rules of the real one (the same tree logic as the Linux
// backend), a record of every call, and failures injected per operation and key.
//
//   auto registry = std::make_shared<FakeRegistry>();
//   registry->FailOn(FakeRegistry::Op::kOpenKey, RootKey::kLocalMachine,
//                    "SOFTWARE\\Policies\\ORVANE\\VELISTO", ErrAccessDenied);
//   ... code under test ...
//   EXPECT_THAT(registry->Calls(), Contains("OpenKey HKEY_LOCAL_MACHINE\\SOFTWARE\\... 0x1"));
//
// Thread safety: as Registry; the test methods may be called from any thread too.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/registry.hpp"

namespace vls::platform {

class FakeRegistry final : public Registry {
 public:
  enum class Op {
    kOpenKey,
    kCreateKey,
    kDeleteKey,
    kGetValue,
    kSetValue,
    kDeleteValue,
    kReadSubKeyNames,
    kReadValueNames,
    kStat,
  };

  FakeRegistry();
  ~FakeRegistry() override;

  // From now on, `op` on the key `path` under `root` fails with `err` without doing anything.
  // The path is the key's full path from the root as the caller named it (a key opened from
  // another key counts with its full path), compared without regard to case; for kOpenKey,
  // kCreateKey and kDeleteKey it is the key being opened, created or deleted.
  void FailOn(Op op, RootKey root, std::string_view path, base::Error err);
  void ClearFailures();

  // The calls made so far, in order, one text each: the operation, the full key path, then the
  // access mask in hexadecimal (OpenKey, CreateKey) or the value name (value operations):
  //   "OpenKey HKEY_LOCAL_MACHINE\SOFTWARE\X 0x20019", "GetValue HKEY_LOCAL_MACHINE\SOFTWARE\X Y"
  // Injected failures are recorded too.
  std::vector<std::string> Calls() const;
  void ClearCalls();

  base::Result<std::unique_ptr<Key>> OpenKey(RootKey root, std::string_view path,
                                             uint32_t access) override;
  base::Result<CreatedKey> CreateKey(RootKey root, std::string_view path, uint32_t access) override;
  base::Error DeleteKey(RootKey root, std::string_view path, uint32_t view) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

std::string_view FakeRegistryOpName(FakeRegistry::Op op);

}  // namespace vls::platform
