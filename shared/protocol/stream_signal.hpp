// Signalling of the direct WebRTC path, carried as JSON text messages with `t` = "rtc".
//
// The viewer sends "offer" (sdp) and "candidate" (candidate, mid, mline); the agent sends
// "answer" (sdp), "candidate" and "path" (path "DIRECT" or "RELAY": where frames now go).
// An empty candidate means "no more candidates".
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_record.hpp"
#include "base/result.hpp"

namespace vls::protocol {

inline constexpr std::size_t kMaxSignalSize = 16384;

// Members in their order on the wire; all but `t` and `kind` left out when empty or zero.
struct Signal {
  std::string t;           // "rtc"
  std::string kind;        // "offer", "answer", "candidate" or "path"
  std::string sdp;         // offer, answer: the session description
  std::string candidate;   // candidate: the ICE candidate line, "" at the end of candidates
  std::string mid;         // candidate: the media stream identification
  std::int64_t mline = 0;  // candidate: the media line index, 0 to 15
  std::string path;        // path: "DIRECT" or "RELAY"

  // Whether a message of this kind may come from the agent ("answer", "candidate", "path").
  bool FromAgent() const { return kind == "answer" || kind == "candidate" || kind == "path"; }
  // Whether a message of this kind may come from the viewer ("offer", "candidate").
  bool FromViewer() const { return kind == "offer" || kind == "candidate"; }
};

constexpr auto DescribeJson(base::json::Tag<Signal>) {
  namespace json = base::json;
  return json::Record<Signal>("Signal", json::Member("t", &Signal::t),
                              json::Member("kind", &Signal::kind),
                              json::Member("sdp", &Signal::sdp, json::kOmitEmpty),
                              json::Member("candidate", &Signal::candidate, json::kOmitEmpty),
                              json::Member("mid", &Signal::mid, json::kOmitEmpty),
                              json::Member("mline", &Signal::mline, json::kOmitEmpty),
                              json::Member("path", &Signal::path, json::kOmitEmpty));
}

// Reads and checks a signalling message. Errors, first failure wins:
// "signalisation : taille invalide" (not 1 to 16,384 bytes of valid UTF-8),
// "signalisation illisible: <decoder error>", "signalisation : type inconnu" (`t` not "rtc" or
// an unknown kind), then for the kind's own members only: "signalisation : chemin inconnu",
// "signalisation : description de session invalide" (sdp: 3 to 12,288 bytes starting with
// "v=0", no NUL), "signalisation : candidat invalide" (candidate: at most 1024 bytes without CR,
// LF or NUL, empty or starting with "candidate:"; mid: at most 32 ASCII letters, digits, "-" or
// "_"; mline: 0 to 15).
base::Result<Signal> ParseSignal(std::string_view data);

}  // namespace vls::protocol
