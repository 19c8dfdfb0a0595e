// The device key: an ECDSA P-256 key that lives in the platform's key storage and signs there.
//
// A Key is created by enrolment (NewAgentKey, CreateKey) and opened again at each start
// (OpenKey) from the provider, name and machine flag of the enrolled state. Its private part
// never leaves the key storage: the key exports its public point once, and every signature
// (the certificate requests, the TLS client handshakes) is asked of the storage through Sign.
//
// Keys are shared: hold them by shared_ptr. Sign, Close and Delete may be called from any thread
// at once; they are serialised by the key's mutex, so a handle is never freed during a
// signature. Public, Provider, Name and Machine never change and are read without locking.
// Operations after Close or Delete reach the storage with a zero handle and fail with its
// invalid-handle status. Destroying the Key closes it (the persisted key stays in storage).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/key_storage.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::identity {

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

// The persisted key's name is unknown to the provider ("clé introuvable").
extern const base::Error ErrKeyNotFound;

// A failing key-storage call: "<operation>: SECURITY_STATUS 0x<8 upper-case hex digits>".
class SecurityStatusError final : public base::ErrorValue {
 public:
  SecurityStatusError(std::string operation, platform::SecurityStatus status)
      : operation_(std::move(operation)), status_(status) {}
  std::string text() const override;
  const std::string& operation() const { return operation_; }
  platform::SecurityStatus status() const { return status_; }

 private:
  std::string operation_;
  platform::SecurityStatus status_;
};
base::Error StatusError(std::string operation, platform::SecurityStatus status);

struct ClientCertificate;

class Key : public std::enable_shared_from_this<Key> {
 public:
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // The public key (public part only), exported when the key was created or opened.
  EVP_PKEY* Public() const { return pub_.get(); }

  // Signs a digest of 32, 48 or 64 bytes ("taille de condensé non supportée" otherwise, without
  // asking the storage) and returns the DER-encoded ECDSA signature (SEQUENCE of r and s).
  base::Result<std::string> Sign(std::span<const uint8_t> digest);

  // A PKCS#10 request in PEM ("CERTIFICATE REQUEST"): subject CN=velisto-agent, no extensions,
  // this key's public key, ECDSA with SHA-256, signed through Sign.
  base::Result<std::string> CSR();

  // The TLS client certificate made of the PEM chain stored by enrolment or renewal: every
  // "CERTIFICATE" block in order (other blocks skipped), the first being the leaf, which must
  // hold this key's public key. See tls_certificate.hpp.
  base::Result<ClientCertificate> TLSCertificate(std::string_view chain_pem);

  // An OpenSSL private key whose signatures are made by Sign: it holds the public point only
  // and keeps this Key alive while OpenSSL holds it. For the TLS layer and X.509 signing.
  base::Result<std::shared_ptr<EVP_PKEY>> SigningKey();

  // Frees the key handle, then the provider handle; twice is harmless. The key stays stored.
  void Close();
  // Removes the persisted key and releases both handles.
  base::Error Delete();

  const std::string& Provider() const { return provider_name_; }
  const std::string& Name() const { return name_; }
  bool Machine() const { return machine_; }

 private:
  friend base::Result<std::shared_ptr<Key>> CreateKey(std::shared_ptr<platform::KeyStorage>,
                                                      std::string_view, std::string_view, bool);
  friend base::Result<std::shared_ptr<Key>> OpenKey(std::shared_ptr<platform::KeyStorage>,
                                                    std::string_view, std::string_view, bool);
  Key(std::shared_ptr<platform::KeyStorage> storage, platform::UniqueNcryptHandle provider,
      platform::UniqueNcryptHandle handle, std::string provider_name, std::string name,
      bool machine);
  // Exports the public blob into pub_ (called once, before the key is shared).
  base::Error ExportPublic();

  const std::shared_ptr<platform::KeyStorage> storage_;
  std::mutex mu_;
  // Guarded by mu_. Declared in this order so that destroying the Key frees the key handle
  // first, then the provider's, as Close does.
  platform::UniqueNcryptHandle provider_;
  platform::UniqueNcryptHandle handle_;
  EvpPkeyPtr pub_;
  const std::string provider_name_;
  const std::string name_;
  const bool machine_;
};

// The enrolment's key, under a new name "VelistoAgent-" + 16 random hexadecimal digits: in the
// TPM when it takes it, else (once, logged at Warn) in the software provider. Only the software
// provider's failure is reported, as "création de la clé agent: <cause>".
base::Result<std::shared_ptr<Key>> NewAgentKey(std::shared_ptr<platform::KeyStorage> storage,
                                               bool machine, const logging::Logger& log);

// Whether `name` is one NewAgentKey gives: "VelistoAgent-" and 16 lower-case hexadecimal digits.
bool IsAgentKeyName(std::string_view name);

// Deletes the keys of the agent's naming (IsAgentKeyName) in the machine's (`machine`) or the
// calling user's store of both providers, but the one named `kept` ("" keeps none): those an
// enrolment made and could not record before it was ended. Each deletion is logged; failures
// are logged at Warn and leave the key for the next start.
void RemoveStrayAgentKeys(const std::shared_ptr<platform::KeyStorage>& storage, bool machine,
                          std::string_view kept, const logging::Logger& log);

// Creates a persisted key `name` in `provider` (replacing one of that name), machine-wide or
// the calling user's, and exports its public key. On an export failure the new key is deleted.
base::Result<std::shared_ptr<Key>> CreateKey(std::shared_ptr<platform::KeyStorage> storage,
                                             std::string_view provider, std::string_view name,
                                             bool machine);

// Opens the persisted key `name` of `provider`. ErrKeyNotFound when the provider has no such
// key; other failures are status errors of "NCryptOpenKey". On an export failure the key is
// closed (not deleted).
base::Result<std::shared_ptr<Key>> OpenKey(std::shared_ptr<platform::KeyStorage> storage,
                                           std::string_view provider, std::string_view name,
                                           bool machine);

// The storage kind reported to the gateway: "TPM" for the platform crypto provider,
// "SOFTWARE_KSP" for any other provider name.
std::string StorageOf(std::string_view provider);

}  // namespace vls::identity
