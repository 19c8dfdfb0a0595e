/*
 * Adapts the session library to the localEngine and localSession interfaces, so that callers
 * handle an abstract session and not session::Session itself. An engine keeps one platform system
 * and one shared dialer; both ways of starting build a session on that system and wrap it together
 * with the dialer. The wrapper then streams through the dialer and closes its session on request
 * or at destruction, whichever comes first.
 */
#include "agent/internal/core/agent/session_engine.hpp"

#include <mutex>
#include <utility>

#include "agent/internal/session/session.hpp"
#include "agent/internal/session/session_for_relay.hpp"
#include "agent/internal/session/transport/relay.hpp"
#include "agent/internal/session/transport/relay_socket.hpp"

namespace vls::core {
namespace {

class runningSession final : public localSession {
 public:
  runningSession(std::shared_ptr<session::Session> s, std::shared_ptr<netpath::Dialer> dialer)
      : s_(std::move(s)), dialer_(std::move(dialer)) {}
  ~runningSession() override { close(); }

  std::string relay(const base::Context& ctx, const std::string& streamURL,
                    const config::CertPool& pool, const std::string& token,
                    session::Link* link) override {
    session::SessionForRelay view(*s_);
    // The dial option is built on dialer_, which this object co-owns, so the dialer stays alive
    // for the whole call even if the engine is already gone.
    return session::Relay(ctx, streamURL, pool, token, view, link,
                          session::RelayOptions{.dial = session::netpathRelayDial(*dialer_)});
  }

  void close() override {
    // close() may be called explicitly and is called again by the destructor. The once flag lets
    // s_->Close() run a single time, and a second thread arriving meanwhile waits until that call
    // has finished.
    std::call_once(closed_, [this] { s_->Close(); });
  }

 private:
  std::shared_ptr<session::Session> s_;
  std::shared_ptr<netpath::Dialer> dialer_;
  std::once_flag closed_;
};

class sessionEngine final : public localEngine {
 public:
  sessionEngine(platform::System system, std::shared_ptr<netpath::Dialer> dialer)
      : system_(std::move(system)), dialer_(std::move(dialer)) {}

  base::Result<localStart> start(const session::StartParams& params) override {
    auto [s, decision] = session::Start(params, system_);
    localStart started;
    started.decision = decision;
    // Without a session, started.session stays null and the decision alone tells the caller what
    // happened; the Result itself is still a success.
    if (s) started.session = std::make_unique<runningSession>(std::move(s), dialer_);
    return started;
  }

  base::Result<std::unique_ptr<localSession>> startLoginScreen(
      session::DesktopHandler broker, bool sas, const session::StartParams& params) override {
    std::shared_ptr<session::Session> s =
        session::StartLoginScreen(std::move(broker), sas, params, system_);
    return std::unique_ptr<localSession>(std::make_unique<runningSession>(std::move(s), dialer_));
  }

 private:
  const platform::System system_;
  std::shared_ptr<netpath::Dialer> dialer_;
};

}  // namespace

std::shared_ptr<localEngine> NewSessionEngine(platform::System system,
                                              std::shared_ptr<netpath::Dialer> dialer) {
  return std::make_shared<sessionEngine>(std::move(system), std::move(dialer));
}

}  // namespace vls::core
