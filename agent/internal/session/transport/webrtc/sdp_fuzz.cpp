// libFuzzer target: the viewer's offer over any bytes, and the answer to what it accepts. Built
// only with VLS_FUZZ.
//
// Properties: an offer read keeps to the bounds the answer and ICE rely on (its ICE credentials,
// its mids, the number of its sections); the answer is lines of printable characters ended by
// CRLF, and read back it has the offer's sections in their places with the offer's mids.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/session/transport/webrtc/sdp.hpp"

namespace {

using namespace vls::session::webrtc;

bool IceChars(const std::string& s) {
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
          c == '/')) {
      return false;
    }
  }
  return true;
}

bool MidSound(const std::string& mid) {
  if (mid.size() > kMaxMidSize) return false;
  for (char c : mid) {
    if (c <= ' ' || c > '~' || c == '"' || c == '(' || c == ')' || c == ',' || c == '/' ||
        (c >= ':' && c <= '@') || c == '[' || c == ']') {
      return false;
    }
  }
  return true;
}

// Every line ends with CRLF and holds printable ASCII only.
bool PrintableLines(const std::string& sdp) {
  for (size_t i = 0; i < sdp.size(); ++i) {
    char c = sdp[i];
    if (c == '\r') {
      if (i + 1 >= sdp.size() || sdp[i + 1] != '\n') return false;
      ++i;
      continue;
    }
    if (c < ' ' || c > '~') return false;
  }
  return sdp.size() >= 2 && sdp.substr(sdp.size() - 2) == "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto offer = ParseOffer(input);
  if (!offer) return 0;
  if (offer->ice_ufrag.size() < kMinIceUfragSize || offer->ice_pwd.size() < kMinIcePwdSize ||
      offer->ice_ufrag.size() > kMaxIceCredentialSize ||
      offer->ice_pwd.size() > kMaxIceCredentialSize || !IceChars(offer->ice_ufrag) ||
      !IceChars(offer->ice_pwd)) {
    __builtin_trap();
  }
  if (offer->refused.size() + 1 > kMaxSections || !MidSound(offer->mid)) __builtin_trap();
  for (const auto& r : offer->refused) {
    if (!MidSound(r.mid)) __builtin_trap();
  }

  AnswerParams params;
  params.ice_ufrag = "uF1a";
  params.ice_pwd = "pWd0123456789abcdefghijk";
  params.fingerprint_sha256 = FingerprintText(std::string(32, '\xab'));
  params.session_id = 42;
  const std::string answer = MakeAnswer(*offer, params);
  if (!PrintableLines(answer)) __builtin_trap();
  // An answer to an offer without a mid names none; it is not read back.
  if (offer->mid.empty()) return 0;
  auto back = ParseOffer(answer);
  if (!back) __builtin_trap();
  if (back->mline != offer->mline || back->mid != offer->mid ||
      back->refused.size() != offer->refused.size() || back->legacy_sctp != offer->legacy_sctp ||
      back->sctp_port != offer->sctp_port) {
    __builtin_trap();
  }
  for (size_t i = 0; i < offer->refused.size(); ++i) {
    if (back->refused[i].mline != offer->refused[i].mline ||
        back->refused[i].mid != offer->refused[i].mid) {
      __builtin_trap();
    }
  }
  return 0;
}
