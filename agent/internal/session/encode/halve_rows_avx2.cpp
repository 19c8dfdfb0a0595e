// The halving rows for x86-64 processors with AVX2 (built with its flags, see CMakeLists.txt).
#if defined(__x86_64__)
#define VLS_HALVE_ROWS halveRowsAvx2
#include "agent/internal/session/encode/halve_rows.inc"
#endif
