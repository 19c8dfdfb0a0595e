// The halving rows for x86-64-v4 processors (AVX-512; built with its flags, see CMakeLists.txt).
#if defined(__x86_64__)
#define VLS_HALVE_ROWS halveRowsV4
#include "agent/internal/session/encode/halve_rows.inc"
#endif
