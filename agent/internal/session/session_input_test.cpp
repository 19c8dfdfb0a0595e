// A session's input without a sink of its own.
#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_desktop.hpp"
#include "agent/internal/platform/system.hpp"
#include "agent/internal/session/input/injector.hpp"
#include "agent/internal/session/session.hpp"
#include "agent/internal/session/session_fakes_for_tests.hpp"

namespace vls::session {
namespace {

protocol::InputMessage Message(std::string t) {
  protocol::InputMessage m;
  m.t = std::move(t);
  return m;
}
protocol::InputMessage Key(std::string code) {
  protocol::InputMessage m = Message("kd");
  m.c = std::move(code);
  return m;
}

// The no-op sink is what a session holds when it is given none (the login screen's, whose input
// goes to the secure worker): the technician's keys and clicks, and the release of everything
// at the end, reach no synthetic input of the system, which the same events through an Injector
// over that input do reach.
TEST(NoInjector, DoesNothing) {
  struct Case {
    const char* name;
    bool injector;  // the session is given an Injector over the system's input
    bool sent;
  };
  for (const Case& c : {Case{"no sink of its own", false, false},
                        Case{"an injector over the system's input", true, true}}) {
    auto input = std::make_shared<platform::FakeSyntheticInput>();
    platform::System system;
    system.synthetic_input = input;
    SessionParts parts;
    parts.control = true;
    parts.ui = std::make_shared<uiHandle>();
    parts.ui->done.Close();
    parts.cap = std::make_unique<testing::ScriptedCapturer>(
        [](int, bool) -> base::Result<std::optional<Frame>> { return std::optional<Frame>(); });
    if (c.injector) {
      parts.inj = std::make_unique<Injector>(*input, [](int64_t x, int64_t y) {
        return std::pair<int32_t, int32_t>(static_cast<int32_t>(x), static_cast<int32_t>(y));
      });
    }
    parts.system = &system;
    Session session(std::move(parts));
    protocol::InputMessage press = Message("pb");
    press.b = "left";
    press.d = true;
    protocol::InputMessage move = Message("pm");
    move.x = 100;
    move.y = 200;
    for (const protocol::InputMessage& msg : {Key("KeyA"), move, press, Message("rel")}) {
      session.inputFrom(msg, nullptr, false);
    }
    session.inputFrom(Key("ShiftLeft"), nullptr, false);
    session.Close();  // releases what is still held
    EXPECT_EQ(!input->Calls().empty(), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace vls::session
