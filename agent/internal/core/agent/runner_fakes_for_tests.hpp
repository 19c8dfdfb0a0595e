// The system of the service's runners on fakes: the console session 2 where Marie is logged on
// (logon 7), and the service (process 640) run from its program folder.
#pragma once

#include <memory>

#include "agent/internal/core/agent/helper_launch.hpp"
#include "agent/internal/core/agent/secure_desktop.hpp"
#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/platform/fake/fake_processes.hpp"
#include "agent/internal/platform/fake/fake_sessions.hpp"
#include "agent/internal/platform/fake/fake_this_process.hpp"
#include "agent/internal/platform/fake/fake_tokens.hpp"
#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/transport/relay_fakes_for_tests.hpp"

namespace vls::core::testing {

// The SID, session, logon and process numbers are arbitrary but shared, so the tests and the fakes
// name the same user and service.
inline constexpr const char* kMarieSid = "S-1-5-21-1-2-3-1001";
inline constexpr uint32_t kMarieSession = 2;
inline constexpr uint64_t kMarieLogon = 7;
inline constexpr uint32_t kServicePid = 640;
inline constexpr const char* kServiceProgram = "C:/Program Files/Velisto/vls-agent.exe";

// The token repeats the session and the logon number because the code under test compares the
// identity in a token with the session it was asked for; a test that changes one of them gets a
// mismatch.
inline platform::FakeToken MarieToken() {
  platform::FakeToken token;
  token.user = kMarieSid;
  token.session_id = kMarieSession;
  token.statistics.authentication_id = kMarieLogon;
  // Enough of a user environment to recognise whose it is.
  token.environment = {"USERNAME=marie", "USERPROFILE=C:\\Users\\marie"};
  return token;
}

struct runnerFakes {
  // The console, the user name and the token must agree on session 2. A test that moves the
  // console elsewhere also has to say who is logged on there.
  runnerFakes() {
    sessions->SetConsole(kMarieSession);
    sessions->Set(kMarieSession, {"Marie", "CORP"});
    tokens->sessions[kMarieSession] = MarieToken();
  }

  // Copies the shared pointers and not the fakes, so a test can change a fake after the runner has
  // received its system.
  runnerSystem system() const { return {sessions, tokens, processes, pipes, self}; }

  std::shared_ptr<platform::FakeSessions> sessions = std::make_shared<platform::FakeSessions>();
  std::shared_ptr<platform::FakeTokens> tokens = std::make_shared<platform::FakeTokens>();
  std::shared_ptr<platform::FakeProcesses> processes = std::make_shared<platform::FakeProcesses>();
  std::shared_ptr<platform::FakeNamedPipes> pipes = std::make_shared<platform::FakeNamedPipes>();
  // The program path and process number are fixed at construction, unlike the other fakes, which
  // start empty and are filled by the constructor or the test.
  std::shared_ptr<platform::FakeThisProcess> self = std::make_shared<platform::FakeThisProcess>(
      std::filesystem::path(kServiceProgram), kServicePid);
};

// What the runner and the test's peers did, in order, from any thread.
using Journal = session::testing::Journal;

// A link that carries nothing: it refuses frames, ignores marks and signals, and says it is not
// direct. Only its closing has an effect, which the journal and Done() both show.
class JournalLink final : public session::Link {
 public:
  explicit JournalLink(Journal& journal) : journal_(journal) {}
  void Close() override {
    // Journaled before the event is closed, so a thread woken by Done() already finds the line.
    journal_.Add("link closed");
    done_.Close();
  }
  void Demote() override {}
  bool Direct() const override { return false; }
  const base::Event& Done() const override { return done_; }
  base::Queue<session::LinkBytes>& Inputs() override { return inputs_; }
  base::Queue<session::LinkBytes>& Outbound() override { return outbound_; }
  // false tells the caller that the frame was not taken.
  bool SendFrame(std::span<const std::uint8_t>) override { return false; }
  void SendMark(std::span<const std::uint8_t>) override {}
  void Signal(std::span<const std::uint8_t>) override {}

 private:
  Journal& journal_;
  base::Event done_;
  // This class neither fills nor empties the queues; whoever holds the link uses them through
  // Inputs() and Outbound().
  base::Queue<session::LinkBytes> inputs_{1};
  base::Queue<session::LinkBytes> outbound_{1};
};

// Stands in for the secure worker without a process. Calls succeed whatever the operation, even
// after a close, so the journal is what shows a wrong order.
class JournalWorker final : public secureWorkerProcess {
 public:
  // `terminated`: every answer says the user ended the session from the banner.
  explicit JournalWorker(Journal& journal, bool terminated = false)
      : journal_(journal), terminated_(terminated) {}
  // The secure desktop shown, epoch 1.
  base::Result<session::SecureResponse> Call(const base::Context&,
                                             const session::SecureRequest& request) override {
    // The operation is part of the line, so a status request reads "worker status".
    journal_.Add("worker " + request.op);
    return session::SecureResponse{.active = true, .epoch = 1, .terminated = terminated_};
  }
  // Noted separately from Close(), so a test can tell whether only the client was closed or the
  // whole worker.
  void closeClient() override { journal_.Add("worker client closed"); }
  void Close() override { journal_.Add("worker closed"); }

 private:
  Journal& journal_;
  const bool terminated_;
};

}  // namespace vls::core::testing
