/*
 * Checks the naming, access and process checks of the helper pipe against a fake in memory,
 * without a real process or system pipe. The fake records the names opened and the descriptors
 * created, so a test can tell a request refused beforehand from one that reached the system. It
 * also reports the client and server process ids that a test chooses, which lets one thread play
 * both the service and its child. Errors are compared by identity or code, and some by their exact
 * French text.
 */
#include "agent/internal/session/pipes/helper_pipe.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/platform/sid_text.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::session {
namespace {

const std::string kDigits = "0123456789abcdef0123456789abcdef";

TEST(HelperPipeTest, OpenChecksTheNameAndTheServiceIdBeforeOpening) {
  struct Case {
    std::string name;
    uint32_t service;
    bool opened;  // reached the system's open
  };
  // Upper-case digits are accepted on opening, although NewHelperPipe makes lower-case names.
  std::string upper = kDigits;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string prefix(kHelperPipePrefix);
  // Apart from the service id 0, each refused name breaks one rule: its length (31, 33 or 34
  // digits), its alphabet or its exact prefix.
  const std::vector<Case> cases = {
      {prefix + kDigits, 77, true},
      {prefix + upper, 77, true},
      {prefix + kDigits.substr(1), 77, false},        // 31 digits
      {prefix + kDigits + "0", 77, false},            // 33 digits
      {prefix + kDigits.substr(1) + "g", 77, false},  // not hexadecimal
      {prefix + "0123456789012345678901234567890123", 77, false},
      {"\\\\.\\pipe\\velistosession-" + kDigits, 77, false},  // the prefix as it is written
      {prefix + kDigits, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.service));
    // A new fake for each case, so that Opens() holds nothing from the case before.
    platform::FakeNamedPipes pipes;
    auto end = OpenHelperPipe(pipes, c.name, c.service);
    ASSERT_FALSE(end);  // nothing serves the name
    // Nothing serves these names, so both outcomes are errors. ErrNotExist with one recorded open
    // means that the checks passed; errInvalidHelperPipe with none means that they stopped the
    // call.
    if (c.opened) {
      EXPECT_TRUE(base::Is(end.error(), platform::ErrNotExist)) << end.error().message();
      EXPECT_EQ(pipes.Opens(), std::vector<std::string>{c.name});
    } else {
      EXPECT_TRUE(base::Is(end.error(), errInvalidHelperPipe));
      EXPECT_EQ(end.error().message(), "canal helper invalide");
      EXPECT_TRUE(pipes.Opens().empty());
    }
  }
}

TEST(HelperPipeTest, ANewPipeHasAFreshNameAndAnAccessListForItsUserAlone) {
  platform::FakeNamedPipes pipes;
  auto first = NewHelperPipe(pipes, "S-1-5-21-1-2-3-1001");
  auto second = NewHelperPipe(pipes, "S-1-5-18");
  ASSERT_TRUE(first && second);
  const std::string prefix(kHelperPipePrefix);
  for (const auto* pipe : {first->get(), second->get()}) {
    ASSERT_EQ(pipe->Name.size(), prefix.size() + 32);
    EXPECT_EQ(pipe->Name.substr(0, prefix.size()), prefix);
    EXPECT_EQ(pipe->Name.find_first_not_of("0123456789abcdef", prefix.size()), std::string::npos);
  }
  EXPECT_NE((*first)->Name, (*second)->Name);
  auto creates = pipes.Creates();
  // The system account gets full access and the given user read and write. For S-1-5-18, which is
  // the system account itself, both entries are still written.
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(creates[0].sddl, "D:P(A;;GA;;;SY)(A;;GRGW;;;S-1-5-21-1-2-3-1001)");
  EXPECT_EQ(creates[1].sddl, "D:P(A;;GA;;;SY)(A;;GRGW;;;S-1-5-18)");
}

TEST(HelperPipeTest, ASidThatIsNoSidOrACreationFailureIsReturnedUnchanged) {
  platform::FakeNamedPipes pipes;
  // The fourth text starts with a valid SID but carries on in descriptor syntax: pasted in as it
  // is, it would add an entry giving everyone full access. The whole text must therefore parse as
  // a SID.
  for (std::string_view sid : {"", "S-1-", "S-1-5-x", "S-1-5-18)(A;;GA;;;WD", "X-1-5-18"}) {
    auto pipe = NewHelperPipe(pipes, sid);
    ASSERT_FALSE(pipe) << sid;
    EXPECT_EQ(platform::CodeOf(pipe.error()), platform::kErrorInvalidSid) << sid;
  }
  EXPECT_TRUE(pipes.Creates().empty());
  pipes.create_error = platform::ErrAccessDenied;
  auto pipe = NewHelperPipe(pipes, "S-1-5-18");
  ASSERT_FALSE(pipe);
  EXPECT_TRUE(base::Is(pipe.error(), platform::ErrAccessDenied));
}

TEST(HelperPipeTest, AcceptTakesOnlyTheExpectedChildAndOpenOnlyTheExpectedService) {
  platform::FakeNamedPipes pipes;
  pipes.client_pid = 4100;
  pipes.server_pid = 900;
  struct Case {
    uint32_t expected_child;
    uint32_t service;
    bool accepted;
    bool opened;
  };
  // The fake reports client 4100 and server 900. Expecting child 4101 fails the accept alone, and
  // expecting service 901 fails the open alone. An expected child of 0 is no wildcard: it is
  // refused like any other mismatch.
  for (const Case& c : {Case{4100, 900, true, true}, Case{4101, 900, false, true},
                        Case{0, 900, false, true}, Case{4100, 901, true, false}}) {
    SCOPED_TRACE(std::to_string(c.expected_child) + " " + std::to_string(c.service));
    auto pipe = NewHelperPipe(pipes, "S-1-5-18");
    ASSERT_TRUE(pipe);
    // The client connects before Accept, since both run on this thread and the background context
    // would never end the wait.
    auto child = OpenHelperPipe(pipes, (*pipe)->Name, c.service);
    EXPECT_EQ(static_cast<bool>(child), c.opened);
    if (!c.opened) {
      EXPECT_EQ(child.error().message(), "processus service inattendu");
    }
    auto server = (*pipe)->Accept(base::Background(), c.expected_child);
    EXPECT_EQ(static_cast<bool>(server), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(server.error().message(), "processus helper inattendu");
    }
    (*pipe)->Close();
  }
}

TEST(HelperPipeTest, AcceptUnderAnEndedContextReturnsItsErrorAtOnce) {
  platform::FakeNamedPipes pipes;
  auto pipe = NewHelperPipe(pipes, "S-1-5-18");
  ASSERT_TRUE(pipe);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before Accept, with no client connecting: the context is what must end the call.
  cancel();
  auto end = (*pipe)->Accept(ctx, 2);
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), base::ErrCanceled));
}

}  // namespace
}  // namespace vls::session
