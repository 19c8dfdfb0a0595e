// The rig of the end-to-end tests of remote-control sessions (Linux): the test relay, the test
// gateway that passes each session stream on to it, the viewer peer that joins the relay's
// viewer end of a session, and the consent dialog, the banner and the pointer on the X server of
// the test's own, where XTest clicks as a person would. Header-only.
#pragma once
#ifdef __linux__

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/platform/linux/registry_linux.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/policy/local_floor.hpp"
#include "agent/internal/session/capture/screen_peer_for_tests.hpp"
#include "agent/internal/session/transport/peer_journals_for_tests.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::testing::sessions {

namespace fs = std::filesystem;
namespace pl = vls::platform;

inline constexpr int kScreenW = 1280, kScreenH = 800;
// The consent dialog at 96 DPI: 480 x 304, centred, one third down; its buttons and the
// countdown bar, which is painted last with everything else.
inline constexpr int kDialogX = (kScreenW - 480) / 2, kDialogY = (kScreenH - 304) / 3;
inline constexpr int kAllowX = kDialogX + 346 + 57, kAllowY = kDialogY + 252 + 20;
inline constexpr int kBarX = kDialogX + 25, kBarY = kDialogY + 198;
inline constexpr std::uint32_t kBarBlue = 0x2563EB, kBarAmber = 0xF59E0B;
// The banner: 600 x 52, centred, 6 from the top; "Terminer" near its right end.
inline constexpr int kBannerX = (kScreenW - 600) / 2, kBannerY = 6;
inline constexpr int kStopX = kBannerX + 600 - 126 + 56, kStopY = kBannerY + 24;
inline constexpr std::uint32_t kStopRed = 0xDC2626;

// The known picture that the screen peer paints: a dark background, four plain blocks and a
// ramp, with the pointer parked in a corner away from every window; a point of each in its
// colour.
struct KnownPixel {
  int x, y;
  std::uint32_t rgb;
};
inline const std::vector<KnownPixel> kKnownPixels = {{240, 240, 0xD03A2A}, {1040, 240, 0x2AA050},
                                                     {240, 600, 0xF0C020}, {1040, 600, 0xFFFFFF},
                                                     {640, 660, 0x6A4C9C}, {640, 420, 0x1E2A38}};
inline bool PaintKnownPicture(vls::session::ScreenPeerForTests& screen) {
  for (const char* paint :
       {"paint 0 0 1280 800 1E2A38", "paint 80 120 320 240 D03A2A", "paint 880 120 320 240 2AA050",
        "paint 80 480 320 240 F0C020", "paint 880 480 320 240 FFFFFF",
        "paint 420 600 440 120 6A4C9C", "warp 1270 790"}) {
    if (screen.Do(paint) != "ok") return false;
  }
  return true;
}

// The peak signal-to-noise ratio of two pictures of one size over their three channels, in dB
// (0 for pictures of different sizes).
inline double Psnr(const vls::winui::PixelImage& a, const vls::winui::PixelImage& b) {
  if (a.W != b.W || a.H != b.H || a.Pix.size() != b.Pix.size() || a.Pix.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.Pix.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const double d = double((a.Pix[i] >> shift) & 0xFF) - double((b.Pix[i] >> shift) & 0xFF);
      sum += d * d;
    }
  }
  const double mse = sum / (3.0 * double(a.Pix.size()));
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Whether the picture the viewer rebuilt is the screen: close overall, and each of `known` in
// its colour, within `tolerance` levels a channel (video pictures come back through 4:2:0 and
// the decoder's own colour conversion). On a busy machine the flow may send frames at half
// size, which the viewer scales up: about 30 dB against the screen, where a wrong or shifted
// picture stays far below 20.
inline void ExpectSameAsScreen(const vls::winui::PixelImage& viewed,
                               const vls::winui::PixelImage& screen, double min_psnr, int tolerance,
                               const std::vector<KnownPixel>& known = kKnownPixels) {
  ASSERT_EQ(viewed.W, kScreenW);
  ASSERT_EQ(viewed.H, kScreenH);
  EXPECT_GT(Psnr(viewed, screen), min_psnr);
  for (const KnownPixel& k : known) {
    const std::uint32_t seen = viewed.Pix[k.y * kScreenW + k.x];
    EXPECT_LE(vls::winui::ChannelDistance(seen, k.rgb), tolerance)
        << k.x << "," << k.y << ": " << vls::winui::HexPixel(seen);
  }
}

// The events named `name` of a journal, of one session when `session` is given.
inline std::vector<boost::json::object> EventsOf(const fs::path& file, std::string_view name,
                                                 std::string_view session = {}) {
  std::vector<boost::json::object> out;
  for (auto& e : vls::session::testing::EventsOf(vls::session::testing::ReadJournal(file), name)) {
    if (session.empty() || core::testing::StrMember(e, "session") == session) {
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Sets a value of the local policy floor in the registry of the platform `root` (the agent
// reads it afresh for each offer).
inline bool SetFloorValue(const fs::path& root, const char* name, std::uint32_t value) {
  auto registry = pl::NewLinuxRegistry(root);
  auto key = registry->CreateKey(pl::RootKey::kLocalMachine, vls::policy::kPolicyKey,
                                 pl::KeyAccess::kAllAccess);
  return key && !key->key->SetDWordValue(name, value);
}

// What a person at the X server sees and does.
inline std::uint32_t PixelAt(const pl::XvfbForTests& x, int px, int py) {
  std::vector<std::uint32_t> p = x.ReadPixels(0, px, py, 1, 1);
  return p.empty() ? 0 : p[0];
}
inline std::pair<int, int> PointerOf(const pl::XvfbForTests& x) {
  xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(
      x.Connection(), xcb_query_pointer(x.Connection(), x.Screen()->root), nullptr);
  if (!reply) return {-1, -1};
  std::pair<int, int> at{reply->root_x, reply->root_y};
  std::free(reply);
  return at;
}
inline void ClickAt(const pl::XvfbForTests& x, int px, int py) {
  xcb_connection_t* c = x.Connection();
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x.Screen()->root,
                      static_cast<std::int16_t>(px), static_cast<std::int16_t>(py), 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(c);
}
// Whether the consent dialog is shown: its bar and its "Autoriser" button painted.
inline bool ConsentDialogShown(const pl::XvfbForTests& x) {
  const std::uint32_t bar = PixelAt(x, kBarX, kBarY);
  return (bar == kBarBlue || bar == kBarAmber) && PixelAt(x, kAllowX - 40, kAllowY) != 0;
}
inline bool ConsentDialogGone(const pl::XvfbForTests& x) {
  const std::uint32_t bar = PixelAt(x, kBarX, kBarY);
  return bar != kBarBlue && bar != kBarAmber;
}

// The viewer as a peer process, with its journal and its picture in the test's folder; `extra`
// are more of its options ("--rtc aiortc"), `launcher` what its command line starts with.
class Viewer {
 public:
  Viewer(const fs::path& dir, const std::string& url, const fs::path& ca,
         const std::vector<std::string>& inputs, const std::vector<std::string>& extra = {},
         const std::vector<std::string>& launcher = {})
      : journal_(dir / "viewer.jsonl"),
        png_(dir / "viewer.png"),
        leave_(dir / "viewer-leave"),
        more_(dir / "viewer-more-inputs.json") {
    boost::json::array list;
    for (const std::string& input : inputs) list.emplace_back(input);
    pl::WriteFileForTests(dir / "viewer-inputs.json", boost::json::serialize(list));
    std::vector<std::string> args{"--url",         url,
                                  "--ca",          pl::HostPathForTests(ca),
                                  "--journal",     pl::HostPathForTests(journal_),
                                  "--png",         pl::HostPathForTests(png_),
                                  "--inputs",      pl::HostPathForTests(dir / "viewer-inputs.json"),
                                  "--leave-when",  pl::HostPathForTests(leave_),
                                  "--more-inputs", pl::HostPathForTests(more_)};
    args.insert(args.end(), extra.begin(), extra.end());
    peer_ = std::make_unique<vls::netpath::PeerProcess>("viewer/viewer.py", args,
                                                        std::vector<std::string>{}, launcher);
  }

  std::vector<boost::json::object> Events(std::string_view name) const {
    return EventsOf(journal_, name);
  }
  // Every event so far, oldest first.
  std::vector<boost::json::object> All() const {
    return vls::session::testing::ReadJournal(journal_);
  }
  // Whether `pred` comes to hold of one of the viewer's events named `name`.
  bool WaitFor(std::string_view name,
               const std::function<bool(const boost::json::object&)>& pred = {}) const {
    return base::testing::Eventually(
        [&] {
          for (const auto& e : Events(name)) {
            if (!pred || pred(e)) return true;
          }
          return false;
        },
        base::testing::kAcrossProcesses);
  }
  // Leaves at once (it looks for the file every tenth of a second).
  void Leave() const { pl::WriteFileForTests(leave_, "1"); }
  // Sends `inputs` at its next message (once in its life: the file is read once).
  void Send(const std::vector<std::string>& inputs) const {
    boost::json::array list;
    for (const std::string& input : inputs) list.emplace_back(input);
    const fs::path aside = more_.string() + ".new";
    pl::WriteFileForTests(aside, boost::json::serialize(list));
    fs::rename(aside, more_);
  }
  // Once it left or its stream ended: the picture it rebuilt.
  std::optional<vls::winui::PixelImage> Picture() const {
    if (!WaitFor("picture")) return std::nullopt;
    return vls::winui::ReadPng(png_);
  }
  // What it journalled, for a failure's message.
  std::string Summary() const { return core::testing::ReadText(journal_); }

 private:
  fs::path journal_, png_, leave_, more_;
  std::unique_ptr<vls::netpath::PeerProcess> peer_;
};

// The relay, and the gateway passing the agent's session streams on to it. Each offer's stream
// token is made known to the relay before the offer goes out.
class SessionPeers {
 public:
  // Starts both in `dir`; the gateway plays `scenario`, with more of its arguments in
  // `gateway_args`. With `viewerAddress` (a private address of this host's), viewers join the
  // relay there.
  SessionPeers(const fs::path& dir, const std::string& scenario,
               const std::string& viewerAddress = "", std::vector<std::string> gateway_args = {})
      : dir_(dir), viewerAddress_(viewerAddress) {
    pl::WriteFileForTests(tokens_, "{}");
    pl::WriteFileForTests(dir_ / "relay-script.json", "{}");
    std::vector<std::string> args{"--ca-out",  pl::HostPathForTests(relayCa_),
                                  "--journal", pl::HostPathForTests(relayJournal_),
                                  "--tokens",  pl::HostPathForTests(tokens_),
                                  "--script",  pl::HostPathForTests(dir_ / "relay-script.json")};
    std::vector<std::string> names{"RELAY"};
    if (!viewerAddress_.empty()) {
      args.insert(args.end(), {"--viewer-listen", viewerAddress_});
      names.push_back("VIEWER");
    }
    relay_ = std::make_unique<vls::netpath::PeerProcess>("relay/relay.py", args, names);
    relayPort_ = relay_->Port("RELAY");
    viewerPort_ = viewerAddress_.empty() ? relayPort_ : relay_->Port("VIEWER");
    if (relayPort_ == 0 || viewerPort_ == 0) return;
    gateway_args.insert(gateway_args.end(), {"--relay", "127.0.0.1:" + std::to_string(relayPort_),
                                             "--relay-ca", pl::HostPathForTests(relayCa_)});
    gateway_ = std::make_unique<TestGateway>(dir_, scenario, gateway_args);
  }

  bool Started() const { return gateway_ && gateway_->Started(); }
  std::string Errors() const { return gateway_ ? gateway_->Errors() : "pas de relais"; }
  TestGateway& Gateway() const { return *gateway_; }

  // Offers session `id` (its stream token known to the relay) with the action's other members
  // in `members` (JSON members, without braces).
  bool Offer(const std::string& id, const std::string& members) {
    std::string action = R"({"do": "session_offer", "session_id": ")" + id +
                         R"(", "stream_token": ")" + Admit(id) + "\"";
    if (!members.empty()) action += ", " + members;
    return static_cast<bool>(gateway_->Post("/links/all/actions", action + "}"));
  }
  // Makes the stream token of session `id` known to the relay; the token.
  std::string Admit(const std::string& id) {
    tokens_json_[id] = "jeton-" + id;
    pl::WriteFileForTests(tokens_, boost::json::serialize(tokens_json_));
    return "jeton-" + id;
  }
  // Asks the agent to close session `id`, as the gateway's SessionClose.
  bool Close(const std::string& id) {
    return static_cast<bool>(gateway_->Post(
        "/links/all/actions", R"({"do": "session_close", "session_id": ")" + id + "\"}"));
  }

  // The gateway's n-th SessionResponse (1 the first), waited for.
  boost::json::object Response(int n) const {
    auto all = gateway_->Wait("session_response", n);
    return all.size() >= static_cast<std::size_t>(n) ? all[n - 1] : boost::json::object();
  }

  // The viewer of session `id`, with more options and a launcher as `Viewer` takes them.
  std::unique_ptr<Viewer> StartViewer(const std::string& id, const std::vector<std::string>& inputs,
                                      const std::vector<std::string>& extra = {},
                                      const std::vector<std::string>& launcher = {}) const {
    const std::string host = viewerAddress_.empty() ? "127.0.0.1" : viewerAddress_;
    return std::make_unique<Viewer>(dir_,
                                    "wss://" + host + ":" + std::to_string(viewerPort_) +
                                        "/viewer/v1/sessions/" + id + "/stream",
                                    relayCa_, inputs, extra, launcher);
  }

  // The relay's events of the agent's side of session `id`.
  std::vector<boost::json::object> RelayEvents(std::string_view name, std::string_view id) const {
    return EventsOf(relayJournal_, name, id);
  }

 private:
  fs::path dir_;
  std::string viewerAddress_;
  fs::path relayCa_ = dir_ / "relay-ca.pem";
  fs::path relayJournal_ = dir_ / "relay.jsonl";
  fs::path tokens_ = dir_ / "relay-tokens.json";
  boost::json::object tokens_json_;
  std::unique_ptr<vls::netpath::PeerProcess> relay_;
  int relayPort_ = 0;
  int viewerPort_ = 0;
  std::unique_ptr<TestGateway> gateway_;
};

}  // namespace vls::testing::sessions

#endif  // __linux__
