// The Linux backend of the media framework (see media_foundation.hpp): start-up, the
// enumeration of the openh264 transforms (linux/h264_transform_linux.hpp), media objects in
// memory (media_objects.hpp) and apartment entries counted per thread.
//
// Enumeration: the video-encoder category from {video, NV12} to {video, H.264} lists the
// synchronous software transform, "Encodeur H.264 openh264", when the flags ask for
// synchronous transforms (MFT_ENUM_FLAG_SYNCMFT) and not for hardware; with
// MFT_ENUM_FLAG_HARDWARE it lists the asynchronous variant, "Encodeur H.264 openh264
// asynchrone", when the switch file below exists, and nothing otherwise. Other type pairs and
// categories list nothing.
//
// Under <platform root>/media-foundation/, read afresh at every call:
//   hardware-async   when present, the asynchronous variant is listed as the hardware encoder
//   no-startup       when present, MFStartup is missing from the system (StartupAvailable false)
//
// Apartments: each thread's entries are counted (CoInitializeEx S_OK and S_FALSE add one,
// CoUninitialize takes one away, RPC_E_CHANGED_MODE leaves the count alone), and the counts of
// every thread that ever entered stay readable after it ended, so tests check that each thread
// left as often as it entered.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include "agent/internal/platform/media_foundation.hpp"

namespace vls::platform {

inline constexpr std::string_view kMediaHardwareAsyncSwitch = "hardware-async";
inline constexpr std::string_view kMediaNoStartupSwitch = "no-startup";
inline constexpr std::string_view kSoftwareEncoderName = "Encodeur H.264 openh264";
inline constexpr std::string_view kAsyncEncoderName = "Encodeur H.264 openh264 asynchrone";

std::filesystem::path MediaFoundationFolder(const std::filesystem::path& platform_root);

std::shared_ptr<MediaFoundation> NewLinuxMediaFoundation(std::filesystem::path platform_root);

// The apartment entries still open, per thread that ever called CoInitializeEx or
// CoUninitialize in this process (0 for a balanced thread, negative for one that left more often
// than it entered).
std::map<std::thread::id, int> LinuxApartmentEntries();

}  // namespace vls::platform
