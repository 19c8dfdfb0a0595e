// The tile hash's rows for x86-64 processors with AVX2 (built with its flags, see
// CMakeLists.txt).
#if defined(__x86_64__)
#define VLS_TILE_HASH_ROWS tileHashRowsAvx2
#include "agent/internal/session/encode/tile_hash_rows.inc"
#endif
