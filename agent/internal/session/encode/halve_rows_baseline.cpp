// The halving rows for every processor of the architecture.
#define VLS_HALVE_ROWS halveRowsBaseline
#include "agent/internal/session/encode/halve_rows.inc"
