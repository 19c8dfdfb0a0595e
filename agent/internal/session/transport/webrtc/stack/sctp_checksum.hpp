// The SCTP packet checksum (CRC32C, RFC 3309) by the CPU's own instruction, for usrsctp to leave
// to us: its portable table code costs as much per packet, at 1200 bytes, as a tenth of the event
// thread's work. Only where the instruction exists (x86 with SSE 4.2); elsewhere usrsctp keeps
// computing and checking the checksum itself.
#pragma once

#include <cstdint>
#include <span>

namespace vls::session::webrtc {

// Whether this CPU has the instruction; when false the functions below must not be called.
bool FastSctpChecksumAvailable();
// The CRC32C of `data`, as usrsctp_crc32c gives it.
std::uint32_t FastCrc32c(std::span<const std::uint8_t> data);
// Writes the checksum of a whole SCTP packet (common header first) into its header.
void SealSctpPacket(std::span<std::uint8_t> packet);
// Whether a whole SCTP packet carries the checksum of its bytes; false when it is too short to
// hold its common header.
bool SctpPacketIntact(std::span<const std::uint8_t> packet);

}  // namespace vls::session::webrtc
