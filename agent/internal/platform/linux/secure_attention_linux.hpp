// SecureAttention recorded under the platform root (see secure_attention.hpp).
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/secure_attention.hpp"
#include "agent/internal/platform/tokens.hpp"

namespace vls::platform {

// <root>/desktop/no-sas: while it exists, SendSAS is not there.
std::filesystem::path SecureAttentionMarkerFile(const std::filesystem::path& root);
// <root>/desktop/sas.jsonl: one line per SendSAS.
std::filesystem::path SecureAttentionRecordFile(const std::filesystem::path& root);

// `tokens` tells who this process is when the calling thread impersonates nobody.
std::shared_ptr<SecureAttention> NewLinuxSecureAttention(std::filesystem::path root,
                                                         std::shared_ptr<Tokens> tokens);

}  // namespace vls::platform
