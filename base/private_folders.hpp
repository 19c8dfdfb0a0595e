// Folders open to their owner alone from the moment they exist.
#pragma once

#include <filesystem>
#include <system_error>

namespace vls::base {

// Creates `dir` and its missing parents. Those from `top` down to `dir` (`dir` alone when `top`
// is empty) are made with mode 0700 by the very call that makes them: a folder made with the
// default mode and narrowed afterwards would be open to every user for that moment. The parents
// of `top` get the default mode; folders that exist are left as they are. `dir` must be `top`
// or lie under it. On Windows the mode means nothing: the caller protects the folder.
std::error_code MakePrivateFolders(const std::filesystem::path& dir,
                                   const std::filesystem::path& top = {});

}  // namespace vls::base
