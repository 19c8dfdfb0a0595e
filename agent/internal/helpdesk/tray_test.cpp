/*
 * Checks the tray, its texts and its promotion against fakes of the window system, the shell, the
 * registry and the known folders. TrayRig wires a Tray to these fakes and passes messages straight
 * to wndProc, so no message loop or second thread runs. Tests then compare the fakes' call logs,
 * the Tray's public fields and the saved preferences with what is expected. Posted messages are
 * recorded but not dispatched, so a test that delivers a frame must send the wake itself.
 */
#include "agent/internal/helpdesk/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/helpdesk/help_form.hpp"
#include "agent/internal/helpdesk/prefs.hpp"
#include "agent/internal/helpdesk/tray_promotion.hpp"
#include "agent/internal/helpdesk/tray_texts.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/fake/fake_known_folders.hpp"
#include "agent/internal/platform/fake/fake_notification_area.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_this_process.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The tips are spelled out here rather than built with tipText, so a change of wording there makes
// the tests fail.
const char kConnectedTip[] = "VELISTO\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A";
const char kOfflineTip[] =
    "VELISTO — hors connexion\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A";
const char kWelcome[] =
    "balloon=VELISTO est actif sur ce PC|Un problème informatique ? Cliquez sur cette icône ou "
    "appuyez sur Ctrl + Alt + A pour demander de l'aide à ORVANE. flags=0x1";

Frame InfoFrame(std::string device, bool connected) {
  return {.Type = "info",
          .Info = Info{.Device = std::move(device),
                       .Organization = "Cabinet Durand",
                       .Connected = connected,
                       .Version = "1.4.0",
                       .Phone = "01 00 00 00 00"}};
}
// One conversation for each count, with ids by position: {1, 0, 2} gives r0, r1 and r2 and an
// unread sum of 3.
Frame ChatsFrame(std::vector<int> unread) {
  Frame f{.Type = "chats"};
  for (std::size_t i = 0; i < unread.size(); ++i) {
    f.Chats.push_back({.RequestID = "r" + std::to_string(i), .Unread = unread[i]});
  }
  return f;
}
Frame ResultFrame(std::string id, std::string status, std::string reference, std::string message) {
  return {.Type = "result",
          .Result = Result{.ID = std::move(id),
                           .Status = std::move(status),
                           .Reference = std::move(reference),
                           .Message = std::move(message)}};
}

// A tray over the fakes, run from a development build unless told otherwise.
class TrayRig {
 public:
  // The temporary APPDATA keeps each rig's preferences apart from those of other tests. The
  // default executable lies outside the program files folder, so start sets no promotion timer.
  explicit TrayRig(std::filesystem::path exe = "C:\\dev\\build\\vls-agent.exe") : process(exe) {
    env.Set("APPDATA", dir.path().string());
    folders.folders[platform::KnownFolder::kProgramFiles] = "C:\\Program Files";
  }

  // Follows the order of RunTray: the saved welcome flag, the Desk slot, create, then start. A
  // test that needs another starting state must arrange the fakes before this call.
  Tray& Start() {
    tray = std::make_shared<Tray>(desk, Facilities(), 96);
    tray->welcomed = LoadPrefs(env).Welcomed;
    desk.live(WindowKind::kTray) = tray;
    EXPECT_FALSE(tray->create());
    tray->start();
    return *tray;
  }
  // The struct refers to the rig's own members, so a Tray made from it must not be used after the
  // rig is gone.
  TrayFacilities Facilities() {
    return {.ui = f.ui,
            .gdi = f.gdi,
            .shell = shell,
            .registry = registry,
            .folders = folders,
            .env = env,
            .process = process};
  }
  // Reads what the shell fake holds for the icon, not what the Tray would compute, so an update
  // that was not sent shows up as an old tip.
  std::string Tip() {
    auto icon = shell.Icon(tray->hwnd, kIconId);
    return icon ? icon->Tip : "(no icon)";
  }
  platform::LResult Send(std::uint32_t message, platform::WParam w = 0, platform::LParam l = 0) {
    return tray->wndProc(tray->hwnd, message, w, l);
  }
  // Keeps each matching call from "balloon=" to its end, so the comparisons leave out the action
  // and the tip before it.
  std::vector<std::string> Balloons() {
    std::vector<std::string> out;
    for (const std::string& call : shell.Calls()) {
      const auto at = call.find("balloon=");
      if (at != std::string::npos) out.push_back(call.substr(at));
    }
    return out;
  }

  // The order of these members matters: desk is built from f.kit and env, and destruction runs
  // backwards, so tray and desk go before the fakes they refer to.
  winui::FakeKit f;
  platform::TempDirForTests dir;
  platform::FakeEnvironment env;
  platform::FakeNotificationArea shell;
  platform::FakeRegistry registry;
  platform::FakeKnownFolders folders;
  platform::FakeThisProcess process;
  Desk desk{f.kit, env};
  std::shared_ptr<Tray> tray;
};

TEST(TrayTextsTest, TipAndMenuEntryByUnreadSumAndConnection) {
  const Info none;
  const Info offline{.Device = "PC-03", .Connected = false};
  const Info unnamed_offline{.Device = "", .Connected = false};
  const Info online{.Device = "PC-03", .Connected = true};
  struct Case {
    Info info;
    int unread;
    std::string tip;
    std::string menu;
  };
  // Unread messages win over the offline tip, as {offline, 1} shows. The offline tip also needs a
  // device name, so unnamed_offline reads like a connected one, and a negative sum counts as no
  // messages.
  const std::vector<Case> cases = {
      {none, 0, kConnectedTip, "Mes demandes"},
      {online, 0, kConnectedTip, "Mes demandes"},
      {offline, 0, kOfflineTip, "Mes demandes"},
      {unnamed_offline, 0, kConnectedTip, "Mes demandes"},
      {offline, 1, "VELISTO\n1 nouveau(x) message(s) d'ORVANE : cliquez ici",
       "Mes demandes (1 nouveau message)"},
      {online, 3, "VELISTO\n3 nouveau(x) message(s) d'ORVANE : cliquez ici",
       "Mes demandes (3 nouveaux messages)"},
      {online, -2, kConnectedTip, "Mes demandes"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tipText(c.info, c.unread), c.tip) << c.unread;
    EXPECT_EQ(requestsMenuLabel(c.unread), c.menu) << c.unread;
  }
  EXPECT_EQ(unreadSum({}), 0);
  EXPECT_EQ(unreadSum({{.Unread = 1}, {.Unread = 0}, {.Unread = 2}}), 3);
}

TEST(TrayTextsTest, CutsNeverSplitASurrogatePair) {
  // 62 units, then an emoji (two units): 63 units keep only the first 62.
  const std::string title = std::string(62, 'a') + "😀";
  // The emoji would take units 63 and 64. A limit of 63 would keep half of it, so it is dropped
  // whole; a limit of 64 keeps it.
  EXPECT_EQ(platform::CutToUTF16Units(title, 63), std::string(62, 'a'));
  EXPECT_EQ(platform::CutToUTF16Units(title, 64), title);
  // The limit counts UTF-16 units, not bytes: this letter takes two bytes in UTF-8 but one unit.
  EXPECT_EQ(platform::CutToUTF16Units("é", 1), "é");
}

TEST(TrayTextsTest, InformationBox) {
  EXPECT_EQ(infoBoxText({.Device = "PC-03",
                         .Organization = "Cabinet Durand",
                         .Connected = true,
                         .Version = "1.4.0",
                         .Phone = "01 00 00 00 00"}),
            "Poste : PC-03\r\nClient : Cabinet Durand\r\nÉtat : connecté au support ORVANE\r\n"
            "Version : 1.4.0\r\n\r\nORVANE · 01 99 00 41 27 · www.orvane.fr");
  // With an empty Info, the device line and the connection line get explanatory words, while the
  // organization and the version stay blank after their labels.
  EXPECT_EQ(infoBoxText({}),
            "Poste : en cours d'enregistrement\r\nClient : \r\nÉtat : hors connexion (les "
            "demandes partiront au retour de la connexion)\r\nVersion : \r\n\r\nORVANE · 01 99 00 "
            "41 27 · www.orvane.fr");
}

TEST(TrayTextsTest, ResultBalloons) {
  EXPECT_EQ(
      resultBalloon({.Status = "sent", .Reference = "HD-1042"}),
      (Balloon{"Demande transmise à ORVANE", "Référence HD-1042. Un technicien vous recontacte."}));
  // Without a reference the sentence about it is left out altogether, rather than shown with an
  // empty number.
  EXPECT_EQ(resultBalloon({.Status = "sent"}),
            (Balloon{"Demande transmise à ORVANE", "Un technicien vous recontacte."}));
  EXPECT_EQ(resultBalloon({.Status = "refused", .Message = "Compte suspendu."}),
            (Balloon{"Demande non transmise", "Compte suspendu."}));
  // A queued or unknown status yields no balloon, which is how onResult stays silent for it.
  EXPECT_EQ(resultBalloon({.Status = "queued"}), std::nullopt);
  EXPECT_EQ(resultBalloon({.Status = "other"}), std::nullopt);
}

TEST(TrayTest, StartMakesTheHiddenWindowTheIconAndTheHotKey) {
  TrayRig rig;
  Tray& tray = rig.Start();
  // Zero style, position and size: the window exists to receive messages and is not shown.
  EXPECT_THAT(rig.f.CallsOf("CreateWindowEx"),
              ElementsAre(HasSubstr("CreateWindowEx 0x0 \"VelistoTray\" \"VELISTO\" 0x0 0 0 0 0")));
  EXPECT_TRUE(tray.added);
  EXPECT_TRUE(tray.hotkey);
  EXPECT_NE(tray.taskbarCreated, 0u);
  // The log fixes the order as well, the icon before the hot key. 0x4003 is no-repeat 0x4000 with
  // Ctrl 2 and Alt 1, and 0x41 is the letter A.
  EXPECT_THAT(rig.shell.Calls(),
              ElementsAre(std::string("add 1 tip=") + kConnectedTip, "hotkey 1 0x4003 0x41"));
  auto icon = rig.shell.Icon(tray.hwnd, kIconId);
  ASSERT_TRUE(icon);
  // 7 is the sum of the message, icon and tip flags, 1 + 2 + 4; a balloon flag here would mean
  // that start had shown one.
  EXPECT_EQ(icon->Flags, 7u);
  EXPECT_EQ(icon->CallbackMessage, kTrayIconMessage);
  // A development build never touches the notification-icon settings.
  EXPECT_EQ(tray.promoteLeft, 0);
  EXPECT_EQ(rig.f.Count("SetTimer"), 0);
}

// Each of the two failing calls gets a fresh rig, and create is called without start because there
// is no window to start with.
TEST(TrayTest, AWindowThatCannotBeMadeNamesTheCallAndKeepsItsCause) {
  for (const char* failing : {"RegisterClassEx", "CreateWindowEx"}) {
    TrayRig rig;
    rig.f.gdi.Log().FailOn(failing, platform::kErrorNotEnoughMemory);
    auto tray = std::make_shared<Tray>(rig.desk, rig.Facilities(), 96);
    rig.desk.live(WindowKind::kTray) = tray;
    const base::Error err = tray->create();
    ASSERT_TRUE(err) << failing;
    // The system error has to remain reachable as the single cause, so that callers can test its
    // code and not just the text.
    ASSERT_EQ(err.causes().size(), 1u) << failing;
    const base::Error cause = err.causes()[0];
    const auto* system = base::As<platform::SystemError>(cause);
    ASSERT_NE(system, nullptr) << failing;
    EXPECT_EQ(system->code(), platform::kErrorNotEnoughMemory) << failing;
    EXPECT_EQ(err.message(), std::string(failing) + ": " + cause.message());
  }
}

TEST(TrayTest, FramesSetTheTipAndTheMenuEntry) {
  TrayRig rig;
  Tray& tray = rig.Start();
  // Sets a named, offline device first, so that each later tip shows whether the unread sum or the
  // connection decided it.
  tray.handle(InfoFrame("PC-03", false));
  EXPECT_EQ(rig.Tip(), kOfflineTip);
  for (const auto& [unread, tip, label] :
       std::vector<std::tuple<std::vector<int>, std::string, std::string>>{
           {{0, 0}, kOfflineTip, "Mes demandes"},
           {{1},
            "VELISTO\n1 nouveau(x) message(s) d'ORVANE : cliquez ici",
            "Mes demandes (1 nouveau message)"},
           {{1, 0, 2},
            "VELISTO\n3 nouveau(x) message(s) d'ORVANE : cliquez ici",
            "Mes demandes (3 nouveaux messages)"}}) {
    tray.handle(ChatsFrame(unread));
    EXPECT_EQ(rig.Tip(), tip);
    // Drops the entries of earlier menus, so the check below sees those of this round alone.
    rig.f.gdi.Log().ClearCalls();
    rig.Send(kTrayIconMessage, kIconId, platform::kWmRButtonUp);
    // 12 is kMenuChats; matching the id with the label proves that the unread count is on the
    // right entry.
    EXPECT_THAT(rig.f.CallsOf("AppendMenu"), Contains(HasSubstr(" 12 \"" + label + "\"")));
  }
  // A "chats" frame without the key is no conversation at all.
  tray.handle({.Type = "chats"});
  EXPECT_TRUE(tray.chats.empty());
  EXPECT_EQ(rig.Tip(), kOfflineTip);
}

TEST(TrayTest, TheContextMenuItsOrderAndItsCommands) {
  TrayRig rig;
  Tray& tray = rig.Start();
  // The menu opens at the pointer, so these coordinates must come back in the TrackPopupMenu call
  // below.
  rig.f.ui.SetCursorPosition({1800, 1050});
  rig.Send(kTrayIconMessage, kIconId, platform::kWmContextMenu);
  const std::vector<std::string> appended = rig.f.CallsOf("AppendMenu");
  ASSERT_EQ(appended.size(), 4u);
  EXPECT_THAT(appended[0], HasSubstr("0x0 10 \"Demander de l'aide…\""));
  EXPECT_THAT(appended[1], HasSubstr("0x0 12 \"Mes demandes\""));
  EXPECT_THAT(appended[2], HasSubstr("0x800 0 \"\""));
  EXPECT_THAT(appended[3], HasSubstr("0x0 11 \"Informations sur ce poste\""));
  EXPECT_THAT(rig.f.CallsOf("SetMenuDefaultItem"), ElementsAre(HasSubstr(" 10")));
  // 0x122 joins the right button 0x2, the bottom alignment 0x20 and the returned command 0x100.
  // The window given last is the menu's owner.
  EXPECT_THAT(rig.f.CallsOf("TrackPopupMenu"),
              ElementsAre(HasSubstr("0x122 1800 1050 " + winui::H(tray.hwnd))));
  // The menu handle must be released even when nothing was chosen.
  EXPECT_EQ(rig.f.Count("DestroyMenu"), 1);
  EXPECT_FALSE(rig.desk.hasLive(WindowKind::kHelpForm));  // dismissed

  // From here on the fake answers each menu with this id, as if the user had clicked that entry.
  rig.f.ui.SetMenuChoice(static_cast<int>(kMenuInfo));
  // Handled before the click, because the box takes its text from the info held at that moment.
  tray.handle(InfoFrame("PC-03", true));
  rig.Send(kTrayIconMessage, kIconId, platform::kWmRButtonUp);
  EXPECT_THAT(rig.f.CallsOf("MessageBox"),
              ElementsAre(HasSubstr("MessageBox 0 \"Poste : PC-03\r\nClient : Cabinet Durand")));
  // 0x10040 is the foreground flag 0x10000 with the information icon 0x40. The 0 right after the
  // call's name, checked above, is the absent owner.
  EXPECT_THAT(rig.f.CallsOf("MessageBox")[0], HasSubstr("\"VELISTO\" 0x10040"));

  rig.f.ui.SetMenuChoice(static_cast<int>(kMenuHelp));
  rig.Send(kTrayIconMessage, kIconId, platform::kWmRButtonUp);
  EXPECT_TRUE(rig.desk.hasLive(WindowKind::kHelpForm));
}

TEST(TrayTest, LeftClickOpensTheFormOnlyWithoutUnreadMessages) {
  TrayRig rig;
  Tray& tray = rig.Start();
  // A positive sum sends the click to the requests window; the frame with 0 below sends the next
  // one to the form.
  tray.handle(ChatsFrame({2}));
  rig.Send(kTrayIconMessage, kIconId, platform::kWmLButtonUp);
  EXPECT_FALSE(rig.desk.hasLive(WindowKind::kHelpForm));  // the requests window's turn
  tray.handle(ChatsFrame({0}));
  rig.Send(kTrayIconMessage, kIconId, platform::kWmLButtonDblClk);
  EXPECT_TRUE(rig.desk.hasLive(WindowKind::kHelpForm));
  // The hot key and the `help` command's message bring the same form forward.
  const platform::Hwnd form = rig.desk.live(WindowKind::kHelpForm)->hwnd;
  rig.Send(platform::kWmHotkey, kHotKeyId);
  rig.Send(kOpenFormMessage);
  // An unchanged handle shows that the existing form was reused and no second one was made.
  EXPECT_EQ(rig.desk.live(WindowKind::kHelpForm)->hwnd, form);
  // The tray's, the requests window's and the form's, once each.
  EXPECT_EQ(rig.f.Count("RegisterClassEx"), 3);
}

TEST(TrayTest, TheWelcomeBalloonOncePerUser) {
  TrayRig rig;
  // Saved without the welcome mark, so Start reads Welcomed as false and the balloon is still due.
  SavePrefs(rig.env, {.FirstName = "Zoé", .LastName = "Martin"});
  Tray& tray = rig.Start();
  tray.handle(InfoFrame("", true));  // not enrolled yet: no welcome
  EXPECT_THAT(rig.Balloons(), IsEmpty());
  // The form saved an e-mail meanwhile: the welcome keeps it.
  Prefs typed = LoadPrefs(rig.env);
  typed.Email = "zoe@exemple.fr";
  SavePrefs(rig.env, typed);
  // The first frame with a device name triggers the welcome; the second, with the same name, must
  // not repeat it.
  tray.handle(InfoFrame("PC-03", true));
  tray.handle(InfoFrame("PC-03", false));
  EXPECT_THAT(rig.Balloons(), ElementsAre(kWelcome));
  // The whole record is compared: a welcome that saved the preferences read at start would lose
  // the e-mail typed since.
  EXPECT_EQ(
      LoadPrefs(rig.env),
      (Prefs{
          .FirstName = "Zoé", .LastName = "Martin", .Email = "zoe@exemple.fr", .Welcomed = true}));

  // The next tray of the same user never welcomes again.
  TrayRig again;
  // Points the second rig at the first one's folder, so it loads the saved mark as a new process
  // of that user would.
  again.env.Set("APPDATA", rig.dir.path().string());
  Tray& next = again.Start();
  next.handle(InfoFrame("PC-03", true));
  EXPECT_THAT(again.Balloons(), IsEmpty());
}

TEST(TrayTest, TheBigIconMakesUserBalloons) {
  TrayRig rig;
  // Has to precede Start, since create loads the icons once.
  rig.f.ui.SetAppIcon(true);
  Tray& tray = rig.Start();
  tray.handle({.Type = "notice", .Notice = Notice{"req-7", "Nouveau message", "Bonjour"}});
  // 0x24 is the user-icon flag 0x4 with the large-icon flag 0x20; without a big icon the other
  // tests see 0x1.
  EXPECT_THAT(rig.Balloons(), ElementsAre("balloon=Nouveau message|Bonjour flags=0x24"));
  // The request id is remembered when the notice arrives, not when its balloon is clicked.
  EXPECT_EQ(tray.noticeReq, "req-7");
  EXPECT_EQ(rig.shell.Icon(tray.hwnd, kIconId)->BalloonIcon, tray.bigIcon);
}

// No window is open, so each result falls through to resultBalloon. Four results give three
// balloons, because the queued one has no text.
TEST(TrayTest, ResultsNoWindowTookShowBalloons) {
  TrayRig rig;
  Tray& tray = rig.Start();
  tray.handle(ResultFrame("a", "queued", "", ""));
  tray.handle(ResultFrame("b", "sent", "", ""));
  tray.handle(ResultFrame("c", "sent", "HD-9", ""));
  tray.handle(ResultFrame("d", "refused", "", "Compte suspendu."));
  EXPECT_THAT(
      rig.Balloons(),
      ElementsAre("balloon=Demande transmise à ORVANE|Un technicien vous recontacte. flags=0x1",
                  "balloon=Demande transmise à ORVANE|Référence HD-9. Un technicien vous "
                  "recontacte. flags=0x1",
                  "balloon=Demande non transmise|Compte suspendu. flags=0x1"));
}

TEST(TrayTest, FramesWithoutPayloadOrOfUnknownTypeAreIgnored) {
  TrayRig rig;
  Tray& tray = rig.Start();
  // Forgets the add and the hot key made by Start, so that an empty log below means that the
  // frames caused no shell call.
  rig.shell.ClearCalls();
  // The first five lack the payload that their type needs or have a type the tray does not handle.
  // The last carries an Info under an unknown type, which must not reach the tray's info.
  for (const Frame& f : {Frame{.Type = "info"}, Frame{.Type = "notice"}, Frame{.Type = "result"},
                         Frame{.Type = "reboot"}, Frame{.Type = "hello"},
                         Frame{.Type = "inconnu", .Info = Info{.Device = "PC"}}}) {
    tray.handle(f);
  }
  EXPECT_THAT(rig.shell.Calls(), IsEmpty());
  EXPECT_EQ(tray.info, Info{});
}

TEST(TrayTest, TheInboxIsHandledInArrivalOrder) {
  TrayRig rig;
  Tray& tray = rig.Start();
  tray.deliver(ChatsFrame({4}));
  tray.deliver(ChatsFrame({1}));
  // Each delivery posts its own wake, even when an earlier one is still waiting.
  EXPECT_EQ(rig.f.Count("PostMessage"), 2);
  rig.Send(kFramesWaiting);
  // The first wake handles both frames, and the later one wins: 4, then 1. In the opposite order
  // the sum would stay 4.
  EXPECT_EQ(unreadSum(tray.chats), 1);
  rig.Send(kFramesWaiting);  // the second wake finds the inbox empty
  EXPECT_EQ(unreadSum(tray.chats), 1);
}

TEST(TrayTest, TheCallbacksQueueWithoutWaiting) {
  TrayRig rig;
  Tray& tray = rig.Start();
  // Fills the queue to its capacity of 16 with nobody reading; an Error that tests false means the
  // frame was taken.
  for (std::size_t i = 0; i < kOutQueueSize; ++i) {
    EXPECT_FALSE(tray.submit({.ID = std::to_string(i)}));
  }
  // All three callbacks share the one queue, so each is refused once it is full, and returns
  // instead of blocking the test.
  EXPECT_EQ(tray.submit({.ID = "x"}).message(), "canal du service saturé");
  EXPECT_EQ(tray.send({.Type = "read", .Read = "r1"}).message(), "canal du service saturé");
  EXPECT_FALSE(tray.rebootChoice("n1", 15));
  // Takes the oldest frame, the submission with id "0", and so frees the one place that the last
  // rebootChoice needs.
  base::Result<Frame> first = tray.out.Receive(base::Background());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Type, "submit");
  EXPECT_EQ(first->Submit->ID, "0");
  EXPECT_TRUE(tray.rebootChoice("n1", 15));
}

TEST(TrayTest, TheShellRestartingAndAnIconAddedLate) {
  TrayRig rig;
  // The shell fake refuses the icon, as happens when the tray starts before the taskbar exists.
  rig.shell.SetShellReady(false);
  Tray& tray = rig.Start();
  EXPECT_FALSE(tray.added);
  rig.shell.SetShellReady(true);
  tray.handle(ChatsFrame({1}));  // the next update adds it
  EXPECT_TRUE(tray.added);
  // The fake drops its icons while the Tray still holds added = true. Without the reset in
  // wndProc, the tray would go on modifying an icon that no longer exists.
  rig.shell.ForgetIcons();
  rig.Send(tray.taskbarCreated);
  // The icon comes back with the current tip, unread message included, without waiting for another
  // frame.
  EXPECT_EQ(rig.Tip(), "VELISTO\n1 nouveau(x) message(s) d'ORVANE : cliquez ici");
}

TEST(TrayTest, AHotKeyTakenElsewhereIsNeitherUsedNorReleased) {
  TrayRig rig;
  // Another owner holds the combination before Start, so the registration fails while the icon is
  // still added.
  rig.shell.TakeHotKey(platform::kModControl | platform::kModAlt, 'A');
  Tray& tray = rig.Start();
  EXPECT_FALSE(tray.hotkey);
  rig.Send(platform::kWmDestroy);
  // No "unhotkey" may appear: the tray releases what it registered itself, and here that is the
  // icon alone.
  EXPECT_THAT(rig.shell.Calls(),
              ElementsAre(HasSubstr("add 1"), "hotkey 1 0x4003 0x41 failed", "delete 1"));
}

TEST(TrayTest, TheLinkLostClosesEveryWindowAndQuits) {
  TrayRig rig;
  Tray& tray = rig.Start();
  rig.Send(kOpenFormMessage);
  ASSERT_TRUE(rig.desk.hasLive(WindowKind::kHelpForm));
  const platform::Hwnd form = rig.desk.live(WindowKind::kHelpForm)->hwnd;
  // Both handles are copied before the link is lost, so they can still be checked once the windows
  // are gone.
  const platform::Hwnd window = tray.hwnd;
  rig.Send(kLinkLost);
  EXPECT_FALSE(rig.f.ui.IsWindow(form));
  EXPECT_FALSE(rig.f.ui.IsWindow(window));
  // The fake sends nothing while destroying: the end as the system would send it.
  tray.wndProc(window, platform::kWmDestroy, 0, 0);
  // The hot key is released and the icon deleted, once each, in the order of the kWmDestroy
  // branch.
  EXPECT_THAT(rig.shell.Calls(),
              ElementsAre(HasSubstr("add 1"), "hotkey 1 0x4003 0x41", "unhotkey 1", "delete 1"));
  EXPECT_THAT(rig.f.CallsOf("PostQuitMessage"), ElementsAre("PostQuitMessage 0"));
}

// The shell's settings of one program, as the tests lay them out.
void AddSetting(platform::Registry& registry, const std::string& name, const std::string& path,
                std::optional<std::uint32_t> promoted) {
  auto created = registry.CreateKey(platform::RootKey::kCurrentUser,
                                    std::string(kNotifyIconSettingsKey) + "\\" + name,
                                    platform::KeyAccess::kAllAccess);
  ASSERT_TRUE(created);
  ASSERT_FALSE(created->key->SetStringValue("ExecutablePath", path));
  // Without a value IsPromoted is not created at all, which is how the settings look when nobody
  // chose.
  if (promoted) {
    ASSERT_FALSE(created->key->SetDWordValue("IsPromoted", *promoted));
  }
}
// nullopt means that the entry or its value is missing, so a stored 0 stays distinct from no
// choice.
std::optional<std::uint64_t> Promoted(platform::Registry& registry, const std::string& name) {
  auto key = registry.OpenKey(platform::RootKey::kCurrentUser,
                              std::string(kNotifyIconSettingsKey) + "\\" + name,
                              platform::KeyAccess::kRead);
  if (!key) return std::nullopt;
  auto value = (*key)->GetIntegerValue("IsPromoted");
  if (!value) return std::nullopt;
  return *value;
}

const char kInstalled[] = "C:\\Program Files\\VELISTO\\vls-agent.exe";

TEST(TrayPromotionTest, WhichEntryIsThisProgramsAndWhatIsWritten) {
  platform::FakeKnownFolders folders;
  folders.folders[platform::KnownFolder::kProgramFiles] = "C:\\Program Files";
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::uint32_t> promoted;
    PromotionTry want;
    std::optional<std::uint64_t> after;
  };
  // The first three entries differ in IsPromoted alone: absent is written as 1, while 0 and 1 are
  // both left as found. The others are about recognizing the path. In "bad guid" the closing brace
  // is at index 35, not 37, so the text is compared as it stands and does not match.
  const std::vector<Case> cases = {
      {"absent", kInstalled, std::nullopt, {true, true}, 1},
      {"user chose no", kInstalled, 0, {true, false}, 0},
      {"already", kInstalled, 1, {true, false}, 1},
      {"guid",
       "{6D809377-6AF0-444B-8957-A3773F02200E}\\VELISTO\\vls-agent.exe",
       std::nullopt,
       {true, true},
       1},
      {"guid lower case",
       "{905e63b6-c1bf-494e-b29c-65b732d3d21a}\\velisto\\VLS-AGENT.EXE",
       std::nullopt,
       {true, true},
       1},
      {"case and dots",
       "c:\\program files\\Velisto\\.\\x\\..\\vls-agent.exe",
       std::nullopt,
       {true, true},
       1},
      {"unknown folder",
       "{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}\\VELISTO\\vls-agent.exe",
       std::nullopt,
       {false, false},
       std::nullopt},
      {"bad guid",
       "{905E63B6-C1BF-494E-B29C-65B732D3D2}\\VELISTO\\vls-agent.exe",
       std::nullopt,
       {false, false},
       std::nullopt},
      {"another program",
       "C:\\Program Files\\Autre\\autre.exe",
       std::nullopt,
       {false, false},
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh registry for each case keeps a value written by one from deciding the next.
    platform::FakeRegistry registry;
    AddSetting(registry, "1234", c.path, c.promoted);
    EXPECT_EQ(tryPromote(registry, folders, std::filesystem::path(kInstalled)), c.want) << c.name;
    EXPECT_EQ(Promoted(registry, "1234"), c.after) << c.name;
  }
}

TEST(TrayPromotionTest, WhenThereIsNothingToTry) {
  platform::FakeKnownFolders folders;
  platform::FakeRegistry registry;
  // No settings key: done at once.
  EXPECT_EQ(tryPromote(registry, folders, std::filesystem::path(kInstalled)),
            (PromotionTry{true, false}));
  AddSetting(registry, "1", kInstalled, std::nullopt);
  // The matching entry exists by now, so it is the missing executable path alone that ends the
  // search.
  EXPECT_EQ(tryPromote(registry, folders, std::nullopt), (PromotionTry{true, false}));
  // Subkeys that cannot be listed: tried again.
  registry.FailOn(platform::FakeRegistry::Op::kReadSubKeyNames, platform::RootKey::kCurrentUser,
                  kNotifyIconSettingsKey, platform::ErrAccessDenied);
  // The same entry is present and promotable, yet with the listing refused the answer is not done,
  // and the caller keeps its timer.
  EXPECT_EQ(tryPromote(registry, folders, std::filesystem::path(kInstalled)),
            (PromotionTry{false, false}));
}

TEST(TrayPromotionTest, OnlyTheInstalledProgramPromotes) {
  EXPECT_TRUE(isInstalledCopy("C:\\Program Files\\VELISTO\\vls-agent.exe", "C:\\Program Files"));
  // Case and a trailing separator on the folder make no difference. The next two lines show that
  // the folder and the file name must both match.
  EXPECT_TRUE(isInstalledCopy("c:\\PROGRAM FILES\\velisto\\VLS-AGENT.exe", "C:\\Program Files\\"));
  EXPECT_FALSE(isInstalledCopy("C:\\Users\\zoe\\Desktop\\vls-agent.exe", "C:\\Program Files"));
  EXPECT_FALSE(isInstalledCopy("C:\\Program Files\\VELISTO\\vls-agent-2.exe", "C:\\Program Files"));
}

// A folder of a French machine compares as the letters it holds, case aside.
TEST(TrayPromotionTest, AccentedFoldersCompareAsTheirText) {
  // ".." cancels the folder before it, the separators become one kind and the last one goes, while
  // the accented letters pass through unchanged.
  EXPECT_EQ(cleanPath("C:\\Users\\Hélène\\..\\Hélène\\Données\\"), "C:/Users/Hélène/Données");
  EXPECT_TRUE(isInstalledCopy(std::filesystem::path(u8"D:\\Logiciels é\\VELISTO\\vls-agent.exe"),
                              std::filesystem::path(u8"d:\\LOGICIELS É")));
}

TEST(TrayPromotionTest, FiveTriesFourSecondsApartThenTheIconAgain) {
  TrayRig rig(kInstalled);
  Tray& tray = rig.Start();
  EXPECT_EQ(tray.promoteLeft, 5);
  EXPECT_THAT(rig.f.CallsOf("SetTimer"), ElementsAre(HasSubstr(" 2 4000")));
  // Nothing listed yet (the shell writes the entry once it saw the icon): four more tries.
  ASSERT_TRUE(rig.registry.CreateKey(platform::RootKey::kCurrentUser, kNotifyIconSettingsKey,
                                     platform::KeyAccess::kAllAccess));
  // The key exists but lists no entry, so the try is not done: the count goes from 5 to 4 and the
  // timer stays.
  rig.Send(platform::kWmTimer, kPromotionTimer);
  EXPECT_EQ(rig.f.Count("KillTimer"), 0);
  // Written with the folder's GUID, so this tick also passes through resolveKnownFolder before the
  // paths match.
  AddSetting(rig.registry, "42", "{905E63B6-C1BF-494E-B29C-65B732D3D21A}\\VELISTO\\vls-agent.exe",
             std::nullopt);
  rig.shell.ClearCalls();
  rig.Send(platform::kWmTimer, kPromotionTimer);
  EXPECT_EQ(rig.f.Count("KillTimer"), 1);
  EXPECT_EQ(Promoted(rig.registry, "42"), 1u);
  // The icon is deleted and then added, because the shell does not look at the new setting for an
  // icon already shown.
  EXPECT_THAT(rig.shell.Calls(), ElementsAre("delete 1", HasSubstr("add 1")));
  EXPECT_TRUE(tray.added);

  // Never found: the fifth try is the last.
  TrayRig never(kInstalled);
  ASSERT_TRUE(never.registry.CreateKey(platform::RootKey::kCurrentUser, kNotifyIconSettingsKey,
                                       platform::KeyAccess::kAllAccess));
  Tray& other = never.Start();
  // Four ticks take the count from 5 to 1, which still allows another; the fifth reaches 0 and
  // stops the timer.
  for (int i = 0; i < 4; ++i) never.Send(platform::kWmTimer, kPromotionTimer);
  EXPECT_EQ(never.f.Count("KillTimer"), 0);
  never.Send(platform::kWmTimer, kPromotionTimer);
  EXPECT_EQ(never.f.Count("KillTimer"), 1);
  EXPECT_EQ(other.promoteLeft, 0);

  // No settings key at all: stopped at the first tick.
  TrayRig bare(kInstalled);
  bare.Start();
  // The settings key was not created here, so tryPromote reports done and the remaining four tries
  // are given up.
  bare.Send(platform::kWmTimer, kPromotionTimer);
  EXPECT_EQ(bare.f.Count("KillTimer"), 1);
}

// The fake has no window of the tray's class, so the function returns before it looks for a
// process or posts anything.
TEST(OpenFormInSessionTest, NoTrayWindowIsFalse) {
  winui::FakeKit f;
  EXPECT_FALSE(OpenFormInSession(f.ui));
}

}  // namespace
}  // namespace vls::helpdesk
