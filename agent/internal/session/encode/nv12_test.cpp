/*
 * Checks the NV12 conversion against a plain pixel-by-pixel version, on random pictures whose
 * fixed seeds make a failure repeatable. Helpers build the pictures, run the public conversion and
 * compute the expected bytes; the tests add known colours, size rounding, chunk splitting, buffer
 * reuse and refused sources. The vector paths are also called directly, because the public
 * conversion reaches only the best one for the processor.
 */
#include "agent/internal/session/encode/nv12.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "agent/internal/session/encode/nv12_paths.hpp"

namespace vls::session {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A w x h BGRX picture of random bytes with `pad` spare bytes at the end of every row.
struct Picture {
  int W, H;
  std::ptrdiff_t Stride;
  Bytes Pix;
};

// The padding is random too, so a converter that took it for pixels would give a wrong picture.
Picture Random(int w, int h, int pad, unsigned seed) {
  Picture p{w, h, std::ptrdiff_t{4} * w + pad, {}};
  p.Pix.resize(static_cast<std::size_t>(p.Stride) * h);
  std::mt19937 rng(seed);
  for (auto& b : p.Pix) b = static_cast<std::uint8_t>(rng());
  return p;
}

// The fourth byte is not zero, so mixing it into a colour would shift the result away from the
// expected values.
Picture Uniform(int w, int h, int r, int g, int b) {
  Picture p{w, h, std::ptrdiff_t{4} * w, {}};
  for (int i = 0; i < w * h; ++i) {
    p.Pix.insert(p.Pix.end(), {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                               static_cast<std::uint8_t>(r), 0x5A});
  }
  return p;
}

// The conversion written pixel by pixel from its definition, as the vector paths must match.
Bytes Reference(const Picture& p, bool half) {
  const NV12Size s = nv12Size(p.W, p.H, half);
  // k is the byte's place in memory: 0 is blue, 1 green and 2 red, hence the order 2, 1, 0 in the
  // calls that take red first.
  const auto at = [&](int x, int y, int k) -> int { return p.Pix[y * p.Stride + 4 * x + k]; };
  const auto avg = [](int a, int b, int c, int d) { return (a + b + c + d + 2) >> 2; };
  // Channel k of output pixel (x, y): the source pixel, or the average of its 2 x 2 block.
  const auto px = [&](int x, int y, int k) {
    if (!half) return at(x, y, k);
    return avg(at(2 * x, 2 * y, k), at(2 * x + 1, 2 * y, k), at(2 * x, 2 * y + 1, k),
               at(2 * x + 1, 2 * y + 1, k));
  };
  Bytes out(s.Bytes());
  for (int y = 0; y < s.H; ++y) {
    for (int x = 0; x < s.W; ++x) out[y * s.W + x] = lumaOf(px(x, y, 2), px(x, y, 1), px(x, y, 0));
  }
  for (int c = 0; c < s.H / 2; ++c) {
    for (int i = 0; i < s.W; i += 2) {
      int m[3];
      for (int k = 0; k < 3; ++k) {
        // At half resolution px has already averaged and rounded, so this rounds a second time,
        // and the vector paths must do the same. Blocks averaging 0.5, 0.5, 0 and 0 become 1, 1, 0
        // and 0, then 1, while a single average over the sixteen pixels would give 0.
        m[k] =
            avg(px(i, 2 * c, k), px(i + 1, 2 * c, k), px(i, 2 * c + 1, k), px(i + 1, 2 * c + 1, k));
      }
      const Chroma ch = chromaOf(m[2], m[1], m[0]);
      // The chroma plane starts after W x H luma bytes. A pair takes two bytes and covers two
      // columns, so i serves as both the luma column and the byte offset in the row.
      out[s.W * s.H + c * s.W + i] = ch.U;
      out[s.W * s.H + c * s.W + i + 1] = ch.V;
    }
  }
  return out;
}

// Three workers by default split a picture of two or more chroma rows into several chunks, so the
// callers test the seams as well.
Bytes Convert(const Picture& p, bool half, int workers = 3) {
  Bytes dst;
  toNV12(dst, p.Pix, p.Stride, p.W, p.H, half, workers);
  return dst;
}

// An input colour with the luma and chroma bytes expected for it; Name becomes the end of the
// test's name.
struct ColourCase {
  const char* Name;
  int R, G, B;
  int Y, U, V;
};

class Colours : public testing::TestWithParam<ColourCase> {};

TEST_P(Colours, FormulasAndBothResolutions) {
  const ColourCase& c = GetParam();
  EXPECT_EQ(lumaOf(c.R, c.G, c.B), c.Y);
  EXPECT_EQ(chromaOf(c.R, c.G, c.B),
            (Chroma{static_cast<std::uint8_t>(c.U), static_cast<std::uint8_t>(c.V)}));
  for (bool half : {false, true}) {
    // Averaging four equal samples gives the same sample back, so one set of expected values
    // serves both resolutions.
    const Bytes out = Convert(Uniform(8, 8, c.R, c.G, c.B), half);
    const std::size_t luma = half ? 16 : 64;
    ASSERT_EQ(out.size(), luma * 3 / 2) << "half " << half;
    for (std::size_t i = 0; i < luma; ++i) EXPECT_EQ(out[i], c.Y) << "half " << half << " at " << i;
    for (std::size_t i = luma; i < out.size(); i += 2) {
      EXPECT_EQ(out[i], c.U) << "half " << half << " at " << i;
      EXPECT_EQ(out[i + 1], c.V) << "half " << half << " at " << i;
    }
  }
}

// Red worked by hand: luma is (47 x 255 + 128) >> 8 = 47, plus 16 is 63; Cb is (-26 x 255 + 128)
// >> 8 = -26, plus 128 is 102.
INSTANTIATE_TEST_SUITE_P(Nv12, Colours,
                         testing::Values(ColourCase{"black", 0, 0, 0, 16, 128, 128},
                                         ColourCase{"white", 255, 255, 255, 235, 128, 128},
                                         ColourCase{"grey", 128, 128, 128, 126, 128, 128},
                                         ColourCase{"red", 255, 0, 0, 63, 102, 240},
                                         ColourCase{"green", 0, 255, 0, 172, 42, 26},
                                         ColourCase{"blue", 0, 0, 255, 32, 240, 118}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Nv12, NegativeIntermediatesRoundDown) {
  // 112 x 1 - 86 x 2 + 128 = 68 and 112 x 0 - 102 x 2 - 10 + 128 = -86: the shift floors.
  EXPECT_EQ(chromaOf(0, 2, 1), (Chroma{128, 127}));
  // The sum is -28432, which the shift floors to -112, giving 16; a division would truncate to
  // -111 and give 17.
  EXPECT_EQ(chromaOf(0, 255, 255).V, ((-102 * 255 - 10 * 255 + 128) >> 8) + 128);
}

struct SizeCase {
  int W, H;
  bool Half;
  int CW, CH;
};

TEST(Nv12, SizeRoundsEachSideDownToEven) {
  // Each side is rounded on its own, so a width of 1 gives 0 while the height of 100 stays.
  const SizeCase cases[] = {
      {1365, 767, false, 1364, 766}, {1365, 767, true, 682, 382}, {1920, 1080, true, 960, 540},
      {1366, 768, true, 682, 384},   {2, 2, false, 2, 2},         {3, 3, true, 0, 0},
      {1, 100, false, 0, 100},       {0, 0, false, 0, 0},         {-4, 6, false, 0, 6},
  };
  for (const SizeCase& c : cases) {
    EXPECT_EQ(nv12Size(c.W, c.H, c.Half), (NV12Size{c.CW, c.CH}))
        << c.W << "x" << c.H << " half " << c.Half;
  }
  // 1364 x 766 makes 1044824 luma bytes, and chroma adds half as many again.
  EXPECT_EQ(nv12Size(1365, 767, false).Bytes(), 1'567'236u);
}

TEST(Nv12, ChunksFollowTheWorkerCount) {
  using R = RowRange;
  // More workers than rows: the number of chunks is capped at one per row.
  EXPECT_EQ(nv12Chunks(2, 8), (std::vector<R>{{0, 1}, {1, 2}}));
  EXPECT_EQ(nv12Chunks(5, 4), (std::vector<R>{{0, 2}, {2, 4}, {4, 5}}));
  // (540 + 6) / 7 is exactly 78, which leaves 72 rows for the last chunk.
  EXPECT_EQ(nv12Chunks(540, 7),
            (std::vector<R>{
                {0, 78}, {78, 156}, {156, 234}, {234, 312}, {312, 390}, {390, 468}, {468, 540}}));
  EXPECT_EQ(nv12Chunks(3, 1), (std::vector<R>{{0, 3}}));
  EXPECT_EQ(nv12Chunks(3, 0), (std::vector<R>{{0, 3}}));
  EXPECT_TRUE(nv12Chunks(0, 4).empty());
}

TEST(Nv12, MatchesTheReferenceOnOddSizesAndPaddedRows) {
  // At half resolution the first two sizes shrink to a width of 0, so they also cover the empty
  // picture.
  const int sizes[][2] = {{2, 2}, {3, 5}, {17, 9}, {67, 31}, {1365, 11}, {130, 767}};
  for (const auto& wh : sizes) {
    for (bool half : {false, true}) {
      const Picture p = Random(wh[0], wh[1], 12, static_cast<unsigned>(wh[0] * 31 + wh[1]));
      EXPECT_EQ(Convert(p, half), Reference(p, half)) << wh[0] << "x" << wh[1] << " half " << half;
    }
  }
}

TEST(Nv12, ChunksOnAPoolGiveTheSamePictureAsOneChunk) {
  for (int workers : {2, 4, 7}) {
    WorkerPool pool(workers);
    for (bool half : {false, true}) {
      // 770 rows make 385 chroma rows at full size, which do not divide evenly by 2 or 4: two
      // workers get 193 and 192.
      const Picture p = Random(1366, 770, 8, 21);
      Bytes one, many;
      toNV12(one, p.Pix, p.Stride, p.W, p.H, half, 1, pool);
      toNV12(many, p.Pix, p.Stride, p.W, p.H, half, workers, pool);
      EXPECT_EQ(many, one) << workers << " workers, half " << half;
      EXPECT_EQ(many, Reference(p, half)) << workers << " workers, half " << half;
    }
  }
}

TEST(Nv12, IgnoresTheOddLastColumnAndRowAndTheFourthByte) {
  for (bool half : {false, true}) {
    Picture p = Random(45, 23, 0, 7);
    const Bytes before = Convert(p, half);
    // The result's size taken back to source pixels. At half resolution 45 x 23 gives 22 x 10, so
    // 44 x 20 source pixels count and the last three rows are ignored, not just one.
    const int keepW = nv12Size(45, 23, half).W * (half ? 2 : 1);
    const int keepH = nv12Size(45, 23, half).H * (half ? 2 : 1);
    for (int y = 0; y < p.H; ++y) {
      for (int x = 0; x < p.W; ++x) {
        std::uint8_t* px = &p.Pix[y * p.Stride + 4 * x];
        // Flipping all the bits changes the byte whatever its random value was.
        px[3] ^= 0xFF;
        if (x >= keepW || y >= keepH) std::memset(px, 0xC3, 4);
      }
    }
    EXPECT_EQ(Convert(p, half), before) << "half " << half;
  }
}

TEST(Nv12, EveryChunkWritesOnlyItsOwnRows) {
  for (bool half : {false, true}) {
    const Picture p = Random(38, 44, 4, 11);
    const NV12Size s = nv12Size(p.W, p.H, half);
    const Bytes want = Reference(p, half);
    // The filler shows which bytes the chunk left untouched.
    Bytes dst(s.Bytes(), 0xEE);
    const NV12Job job{p.Pix.data(), p.Stride, dst.data(), s, half};
    const RowRange rows{1, 3};
    convertNV12Chunk(job, rows);
    for (std::size_t i = 0; i < dst.size(); ++i) {
      // The chroma row that byte i belongs to: half its row number in the luma plane, or its row
      // counted from the start of the chroma plane. At full size byte 76 opens luma row 2, which
      // is chroma row 1.
      const std::size_t row = i < std::size_t(s.W) * s.H ? i / s.W / 2 : (i / s.W) - s.H;
      const bool mine = row >= std::size_t(rows.Begin) && row < std::size_t(rows.End);
      EXPECT_EQ(dst[i], mine ? want[i] : 0xEE) << "half " << half << " byte " << i;
    }
  }
}

TEST(Nv12, ReusesALargeEnoughBufferAndReplacesASmallOne) {
  const Picture p = Random(10, 6, 0, 3);
  const std::size_t need = nv12Size(10, 6, false).Bytes();

  // With four times the needed room only the size may shrink; the unchanged pointer shows that the
  // storage was kept.
  Bytes big(need * 4, 0x11);
  const std::uint8_t* const kept = big.data();
  EXPECT_EQ(toNV12(big, p.Pix, p.Stride, 10, 6, false, 2), (NV12Size{10, 6}));
  EXPECT_EQ(big.data(), kept);
  EXPECT_EQ(big.size(), need);
  EXPECT_EQ(big, Reference(p, false));

  Bytes small(need / 2, 0x22);
  small.shrink_to_fit();
  toNV12(small, p.Pix, p.Stride, 10, 6, false, 2);
  EXPECT_EQ(small.size(), need);
  EXPECT_EQ(small.capacity(), need);
  EXPECT_EQ(small, Reference(p, false));
}

TEST(Nv12, AnEmptyPictureSizesTheBufferAndReadsNothing) {
  Bytes dst(40, 1);
  // Twelve bytes hold one pixel by three rows or three pixels by one row, so both calls pass the
  // length check.
  const Bytes src(4 * 3);
  // The height still rounds to 2, so one chunk runs here with a width of 0; the second call has no
  // chunk at all.
  EXPECT_EQ(toNV12(dst, src, 4, 1, 3, false, 4), (NV12Size{0, 2}));
  EXPECT_TRUE(dst.empty());
  EXPECT_EQ(toNV12(dst, src, 12, 3, 1, true, 4), (NV12Size{0, 0}));
  EXPECT_TRUE(dst.empty());
}

TEST(Nv12, RefusesAShortSource) {
  Bytes dst;
  const Bytes src(4 * 4 * 3);
  // Two rows of 16 bytes and 16 more for the last make 48, the shortest source accepted; one byte
  // less is refused.
  EXPECT_NO_THROW(toNV12(dst, std::span(src).first(4 * 4 * 2 + 16), 16, 4, 3, false, 1));
  EXPECT_THROW(toNV12(dst, std::span(src).first(4 * 4 * 2 + 15), 16, 4, 3, false, 1),
               std::invalid_argument);
  // The source is long enough here, but a stride of 15 cannot hold the 16 bytes of a row.
  EXPECT_THROW(toNV12(dst, src, 15, 4, 3, false, 1), std::invalid_argument);
}

// Each vector path, called directly, against the reference; widths cover every remainder of the
// widest vectors.
class Paths : public testing::TestWithParam<std::size_t> {};

TEST_P(Paths, ByteIdenticalToTheReference) {
  const NV12Path& path = nv12Paths()[GetParam()];
  // The check must come before any call, since running instructions the processor lacks would end
  // the whole test program.
  if (!path.Supported) GTEST_SKIP() << "this processor lacks the " << path.Name << " instructions";
  unsigned seed = 1;
  for (int w = 2; w <= 260; w += 2) {
    for (bool half : {false, true}) {
      const int h = half ? 8 : 4;
      // One column and one row too many, which the size must drop: at half resolution 2w + 1 gives
      // w and 9 rows give 4, so both cases convert a w x 4 picture.
      const Picture p = Random(half ? 2 * w + 1 : w + 1, h + 1, 8, seed++);
      const NV12Size s = nv12Size(p.W, p.H, half);
      ASSERT_EQ(s.W, w);
      Bytes dst(s.Bytes());
      (half ? path.Rows->Half : path.Rows->Full)(p.Pix.data(), p.Stride, dst.data(),
                                                 dst.data() + s.W * s.H, s.W, 0, s.H / 2);
      ASSERT_EQ(dst, Reference(p, half)) << path.Name << " width " << w << " half " << half;
    }
  }
  const Picture frame = Random(1920, 1080, 0, 99);
  for (bool half : {false, true}) {
    const NV12Size s = nv12Size(frame.W, frame.H, half);
    Bytes dst(s.Bytes());
    (half ? path.Rows->Half : path.Rows->Full)(frame.Pix.data(), frame.Stride, dst.data(),
                                               dst.data() + s.W * s.H, s.W, 0, s.H / 2);
    EXPECT_EQ(dst, Reference(frame, half)) << path.Name << " 1920x1080 half " << half;
  }
}

// One test for each path compiled in, so a path this processor cannot run shows up as skipped
// instead of going missing.
INSTANTIATE_TEST_SUITE_P(Nv12, Paths, testing::Range<std::size_t>(0, nv12Paths().size()),
                         [](const auto& info) {
                           std::string name = nv12Paths()[info.param].Name;
                           for (char& c : name) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name.
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

TEST(Nv12, TheDispatcherPicksTheWidestSupportedPath) {
  const auto paths = nv12Paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_STREQ(paths.front().Name, "baseline");
  EXPECT_TRUE(paths.front().Supported);
  // The paths are ordered from the baseline to the widest, so the last supported one met is the
  // widest.
  const NV12Path* widest = &paths.front();
  for (const NV12Path& p : paths) {
    if (p.Supported) widest = &p;
  }
  // Comparing addresses also requires the dispatcher to return the element of the list itself, not
  // a copy.
  EXPECT_EQ(&nv12BestPath(), widest);
}

}  // namespace
}  // namespace vls::session
