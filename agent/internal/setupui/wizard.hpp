// The setup wizard's record and the operations of its window and flows. One record per run,
// made by Run and touched only on the UI thread, except the results that background tasks store
// under `mu` before they post their message.
//
// window.cpp: creation, fields, buttons, their small changes and the status line; layout.cpp and
// paint.cpp: the pages' rectangles and their painting; flows.cpp and maintenance_flows.cpp: the
// handlers of the two pages; wnd_proc.cpp: the window procedure.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/config/records.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/service/maintenance_result.hpp"
#include "agent/internal/setupui/operations.hpp"
#include "agent/internal/setupui/resolution.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/font.hpp"
#include "agent/internal/winui/kit.hpp"
#include "agent/internal/winui/widgets.hpp"
#include "agent/internal/winui/window_messages.hpp"

namespace vls::setupui {

inline constexpr std::string_view kClassName = "VelistoSetup";
inline constexpr std::uint32_t kWindowStyle = 0x02CA0000;  // caption, system menu, minimise
inline constexpr std::uint32_t kWindowExStyle = platform::kWsExControlParent;
inline constexpr int kClientUnits = 560;

// Control ids.
inline constexpr std::uintptr_t kIdOK = 1;
inline constexpr std::uintptr_t kIdCancel = 2;
inline constexpr std::uintptr_t kIdUninstall = 100;
inline constexpr std::uintptr_t kIdRepair = 101;
inline constexpr std::uintptr_t kIdBack = 102;
inline constexpr std::uintptr_t kIdUnattended = 103;

// The messages the background tasks post, and the enrolment poll's timer.
inline constexpr std::uint32_t kMsgInstalled = platform::kWmApp + 1;
inline constexpr std::uint32_t kMsgUninstalled = platform::kWmApp + 2;
inline constexpr std::uint32_t kMsgResolved = platform::kWmApp + 4;
inline constexpr std::uint32_t kMsgMaintained = platform::kWmApp + 5;
inline constexpr std::uint32_t kMsgUnattendedDone = platform::kWmApp + 6;
inline constexpr std::uintptr_t kPollTimer = 1;
inline constexpr std::uint32_t kPollMs = 700;
inline constexpr base::Duration kEnrolWait = std::chrono::seconds(90);
inline constexpr base::Duration kMaintenanceWait = std::chrono::seconds(90);

// The message boxes' flags: error icon and OK; warning icon, Yes and No.
inline constexpr std::uint32_t kBoxError = 16;
inline constexpr std::uint32_t kBoxAsk = 52;

// One labelled input of the form page: its painted frame in 96-DPI units and its EDIT control.
struct field {
  std::string label;
  std::string cue;  // the grey hint inside the empty edit
  int max = 0;      // the edit's limit in UTF-16 units
  winui::Rect frame;
  bool upper = false;  // typed in upper case
  bool mono = false;   // in the code font
  bool visible = false;
  platform::Hwnd hEdit{};
};

// The rectangles of the current page, in 96-DPI units; a notice of height 0 is not drawn.
struct pageLayout {
  winui::Rect card;
  std::optional<winui::Rect> notice;
  winui::Rect status;
};

// One row of the summary card.
struct detailRow {
  std::string label;
  std::string value;
  friend bool operator==(const detailRow&, const detailRow&) = default;
};
// The summary card's text split into its rows and its trimmed free text.
struct details {
  std::vector<detailRow> rows;
  std::string rest;
  friend bool operator==(const details&, const details&) = default;
};
details splitDetails(std::string_view text);

// The status line's text as shown: every "✓ " removed, then one leading "✓".
std::string statusShown(std::string_view text);

class wizard {
 public:
  wizard(winui::Kit& kit, Operations ops, config::Config cfg, int dpi);
  ~wizard();  // waits for the background tasks
  wizard(const wizard&) = delete;
  wizard& operator=(const wizard&) = delete;

  // window.cpp
  base::Error create();
  platform::Hwnd control(std::string_view class_name, std::uint32_t style, std::uintptr_t id,
                         const winui::Font& font, double x, double y, double w, double h);
  platform::Hwnd button(winui::ButtonKind kind, std::string_view text, std::uintptr_t id, double x,
                        double y, double w, double h);
  void build();
  void showField(field& f, bool on);
  void setKind(platform::Hwnd h, winui::ButtonKind kind);
  void setButton(platform::Hwnd h, std::string_view text);
  void setFormVisible(bool on);
  void status(std::string_view text, winui::AlertKind kind);
  void closeFonts();

  // layout.cpp, paint.cpp
  pageLayout layout();
  void paint(platform::Hwnd hwnd);
  void paintDetails(platform::Hdc dc, const winui::Rect& card);

  // flows.cpp
  void showForm();
  void setFormEnabled(bool on);
  void onResolve();
  void onResolved();
  std::optional<config::SetupRequest> collect();
  void onInstall();
  void onInstallDone();
  void poll();
  void showDone(const config::State& state);

  // maintenance_flows.cpp
  void showInstalled();
  void onMaintain(bool upgrade);
  void onMaintained();
  void onUnattended();
  void onUnattendedDone();
  void onUninstall();
  void onUninstalled();

  // wnd_proc.cpp
  platform::LResult wndProc(platform::Hwnd hwnd, std::uint32_t message, platform::WParam w,
                            platform::LParam l);

  // Runs work on a background task of its own (joined by waitTasks and the destructor).
  void startTask(std::function<void()> work);
  void waitTasks();
  void post(std::uint32_t message);  // to the window, from a task
  void error(std::string_view text) { status(text, winui::AlertKind::kError); }
  void info(std::string_view text) { status(text, winui::AlertKind::kInfo); }
  void success(std::string_view text) { status(text, winui::AlertKind::kSuccess); }
  std::string getText(platform::Hwnd h);
  void setText(platform::Hwnd h, std::string_view text);
  void stopPoll();

  winui::Kit& kit;
  platform::UserInterface& ui;
  Operations ops;
  config::Config cfg;

  int dpi = 96;
  double s = 1;
  platform::Hwnd hwnd{};
  platform::Hinstance inst{};
  bool classRegistered = false;

  winui::Font fTitle, fBig, fLabel, fText, fSmall, fButton, fCodeFont;
  field fCode, fCompany, fSite;
  std::vector<field*> fields;
  winui::Buttons buttons;
  std::vector<std::unique_ptr<winui::Button>> buttonRecords;
  platform::Hwnd hOK{}, hCancel{}, hUninstall{}, hRepair{}, hBack{}, hUnattended{};
  platform::Hwnd focused{};
  winui::CommonMessages common;

  std::string intro, notice, doneTitle, doneText;
  bool doneOK = false;
  std::string statusText;
  winui::AlertKind statusKind = winui::AlertKind::kInfo;
  bool formShown = false;
  bool confirming = false;
  bool maintenanceMode = false;
  bool busy = false;
  base::Time pollStart;

  // Written by the background tasks, read by the handlers; all under mu.
  std::mutex mu;
  std::optional<Resolution> resolved;
  std::string resolvedCode;
  base::Error resolveErr;
  base::Error installErr;
  service::MaintenanceResult maintenance;
  base::Error maintenanceErr;
  bool unattendedSaved = false;  // the switch was written before maintenanceErr happened
  base::Error uninstErr;

 private:
  std::mutex tasksMu;
  std::vector<std::thread> tasks;
};

}  // namespace vls::setupui
