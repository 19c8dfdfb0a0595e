// The file steps of maintenance: replacing a program file that its service may still hold,
// comparing paths as Windows does, and saving files so that a failed installation can put them
// back.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::service {

// The limit and pause of renameRetry for a program file.
inline constexpr base::Duration kReplaceLimit = std::chrono::seconds(15);
inline constexpr base::Duration kReplacePause = std::chrono::milliseconds(250);

// The error of a failed file system call on `path`: ErrNotExist (wrapped) for a missing file,
// the platform's error otherwise.
base::Error FileError(const std::error_code& ec, const std::filesystem::path& path);

// Copies `from` to `to` + ".new" (mode 0755), then renames that over `to` with renameRetry
// (kReplaceLimit). The ".new" file never stays behind.
base::Error copyFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` over `to`; while the error is access denied or a sharing violation (the file is
// still held open) and `limit` has not passed, tries again every kReplacePause.
base::Error renameRetry(const std::filesystem::path& from, const std::filesystem::path& to,
                        base::Duration limit);

// Whether both paths name the same file as Windows compares them: made absolute and cleaned,
// then compared under simple case folding. A path that cannot be made absolute gives false.
bool samePath(const std::filesystem::path& a, const std::filesystem::path& b);

// Saves the files of `paths` (content and mode, or their absence) and returns the function that
// puts them back in list order: a saved file is written back, an absent one deleted (already
// absent is no error); every error is kept and all are joined. A path that is a folder or another
// non-regular file fails with "fichier attendu : %s".
using RestoreFunc = std::function<base::Error()>;
base::Result<RestoreFunc> snapshotFiles(const std::vector<std::filesystem::path>& paths);

}  // namespace vls::service
