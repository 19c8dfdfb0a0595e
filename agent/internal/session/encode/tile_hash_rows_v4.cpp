// The tile hash's rows for x86-64-v4 processors, with AVX-512 (built with its flags, see
// CMakeLists.txt).
#if defined(__x86_64__)
#define VLS_TILE_HASH_ROWS tileHashRowsV4
#include "agent/internal/session/encode/tile_hash_rows.inc"
#endif
