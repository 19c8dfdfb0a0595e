// Reading a payload whose length the peer declared ahead of it, on the pipes between the
// service and its children. The length comes from a process that may not be trusted (the
// helper runs as the user), so memory follows the bytes that arrive rather than the
// declaration: the buffer grows a chunk at a time up to the declared length, and a peer that
// declares 16 MiB and sends five bytes costs a chunk, not 16 MiB.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session {

// How much the buffer of a declared payload grows by before those bytes have come.
inline constexpr size_t kDeclaredReadChunk = 64 * 1024;

// Fills `buffer` whole from `stream`, whose Read(std::span<char>) gives the count it read or
// its error; the first error is returned.
template <typename Stream>
base::Error readFull(Stream& stream, std::span<char> buffer) {
  while (!buffer.empty()) {
    base::Result<size_t> n = stream.Read(buffer);
    if (!n) return n.error();
    buffer = buffer.subspan(*n);
  }
  return {};
}

// Exactly `length` bytes from `stream` into `payload`, whose content goes and whose memory is
// kept: a reader that reads every message of a stream into one string allocates only when a
// message is larger than all before it, instead of taking and giving back fresh memory (page
// faults, and unmapping that flushes every core's TLB) for each. The string grows beyond what
// it holds a chunk at a time as the bytes arrive; the error of a short read.
template <typename Stream>
base::Error readDeclaredInto(Stream& stream, size_t length, std::string& payload) {
  payload.clear();
  while (payload.size() < length) {
    const size_t have = payload.size();
    payload.resize(have + std::min(kDeclaredReadChunk, length - have));
    if (base::Error err = readFull(stream, std::span<char>(payload).subspan(have))) return err;
  }
  return {};
}

// Exactly `length` bytes from `stream` in a string of their own.
template <typename Stream>
base::Result<std::string> readDeclared(Stream& stream, size_t length) {
  std::string payload;
  if (base::Error err = readDeclaredInto(stream, length, payload)) return base::Fail(err);
  return payload;
}

}  // namespace vls::session
