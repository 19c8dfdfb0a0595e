// The Win32 backend of the tokens.
#pragma once

#include <windows.h>

#include <memory>

#include "agent/internal/platform/tokens.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"
#include "base/errors.hpp"

namespace vls::platform {

// A token of this backend: an access token handle it owns.
class WindowsToken final : public Token {
 public:
  explicit WindowsToken(UniqueHandle handle) : handle_(std::move(handle)) {}

  base::Result<std::string> User() const override;
  base::Result<uint32_t> SessionId() const override;
  base::Result<TokenStatistics> Statistics() const override;
  base::Result<std::unique_ptr<Token>> Duplicate() const override;
  base::Result<std::vector<std::string>> EnvironmentBlock() const override;
  base::Error SetSessionId(uint32_t session_id) override;

  HANDLE handle() const { return handle_.get(); }

 private:
  UniqueHandle handle_;
};

std::shared_ptr<Tokens> NewWindowsTokens();

// TokenSessionId and TokenStatistics are of a fixed size; GetTokenInformation reporting another
// size read something this code does not know, and the token's identity cannot be trusted.
extern const base::Error ErrTokenSessionIdSize;   // "taille d'identité Windows invalide"
extern const base::Error ErrTokenStatisticsSize;  // "taille du jeton Windows invalide"
inline constexpr DWORD kTokenSessionIdSize = 4;
inline constexpr DWORD kTokenStatisticsSize = 56;
// No error for the expected size, else the error above.
base::Error CheckTokenSessionIdSize(DWORD size);
base::Error CheckTokenStatisticsSize(DWORD size);

}  // namespace vls::platform
