/*
 * Takes each captured picture from BGRX to an H.264 frame, or returns it unhandled for the tiles.
 * videoFrame drives the rest: readyVideo enters COM, takes a finished opening and starts the next,
 * then the picture is converted and encoded, and the size that comes out sets the quantiser bounds
 * for the following one. The steps share v_, whose `sent` flag decides both the codec label and
 * whether the next encode must ask for a key frame.
 */
#include "agent/internal/session/encode/video_path.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "agent/internal/session/encode/media_start.hpp"
#include "agent/internal/session/encode/nal_units.hpp"
#include "agent/internal/session/encode/nv12.hpp"
#include "agent/internal/session/encode/video_opening.hpp"
#include "agent/internal/session/encode/video_rules.hpp"
#include "agent/internal/session/encode/worker_pool.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::session {
namespace {

constexpr int kLeastSide = 16;  // smaller pictures go out as tiles
constexpr int kDefaultFps = 30;
constexpr std::string_view kGpuCodec = "h264-gpu";
constexpr std::string_view kCpuCodec = "h264";

// Each unit as its 32-bit little-endian length followed by its bytes.
protocol::ByteBuffer LengthPrefixed(const std::vector<accessUnit>& units, std::int64_t bytes) {
  protocol::ByteBuffer out;
  out.reserve(static_cast<std::size_t>(bytes) + 4 * units.size());
  for (const accessUnit& unit : units) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    // Low byte first: a unit of 300 bytes (0x12C) is preceded by 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

logging::Logger LoggerOf(const std::optional<logging::Logger>& given) {
  if (given) return *given;
  return logging::New(logging::Level::kInfo, logging::StandardError());
}

}  // namespace

H264VideoPath::H264VideoPath(VideoPathOptions options)
    : o_(std::move(options)),
      clock_(o_.clock ? *o_.clock : base::SystemClock()),
      log_(LoggerOf(o_.log)) {
  if (!o_.encoders) o_.encoders = h264Encoders(o_.media_foundation, clock_);
  setVideo({});
}

H264VideoPath::~H264VideoPath() { releaseVideo(); }

// The loaded pointer keeps the string alive while it is copied, even if noteCodec replaces it
// meanwhile.
std::string H264VideoPath::Codec() const { return *v_.codec.load(); }

void H264VideoPath::setVideo(const videoParams& params) {
  v_.p = params;
  if (o_.settings.off) v_.p.on = false;
  if (v_.p.fps < 1) v_.p.fps = kDefaultFps;
}

bool H264VideoPath::canVideo() const {
  if (o_.settings.off) return false;
  return !v_.offTill || now() >= *v_.offTill;
}

// No value means tiles; a Result without a frame means the picture was handled and there is
// nothing to send. The Result never holds an error, since a failed encoder also ends in tiles.
std::optional<base::Result<std::optional<Frame>>> H264VideoPath::VideoFrame(
    std::span<const std::uint8_t> picture, std::int32_t stride, std::int32_t width,
    std::int32_t height, bool forced, bool duplicated, bool unchanged) {
  videoResult r = videoFrame(picture, stride, width, height, forced, duplicated, unchanged);
  if (!r.handled) return std::nullopt;
  return base::Result<std::optional<Frame>>(std::move(r.frame));
}

// The encoder stays open, so video can resume without a new opening; with `sent` cleared, the next
// encode asks for a key frame.
bool H264VideoPath::StopSending() {
  const bool was = v_.sent;
  v_.sent = false;
  noteCodec();
  return was;
}

H264VideoPath::videoResult H264VideoPath::videoFrame(std::span<const std::uint8_t> picture,
                                                     std::int32_t stride, std::int32_t width,
                                                     std::int32_t height, bool key, bool fromDXGI,
                                                     bool unchanged) {
  if (!fromDXGI) {
    // Hashed before the early returns below, so that the next comparison is with the previous
    // picture even when the tiles took it.
    const std::uint64_t hash =
        hasher_.hash(picture.data(), stride, 0, 0, width, height, tileHashSeed());
    unchanged = hash == v_.hash;
    v_.hash = hash;
  }
  const NV12Size target = nv12Size(width, height, v_.p.half);
  // Checked after halving: 30x40 is encoded at full size but goes to the tiles in half mode.
  if (target.W < kLeastSide || target.H < kLeastSide) return {};
  if (!readyVideo(target.W, target.H)) return {};
  // The serving encoder may be one of the other mode while the new one opens; of another size,
  // the tiles serve until the new one is ready.
  const NV12Size served = nv12Size(width, height, v_.half);
  videoEncoder& enc = *v_.enc;
  if (enc.width() != served.W || enc.height() != served.H) return {};

  // Until a frame has gone out from this encoder, a predicted one would have nothing to build on.
  key = key || v_.key || !v_.sent;
  if (key || !unchanged) {
    v_.refine = kRefinePasses;
  } else {
    if (v_.refine <= 0) return {.handled = true};
    --v_.refine;
  }

  const std::int64_t kbps = v_.p.kbps;
  const int ceiling = ceilingQP(v_.calm, key, kbps, v_.floorQP);
  enc.setMinQP(v_.floorQP);
  enc.setMaxQP(ceiling);
  // The encoder is opened for kEncoderFps pictures a second, whatever the flow's rate: 3000 kbit/s
  // at 30 fps is set as 6000, which leaves 12,500 bytes a picture either way.
  enc.setBitrate(encoderKbps(kbps, v_.p.fps));

  // Converts in the serving encoder's mode, v_.half, not the requested v_.p.half, so that the
  // buffer has the size the encoder expects.
  toNV12(v_.nv12, picture, stride, width, height, v_.half, processWorkers());
  encoded out = enc.encode(v_.nv12, key);
  if (out.err) {
    log_.Warn("encodeur vidéo en échec, nouvel encodeur",
              {logging::Str("encodeur", enc.label()), logging::Err(out.err)});
    videoFailed();
    return {};
  }
  if (out.units.empty()) {
    v_.key = v_.key || key;
    return {.handled = true};
  }
  const bool firstKey = isKeyAccessUnit(out.units[0]);
  if (firstKey) {
    v_.key = false;
  } else if (key) {
    v_.key = true;  // the next encode asks again
  }

  std::int64_t sum = 0;
  for (const accessUnit& unit : out.units) sum += static_cast<std::int64_t>(unit.size());
  const std::int64_t budget = frameBudget(kbps, v_.p.fps);
  // Both rules get the ceiling this picture was encoded with. With a budget of 12,500 bytes,
  // changed pictures of 40,000 raise the floor by 4 each time up to 44; one of 12,500 then brings
  // it to 43.
  v_.floorQP = nextFloor(v_.floorQP, key, sum, budget, ceiling);
  v_.calm = nextCalm(v_.calm, key, sum, budget, ceiling);
  // A still picture that comes out this small at the lowest ceiling has little left to gain, so
  // its remaining passes are dropped.
  if (unchanged && ceiling == refineFloor(kbps) && sum < kRefinedBytes) v_.refine = 0;

  if (o_.settings.trace) {
    log_.Info("image vidéo", {logging::Int("octets", sum), logging::Int("budget", budget),
                              logging::Int("qp_max", ceiling), logging::Int("qp_min", v_.floorQP),
                              logging::Int("calme", v_.calm), logging::Bool("inchangé", unchanged),
                              logging::Bool("clé", key)});
  }

  const protocol::ByteBuffer payload = LengthPrefixed(out.units, sum);
  Frame frame;
  protocol::AppendVideoFrame(frame, {.w = static_cast<std::uint16_t>(enc.width()),
                                     .h = static_cast<std::uint16_t>(enc.height()),
                                     .flags = firstKey ? protocol::kVideoKeyFrame : std::uint8_t{0},
                                     .seq = v_.seq + 1,
                                     .part = 0,
                                     .parts = 1,
                                     .payload = payload});
  // The frame carries the number of its first unit: after 4, a frame of three units goes out as 5
  // and leaves 7 here.
  v_.seq += static_cast<std::uint32_t>(out.units.size());
  v_.sent = true;
  noteCodec();
  return {std::move(frame), true};
}

bool H264VideoPath::readyVideo(int w, int h) {
  // Entered once and remembered. A refusal leaves the state at kNotEntered, so the next picture
  // tries again.
  if (v_.com == comState::kNotEntered) {
    const comEntry com = comEnter(*o_.media_foundation);
    if (com.err) {
      videoFailed();
      return false;
    }
    v_.com = com.entered ? comState::kEnteredHere : comState::kOtherMode;
  }

  if (v_.opening) {
    // Does not wait: while the opening runs, the capture thread goes on with the encoder it has.
    if (std::optional<openedVideo> done = v_.opening->TryReceive()) {
      v_.opening.reset();
      if (done->gpuFailed) v_.noGPU = true;
      if (done->enc) {
        closeVideo();
        v_.enc = std::move(done->enc);
        v_.half = done->half;
        v_.key = true;
        log_.Info(
            "prise en main en vidéo",
            {logging::Str("encodeur", v_.enc->label()),
             logging::Bool("carte_graphique", v_.enc->hardware()),
             logging::Str("image", fmt::format("[{},{}]", v_.enc->width(), v_.enc->height()))});
      } else if (done->allFailed) {
        openingFailed();
      }
    }
  }

  const bool fits = v_.enc && v_.enc->width() == w && v_.enc->height() == h;
  // One opening at a time: if the size changes during one, its encoder is still taken, found not
  // to fit, and only then is the next opening started.
  if (!fits && !v_.opening && canVideo()) openVideo(w, h, v_.p.half);
  // True for an encoder of another size as well; videoFrame compares the sizes itself.
  return v_.enc != nullptr;
}

void H264VideoPath::openVideo(int w, int h, bool half) {
  // Owned by both the task and v_.opening, so either may let go first.
  auto queue = std::make_shared<base::Queue<openedVideo>>(1);
  videoOpening job{.mf = o_.media_foundation,
                   .encoders = o_.encoders,
                   .log = log_,
                   .w = w,
                   .h = h,
                   .half = half,
                   .kbps = static_cast<int>(std::max<std::int64_t>(v_.p.kbps, kLowestKbps)),
                   .hardware = !v_.noGPU && !o_.settings.cpu_only};
  try {
    tasks_.Go("ouverture de l'encodeur vidéo", [job = std::move(job), queue](const base::Context&) {
      runVideoOpening(job, *queue);
    });
  } catch (const std::system_error&) {
    openingFailed();  // no thread for the opening: as if it had brought no encoder
    return;
  }
  // Set only once the task has started; an opening without a task would never give a result and
  // would block every later one.
  v_.opening = std::move(queue);
}

void H264VideoPath::videoFailed() {
  // Read before closeVideo drops the encoder.
  if (v_.enc && v_.enc->hardware()) {
    v_.noGPU = true;  // software encoders from now on; not counted
  } else {
    countFailure();
  }
  closeVideo();
}

void H264VideoPath::openingFailed() { countFailure(); }

void H264VideoPath::countFailure() {
  // Successes do not reset the count, so failures far apart add up: it goes 1, 2, then back to 0
  // as the pause starts.
  if (++v_.fails < kCountedFailures) return;
  v_.fails = 0;
  v_.offTill = now() + kOffAfterFailures;
}

void H264VideoPath::closeVideo() {
  if (v_.enc) {
    v_.enc->close();
    v_.enc.reset();
  }
  v_.sent = false;
  noteCodec();
}

void H264VideoPath::noteCodec() {
  std::string_view label;
  if (v_.sent && v_.enc) label = v_.enc->hardware() ? kGpuCodec : kCpuCodec;
  if (*v_.codec.load() != label) v_.codec.store(std::make_shared<const std::string>(label));
}

void H264VideoPath::releaseVideo() {
  // The encoder has to be closed before this thread leaves COM below. A second call finds nothing
  // to release, so the destructor may follow Release.
  closeVideo();
  if (v_.opening) {
    std::shared_ptr<base::Queue<openedVideo>> late = std::move(v_.opening);
    v_.opening.reset();
    std::shared_ptr<platform::MediaFoundation> mf = o_.media_foundation;
    try {
      // The task owns its share of the queue and of mf and uses nothing of the path; it blocks
      // until the opening posts its result.
      tasks_.Go("fermeture d'un encodeur vidéo",
                [mf, late](const base::Context&) { closeLateVideo(*mf, *late); });
    } catch (const std::system_error&) {
      // No thread: the encoder, when it comes, closes itself with the queue's last owner.
    }
  }
  if (v_.com == comState::kEnteredHere) comLeave(*o_.media_foundation);
  v_.com = comState::kNotEntered;
}

std::optional<Frame> H264VideoPath::emptyVideo() const {
  if (!v_.enc || !v_.sent) return std::nullopt;
  Frame frame;
  // Repeats the last number without advancing it, so the next real frame follows on: after 3, the
  // empty frame says 3 and the next one 4.
  protocol::AppendVideoFrame(frame, {.w = static_cast<std::uint16_t>(v_.enc->width()),
                                     .h = static_cast<std::uint16_t>(v_.enc->height()),
                                     .flags = protocol::kVideoEmptyFrame,
                                     .seq = v_.seq,
                                     .part = 0,
                                     .parts = 1});
  return frame;
}

}  // namespace vls::session
