// The worker's loop and the service's client against each other, and each against a raw peer
// that writes and reads the frames itself, over connected pipe ends.
#include "agent/internal/session/secure/secure_rpc.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/session/secure/secure_backend_for_tests.hpp"
#include "agent/internal/session/secure/secure_checks.hpp"
#include "agent/internal/session/secure/secure_client.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

// A configuration that both sides accept; the é takes the handshake beyond ASCII text.
const SecureConfig kConfig{
    .session_id = 1, .technician_name = "Zoé Martin", .device_name = "PC-ACCUEIL", .control = true};

// Text that does not parse marks the test as failed but does not stop it: the caller goes on with
// an empty request.
SecureRequest request(std::string_view text) {
  auto req = base::json::Unmarshal<SecureRequest>(text, {.disallow_unknown_fields = true});
  EXPECT_TRUE(req) << text;
  return req ? *req : SecureRequest{};
}

// Builds a frame by hand: the type, the payload's length as four bytes with the lowest first, then
// the payload. For 'q' and {"op":"status"}, 15 bytes long, that is q, 0F 00 00 00 and the text, 20
// bytes in all. The payload is not checked, so tests can send records that the normal writer would
// not produce.
std::string frameBytes(char type, std::string_view payload) {
  std::string h(1, type);
  const auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return h + std::string(payload);
}

// A worker on a thread of its own, serving one end of a pipe with a scripted backend (or with
// a factory that fails); the other end is the test's.
class SecureRpcTest : public ::testing::Test {
 protected:
  SecureRpcTest() {
    auto [service, worker] = platform::NewFakePipePair(20, 10);
    service_ = std::make_unique<pipeSecureConn>(std::move(service));
    workerConn_ = std::make_unique<pipeSecureConn>(std::move(worker));
  }
  // The close has to come before the join: a worker waiting for a request returns only when the
  // pipe ends or its idle limit passes. After connect, service_ is empty and the client, a local
  // of the test body, is already gone.
  ~SecureRpcTest() override {
    if (service_) (void)service_->Close();
    if (worker_.joinable()) worker_.join();
  }

  // Both arguments are copied into the thread, which goes on running after this call returns.
  void startWorker(secureWorkerLimits limits = {}, bool buildFails = false) {
    worker_ = std::thread([this, limits, buildFails] {
      workerErr_ = runSecureRPC(
          *workerConn_,
          [this,
           buildFails](const SecureConfig& cfg) -> base::Result<std::unique_ptr<secureBackend>> {
            // Stored before the failure below, so even a worker without a backend leaves the
            // configuration it was given.
            built_ = cfg;
            if (buildFails) return base::Fail(base::New("OpenDesktop: accès refusé"));
            // The worker owns and destroys what the factory returns, so it gets a forwarding
            // wrapper; backend_ stays with the fixture, where the test can still inspect it after
            // the worker has ended.
            return std::unique_ptr<secureBackend>(
                std::make_unique<forwardingSecureBackend>(backend_));
          },
          limits);
    });
  }
  // The join makes it correct to read workerErr_ without a lock. It can be called once per worker,
  // and leaves the destructor nothing to join.
  base::Error workerEnd() {
    worker_.join();
    return workerErr_;
  }

  // Moves service_ into the client, so a test either connects or writes raw frames to service_,
  // not both.
  base::Result<std::unique_ptr<SecureWorkerClient>> connect(const SecureConfig& cfg = kConfig) {
    return NewSecureWorkerClient(std::move(service_), cfg);
  }

  // The worker thread uses this, workerConn_, workerErr_ and built_; the destructor joins it
  // before any of them is destroyed.
  scriptedSecureBackend backend_;
  std::unique_ptr<pipeSecureConn> service_;
  std::unique_ptr<pipeSecureConn> workerConn_;
  std::thread worker_;
  base::Error workerErr_;
  // The configuration as the factory received it, after the pipe and the checks; it keeps its
  // defaults when the factory was not called.
  SecureConfig built_;
};

TEST_F(SecureRpcTest, AHandshakeThenCallsUntilTheWorkerEndsTheSession) {
  startWorker();
  auto client = connect();
  ASSERT_TRUE(client) << client.error().message();
  // No lock is needed: the worker stored it before writing the handshake answer that connect has
  // waited for.
  EXPECT_EQ(built_, kConfig);

  auto status = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->active);
  // The handshake answer already carried epoch 2, and another look at an unchanged desktop leaves
  // it there.
  EXPECT_EQ(status->epoch, 2u);

  auto capture = (*client)->Call(base::Background(), request(R"({"op":"capture","level":2})"));
  ASSERT_TRUE(capture) << capture.error().message();
  EXPECT_EQ(capture->frame, backend_.frame);
  EXPECT_EQ(capture->cursor, "default");

  SecureRequest key;
  key.op = "input";
  // Sends back the epoch of the capture just answered.
  key.epoch = capture->epoch;
  key.input = protocol::InputMessage{.t = "kd", .c = "Enter"};
  auto typed = (*client)->Call(base::Background(), key);
  ASSERT_TRUE(typed) << typed.error().message();
  // A refused operation would still be a successful call, with the reason in error, so both have
  // to be checked.
  EXPECT_TRUE(typed->error.empty()) << typed->error;
  ASSERT_EQ(backend_.applied().size(), 1u);
  EXPECT_EQ(backend_.applied()[0].c, "Enter");

  // The banner's stop: the answer says terminated, and the worker stops after writing it.
  backend_.see({.active = true, .banner = true, .terminated = true, .generation = 1});
  auto ended = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
  ASSERT_TRUE(ended) << ended.error().message();
  EXPECT_TRUE(ended->terminated);
  EXPECT_EQ(ended->error, secure_error::kSessionEnded);
  EXPECT_FALSE(workerEnd());
  EXPECT_EQ(backend_.closes(), 1);

  // Nothing serves the pipe any more: the call fails and closes the client.
  auto after = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
  ASSERT_FALSE(after);
  // The other end closed the pipe, hence a broken pipe; a client that closed its own end gives
  // kErrorOperationAborted instead.
  EXPECT_EQ(platform::CodeOf(after.error()), platform::kErrorBrokenPipe) << after.error().message();
  EXPECT_FALSE((*client)->Close());  // already closed by the failure
}

TEST_F(SecureRpcTest, AWorkerWhoseBackendFailsAnswersUnavailableAndStops) {
  startWorker({}, /*buildFails=*/true);
  // The service's side by hand, to see the exact bytes.
  ASSERT_FALSE(writeSecureJSON(*service_, 'c', kConfig, secure_frame::kConfigLimit));
  auto answer = readSecureFrame(*service_, 'r', secure_frame::kResponseLimit);
  ASSERT_TRUE(answer) << answer.error().message();
  // Compares the bytes, which fixes the order of members and shows which ones are left out: active
  // is written even when false, while the empty frame and cursor are missing.
  EXPECT_EQ(*answer,
            R"({"active":false,"epoch":1,"terminated":true,"error":"worker_unavailable"})");
  const base::Error err = workerEnd();
  EXPECT_TRUE(base::Is(err, errSecureWorkerUnavailable));
  EXPECT_EQ(err.message(), "secure worker unavailable");  // the backend's own text stays inside
  // The factory failed, so there was no backend to close.
  EXPECT_EQ(backend_.closes(), 0);
}

// The same refusal as in the test before, seen through the client: it turns the terminated
// handshake answer into an error, and connect gives no client.
TEST_F(SecureRpcTest, TheClientReportsAnUnavailableWorker) {
  startWorker({}, /*buildFails=*/true);
  auto client = connect();
  ASSERT_FALSE(client);
  EXPECT_TRUE(base::Is(client.error(), errSecureWorkerUnavailable));
  EXPECT_TRUE(base::Is(workerEnd(), errSecureWorkerUnavailable));
}

TEST_F(SecureRpcTest, TheHandshakeAnswerOfAWorkingBackendCarriesEpochTwo) {
  startWorker();
  ASSERT_FALSE(writeSecureJSON(*service_, 'c', kConfig, secure_frame::kConfigLimit));
  auto answer = readSecureFrame(*service_, 'r', secure_frame::kResponseLimit);
  ASSERT_TRUE(answer);
  // No error and no terminated member, so the worker goes on to wait for requests; a refusal
  // carries epoch 1.
  EXPECT_EQ(*answer, R"({"active":true,"epoch":2})");
}

TEST_F(SecureRpcTest, ABadConfigEndsTheWorkerWithoutAnAnswer) {
  struct Case {
    std::string name;
    std::string bytes;
    base::Error want;
  };
  // The first two parse and fail in validateSecureConfig; the other two already fail while the
  // frame is read, one for its type and one for its member. In the raw string \t stays two
  // characters, a JSON escape, so the tab exists only after parsing.
  const std::vector<Case> cases = {
      {"session 0",
       frameBytes('c', R"({"session_id":0,"technician_name":"","device_name":"","control":true})"),
       errInvalidSession},
      {"a tab in a name",
       frameBytes('c',
                  R"({"session_id":1,"technician_name":"a\tb","device_name":"","control":true})"),
       errInvalidDisplayName},
      {"a request first", frameBytes('q', R"({"op":"status"})"), errSecureMessage},
      {"an unknown member", frameBytes('c', R"({"session_id":1,"admin":true})"), errSecurePayload},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [service, worker] = platform::NewFakePipePair(20, 10);
    pipeSecureConn serviceConn(std::move(service));
    pipeSecureConn workerConn(std::move(worker));
    base::Error err;
    // Set only inside the factory, to show that a bad configuration is refused before any backend
    // is built.
    bool built = false;
    std::thread t([&] {
      err = runSecureRPC(workerConn,
                         [&](const SecureConfig&) -> base::Result<std::unique_ptr<secureBackend>> {
                           built = true;
                           return base::Fail(base::New("unused"));
                         });
    });
    ASSERT_FALSE(secureWriteAll(serviceConn, c.bytes));
    char byte = 0;
    // Waits until runSecureRPC closes its end on the way out. An answer, even a refusal, would
    // make this read succeed and the test fail.
    auto n = serviceConn.Read(std::span<char>(&byte, 1));  // nothing comes: the pipe ends
    // The thread writes err and built, so they may be read only after this join.
    t.join();
    EXPECT_FALSE(n);
    EXPECT_TRUE(base::Is(err, c.want)) << err.message();
    EXPECT_FALSE(built);
  }
}

TEST_F(SecureRpcTest, TheClientChecksItsConfigBeforeSendingIt) {
  // The largest 32-bit value is refused as a session id, as 0 is in the test above.
  auto client = connect({.session_id = 4294967295u});
  ASSERT_FALSE(client);
  EXPECT_TRUE(base::Is(client.error(), errInvalidSession));
  // The pipe was closed without a byte: the worker's end sees it end.
  char byte = 0;
  // No worker thread runs in this test, so the test itself reads the worker's end.
  auto n = workerConn_->Read(std::span<char>(&byte, 1));
  ASSERT_FALSE(n);
  EXPECT_EQ(platform::CodeOf(n.error()), platform::kErrorBrokenPipe);
}

TEST_F(SecureRpcTest, ARequestBreakingTheRulesIsRefusedByTheClientWhichStaysOpen) {
  startWorker();
  auto client = connect();
  ASSERT_TRUE(client);
  // A status request may not carry an epoch. The refusal arrives as the call's error, not as a
  // response with invalid_request, which is how the worker reports a broken rule.
  auto refused = (*client)->Call(base::Background(), request(R"({"op":"status","epoch":3})"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), errInvalidStatusRequest));
  // A refused request leaves the connection usable, unlike a failed exchange, after which the
  // client is closed.
  auto status = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->epoch, 2u);
}

TEST_F(SecureRpcTest, TheWorkerAnswersABrokenRuleAndKeepsServing) {
  startWorker();
  ASSERT_FALSE(writeSecureJSON(*service_, 'c', kConfig, secure_frame::kConfigLimit));
  ASSERT_TRUE(readSecureFrame(*service_, 'r', secure_frame::kResponseLimit));
  // Written as raw bytes to get past the client, which checks requests before sending them. The
  // JSON is well formed and its members are known, so it reaches the engine, which refuses a
  // capture with an area.
  ASSERT_FALSE(secureWriteAll(*service_, frameBytes('q', R"({"op":"capture","area":[1,2,3,4]})")));
  auto refused = readSecureFrame(*service_, 'r', secure_frame::kResponseLimit);
  ASSERT_TRUE(refused);
  // Without terminated in the answer, the worker's loop goes on to the next request.
  EXPECT_EQ(*refused, R"({"active":true,"epoch":2,"error":"invalid_request"})");
  ASSERT_FALSE(secureWriteAll(*service_, frameBytes('q', R"({"op":"status"})")));
  auto status = readSecureFrame(*service_, 'r', secure_frame::kResponseLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, R"({"active":true,"epoch":2})");
}

TEST_F(SecureRpcTest, AnUnknownMemberInARequestEndsTheWorker) {
  startWorker();
  ASSERT_FALSE(writeSecureJSON(*service_, 'c', kConfig, secure_frame::kConfigLimit));
  ASSERT_TRUE(readSecureFrame(*service_, 'r', secure_frame::kResponseLimit));
  // Unlike a broken rule, an unknown member fails in readSecureJSON: the engine never sees the
  // request, no answer is written and the loop ends with that error.
  ASSERT_FALSE(secureWriteAll(*service_, frameBytes('q', R"({"op":"status","why":"not"})")));
  EXPECT_TRUE(base::Is(workerEnd(), errSecurePayload));
  EXPECT_EQ(backend_.closes(), 1);
}

TEST_F(SecureRpcTest, AWorkerWithoutRequestsEndsAfterItsIdleLimit) {
  // Only idle is shortened; the handshake keeps its default limit, so connecting does not have to
  // be quick.
  startWorker({.idle = 50ms});
  auto client = connect();
  ASSERT_TRUE(client);
  const base::Error err = workerEnd();
  EXPECT_TRUE(base::Is(err, platform::ErrTimeout)) << err.message();
  EXPECT_EQ(backend_.closes(), 1);
}

TEST_F(SecureRpcTest, AResponseThatCannotBeWrittenInTimeEndsTheWorker) {
  // A large frame into a pipe nobody reads: the write waits on the full buffer, past its limit.
  backend_.frame.assign(1 << 20, 7);
  startWorker({.write = 50ms});
  ASSERT_FALSE(writeSecureJSON(*service_, 'c', kConfig, secure_frame::kConfigLimit));
  // Takes the small handshake answer out of the pipe, so that the capture's response is what fills
  // it.
  ASSERT_TRUE(readSecureFrame(*service_, 'r', secure_frame::kResponseLimit));
  ASSERT_FALSE(secureWriteAll(*service_, frameBytes('q', R"({"op":"capture"})")));
  const base::Error err = workerEnd();
  EXPECT_TRUE(base::Is(err, platform::ErrTimeout)) << err.message();
}

// The service's client against a worker played by the test: it reads each request and answers
// with the next of `answers`, or never when there is none.
class ScriptedWorkerTest : public SecureRpcTest {
 protected:
  // Plays the handshake as a working backend would answer it, then answers request i with
  // answers[i]. Any failed read or write ends the thread, which is how it notices that the client
  // has closed.
  void play(std::vector<std::string> answers) {
    worker_ = std::thread([this, answers] {
      if (!readSecureFrame(*workerConn_, 'c', secure_frame::kConfigLimit)) return;
      if (secureWriteAll(*workerConn_, frameBytes('r', R"({"active":true,"epoch":2})"))) return;
      for (size_t i = 0;; ++i) {
        if (!readSecureFrame(*workerConn_, 'q', secure_frame::kRequestLimit)) return;
        // Signalled before the answer is sent or withheld, so a test that waits for it knows the
        // request has been read and the call is under way.
        requests_.Close();
        // With no answers the first request already stops here; with one, request 0 is answered
        // and a second would be left waiting.
        if (i >= answers.size()) {
          // Never answers: waits for the pipe's end.
          (void)readSecureFrame(*workerConn_, 'q', secure_frame::kRequestLimit);
          return;
        }
        if (secureWriteAll(*workerConn_, frameBytes('r', answers[i]))) return;
      }
    });
  }
  base::Event requests_;  // closed once a request has arrived
};

TEST_F(ScriptedWorkerTest, AMalformedResponseClosesTheClient) {
  // The first three answers parse and break a rule about their values; the last fails in parsing,
  // for its unknown member.
  const std::vector<std::pair<std::string, base::Error>> cases = {
      {R"({"active":true,"epoch":2,"error":"Stale"})", errInvalidSecureError},
      {R"({"active":true,"epoch":2,"cursor":"hand"})", errInvalidSecureResponse},
      {R"({"active":true,"epoch":0})", errInvalidSecureResponse},
      {R"({"active":true,"epoch":2,"extra":1})", errSecurePayload},
  };
  for (const auto& [answer, want] : cases) {
    SCOPED_TRACE(answer);
    auto [service, worker] = platform::NewFakePipePair(20, 10);
    // Each round needs a new pair: the client took the previous service end and closed it after
    // the bad answer.
    service_ = std::make_unique<pipeSecureConn>(std::move(service));
    workerConn_ = std::make_unique<pipeSecureConn>(std::move(worker));
    play({answer});
    auto client = connect();
    ASSERT_TRUE(client) << client.error().message();
    auto resp = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
    ASSERT_FALSE(resp);
    EXPECT_TRUE(base::Is(resp.error(), want)) << resp.error().message();
    // Closed: the next call fails on the pipe.
    auto next = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
    ASSERT_FALSE(next);
    EXPECT_EQ(platform::CodeOf(next.error()), platform::kErrorOperationAborted)
        << next.error().message();
    // Needed in each round: assigning to a std::thread that is still joinable ends the program,
    // and the next round replaces the workerConn_ this thread uses.
    worker_.join();
  }
}

TEST_F(ScriptedWorkerTest, TheEndOfTheCallsContextClosesTheClient) {
  play({});
  auto client = connect();
  ASSERT_TRUE(client);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancels only after the worker has read the request, so the call is ended during its exchange
  // and not before it starts.
  std::thread canceller([&, cancel = cancel] {
    requests_.Wait();
    cancel();
  });
  auto resp = (*client)->Call(ctx, request(R"({"op":"status"})"));
  canceller.join();
  ASSERT_FALSE(resp);
  auto next = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
  ASSERT_FALSE(next);
  // The client closed its own end when the call was cancelled; the scripted worker did not close
  // the pipe.
  EXPECT_EQ(platform::CodeOf(next.error()), platform::kErrorOperationAborted);
  // A context already ended: its own error, before anything is written.
  auto late = (*client)->Call(ctx, request(R"({"op":"status"})"));
  // The client is closed by now as well, so getting ErrCanceled and not kErrorOperationAborted
  // shows that the context is looked at before the pipe.
  EXPECT_TRUE(base::Is(base::ErrorOf(late), base::ErrCanceled));
}

TEST_F(ScriptedWorkerTest, ACallEndsAtTheContextsDeadlineWhenItComesFirst) {
  play({});
  auto client = connect();
  ASSERT_TRUE(client);
  // 100 ms is well below the two seconds the client itself would wait, so the context's deadline
  // decides.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 100ms);
  auto resp = (*client)->Call(ctx, request(R"({"op":"status"})"));
  cancel();
  ASSERT_FALSE(resp);
  auto next = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
  // Running out of time closes the client, as cancelling does: a late answer could otherwise be
  // taken for the next call's.
  EXPECT_FALSE(next);
}

TEST_F(ScriptedWorkerTest, ASilentWorkerFailsTheCallAfterTwoSeconds) {
  play({});
  auto client = connect();
  ASSERT_TRUE(client);
  // The background context has no deadline, so only the client's own limit can end this call. The
  // test checks the kind of error, not the time that passed.
  auto resp = (*client)->Call(base::Background(), request(R"({"op":"status"})"));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(base::Is(resp.error(), platform::ErrTimeout)) << resp.error().message();
}

}  // namespace
}  // namespace vls::session
