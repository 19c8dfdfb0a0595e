// The help-desk broker: between the gateway connection and the tray processes of the users.
//
// Trays subscribe with a frame sink and their Windows user; the broker gives them the device's
// information, their user's conversations, balloons and the reboot notice, takes their help
// requests, replies, ratings, validations and read marks, and talks to the gateway over the
// attached connection. Help requests wait in "help-queue.json" until acknowledged; the
// conversations and the replies waiting for the gateway live in "help-chats.json" (both in the
// state directory).
//
// Thread safety: every method may be called from any thread. `mu_` guards every field; no sink
// is called and nothing is sent to the gateway while it is held. Frames are prepared under
// `mu_` and handed over under `deliver_`, which is taken before `mu_` is released, so every
// tray gets its frames in the order their content was read. Sinks must not block nor call
// back into the broker. Sends to the gateway run in tasks of the attached connection, joined by
// `detach` of that connection; the 20 s timers are joined by the destructor.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/core/helpdesk_broker/help_records.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"
#include "agent/internal/helpdesk/frames.hpp"
#include "base/task.hpp"

namespace vls::core {

// After a first send without acknowledgement, the tray is told "queued" this long after it.
inline constexpr base::Duration kHelpQueuedAfter = std::chrono::seconds(20);

class helpDesk final : public HelpDesk {
 public:
  // Receives one frame for one tray; never blocks (the tray's writer queues or drops it).
  using frameSink = std::function<void(const helpdesk::Frame& frame)>;
  struct subscription {
    int id = 0;
    std::function<void()> unsubscribe;  // removes the sink; safe to call more than once
  };

  // `basics` gives the state directory, the log and the clock; `version` and `phone` go into
  // the trays' information.
  helpDesk(AgentBasics basics, std::string version, std::string phone);
  // Stops the 20 s timers and waits for one that is firing; joins the tasks of a connection
  // still attached.
  ~helpDesk() override;

  // The pending, shown reboot notice to replay to a new tray; none when unset.
  std::function<std::optional<helpdesk::Frame>()> rebootFrame;
  // Starts the tray manager (returns its stop function); none: no tray is started.
  std::function<std::function<void()>(const base::Context&)> trays;

  // HelpDesk.
  void setState(const config::State& state, bool connected) override;
  void markRevoked() override;
  std::function<void()> startTrays(const base::Context& ctx) override;
  int broadcast(const helpdesk::Frame& frame) override;
  void attach(const base::Context& ctx, GatewayLink& link) override;
  void detach(GatewayLink& link) override;
  void onUpdate(const base::Context& ctx, GatewayLink& link,
                const agentv1::HelpUpdate& update) override;
  void onAck(const agentv1::HelpRequestAck& ack) override;
  void onReplyAck(const agentv1::HelpReplyAck& ack) override;

  // A tray whose pipe was accepted: "info" to it, its user's "chats" to every tray of the user,
  // the user's notices, and the shown reboot notice to it.
  subscription subscribe(frameSink sink, const std::string& user);
  // `frame` to the tray of subscription `id`, when it is still there.
  void sendTo(int id, const helpdesk::Frame& frame);
  // An "info" frame to every tray.
  void broadcastInfo();

  // The frames of the tray of subscription `id`, whose account is `user`.
  void submit(int id, const std::string& user, const helpdesk::Submission& submission);
  void reply(int id, const std::string& user, const std::string& replyID,
             const std::string& requestID, const std::string& text, int rating,
             const std::string& validateID);
  void validate(int id, const std::string& user, const std::string& replyID,
                const std::string& requestID, const std::string& validateID);
  void markRead(const std::string& user, const std::string& requestID);

  // The conversation of an accepted request; fills what an earlier update left empty.
  void startChat(const helpItem& item, const std::string& reference);
  // Applies one update to the store: the conversation's user and whether anything changed.
  std::pair<std::string, bool> applyUpdate(const agentv1::HelpUpdate& update);
  // "chats" to every tray of `user`; the user's balloons to one of them.
  void pushChats(const std::string& user);
  void notifyPending(const std::string& user);

 private:
  struct delivery {
    frameSink sink;
    std::shared_ptr<const helpdesk::Frame> frame;
  };
  using locked = std::unique_lock<std::mutex>;

  // Takes `deliver_`, releases `lock`, then hands every frame over in order.
  void handOver(locked& lock, const std::vector<delivery>& out);
  std::shared_ptr<const helpdesk::Frame> infoFrameLocked() const;
  std::vector<delivery> toAllLocked(const std::shared_ptr<const helpdesk::Frame>& frame) const;
  std::vector<frameSink> sendersForLocked(const std::string& user) const;
  void refuse(int id, const std::string& itemID, std::string_view message);

  void loadLocked();
  void saveLocked();
  void loadChatsLocked();
  void saveChatsLocked();
  chatRecord* chatLocked(const std::string& requestID);
  std::filesystem::path path() const;
  std::filesystem::path chatPath() const;

  void markQueued(const std::shared_ptr<helpItem>& item);
  void armQueuedTimer(const std::shared_ptr<helpItem>& item);
  // Starts `task` on the attached connection's tasks; false when none is attached.
  bool goLocked(std::string name, std::function<void(const base::Context&, GatewayLink&)> task);
  void resendQueue(const base::Context& ctx, GatewayLink& link,
                   std::vector<std::shared_ptr<helpItem>> queue);
  void resendReplies(const base::Context& ctx, GatewayLink& link);
  // A new entry of the user's own (reply, rating, validation): stored, marks raised, saved,
  // sent when connected.
  void addPendingLocked(chatRecord& chat, pendingReply pending, helpdesk::ChatMessage message);

  AgentBasics a_;
  mutable std::mutex mu_;
  std::mutex deliver_;  // taken while mu_ is held, released after the frames are handed over

  bool loaded_ = false;
  std::vector<std::shared_ptr<helpItem>> queue_;
  GatewayLink* conn_ = nullptr;
  std::unique_ptr<base::TaskGroup> connTasks_;  // the attached connection's sends
  helpdesk::Info info_;
  bool revoked_ = false;
  std::map<int, frameSink> clients_;
  std::map<int, std::string> users_;
  int nextID_ = 0;
  bool chatLoaded_ = false;
  chatState chats_;

  struct queuedTimer {
    std::shared_ptr<std::atomic<bool>> fired;
    base::StopFunc stop;
  };
  std::vector<queuedTimer> timers_;
  bool stopping_ = false;
};

}  // namespace vls::core
