/*
 * Parses the two variables by exact comparison and keeps the first result in a function-local
 * static, whose initialisation is thread-safe.
 */
#include "agent/internal/session/encode/video_settings.hpp"

#include <cstdlib>
#include <string>

namespace vls::session {

VideoSettings VideoSettingsOf(const char* video, const char* trace) {
  // Null becomes empty, since a string_view cannot be built from a null pointer.
  const std::string_view v = video ? video : "";
  return {.off = v == "off", .cpu_only = v == "cpu", .trace = trace != nullptr && *trace != '\0'};
}

const VideoSettings& StartupVideoSettings() {
  static const VideoSettings settings =
      VideoSettingsOf(std::getenv(std::string(kVideoVariable).c_str()),
                      std::getenv(std::string(kVideoTraceVariable).c_str()));
  return settings;
}

}  // namespace vls::session
