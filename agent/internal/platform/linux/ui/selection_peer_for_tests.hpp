// Another program on the display for the clipboard's tests: its own window on the test's
// connection, reading or owning the CLIPBOARD. Header-only, for the tests of this folder.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/eventually_for_tests.hpp"

namespace vls::platform {

// Another program on the display, using the CLIPBOARD through the test's own connection: it
// asks for the text, or owns it and answers, in INCR chunks of `chunk` bytes past that size.
class SelectionPeer {
 public:
  // The atoms are interned over c_, so c_ has to be declared, and thereby initialised, before
  // them.
  SelectionPeer(xcb_connection_t* c, xcb_window_t root)
      : c_(c),
        clipboard_(Atom("CLIPBOARD")),
        utf8_(Atom("UTF8_STRING")),
        incr_(Atom("INCR")),
        property_(Atom("PEER_SELECTION")) {
    window_ = xcb_generate_id(c);
    // Without this mask the window would not be told of the chunks an owner writes to its property
    // during an INCR transfer.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Never mapped; it only serves as the selection's owner or requestor and holds the property
    // the text arrives in.
    xcb_create_window(c, 0, window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
  }

  // Text of up to chunk bytes is later sent whole, longer text by INCR. Requests are answered only
  // while Serve is being called, so the test has to keep calling it.
  void Own(std::string text, size_t chunk) {
    owned_ = std::move(text);
    chunk_ = chunk;
    xcb_set_selection_owner(c_, window_, clipboard_, XCB_CURRENT_TIME);
    // Answered once the server has made it the owner, before anyone asks.
    std::free(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr));
  }

  // Asks the owner for UTF-8 text and serves events until the answer is complete. Gives nullopt
  // when the owner refuses or the wait runs out, and an empty string when the text itself is
  // empty.
  std::optional<std::string> Read() {
    reading_ = true;
    done_ = false;
    read_.clear();
    xcb_convert_selection(c_, window_, clipboard_, utf8_, property_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    if (!base::testing::Eventually([&] {
          Serve();
          return done_;
        })) {
      return std::nullopt;
    }
    return failed_ ? std::nullopt : std::optional<std::string>(read_);
  }

  // Handles what has come: requests to answer, the chunks of a read.
  void Serve() {
    // Polling does not block, so this returns once the queue is empty. The events are allocated by
    // xcb and freed here.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      Handle(event);
      std::free(event);
    }
  }

 private:
  xcb_atom_t Atom(const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    // A failed request gives XCB_NONE; free accepts the null reply.
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  std::string TakeProperty() {
    // The 1 deletes the property as it is read, which in an INCR transfer is the signal for the
    // owner to write the next chunk. The length is counted in 4-byte units, so the value comes in
    // one piece.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF),
        nullptr);
    std::string value;
    type_ = reply ? reply->type : XCB_NONE;
    if (reply) {
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    xcb_flush(c_);
    return value;
  }

  void Handle(const xcb_generic_event_t* event) {
    // The top bit marks events made with xcb_send_event, as SelectionNotify is: 31 arrives as 159
    // and is masked back to 31.
    switch (event->response_type & 0x7F) {
      case XCB_SELECTION_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        // No property means the conversion was refused or nobody owns the selection.
        if (e->property == XCB_NONE) {
          failed_ = done_ = true;
          return;
        }
        const std::string value = TakeProperty();
        // An INCR property holds a size and no text, so its value is dropped. Reading it has
        // already deleted it, which starts the chunks.
        if (type_ == incr_) {
          incremental_ = true;
        } else {
          read_ = value;
          done_ = true;
        }
        return;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // Only new values count, as this window is also notified of its own deletions.
        if (e->window == window_ && e->atom == property_ && e->state == XCB_PROPERTY_NEW_VALUE &&
            reading_ && incremental_ && !done_) {
          const std::string chunk = TakeProperty();
          read_ += chunk;
          // A chunk of zero length ends the transfer.
          done_ = chunk.empty();
        } else if (e->state == XCB_PROPERTY_DELETE) {
          // The requestor has deleted the property and is ready for more. Deletions that belong to
          // no running transfer are ignored.
          auto it = sending_.find({e->window, e->atom});
          if (it == sending_.end()) return;
          // With a chunk size of 4, a text of 10 bytes goes out as 4, 4, 2 and then 0 bytes. The
          // empty write is the end mark, so the entry is erased only after it.
          const size_t n = std::min(chunk_, it->second.size());
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, e->window, e->atom, utf8_, 8,
                              static_cast<std::uint32_t>(n), it->second.data());
          if (n == 0) sending_.erase(it);
          if (n != 0) it->second.erase(0, n);
          xcb_flush(c_);
        }
        return;
      }
      case XCB_SELECTION_REQUEST: {
        const auto* r = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        xcb_atom_t answered = XCB_NONE;
        // Targets other than UTF8_STRING keep XCB_NONE as the answer, which refuses them.
        if (r->target == utf8_ && owned_.size() <= chunk_) {
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, r->property, utf8_, 8,
                              static_cast<std::uint32_t>(owned_.size()), owned_.data());
          answered = r->property;
        } else if (r->target == utf8_) {
          const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          // The chunks are paced by deletions on the requestor's window, so they must be listened
          // for before the first property is written. Event masks are kept per client, so the
          // requestor's own is not changed.
          xcb_change_window_attributes(c_, r->requestor, XCB_CW_EVENT_MASK, &mask);
          const std::uint32_t size = static_cast<std::uint32_t>(owned_.size());
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, r->requestor, r->property, incr_, 32, 1,
                              &size);
          // Each transfer consumes a copy, so owned_ stays whole for the next request.
          sending_[{r->requestor, r->property}] = owned_;
          answered = r->property;
        }
        xcb_selection_notify_event_t n = {};
        n.response_type = XCB_SELECTION_NOTIFY;
        n.time = r->time;
        n.requestor = r->requestor;
        n.selection = r->selection;
        n.target = r->target;
        n.property = answered;
        // Sent after the property is written, as the requestor reads it on this notice.
        xcb_send_event(c_, 0, r->requestor, 0, reinterpret_cast<const char*>(&n));
        xcb_flush(c_);
        return;
      }
      default:
        return;
    }
  }

  xcb_connection_t* c_;
  xcb_atom_t clipboard_, utf8_, incr_, property_;
  xcb_window_t window_ = 0;
  std::string owned_;
  size_t chunk_ = 0;
  // The rest still to be sent, by requestor window and property, so several transfers can run side
  // by side.
  std::map<std::pair<xcb_window_t, xcb_atom_t>, std::string> sending_;
  bool reading_ = false, incremental_ = false, done_ = false, failed_ = false;
  // The type TakeProperty last saw, which tells an INCR announcement from plain text.
  xcb_atom_t type_ = XCB_NONE;
  std::string read_;
};

}  // namespace vls::platform
