// The video path's start-up settings, from the environment of the process:
//
//   VLS_VIDEO        "off": no video ever; "cpu": no hardware encoder is tried
//   VLS_VIDEO_TRACE  any non-empty value: one log line per encoded picture
//
// Read once per process, at the first call of StartupVideoSettings; tests hand the video path
// settings of their own instead.
#pragma once

#include <string_view>

namespace vls::session {

inline constexpr std::string_view kVideoVariable = "VLS_VIDEO";
inline constexpr std::string_view kVideoTraceVariable = "VLS_VIDEO_TRACE";

struct VideoSettings {
  bool off = false;       // VLS_VIDEO=off
  bool cpu_only = false;  // VLS_VIDEO=cpu
  bool trace = false;     // VLS_VIDEO_TRACE set and not empty
  friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

// The settings of these values of the two variables (null: not set). Only the exact lower-case
// words count.
VideoSettings VideoSettingsOf(const char* video, const char* trace);

// This process's settings.
const VideoSettings& StartupVideoSettings();

}  // namespace vls::session
