#include "agent/internal/session/encode/media_start.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/internal/session/encode/mf_error.hpp"

namespace vls::session {

comEntry comEnter(platform::MediaFoundation& mf) {
  platform::HResult hr = mf.CoInitializeEx(platform::kCoinitMultithreaded);
  if (!platform::Failed(hr)) return {true, {}};
  if (hr == platform::kRPC_E_CHANGED_MODE) return {false, {}};
  return {false, newMfErr("COM", hr)};
}

void comLeave(platform::MediaFoundation& mf) { mf.CoUninitialize(); }

namespace {

// The keeper: enters the apartment, reports, and when it entered stays there for good.
base::Error startKeeper(const std::shared_ptr<platform::MediaFoundation>& mf) {
  std::promise<base::Error> entered;
  std::future<base::Error> result = entered.get_future();
  std::thread([mf, entered = std::move(entered)]() mutable {
    comEntry entry = comEnter(*mf);
    const bool stay = entry.entered;
    entered.set_value(entry.err);
    if (!stay) return;
    // Never woken: the apartment lives as long as the process.
    std::promise<void> never;
    never.get_future().wait();
  }).detach();
  return result.get();
}

base::Error startOnce(const std::shared_ptr<platform::MediaFoundation>& mf) {
  if (!mf->StartupAvailable()) return errNoH264Encoder;
  platform::HResult hr = mf->MFStartup(platform::kMfVersion, platform::kMfStartupLite);
  if (platform::Failed(hr)) return newMfErr("démarrage", hr);
  return startKeeper(mf);
}

}  // namespace

base::Error mfStart(const std::shared_ptr<platform::MediaFoundation>& mf) {
  // One start per facility; the facility stays alive with its result (the keeper holds it
  // anyway). Callers that come while the first start runs wait for its result.
  struct Once {
    std::once_flag flag;
    base::Error result;
  };
  static std::mutex mu;
  static auto* starts =
      new std::map<std::shared_ptr<platform::MediaFoundation>, std::shared_ptr<Once>>();
  std::shared_ptr<Once> once;
  {
    std::lock_guard lock(mu);
    std::shared_ptr<Once>& slot = (*starts)[mf];
    if (!slot) slot = std::make_shared<Once>();
    once = slot;
  }
  std::call_once(once->flag, [&] { once->result = startOnce(mf); });
  return once->result;
}

}  // namespace vls::session
