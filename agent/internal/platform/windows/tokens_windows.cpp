/*
 * Reads and changes Windows access tokens for the portable Tokens and Token interfaces.
 * WindowsTokens finds a token by session or process and wraps its handle in a WindowsToken, which
 * owns it and answers queries about the user, session and logon. Win32 failures come back as
 * base::Error values, with a few codes mapped to portable errors such as ErrNotExist.
 * WindowsTokens keeps no state of its own, but Impersonate changes the calling thread until
 * RevertToSelf runs on that same thread.
 */
#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>
#include <userenv.h>
#include <wtsapi32.h>

#include <string>
#include <vector>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/tokens_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {

// The header writes these sizes as plain numbers; tying them to the SDK types makes a mismatch
// stop the build.
static_assert(sizeof(DWORD) == kTokenSessionIdSize);
static_assert(sizeof(TOKEN_STATISTICS) == kTokenStatisticsSize);

const base::Error ErrTokenSessionIdSize = base::New("taille d'identité Windows invalide");
const base::Error ErrTokenStatisticsSize = base::New("taille du jeton Windows invalide");

base::Error CheckTokenSessionIdSize(DWORD size) {
  return size == kTokenSessionIdSize ? base::Error() : ErrTokenSessionIdSize;
}

base::Error CheckTokenStatisticsSize(DWORD size) {
  return size == kTokenStatisticsSize ? base::Error() : ErrTokenStatisticsSize;
}

namespace {

// Counted in wchar_t, as QueryFullProcessImageNameW expects, so the buffer takes 64 KiB.
constexpr DWORD kMaxImagePath = 32768;

// The information class `kind` of `token`, as bytes aligned for its structure.
base::Result<std::vector<uint64_t>> TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  // This call has no buffer and is expected to fail; only the size it reports matters, and a size
  // still 0 means a real error.
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return base::Fail(FromLastError("GetTokenInformation"));
  // Rounds up to whole 8-byte words: 44 bytes give (44 + 7) / 8 = 6 words, or 48 bytes.
  std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) {
    return base::Fail(FromLastError("GetTokenInformation"));
  }
  // Structures such as TOKEN_USER hold pointers into this very buffer, so it must be moved, not
  // copied, to keep them valid.
  return buffer;
}

uint64_t FromLuid(const LUID& luid) {
  // The high half is widened to 64 bits before the shift, which would be undefined on 32 bits:
  // HighPart 1 and LowPart 2 give 0x100000002.
  return (static_cast<uint64_t>(static_cast<uint32_t>(luid.HighPart)) << 32) | luid.LowPart;
}

base::Result<UniqueHandle> OpenForQuery(uint32_t pid) {
  UniqueHandle process = OwnHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return base::Fail(FromLastError("OpenProcess"));
  return process;
}

class WindowsTokens final : public Tokens {
 public:
  base::Result<std::unique_ptr<Token>> SessionUserToken(uint32_t session_id) override {
    HANDLE token = nullptr;
    if (!WTSQueryUserToken(session_id, &token)) {
      const DWORD code = GetLastError();
      // No user logged on, or no such session, is an ordinary answer that callers can tell from a
      // failure.
      if (code == ERROR_NO_TOKEN || code == ERROR_FILE_NOT_FOUND) return base::Fail(ErrNotExist);
      return base::Fail(FromWin32(code, "WTSQueryUserToken"));
    }
    return std::unique_ptr<Token>(std::make_unique<WindowsToken>(UniqueHandle(token)));
  }

  base::Result<std::unique_ptr<Token>> ProcessToken(uint32_t pid) override {
    // Stays empty for pid 0, because GetCurrentProcess returns a pseudo handle that needs no
    // closing; otherwise it keeps the process open while `process` borrows it.
    UniqueHandle owned;
    HANDLE process = GetCurrentProcess();
    if (pid != 0) {
      auto opened = OpenForQuery(pid);
      if (!opened) return base::Fail(opened.error());
      owned = std::move(*opened);
      process = owned.get();
    }
    HANDLE token = nullptr;
    // This process's own token may also be duplicated (the secure worker's start).
    const DWORD access = pid == 0 ? TOKEN_QUERY | TOKEN_DUPLICATE : TOKEN_QUERY;
    if (!OpenProcessToken(process, access, &token)) {
      return base::Fail(FromLastError("OpenProcessToken"));
    }
    return std::unique_ptr<Token>(std::make_unique<WindowsToken>(UniqueHandle(token)));
  }

  base::Result<uint32_t> ProcessSessionId(uint32_t pid) override {
    DWORD session = 0;
    // Unlike in ProcessToken, pid 0 is not replaced by the current process here.
    if (!ProcessIdToSessionId(pid, &session))
      return base::Fail(FromLastError("ProcessIdToSessionId"));
    return static_cast<uint32_t>(session);
  }

  base::Result<std::filesystem::path> ProcessImagePath(uint32_t pid) override {
    auto process = OpenForQuery(pid);
    if (!process) return base::Fail(process.error());
    std::wstring path(kMaxImagePath, L'\0');
    DWORD size = kMaxImagePath;
    if (!QueryFullProcessImageNameW(process->get(), 0, path.data(), &size)) {
      return base::Fail(FromLastError("QueryFullProcessImageName"));
    }
    // On success `size` is the length without the terminating null, so this cuts off the unused
    // rest of the buffer.
    path.resize(size);
    return std::filesystem::path(path);
  }

  base::Result<AccountName> LookupAccount(std::string_view sid) override {
    PSID binary = nullptr;
    if (!ConvertStringSidToSidW(Wide(sid).c_str(), &binary)) {
      const DWORD code = GetLastError();
      if (code == ERROR_INVALID_SID || code == ERROR_INVALID_PARAMETER) {
        return base::Fail(ErrInvalidParameter);
      }
      return base::Fail(FromWin32(code, "ConvertStringSidToSid"));
    }
    // The sizes are asked first, then the names read into buffers of those sizes.
    DWORD userChars = 0;
    DWORD domainChars = 0;
    SID_NAME_USE use{};
    LookupAccountSidW(nullptr, binary, nullptr, &userChars, nullptr, &domainChars, &use);
    // The sizing call counts the terminating null and the successful one does not: 7, then 6 for
    // "SYSTEM". An unknown SID leaves both sizes 0, and the second call then reports the error.
    std::wstring user(userChars + 1, L'\0');
    std::wstring domain(domainChars + 1, L'\0');
    const BOOL found = LookupAccountSidW(nullptr, binary, user.data(), &userChars, domain.data(),
                                         &domainChars, &use);
    // Read before LocalFree, which could overwrite it.
    const DWORD code = GetLastError();
    LocalFree(binary);
    if (!found) return base::Fail(FromWin32(code, "LookupAccountSid"));
    user.resize(userChars);
    domain.resize(domainChars);
    return AccountName{Narrow(domain), Narrow(user)};
  }

  base::Error Impersonate(const Token& token) override {
    // A token of another backend has no Windows handle to impersonate, so it is refused.
    const auto* windows_token = dynamic_cast<const WindowsToken*>(&token);
    if (!windows_token) return ErrInvalidParameter;
    if (!ImpersonateLoggedOnUser(windows_token->handle())) {
      return FromLastError("ImpersonateLoggedOnUser");
    }
    return {};
  }

  base::Error RevertToSelf() override {
    // Without the `::` this would call the method itself, endlessly.
    if (!::RevertToSelf()) return FromLastError("RevertToSelf");
    return {};
  }
};

}  // namespace

base::Result<std::string> WindowsToken::User() const {
  auto info = TokenInformation(handle_.get(), TokenUser);
  if (!info) return base::Fail(info.error());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info->data())->User.Sid, &text)) {
    return base::Fail(FromLastError("ConvertSidToStringSid"));
  }
  // Narrow makes its own string, so the text Windows allocated can be freed next.
  std::string sid = Narrow(text);
  LocalFree(text);
  return sid;
}

base::Result<uint32_t> WindowsToken::SessionId() const {
  DWORD session = 0;
  DWORD size = 0;
  if (!GetTokenInformation(handle_.get(), TokenSessionId, &session, sizeof session, &size)) {
    return base::Fail(FromLastError("GetTokenInformation"));
  }
  if (base::Error err = CheckTokenSessionIdSize(size)) return base::Fail(err);
  return static_cast<uint32_t>(session);
}

base::Result<TokenStatistics> WindowsToken::Statistics() const {
  TOKEN_STATISTICS statistics{};
  DWORD size = 0;
  // The `::` picks the Windows enumerator over this namespace's TokenStatistics struct.
  if (!GetTokenInformation(handle_.get(), ::TokenStatistics, &statistics, sizeof statistics,
                           &size)) {
    return base::Fail(FromLastError("GetTokenInformation"));
  }
  if (base::Error err = CheckTokenStatisticsSize(size)) return base::Fail(err);
  // TokenId identifies this one token, while AuthenticationId is shared by the tokens of one logon
  // session.
  return TokenStatistics{FromLuid(statistics.TokenId), FromLuid(statistics.AuthenticationId)};
}

base::Result<std::unique_ptr<Token>> WindowsToken::Duplicate() const {
  HANDLE duplicate = nullptr;
  // The copy is a primary token, the kind a process can be started with, and changing its session
  // leaves the original alone.
  if (!DuplicateTokenEx(handle_.get(), MAXIMUM_ALLOWED, nullptr, SecurityImpersonation,
                        TokenPrimary, &duplicate)) {
    return base::Fail(FromLastError("DuplicateTokenEx"));
  }
  return std::unique_ptr<Token>(std::make_unique<WindowsToken>(UniqueHandle(duplicate)));
}

base::Result<std::vector<std::string>> WindowsToken::EnvironmentBlock() const {
  void* block = nullptr;
  if (!CreateEnvironmentBlock(&block, handle_.get(), FALSE)) {
    return base::Fail(FromLastError("CreateEnvironmentBlock"));
  }
  std::vector<std::string> entries;
  // The block is a run of null-terminated strings closed by an empty one: for "A=1", "B=2" the
  // pointer advances 4 characters twice, then meets the final null.
  for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry != L'\0';) {
    std::wstring_view text(entry);
    entries.push_back(Narrow(text));
    entry += text.size() + 1;
  }
  DestroyEnvironmentBlock(block);
  return entries;
}

base::Error WindowsToken::SetSessionId(uint32_t session_id) {
  DWORD session = session_id;
  // Windows demands the "act as part of the operating system" privilege for this change.
  if (!SetTokenInformation(handle_.get(), TokenSessionId, &session, sizeof session)) {
    return FromLastError("SetTokenInformation");
  }
  return {};
}

std::shared_ptr<Tokens> NewWindowsTokens() { return std::make_shared<WindowsTokens>(); }

}  // namespace vls::platform
