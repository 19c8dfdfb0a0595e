/*
 * Shares text with other X clients through the CLIPBOARD selection, in both directions. Own stores
 * a text and claims the selection; HandleEvent then answers requests for it, sending long texts
 * piece by piece. Read asks the current owner and sleeps on done_ while HandleEvent, on another
 * thread, collects the reply through ReadProperty. The mutex mu_ guards the owned text, the state
 * of the read and the outgoing transfers.
 */
#include "agent/internal/platform/linux/ui/clipboard_x11.hpp"

#include <algorithm>
#include <cstdlib>

namespace vls::platform {
namespace {

// Past this size a text goes in INCR chunks (whatever the server accepts in one request).
constexpr size_t kLargestChunk = 256 * 1024;

// The server states its limit in units of four bytes, and 512 bytes are kept back for the request
// around the data. A limit of 65535 units is 262140 bytes and gives chunks of 261628; a larger one
// is capped at 262144.
size_t MaxChunk(xcb_connection_t* c) {
  const size_t request_bytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
  return std::min(kLargestChunk, request_bytes > 1024 ? request_bytes - 512 : request_bytes / 2);
}

}  // namespace

ClipboardX11::ClipboardX11(xcb_connection_t* c, const X11Atoms& atoms, xcb_window_t window)
    : c_(c), atoms_(atoms), window_(window), max_chunk_(MaxChunk(c)) {}

void ClipboardX11::Own(std::string text) {
  {
    // The text is stored before the selection is claimed, so a request that arrives right after
    // the claim finds it.
    std::lock_guard lock(mu_);
    owned_ = std::move(text);
  }
  xcb_set_selection_owner(c_, window_, atoms_.clipboard, XCB_CURRENT_TIME);
  // A round trip, so that the server has made us the owner before the caller goes on: a program
  // that pastes next (keys sent on another connection, say) then reads this text, as it does
  // once SetClipboardData has returned.
  std::free(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atoms_.clipboard),
                                          nullptr));
}

std::optional<std::string> ClipboardX11::Read(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // While this object owns the clipboard the text is at hand, and no round trip through the server
  // is needed.
  if (owned_) return owned_;
  reading_ = true;
  incr_ = false;
  finished_ = false;
  received_.reset();
  // Clears what an earlier transfer may have left, so that it cannot pass for the new answer.
  xcb_delete_property(c_, window_, atoms_.selection_property);
  xcb_convert_selection(c_, window_, atoms_.clipboard, atoms_.utf8_string,
                        atoms_.selection_property, XCB_CURRENT_TIME);
  xcb_flush(c_);
  // Waiting releases mu_ so that HandleEvent can fill in the result. Called on the thread that
  // delivers the events, this would only run into the limit. The limit covers the whole transfer,
  // not each chunk.
  const bool answered = done_.wait_for(lock, limit, [&] { return finished_; });
  // An answer that comes after the limit is then dropped by ReadProperty, unless another Read has
  // begun.
  reading_ = false;
  return answered ? received_ : std::nullopt;
}

bool ClipboardX11::HandleEvent(const xcb_generic_event_t* event) {
  // The top bit marks events sent by another client, as selection owners send SelectionNotify;
  // without the mask those would match no case.
  switch (event->response_type & 0x7F) {
    case XCB_SELECTION_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      if (e->requestor != window_) return true;
      // The owner could not supply the text. received_ is still unset, so Read returns nothing
      // without waiting out its limit.
      if (e->property == XCB_NONE) {
        std::lock_guard lock(mu_);
        finished_ = true;
        done_.notify_all();
        return true;
      }
      ReadProperty(false);
      return true;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
      if (e->window == window_ && e->atom == atoms_.selection_property &&
          e->state == XCB_PROPERTY_NEW_VALUE) {
        bool chunk = false;
        {
          std::lock_guard lock(mu_);
          // Outside an INCR transfer the new value is announced by SelectionNotify as well, and
          // reading it here too would take it twice.
          chunk = reading_ && incr_ && !finished_;
        }
        if (chunk) ReadProperty(true);
      } else if (e->state == XCB_PROPERTY_DELETE) {
        // A requestor that deletes the property has read its chunk. Deletions that belong to no
        // transfer are ignored by SendNextChunk.
        SendNextChunk(e->window, e->atom);
      }
      return true;
    }
    case XCB_SELECTION_REQUEST:
      Answer(reinterpret_cast<const xcb_selection_request_event_t*>(event));
      return true;
    case XCB_SELECTION_CLEAR: {
      const auto* e = reinterpret_cast<const xcb_selection_clear_event_t*>(event);
      if (e->owner == window_ && e->selection == atoms_.clipboard) {
        std::lock_guard lock(mu_);
        // Another client holds the clipboard now, so Read must ask it. Transfers under way have
        // their own copy and carry on.
        owned_.reset();
      }
      return true;
    }
    default:
      return false;
  }
}

void ClipboardX11::ReadProperty(bool incr_chunk) {
  // Deleting the property as it is read tells an INCR owner to send the next chunk.
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c_,
                             xcb_get_property(c_, 1, window_, atoms_.selection_property,
                                              XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1FFFFFFF),
                             nullptr);
  xcb_flush(c_);
  std::lock_guard lock(mu_);
  if (!reading_ || finished_) {
    std::free(reply);
    return;
  }
  if (!reply) {
    finished_ = true;
  } else if (!incr_chunk && reply->type == atoms_.incr) {
    // This first reply carries no text, only the announcement; the read stays unfinished and the
    // chunks are appended to an empty string.
    incr_ = true;
    received_ = std::string{};
  } else {
    const std::string_view value(static_cast<const char*>(xcb_get_property_value(reply)),
                                 static_cast<size_t>(xcb_get_property_value_length(reply)));
    if (incr_chunk) {
      // A chunk of length zero marks the end of the text.
      if (value.empty()) {
        finished_ = true;
      } else {
        received_->append(value);
      }
    } else {
      // A reply of another type ends the read too, but leaves received_ unset.
      if (reply->type == atoms_.utf8_string || reply->type == XCB_ATOM_STRING) {
        received_ = std::string(value);
      }
      finished_ = true;
    }
  }
  std::free(reply);
  if (finished_) done_.notify_all();
}

void ClipboardX11::Answer(const xcb_selection_request_event_t* request) {
  // Old clients may name no property; by convention the target's atom then serves as the property.
  const xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
  std::unique_lock lock(mu_);
  if (!owned_ || request->selection != atoms_.clipboard) {
    lock.unlock();
    Notify(request, XCB_NONE);
    return;
  }
  if (request->target == atoms_.targets) {
    // A client asking for TARGETS learns which formats it can request.
    const xcb_atom_t targets[] = {atoms_.targets, atoms_.utf8_string};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                        2, targets);
  } else if (request->target != atoms_.utf8_string) {
    lock.unlock();
    Notify(request, XCB_NONE);
    return;
  } else if (owned_->size() <= max_chunk_) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, property, atoms_.utf8_string,
                        8, static_cast<std::uint32_t>(owned_->size()), owned_->data());
  } else {
    // The requestor deletes the property to ask for each chunk.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c_, request->requestor, XCB_CW_EVENT_MASK, &mask);
    const std::uint32_t size = static_cast<std::uint32_t>(owned_->size());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, property, atoms_.incr, 32, 1,
                        &size);
    // The transfer gets its own copy, so a later Own or the loss of the selection cannot change
    // the text halfway. A new request for the same window and property starts over.
    transfers_[{request->requestor, property}] = *owned_;
  }
  lock.unlock();
  Notify(request, property);
}

void ClipboardX11::SendNextChunk(xcb_window_t requestor, xcb_atom_t property) {
  std::lock_guard lock(mu_);
  auto it = transfers_.find({requestor, property});
  if (it == transfers_.end()) return;
  std::string& rest = it->second;
  // With chunks of 262144 bytes, a text of 600000 goes out as 262144, 262144, 75712 and finally 0.
  const size_t n = std::min(rest.size(), max_chunk_);
  // The last chunk is empty: it tells the requestor the text is complete.
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, requestor, property, atoms_.utf8_string, 8,
                      static_cast<std::uint32_t>(n), rest.data());
  if (n == 0) {
    transfers_.erase(it);
  } else {
    rest.erase(0, n);
  }
  xcb_flush(c_);
}

void ClipboardX11::Notify(const xcb_selection_request_event_t* request, xcb_atom_t property) {
  xcb_selection_notify_event_t e = {};
  e.response_type = XCB_SELECTION_NOTIFY;
  // The request's own fields are echoed so that the requestor can match the answer; a property of
  // XCB_NONE tells it that it was refused.
  e.time = request->time;
  e.requestor = request->requestor;
  e.selection = request->selection;
  e.target = request->target;
  e.property = property;
  xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&e));
  xcb_flush(c_);
}

}  // namespace vls::platform
