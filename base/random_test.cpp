#include "base/random.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace vls::base {
namespace {

constexpr uint64_t kMax = UINT64_MAX;

TEST(Random, FakeReturnsItsScriptInOrderThenRepeats) {
  FakeRandom fake({7, 8, 9});
  EXPECT_EQ(fake.Uint64(), 7u);
  EXPECT_EQ(fake.Uint64(), 8u);
  EXPECT_EQ(fake.Uint64(), 9u);
  EXPECT_EQ(fake.Uint64(), 7u);
  EXPECT_EQ(fake.Draws(), 4u);
  fake.SetValues({kMax});
  EXPECT_EQ(fake.Uint64(), kMax);
  EXPECT_EQ(fake.Uint64(), kMax);
  FakeRandom empty;
  EXPECT_EQ(empty.Uint64(), 0u);
}

TEST(Random, DrawsMapScriptedValuesPredictably) {
  FakeRandom fake({5});
  EXPECT_EQ(fake.Uint64n(10), 5u);
  EXPECT_EQ(fake.Int63n(10), 5);
  EXPECT_EQ(fake.Int63n(3), 2);  // 5 % 3
  EXPECT_EQ(fake.Int63n(0), 0);
  EXPECT_EQ(fake.Int63n(-4), 0);
  EXPECT_EQ(fake.DurationBelow(2s), Duration(5));
  EXPECT_EQ(fake.DurationBelow(0s), 0s);
  EXPECT_EQ(fake.DurationBetween(10ns, 20ns), 15ns);
  EXPECT_EQ(fake.DurationBetween(3s, 3s), 3s);
  EXPECT_EQ(fake.DurationBetween(3s, 1s), 3s);

  // Both ends of an inclusive range are reachable: 0 gives lo, hi - lo gives hi.
  fake.SetValues({0, 2'000'000'000});
  EXPECT_EQ(fake.DurationBetween(0s, 2s), 0s);
  EXPECT_EQ(fake.DurationBetween(0s, 2s), 2s);
  fake.SetValues({0, 1, kMax});
  EXPECT_EQ(fake.Int64Between(INT64_MIN, INT64_MAX), INT64_MIN);
  EXPECT_EQ(fake.Int64Between(INT64_MIN, INT64_MAX), INT64_MIN + 1);
  EXPECT_EQ(fake.Int64Between(INT64_MIN, INT64_MAX), INT64_MAX);

  fake.SetValues({0, uint64_t{1} << 63, kMax});
  EXPECT_EQ(fake.Float64(), 0.0);
  EXPECT_EQ(fake.Float64(), 0.5);
  EXPECT_LT(fake.Float64(), 1.0);
}

TEST(Random, BiasedValuesAreDrawnAgain) {
  // 2^64 mod 3 = 1: the largest value would favour 0, so it is replaced by the next draw.
  FakeRandom fake({kMax, 4});
  EXPECT_EQ(fake.Uint64n(3), 1u);
  EXPECT_EQ(fake.Draws(), 2u);
  // A power of two divides 2^64: nothing is drawn again.
  fake.SetValues({kMax});
  EXPECT_EQ(fake.Uint64n(8), 7u);
}

TEST(Random, SystemSourceStaysInRangeFromSeveralThreads) {
  Random& random = SystemRandom();
  EXPECT_EQ(&random, &SystemRandom());
  std::vector<std::thread> threads;
  std::atomic<int> outOfRange{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        const Duration d = random.DurationBetween(9s, 11s);
        const double f = random.Float64();
        if (d < 9s || d > 11s || f < 0 || f >= 1) ++outOfRange;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(outOfRange, 0);
  std::set<uint64_t> values;
  for (int i = 0; i < 100; ++i) values.insert(random.Uint64());
  EXPECT_EQ(values.size(), 100u);
}

TEST(Random, RandomBytesAndHex) {
  Result<std::string> bytes = RandomBytes(16);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), 16u);
  Result<std::string> again = RandomBytes(16);
  ASSERT_TRUE(again);
  EXPECT_NE(*bytes, *again);
  EXPECT_EQ(RandomBytes(0).value(), "");

  Result<std::string> hex = RandomHex(8);
  ASSERT_TRUE(hex);
  EXPECT_EQ(hex->size(), 16u);
  EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace vls::base
