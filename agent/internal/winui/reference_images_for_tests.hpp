// Pictures read back from the X server compared with reference PNGs kept beside the tests
// (testdata/), for the kit's tests on the X11 backend. Header-only.
//
//   EXPECT_TRUE(MatchesReference(actual, "gallery-96", text_areas));
//
// The comparison is exact away from text. Inside the text areas a pixel may differ by up to
// kTextTolerance levels per channel: glyph edges can move by a few levels between FreeType
// builds, while the rest is our own rasteriser and must not change at all.
//
// With VLS_REWRITE_REFERENCE_IMAGES=1 in the environment the references are written from what
// the test drew instead of being compared (after an intended change of the drawing; review the
// new images before committing them). On a mismatch the drawn picture and a diff picture (the
// reference faded, failing pixels red) are written into the build tree and their paths are in
// the failure message.
#pragma once

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/winui/canvas.hpp"

namespace vls::winui {

// W x H pixels, rows top-down, each 0x00RRGGBB (as XvfbForTests::ReadPixels gives them).
struct PixelImage {
  int W = 0;
  int H = 0;
  std::vector<std::uint32_t> Pix;
};

inline constexpr int kTextTolerance = 24;

// The PNG file of an image, 8-bit RGB; false when it could not be encoded or written.
inline bool WritePng(const std::filesystem::path& path, const PixelImage& image) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(image.Pix.size() * 3);
  for (std::uint32_t p : image.Pix) {
    rgb.push_back(static_cast<std::uint8_t>(p >> 16));
    rgb.push_back(static_cast<std::uint8_t>(p >> 8));
    rgb.push_back(static_cast<std::uint8_t>(p));
  }
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(image.W);
  ihdr.height = static_cast<std::uint32_t>(image.H);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  if (!ctx || spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0 ||
      spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) !=
          0) {
    return false;
  }
  std::size_t size = 0;
  int error = 0;
  std::unique_ptr<void, void (*)(void*)> png(spng_get_png_buffer(ctx.get(), &size, &error),
                                             std::free);
  if (!png || error != 0) return false;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(png.get()), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

// The image of a PNG file; nullopt when it is missing or not a PNG.
inline std::optional<PixelImage> ReadPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (bytes.empty() || !ctx || spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0 ||
      spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size) != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> rgb(size);
  if (spng_decode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_RGB8, 0) != 0) {
    return std::nullopt;
  }
  PixelImage image{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height), {}};
  image.Pix.resize(rgb.size() / 3);
  for (std::size_t i = 0; i < image.Pix.size(); ++i) {
    image.Pix[i] = std::uint32_t{rgb[3 * i]} << 16 | std::uint32_t{rgb[3 * i + 1]} << 8 |
                   std::uint32_t{rgb[3 * i + 2]};
  }
  return image;
}

// The largest difference of one channel between two 0x00RRGGBB pixels.
inline int ChannelDistance(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift : {0, 8, 16}) {
    const int d =
        std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    most = std::max(most, d);
  }
  return most;
}

// Which pixels of actual fail against reference (of the same size), as a diff picture, and how
// many; a pixel inside one of text_areas may differ by kTextTolerance.
struct ImageDifference {
  int Failing = 0;
  int FirstX = -1, FirstY = -1;  // the first failing pixel, row by row
  PixelImage Picture;
};

inline ImageDifference Differences(const PixelImage& actual, const PixelImage& reference,
                                   const std::vector<Rect>& text_areas) {
  ImageDifference diff{.Picture = {actual.W, actual.H, {}}};
  diff.Picture.Pix.resize(actual.Pix.size());
  for (int y = 0; y < actual.H; ++y) {
    for (int x = 0; x < actual.W; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * actual.W + x;
      bool text = false;
      for (const Rect& r : text_areas) text = text || r.Contains(x + 0.5, y + 0.5);
      const int distance = ChannelDistance(actual.Pix[i], reference.Pix[i]);
      const bool fails = distance > (text ? kTextTolerance : 0);
      if (fails && diff.Failing++ == 0) {
        diff.FirstX = x;
        diff.FirstY = y;
      }
      // The reference faded towards white, so that the red failures stand out.
      const std::uint32_t faded = (reference.Pix[i] >> 2 & 0x3F3F3F) + 0xC0C0C0;
      diff.Picture.Pix[i] = fails ? 0xFF0000 : faded;
    }
  }
  return diff;
}

inline std::string HexPixel(std::uint32_t p) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", p & 0xFFFFFF);
  return text;
}

// The comparison of actual with testdata/<name>.png, or its rewrite (see the header comment).
inline ::testing::AssertionResult MatchesReference(const PixelImage& actual,
                                                   const std::string& name,
                                                   const std::vector<Rect>& text_areas) {
  const std::filesystem::path reference_path =
      std::filesystem::path(VLS_WINUI_TESTDATA_DIR) / (name + ".png");
  const char* rewrite = std::getenv("VLS_REWRITE_REFERENCE_IMAGES");
  if (rewrite && std::string(rewrite) == "1") {
    if (!WritePng(reference_path, actual)) {
      return ::testing::AssertionFailure() << "could not write " << reference_path;
    }
    return ::testing::AssertionSuccess() << "rewrote " << reference_path;
  }
  const std::optional<PixelImage> reference = ReadPng(reference_path);
  const std::filesystem::path out = std::filesystem::path(VLS_WINUI_TEST_OUTPUT_DIR);
  const std::filesystem::path actual_path = out / (name + "-actual.png");
  const std::filesystem::path diff_path = out / (name + "-diff.png");
  if (!reference) {
    WritePng(actual_path, actual);
    return ::testing::AssertionFailure()
           << "no reference image " << reference_path << " (VLS_REWRITE_REFERENCE_IMAGES=1 writes "
           << "it); drawn: " << actual_path;
  }
  if (reference->W != actual.W || reference->H != actual.H) {
    WritePng(actual_path, actual);
    return ::testing::AssertionFailure()
           << "drawn " << actual.W << "x" << actual.H << ", reference " << reference->W << "x"
           << reference->H << "; drawn: " << actual_path;
  }
  const ImageDifference diff = Differences(actual, *reference, text_areas);
  if (diff.Failing == 0) return ::testing::AssertionSuccess();
  WritePng(actual_path, actual);
  WritePng(diff_path, diff.Picture);
  const std::size_t first = static_cast<std::size_t>(diff.FirstY) * actual.W + diff.FirstX;
  return ::testing::AssertionFailure()
         << diff.Failing << " pixels differ from " << reference_path << ", the first at ("
         << diff.FirstX << ", " << diff.FirstY << "): " << HexPixel(actual.Pix[first])
         << " instead of " << HexPixel(reference->Pix[first]) << "; drawn: " << actual_path
         << ", diff: " << diff_path;
}

}  // namespace vls::winui
