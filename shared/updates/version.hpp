// Program versions as the update protocol writes them: three numbers separated by dots, each
// from 0 to 999999 and written without leading zeros ("0.3.21"). Pure; any thread.
#pragma once

#include <string_view>

namespace vls::updates {

// Whether `version` has the form above (nothing before or after it, no sign, no space).
bool ValidVersion(std::string_view version);

// True exactly when `a` is a newer version than `b`: the numbers compared from left to right as
// integers (0.3.21 is newer than 0.3.9). False when they are equal or when either one is not a
// valid version.
bool Newer(std::string_view a, std::string_view b);

}  // namespace vls::updates
