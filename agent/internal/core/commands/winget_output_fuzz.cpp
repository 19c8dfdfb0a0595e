// libFuzzer target: what winget prints and the export file it writes, over any bytes: the first
// byte chooses where the output ends and the export file begins. Built only with VLS_FUZZ.
//
// Properties: every row read from the tables has a version, an available version and a package
// id that is valid once its "…" is taken away; the export gives valid ids only; resolving the
// cut ids keeps whole ids, drops rows, never adds one, and leaves no cut id behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/core/commands/software.hpp"
#include "agent/internal/core/commands/winget.hpp"
#include "shared/protocol/command_patterns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vls;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = input.size() * data[0] / 255;
  const std::string_view output = input.substr(0, cut);
  const std::string_view exported = input.substr(cut);

  const std::string cleaned = core::cleanWingetOutput(output);
  const std::vector<core::wingetRow> rows = core::parseWingetTable(cleaned);
  size_t whole = 0;
  for (const core::wingetRow& row : rows) {
    std::string_view id = row.ID;
    const bool cut_id = id.ends_with(core::kEllipsis);
    if (cut_id) id.remove_suffix(core::kEllipsis.size());
    if (!cut_id) ++whole;
    if (row.Version.empty() || row.Available.empty() || !protocol::ValidPackageID(id)) {
      __builtin_trap();
    }
  }

  const std::vector<std::string> ids = core::exportIDs(exported);
  for (const std::string& id : ids) {
    if (!protocol::ValidPackageID(id)) __builtin_trap();
  }
  const std::vector<core::wingetRow> resolved = core::resolveIDs(rows, ids);
  if (resolved.size() > rows.size() || resolved.size() < whole) __builtin_trap();
  for (const core::wingetRow& row : resolved) {
    if (row.ID.ends_with(core::kEllipsis)) __builtin_trap();
  }
  return 0;
}
