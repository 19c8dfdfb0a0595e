// The CLIPBOARD selection as the edits use it: its text read (UTF8_STRING, a large one in INCR
// chunks) and the program made its owner, answering the other clients' requests (TARGETS and
// UTF8_STRING, in INCR chunks past the server's request size).
//
// The event reader hands it the selection and property events of its window; Read waits (on
// another thread) for the answer a bounded time.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "agent/internal/platform/linux/ui/x11_connection.hpp"

namespace vls::platform {

class ClipboardX11 {
 public:
  // `window`: a window of the program's own, never shown, that receives the selection's events.
  ClipboardX11(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window);

  // An event of the reader: true when it was the clipboard's.
  bool HandleEvent(const xcb_generic_event_t* event);

  // The selection's text; none when nobody owns it, it has no text, or its owner has not
  // answered within `limit`.
  std::optional<std::string> Read(std::chrono::milliseconds limit);
  // Makes `text` the selection's, owned by the window; the server has taken it on return.
  void Own(std::string text);

 private:
  struct Transfer;  // an INCR answer of ours in progress
  void Answer(const xcb_selection_request_event_t* request);
  void ReadProperty(bool incr_chunk);
  void SendNextChunk(xcb_window_t requestor, xcb_atom_t property);
  void Notify(const xcb_selection_request_event_t* request, xcb_atom_t property);

  xcb_connection_t* const c_;
  const X11Atoms atoms_;
  const xcb_window_t window_;
  const size_t max_chunk_;

  std::mutex mu_;
  std::condition_variable done_;
  // The text we own, when we do.
  std::optional<std::string> owned_;
  // The read in progress.
  bool reading_ = false;
  bool incr_ = false;
  bool finished_ = false;
  std::optional<std::string> received_;
  // Our INCR answers, by requestor and property.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, std::string> transfers_;
};

}  // namespace vls::platform
