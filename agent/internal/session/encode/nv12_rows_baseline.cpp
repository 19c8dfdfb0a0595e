// The NV12 rows for every processor of the architecture.
#define VLS_NV12_ROWS nv12RowsBaseline
#include "agent/internal/session/encode/nv12_rows.inc"
