#include "base/random.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <limits>
#include <random>

#include "base/hex.hpp"

namespace vls::base {
namespace {

// xoshiro256** (Blackman and Vigna): fast, 256 bits of state, good statistical quality. Only
// ever used for delays and jitter, where predictability would not matter.
class Xoshiro256 {
 public:
  explicit Xoshiro256(const uint64_t seed[4]) {
    for (int i = 0; i < 4; ++i) s_[i] = seed[i];
    if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 0x9E3779B97F4A7C15ULL;  // all-zero is fixed
  }
  uint64_t Next() {
    const uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

class SystemSource final : public Random {
 public:
  SystemSource() : generator_(seed().data()) {}
  uint64_t Uint64() override {
    std::lock_guard<std::mutex> lock(mu_);
    return generator_.Next();
  }

 private:
  static std::array<uint64_t, 4> seed() {
    std::array<uint64_t, 4> words{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(words.data()), sizeof(words)) != 1) {
      // The operating system's generator is unusable (never seen in practice); delays only need
      // to differ between processes, which random_device and the clock still give.
      ERR_clear_error();
      std::random_device device;
      for (uint64_t& w : words) w = (uint64_t{device()} << 32) ^ device();
      words[0] ^=
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return words;
  }

  std::mutex mu_;
  Xoshiro256 generator_;
};

}  // namespace

uint64_t Random::Uint64n(uint64_t n) {
  if (n == 0) return 0;
  const uint64_t excess = (0 - n) % n;  // 2^64 mod n: the values that would bias v % n
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (;;) {
    const uint64_t v = Uint64();
    if (v <= kMax - excess) return v % n;
  }
}

int64_t Random::Int63n(int64_t n) {
  if (n <= 0) return 0;
  return static_cast<int64_t>(Uint64n(static_cast<uint64_t>(n)));
}

int64_t Random::Int64Between(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  // Unsigned arithmetic: the span of the whole int64 range does not fit in an int64.
  const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
  const uint64_t offset =
      span == std::numeric_limits<uint64_t>::max() ? Uint64() : Uint64n(span + 1);
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + offset);
}

double Random::Float64() { return static_cast<double>(Uint64() >> 11) * 0x1.0p-53; }

Duration Random::DurationBelow(Duration max) { return Duration(Int63n(max.count())); }

Duration Random::DurationBetween(Duration lo, Duration hi) {
  return Duration(Int64Between(lo.count(), hi.count()));
}

Random& SystemRandom() {
  static SystemSource* const source = new SystemSource();  // never destroyed: usable at exit
  return *source;
}

uint64_t FakeRandom::Uint64() {
  std::lock_guard<std::mutex> lock(mu_);
  ++draws_;
  if (values_.empty()) return 0;
  if (next_ >= values_.size()) next_ = 0;
  return values_[next_++];
}

void FakeRandom::SetValues(std::vector<uint64_t> values) {
  std::lock_guard<std::mutex> lock(mu_);
  values_ = std::move(values);
  next_ = 0;
}

size_t FakeRandom::Draws() const {
  std::lock_guard<std::mutex> lock(mu_);
  return draws_;
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  for (size_t done = 0; done < n;) {
    const size_t chunk = std::min<size_t>(n - done, INT_MAX);
    if (RAND_bytes(p + done, static_cast<int>(chunk)) != 1) {
      const unsigned long code = ERR_get_error();
      ERR_clear_error();
      char reason[256] = "RAND_bytes failed";
      if (code != 0) ERR_error_string_n(code, reason, sizeof(reason));
      return Fail(Errorf("random source: {}", reason));
    }
    done += chunk;
  }
  return out;
}

Result<std::string> RandomHex(size_t n) {
  Result<std::string> bytes = RandomBytes(n);
  if (!bytes) return Fail(bytes.error());
  return HexEncode(*bytes);
}

}  // namespace vls::base
