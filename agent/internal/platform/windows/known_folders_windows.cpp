/*
 * Asks the Windows shell for the paths of known folders and for the item ID list of a given path.
 * Both calls return memory from the COM task allocator, which is copied into standard types and
 * freed before the method returns. A folder that can't be had gives an error naming it, whereas a
 * path without a usable list gives just an empty optional.
 */
#include "agent/internal/platform/windows/known_folders_windows.hpp"

#include <windows.h>
// After windows.h, which they need:
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

#include "agent/internal/platform/system_error.hpp"
#include "base/errors.hpp"

namespace vls::platform {
namespace {

// Shell strings must go back to CoTaskMemFree; the default deleter would use the wrong heap.
struct TaskMemFreer {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};
using UniqueTaskText = std::unique_ptr<wchar_t, TaskMemFreer>;

// Returns a reference to the SDK's constants, so nothing is copied. A value outside the
// enumeration falls through to ProgramData.
const KNOWNFOLDERID& FolderId(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::kProgramData:
      return FOLDERID_ProgramData;
    case KnownFolder::kProgramFiles:
      return FOLDERID_ProgramFiles;
    case KnownFolder::kWindows:
      return FOLDERID_Windows;
    case KnownFolder::kSystem:
      return FOLDERID_System;
    case KnownFolder::kProfile:
      return FOLDERID_Profile;
    case KnownFolder::kRoamingAppData:
      return FOLDERID_RoamingAppData;
    case KnownFolder::kLocalAppData:
      return FOLDERID_LocalAppData;
    case KnownFolder::kDesktop:
      return FOLDERID_Desktop;
    case KnownFolder::kPrograms:
      return FOLDERID_Programs;
    case KnownFolder::kCommonPrograms:
      return FOLDERID_CommonPrograms;
    case KnownFolder::kPublicDesktop:
      return FOLDERID_PublicDesktop;
    case KnownFolder::kDocuments:
      return FOLDERID_Documents;
    case KnownFolder::kDownloads:
      return FOLDERID_Downloads;
  }
  return FOLDERID_ProgramData;
}

// The Windows error an HRESULT carries, or the HRESULT itself as the code.
base::Error FromHresult(HRESULT result) {
  // For example 0x80070005 has the Win32 facility and becomes code 5, access denied, while
  // 0x80004005 has another facility and is kept whole.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return FromCode(HRESULT_CODE(result));
  return FromCode(static_cast<uint32_t>(result));
}

class WindowsKnownFolders final : public KnownFolders {
 public:
  base::Result<std::filesystem::path> Path(KnownFolder folder) const override {
    wchar_t* path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FolderId(folder), 0, nullptr, &path);
    // Freed whether the call succeeded or not.
    const UniqueTaskText owned(path);
    if (FAILED(result)) {
      return base::Fail(
          base::Errorf("dossier {}: {}", KnownFolderName(folder), FromHresult(result)));
    }
    return std::filesystem::path(std::wstring(owned.get()));
  }

  std::optional<std::string> ItemIDList(const std::filesystem::path& path) const override {
    const std::wstring text = path.wstring();
    // The shell reads up to the first NUL, so such a path would be parsed as a shorter, different
    // one.
    if (text.find(L'\0') != std::wstring::npos) return std::nullopt;
    PIDLIST_ABSOLUTE list = nullptr;
    const HRESULT result = SHParseDisplayName(text.c_str(), nullptr, &list, 0, nullptr);
    if (FAILED(result) || list == nullptr) {
      if (list != nullptr) CoTaskMemFree(list);
      return std::nullopt;
    }
    // The size in bytes includes the two-byte terminator, hence the minimum of 2; the upper bound
    // is the largest 16-bit length.
    const UINT size = ILGetSize(list);
    std::optional<std::string> out;
    // The list is binary and may contain zero bytes, so it is copied by size, and before it is
    // freed.
    if (size >= 2 && size <= 65535) out.emplace(reinterpret_cast<const char*>(list), size);
    CoTaskMemFree(list);
    return out;
  }
};

}  // namespace

// A fixed path that consults neither the environment nor the shell.
std::filesystem::path DefaultProgramData(const Environment&) { return L"C:\\ProgramData"; }

// Windows resolves every folder itself; the environment is only the Linux backend's source.
std::shared_ptr<KnownFolders> NewWindowsKnownFolders(std::shared_ptr<Environment>) {
  return std::make_shared<WindowsKnownFolders>();
}

}  // namespace vls::platform
