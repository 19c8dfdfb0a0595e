// The cases every backend of the desktops (Desktops with its InputDesktop) passes. A backend's
// test file includes this header and runs them with its own backend:
// INSTANTIATE_TEST_SUITE_P(Name, DesktopsSuite, Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "agent/internal/platform/desktops.hpp"
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct DesktopsBackend {
  std::string name;  // the instantiation's label
  // Why this process cannot play the part the cases need (a process of the interactive window
  // station, on its "Default" desktop, which takes the input); "" when it can.
  std::string (*unavailable)(const std::filesystem::path& root);
  // The facilities of such a process; a backend that keeps files puts them under `root`, a fresh
  // folder for each case.
  std::shared_ptr<Desktops> (*desktops)(const std::filesystem::path& root);
  std::shared_ptr<InputDesktop> (*input_desktop)(const std::filesystem::path& root);
  // Gives the input to another desktop, as the system does at a switch, and returns that
  // desktop's name; back: gives it to "Default" again. A base::Error whose message says why when
  // this system cannot switch.
  base::Result<std::string> (*switch_input)(const std::filesystem::path& root, bool back);
  // Lets the switch callbacks of the calling thread's hooks run for about `wait` (on Windows they
  // come through the installing thread's message loop).
  void (*deliver_callbacks)(std::chrono::milliseconds wait);
};

inline void PrintTo(const DesktopsBackend& backend, std::ostream* out) { *out << backend.name; }

class DesktopsSuite : public ::testing::TestWithParam<DesktopsBackend> {
 protected:
  void SetUp() override {
    if (std::string why = GetParam().unavailable(root_.path()); !why.empty()) GTEST_SKIP() << why;
    desktops_ = GetParam().desktops(root_.path());
    input_ = GetParam().input_desktop(root_.path());
  }

  // Lets the callbacks run until `calls` reaches `at_least`, for at most about 10 s: whether it
  // did.
  bool DeliverUntil(const std::atomic<int>& calls, int at_least) {
    return base::testing::Eventually([&] {
      if (calls.load() >= at_least) return true;
      GetParam().deliver_callbacks(std::chrono::milliseconds(50));
      return false;
    });
  }

  TempDirForTests root_;
  std::shared_ptr<Desktops> desktops_;
  std::shared_ptr<InputDesktop> input_;
};

TEST_P(DesktopsSuite, TheProcessStartsOnDefaultOfTheInteractiveStation) {
  EXPECT_EQ(desktops_->ProcessStationName(), kInteractiveStation);
  const DesktopHandle thread = desktops_->ThreadDesktop();
  ASSERT_NE(thread, 0u);
  EXPECT_EQ(desktops_->DesktopName(thread), kDefaultDesktop);
  EXPECT_EQ(desktops_->ThreadDesktop(), thread) << "the same handle at each call";

  auto input = desktops_->OpenInputDesktop(kDesktopReadObjects);
  ASSERT_TRUE(input) << input.error().message();
  EXPECT_EQ(desktops_->DesktopName(*input), kDefaultDesktop);
  EXPECT_FALSE(desktops_->CloseDesktop(*input));
  auto name = input_->Name();
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, kDefaultDesktop);
}

// Opened by name without regard to case, a desktop names itself in its own spelling; each handle
// closes once.
TEST_P(DesktopsSuite, DesktopsOpenByNameAndCloseOnce) {
  const uint32_t access = kDesktopReadObjects | kDesktopCreateWindow | kDesktopWriteObjects;
  for (const char* spelling : {"Default", "default", "DEFAULT"}) {
    auto desk = desktops_->OpenDesktop(spelling, access);
    ASSERT_TRUE(desk) << spelling << ": " << desk.error().message();
    EXPECT_NE(*desk, 0u);
    EXPECT_EQ(desktops_->DesktopName(*desk), kDefaultDesktop) << spelling;
    EXPECT_FALSE(desktops_->CloseDesktop(*desk)) << spelling;
    EXPECT_TRUE(desktops_->CloseDesktop(*desk)) << spelling << ": closed once";
  }
  auto missing = desktops_->OpenDesktop("Bureau-inexistant-7", kDesktopReadObjects);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), ErrNotExist)) << missing.error().message();
}

// A thread attached to a desktop is on it until it leaves; the other threads are not.
TEST_P(DesktopsSuite, AttachmentIsPerThread) {
  auto desk = desktops_->OpenDesktop(kDefaultDesktop, kDesktopReadObjects | kDesktopCreateWindow);
  ASSERT_TRUE(desk) << desk.error().message();
  const DesktopHandle startup = desktops_->ThreadDesktop();
  std::thread attached([&] {
    base::Error err = desktops_->SetThreadDesktop(*desk);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(desktops_->ThreadDesktop(), *desk);
    EXPECT_EQ(desktops_->DesktopName(desktops_->ThreadDesktop()), kDefaultDesktop);
    std::thread([&] { EXPECT_NE(desktops_->ThreadDesktop(), *desk) << "not inherited"; }).join();
    ASSERT_FALSE(desktops_->SetThreadDesktop(startup)) << "back on the startup desktop";
  });
  attached.join();
  EXPECT_EQ(desktops_->ThreadDesktop(), startup);
  EXPECT_FALSE(desktops_->CloseDesktop(*desk));
  std::thread([&] {
    EXPECT_TRUE(desktops_->SetThreadDesktop(*desk)) << "a closed handle attaches nothing";
    EXPECT_EQ(desktops_->ThreadDesktop(), startup);
  }).join();
}

TEST_P(DesktopsSuite, AHookIsRemovedOnce) {
  std::atomic<int> calls = 0;
  auto hook = desktops_->WatchDesktopSwitches([&calls] { calls.fetch_add(1); });
  ASSERT_TRUE(hook) << hook.error().message();
  EXPECT_NE(*hook, 0u);
  EXPECT_TRUE(desktops_->UnhookWinEvent(*hook));
  EXPECT_FALSE(desktops_->UnhookWinEvent(*hook)) << "removed once";
  EXPECT_EQ(calls.load(), 0) << "no switch, no call";
}

// Each switch of the input desktop calls every hook until it is removed; the input desktop is
// then the one switched to, through both facilities.
TEST_P(DesktopsSuite, TheHookCallsAtEachSwitchUntilRemoved) {
  std::atomic<int> first = 0;
  std::atomic<int> second = 0;
  auto one = desktops_->WatchDesktopSwitches([&first] { first.fetch_add(1); });
  ASSERT_TRUE(one) << one.error().message();
  auto two = desktops_->WatchDesktopSwitches([&second] { second.fetch_add(1); });
  ASSERT_TRUE(two) << two.error().message();

  base::Result<std::string> away = GetParam().switch_input(root_.path(), false);
  if (!away) {
    desktops_->UnhookWinEvent(*one);
    desktops_->UnhookWinEvent(*two);
    GTEST_SKIP() << away.error().message();
  }
  EXPECT_TRUE(DeliverUntil(first, 1));
  EXPECT_TRUE(DeliverUntil(second, 1));
  auto name = input_->Name();
  EXPECT_EQ(name.value_or("unreadable"), *away);
  auto input = desktops_->OpenInputDesktop(kDesktopReadObjects);
  if (input) {
    EXPECT_EQ(desktops_->DesktopName(*input), *away);
    EXPECT_FALSE(desktops_->CloseDesktop(*input));
  } else {
    // The secure desktop opens for none but the system's processes.
    EXPECT_TRUE(base::Is(input.error(), ErrAccessDenied)) << input.error().message();
  }

  EXPECT_TRUE(desktops_->UnhookWinEvent(*one));
  ASSERT_TRUE(GetParam().switch_input(root_.path(), true));
  EXPECT_TRUE(DeliverUntil(second, 2));
  EXPECT_EQ(input_->Name().value_or("unreadable"), kDefaultDesktop);
  EXPECT_TRUE(desktops_->UnhookWinEvent(*two));
  // The removed hook missed the switch back: given the same time again, it stays silent.
  GetParam().deliver_callbacks(std::chrono::milliseconds(600));
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.load(), 2);
}

}  // namespace vls::platform
