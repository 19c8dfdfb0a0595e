// The tray program as a user session runs it: the real `vls-agent tray` started as a child with
// its pipe, under an X server of the test's own, between two independent peers: a system-tray
// host on python3-xlib (tests/peers/tray_host.py: it docks the icon, reports its tip and the
// balloons, clicks the icon, and can be killed and started again) and the service's end of the
// tray link (tests/peers/tray_link_peer.py: it sends the frames the test scripts and logs the
// frames the tray sends). The keyboard and the form's fields are driven through XTest.
#if defined(__linux__)
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <list>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/cmd/vls-agent/child_process_for_tests.hpp"
#include "agent/cmd/vls-agent/python_peer_for_tests.hpp"
#include "agent/cmd/vls-agent/x11_window_for_tests.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/platform/input_records_for_tests.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/environment_for_tests.hpp"
#include "base/utf16.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace p = vls::platform;
using vls::base::testing::kAcrossProcesses;
using vls::testing::ChildProcessForTests;
using vls::testing::PythonPeerForTests;

constexpr int kScreenW = 1280, kScreenH = 900;
// A new pipe name per tray started: 32 hexadecimal digits after the prefix.
std::string PipeName(int n) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", n & 0xFF);
  return std::string("\\\\.\\pipe\\VelistoSession-0123456789abcdef0123456789abcd") + digits;
}

// The tips, exactly as the tray writes them.
constexpr const char* kTipConnected = "VELISTO\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A";
constexpr const char* kTipOffline =
    "VELISTO — hors connexion\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A";
std::string UnreadTip(int n) {
  return "VELISTO\n" + std::to_string(n) + " nouveau(x) message(s) d'ORVANE : cliquez ici";
}

// The windows' classes and titles.
constexpr const char* kTrayClass = "VelistoTray";
constexpr const char* kFormClass = "VelistoHelpForm";
constexpr const char* kChatsClass = "VelistoChats";
constexpr const char* kRebootClass = "VelistoReboot";
constexpr const char* kMenuClass = "VlsPopupMenu";
constexpr const char* kBoxClass = "VlsMessageBox";
constexpr const char* kFormTitle = "ORVANE — Demander de l'aide";
constexpr const char* kRebootTitle = "ORVANE — Redémarrage du PC";

// Set-1 scan codes (Down is an extended key).
constexpr std::uint16_t kScanEscape = 1, kScanEnter = 28, kScanDown = 80, kScanCtrl = 29,
                        kScanAlt = 56, kScanA = 30;

// A deadline an hour from now, as the service writes it.
std::string InAnHour() {
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                             std::chrono::hours(1));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

json::object Info(bool connected) {
  return {{"device", "PC-COMPTA-03"},
          {"organization", "Cabinet Durand"},
          {"connected", connected},
          {"version", "1.4.0"},
          {"phone", "01 99 00 41 27"}};
}

json::object Chat(const std::string& id, int unread) {
  json::object chat{{"request_id", id},
                    {"reference", "DEM-2026-0" + id},
                    {"title", "Imprimante du 2e étage"},
                    {"updated", "2026-11-20T09:30:00Z"},
                    {"messages", json::array{json::object{{"id", id + "-1"},
                                                          {"kind", "request"},
                                                          {"text", "Elle n'imprime plus."},
                                                          {"at", "2026-11-20T09:00:00Z"},
                                                          {"mine", true}}}}};
  if (unread > 0) chat["unread"] = unread;
  return chat;
}

// What the X server shows, read on the test's own connection.
class Screen {
 public:
  explicit Screen(const p::XvfbForTests& x) : x_(x) {}

  // The top-level window of that class (mapped or not: the tray's window never shows); 0 when
  // there is none.
  xcb_window_t Find(const std::string& cls, bool mapped = false) const {
    xcb_connection_t* c = x_.Connection();
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, x_.Screen()->root), nullptr);
    if (tree == nullptr) return 0;
    xcb_window_t found = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
      auto* prop = xcb_get_property_reply(
          c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
          nullptr);
      if (prop == nullptr) continue;
      const std::string value(static_cast<const char*>(xcb_get_property_value(prop)),
                              xcb_get_property_value_length(prop));
      std::free(prop);
      // WM_CLASS: the instance, NUL, the class, NUL.
      const size_t nul = value.find('\0');
      if (nul == std::string::npos || value.substr(nul + 1) != cls + '\0') continue;
      if (mapped && !Viewable(children[i])) continue;
      found = children[i];
    }
    std::free(tree);
    return found;
  }
  bool Shows(const std::string& cls) const { return Find(cls, true) != 0; }
  // How many of a window's controls show (each control is a child window of the server).
  int ShownControls(xcb_window_t w) const {
    xcb_connection_t* c = x_.Connection();
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    if (tree == nullptr) return -1;
    int shown = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) shown += Viewable(children[i]);
    std::free(tree);
    return shown;
  }

  // A window's place on the screen and size.
  struct Box {
    int x = -1, y = -1, w = 0, h = 0;
  };
  Box Where(xcb_window_t w) const {
    xcb_connection_t* c = x_.Connection();
    Box box;
    auto* at = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, w, x_.Screen()->root, 0, 0), nullptr);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    if (at != nullptr && geometry != nullptr) {
      box = {at->dst_x, at->dst_y, geometry->width, geometry->height};
    }
    std::free(at);
    std::free(geometry);
    return box;
  }

 private:
  bool Viewable(xcb_window_t w) const {
    xcb_connection_t* c = x_.Connection();
    auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
  }

  const p::XvfbForTests& x_;
};

class TrayEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fonts_.SetUp();
    x_ = std::make_unique<p::XvfbForTests>(p::XvfbOptions{.width = kScreenW, .height = kScreenH});
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    screen_.emplace(*x_);
    input_ = p::NewX11SyntheticInput(x_->Display());
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
             {"DISPLAY", x_->Display()},
             {"VLS_PLATFORM_ROOT", Root().string()},
             {"APPDATA", (dir_.path() / "roaming").string()},
             {"TZ", "UTC0"}}) {
      env_.emplace_back(name, value);
    }
    fs::create_directories(Root());
  }

  void TearDown() override {
    if (tray_.Started()) {
      tray_.Kill();
      tray_.Wait();
    }
    link_.reset();
    host_.reset();
    env_.clear();
    input_.reset();
    screen_.reset();
    x_.reset();
    fonts_.TearDown();
  }

  fs::path Root() const { return dir_.path() / "root"; }

  // A tray host on the display, once it owns the selection.
  void StartHost() {
    host_ = std::make_unique<PythonPeerForTests>("tray_host.py", std::vector<std::string>{},
                                                 dir_.path());
    ASSERT_FALSE(host_->WaitEvent("ready").empty()) << host_->Errors();
  }

  // The service's end of the pipe, then the tray started with that peer as its service.
  void StartTray(const fs::path& program = vls::testing::AgentPath()) {
    const std::string pipe = PipeName(++trays_);
    link_ = std::make_unique<PythonPeerForTests>(
        "tray_link_peer.py", std::vector<std::string>{"--root", Root().string(), "--pipe", pipe},
        dir_.path());
    const json::object ready = link_->WaitEvent("ready");
    ASSERT_FALSE(ready.empty()) << link_->Errors();
    tray_ = ChildProcessForTests({program.string(), "tray", "--pipe", pipe, "--parent",
                                  std::to_string(ready.at("pid").as_int64())},
                                 dir_.path() / "tray.out", dir_.path() / TrayErrFile());
    ASSERT_TRUE(tray_.Started());
    const json::object connected = link_->WaitEvent("connected");
    ASSERT_FALSE(connected.empty()) << TrayErr();
    EXPECT_EQ(connected.at("client_pid").as_int64(), static_cast<std::int64_t>(tray_.Id()));
  }

  std::string TrayErrFile() const { return "tray-" + std::to_string(trays_) + ".err"; }
  std::string TrayErr() const { return vls::core::testing::ReadText(dir_.path() / TrayErrFile()); }

  void Send(const json::object& frame) {
    ASSERT_TRUE(link_->Send(json::object{{"do", "send"}, {"frame", frame}}));
  }

  // The last tip the host saw on an icon docked to it (none before the first dock).
  std::string Tip(const PythonPeerForTests& host) const {
    std::string tip;
    for (const json::object& e : host.Read()) {
      const std::string ev(e.at("ev").as_string());
      if (ev == "docked" && e.at("tip").is_string()) tip = e.at("tip").as_string();
      if (ev == "tip" && e.at("text").is_string()) tip = e.at("text").as_string();
    }
    return tip;
  }
  bool TipBecomes(const std::string& text) {
    return Eventually([&] { return Tip(*host_) == text; }, kAcrossProcesses);
  }

  // The balloons shown so far, as title and text.
  std::vector<std::pair<std::string, std::string>> Balloons() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const json::object& e : host_->Read()) {
      if (e.at("ev").as_string() != "balloon") continue;
      out.emplace_back(e.at("title").is_string() ? e.at("title").as_string().c_str() : "",
                       e.at("text").as_string().c_str());
    }
    return out;
  }
  bool BalloonShown(const std::string& title, const std::string& text) const {
    return Eventually(
        [&] {
          for (const auto& b : Balloons()) {
            if (b.first == title && b.second == text) return true;
          }
          return false;
        },
        kAcrossProcesses);
  }

  // The frames the tray sent, of that type.
  std::vector<json::object> Frames(const std::string& type) const {
    std::vector<json::object> out;
    for (const json::object& e : link_->Read()) {
      if (e.at("ev").as_string() == "frame" && e.at("frame").at("type").as_string() == type) {
        out.push_back(e.at("frame").as_object());
      }
    }
    return out;
  }
  std::vector<json::object> WaitFrames(const std::string& type, std::size_t n) const {
    (void)Eventually([&] { return Frames(type).size() >= n; }, kAcrossProcesses);
    return Frames(type);
  }
  // The text of the `n`-th frame of that type, as it came.
  std::string Raw(const std::string& type, std::size_t n) const {
    std::size_t seen = 0;
    for (const json::object& e : link_->Read()) {
      if (e.at("ev").as_string() == "frame" && e.at("frame").at("type").as_string() == type &&
          seen++ == n) {
        return std::string(e.at("raw").as_string());
      }
    }
    return "";
  }

  bool Eventually(const std::function<bool()>& done,
                  vls::base::testing::Patience patience = kAcrossProcesses) const {
    return vls::base::testing::Eventually(done, patience);
  }
  bool ComesUp(const std::string& cls) {
    return Eventually([&] { return screen_->Shows(cls); });
  }
  bool GoesAway(const std::string& cls) {
    return Eventually([&] { return screen_->Find(cls) == 0; });
  }
  // Once the shown window of that class holds the X input focus: the keys sent next go to it.
  bool HasTheFocus(const std::string& cls) {
    return Eventually([&] {
      const xcb_window_t w = screen_->Find(cls, true);
      return w != 0 && vls::testing::HasInputFocus(*x_, w);
    });
  }

  // Input as a user gives it.
  void Key(std::uint16_t scan, bool extended = false) {
    for (bool up : {false, true}) {
      std::uint32_t flags = p::kKeyScanCode | (up ? p::kKeyUp : 0u);
      if (extended) flags |= p::kKeyExtended;
      const p::InputRecord record{.type = p::kInputKeyboard, .scan = scan, .flags = flags};
      input_->SendInput({&record, 1});
    }
  }
  void Type(std::string_view text) {
    input_->SendInput(p::TypedTextRecords(text));
    // The typed characters reach the window before the next click moves the focus.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void Click(int x, int y) {
    input_->SendInput(p::LeftClickRecords(x, y, kScreenW, kScreenH));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  // A point of a window's client area (96-DPI units: the server runs at 96 DPI).
  void ClickIn(const std::string& cls, int x, int y) {
    const Screen::Box box = screen_->Where(screen_->Find(cls, true));
    Click(box.x + x, box.y + y);
  }

  // A request typed into the open form: an accented identity, the e-mail in capitals, the
  // second card, a description, Enter. Each place is the centre of a field's frame or a card.
  void TypeTheRequest() {
    ClickIn(kFormClass, 152, 237);
    Type("Zoé");
    ClickIn(kFormClass, 408, 237);
    Type("Martin-Légaré");
    ClickIn(kFormClass, 152, 302);
    Type("01 23 45 67 89");
    ClickIn(kFormClass, 408, 302);
    Type("ZOE@EXEMPLE.FR");
    ClickIn(kFormClass, 280, 370);
    ClickIn(kFormClass, 280, 466);
    Type("Outlook ne s'ouvre plus");
    ClickIn(kFormClass, 408, 302);
    Key(kScanEnter);
  }

  void Chord(std::initializer_list<std::uint16_t> held, std::uint16_t key) {
    std::vector<p::InputRecord> records;
    const auto rec = [](std::uint16_t scan, bool up) {
      return p::InputRecord{.type = p::kInputKeyboard,
                            .scan = scan,
                            .flags = p::kKeyScanCode | (up ? p::kKeyUp : 0u)};
    };
    for (std::uint16_t h : held) records.push_back(rec(h, false));
    records.push_back(rec(key, false));
    records.push_back(rec(key, true));
    for (auto it = std::rbegin(held); it != std::rend(held); ++it)
      records.push_back(rec(*it, true));
    input_->SendInput(records);
  }
  void HotKey() { Chord({kScanCtrl, kScanAlt}, kScanA); }
  void CloseFormWithEscape() {
    ASSERT_TRUE(HasTheFocus(kFormClass));
    Key(kScanEscape);
    ASSERT_TRUE(GoesAway(kFormClass));
  }

  // The menu the icon's right button opens: its width (which follows its longest item), then
  // the item `down` places from the top chosen with the keys (none: dismissed with Escape).
  int MenuChoice(int down) {
    EXPECT_TRUE(host_->Send("click 3"));
    EXPECT_TRUE(ComesUp(kMenuClass));
    const int width = screen_->Where(screen_->Find(kMenuClass, true)).w;
    // The menu takes the keyboard once it is painted.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < down; ++i) Key(kScanDown, true);
    Key(down > 0 ? kScanEnter : kScanEscape);
    EXPECT_TRUE(GoesAway(kMenuClass));
    return width;
  }

  p::PinnedFontsForTests fonts_;
  p::TempDirForTests dir_;
  std::unique_ptr<p::XvfbForTests> x_;
  std::optional<Screen> screen_;
  std::shared_ptr<p::SyntheticInput> input_;
  std::list<vls::base::ScopedEnv> env_;
  std::unique_ptr<PythonPeerForTests> host_;
  std::unique_ptr<PythonPeerForTests> link_;
  ChildProcessForTests tray_;
  int trays_ = 0;
};

TEST_F(TrayEndToEndTest, TheIconTheMenuAndTheFormUntilTheLinkIsLost) {
  StartHost();
  StartTray();
  ASSERT_FALSE(host_->WaitEvent("docked").empty()) << TrayErr();
  EXPECT_EQ(Tip(*host_), kTipConnected);

  // The first "info" naming the device: the offline tip and the welcome, once.
  Send({{"type", "info"}, {"info", Info(false)}});
  EXPECT_TRUE(TipBecomes(kTipOffline)) << Tip(*host_);
  EXPECT_TRUE(BalloonShown("VELISTO est actif sur ce PC",
                           "Un problème informatique ? Cliquez sur cette icône ou appuyez sur "
                           "Ctrl + Alt + A pour demander de l'aide à ORVANE."));
  Send({{"type", "info"}, {"info", Info(true)}});
  EXPECT_TRUE(TipBecomes(kTipConnected)) << Tip(*host_);

  // Unread messages: the tip counts them, the menu's entry names them (its width follows the
  // longest item: "Mes demandes (3 nouveaux messages)", "… (1 nouveau message)", then
  // "Informations sur ce poste"), and the left button opens the requests window.
  Send({{"type", "chats"}, {"chats", json::array{Chat("a", 1), Chat("b", 2)}}});
  EXPECT_TRUE(TipBecomes(UnreadTip(3))) << Tip(*host_);
  const int three = MenuChoice(0);
  Send({{"type", "chats"}, {"chats", json::array{Chat("a", 1), Chat("b", 0)}}});
  EXPECT_TRUE(TipBecomes(UnreadTip(1))) << Tip(*host_);
  const int one = MenuChoice(0);
  ASSERT_TRUE(host_->Send("click 1"));
  EXPECT_TRUE(ComesUp(kChatsClass));
  Send({{"type", "chats"}});  // no key: no conversation left
  EXPECT_TRUE(TipBecomes(kTipConnected)) << Tip(*host_);
  const int none = MenuChoice(0);
  EXPECT_GT(three, one);
  EXPECT_GT(one, none);
  // The last item is the information box.
  (void)MenuChoice(3);
  EXPECT_TRUE(ComesUp(kBoxClass));
  ASSERT_TRUE(HasTheFocus(kBoxClass));
  Key(kScanEnter);
  EXPECT_TRUE(GoesAway(kBoxClass));

  // Without unread messages the left button opens the form, and so do the menu's first item
  // and Ctrl+Alt+A; Escape closes it.
  ASSERT_TRUE(host_->Send("click 1"));
  ASSERT_TRUE(ComesUp(kFormClass));
  CloseFormWithEscape();
  (void)MenuChoice(1);
  ASSERT_TRUE(ComesUp(kFormClass));
  CloseFormWithEscape();
  HotKey();
  ASSERT_TRUE(ComesUp(kFormClass));
  // The `help` command, in the same session, brings that one form forward.
  const xcb_window_t form = screen_->Find(kFormClass, true);
  ChildProcessForTests help({vls::testing::AgentPath().string(), "help"}, dir_.path() / "help.out",
                            dir_.path() / "help.err");
  EXPECT_EQ(help.Wait(), 0) << vls::core::testing::ReadText(dir_.path() / "help.err");
  EXPECT_TRUE(ComesUp(kFormClass));
  EXPECT_EQ(screen_->Find(kFormClass, true), form);
  ASSERT_TRUE(HasTheFocus(kFormClass));

  TypeTheRequest();
  const std::vector<json::object> submits = WaitFrames("submit", 1);
  ASSERT_EQ(submits.size(), 1u) << TrayErr();
  const json::object& s = submits[0].at("submit").as_object();
  const std::string id(s.at("id").as_string());
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Raw("submit", 0),
            R"({"type":"submit","submit":{"id":")" + id +
                R"(","first_name":"Zoé","last_name":"Martin-Légaré","phone":"01 23 45 67 89",)"
                R"("email":"zoe@exemple.fr","description":"Outlook ne s'ouvre plus",)"
                R"("urgency":"HINDERED"}})");

  // The form takes the result of its own request (its confirmation page, no balloon); results
  // no window waits for are balloons, in the order they came.
  Send({{"type", "result"},
        {"result", {{"id", id}, {"status", "sent"}, {"reference", "DEM-2026-0121"}}}});
  Send({{"type", "result"},
        {"result", {{"id", "ailleurs"}, {"status", "sent"}, {"reference", "HD-1042"}}}});
  EXPECT_TRUE(BalloonShown("Demande transmise à ORVANE",
                           "Référence HD-1042. Un technicien vous recontacte."));
  Send({{"type", "result"},
        {"result", {{"id", "autre"}, {"status", "refused"}, {"message", "Service fermé."}}}});
  EXPECT_TRUE(BalloonShown("Demande non transmise", "Service fermé."));
  for (const auto& [title, text] : Balloons())
    EXPECT_EQ(text.find("DEM-2026-0121"), std::string::npos);
  EXPECT_TRUE(screen_->Shows(kFormClass));

  // The link is lost: every window goes with the tray, which ends with 0.
  ASSERT_TRUE(link_->Send(json::object{{"do", "close"}}));
  EXPECT_EQ(tray_.Wait(), 0) << TrayErr();
  for (const char* cls : {kTrayClass, kFormClass, kChatsClass, kRebootClass, kMenuClass}) {
    EXPECT_EQ(screen_->Find(cls), 0u) << cls;
  }
  EXPECT_FALSE(host_->WaitEvent("undocked").empty());

  // The tray started again for the same user welcomes no more: the balloon that follows its
  // first "info" shows alone.
  StartTray();
  Send({{"type", "info"}, {"info", Info(true)}});
  Send({{"type", "result"},
        {"result", {{"id", "x"}, {"status", "refused"}, {"message", "Après le retour."}}}});
  ASSERT_TRUE(BalloonShown("Demande non transmise", "Après le retour."));
  int welcomes = 0;
  for (const auto& [title, text] : Balloons()) welcomes += title == "VELISTO est actif sur ce PC";
  EXPECT_EQ(welcomes, 1);
}

TEST_F(TrayEndToEndTest, TheRequestsAndRebootWindowsFromTheirFrames) {
  StartHost();
  StartTray();
  ASSERT_FALSE(host_->WaitEvent("docked").empty()) << TrayErr();
  Send({{"type", "info"}, {"info", Info(true)}});

  // Ten conversations of 80 entries: the tip counts their unread messages; a technician's notice
  // is a balloon, whose click opens its conversation; the window in the foreground marks it
  // read.
  const fs::path fixture = vls::core::testing::SourceDirForE2E() / "agent" / "internal" /
                           "helpdesk" / "testdata" / "requests-10x80.json";
  ASSERT_TRUE(link_->Send(json::object{{"do", "send_file"}, {"path", fixture.string()}}));
  EXPECT_TRUE(TipBecomes(UnreadTip(55))) << Tip(*host_);
  Send({{"type", "notice"},
        {"notice",
         {{"request_id", "req-09"},
          {"title", "Nouveau message de Karim Benali"},
          {"text", "Pouvez-vous redémarrer le scanner ?"}}}});
  ASSERT_TRUE(
      BalloonShown("Nouveau message de Karim Benali", "Pouvez-vous redémarrer le scanner ?"));
  ASSERT_TRUE(host_->Send("click-balloon"));
  EXPECT_TRUE(ComesUp(kChatsClass));
  const std::vector<json::object> reads = WaitFrames("read", 1);
  ASSERT_FALSE(reads.empty()) << TrayErr();
  EXPECT_EQ(Raw("read", 0), R"({"type":"read","read":"req-09"})");

  // A reboot announced: the window shows on top; "Redémarrer maintenant" reaches the service;
  // the notice withdrawn by its id closes it, another id leaves it.
  json::object reboot{{"id", "rb-1"},
                      {"show", true},
                      {"technician", "Paul Morel"},
                      {"reason", "pour terminer la mise à jour de Windows"},
                      {"deadline", InAnHour()},
                      {"postpone", json::array{15, 60, 240}},
                      {"left", 3}};
  Send({{"type", "reboot"}, {"reboot", reboot}});
  ASSERT_TRUE(ComesUp(kRebootClass));
  ASSERT_TRUE(HasTheFocus(kRebootClass));
  ClickIn(kRebootClass, 262 + 94, 290 + 20);
  std::vector<json::object> choices = WaitFrames("reboot_choice", 1);
  ASSERT_EQ(choices.size(), 1u) << TrayErr();
  EXPECT_EQ(Raw("reboot_choice", 0), R"({"type":"reboot_choice","choice":{"id":"rb-1"}})");
  // Frames are handled in order: once the balloon that follows the first withdrawal shows, that
  // withdrawal has been handled.
  Send({{"type", "reboot"}, {"reboot", {{"id", "rb-0"}, {"deadline", InAnHour()}}}});
  Send({{"type", "result"},
        {"result", {{"id", "x"}, {"status", "refused"}, {"message", "Après le retrait."}}}});
  ASSERT_TRUE(BalloonShown("Demande non transmise", "Après le retrait."));
  EXPECT_TRUE(screen_->Shows(kRebootClass));
  Send({{"type", "reboot"}, {"reboot", {{"id", "rb-1"}, {"deadline", InAnHour()}}}});
  EXPECT_TRUE(GoesAway(kRebootClass));

  // A second notice postponed through its menu: 60 minutes, and the window closes.
  reboot["id"] = "rb-2";
  Send({{"type", "reboot"}, {"reboot", reboot}});
  ASSERT_TRUE(ComesUp(kRebootClass));
  ASSERT_TRUE(HasTheFocus(kRebootClass));
  ClickIn(kRebootClass, 140 + 55, 290 + 20);
  ASSERT_TRUE(ComesUp(kMenuClass));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Key(kScanDown, true);
  Key(kScanDown, true);
  Key(kScanEnter);
  choices = WaitFrames("reboot_choice", 2);
  ASSERT_EQ(choices.size(), 2u) << TrayErr();
  EXPECT_EQ(Raw("reboot_choice", 1),
            R"({"type":"reboot_choice","choice":{"id":"rb-2","later":60}})");
  EXPECT_TRUE(GoesAway(kRebootClass));

  // A malformed frame ends the link: the tray and its windows go, with 0.
  ASSERT_TRUE(link_->Send(json::object{{"do", "bad_length"}, {"length", 0}}));
  EXPECT_EQ(tray_.Wait(), 0) << TrayErr();
  EXPECT_EQ(screen_->Find(kChatsClass), 0u);
  EXPECT_EQ(screen_->Find(kTrayClass), 0u);
}

// Ctrl+Alt+A held by another program: the tray runs without its hot key (the keys go to that
// program) and answers its icon.
TEST_F(TrayEndToEndTest, AHotKeyHeldElsewhere) {
  StartHost();
  ASSERT_TRUE(host_->Send("grab-key"));
  ASSERT_FALSE(host_->WaitEvent("grabbed").empty()) << host_->Errors();
  StartTray();
  ASSERT_FALSE(host_->WaitEvent("docked").empty()) << TrayErr();
  HotKey();
  EXPECT_FALSE(host_->WaitEvent("key").empty());
  ASSERT_TRUE(host_->Send("click 1"));
  EXPECT_TRUE(ComesUp(kFormClass));
}

TEST_F(TrayEndToEndTest, ARestartedTrayHostGetsTheIconBack) {
  // No tray host yet: the icon comes once one starts, with the tip of the moment.
  StartTray();
  ASSERT_TRUE(Eventually([&] { return screen_->Find(kTrayClass) != 0; })) << TrayErr();
  Send({{"type", "chats"}, {"chats", json::array{Chat("a", 3)}}});
  StartHost();
  ASSERT_FALSE(host_->WaitEvent("docked").empty()) << TrayErr();
  EXPECT_TRUE(TipBecomes(UnreadTip(3))) << Tip(*host_);

  // The host crashes and another starts: the icon is docked to the new one, tip and all.
  host_->Kill();
  StartHost();
  ASSERT_FALSE(host_->WaitEvent("docked").empty()) << TrayErr();
  EXPECT_TRUE(TipBecomes(UnreadTip(3))) << Tip(*host_);
  // And it still answers: the left button opens the requests window.
  ASSERT_TRUE(host_->Send("click 1"));
  EXPECT_TRUE(ComesUp(kChatsClass));
}

// Both ends real: `vls-agent run` against the test gateway, whose broker and tray manager start
// the real tray in the agent's own session, the session table's user. Root is LocalSystem, in
// session 0 where no tray starts, so as root the agent runs as that user (uid 61001) in folders
// of hers. A request typed while the gateway turns the agent away is queued; the agent started
// again, connected this time, sends it, and the restarted tray is given its conversation.
TEST_F(TrayEndToEndTest, ARequestTypedOfflineIsSentOnceTheAgentStartsAgainConnected) {
  const bool root = ::geteuid() == 0;
  const std::uint32_t uid = root ? 61001 : ::geteuid();
  const std::uint32_t gid = root ? 61001 : ::getegid();
  const fs::path home = dir_.path() / "marie";
  const fs::path data = home / "data";
  fs::create_directories(home);
  fs::create_directories(dir_.path() / "roaming");
  env_.emplace_back("HOME", home.string());
  env_.emplace_back("ProgramData", (home / "ProgramData").string());

  const fs::path gateway_dir = dir_.path() / "gateway";
  fs::create_directories(gateway_dir);
  vls::core::testing::TestGateway gateway(gateway_dir,
                                          R"({"enroll": {"default": {"tokens": ["T-1"]}},
                       "connect": {"default": {"http_status": 500, "inventory_requested": false}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  fs::copy_file(gateway.InfoPath("ca_file"), home / "ca.pem");
  std::ofstream(home / "token.txt") << "T-1\n";

  const fs::path table = p::SessionTableFile(Root());
  fs::create_directories(table.parent_path());
  std::ofstream(table) << json::serialize(
      json::object{{"console_session", 1},
                   {"sessions", json::array{json::object{{"id", 1},
                                                         {"user", "marie"},
                                                         {"domain", "PC-ACCUEIL"},
                                                         {"state", "active"},
                                                         {"sid", "S-1-5-21-7-7-7-1001"},
                                                         {"uid", uid},
                                                         {"gid", gid},
                                                         {"logon_id", 4242},
                                                         {"display", x_->Display()},
                                                         {"profile", home.string()}}}}});
  if (root) {
    fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
    for (const fs::path& top : {home, Root(), dir_.path() / "roaming"}) {
      ASSERT_EQ(::chown(top.c_str(), uid, gid), 0) << top;
      for (const auto& entry : fs::recursive_directory_iterator(top)) {
        ASSERT_EQ(::chown(entry.path().c_str(), uid, gid), 0) << entry.path();
      }
    }
  }

  int starts = 0;
  const auto agent_err = [&] {
    return vls::core::testing::ReadText(dir_.path() / ("agent-" + std::to_string(starts) + ".err"));
  };
  const auto start_agent = [&] {
    std::vector<std::string> args;
    if (root) args = {"/usr/bin/setpriv", "--reuid=61001", "--regid=61001", "--clear-groups"};
    for (const std::string& arg :
         {vls::testing::AgentPath().string(), std::string("run"), std::string("--data-dir"),
          data.string(), std::string("--server-url"), gateway.Info("server_url"),
          std::string("--server-ca"), (home / "ca.pem").string(),
          std::string("--enrollment-token-file"), (home / "token.txt").string()}) {
      args.push_back(arg);
    }
    ++starts;
    const std::string name = "agent-" + std::to_string(starts);
    return ChildProcessForTests(args, dir_.path() / (name + ".out"), dir_.path() / (name + ".err"));
  };
  // The agent's log records of that message, from its current start.
  const auto logged = [&](const std::string& msg) {
    std::vector<json::object> out;
    std::istringstream lines(agent_err());
    for (std::string line; std::getline(lines, line);) {
      boost::system::error_code ec;
      json::value v = json::parse(line, ec);
      if (!ec && v.is_object() && vls::core::testing::StrMember(v.as_object(), "msg") == msg) {
        out.push_back(v.as_object());
      }
    }
    return out;
  };
  ChildProcessForTests agent;
  struct Stopper {
    ChildProcessForTests& agent;
    ~Stopper() {
      if (agent.Kill()) agent.Wait();
    }
  } stop{agent};

  StartHost();
  agent = start_agent();
  ASSERT_TRUE(agent.Started());
  ASSERT_FALSE(host_->WaitEvent("docked").empty()) << agent_err();
  ASSERT_TRUE(gateway.WaitOne("ws_refused")) << agent_err();
  EXPECT_TRUE(TipBecomes(kTipOffline)) << Tip(*host_) << agent_err();

  // The request, typed as in the form case.
  ASSERT_TRUE(host_->Send("click 1"));
  ASSERT_TRUE(ComesUp(kFormClass)) << agent_err();
  const xcb_window_t form = screen_->Find(kFormClass, true);
  ASSERT_TRUE(HasTheFocus(kFormClass));
  TypeTheRequest();
  std::string id;
  ASSERT_TRUE(Eventually([&] {
    const std::vector<json::object> typed = logged("demande d'aide saisie sur le poste");
    if (!typed.empty()) id = vls::core::testing::StrMember(typed[0], "request_id");
    return !id.empty();
  })) << agent_err();
  // Queued: the form's page of a request kept for later, which keeps only its close button.
  EXPECT_TRUE(Eventually([&] { return screen_->ShownControls(form) == 1; }))
      << screen_->ShownControls(form);
  EXPECT_TRUE(gateway.Records("help_request").empty());

  // Stopped, its tray with it; the gateway lets it in from now on; started again.
  ASSERT_TRUE(agent.Interrupt());
  EXPECT_EQ(agent.Wait(), 0) << agent_err();
  EXPECT_FALSE(host_->WaitEvent("undocked").empty());
  ASSERT_TRUE(gateway.Post("/behaviour", R"({"connect": {"default": {"http_status": null}}})"));
  agent = start_agent();
  ASSERT_TRUE(agent.Started());
  const std::optional<json::object> request = gateway.WaitOne("help_request");
  ASSERT_TRUE(request) << agent_err();
  EXPECT_TRUE(vls::core::testing::NoProblems(*request)) << json::serialize(*request);
  EXPECT_EQ(vls::core::testing::StrMember(*request, "request_id"), id);
  EXPECT_EQ(vls::core::testing::StrMember(*request, "windows_user"), "PC-ACCUEIL\\marie");
  EXPECT_EQ(vls::core::testing::StrMember(*request, "urgency"), "HELP_URGENCY_HINDERED");
  EXPECT_EQ(vls::core::testing::StrMember(*request, "description"), "Outlook ne s'ouvre plus");
  EXPECT_EQ(gateway.Records("help_request").size(), 1u);

  // The conversation is the restarted tray's: a technician's message counts in its tip.
  ASSERT_TRUE(gateway.Post("/links/all/actions",
                           R"({"do": "help_update", "message_id": "u-1", "request_id": ")" + id +
                               R"(", "kind": "message", "text": "Bonjour", "author": "Luc"})"));
  EXPECT_TRUE(TipBecomes(UnreadTip(1))) << Tip(*host_) << agent_err();

  ASSERT_TRUE(agent.Interrupt());
  EXPECT_EQ(agent.Wait(), 0) << agent_err();
}

// The current user's hive of the platform's registry, as its files hold it: one key of the
// notification-icon settings per entry (name, "ExecutablePath", "IsPromoted" when given).
struct IconSetting {
  std::string name;
  std::string path;
  std::optional<int> promoted;
};

fs::path UserHive(const fs::path& root) {
  return root / "registry" / "users" / std::to_string(::geteuid()) / "HKEY_CURRENT_USER.json";
}

void WriteUserHive(const fs::path& root, const std::vector<IconSetting>& settings) {
  std::int64_t id = 0;
  const auto key = [&id](const std::string& name, json::array values, json::array subkeys) {
    return json::object{{"name", name},
                        {"id", ++id},
                        {"written", 1702633200000000000},
                        {"values", std::move(values)},
                        {"subkeys", std::move(subkeys)}};
  };
  json::array entries;
  for (const IconSetting& s : settings) {
    json::array values{
        json::object{{"name", "ExecutablePath"}, {"type", "REG_SZ"}, {"data", s.path}}};
    if (s.promoted) {
      values.push_back(
          json::object{{"name", "IsPromoted"}, {"type", "REG_DWORD"}, {"data", *s.promoted}});
    }
    entries.push_back(key(s.name, std::move(values), {}));
  }
  json::object hive{{"format", "vls-registry-hive"}, {"version", 1}};
  json::object top =
      key("", {}, {key("Control Panel", {}, {key("NotifyIconSettings", {}, entries)})});
  hive["next_id"] = id + 1;
  hive["root"] = std::move(top);
  const fs::path file = UserHive(root);
  fs::create_directories(file.parent_path());
  fs::permissions(file.parent_path().parent_path(), fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(file.parent_path(), fs::perms::owner_all);
  std::ofstream(file) << json::serialize(hive);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
}

// The values of one entry of the settings, read back from the hive file.
json::array EntryValues(const fs::path& root, const std::string& name) {
  json::value hive = json::parse(vls::core::testing::ReadText(UserHive(root)));
  const auto child = [](const json::value& key, const std::string& n) -> const json::value* {
    for (const json::value& k : key.at("subkeys").as_array()) {
      if (k.at("name").as_string() == n) return &k;
    }
    return nullptr;
  };
  const json::value* k = child(hive.at("root"), "Control Panel");
  if (k) k = child(*k, "NotifyIconSettings");
  if (k) k = child(*k, name);
  return k ? k->at("values").as_array() : json::array{};
}

std::optional<std::int64_t> IsPromoted(const json::array& values) {
  for (const json::value& v : values) {
    if (v.at("name").as_string() == "IsPromoted") return v.at("data").to_number<std::int64_t>();
  }
  return std::nullopt;
}

// Run from ProgramFiles\VELISTO\vls-agent.exe, the tray promotes its own entry, named by the
// 64-bit Program Files folder's GUID in other letter cases, and no other: the shell reads the
// setting when the icon comes again, so the icon is removed and added once it is written.
TEST_F(TrayEndToEndTest, TheInstalledProgramPromotesItsOwnIconOnly) {
  const fs::path program_files = Root() / "Program Files";
  env_.emplace_back("ProgramFiles", program_files.string());
  const fs::path installed = program_files / "VELISTO" / "vls-agent.exe";
  fs::create_directories(installed.parent_path());
  fs::copy_file(vls::testing::AgentPath(), installed);
  WriteUserHive(
      Root(),
      {{"1001", "C:\\Outils\\vls-agent.exe", std::nullopt},
       {"2002", "{6D809377-6AF0-444B-8957-A3773F02200E}\\velisto\\VLS-AGENT.EXE", std::nullopt},
       {"3003", "{6D809377-6AF0-444B-8957-A3773F02200E}\\Autre\\vls-agent.exe", std::nullopt}});
  StartHost();
  StartTray(installed);
  ASSERT_FALSE(host_->WaitEvent("docked").empty()) << TrayErr();
  ASSERT_TRUE(host_->WaitFor([](const PythonPeerForTests::Events& events) {
    int docked = 0;
    for (const json::object& e : events) docked += e.at("ev").as_string() == "docked";
    return docked == 2;
  })) << TrayErr();
  EXPECT_FALSE(host_->WaitEvent("undocked").empty());
  EXPECT_EQ(IsPromoted(EntryValues(Root(), "2002")), 1);
  EXPECT_EQ(IsPromoted(EntryValues(Root(), "1001")), std::nullopt);
  EXPECT_EQ(IsPromoted(EntryValues(Root(), "3003")), std::nullopt);
  EXPECT_EQ(EntryValues(Root(), "1001").size(), 1u);
  EXPECT_EQ(Tip(*host_), kTipConnected);
}

}  // namespace

#endif  // __linux__
