// The vector paths of halving a picture: the same source (halve_rows.inc) compiled once per
// instruction set, and the run-time choice among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/internal/session/encode/vector_paths.hpp"

namespace vls::session {

// Writes destination rows [y0, y1) of a picture dw pixels wide (4 x dw bytes a row at dst):
// each byte, the fourth of each pixel included, is (a + b + c + d + 2) / 4 of the same byte of
// the 2 x 2 source block at (2x, 2y), (2x + 1, 2y), (2x, 2y + 1), (2x + 1, 2y + 1).
using HalveRowsFn = void (*)(const std::uint8_t* src, std::ptrdiff_t stride, std::uint8_t* dst,
                             int dw, int y0, int y1);

struct HalveRows {
  HalveRowsFn Rows;
};

using HalvePath = VectorPath<HalveRows>;

// Every path compiled into this build, the baseline first and the widest last.
std::span<const HalvePath> halvePaths();

// The widest path this processor runs, chosen at first use.
const HalvePath& halveBestPath();

}  // namespace vls::session
