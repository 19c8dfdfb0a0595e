// The NV12 rows for x86-64 processors with AVX2 (built with its flags, see CMakeLists.txt).
#if defined(__x86_64__)
#define VLS_NV12_ROWS nv12RowsAvx2
#include "agent/internal/session/encode/nv12_rows.inc"
#endif
