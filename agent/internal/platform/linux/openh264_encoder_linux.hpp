// One openh264 encoder set up as the media framework's H.264 transform is asked to be: NV12 in
// (split into I420 here, since openh264 takes planar chroma only), Annex B access units out.
//
// Rate control is constant bitrate without frame skipping, one slice, no B pictures, constant
// parameter-set ids so that the sequence header stays valid for every IDR, and the VUI says
// BT.709 limited range. openh264's own trace is silenced.
//
// Threads: one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ISVCEncoder;

namespace vls::platform {

struct Openh264Settings {
  int width = 0;
  int height = 0;
  int fps = 60;
  int bitrate = 0;              // bits per second
  std::uint32_t profile = 100;  // 66 Base (CAVLC), 77 Main or 100 High (both CABAC)
  std::uint32_t gop = 0;        // pictures from one IDR to the next; 0: only the first
};

class Openh264Encoder {
 public:
  // Null when openh264 refuses the settings.
  static std::unique_ptr<Openh264Encoder> Open(const Openh264Settings& settings);
  ~Openh264Encoder();
  Openh264Encoder(const Openh264Encoder&) = delete;
  Openh264Encoder& operator=(const Openh264Encoder&) = delete;

  // Encodes one NV12 picture of the settings' size (time in milliseconds); `key` makes it an IDR
  // carrying SPS and PPS. `out` receives the access unit, empty when the encoder dropped the
  // picture. False when openh264 fails.
  bool EncodeNV12(const std::uint8_t* nv12, std::int64_t time_ms, bool key,
                  std::vector<std::uint8_t>& out);
  // Encodes a picture already in I420 (the planes one after the other), for comparisons.
  bool EncodeI420(const std::uint8_t* i420, std::int64_t time_ms, bool key,
                  std::vector<std::uint8_t>& out);
  // A new target bitrate, taken without a restart.
  bool SetBitrate(int bitrate);
  // SPS and PPS as Annex B units.
  std::vector<std::uint8_t> ParameterSets();

  const Openh264Settings& settings() const { return settings_; }

 private:
  Openh264Encoder(ISVCEncoder* encoder, const Openh264Settings& settings);
  ISVCEncoder* encoder_;
  Openh264Settings settings_;
  std::vector<std::uint8_t> i420_;
};

// Splits an NV12 picture of w x h into the I420 layout (Y, then U, then V).
void SplitNV12ToI420(const std::uint8_t* nv12, int w, int h, std::uint8_t* i420);

}  // namespace vls::platform
