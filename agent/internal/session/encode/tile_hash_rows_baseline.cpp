// The tile hash's rows for every processor of the architecture.
#define VLS_TILE_HASH_ROWS tileHashRowsBaseline
#include "agent/internal/session/encode/tile_hash_rows.inc"
