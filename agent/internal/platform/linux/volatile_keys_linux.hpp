// The machine keys that Windows keeps in memory, filled at boot and never saved (HKLM\HARDWARE),
// and the facts of the running system that the stand-in gives where Windows keeps its own: a
// store over the hive files that overlays these values on every read of HKEY_LOCAL_MACHINE and
// writes none of them, so a process that only reads the registry changes no file.
//
// A value that the hive file holds too is read from the file: what a program wrote stays what it
// reads back. Writes go to the file as before; a key that exists only in the overlay is read
// only (opened for writing, its changes fail as for a deleted key).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "agent/internal/platform/registry_tree.hpp"

namespace vls::platform {

// One text value of HKLM: its key's path (backslashes, from the root), its name, its text.
struct VolatileValue {
  std::string key;
  std::string name;
  std::string text;
};

// `inner` with `values` overlaid on HKEY_LOCAL_MACHINE.
std::shared_ptr<HiveStore> NewVolatileOverlay(std::shared_ptr<HiveStore> inner,
                                              std::vector<VolatileValue> values);

}  // namespace vls::platform
