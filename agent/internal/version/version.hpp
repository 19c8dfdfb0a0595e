// The program's version: one text of the build, set when the build is configured (the
// project's version), and linked into every program from this package. A program that must
// report another version (a test's copy of the executable) compiles version.cpp itself with its
// own VLS_PROGRAM_VERSION: its definition is then the one linked, and the package's is never
// pulled from its archive.
#pragma once

namespace vls::version {

// Three decimal numbers separated by full stops ("0.3.21").
extern const char kProgram[];

}  // namespace vls::version
