// The SDP of a data-channel-only session: what the device reads from the viewer's offer, and the
// answer it writes. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vls::session::webrtc {

// The DTLS role the offer leaves to the device ("a=setup").
enum class DtlsRole { kClient, kServer };

struct Offer {
  std::string ice_ufrag;
  std::string ice_pwd;
  // "a=fingerprint": the hash's name in lower case ("sha-256") and its bytes.
  std::string fingerprint_hash;
  std::string fingerprint;
  // "actpass", "active" or "passive".
  std::string setup;
  // The data-channel section: its index among the m-lines and its mid.
  int mline = 0;
  std::string mid;
  // The older form ("DTLS/SCTP <port>" with "a=sctpmap") rather than
  // "UDP/DTLS/SCTP webrtc-datachannel" with "a=sctp-port".
  bool legacy_sctp = false;
  std::uint16_t sctp_port = 5000;
  // The largest message the viewer accepts (RFC 8841: 65,536 when not said; 0: no limit).
  std::uint64_t max_message_size = 65536;
  // "candidate:..." lines of the data-channel section, in order.
  std::vector<std::string> candidates;
  // The m-lines that are not the data-channel section, as "<media> <proto> <formats>", with
  // their index and mid, to be refused in the answer.
  struct Refused {
    int mline;
    std::string media_proto_formats;
    std::string mid;
  };
  std::vector<Refused> refused;
};

// What an offer's values may be: the mids, the m-lines' fields and the ICE credentials go back
// to the viewer in the answer or to ICE, so each keeps to its grammar (RFC 4566 tokens, RFC 8839
// ice-chars) and its bounds. The device needs a single section; a few more are refused in the
// answer, beyond that the offer is.
inline constexpr size_t kMaxSections = 8;
inline constexpr size_t kMaxMidSize = 32;
inline constexpr size_t kMaxMediaFieldSize = 64;
inline constexpr size_t kMinIceUfragSize = 4;
inline constexpr size_t kMinIcePwdSize = 22;
inline constexpr size_t kMaxIceCredentialSize = 256;

// Reads an offer. Fails when it has no data-channel section over DTLS, no ICE credentials, no
// fingerprint or an unknown setup value, or when a value breaks its grammar or bounds above.
base::Result<Offer> ParseOffer(std::string_view sdp);

// The DTLS role of the device for an offer's "a=setup" value: the offerer's "actpass" and
// "passive" make the device the client, "active" makes it the server.
DtlsRole AnswerRole(const Offer& offer);

struct AnswerParams {
  std::string ice_ufrag;
  std::string ice_pwd;
  // Upper-case hexadecimal pairs joined by ":" (see FingerprintText).
  std::string fingerprint_sha256;
  std::uint64_t session_id = 0;
  // The largest message the device accepts.
  std::uint64_t max_message_size = 262144;
};

// The answer to `offer`, lines ended by CRLF. Trickle ICE: no candidate in it.
std::string MakeAnswer(const Offer& offer, const AnswerParams& params);

// "AB:CD:..." for the bytes of a digest.
std::string FingerprintText(std::string_view digest);

// A candidate line worth giving to ICE: UDP, component 1, and an address that is not a
// multicast DNS name (".local"). Accepts the line with or without "a=".
bool UsableRemoteCandidate(std::string_view candidate);

}  // namespace vls::session::webrtc
