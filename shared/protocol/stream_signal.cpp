/*
 * Reads a signalling message in stages: size and encoding, JSON decoding, message type, then the
 * rules of the one kind it claims to be. The helpers judge decoded values, so their limits count
 * bytes after JSON escapes are resolved. The first failing stage decides the error, and no state
 * is kept between calls.
 */
#include "shared/protocol/stream_signal.hpp"

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace vls::protocol {
namespace {

constexpr std::size_t kMinSdp = 3;
// Stays 4096 bytes below kMaxSignalSize, which leaves room for the other members and for escapes:
// a line break in the description takes two bytes as \r or \n in JSON.
constexpr std::size_t kMaxSdp = 12288;
constexpr std::size_t kMaxCandidate = 1024;
constexpr std::size_t kMaxMid = 32;
constexpr std::int64_t kMaxMline = 15;

bool ValidSdp(std::string_view sdp) {
  return sdp.size() >= kMinSdp && sdp.size() <= kMaxSdp && sdp.starts_with("v=0") &&
         sdp.find('\0') == std::string_view::npos;
}

// An empty mid passes, which a candidate message without that member needs.
bool ValidMid(std::string_view mid) {
  if (mid.size() > kMaxMid) return false;
  for (char ch : mid) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// The set of forbidden characters is given with its length, 3, because a plain C string would end
// before its NUL and let that byte through. An empty line skips the prefix test but still needs a
// valid mid and mline.
bool ValidCandidate(const Signal& s) {
  const std::string_view line = s.candidate;
  if (line.size() > kMaxCandidate) return false;
  // A line break would let the text of a candidate spill into the description around it.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  if (!line.empty() && !line.starts_with("candidate:")) return false;
  return ValidMid(s.mid) && s.mline >= 0 && s.mline <= kMaxMline;
}

}  // namespace

base::Result<Signal> ParseSignal(std::string_view data) {
  if (data.empty() || data.size() > kMaxSignalSize || !base::ValidUTF8(data)) {
    return base::Fail(base::New("signalisation : taille invalide"));
  }
  Signal s;
  if (base::Error err = base::json::Unmarshal(data, s)) {
    return base::Fail(base::Errorf("signalisation illisible: {}", err));
  }
  const std::string& kind = s.kind;
  if (s.t != "rtc" ||
      (kind != "offer" && kind != "answer" && kind != "candidate" && kind != "path")) {
    return base::Fail(base::New("signalisation : type inconnu"));
  }
  // Members foreign to the kind are returned as decoded, so a "path" message can come back with
  // mline 99. The kinds were narrowed above, which leaves "candidate" for the last branch.
  if (kind == "path") {
    if (s.path != "DIRECT" && s.path != "RELAY") {
      return base::Fail(base::New("signalisation : chemin inconnu"));
    }
  } else if (kind == "offer" || kind == "answer") {
    if (!ValidSdp(s.sdp)) {
      return base::Fail(base::New("signalisation : description de session invalide"));
    }
  } else if (!ValidCandidate(s)) {
    return base::Fail(base::New("signalisation : candidat invalide"));
  }
  return s;
}

}  // namespace vls::protocol
