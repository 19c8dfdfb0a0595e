// The Win32 backend of the tokens.
#pragma once

#include <windows.h>

#include <memory>

#include "agent/internal/platform/tokens.hpp"
#include "agent/internal/platform/windows/unique_handle.hpp"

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

}  // namespace vls::platform
