// The per-pixel BT.709 formulas and the rounded average, shared by every vector path.
//
// Each translation unit gets its own copy (internal linkage): the vector paths are compiled
// with different instruction sets, and a shared inline function would let the linker keep one
// copy built for a processor the caller may not have.
#pragma once

namespace vls::session::formulas {

// >> is an arithmetic shift: negative intermediate values round towards minus infinity.
static inline int luma(int r, int g, int b) {
  return ((47 * r + 157 * g + 16 * b + 128) >> 8) + 16;
}
static inline int cb(int r, int g, int b) { return ((112 * b - 26 * r - 86 * g + 128) >> 8) + 128; }
static inline int cr(int r, int g, int b) {
  return ((112 * r - 102 * g - 10 * b + 128) >> 8) + 128;
}

// The rounded average of four samples.
static inline int average(int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; }

}  // namespace vls::session::formulas
