/*
 * Reads a viewer's offer into an Offer and writes the matching answer. ParseOffer first sorts the
 * lines into sections, then picks the data-channel section, lists the others as refused, and
 * checks the values it keeps. MakeAnswer relies on that result: it walks the m-lines in the
 * offer's order and echoes names and formats that ParseOffer has already held to their grammar.
 * UsableRemoteCandidate stands apart and filters single candidate lines.
 */
#include "agent/internal/session/transport/webrtc/sdp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/hex.hpp"

namespace vls::session::webrtc {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The carriage return is stripped only at the end, which lets lines ended by CRLF or by a bare
  // newline read the same.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    // Trailing spaces leave start at the end of the text; the test keeps them from adding an empty
    // field.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

template <typename T>
std::optional<T> Number(std::string_view s) {
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be one number in range: for a 16-bit port, "5000x", "65536" and an empty
  // text all give nullopt.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// One m-line's section; session-level attributes are kept apart and apply where a section
// does not say otherwise.
struct Section {
  std::string media, proto;
  // These are views into the text given to ParseOffer, so a Section must not outlive it; what goes
  // into the Offer is copied to strings.
  std::vector<std::string_view> formats;
  std::vector<std::string_view> attributes;  // without "a="
};

std::optional<std::string_view> Attribute(const std::vector<std::string_view>& attrs,
                                          std::string_view name) {
  for (std::string_view a : attrs) {
    // The colon must follow the name directly, so looking for "mid" skips "midx:1". The first
    // match wins, and an attribute without a value is not found.
    if (a.size() > name.size() && a.substr(0, name.size()) == name && a[name.size()] == ':') {
      return Trim(a.substr(name.size() + 1));
    }
  }
  return std::nullopt;
}

// RFC 4566 token-char: the visible characters but for the separators.
bool TokenChar(char c) {
  return c == '!' || (c >= '#' && c <= '\'') || c == '*' || c == '+' || c == '-' || c == '.' ||
         (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= '^' && c <= '~');
}

bool Token(std::string_view s, size_t max_size) {
  return !s.empty() && s.size() <= max_size && std::all_of(s.begin(), s.end(), TokenChar);
}

// An m-line's media, proto ("token *("/" token)") or format: echoed in the answer's refusals.
bool MediaField(std::string_view s) {
  // The slash rules keep each token between slashes non-empty: "UDP/DTLS/SCTP" passes, "/SCTP" and
  // "UDP//SCTP" do not.
  if (s.empty() || s.size() > kMaxMediaFieldSize || s.front() == '/' || s.back() == '/' ||
      s.find("//") != std::string_view::npos) {
    return false;
  }
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '/' || TokenChar(c); });
}

// RFC 8839 ice-char, within the credential's bounds.
bool IceCredential(std::string_view s, size_t min_size) {
  return s.size() >= min_size && s.size() <= kMaxIceCredentialSize &&
         std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/';
         });
}

}  // namespace

base::Result<Offer> ParseOffer(std::string_view sdp) {
  std::vector<std::string_view> session_attrs;
  std::vector<Section> sections;
  while (!sdp.empty()) {
    size_t nl = sdp.find('\n');
    // When no newline is left, nl is npos and substr takes the rest, so an unterminated last line
    // is still read.
    std::string_view line = Trim(sdp.substr(0, nl));
    sdp = nl == std::string_view::npos ? std::string_view() : sdp.substr(nl + 1);
    if (line.size() < 2 || line[1] != '=') continue;
    std::string_view value = line.substr(2);
    if (line[0] == 'm') {
      auto f = Fields(value);
      // The fields are media, port, proto and then formats. The port is checked like the others
      // but not kept, and an m-line without formats passes here.
      if (f.size() < 3 || !std::all_of(f.begin(), f.end(), MediaField)) {
        return base::Fail(base::New("SDP : ligne m= invalide"));
      }
      if (sections.size() == kMaxSections) {
        return base::Fail(base::New("SDP : trop de sections m="));
      }
      sections.push_back(Section{std::string(f[0]),
                                 std::string(f[2]),
                                 std::vector<std::string_view>(f.begin() + 3, f.end()),
                                 {}});
    } else if (line[0] == 'a') {
      (sections.empty() ? session_attrs : sections.back().attributes).push_back(value);
    }
  }

  Offer offer;
  // Points into sections, which must not grow from here on, or the pointer would dangle.
  const Section* data = nullptr;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    auto mid_attr = Attribute(s.attributes, "mid");
    if (mid_attr && !Token(*mid_attr, kMaxMidSize)) {
      return base::Fail(base::New("SDP : identifiant de section (mid) invalide"));
    }
    std::string mid(mid_attr.value_or(""));
    bool sctp = s.media == "application" && (s.proto == "UDP/DTLS/SCTP" || s.proto == "DTLS/SCTP" ||
                                             s.proto == "TCP/DTLS/SCTP");
    // The first data-channel section wins; a second one falls through and is refused like any
    // other media.
    if (sctp && data == nullptr) {
      data = &s;
      offer.mline = static_cast<int>(i);
      offer.mid = mid;
      continue;
    }
    std::string desc = s.media + " " + s.proto;
    for (auto f : s.formats) desc += " " + std::string(f);
    // The index is kept so that MakeAnswer can put each refusal at the same position as in the
    // offer.
    offer.refused.push_back({static_cast<int>(i), desc, mid});
  }
  if (data == nullptr) return base::Fail(base::New("SDP : aucune section de canaux de données"));

  // The section's own value comes first and the session-level one is the fallback. The lambda
  // dereferences data, so it must stay below the null check.
  auto attr = [&](std::string_view name) {
    auto v = Attribute(data->attributes, name);
    return v ? v : Attribute(session_attrs, name);
  };
  offer.ice_ufrag = std::string(attr("ice-ufrag").value_or(""));
  offer.ice_pwd = std::string(attr("ice-pwd").value_or(""));
  if (offer.ice_ufrag.empty() || offer.ice_pwd.empty()) {
    return base::Fail(base::New("SDP : identifiants ICE absents"));
  }
  if (!IceCredential(offer.ice_ufrag, kMinIceUfragSize) ||
      !IceCredential(offer.ice_pwd, kMinIcePwdSize)) {
    return base::Fail(base::New("SDP : identifiants ICE invalides"));
  }

  auto fp = attr("fingerprint");
  auto fp_fields = fp ? Fields(*fp) : std::vector<std::string_view>{};
  // Exactly two fields are expected, the hash name and the digest, so a missing attribute and one
  // with extra fields both fail here.
  if (fp_fields.size() != 2) return base::Fail(base::New("SDP : empreinte DTLS absente"));
  offer.fingerprint_hash = Lower(fp_fields[0]);
  std::string hex;
  // The colons are dropped before decoding: "AB:CD" becomes "ABCD", which gives two bytes.
  for (char c : fp_fields[1]) {
    if (c != ':') hex += c;
  }
  auto bytes = base::HexDecode(hex);
  if (!bytes || bytes->empty()) return base::Fail(base::New("SDP : empreinte DTLS invalide"));
  offer.fingerprint = *bytes;

  // An offer without the attribute counts as "actpass", which makes the device the DTLS client.
  offer.setup = std::string(attr("setup").value_or("actpass"));
  if (offer.setup != "actpass" && offer.setup != "active" && offer.setup != "passive") {
    return base::Fail(base::New("SDP : valeur de setup inconnue"));
  }

  if (data->proto == "DTLS/SCTP") {
    offer.legacy_sctp = true;
    // In the older form the port is the first format on the m-line, as in "m=application 9
    // DTLS/SCTP 5000"; an "sctp-port" attribute is not consulted.
    if (data->formats.empty()) return base::Fail(base::New("SDP : port SCTP absent"));
    auto port = Number<std::uint16_t>(data->formats[0]);
    if (!port) return base::Fail(base::New("SDP : port SCTP invalide"));
    offer.sctp_port = *port;
  } else if (auto port_text = attr("sctp-port")) {
    auto port = Number<std::uint16_t>(*port_text);
    if (!port) return base::Fail(base::New("SDP : port SCTP invalide"));
    // Without the attribute the default of 5000 from Offer stays.
    offer.sctp_port = *port;
  }
  if (auto size_text = attr("max-message-size")) {
    auto size = Number<std::uint64_t>(*size_text);
    if (!size) return base::Fail(base::New("SDP : taille de message invalide"));
    offer.max_message_size = *size;
  }
  // Only the section's own attributes are searched, with no session-level fallback. The
  // "candidate:" prefix stays in the stored text.
  for (std::string_view a : data->attributes) {
    if (a.substr(0, 10) == "candidate:") offer.candidates.emplace_back(a);
  }
  return offer;
}

DtlsRole AnswerRole(const Offer& offer) {
  return offer.setup == "active" ? DtlsRole::kServer : DtlsRole::kClient;
}

std::string FingerprintText(std::string_view digest) {
  std::string out;
  for (unsigned char c : digest) {
    // The separator goes before each byte but the first, so the bytes 0xAB and 0x05 give "AB:05".
    if (!out.empty()) out += ':';
    out += fmt::format("{:02X}", c);
  }
  return out;
}

std::string MakeAnswer(const Offer& offer, const AnswerParams& params) {
  std::string sdp;
  auto line = [&](std::string_view text) {
    sdp += text;
    sdp += "\r\n";
  };
  line("v=0");
  line(fmt::format("o=- {} 2 IN IP4 127.0.0.1", params.session_id));
  line("s=-");
  line("t=0 0");
  // The group names the data-channel section alone; refused sections stay out of it.
  line(fmt::format("a=group:BUNDLE {}", offer.mid));
  auto refused = offer.refused.begin();
  // Each section but the data-channel one is in refused, so one more gives the number of m-lines.
  // With refusals at 0 and 2 there are three lines, and index 1 takes the accepted branch.
  int lines = static_cast<int>(offer.refused.size()) + 1;
  for (int i = 0; i < lines; ++i) {
    // A single iterator is enough because ParseOffer adds the refusals in rising m-line order.
    if (refused != offer.refused.end() && refused->mline == i) {
      // A section the device does not take: port 0, its own formats echoed.
      auto f = Fields(refused->media_proto_formats);
      std::string rest;
      for (size_t k = 1; k < f.size(); ++k) rest += " " + std::string(f[k]);
      // Field 0 is the media and the rest follows the zero port: "video UDP/TLS/RTP/SAVPF 96"
      // becomes "m=video 0 UDP/TLS/RTP/SAVPF 96".
      line(fmt::format("m={} 0{}", f[0], rest));
      line("c=IN IP4 0.0.0.0");
      if (!refused->mid.empty()) line("a=mid:" + refused->mid);
      ++refused;
      continue;
    }
    if (offer.legacy_sctp) {
      line(fmt::format("m=application 9 DTLS/SCTP {}", offer.sctp_port));
    } else {
      line("m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
    }
    line("c=IN IP4 0.0.0.0");
    line("a=mid:" + offer.mid);
    line("a=ice-ufrag:" + params.ice_ufrag);
    line("a=ice-pwd:" + params.ice_pwd);
    line("a=ice-options:trickle");
    line("a=fingerprint:sha-256 " + params.fingerprint_sha256);
    // The answer states the device's own role: the DTLS client is the active side, so an "actpass"
    // offer is answered with "active".
    line(AnswerRole(offer) == DtlsRole::kClient ? "a=setup:active" : "a=setup:passive");
    if (offer.legacy_sctp) {
      line(fmt::format("a=sctpmap:{} webrtc-datachannel 65535", offer.sctp_port));
    } else {
      line(fmt::format("a=sctp-port:{}", offer.sctp_port));
    }
    line(fmt::format("a=max-message-size:{}", params.max_message_size));
  }
  return sdp;
}

bool UsableRemoteCandidate(std::string_view candidate) {
  if (candidate.substr(0, 2) == "a=") candidate.remove_prefix(2);
  if (candidate.substr(0, 10) != "candidate:") return false;
  // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ...
  auto f = Fields(Trim(candidate.substr(10)));
  // The count is tested first so that the indexes used here and below exist. With the prefix
  // removed, field 0 is the foundation and field 6 the word "typ".
  if (f.size() < 8 || f[6] != "typ") return false;
  if (f[1] != "1" || Lower(f[2]) != "udp") return false;
  std::string address = Lower(f[4]);
  // The size test keeps size() - 6 from wrapping on a shorter address. The address was lowered
  // above, so ".LOCAL" is caught too.
  if (address.size() >= 6 && address.compare(address.size() - 6, 6, ".local") == 0) return false;
  return true;
}

}  // namespace vls::session::webrtc
