#include "agent/internal/session/encode/tiler.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "agent/internal/session/encode/capture_error.hpp"
#include "agent/internal/session/encode/desktop_for_tests.hpp"
#include "agent/internal/session/encode/thread_count_for_tests.hpp"
#include "agent/internal/session/encode/tile_hash.hpp"
#include "shared/protocol/stream_split.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {
namespace {

using Bytes = std::vector<std::uint8_t>;
using fixtures::Blank;
using fixtures::Desktop;
using fixtures::Noise;
using fixtures::Picture;

// Passes the picture's own buffer, not a copy: FailingBand works out its row from addresses inside
// that buffer.
base::Result<Bytes> Frame(Tiler& t, const Picture& p, bool full = false) {
  return t.frame(p.Pix, p.Stride, p.W, p.H, full);
}

// Equality and printing let gtest compare whole lists of rectangles and show where they differ.
struct Rect {
  int x, y, w, h;
  friend bool operator==(const Rect&, const Rect&) = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "{" << r.x << "," << r.y << "," << r.w << "," << r.h << "}";
}

// Keeps the order of the frame, so comparing with a list checks the sending order too. A frame
// that does not parse fails the test and gives an empty list; the check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<Rect> Rects(const Bytes& frame) {
  auto parsed = protocol::ParseFrame(frame);
  EXPECT_TRUE(parsed) << parsed.error().message();
  std::vector<Rect> out;
  if (!parsed) return out;
  for (const auto& t : parsed->tiles) out.push_back({t.x, t.y, t.w, t.h});
  return out;
}

// The mean absolute difference of the decoded tile from the source rectangle, over the three
// colour bytes; -1 when the JPEG does not decode to the tile's size.
double DecodedError(const protocol::Tile& tile, const Picture& src) {
  tjhandle d = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  Bytes out;
  double err = -1;
  if (tjDecompressHeader3(d, tile.jpeg.data(), static_cast<unsigned long>(tile.jpeg.size()), &w, &h,
                          &sub, &space) == 0 &&
      w == tile.w && h == tile.h) {
    // Four bytes a pixel without padding, matching the pitch of 4 * w given below. The size comes
    // from the JPEG's header, which by now is known to equal the tile's.
    out.resize(static_cast<std::size_t>(4 * w * h));
    if (tjDecompress2(d, tile.jpeg.data(), static_cast<unsigned long>(tile.jpeg.size()), out.data(),
                      w, 4 * w, h, TJPF_BGRX, 0) == 0) {
      double sum = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // The fourth byte is left out: a JPEG does not carry it.
          for (int k = 0; k < 3; ++k) {
            sum += std::abs(int{out[4 * (y * w + x) + k]} - int{src.at(tile.x + x, tile.y + y)[k]});
          }
        }
      }
      err = sum / (3.0 * w * h);
    }
  }
  // Reached on every path, as the failures above only leave `err` at -1 and do not return early.
  tjDestroy(d);
  return err;
}

// Why `tile` is not the JPEG of its rectangle of `src`, or "" when it is: it decodes to the
// tile's size within `maxError` levels of the source on average (JPEG's loss on a desktop stays
// well under 10; a wrong rectangle or channel order is far above), and it is byte for byte the
// JPEG of a tightly packed copy of the rectangle, so the picture was read in place exactly.
std::string TileMismatch(const protocol::Tile& tile, const Picture& src, int quality,
                         double maxError = 10) {
  const double err = DecodedError(tile, src);
  // Must come before the limit: -1 would pass as a very small error.
  if (err < 0) return "does not decode to its size";
  if (err >= maxError) return "decodes " + std::to_string(err) + " levels away on average";
  Picture copy = Blank(tile.w, tile.h);
  for (int y = 0; y < tile.h; ++y)
    std::copy_n(src.at(tile.x, tile.y + y), 4 * tile.w, copy.at(0, y));
  Bytes want;
  // An error counts as true, so this branch is the failed encode. Comparing bytes works because
  // the same encoder at the same quality gives the same JPEG for the same pixels.
  if ((*newTurboJpegEncoder())
          ->encode(copy.Pix.data(), copy.Stride, copy.W, copy.H, quality, want)) {
    return "the copy does not encode";
  }
  // The form with four iterators compares the lengths too, so a JPEG cut short does not pass as a
  // match.
  if (!std::equal(want.begin(), want.end(), tile.jpeg.begin(), tile.jpeg.end())) {
    return "differs from the JPEG of a copy of its rectangle";
  }
  return "";
}

// TurboJPEG, except for the bands whose top is pixel row *failRow of `picture` (read in place:
// the tiler encodes a full-resolution picture where it lies).
class FailingBand final : public JpegEncoder {
 public:
  // Both are kept by reference and must outlive the tiler that owns this encoder.
  FailingBand(const Picture& picture, const std::atomic<int>& failRow)
      : picture_(picture), failRow_(failRow) {}
  base::Error encode(const std::uint8_t* pixels, std::ptrdiff_t stride, int w, int h, int quality,
                     protocol::ByteBuffer& out) override {
    // The division drops the column: with rows of 4,000 bytes, the rectangle at (256, 128) starts
    // at 128 x 4,000 + 1,024 = 513,024, and 513,024 / 4,000 gives 128.
    if ((pixels - picture_.Pix.data()) / stride == failRow_.load()) return err();
    return inner_->encode(pixels, stride, w, h, quality, out);
  }
  // One shared error object, so that a test can ask with base::Is whether this very error came
  // through the tiler.
  static const base::Error& err() {
    static const base::Error e = base::New("encodage JPEG : panne simulée");
    return e;
  }

 private:
  const Picture& picture_;
  // Read at each call, as the test switches the failure on and off between frames while the
  // encoders live on. Atomic because the calls come from worker threads.
  const std::atomic<int>& failRow_;
  std::unique_ptr<JpegEncoder> inner_ = *newTurboJpegEncoder();
};

class TilerTest : public testing::Test {
 protected:
  // With four workers the runs may finish in any order; the expected lists have a fixed one, so
  // they also check that results are collected in run order.
  WorkerPool pool_{4};
};

TEST_F(TilerTest, AFullHdDesktopIsFifteenByNineTilesInEighteenBands) {
  const Picture desk = Desktop(1920, 1080);
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  auto frame = Frame(t, desk);
  ASSERT_TRUE(frame) << frame.error().message();
  auto parsed = protocol::ParseFrame(*frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, 1920);
  EXPECT_EQ(parsed->height, 1080);
  std::vector<Rect> want;
  for (int j = 0; j < 9; ++j) {
    // Eight full tile rows cover 1,024 pixel rows, which leaves 1,080 - 1,024 = 56 for the ninth.
    const int th = j == 8 ? 56 : 128;
    // Fifteen tiles a row are cut at eight: 8 x 128 = 1,024 pixels, then 7 x 128 = 896.
    want.push_back({0, 128 * j, 1024, th});
    want.push_back({1024, 128 * j, 896, th});
  }
  EXPECT_EQ(Rects(*frame), want);
  for (const auto& tile : parsed->tiles) {
    EXPECT_EQ(TileMismatch(tile, desk, 65), "") << Rect{tile.x, tile.y, tile.w, tile.h};
  }
  EXPECT_EQ(t.width(), 1920);
  EXPECT_EQ(t.height(), 1080);
}

TEST_F(TilerTest, RunsHoldOneToEightNeighbouringChangedTiles) {
  // 12 tiles across, the last one 92 pixels wide, and two tile rows.
  const struct {
    const char* name;
    // A column's left edge is 128 times its number. Columns 10 and 11 give one run from 1,280, 128
    // + 92 = 220 wide. With columns 0 to 7 and 9, the first run ends at eight tiles and the next
    // starts at 9 x 128 = 1,152, as column 8 did not change.
    std::vector<int> row0, row1;  // changed columns
    std::vector<Rect> want;
  } cases[] = {
      {"columns 0, 1, 3", {0, 1, 3}, {}, {{0, 0, 256, 128}, {384, 0, 128, 128}}},
      {"nine in a row", {0, 1, 2, 3, 4, 5, 6, 7, 8}, {}, {{0, 0, 1024, 128}, {1024, 0, 128, 128}}},
      {"one alone", {5}, {}, {{640, 0, 128, 128}}},
      {"the narrow last column", {10, 11}, {}, {{1280, 0, 220, 128}}},
      {"a whole row",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {},
       {{0, 0, 1024, 128}, {1024, 0, 476, 128}}},
      {"runs of two rows, top first",
       {11},
       {0, 9},
       {{1408, 0, 92, 128}, {0, 128, 128, 72}, {1152, 128, 128, 72}}},
      {"eight then a gap",
       {0, 1, 2, 3, 4, 5, 6, 7, 9},
       {},
       {{0, 0, 1024, 128}, {1152, 0, 128, 128}}},
  };
  for (const auto& c : cases) {
    // A new picture and tiler for each case, so that no change carries over from the one before.
    Picture p = Desktop(1500, 200);
    Tiler t(50, pool_, [] { return newTurboJpegEncoder(); });
    // This frame sends every tile and stores the hashes; only pixels set after it count as
    // changes.
    ASSERT_TRUE(Frame(t, p));
    // One pixel is enough to change a tile. An offset of 3 stays inside even the narrow last
    // column: 128 x 11 + 3 = 1,411, below 1,500.
    for (int k : c.row0) p.set(128 * k + 3, 5, 255, 0, 0);
    for (int k : c.row1) p.set(128 * k + 3, 130, 255, 0, 0);
    auto frame = Frame(t, p);
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(Rects(*frame), c.want) << c.name;
  }
}

TEST_F(TilerTest, AnUnchangedPictureGivesNothingUnlessAllTilesAreAsked) {
  const Picture p = Desktop(640, 300);
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  auto first = Frame(t, p);
  ASSERT_TRUE(first);
  EXPECT_EQ(Rects(*first).size(), 3u);  // 5 x 3 tiles: one run per row
  auto second = Frame(t, p);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->empty());
  auto key = Frame(t, p, true);
  ASSERT_TRUE(key);
  // Asking for all tiles gives the first frame again, byte for byte, although no hash changed.
  EXPECT_EQ(*key, *first);
}

TEST_F(TilerTest, ASmallPictureIsOneTile) {
  const Picture p = Desktop(100, 100);
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  auto frame = Frame(t, p);
  ASSERT_TRUE(frame);
  EXPECT_EQ(Rects(*frame), (std::vector<Rect>{{0, 0, 100, 100}}));
}

TEST_F(TilerTest, ASizeChangeSendsEveryTile) {
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  ASSERT_TRUE(Frame(t, Desktop(300, 300)));
  // Still three columns of tiles but two rows instead of three. `full` is not set, so the size
  // alone must cause the whole frame.
  auto frame = Frame(t, Desktop(300, 200));
  ASSERT_TRUE(frame);
  EXPECT_EQ(Rects(*frame), (std::vector<Rect>{{0, 0, 300, 128}, {0, 128, 300, 72}}));
  EXPECT_EQ(t.height(), 200);
}

TEST_F(TilerTest, ANoisyRunIsCutIntoTilesThatFitTheDirectChannel) {
  // One tile row of eight tiles is a single run by count, so any cut seen below comes from the
  // size of the JPEG.
  const Picture p = Noise(1024, 128, 3);
  Tiler t(75, pool_, [] { return newTurboJpegEncoder(); });
  auto frame = Frame(t, p);
  ASSERT_TRUE(frame);
  auto parsed = protocol::ParseFrame(*frame);
  ASSERT_TRUE(parsed);
  ASSERT_GT(parsed->tiles.size(), 1u) << "the noise must need a cut";
  int x = 0;
  for (const auto& tile : parsed->tiles) {
    EXPECT_EQ(tile.x, x) << "left to right, without gap or overlap";
    EXPECT_EQ(tile.y, 0);
    EXPECT_EQ(tile.h, 128);
    // Cuts fall on tile borders, and 1,024 is a multiple of 128, so no piece is narrower than a
    // tile.
    EXPECT_EQ(tile.w % 128, 0);
    // A single tile cannot be cut further, so the limit does not bind it.
    if (tile.w > 128) {
      EXPECT_LE(tile.jpeg.size(), kMaxRunJpeg);
    }
    // Noise loses far more in a JPEG than a desktop does, hence the wider limit of 60; the byte
    // comparison stays exact.
    EXPECT_EQ(TileMismatch(tile, p, 75, 60), "") << Rect{tile.x, tile.y, tile.w, tile.h};
    x += tile.w;
  }
  EXPECT_EQ(x, 1024);
  auto messages = protocol::SplitFrame(*frame, protocol::kDirectMessageMax);
  ASSERT_TRUE(messages) << messages.error().message();
  for (const auto& m : *messages) EXPECT_LE(m.size(), protocol::kDirectMessageMax);
}

// Images over the cut for every rectangle wider than `maxWidth` pixels, small ones below.
class WideIsLarge final : public JpegEncoder {
 public:
  explicit WideIsLarge(int maxWidth) : maxWidth_(maxWidth) {}
  base::Error encode(const std::uint8_t*, std::ptrdiff_t, int w, int, int,
                     protocol::ByteBuffer& out) override {
    // The size depends on the width alone, which makes the cuts predictable. One byte over the
    // limit is the smallest JPEG that must be cut. The bytes are no real JPEG, so only rectangles
    // can be checked.
    out.assign(w > maxWidth_ ? kMaxRunJpeg + 1 : 100, static_cast<std::uint8_t>(w));
    return {};
  }

 private:
  int maxWidth_;
};

TEST_F(TilerTest, ARunOverTheCutIsHalvedUntilItFitsAndOneTileNeverIs) {
  const struct {
    const char* name;
    int pictureWidth, maxWidth;
    // The midpoint rounds down. For 860 pixels (seven tiles, the last 92 wide) and a limit of 256,
    // [0, 7) splits into [0, 3) and [3, 7); then [0, 3) gives [0, 1) and [1, 3), and [3, 7) gives
    // [3, 5) and [5, 7): 128, 256, 256 and 128 + 92 = 220.
    std::vector<int> widths;  // of the tiles, left to right
  } cases[] = {
      {"one tile over the cut is sent whole", 128, 0, {128}},
      {"two tiles", 256, 128, {128, 128}},
      {"three tiles: [0, 1) then [1, 3) cut again", 384, 128, {128, 128, 128}},
      {"eight tiles fit by fours", 1024, 512, {512, 512}},
      {"eight tiles fit by twos", 1024, 256, {256, 256, 256, 256}},
      {"seven tiles, the last one narrow", 860, 256, {128, 256, 256, 220}},
      {"a run that fits is whole", 1024, 1024, {1024}},
  };
  for (const auto& c : cases) {
    Tiler t(65, pool_, [&]() -> base::Result<std::unique_ptr<JpegEncoder>> {
      return std::unique_ptr<JpegEncoder>(std::make_unique<WideIsLarge>(c.maxWidth));
    });
    // A first frame has every tile changed, and ten pixel rows make one tile row, so each case
    // starts as one run of at most eight tiles.
    auto frame = Frame(t, Blank(c.pictureWidth, 10));
    ASSERT_TRUE(frame) << c.name;
    std::vector<Rect> want;
    int x = 0;
    for (int w : c.widths) {
      want.push_back({x, 0, w, 10});
      x += w;
    }
    EXPECT_EQ(Rects(*frame), want) << c.name;
  }
}

TEST_F(TilerTest, ForgetMakesTheNextFrameSendTheSameTilesAgain) {
  Picture p = Desktop(1000, 400);
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  ASSERT_TRUE(Frame(t, p));
  p.fill(130, 140, 300, 10, 255, 0, 0);  // tiles 1..3 of row 1
  p.fill(900, 300, 20, 20, 0, 255, 0);   // tile 7 of row 2
  auto lost = Frame(t, p);
  ASSERT_TRUE(lost);
  // Column 7 starts at 896, which leaves 1,000 - 896 = 104 pixels of width.
  ASSERT_EQ(Rects(*lost), (std::vector<Rect>{{128, 128, 384, 128}, {896, 256, 104, 128}}));

  t.forget(Bytes{1, 2, 3});                // not a tile frame
  // The empty factory is never called, as this tiler encodes nothing.
  t.forget(Tiler(65, pool_, {}).empty());  // nothing
  // 999 and 1,000 pixels both need eight columns, so only the exact size, not the number of tiles,
  // tells the two frames apart.
  Tiler other(65, pool_, [] { return newTurboJpegEncoder(); });
  auto otherSize = Frame(other, Desktop(999, 400));
  ASSERT_TRUE(otherSize);
  t.forget(*otherSize);  // another size
  auto none = Frame(t, p);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  // The picture is the same as before, so whatever comes next is due to `forget` alone.
  t.forget(*lost);
  auto again = Frame(t, p);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *lost);
  // Sending the tiles again settles them: `forget` acts on one frame, not on all that follow.
  auto after = Frame(t, p);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST_F(TilerTest, HalfLevelTilesTheHalvedPicture) {
  const Picture p = Desktop(1366, 768);
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  t.setLevel(70, true);
  EXPECT_EQ(t.quality(), 70);
  EXPECT_TRUE(t.half());
  auto frame = Frame(t, p);
  ASSERT_TRUE(frame);
  auto parsed = protocol::ParseFrame(*frame);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, 683);
  EXPECT_EQ(parsed->height, 384);
  // 683 pixels need six tiles, which fit one run, and 384 rows make exactly three tile rows.
  EXPECT_EQ(Rects(*frame),
            (std::vector<Rect>{{0, 0, 683, 128}, {0, 128, 683, 128}, {0, 256, 683, 128}}));
  // The halved picture, from its definition, as the tiles must show it.
  Picture half = Blank(683, 384);
  for (int y = 0; y < 384; ++y) {
    for (int x = 0; x < 683; ++x) {
      for (int k = 0; k < 4; ++k) {
        // Adding 2 before dividing rounds to the nearest value: 1, 2, 2, 2 sum to 7, and (7 + 2) /
        // 4 gives 2, where 7 / 4 would give 1.
        half.at(x, y)[k] = static_cast<std::uint8_t>(
            (p.at(2 * x, 2 * y)[k] + p.at(2 * x + 1, 2 * y)[k] + p.at(2 * x, 2 * y + 1)[k] +
             p.at(2 * x + 1, 2 * y + 1)[k] + 2) /
            4);
      }
    }
  }
  for (const auto& tile : parsed->tiles) {
    // Quality 70 is that of `setLevel`, not the 65 of the constructor; with the wrong one the
    // bytes would differ.
    EXPECT_EQ(TileMismatch(tile, half, 70), "") << Rect{tile.x, tile.y, tile.w, tile.h};
  }

  // Leaving the half level is a size change: every tile again, at full size.
  t.setLevel(65, false);
  auto full = Frame(t, p);
  ASSERT_TRUE(full);
  EXPECT_EQ(Rects(*full).size(), 12u);  // 11 x 6 tiles: two runs per row
}

TEST_F(TilerTest, HalvingIsRunAtEveryWorkerCountAlike) {
  const Picture p = Noise(1366, 768, 9);
  std::vector<Bytes> frames;
  // One worker gives the reference that the other counts must match byte for byte. In noise,
  // neighbouring rows differ, so a row halved twice, skipped or misplaced would show.
  for (int workers : {1, 3, 7}) {
    WorkerPool pool(workers);
    Tiler t(70, pool, [] { return newTurboJpegEncoder(); });
    t.setLevel(70, true);
    auto frame = Frame(t, p);
    ASSERT_TRUE(frame);
    frames.push_back(*frame);
  }
  EXPECT_EQ(frames[1], frames[0]);
  EXPECT_EQ(frames[2], frames[0]);
}

TEST_F(TilerTest, AOnePixelPictureIsNotHalved) {
  const Picture p = Desktop(1, 1);
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  t.setLevel(70, true);
  auto frame = Frame(t, p);
  ASSERT_TRUE(frame);
  // Half of one pixel is 0 in integers, a size no picture can have, so it keeps its full size.
  EXPECT_EQ(Rects(*frame), (std::vector<Rect>{{0, 0, 1, 1}}));
}

TEST_F(TilerTest, InvalidDimensionsAreACaptureErrorThatChangesNothing) {
  const Picture p = Desktop(300, 200);
  const std::span<const std::uint8_t> all(p.Pix);
  const struct {
    const char* name;
    std::size_t size;
    std::ptrdiff_t stride;
    int w, h;
  } cases[] = {
      {"stride one byte short of the row", all.size(), 4 * 300 - 1, 300, 200},
      {"width 65,536", all.size(), p.Stride, 65536, 1},
      {"height 65,536", all.size(), p.Stride, 1, 65536},
      {"width 0", all.size(), p.Stride, 0, 200},
      {"height 0", all.size(), p.Stride, 300, 0},
      {"negative width", all.size(), p.Stride, -1, 200},
      {"negative stride", all.size(), -p.Stride, 300, 200},
      {"buffer one byte short", static_cast<std::size_t>(p.Stride * 199 + 4 * 300 - 1), p.Stride,
       300, 200},
      {"empty buffer", 0, p.Stride, 1, 1},
  };
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  // A good frame first, so that there are a size and hashes which the refused calls could spoil.
  ASSERT_TRUE(Frame(t, p));
  const Bytes emptyBefore = t.empty();
  for (const auto& c : cases) {
    // `full` is set, so a call that got past the checks would return tiles rather than look like
    // an unchanged picture.
    auto frame = t.frame(all.first(c.size), c.stride, c.w, c.h, true);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().message(), "capture écran : dimensions d'écran invalides") << c.name;
    const auto* typed = base::As<CaptureError>(frame.error());
    ASSERT_NE(typed, nullptr) << c.name;
    EXPECT_EQ(typed->detail(), kInvalidDimensions);
  }
  EXPECT_EQ(t.empty(), emptyBefore);
  auto same = Frame(t, p);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->empty()) << "the hashes are those of the last good frame";
  // The shortest buffer that holds up: the last row needs only its pixels.
  auto exact = t.frame(all.first(static_cast<std::size_t>(p.Stride * 199 + 4 * 300)), p.Stride, 300,
                       200, false);
  EXPECT_TRUE(exact);
}

TEST_F(TilerTest, EmptyIsTheSevenByteFrameOfTheLastSize) {
  Tiler t(65, pool_, [] { return newTurboJpegEncoder(); });
  EXPECT_TRUE(t.empty().empty());
  ASSERT_TRUE(Frame(t, Desktop(1920, 1080)));
  // Width and height are little-endian 16-bit values: 1,920 is 0x0780, stored as 80 07, and 1,080
  // is 0x0438, stored as 38 04.
  EXPECT_EQ(t.empty(), (Bytes{1, 0x80, 0x07, 0x38, 0x04, 0, 0}));
}

TEST_F(TilerTest, AJpegFailureLosesNoTile) {
  Picture p = Desktop(1000, 400);
  // No row matches -1, so every band encodes until the test picks one.
  std::atomic<int> failRow{-1};
  Tiler t(65, pool_, [&]() -> base::Result<std::unique_ptr<JpegEncoder>> {
    return std::unique_ptr<JpegEncoder>(std::make_unique<FailingBand>(p, failRow));
  });
  ASSERT_TRUE(Frame(t, p));
  // A change in each tile row; the band of row 1 fails.
  p.fill(10, 10, 5, 5, 255, 0, 0);
  // Pixel (300, 140) lies in column 2 of row 1, the tile at (256, 128), and the band's top is the
  // row given to `failRow` below.
  p.fill(300, 140, 5, 5, 255, 0, 0);
  p.fill(600, 300, 5, 5, 255, 0, 0);
  failRow = 128;
  auto failed = Frame(t, p);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(base::Is(failed.error(), FailingBand::err())) << "returned unchanged";

  failRow = -1;
  // The picture has not changed since the failure; the tiles come back only because the failed
  // frame left them marked as unsent.
  auto next = Frame(t, p);
  ASSERT_TRUE(next);
  EXPECT_EQ(Rects(*next),
            (std::vector<Rect>{{0, 0, 128, 128}, {256, 128, 128, 128}, {512, 256, 128, 128}}))
      << "every tile of the failed frame, the ones encoded well too";
  auto after = Frame(t, p);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST_F(TilerTest, AnEncoderThatCannotBeMadeIsTheFramesError) {
  const base::Error refused = base::New("encodage JPEG : pas de compresseur");
  Tiler t(65, pool_,
          [&]() -> base::Result<std::unique_ptr<JpegEncoder>> { return base::Fail(refused); });
  // The factory first runs when a band needs an encoder, so its refusal shows here and not in the
  // constructor.
  auto frame = Frame(t, Desktop(300, 300));
  ASSERT_FALSE(frame);
  EXPECT_TRUE(base::Is(frame.error(), refused));
}

TEST_F(TilerTest, TheProcessPoolMakesNoThreadPerFrame) {
  Picture p = Desktop(1920, 1080);
  auto t = newTiler(40);
  ASSERT_TRUE(Frame(*t, p));  // the pool is made by now
  // Counted after the first frame, or the pool's own threads would look like growth.
  const int threads = settledThreadCount();
  ASSERT_GT(threads, 0);
  for (int i = 0; i < 1000; ++i) {
    // A few changed tiles each time, and a key frame now and then.
    p.set((i * 131) % 1920, (i * 71) % 1080, i % 256, 0, 0);
    // Ten of the 1,000 frames are key frames, so both kinds of work are covered.
    auto frame = Frame(*t, p, i % 100 == 0);
    ASSERT_TRUE(frame);
    ASSERT_FALSE(frame->empty());
  }
  EXPECT_EQ(settledThreadCount(), threads);
}

TEST(TileHash, TheSeedIsDrawnAgainUntilNonZero) {
  // The two zeros must be skipped and the third value taken; counting the draws shows that nothing
  // more is read after it.
  base::FakeRandom random({0, 0, 42});
  EXPECT_EQ(drawHashSeed(random), 42u);
  EXPECT_EQ(random.Draws(), 3u);
  EXPECT_NE(tileHashSeed(), 0u);
  // The seed has to stay the same between calls, as hashes made with different seeds cannot be
  // compared.
  EXPECT_EQ(tileHashSeed(), tileHashSeed());
}

TEST(TileHash, EqualPixelsHashAlikeWhateverTheirStride) {
  const Picture a = Noise(300, 200, 5);
  Picture b = Blank(300, 200, 40);
  // Copied row by row, as one copy of the whole buffer would misplace the pixels if the strides
  // differ.
  for (int y = 0; y < 200; ++y) std::copy_n(a.at(0, y), 4 * 300, b.at(0, y));
  const std::uint64_t seed = 77;
  // One hasher serves all the calls, so a state carried over from one to the next would break the
  // equality below.
  RectHasher hasher;

  EXPECT_EQ(hasher.hash(a.Pix.data(), a.Stride, 128, 128, 128, 72, seed),
            hasher.hash(b.Pix.data(), b.Stride, 128, 128, 128, 72, seed));
  EXPECT_NE(hasher.hash(a.Pix.data(), a.Stride, 0, 0, 128, 72, seed),
            hasher.hash(a.Pix.data(), a.Stride, 0, 0, 128, 72, seed + 1));
  // (255, 199) is the last pixel of the rectangle: 128 + 128 - 1 and 128 + 72 - 1. Flipping one
  // bit of its last byte shows that the hash reads to the very end.
  b.at(255, 199)[3] ^= 1;  // the fourth byte counts too
  EXPECT_NE(hasher.hash(a.Pix.data(), a.Stride, 128, 128, 128, 72, seed),
            hasher.hash(b.Pix.data(), b.Stride, 128, 128, 128, 72, seed));
}

}  // namespace
}  // namespace vls::session
