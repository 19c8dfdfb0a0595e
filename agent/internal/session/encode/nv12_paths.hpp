// The vector paths of the NV12 conversion: the same source (nv12_rows.inc) compiled once per
// instruction set, and the run-time choice among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "agent/internal/session/encode/vector_paths.hpp"

namespace vls::session {

// Converts chroma rows [c0, c1) of a picture cw luma pixels wide: luma rows 2c0 .. 2c1 - 1 of
// the plane at luma and chroma rows c0 .. c1 - 1 of the plane at chroma, both cw bytes a row.
// At half resolution each luma pixel averages a 2 x 2 block of the source.
using NV12RowsFn = void (*)(const std::uint8_t* src, std::ptrdiff_t stride, std::uint8_t* luma,
                            std::uint8_t* chroma, int cw, int c0, int c1);

// The two conversions of one instruction set.
struct NV12Rows {
  NV12RowsFn Full;
  NV12RowsFn Half;
};

using NV12Path = VectorPath<NV12Rows>;

// Every path compiled into this build, the baseline first and the widest last.
std::span<const NV12Path> nv12Paths();

// The widest path this processor runs, chosen at first use.
const NV12Path& nv12BestPath();

}  // namespace vls::session
