/*
 * Checks the decoding of PNG bytes and the cached scaling built on it, using a tiny hand-made
 * image and the images built into the program. The decoding tests call DecodeLogo directly and
 * touch no cache. The Logo tests share caches that live as long as the process, so a picture may
 * already have been scaled by an earlier test; they compare sizes, pixels and addresses, and never
 * assume a first call.
 */
#include "agent/internal/winui/logos.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "agent/internal/winui/canvas_for_tests.hpp"
#include "agent/internal/winui/logo_data.hpp"

namespace vls::winui {
namespace {

// A 2 x 1 RGBA PNG: opaque red, then blue at alpha 128.
const std::vector<std::uint8_t> kTinyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4,
    0x22, 0x7f, 0x8a, 0x00, 0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8,
    0xcf, 0xc0, 0x00, 0x42, 0x0d, 0x00, 0x0f, 0x7a, 0x03, 0x7e, 0x6a, 0x81, 0x31, 0xe1, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

const Image kTransparentPixel{1, 1, {0, 0, 0, 0}};

TEST(DecodeLogoTest, DecodesRgbaAndFallsBackToOneTransparentPixel) {
  EXPECT_EQ(DecodeLogo(kTinyPng), (Image{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}}));

  std::vector<std::uint8_t> badCrc = kTinyPng;
  // Changing one bit of the data without updating the chunk's stored CRC makes the two disagree.
  badCrc[45] ^= 0x01;  // inside the compressed data
  std::vector<std::uint8_t> badSignature = kTinyPng;
  badSignature[1] = 'Q';
  const std::vector<std::vector<std::uint8_t>> broken = {
      {},
      {'n', 'o', 't', ' ', 'p', 'n', 'g'},
      std::vector<std::uint8_t>(kTinyPng.begin(), kTinyPng.begin() + 40),  // cut short
      badCrc,
      badSignature,
  };
  // Each failure gives a 1 x 1 image rather than an empty one, which matters to Logo: it divides
  // by the height of the decoded image.
  for (const auto& bytes : broken) EXPECT_EQ(DecodeLogo(bytes), kTransparentPixel) << bytes.size();
}

TEST(DecodeLogoTest, BuiltInImagesHaveTheirSizes) {
  struct Case {
    std::span<const std::uint8_t> png;
    int w, h;
  } cases[] = {{logo_data::kRemote, 1200, 131},
               {logo_data::kOrvane, 900, 170},
               {logo_data::kIcon, 256, 256}};
  for (const Case& k : cases) {
    const Image img = DecodeLogo(k.png);
    EXPECT_EQ(img.W, k.w);
    EXPECT_EQ(img.H, k.h);
    int opaque = 0, clear = 0;
    // Pixels are four bytes in RGBA order, so starting at 3 and stepping by 4 visits only the
    // alpha values.
    for (std::size_t i = 3; i < img.Pix.size(); i += 4) {
      opaque += img.Pix[i] == 255;
      clear += img.Pix[i] == 0;
    }
    EXPECT_GT(opaque, 0) << k.w;  // a picture, not the fallback pixel
    EXPECT_GT(clear, 0) << k.w;   // drawn on a transparent ground
  }
}

// Logo adds half the source height before an integer division. For "remote" at 22, (1200 x 22 +
// 65) / 131 gives 202; for "orvane" at 34, (900 x 34 + 85) / 170 gives 180.
TEST(LogoTest, WidthFollowsTheAspectRatioToTheNearestPixel) {
  struct Case {
    std::string key;
    int height, w;
  } cases[] = {
      {"remote", 22, 202},                       // 1200 x 22 / 131 = 201.5 -> 202
      {"remote", 33, 302},                       // 144 DPI
      {"remote", 1, 9},    {"orvane", 22, 116},  // 900 x 22 / 170 = 116.47
      {"orvane", 34, 180}, {"icon", 22, 22},
      {"icon", 300, 300},  {"anything", 40, 40},  // any other key is the square image
      {"", 17, 17},
  };
  for (const Case& k : cases) {
    const Image& img = Logo(k.key, k.height);
    EXPECT_EQ(img.W, k.w) << k.key << " " << k.height;
    EXPECT_EQ(img.H, k.height) << k.key;
    EXPECT_EQ(img.Pix.size(), static_cast<std::size_t>(k.w) * k.height * 4) << k.key;
  }
}

TEST(LogoTest, CachedPerImageAndHeight) {
  const Image& a = Logo("remote", 22);
  // Equal addresses prove that the second call returned the stored image instead of scaling again.
  EXPECT_EQ(&Logo("remote", 22), &a);
  EXPECT_NE(&Logo("remote", 23), &a);
  // Unknown keys select the icon before the cache is searched, so both calls use the same slot.
  EXPECT_EQ(Logo("other", 48), Logo("icon", 48));  // the same square image
  EXPECT_NE(Logo("orvane", 48), Logo("icon", 48));
  // The scaled image is Scale of the decoded one.
  EXPECT_EQ(Logo("orvane", 50), Scale(DecodeLogo(logo_data::kOrvane), 265, 50));
}

TEST(LogoTest, HeightsThatCannotBeScaledGiveAnEmptyImage) {
  // Zero and -3 are refused before the cache is consulted. At 1 << 20 the width would be about 9.6
  // million, and the pixel count exceeds the limit before any scaling starts.
  for (int height : {0, -3, 1 << 20}) {
    const Image& img = Logo("remote", height);
    EXPECT_EQ(img.W, 0) << height;
    EXPECT_EQ(img.H, 0) << height;
    EXPECT_TRUE(img.Pix.empty()) << height;
  }
}

TEST(LogoTest, ConcurrentCallersShareOneImage) {
  // Sized in advance, so each thread writes its own slot and nothing is reallocated meanwhile.
  std::vector<const Image*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = &Logo(i % 2 ? "icon" : "remote", 61); });
  }
  for (std::thread& t : threads) t.join();
  // Even slots hold the wordmark and odd ones the icon, so each is compared with the first of its
  // own kind.
  for (int i = 2; i < 8; ++i) EXPECT_EQ(seen[i], seen[i % 2]) << i;
  EXPECT_EQ(seen[0]->H, 61);
  EXPECT_EQ(seen[1]->W, 61);
}

}  // namespace
}  // namespace vls::winui
