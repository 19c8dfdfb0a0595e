/*
 * Runs the font functions against a FakeKit, whose log records the GDI and window-system calls in
 * order. The tests check both the values returned and the calls made, because a leaked font or an
 * unreleased screen DC would not show in the result. Each test, and each row of a case table,
 * builds its own FakeKit, so the face cache and the log start empty. Installed faces must be
 * registered on the fake before the first PickFace for a list, since that answer is then kept.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(NewFontTest, HeightIsMinusRoundedPointsTimesDpiOver72) {
  struct Case {
    int dpi;
    double points;
    int want_height;
  } cases[] = {
      {96, 10, -13},                   // 13.33
      {144, 10, -20},                  // exactly 20
      {96, 9.5, -13},                  // 12.67
      {96, 12, -16},   {120, 9, -15},  // 15 exactly
      {96, 13.5, -18},                 // 18 exactly
      {72, 10.5, -11},                 // 10.5: half away from zero
  };
  for (const Case& k : cases) {
    FakeKit f;
    const Font font = f.kit.NewFont(k.dpi, "Segoe UI", 600, k.points);
    const auto request = f.gdi.RequestOf(font.H);
    ASSERT_TRUE(request) << k.dpi << " " << k.points;
    EXPECT_EQ(request->Height, k.want_height) << k.dpi << " " << k.points;
    // Height comes from the metrics read back, not from the requested height, so the two differ.
    EXPECT_EQ(font.Height, -k.want_height + 3);  // the fake's tmHeight
  }
}

TEST(NewFontTest, CreateFontArgumentsAndTheScreenMetrics) {
  FakeKit f;
  const Font font = f.kit.NewFont(96, "Segoe UI", 600, 10);
  const std::vector<std::string> calls = f.Calls();
  // The exact count also shows that nothing is deleted here: the caller owns the font until Close.
  ASSERT_EQ(calls.size(), 6u);
  // The numbers follow the parameter order of the Win32 CreateFont: -13 is the height, 600 the
  // weight, 1 the default character set and 5 ClearType quality.
  EXPECT_EQ(calls[0], "CreateFont -13 0 0 0 600 0 0 0 1 0 0 5 0 \"Segoe UI\"");
  EXPECT_EQ(calls[1], "GetDC 0");
  EXPECT_THAT(calls[2], ::testing::StartsWith("SelectFont "));
  // The font selected must be the one just created, or the metrics would describe another font.
  EXPECT_THAT(calls[2], ::testing::EndsWith(" " + H(font.H)));
  EXPECT_THAT(calls[3], ::testing::StartsWith("GetTextMetrics "));
  EXPECT_THAT(calls[4], ::testing::StartsWith("SelectFont "));  // the previous font back
  EXPECT_THAT(calls[5], ::testing::StartsWith("ReleaseDC 0 "));
  EXPECT_EQ(f.gdi.OpenWindowDcs(), 0);
  EXPECT_EQ(font.Height, 16);
}

TEST(NewFontTest, AFontTheSystemRefusedHasNoHandle) {
  FakeKit f;
  f.gdi.Log().FailOn("CreateFont");
  Font font = f.kit.NewFont(96, "Segoe UI", 400, 10);
  // The failure shows only as an empty handle; NewFont still selects, measures and releases as
  // usual.
  EXPECT_EQ(font.H, platform::Hfont{});
  EXPECT_EQ(font.Height, platform::kFakeStockLineHeight);  // GDI draws with its own font
  EXPECT_EQ(f.gdi.OpenWindowDcs(), 0);
  font.Close();
  EXPECT_EQ(f.Count("DeleteFont"), 0);
}

TEST(FontTest, CloseDeletesOnceAndClearsTheHandle) {
  FakeKit f;
  Font font = f.kit.NewFont(96, "Segoe UI", 400, 10);
  // Copied first, because Close clears the handle that the log is compared with.
  const platform::Hfont h = font.H;
  ASSERT_EQ(f.gdi.LiveFonts(), 1);
  font.Close();
  EXPECT_EQ(font.H, platform::Hfont{});
  font.Close();
  EXPECT_THAT(f.CallsOf("DeleteFont"), ElementsAre("DeleteFont " + H(h)));
  EXPECT_EQ(f.gdi.LiveFonts(), 0);
}

TEST(PickFaceTest, FirstInstalledCandidateElseTheLast) {
  struct Case {
    std::vector<std::string> installed;
    std::vector<std::string> candidates;
    std::string want;
    int probes;
  } cases[] = {
      {{"Segoe UI"}, {"Segoe UI Variable Text", "Segoe UI"}, "Segoe UI", 2},
      {{"Segoe UI Variable Text", "Segoe UI"},
       {"Segoe UI Variable Text", "Segoe UI"},
       "Segoe UI Variable Text",
       1},
      {{}, {"Cascadia Mono", "Consolas"}, "Consolas", 2},  // none: the last, still probed
      {{"segoe ui"}, {"Segoe UI Variable Text", "Segoe UI"}, "Segoe UI", 2},  // any case
      {{"Consolas"}, {"Consolas"}, "Consolas", 1},
      {{}, {}, "", 0},
  };
  for (const Case& k : cases) {
    FakeKit f;
    for (const std::string& face : k.installed) f.gdi.InstallFace(face);
    EXPECT_EQ(f.kit.PickFace(k.candidates), k.want) << k.want;
    // The probes stop at the first match, so the count is the position of the matching face, or
    // the length of the list when none matches. An empty list returns before it touches the DC.
    EXPECT_EQ(f.Count("GetTextFace"), k.probes) << k.want;
    EXPECT_EQ(f.Count("DeleteFont"), k.probes);
    EXPECT_EQ(f.gdi.LiveFonts(), 0);
    EXPECT_EQ(f.gdi.OpenWindowDcs(), 0);
  }
}

TEST(PickFaceTest, ProbesEachCandidateInOrderThenAnswersFromTheCache) {
  FakeKit f;
  f.gdi.InstallFace("Segoe UI");
  EXPECT_EQ(f.kit.TextFace(), "Segoe UI");
  EXPECT_THAT(f.CallsOf("CreateFont"),
              ElementsAre("CreateFont -16 0 0 0 400 0 0 0 1 0 0 5 0 \"Segoe UI Variable Text\"",
                          "CreateFont -16 0 0 0 400 0 0 0 1 0 0 5 0 \"Segoe UI\""));
  // One screen DC serves both probes.
  EXPECT_EQ(f.Count("GetDC"), 1);
  EXPECT_EQ(f.Count("ReleaseDC"), 1);

  // With the log emptied, the check below proves that the cached answers make no system call.
  f.gdi.Log().ClearCalls();
  EXPECT_EQ(f.kit.TextFace(), "Segoe UI");
  EXPECT_EQ(f.kit.PickFace({"Segoe UI Variable Text", "Segoe UI"}), "Segoe UI");
  EXPECT_THAT(f.Calls(), IsEmpty());

  // Another list is another key, even sharing a face.
  EXPECT_EQ(f.kit.DisplayFace(), "Segoe UI");
  // The display list misses on its first face and matches on its second, which makes two probes
  // since the log was cleared.
  EXPECT_EQ(f.Count("GetTextFace"), 2);
  // The same two faces in reverse order form a new key, and the first one matches at once, adding
  // a single probe.
  EXPECT_EQ(f.kit.PickFace({"Segoe UI", "Segoe UI Variable Text"}), "Segoe UI");
  EXPECT_EQ(f.Count("GetTextFace"), 3);
}

TEST(PickFaceTest, ConcurrentFirstCallsProbeOnce) {
  FakeKit f;
  f.gdi.InstallFace("Segoe UI");
  std::vector<std::string> got(8);
  {
    // The jthreads join when this block ends, so the results are read only after all of them have
    // been written.
    std::vector<std::jthread> threads;
    // Each thread writes its own element of a vector that is no longer resized, so the results
    // need no lock.
    for (std::string& face : got) threads.emplace_back([&] { face = f.kit.TextFace(); });
  }
  for (const std::string& face : got) EXPECT_EQ(face, "Segoe UI");
  EXPECT_EQ(f.Count("GetTextFace"), 2);  // one probe per candidate, whichever thread came first
}

TEST(PickFaceTest, TheThreeFaces) {
  FakeKit f;
  f.gdi.InstallFace("Segoe UI Variable Display");
  f.gdi.InstallFace("Cascadia Mono");
  // Segoe UI is not installed here: this is the last candidate returned as the fallback, while the
  // next two are real matches.
  EXPECT_EQ(f.kit.TextFace(), "Segoe UI");
  EXPECT_EQ(f.kit.DisplayFace(), "Segoe UI Variable Display");
  EXPECT_EQ(f.kit.MonoFace(), "Cascadia Mono");
}

}  // namespace
}  // namespace vls::winui
