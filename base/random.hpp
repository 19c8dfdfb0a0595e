// Random numbers: an injectable source for delays and jitter, and cryptographic random bytes.
//
// Code that draws delays takes a `Random&` so that tests can script the draws with
// `FakeRandom`; production code passes `SystemRandom()`. The source for delays is fast, not
// cryptographic: keys, nonces, names that must not be guessed and UUIDs use `RandomBytes`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"

namespace vls::base {

// A source of uniform 64-bit values, and the uniform draws built on it.
//
// Every draw below takes its values from Uint64 in the same documented way, so that a scripted
// source gives predictable results: a draw in [0, n) takes one value v and returns v % n,
// except that a v among the last (2^64 mod n) values of the 64-bit range is drawn again (which
// keeps the result uniform). A scripted value below n therefore comes back as it is.
class Random {
 public:
  virtual ~Random() = default;

  // A uniform value over the whole 64-bit range. Implementations say whether they may be
  // called from several threads.
  virtual uint64_t Uint64() = 0;

  // Uniform in [0, n); 0 when n is 0.
  uint64_t Uint64n(uint64_t n);
  // Uniform in [0, n); 0 when n <= 0 (Go's rand.Int63n, without the panic).
  int64_t Int63n(int64_t n);
  // Uniform in [lo, hi], both ends included; lo when hi <= lo.
  int64_t Int64Between(int64_t lo, int64_t hi);
  // Uniform in [0, 1): the top 53 bits of one value, divided by 2^53.
  double Float64();
  // A whole number of nanoseconds, uniform in [0, max); zero when max <= 0.
  Duration DurationBelow(Duration max);
  // A whole number of nanoseconds, uniform in [lo, hi], both ends included; lo when hi <= lo.
  Duration DurationBetween(Duration lo, Duration hi);
};

// The process-wide source: thread-safe, seeded once from the operating system's cryptographic
// generator (through OpenSSL), never reseeded. Lives until the process ends.
Random& SystemRandom();

// A scripted source for tests: Uint64 returns the given values in order and starts again from
// the first when they run out (so one value repeats forever); 0 forever when none were given.
// Thread-safe.
class FakeRandom final : public Random {
 public:
  FakeRandom() = default;
  explicit FakeRandom(std::vector<uint64_t> values) : values_(std::move(values)) {}

  uint64_t Uint64() override;

  // Replaces the script and starts again from its first value.
  void SetValues(std::vector<uint64_t> values);
  // How many values were drawn so far.
  size_t Draws() const;

 private:
  mutable std::mutex mu_;
  std::vector<uint64_t> values_;
  size_t next_ = 0;
  size_t draws_ = 0;
};

// `n` bytes from the cryptographic random source (OpenSSL's RAND_bytes). A failure of the
// source is returned as the error "random source: ..." and means no bytes could be had.
// Thread-safe.
Result<std::string> RandomBytes(size_t n);

// `n` random bytes written as 2n lower-case hexadecimal digits (names of keys and pipes).
Result<std::string> RandomHex(size_t n);

}  // namespace vls::base
