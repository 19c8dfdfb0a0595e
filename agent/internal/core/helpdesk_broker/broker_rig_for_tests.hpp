// The broker's test rig: a broker on a temporary state directory and a fake clock, fake trays
// that keep every frame they are handed, and a fake gateway connection that records what is
// sent on it and can refuse or hold sends.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/random.hpp"
#include "base/sync.hpp"
#include "base/uuid.hpp"

namespace vls::core::testing {

using base::testing::Eventually;

// A tray as the broker sees it: a sink that keeps every frame. The sink shares what it keeps,
// so a broker that outlives the tray still hands frames over safely.
class FakeTray {
 public:
  helpDesk::frameSink sink() {
    return [kept = kept_](const helpdesk::Frame& f) {
      std::lock_guard lock(kept->mu);
      kept->frames.push_back(f);
    };
  }
  std::vector<helpdesk::Frame> frames() const {
    std::lock_guard lock(kept_->mu);
    return kept_->frames;
  }
  std::vector<helpdesk::Frame> ofType(std::string_view type) const {
    std::vector<helpdesk::Frame> out;
    for (const auto& f : frames()) {
      if (f.Type == type) out.push_back(f);
    }
    return out;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& f : frames()) out.push_back(f.Type);
    return out;
  }
  // The statuses of the "result" frames for `id`, in order.
  std::vector<std::string> results(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& f : ofType(helpdesk::kFrameResult)) {
      if (f.Result && f.Result->ID == id) out.push_back(f.Result->Status);
    }
    return out;
  }
  std::optional<helpdesk::Result> lastResult() const {
    auto r = ofType(helpdesk::kFrameResult);
    if (r.empty()) return std::nullopt;
    return r.back().Result;
  }
  // The conversations of the last "chats" frame.
  std::vector<helpdesk::Chat> chats() const {
    auto c = ofType(helpdesk::kFrameChats);
    return c.empty() ? std::vector<helpdesk::Chat>{} : c.back().Chats;
  }
  void clear() {
    std::lock_guard lock(kept_->mu);
    kept_->frames.clear();
  }

 private:
  struct kept {
    std::mutex mu;
    std::vector<helpdesk::Frame> frames;
  };
  std::shared_ptr<kept> kept_ = std::make_shared<kept>();
};

// A gateway connection that records every envelope; sends fail while `failing`, and wait for
// the end of their context while `holding`.
class FakeGatewayLink final : public GatewayLink {
 public:
  base::Error send(const base::Context& ctx, agentv1::Envelope envelope) override {
    inFlight_++;
    if (holding) (void)ctx.Done().Wait();
    base::Error err;
    {
      std::lock_guard lock(mu_);
      if (failing || ctx.Err()) {
        err = base::New("connexion fermée");
      } else {
        sent_.push_back(std::move(envelope));
      }
    }
    inFlight_--;
    return err;
  }
  config::State state() const override {
    config::State s;
    s.display_name = "PC-COMPTA-02";
    s.organization_name = "Cabinet Lenoir";
    return s;
  }
  const config::CertPool& pool() const override { return pool_; }
  base::WakeSignal& updateHint() override { return hint_; }
  void sendInventory(const base::Context&, bool) override {}

  std::vector<agentv1::Envelope> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::vector<agentv1::HelpRequest> requests() const {
    std::vector<agentv1::HelpRequest> out;
    for (const auto& e : sent()) {
      if (e.has_help_request()) out.push_back(e.help_request());
    }
    return out;
  }
  std::vector<agentv1::HelpReply> replies() const {
    std::vector<agentv1::HelpReply> out;
    for (const auto& e : sent()) {
      if (e.has_help_reply()) out.push_back(e.help_reply());
    }
    return out;
  }
  std::vector<std::string> updateAcks() const {
    std::vector<std::string> out;
    for (const auto& e : sent()) {
      if (e.has_help_update_ack()) out.push_back(e.help_update_ack().message_id());
    }
    return out;
  }

  std::atomic<bool> failing{false};
  std::atomic<bool> holding{false};
  std::atomic<int> inFlight_{0};

 private:
  mutable std::mutex mu_;
  std::vector<agentv1::Envelope> sent_;
  config::CertPool pool_;
  base::WakeSignal hint_;
};

inline const base::Time kStart = base::Time::Unix(1'800'000'000);

// A submission that passes every check.
inline helpdesk::Submission GoodSubmission(std::string id = base::NewUUID()) {
  return helpdesk::Submission{std::move(id),    "Marie", "Durand",
                              "06 12 34 56 78", "",      "L'imprimante ne répond plus",
                              "BLOCKED"};
}

class BrokerRig {
 public:
  BrokerRig() : clock_(kStart) { make(); }
  ~BrokerRig() {
    if (attached_) desk->detach(link);
  }

  // A new broker on the same state directory (a restart of the service).
  void make() {
    desk.reset();
    basics_ =
        AgentBasics{config::NewPaths(dir_.path()),
                    logging::New(logging::Level::kInfo,
                                 std::vector<std::shared_ptr<logging::Writer>>{lines_}, clock_),
                    &clock_, &random_, true};
    desk = std::make_unique<helpDesk>(basics_, "0.3.21", "01 99 00 41 27");
  }
  void attach() {
    desk->attach(ctx_, link);
    attached_ = true;
  }
  void detach() {
    desk->detach(link);
    attached_ = false;
  }
  int subscribe(FakeTray& tray, const std::string& user) {
    return desk->subscribe(tray.sink(), user).id;
  }

  agentv1::HelpRequestAck ack(const std::string& id, bool accepted, std::string reference = "",
                              std::string message = "") {
    agentv1::HelpRequestAck a;
    a.set_request_id(id);
    a.set_accepted(accepted);
    a.set_reference(std::move(reference));
    a.set_message(std::move(message));
    return a;
  }
  // An update of `kind` for `request` from the technician, to `user`.
  static agentv1::HelpUpdate update(const std::string& request, agentv1::HelpUpdateKind kind,
                                    std::string text = "texte", std::string user = "PC\\marie",
                                    std::string messageID = base::NewUUID()) {
    agentv1::HelpUpdate u;
    u.set_message_id(std::move(messageID));
    u.set_request_id(request);
    u.set_kind(kind);
    u.set_text(std::move(text));
    u.set_author("Luc");
    u.set_windows_user(std::move(user));
    return u;
  }
  void deliver(const agentv1::HelpUpdate& u) { desk->onUpdate(ctx_, link, u); }

  std::filesystem::path stateDir() const { return basics_.paths.StateDir; }
  std::string file(std::string_view name) const {
    return config::ReadFile(stateDir() / name).value_or("");
  }
  std::string log() const { return lines_->Text(); }

  platform::TempDirForTests dir_;
  std::shared_ptr<logging::testing::CapturedLog> lines_ =
      std::make_shared<logging::testing::CapturedLog>();
  base::FakeClock clock_;
  base::FakeRandom random_;
  AgentBasics basics_;
  FakeGatewayLink link;
  std::unique_ptr<helpDesk> desk;

 private:
  bool attached_ = false;
  base::Context ctx_ = base::Background();
};

}  // namespace vls::core::testing
