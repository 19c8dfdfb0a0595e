/*
 * Stands in for the Windows media framework on Linux. MFTEnumEx hands out activation objects,
 * which create an openh264 transform on demand, while types, samples and buffers are plain objects
 * in memory. Files in a folder under the platform root switch features on or off. COM apartment
 * entries are kept in one process-wide table guarded by a mutex, so the counts are shared by all
 * instances and can be read from another thread.
 */
#include "agent/internal/platform/linux/media_foundation_linux.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "agent/internal/platform/linux/h264_transform_linux.hpp"
#include "agent/internal/platform/media_objects.hpp"

namespace vls::platform {
namespace {

// How often one thread has entered its apartment, and in which mode. The mode has a meaning only
// while the count is above zero.
struct Apartment {
  int entries = 0;
  std::uint32_t mode = kCoinitMultithreaded;
};

std::mutex& ApartmentsMutex() {
  static std::mutex mu;
  return mu;
}

// To be used with ApartmentsMutex held. The map is never destroyed, so a thread that still runs
// while the process exits can reach it.
std::map<std::thread::id, Apartment>& Apartments() {
  static auto* apartments = new std::map<std::thread::id, Apartment>();
  return *apartments;
}

// Creates its transform on first use and gives out the same one until ShutdownObject; an
// activation after that makes a new one.
class Openh264Activate final : public MfActivate, public MemoryAttributes {
 public:
  explicit Openh264Activate(bool asynchronous) : async_(asynchronous) {
    (void)SetString(MfKey::kFriendlyName,
                    std::string(asynchronous ? kAsyncEncoderName : kSoftwareEncoderName));
  }

  HResult ActivateObject(std::shared_ptr<MfTransform>& transform) override {
    // Held across the creation, so that two threads activating at once cannot end up with two
    // transforms.
    std::lock_guard lock(mu_);
    if (!transform_) transform_ = NewOpenh264Transform(async_);
    transform = transform_;
    return kS_OK;
  }

  HResult ShutdownObject() override {
    // The transform is moved out under the lock and shut down after the lock is released, so its
    // shutdown cannot block or deadlock other calls on this object. A second call finds nothing to
    // shut down and still succeeds.
    std::shared_ptr<MfTransform> transform;
    {
      std::lock_guard lock(mu_);
      transform = std::move(transform_);
    }
    std::shared_ptr<MfShutdown> shutdown;
    // A transform that offers no shutdown interface is simply released.
    if (transform && !Failed(transform->QueryShutdown(shutdown))) (void)shutdown->Shutdown();
    return kS_OK;
  }

 private:
  const bool async_;
  std::mutex mu_;
  std::shared_ptr<MfTransform> transform_;
};

class LinuxMediaFoundation final : public MediaFoundation {
 public:
  explicit LinuxMediaFoundation(std::filesystem::path root)
      : folder_(MediaFoundationFolder(root)) {}

  HResult CoInitializeEx(std::uint32_t mode) override {
    std::lock_guard lock(ApartmentsMutex());
    Apartment& a = Apartments()[std::this_thread::get_id()];
    if (a.entries <= 0) {
      a.entries = 1;
      a.mode = mode;
      return kS_OK;
    }
    // A refused change of mode leaves the count alone, so the caller must not balance it with
    // CoUninitialize. After S_FALSE it must.
    if (a.mode != mode) return kRPC_E_CHANGED_MODE;
    ++a.entries;
    return kS_FALSE;
  }

  void CoUninitialize() override {
    std::lock_guard lock(ApartmentsMutex());
    // A thread that never entered gets an entry here and goes to -1, which keeps the surplus call
    // visible in LinuxApartmentEntries.
    --Apartments()[std::this_thread::get_id()].entries;
  }

  bool StartupAvailable() override { return !Switch(kMediaNoStartupSwitch); }

  // The major version is in the upper 16 bits: 0x10070 >> 16 is 1 and is refused.
  HResult MFStartup(std::uint32_t version, std::uint32_t flags) override {
    (void)flags;
    // MF_E_BAD_STARTUP_VERSION: another major version than 2.
    if (!StartupAvailable() || (version >> 16) != 2) return 0xC00D36E3;
    return kS_OK;
  }

  HResult MFTEnumEx(MfGuid category, std::uint32_t flags, const MftTypeInfo& input,
                    const MftTypeInfo& output,
                    std::vector<std::shared_ptr<MfActivate>>& activates) override {
    // Cleared first, so an unsupported conversion returns success with an empty list and not with
    // the caller's old entries.
    activates.clear();
    if (category != MfGuid::kCategoryVideoEncoder || input.major != MfGuid::kMediaTypeVideo ||
        input.sub != MfGuid::kVideoFormatNV12 || output.major != MfGuid::kMediaTypeVideo ||
        output.sub != MfGuid::kVideoFormatH264)
      return kS_OK;
    // The hardware flag is tested first. Flags that ask for both hardware and synchronous
    // transforms therefore list the asynchronous variant or nothing, but never the software one.
    if (flags & kMftEnumHardware) {
      if (Switch(kMediaHardwareAsyncSwitch))
        activates.push_back(std::make_shared<Openh264Activate>(true));
    } else if (flags & kMftEnumSyncMft) {
      activates.push_back(std::make_shared<Openh264Activate>(false));
    }
    return kS_OK;
  }

  HResult MFCreateMediaType(std::shared_ptr<MfMediaType>& type) override {
    type = std::make_shared<MemoryMediaType>();
    return kS_OK;
  }

  HResult MFCreateSample(std::shared_ptr<MfSample>& sample) override {
    sample = std::make_shared<MemorySample>();
    return kS_OK;
  }

  HResult MFCreateMemoryBuffer(std::uint32_t max_length,
                               std::shared_ptr<MfMediaBuffer>& buffer) override {
    buffer = std::make_shared<MemoryBuffer>(max_length);
    return kS_OK;
  }

 private:
  bool Switch(std::string_view name) const {
    std::error_code ec;
    // The overload with an error code does not throw; a folder that is missing or cannot be read
    // counts as a switch that is off.
    return std::filesystem::exists(folder_ / name, ec);
  }

  std::filesystem::path folder_;
};

}  // namespace

std::filesystem::path MediaFoundationFolder(const std::filesystem::path& platform_root) {
  return platform_root / "media-foundation";
}

std::shared_ptr<MediaFoundation> NewLinuxMediaFoundation(std::filesystem::path platform_root) {
  return std::make_shared<LinuxMediaFoundation>(std::move(platform_root));
}

// Copies the counts under the lock, so the caller gets a snapshot that later entries and exits do
// not change.
std::map<std::thread::id, int> LinuxApartmentEntries() {
  std::lock_guard lock(ApartmentsMutex());
  std::map<std::thread::id, int> out;
  for (const auto& [id, a] : Apartments()) out[id] = a.entries;
  return out;
}

}  // namespace vls::platform
