// A key storage for this package's tests: every call goes to the real storage it wraps, except
// the one named in `fail_on`, which fails with `status`. It counts the signatures and the
// deletions asked of it and keeps the handles it gave out and has not got back (Live).
// Header-only, for this package's tests.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/internal/platform/key_storage.hpp"

namespace vls::identity::testing {

class FailingStorage final : public platform::KeyStorage {
 public:
  using NcryptHandle = platform::NcryptHandle;
  using SecurityStatus = platform::SecurityStatus;

  explicit FailingStorage(std::shared_ptr<platform::KeyStorage> inner) : inner_(std::move(inner)) {}

  // "open_provider", "create", "finalize", "open_key", "export_size" (the call that asks the
  // size), "export" (the call that fills the blob), "enum_keys"; "" fails nothing.
  std::string fail_on;
  SecurityStatus status = platform::kNteFail;
  int signs = 0;
  int deletes = 0;

  // The handles given out (provider and key handles) and neither freed nor deleted since.
  std::set<NcryptHandle> Live() const {
    std::lock_guard lock(mu_);
    return live_;
  }

  SecurityStatus OpenStorageProvider(NcryptHandle* p, std::string_view n, uint32_t f) override {
    if (fail_on == "open_provider") return status;
    return Took(inner_->OpenStorageProvider(p, n, f), p);
  }
  SecurityStatus CreatePersistedKey(NcryptHandle p, NcryptHandle* k, std::string_view a,
                                    std::string_view n, uint32_t s, uint32_t f) override {
    if (fail_on == "create") return status;
    return Took(inner_->CreatePersistedKey(p, k, a, n, s, f), k);
  }
  SecurityStatus FinalizeKey(NcryptHandle k, uint32_t f) override {
    return fail_on == "finalize" ? status : inner_->FinalizeKey(k, f);
  }
  SecurityStatus OpenKey(NcryptHandle p, NcryptHandle* k, std::string_view n, uint32_t s,
                         uint32_t f) override {
    if (fail_on == "open_key") return status;
    return Took(inner_->OpenKey(p, k, n, s, f), k);
  }
  SecurityStatus ExportKey(NcryptHandle k, std::string_view t, std::span<uint8_t> o, uint32_t* r,
                           uint32_t f) override {
    if (fail_on == "export_size" && o.empty()) return status;
    if (fail_on == "export" && !o.empty()) return status;
    return inner_->ExportKey(k, t, o, r, f);
  }
  SecurityStatus SignHash(NcryptHandle k, std::span<const uint8_t> d, std::span<uint8_t> o,
                          uint32_t* r, uint32_t f) override {
    ++signs;
    return inner_->SignHash(k, d, o, r, f);
  }
  SecurityStatus EnumKeys(NcryptHandle p, std::vector<std::string>* n, uint32_t f) override {
    if (fail_on == "enum_keys") return status;
    return inner_->EnumKeys(p, n, f);
  }
  // The deletion frees the key handle, whatever its outcome.
  SecurityStatus DeleteKey(NcryptHandle k, uint32_t f) override {
    ++deletes;
    Gave(k);
    return inner_->DeleteKey(k, f);
  }
  SecurityStatus FreeObject(NcryptHandle h) override {
    Gave(h);
    return inner_->FreeObject(h);
  }

 private:
  SecurityStatus Took(SecurityStatus st, const NcryptHandle* h) {
    std::lock_guard lock(mu_);
    if (st == platform::kStatusSuccess) live_.insert(*h);
    return st;
  }
  void Gave(NcryptHandle h) {
    std::lock_guard lock(mu_);
    live_.erase(h);
  }

  std::shared_ptr<platform::KeyStorage> inner_;
  mutable std::mutex mu_;
  std::set<NcryptHandle> live_;  // guarded by mu_
};

}  // namespace vls::identity::testing
