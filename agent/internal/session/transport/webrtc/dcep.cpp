/*
 * Converts the channel-opening message to and from bytes and classifies the payload identifiers of
 * data messages. ParseOpen and EncodeOpen share one layout, a 12-byte header with big-endian
 * numbers, then label and protocol, so a change to one must be mirrored in the other. Nothing here
 * keeps state.
 */
#include "agent/internal/session/transport/webrtc/dcep.hpp"

namespace vls::session::webrtc {

base::Result<OpenMessage> ParseOpen(std::span<const std::uint8_t> m) {
  // The size test runs first, so an empty input fails before m[0] is read.
  if (m.size() < 12 || m[0] != kMessageOpen) {
    return base::Fail(base::New("canal de données : message d'ouverture invalide"));
  }
  OpenMessage open;
  open.channel_type = m[1];
  open.priority = static_cast<std::uint16_t>(m[2] << 8 | m[3]);
  // Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  open.reliability = static_cast<std::uint32_t>(m[4]) << 24 |
                     static_cast<std::uint32_t>(m[5]) << 16 |
                     static_cast<std::uint32_t>(m[6]) << 8 | m[7];
  std::size_t label_len = static_cast<std::size_t>(m[8] << 8 | m[9]);
  std::size_t protocol_len = static_cast<std::size_t>(m[10] << 8 | m[11]);
  // A label length of 5 with no protocol needs 17 bytes, so 14 are refused. Bytes beyond the sum
  // are accepted and ignored.
  if (m.size() < 12 + label_len + protocol_len) {
    return base::Fail(base::New("canal de données : message d'ouverture tronqué"));
  }
  open.label.assign(m.begin() + 12, m.begin() + 12 + label_len);
  open.protocol.assign(m.begin() + 12 + label_len, m.begin() + 12 + label_len + protocol_len);
  return open;
}

std::vector<std::uint8_t> EncodeOpen(const OpenMessage& open) {
  std::vector<std::uint8_t> m;
  auto u16 = [&](std::size_t v) {
    m.push_back(static_cast<std::uint8_t>(v >> 8));
    m.push_back(static_cast<std::uint8_t>(v));
  };
  m.push_back(kMessageOpen);
  m.push_back(open.channel_type);
  u16(open.priority);
  for (int shift = 24; shift >= 0; shift -= 8) {
    m.push_back(static_cast<std::uint8_t>(open.reliability >> shift));
  }
  // The length fields hold 16 bits, so label and protocol must each stay within 65,535 bytes.
  u16(open.label.size());
  u16(open.protocol.size());
  m.insert(m.end(), open.label.begin(), open.label.end());
  m.insert(m.end(), open.protocol.begin(), open.protocol.end());
  return m;
}

std::vector<std::uint8_t> EncodeAck() { return {kMessageAck}; }

std::uint32_t PayloadPpid(bool text, std::size_t size) {
  if (size == 0) return text ? ppid::kStringEmpty : ppid::kBinaryEmpty;
  return text ? ppid::kString : ppid::kBinary;
}

bool KnownPayload(std::uint32_t id) {
  return id == ppid::kString || id == ppid::kBinary || id == ppid::kStringEmpty ||
         id == ppid::kBinaryEmpty;
}
bool TextPayload(std::uint32_t id) { return id == ppid::kString || id == ppid::kStringEmpty; }
bool EmptyPayload(std::uint32_t id) { return id == ppid::kStringEmpty || id == ppid::kBinaryEmpty; }

}  // namespace vls::session::webrtc
