// The video path on encoders of the test's own: the quantiser bounds and bitrate it gives them,
// the frames it builds, the failure accounting and its pause, the background openings, and COM
// entered and left on every thread it uses (counted by the fake media framework).
#include "agent/internal/session/encode/video_path.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/fake/fake_media_foundation.hpp"
#include "agent/internal/session/encode/mf_error.hpp"
#include "agent/internal/session/encode/nal_units.hpp"
#include "base/context.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

// Annex B units: a key one (SPS, PPS, IDR) or a predicted slice, `size` bytes long.
accessUnit Unit(bool key, std::size_t size) {
  accessUnit u = key ? accessUnit{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65}
                     : accessUnit{0, 0, 0, 1, 0x41};
  u.resize(std::max(size, u.size()), 0x7E);
  return u;
}

// What the test's encoders do and what was asked of them; shared by the test and every encoder
// the factory makes (on the opening threads).
struct Encoders {
  struct Attempt {
    int w, h, fps, kbps;
    bool hardware;
  };
  struct Encode {
    bool key;
    int minQP, maxQP, kbps;
  };

  std::mutex mu;
  std::condition_variable changed;
  std::vector<Attempt> attempts;
  bool hardware_opens = true;
  bool software_opens = true;
  bool gate_open = true;  // openings wait while false
  std::vector<Encode> encodes;
  std::size_t unit_size = 100;
  bool fail_encode = false;
  bool no_output = false;
  bool key_ignored = false;  // key frames asked for come out as predicted ones
  int closes = 0;

  void SetOpens(bool hardware, bool software) {
    std::lock_guard lock(mu);
    hardware_opens = hardware;
    software_opens = software;
  }
  void Open(bool open) {
    std::lock_guard lock(mu);
    gate_open = open;
    changed.notify_all();
  }
  template <typename F>
  auto With(F f) {
    std::lock_guard lock(mu);
    return f();
  }
  videoEncoderFactory Factory();
};

class FakeEncoder final : public videoEncoder {
 public:
  FakeEncoder(Encoders& e, int w, int h, int kbps, bool hardware)
      : e_(e), w_(w), h_(h), kbps_(kbps), hardware_(hardware) {}

  encoded encode(std::span<const std::uint8_t> nv12, bool key) override {
    std::lock_guard lock(e_.mu);
    EXPECT_EQ(nv12.size(), static_cast<std::size_t>(w_) * h_ * 3 / 2);
    e_.encodes.push_back({key, min_, max_, kbps_});
    if (e_.fail_encode) return {{}, base::New("encodeur vidéo : traitement (0x80004005)")};
    if (e_.no_output) return {};
    return {{Unit(key && !e_.key_ignored, e_.unit_size)}, {}};
  }
  void setBitrate(int kbps) override { kbps_ = kbps; }
  void setMinQP(int q) override { min_ = q; }
  void setMaxQP(int q) override { max_ = q; }
  void close() override {
    if (closed_) return;
    closed_ = true;
    std::lock_guard lock(e_.mu);
    ++e_.closes;
  }
  std::string label() const override { return hardware_ ? "Carte factice" : "Logiciel factice"; }
  bool hardware() const override { return hardware_; }
  int width() const override { return w_; }
  int height() const override { return h_; }

 private:
  Encoders& e_;
  const int w_, h_;
  int kbps_;
  const bool hardware_;
  int min_ = 0, max_ = 51;
  bool closed_ = false;
};

videoEncoderFactory Encoders::Factory() {
  return [this](int w, int h, int fps, int kbps,
                bool hardware) -> base::Result<std::unique_ptr<videoEncoder>> {
    std::unique_lock lock(mu);
    attempts.push_back({w, h, fps, kbps, hardware});
    changed.wait(lock, [&] { return gate_open; });
    if (!(hardware ? hardware_opens : software_opens)) return base::Fail(errNoH264Encoder);
    return std::make_unique<FakeEncoder>(*this, w, h, kbps, hardware);
  };
}

// A BGRX picture whose content is `seed`.
struct Picture {
  Picture(int w, int h, std::uint8_t seed) : w(w), h(h), bytes(std::size_t(w) * h * 4, seed) {}
  int w, h;
  std::vector<std::uint8_t> bytes;
};

class VideoPathTest : public ::testing::Test {
 protected:
  void Make(VideoSettings settings = {}) {
    path_ = std::make_unique<H264VideoPath>(VideoPathOptions{
        .media_foundation = mf_,
        .encoders = encoders_.Factory(),
        .clock = &clock_,
        .log = logging::New(logging::Level::kInfo, log_),
        .settings = settings,
    });
  }

  // Waits until the pending opening, if any, has posted its result (not taking it).
  void AwaitOpening() {
    if (!path_->state().opening) return;
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
    ASSERT_TRUE(base::Select(ctx, {path_->state().opening.get()})) << "the opening never ended";
  }

  H264VideoPath::videoResult Frame(const Picture& p, bool key = false) {
    return path_->videoFrame(p.bytes, 4 * p.w, p.w, p.h, key, false, false);
  }
  // The picture once the encoder for it is open: the first call starts the opening.
  H264VideoPath::videoResult Opened(const Picture& p) {
    H264VideoPath::videoResult r = Frame(p);
    if (r.handled) return r;
    AwaitOpening();
    return Frame(p);
  }

  void On(std::int64_t kbps = 3000, int fps = 30, bool half = false) {
    path_->setVideo({.on = true, .half = half, .kbps = kbps, .fps = fps});
  }

  std::shared_ptr<platform::FakeMediaFoundation> mf_ =
      std::make_shared<platform::FakeMediaFoundation>();
  base::FakeClock clock_{base::Time::Unix(1714996800, 0)};
  std::shared_ptr<logging::testing::CapturedLog> log_ =
      std::make_shared<logging::testing::CapturedLog>();
  Encoders encoders_;
  std::unique_ptr<H264VideoPath> path_;
};

// ---------------------------------------------------------------------------------------------
// Quantiser bounds and bitrate

TEST_F(VideoPathTest, RefinementLowersTheCeilingToTheFloorOfTheBitrateThenStops) {
  struct Case {
    std::int64_t kbps;
    std::vector<int> ceilings;  // of the refinement passes
  };
  const Case cases[] = {
      {5000, {51, 34, 32, 30, 28, 26, 24, 22, 20, 18}},
      {4000, {51, 34, 32, 30, 28, 26, 24, 22, 20, 18}},
      {2000, {51, 34, 32, 30, 28, 26, 24, 22}},
      {1500, {51, 34, 32, 30, 28, 26, 24, 22}},
      {1000, {51, 34, 32, 30, 28, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kbps);
    encoders_.encodes.clear();
    Make();
    On(c.kbps);
    const Picture p(64, 48, 0x40);
    ASSERT_TRUE(Opened(p).frame);  // the key frame
    std::vector<int> ceilings;
    for (int i = 0; i < 30; ++i) {
      H264VideoPath::videoResult r = Frame(p);
      ASSERT_TRUE(r.handled);
      if (!r.frame) break;
      ceilings.push_back(encoders_.encodes.back().maxQP);
    }
    EXPECT_EQ(ceilings, c.ceilings);
    EXPECT_EQ(path_->state().refine, 0);
  }
}

TEST_F(VideoPathTest, AnUnchangedPictureIsEncodedAtMost24MoreTimes) {
  Make();
  On(5000);
  encoders_.unit_size = 1000;  // never small enough to end the refinement early
  const Picture p(64, 48, 0x40);
  ASSERT_TRUE(Opened(p).frame);
  int passes = 0;
  while (Frame(p).frame) ++passes;
  EXPECT_EQ(passes, 24);
  EXPECT_EQ(encoders_.encodes.back().maxQP, 18);
  // A changed picture starts again, from the calm it reached.
  EXPECT_TRUE(Frame(Picture(64, 48, 0x41)).frame);
}

TEST_F(VideoPathTest, BigFramesRaiseTheFloorTo44AndFittingOnesLowerIt) {
  Make();
  On(3000, 30);  // the encoder gets 6,000 kbit/s; 12,500 bytes a picture
  encoders_.unit_size = 40000;
  std::uint8_t seed = 0;
  ASSERT_TRUE(Opened(Picture(64, 48, seed++)).frame);
  EXPECT_EQ(encoders_.attempts.at(0).kbps, 3000);
  EXPECT_EQ(encoders_.attempts.at(0).fps, 60);
  std::vector<int> floors;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(Frame(Picture(64, 48, seed++)).frame);
    EXPECT_EQ(encoders_.encodes.back().kbps, 6000);
    EXPECT_EQ(encoders_.encodes.back().maxQP, 51);
    floors.push_back(path_->state().floorQP);
  }
  EXPECT_EQ(floors, (std::vector<int>{28, 32, 36, 40, 44, 44}));
  // The floor is the encoder's minimum at the next picture.
  encoders_.unit_size = 12500;
  ASSERT_TRUE(Frame(Picture(64, 48, seed++)).frame);
  EXPECT_EQ(encoders_.encodes.back().minQP, 44);
  EXPECT_EQ(path_->state().floorQP, 43);
  while (path_->state().floorQP > 24) ASSERT_TRUE(Frame(Picture(64, 48, seed++)).frame);
  ASSERT_TRUE(Frame(Picture(64, 48, seed++)).frame);
  EXPECT_EQ(path_->state().floorQP, 0);
}

TEST_F(VideoPathTest, TheBitrateIsScaledToSixtyPicturesASecondAndNeverBelow300) {
  struct Case {
    std::int64_t kbps;
    int fps;
    int encoder;
  };
  for (const Case& c : {Case{3000, 30, 6000}, Case{1000, 60, 1000}, Case{100, 30, 300},
                        Case{2000, 0, 4000} /* fps below 1 counts as 30 */}) {
    Make();
    On(c.kbps, c.fps);
    ASSERT_TRUE(Opened(Picture(64, 48, 1)).frame);
    EXPECT_EQ(encoders_.encodes.back().kbps, c.encoder) << c.kbps << " at " << c.fps;
    EXPECT_EQ(encoders_.attempts.back().kbps, std::max<std::int64_t>(c.kbps, 300));
  }
}

// ---------------------------------------------------------------------------------------------
// Frames

TEST_F(VideoPathTest, FramesCarryTheUnitsAndSeqCountsThemAcrossTheEmptyFrame) {
  Make();
  On();
  EXPECT_FALSE(path_->emptyVideo());  // nothing open
  H264VideoPath::videoResult first = Opened(Picture(64, 48, 1));
  ASSERT_TRUE(first.frame);
  auto parsed = protocol::ParseVideoFrame(*first.frame);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(parsed->w, 64);
  EXPECT_EQ(parsed->h, 48);
  EXPECT_EQ(parsed->flags, protocol::kVideoKeyFrame);
  EXPECT_EQ(parsed->seq, 1u);
  EXPECT_EQ(parsed->parts, 1);
  // One unit: its length, then its bytes.
  ASSERT_EQ(parsed->payload.size(), 4 + 100u);
  EXPECT_EQ(std::vector<std::uint8_t>(parsed->payload.begin(), parsed->payload.begin() + 4),
            (std::vector<std::uint8_t>{100, 0, 0, 0}));
  EXPECT_TRUE(isKeyAccessUnit(parsed->payload.subspan(4)));
  EXPECT_EQ(path_->Codec(), "h264-gpu");

  for (std::uint8_t seed : {2, 3}) ASSERT_TRUE(Frame(Picture(64, 48, seed)).frame);
  std::optional<session::Frame> empty = path_->emptyVideo();
  ASSERT_TRUE(empty);
  parsed = protocol::ParseVideoFrame(*empty);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(empty->size(), 12u);
  EXPECT_EQ(parsed->flags, protocol::kVideoEmptyFrame);
  EXPECT_EQ(parsed->seq, 3u);
  H264VideoPath::videoResult next = Frame(Picture(64, 48, 4));
  ASSERT_TRUE(next.frame);
  parsed = protocol::ParseVideoFrame(*next.frame);
  EXPECT_EQ(parsed->seq, 4u);
  EXPECT_EQ(parsed->flags, 0);
}

TEST_F(VideoPathTest, SmallAndOddAreasGetTheirEvenSizeOrGoToTheTiles) {
  struct Case {
    int w, h;
    bool half;
    int ew, eh;  // 0: tiles
  };
  const Case cases[] = {
      {30, 40, false, 30, 40},     {30, 40, true, 0, 0},    {1365, 767, false, 1364, 766},
      {1365, 767, true, 682, 382}, {16, 16, false, 16, 16}, {15, 100, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << (c.half ? " half" : ""));
    encoders_.attempts.clear();
    Make();
    On(3000, 30, c.half);
    H264VideoPath::videoResult r = Opened(Picture(c.w, c.h, 9));
    if (c.ew == 0) {
      EXPECT_FALSE(r.handled);
      EXPECT_TRUE(encoders_.attempts.empty());
      continue;
    }
    ASSERT_TRUE(r.frame);
    ASSERT_EQ(encoders_.attempts.size(), 1u);
    EXPECT_EQ(encoders_.attempts[0].w, c.ew);
    EXPECT_EQ(encoders_.attempts[0].h, c.eh);
    auto parsed = protocol::ParseVideoFrame(*r.frame);
    EXPECT_EQ(parsed->w, c.ew);
    EXPECT_EQ(parsed->h, c.eh);
  }
}

TEST_F(VideoPathTest, AKeyAskedAndNotGivenIsAskedAgain) {
  Make();
  On();
  ASSERT_TRUE(Opened(Picture(64, 48, 1)).frame);
  encoders_.key_ignored = true;
  ASSERT_TRUE(Frame(Picture(64, 48, 2), true).frame);
  EXPECT_TRUE(path_->state().key);
  encoders_.no_output = true;  // a picture without output keeps the request
  EXPECT_TRUE(Frame(Picture(64, 48, 3)).handled);
  EXPECT_TRUE(encoders_.encodes.back().key);
  encoders_.no_output = encoders_.key_ignored = false;
  H264VideoPath::videoResult r = Frame(Picture(64, 48, 4));
  EXPECT_TRUE(encoders_.encodes.back().key);
  EXPECT_EQ(protocol::ParseVideoFrame(*r.frame)->flags, protocol::kVideoKeyFrame);
  EXPECT_FALSE(path_->state().key);
  // A frame the queue refused makes the next one a key frame.
  path_->ForceKeyFrame();
  ASSERT_TRUE(Frame(Picture(64, 48, 5)).frame);
  EXPECT_TRUE(encoders_.encodes.back().key);
}

TEST_F(VideoPathTest, WithTheTraceEachEncodedPictureLogsOneLine) {
  for (const bool trace : {false, true}) {
    Make({.trace = trace});
    On(3000, 30);
    ASSERT_TRUE(Opened(Picture(64, 48, 1)).frame);
    ASSERT_TRUE(Frame(Picture(64, 48, 1)).frame);  // a refinement pass
  }
  std::vector<std::string> lines = log_->With("image vidéo");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"("octets":100,"budget":12500,"qp_max":51,"qp_min":0,"calme":0,)"
                          R"("inchangé":true,"clé":true})"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("qp_max":51,"qp_min":0,"calme":1,"inchangé":true,"clé":false})"),
            std::string::npos)
      << lines[1];
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST_F(VideoPathTest, TheThirdCountedFailureSwitchesVideoOffForExactly30Seconds) {
  struct Case {
    const char* name;
    bool opening_fails;  // else encoding fails
  };
  for (const Case& c : {Case{"openings", true}, Case{"encodes", false}}) {
    SCOPED_TRACE(c.name);
    encoders_.software_opens = !c.opening_fails;
    encoders_.fail_encode = !c.opening_fails;
    Make({.cpu_only = true});
    On();
    const Picture p(64, 48, 1);
    for (int failure = 1; failure <= 3; ++failure) {
      ASSERT_TRUE(path_->canVideo()) << failure;
      // A failed opening starts the next one at once; a failed encoder leaves that to the next
      // picture.
      if (!path_->state().opening) {
        EXPECT_FALSE(Frame(p).handled);
      }
      AwaitOpening();
      EXPECT_FALSE(Frame(p).handled);
      EXPECT_EQ(path_->state().fails, failure % 3);
    }
    EXPECT_FALSE(path_->state().opening);
    EXPECT_FALSE(path_->canVideo());
    EXPECT_FALSE(path_->Usable());
    clock_.Advance(30s - 1ns);
    EXPECT_FALSE(path_->canVideo());
    clock_.Advance(1ns);
    EXPECT_TRUE(path_->canVideo());
    AwaitOpening();
    path_->releaseVideo();
  }
  EXPECT_EQ(log_->With("encodeur vidéo indisponible").size(), 3u);
  EXPECT_EQ(log_->With("encodeur vidéo en échec, nouvel encodeur").size(), 3u);
}

TEST_F(VideoPathTest, AHardwareEncoderThatFailsIsNeverCountedAndSoftwareFollows) {
  encoders_.fail_encode = true;
  Make();
  On();
  const Picture p(64, 48, 1);
  EXPECT_FALSE(Opened(p).handled);
  EXPECT_TRUE(encoders_.attempts.at(0).hardware);
  EXPECT_TRUE(path_->state().noGPU);
  EXPECT_EQ(path_->state().fails, 0);
  EXPECT_EQ(encoders_.closes, 1);
  std::vector<std::string> failed = log_->With("encodeur vidéo en échec, nouvel encodeur");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find(R"("encodeur":"Carte factice","err":"encodeur vidéo : traitement)"),
            std::string::npos)
      << failed[0];
  // The next opening tries software only.
  encoders_.fail_encode = false;
  AwaitOpening();
  ASSERT_TRUE(Opened(p).frame);
  ASSERT_EQ(encoders_.attempts.size(), 2u);
  EXPECT_FALSE(encoders_.attempts[1].hardware);
  EXPECT_EQ(path_->Codec(), "h264");
}

TEST_F(VideoPathTest, AFailedHardwareOpeningFallsBackToSoftwareForGood) {
  encoders_.hardware_opens = false;
  Make();
  On();
  ASSERT_TRUE(Opened(Picture(64, 48, 1)).frame);
  EXPECT_TRUE(path_->state().noGPU);
  EXPECT_EQ(path_->state().fails, 0);
  std::vector<std::string> unavailable = log_->With("encodeur vidéo indisponible");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_NE(unavailable[0].find(R"("carte_graphique":true,"err":"encodeur vidéo : aucun)"),
            std::string::npos);
  std::vector<std::string> taken = log_->With("prise en main en vidéo");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_NE(
      taken[0].find(R"("encodeur":"Logiciel factice","carte_graphique":false,"image":"[64,48]")"),
      std::string::npos)
      << taken[0];
}

// A background opening that brings nothing is counted, and the serving encoder serves on.
TEST_F(VideoPathTest, AFailedOpeningKeepsTheServingEncoder) {
  for (const bool hardware : {true, false}) {
    SCOPED_TRACE(hardware ? "hardware" : "software");
    encoders_.SetOpens(true, true);
    encoders_.closes = 0;
    Make({.cpu_only = !hardware});
    On(3000, 30, false);
    const Picture p(128, 96, 1);
    ASSERT_TRUE(Opened(p).frame);
    EXPECT_EQ(path_->Codec(), hardware ? "h264-gpu" : "h264");

    // Half resolution asked: a new opening, which fails, while the old encoder serves.
    encoders_.SetOpens(false, false);
    On(3000, 30, true);
    ASSERT_TRUE(Frame(Picture(128, 96, 2)).frame);
    AwaitOpening();
    encoders_.Open(false);  // holds the opening that follows the failed one
    H264VideoPath::videoResult r = Frame(Picture(128, 96, 3));
    ASSERT_TRUE(r.frame);
    EXPECT_EQ(protocol::ParseVideoFrame(*r.frame)->w, 128);
    EXPECT_EQ(path_->state().fails, 1);
    EXPECT_EQ(path_->state().noGPU, hardware);  // only from the failed hardware attempt
    EXPECT_EQ(encoders_.closes, 0);
    EXPECT_EQ(path_->Codec(), hardware ? "h264-gpu" : "h264");
    ASSERT_TRUE(path_->state().enc);
    EXPECT_EQ(path_->state().enc->hardware(), hardware);

    // Once an opening succeeds the new encoder replaces the old one with a key frame.
    ASSERT_TRUE(path_->state().opening);  // started again at the last picture
    encoders_.SetOpens(true, true);
    encoders_.Open(true);
    AwaitOpening();
    r = Frame(Picture(128, 96, 4));
    ASSERT_TRUE(r.frame);
    auto parsed = protocol::ParseVideoFrame(*r.frame);
    EXPECT_EQ(parsed->w, 64);
    EXPECT_EQ(parsed->flags, protocol::kVideoKeyFrame);
    EXPECT_EQ(encoders_.closes, 1);
    EXPECT_EQ(path_->state().fails, 1);
    path_.reset();
  }
}

TEST_F(VideoPathTest, OffOpensNothingAndCpuTriesNoHardware) {
  Make({.off = true});
  On();
  EXPECT_FALSE(path_->state().p.on);
  EXPECT_FALSE(path_->canVideo());
  EXPECT_FALSE(path_->Usable());

  Make({.cpu_only = true});
  On();
  EXPECT_TRUE(path_->Usable());
  ASSERT_TRUE(Opened(Picture(64, 48, 1)).frame);
  On(3000, 30, true);  // a second opening, at half resolution
  Frame(Picture(64, 48, 2));
  AwaitOpening();
  ASSERT_TRUE(Frame(Picture(64, 48, 3)).frame);
  ASSERT_EQ(encoders_.attempts.size(), 2u);
  for (const Encoders::Attempt& a : encoders_.attempts) EXPECT_FALSE(a.hardware);
}

TEST_F(VideoPathTest, StoppingTheVideoClearsTheCodecAndTheNextFrameIsAKeyFrame) {
  Make();
  On();
  ASSERT_TRUE(Opened(Picture(64, 48, 1)).frame);
  EXPECT_TRUE(path_->Sending());
  EXPECT_TRUE(path_->StopSending());
  EXPECT_FALSE(path_->Sending());
  EXPECT_EQ(path_->Codec(), "");
  EXPECT_FALSE(path_->StopSending());
  ASSERT_TRUE(Frame(Picture(64, 48, 1)).frame);
  EXPECT_TRUE(encoders_.encodes.back().key);
  EXPECT_EQ(path_->Codec(), "h264-gpu");
}

// ---------------------------------------------------------------------------------------------
// Threads and COM

TEST_F(VideoPathTest, EveryThreadLeavesCOMAsOftenAsItEntered) {
  Make();
  On();
  std::thread::id capture;
  std::map<std::thread::id, int> before_release;
  std::thread([&] {
    capture = std::this_thread::get_id();
    path_->setVideo({.on = true, .kbps = 3000, .fps = 30});
    EXPECT_EQ(mf_->ApartmentEntries().count(capture), 0u);  // not before the first picture
    ASSERT_TRUE(Opened(Picture(64, 48, 1)).frame);
    // A second opening still running when the capture ends: its encoder is closed late.
    encoders_.Open(false);
    path_->setVideo({.on = true, .half = true, .kbps = 3000, .fps = 30});
    ASSERT_TRUE(Frame(Picture(64, 48, 2)).frame);
    before_release = mf_->ApartmentEntries();
    path_->releaseVideo();
  }).join();
  EXPECT_EQ(before_release.at(capture), 1);
  EXPECT_EQ(encoders_.closes, 1);
  encoders_.Open(true);
  path_.reset();  // joins the opening and the late closing
  EXPECT_EQ(encoders_.closes, 2);
  const std::map<std::thread::id, int> entries = mf_->ApartmentEntries();
  // The capture thread, two openings and the late closing (an ended thread's id may come back
  // for a later one).
  EXPECT_GE(entries.size(), 2u);
  for (const auto& [thread, open] : entries) EXPECT_EQ(open, 0);
}

TEST_F(VideoPathTest, ACOMFailureOnTheCaptureThreadCountsAsAFailure) {
  Make();
  On();
  mf_->Answer("CoInitializeEx", {0x8007000E});
  EXPECT_FALSE(Frame(Picture(64, 48, 1)).handled);
  EXPECT_EQ(path_->state().fails, 1);
  EXPECT_TRUE(encoders_.attempts.empty());
}

}  // namespace
}  // namespace vls::session
