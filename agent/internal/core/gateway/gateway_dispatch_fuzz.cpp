// libFuzzer target: what a gateway sends on a live connection, over any bytes. The input is a
// sequence of frames, each fed to a connection (conn::run) through a scripted socket; the
// connection dispatches them to the real help desk and command runner, then reads the close
// that follows the last frame. Built only with VLS_FUZZ.
//
// A frame is a header of three bytes, then its payload: the first byte's two low bits say what
// it is (0 or 1: a binary message, 2: a text message, 3: a close from the gateway), the next two
// are a little-endian number: the payload's length (a binary or text message), the status
// (a close, which has no payload). A last frame longer than what is left takes what is left.
// fuzz_seeds/make_gateway_dispatch_fuzz.py writes the seeds in this form.
//
// Properties: run ends with the error the frames call for (the first frame that is no HelloAck,
// the first that ends the read task, else the closing frame of the script); every message the
// agent wrote decodes and the first is its Hello; the session "s-1" was cancelled, the update
// hint raised, the offers handed to the broker and the inventory reports sent exactly as the
// frames read before the end ask.
//
// The connection's services are a small stand-in of the Agent's (its state, hash, busy flag and
// sessions as the Agent keeps them): the Agent itself would bring in the whole session stack,
// which nothing here reaches. Offers go to a broker that only counts them.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "agent/internal/config/load.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/commands/command_runner.hpp"
#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/core/gateway/conn.hpp"
#include "agent/internal/core/gateway/scripted_socket_for_tests.hpp"
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/core/neighbours/errors.hpp"
#include "agent/internal/core/neighbours/version.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/logging/writer.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_system_info.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"

namespace {

using namespace vls;
using Body = agentv1::Envelope::BodyCase;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kText = 2;
constexpr uint8_t kClose = 3;
constexpr uint16_t kScriptEnd = 1000;  // the close that follows the last frame
constexpr const char* kLiveSession = "s-1";

struct Frame {
  uint8_t kind = kBinary;
  uint16_t number = 0;  // a close's status
  std::string payload;
};

std::vector<Frame> FramesOf(const uint8_t* data, size_t size) {
  std::vector<Frame> frames;
  size_t at = 0;
  while (size - at >= 3) {
    Frame frame;
    frame.kind = data[at] & 3;
    if (frame.kind == 1) frame.kind = kBinary;
    frame.number = static_cast<uint16_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (frame.kind != kClose) {
      size_t length = std::min<size_t>(frame.number, size - at);
      frame.payload.assign(reinterpret_cast<const char*>(data) + at, length);
      at += length;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// What the frames call for, read as the connection reads them.
struct Expected {
  // How run ends: a close status, revocation, or an error of this text.
  std::optional<uint16_t> close;
  bool revoked = false;
  std::string message;
  bool sessionClosed = false;
  bool updateHint = false;
  size_t offers = 0;
  size_t inventories = 0;
};

Expected Expect(const std::vector<Frame>& frames) {
  Expected want;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    const bool first = i == 0;
    if (frame.kind == kClose) {
      // Only the read task, after the acknowledgement, reads 4403 as a revocation.
      if (!first && frame.number == core::kCloseRevoked) {
        want.revoked = true;
      } else {
        want.close = frame.number;
      }
      return want;
    }
    if (frame.kind == kText) {
      want.message = "trame texte inattendue";
      return want;
    }
    agentv1::Envelope envelope;
    if (base::Error err = agentv1::Decode(frame.payload, envelope)) {
      want.message = err.message();
      return want;
    }
    if (first) {
      if (envelope.body_case() != Body::kHelloAck) {
        want.message = "HelloAck attendu";
        return want;
      }
      if (envelope.hello_ack().inventory_requested()) ++want.inventories;
      continue;
    }
    switch (envelope.body_case()) {
      case Body::kHeartbeatAck:
        if (envelope.heartbeat_ack().update_available()) want.updateHint = true;
        break;
      case Body::kInventoryRequest:
        ++want.inventories;
        break;
      case Body::kSessionOffer:
        ++want.offers;
        break;
      case Body::kSessionClose:
        if (envelope.session_close().session_id() == kLiveSession) want.sessionClosed = true;
        break;
      case Body::kGoingAway:
        want.message = "le serveur demande une reconnexion";
        return want;
      default:
        break;
    }
  }
  want.close = kScriptEnd;
  return want;
}

bool EndsAsExpected(const base::Error& err, const Expected& want) {
  if (!err) return false;
  if (want.revoked) return base::Is(err, core::errRevoked);
  if (base::Is(err, core::errRevoked)) return false;
  if (want.close) return core::isClose(err, *want.close);
  return err.message() == want.message;
}

// The log's records are formatted, then dropped.
class DroppingWriter final : public logging::Writer {
 public:
  logging::WriteResult Write(std::string_view data) override { return {data.size(), {}}; }
};

// Counts the offers, each on the task the connection gives it.
class CountingBroker final : public core::SessionBroker {
 public:
  void onSessionOffer(const base::Context&, core::GatewayLink&,
                      const agentv1::SessionOffer&) override {
    ++offers;
  }
  std::atomic<size_t> offers{0};
};

// The Agent's services as the connection uses them, with the enrolled state written as the Agent
// writes it.
class Services final : public core::AgentServices {
 public:
  Services(core::AgentBasics basics, config::State state)
      : basics_(std::move(basics)), state_(std::move(state)) {}

  const core::AgentBasics& basics() const override { return basics_; }
  std::shared_ptr<platform::KeyStorage> keys() const override { return nullptr; }
  void setHealth(const std::string&, const std::string&, const config::State*, X509*) override {}
  void heartbeatHealth() override {}
  bool sleep(const base::Context& ctx, base::Duration) override { return !ctx.Err(); }
  config::State enrolledState() const override {
    std::lock_guard lock(mu_);
    return state_;
  }
  base::Error updateEnrolledState(const std::function<bool(config::State&)>& change) override {
    std::lock_guard lock(mu_);
    if (!change(state_)) return {};
    return config::SaveState(basics_.paths, state_);
  }
  std::string inventoryHash() const override {
    std::lock_guard lock(mu_);
    return hash_;
  }
  void setInventoryHash(std::string hash) override {
    std::lock_guard lock(mu_);
    hash_ = std::move(hash);
  }
  bool tryTakeBusy() override {
    bool expected = false;
    return busy_.compare_exchange_strong(expected, true);
  }
  void releaseBusy() override { busy_ = false; }
  std::optional<base::CancelFunc> sessionCancel(const std::string& id) override {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
  }
  core::HelpDesk* helpDesk() const override { return help.get(); }
  core::CommandRunner* commands() const override { return runner.get(); }
  core::SessionBroker* sessionOffers() const override { return broker.get(); }
  core::UpdatePoller* updatePoller() const override { return nullptr; }

  void addSession(const std::string& id, base::CancelFunc cancel) {
    std::lock_guard lock(mu_);
    sessions_[id] = std::move(cancel);
  }

  std::shared_ptr<core::helpDesk> help;
  std::shared_ptr<core::commandRunner> runner;
  std::shared_ptr<CountingBroker> broker;

 private:
  const core::AgentBasics basics_;
  mutable std::mutex mu_;
  config::State state_;
  std::string hash_;
  std::atomic<bool> busy_{false};
  std::map<std::string, base::CancelFunc> sessions_;
};

// The data folder of this process, emptied before every input so that no file of one input
// (journal, help records, state) is read by the next, and removed when the process exits. In
// memory when the system has /dev/shm: every record is written with fsync.
std::filesystem::path TempRoot() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

struct DataFolder {
  const std::filesystem::path path =
      TempRoot() / ("gateway_dispatch_fuzz." + std::to_string(getpid()));
  ~DataFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& DataDir() {
  static const DataFolder folder;
  return folder.path;
}

config::State EnrolledState() {
  config::State st;
  st.agent_id = "agt-1";
  st.status = "ACTIVE";
  st.display_name = "PC-ACCUEIL";
  st.organization_name = "Cabinet Martin";
  st.site_name = "Lyon";
  st.gateway_url = "wss://127.0.0.1:8443/agent/v1/connect";
  st.key_provider = std::string(platform::kSoftwareKeyStorageProvider);
  st.key_name = "fuzz";
  st.key_machine = true;
  return st;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Frame> frames = FramesOf(data, size);
  const Expected want = Expect(frames);

  std::error_code ec;
  std::filesystem::remove_all(DataDir(), ec);
  const config::Paths paths = config::NewPaths(DataDir());
  std::filesystem::create_directories(paths.StateDir);

  base::FakeClock clock(base::Time::Unix(1767225600));  // timers fire only when moved on
  base::FakeRandom random;
  std::vector<std::shared_ptr<logging::Writer>> writers{std::make_shared<DroppingWriter>()};
  core::AgentBasics basics{paths, logging::New(logging::Level::kInfo, writers, clock), &clock,
                           &random, true};
  Services services(basics, EnrolledState());
  services.help = std::make_shared<core::helpDesk>(basics, core::kVersion, core::kSupportPhone);
  services.runner = std::make_shared<core::commandRunner>(basics);
  services.broker = std::make_shared<CountingBroker>();
  auto [session, endSession] = base::WithCancel(base::Background());
  services.addSession(kLiveSession, endSession);

  auto registry = std::make_shared<platform::FakeRegistry>();
  core::ConnDeps deps;
  deps.sources.registry = registry;
  deps.sources.system_info = std::make_shared<platform::FakeSystemInfo>();
  deps.sources.clock = &clock;
  deps.registry = registry;

  auto socket = std::make_shared<core::testing::ScriptedSocket>();
  for (const Frame& frame : frames) {
    if (frame.kind == kClose) {
      socket->PushClose(frame.number, "");
    } else if (frame.kind == kText) {
      socket->PushText(frame.payload);
    } else {
      socket->PushBinary(frame.payload);
    }
  }
  socket->PushClose(kScriptEnd, "fin du script");

  core::conn connection(services, socket, identity::ClientCertificate(), config::CertPool(),
                        std::move(deps));
  const base::Error err = connection.run(base::Background());

  if (!EndsAsExpected(err, want)) __builtin_trap();
  const std::vector<agentv1::Envelope> written = socket->Written();
  if (socket->Undecodable() != 0 || written.empty() || !written.front().has_hello()) {
    __builtin_trap();
  }
  if (static_cast<bool>(session.Err()) != want.sessionClosed) __builtin_trap();
  if (connection.updateHint().IsRaised() != want.updateHint) __builtin_trap();
  if (services.broker->offers != want.offers) __builtin_trap();
  if (socket->Count(Body::kInventoryReport) != want.inventories) __builtin_trap();
  // The link refuses to send once run has returned.
  agentv1::Envelope late;
  late.mutable_heartbeat()->set_seq(1);
  if (!connection.send(base::Background(), late) || socket->Written().size() != written.size()) {
    __builtin_trap();
  }
  endSession();
  return 0;
}
