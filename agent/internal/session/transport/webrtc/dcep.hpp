// The data-channel establishment protocol over SCTP (RFC 8832) and the payload identifiers of
// data-channel messages (RFC 8831). Pure; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vls::session::webrtc {

// SCTP payload protocol identifiers.
namespace ppid {
inline constexpr std::uint32_t kControl = 50;
inline constexpr std::uint32_t kString = 51;
inline constexpr std::uint32_t kBinary = 53;
inline constexpr std::uint32_t kStringEmpty = 56;
inline constexpr std::uint32_t kBinaryEmpty = 57;
}  // namespace ppid

inline constexpr std::uint8_t kMessageOpen = 0x03;
inline constexpr std::uint8_t kMessageAck = 0x02;

// DATA_CHANNEL_OPEN.
struct OpenMessage {
  // 0x00 reliable, 0x01 partial reliability by retransmissions, 0x02 by time; 0x80 added for
  // unordered delivery.
  std::uint8_t channel_type = 0;
  std::uint16_t priority = 0;
  // Retransmissions or milliseconds, per the channel type.
  std::uint32_t reliability = 0;
  std::string label;
  std::string protocol;

  bool ordered() const { return (channel_type & 0x80) == 0; }
  bool limited_retransmits() const { return (channel_type & 0x7f) == 0x01; }
  bool limited_lifetime() const { return (channel_type & 0x7f) == 0x02; }
};

base::Result<OpenMessage> ParseOpen(std::span<const std::uint8_t> message);
std::vector<std::uint8_t> EncodeOpen(const OpenMessage& open);
// DATA_CHANNEL_ACK: the one byte 0x02.
std::vector<std::uint8_t> EncodeAck();

// The identifier a message is sent with; an empty message goes as one zero byte under the
// "empty" identifiers, since SCTP carries no empty message.
std::uint32_t PayloadPpid(bool text, std::size_t size);
// Whether an identifier is a text one, and whether its payload stands for an empty message.
// False for unknown identifiers in `KnownPayload`.
bool KnownPayload(std::uint32_t id);
bool TextPayload(std::uint32_t id);
bool EmptyPayload(std::uint32_t id);

}  // namespace vls::session::webrtc
