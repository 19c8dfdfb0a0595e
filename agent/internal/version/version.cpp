/*
 * Defines the program's version text from the macro the build supplies.
 */
#include "agent/internal/version/version.hpp"

#ifndef VLS_PROGRAM_VERSION
#error "VLS_PROGRAM_VERSION is set by the build"
#endif

namespace vls::version {

extern const char kProgram[] = VLS_PROGRAM_VERSION;

}  // namespace vls::version
