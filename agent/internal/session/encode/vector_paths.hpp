// The paths of one hot loop: its table of functions compiled for each vector target, and the
// run-time choice among them.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "agent/internal/session/encode/vector_targets.hpp"

namespace vls::session {

template <typename Fns>
struct VectorPath {
  const char* Name;
  const Fns* Rows;
  bool Supported;  // whether this processor runs the path
};

// The paths of a loop from its tables, given in the order of vectorTargets() (as many as this
// build compiles).
template <typename Fns, std::size_t N>
std::array<VectorPath<Fns>, N> pathsOf(const std::array<const Fns*, N>& tables) {
  const auto targets = vectorTargets();
  static_assert(N > 0);
  std::array<VectorPath<Fns>, N> paths{};
  for (std::size_t i = 0; i < N; ++i) {
    paths[i] = VectorPath<Fns>{targets[i].Name, tables[i], targets[i].Supported};
  }
  return paths;
}

// The widest path this processor runs (the baseline always does).
template <typename Fns>
const VectorPath<Fns>& bestPathOf(std::span<const VectorPath<Fns>> paths) {
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->Supported) return *it;
  }
  return paths.front();
}

}  // namespace vls::session
