// The instruction sets the hot loops of this package are compiled for, and which of them this
// processor runs. Each hot loop has one source compiled once per target (see CMakeLists.txt)
// and a table of paths built from this list; never the build machine's own set.
#pragma once

#include <span>

namespace vls::session {

enum class VectorTarget { kBaseline, kAvx2, kV4 };

struct VectorTargetInfo {
  const char* Name;
  VectorTarget Target;
  bool Supported;  // whether this processor runs code built for the target
};

// Every target compiled into this build, the baseline first and the widest last. The
// processor's features are read once, at first use.
std::span<const VectorTargetInfo> vectorTargets();

}  // namespace vls::session
