/*
 * Serves the clipboard from one hidden X window and one reader thread, both made at the first call
 * that finds a display. Callers take the clipboard with Open, then Text and Replace go through the
 * selection object, and Close gives it up. The reader passes X events to that object and counts
 * changes of owner made by other programs, while Replace counts its own. The sequence number is
 * atomic because both sides raise it; the open flag has a mutex of its own.
 */
#include "agent/internal/platform/linux/desktop/clipboard_selection_x11.hpp"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "agent/internal/platform/linux/ui/clipboard_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_connection.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

// How long an owner has to answer a request for its text.
constexpr std::chrono::milliseconds kAnswerLimit{1000};

class X11Clipboard final : public Clipboard {
 public:
  explicit X11Clipboard(std::string display_name)
      : connection_(NewX11Connection(std::move(display_name))) {}

  ~X11Clipboard() override {
    // Without a reader, Start never ran or found no display, so there is no window to destroy.
    if (!reader_.joinable()) return;
    // The event to our own window reaches our own connection, which the reader waits on.
    xcb_client_message_event_t stop = {};
    stop.response_type = XCB_CLIENT_MESSAGE;
    stop.format = 32;
    stop.window = window_;
    stop.type = connection_->Atoms().stop_reader;
    xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&stop));
    xcb_flush(c_);
    // The window and selection_ are in use by the reader until it ends, so the join comes before
    // the destroy.
    reader_.join();
    xcb_destroy_window(c_, window_);
    xcb_flush(c_);
  }

  bool Open() override {
    if (!Start()) return false;
    std::lock_guard lock(mu_);
    // A second Open fails at once instead of waiting, even from the caller that holds the
    // clipboard.
    if (open_) return false;
    open_ = true;
    return true;
  }

  void Close() override {
    std::lock_guard lock(mu_);
    open_ = false;
  }

  bool HasText() override {
    if (!Start()) return false;
    xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
        c_, xcb_get_selection_owner(c_, connection_->Atoms().clipboard), nullptr);
    // Tells only that some program owns the selection. The owner may still fail to deliver text,
    // and then Text gives an empty optional.
    const bool owned = reply && reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
  }

  base::Result<std::optional<std::u16string>> Text(size_t max_units) override {
    if (!IsOpen()) return std::optional<std::u16string>();
    std::optional<std::string> text = selection_->Read(kAnswerLimit);
    if (!text) return std::optional<std::u16string>();
    std::u16string units = base::EncodeUTF16(*text);
    // The text ends at its first NUL, and only then is it cut to `max_units`, counted in UTF-16
    // units: "Bonjour" with a limit of 3 gives "Bon".
    const size_t nul = units.find(u'\0');
    if (nul != std::u16string::npos) units.resize(nul);
    if (units.size() > max_units) units.resize(max_units);
    return std::optional<std::u16string>(std::move(units));
  }

  base::Error Replace(std::u16string_view units) override {
    if (!IsOpen()) return ErrClipboardSet;
    const size_t nul = units.find(u'\0');
    if (nul != std::u16string_view::npos) units = units.substr(0, nul);
    selection_->Own(base::DecodeUTF16(units));
    sequence_.fetch_add(1);
    return {};
  }

  uint32_t SequenceNumber() override {
    // Starts the reader if need be, since changes by other programs are counted only while it
    // runs. Without a display the number stays 0.
    Start();
    return sequence_.load();
  }

 private:
  bool IsOpen() {
    std::lock_guard lock(mu_);
    return open_;
  }

  // The window, the selection's events and the reader, made at the first call with a display.
  bool Start() {
    // Runs once even when it fails: without a display c_ stays null and later calls return false
    // without another try.
    std::call_once(started_, [this] {
      c_ = connection_->Get();
      if (!c_) return;
      xcb_screen_t* screen = connection_->Screen();
      window_ = xcb_generate_id(c_);
      const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_create_window(c_, 0, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
      // XFixes expects a client to state its version before it uses other requests. The reply's
      // content is not needed, only freed.
      std::free(xcb_xfixes_query_version_reply(
          c_, xcb_xfixes_query_version(c_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
          nullptr));
      const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
      if (xfixes && xfixes->present) {
        // The server assigns extension event numbers at run time, so the number to compare with is
        // the extension's base plus the offset.
        xfixes_event_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        xcb_xfixes_select_selection_input(
            c_, window_, connection_->Atoms().clipboard,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
      }
      // Must exist before the thread starts, because Read hands events to it without a null check.
      selection_ = std::make_unique<ClipboardX11>(c_, connection_->Atoms(), window_);
      xcb_flush(c_);
      reader_ = std::thread([this] { Read(); });
    });
    return c_ != nullptr;
  }

  void Read() {
    // A broken connection makes the wait return null, which ends the thread without a stop
    // message.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
      // The top bit marks events sent by a client. The destructor's stop message carries it and
      // would not match its type unmasked.
      const uint8_t type = event->response_type & 0x7F;
      bool stop = false;
      if (xfixes_event_ != 0 && type == xfixes_event_) {
        const auto* e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        // Our own changes were counted by Replace.
        if (e->owner != window_) sequence_.fetch_add(1);
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* e = reinterpret_cast<const xcb_client_message_event_t*>(event);
        stop = e->window == window_ && e->type == connection_->Atoms().stop_reader;
      } else {
        selection_->HandleEvent(event);
      }
      std::free(event);
      if (stop) return;
    }
  }

  std::shared_ptr<X11Connection> connection_;
  std::once_flag started_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  // 0 when the server has no XFixes; other programs' changes are then not counted.
  uint8_t xfixes_event_ = 0;
  std::unique_ptr<ClipboardX11> selection_;
  std::thread reader_;
  std::atomic<uint32_t> sequence_{0};
  std::mutex mu_;
  bool open_ = false;
};

}  // namespace

std::shared_ptr<Clipboard> NewX11Clipboard(std::string display_name) {
  return std::make_shared<X11Clipboard>(std::move(display_name));
}

}  // namespace vls::platform
