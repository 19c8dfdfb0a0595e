// Stand-ins for a session's parts in tests: a scripted capturer, a recording input sink, a
// session window that has already decided, and the transport's side (drains and marks).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/session/capture/loop_capturer.hpp"
#include "agent/internal/session/session.hpp"
#include "base/json.hpp"

namespace vls::session::testing {

// A capturer whose captures a script answers, by call number (from 1) and forced flag.
class ScriptedCapturer final : public LoopCapturer {
 public:
  using Script = std::function<base::Result<std::optional<Frame>>(int call, bool forced)>;

  explicit ScriptedCapturer(Script script) : script_(std::move(script)) {}

  base::Result<std::optional<Frame>> Capture(bool forced) override {
    int call;
    {
      std::lock_guard lock(mu_);
      forced_.push_back(forced);
      call = static_cast<int>(forced_.size());
    }
    return script_(call, forced);
  }
  std::string CursorName() override {
    std::lock_guard lock(mu_);
    return cursor_;
  }
  std::optional<Frame> Empty() override { return Frame{1, 0, 0}; }
  void Forget(std::span<const std::uint8_t>) override {
    std::lock_guard lock(mu_);
    ++forgotten_;
  }
  void Release() override {
    std::lock_guard lock(mu_);
    ++released_;
  }
  void SetLevel(int, bool) override {}
  void SetVideo(const videoParams&) override {}
  bool CanVideo() override { return false; }
  std::string VideoCodec() const override { return {}; }
  Area Zone() const override { return {0, 0, 640, 480}; }
  std::pair<std::int32_t, std::int32_t> ToVirtualDesk(std::int32_t nx,
                                                      std::int32_t ny) const override {
    return {nx, ny};
  }
  bool SecureDesktop() const override { return false; }
  void SetLocalCursor(bool local) override { local_ = local; }
  bool LocalCursor() const override { return local_; }
  bool DuplicationActive() const override { return false; }
  std::int32_t GpuFails() const override { return 0; }
  ScreenSource& Screens() override { return screens_; }

  void SetCursor(std::string name) {
    std::lock_guard lock(mu_);
    cursor_ = std::move(name);
  }
  std::vector<bool> Forced() {
    std::lock_guard lock(mu_);
    return forced_;
  }
  int Released() {
    std::lock_guard lock(mu_);
    return released_;
  }

 private:
  class OneScreen final : public ScreenSource {
   public:
    std::vector<protocol::Screen> ScreenList() override { return {{0, 0, 0, 640, 480, true}}; }
    void RefreshScreens(bool) override {}
    int32_t Selected() override { return 0; }
    void Select(int32_t) override {}
  };

  Script script_;
  std::mutex mu_;
  std::vector<bool> forced_;
  std::string cursor_;
  int forgotten_ = 0;
  int released_ = 0;
  std::atomic<bool> local_{false};
  OneScreen screens_;
};

// Records what reaches the input sink.
class RecordingInjector final : public SessionInjector {
 public:
  void Apply(const protocol::InputMessage& msg) override {
    std::lock_guard lock(mu_);
    applied_.push_back(msg.t + (msg.c.empty() ? "" : " " + msg.c));
  }
  void ReleaseAll() override {
    std::lock_guard lock(mu_);
    applied_.push_back("releaseAll");
  }
  std::vector<std::string> Applied() {
    std::lock_guard lock(mu_);
    return applied_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> applied_;
};

// A session window that decides `decision` at once; the handle it gave stays readable.
struct DecidedUI {
  Decision decision = Decision::kAccepted;
  std::shared_ptr<uiHandle> handle;
  std::function<std::shared_ptr<uiHandle>(const uiRequest&)> starter() {
    return [this](const uiRequest&) {
      handle = std::make_shared<uiHandle>();
      (void)handle->decision.TrySend(decision);
      return handle;
    };
  }
};

// The service messages of type `t` waiting in the session's outgoing queue, taking every message
// out; the others are kept in `others`.
inline std::vector<protocol::ServiceMessage> TakeOut(Session& s, std::string_view t,
                                                     std::vector<std::string>* raw = nullptr) {
  std::vector<protocol::ServiceMessage> found;
  while (std::optional<OutMsg> m = s.svc->Out().TryReceive()) {
    if (m->binary) continue;
    base::Result<protocol::ServiceMessage> msg =
        base::json::Unmarshal<protocol::ServiceMessage>(m->data);
    if (!msg || msg->t != t) continue;
    if (raw) raw->push_back(m->data);
    found.push_back(*msg);
  }
  return found;
}

}  // namespace vls::session::testing
