// Media objects kept in process memory: an attribute store, a media type, a memory buffer and a
// sample. The Linux backend of the media framework makes these for MFCreateMediaType,
// MFCreateSample and MFCreateMemoryBuffer, and the fake reuses them; they hold no system
// resource.
//
// Threads: each object guards its own state, so it may be used from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/internal/platform/media_foundation.hpp"

namespace vls::platform {

class MemoryAttributes : public virtual MfAttributes {
 public:
  HResult GetUINT32(MfKey key, std::uint32_t& value) override;
  HResult GetUINT64(MfKey key, std::uint64_t& value) override;
  HResult GetGUID(MfKey key, MfGuid& value) override;
  HResult GetAllocatedString(MfKey key, std::string& utf8) override;
  HResult GetAllocatedBlob(MfKey key, std::vector<std::uint8_t>& blob) override;
  HResult SetUINT32(MfKey key, std::uint32_t value) override;
  HResult SetUINT64(MfKey key, std::uint64_t value) override;
  HResult SetGUID(MfKey key, MfGuid value) override;
  HResult SetString(MfKey key, const std::string& utf8) override;
  HResult SetBlob(MfKey key, const std::vector<std::uint8_t>& blob) override;

  // Copies every attribute of this store into `to`.
  void CopyAllTo(MemoryAttributes& to) const;

 private:
  using Value =
      std::variant<std::uint32_t, std::uint64_t, MfGuid, std::string, std::vector<std::uint8_t>>;
  template <typename T>
  HResult Get(MfKey key, T& out);
  HResult Set(MfKey key, Value value);

  mutable std::mutex mu_;
  std::map<MfKey, Value> values_;
};

class MemoryMediaType final : public MfMediaType, public MemoryAttributes {};

// A buffer of a fixed capacity; Lock may be nested, as on Windows.
class MemoryBuffer final : public MfMediaBuffer {
 public:
  explicit MemoryBuffer(std::uint32_t max_length) : bytes_(max_length) {}
  HResult Lock(std::uint8_t*& data, std::uint32_t& max_length,
               std::uint32_t& current_length) override;
  HResult Unlock() override;
  HResult GetCurrentLength(std::uint32_t& length) override;
  HResult SetCurrentLength(std::uint32_t length) override;
  HResult GetMaxLength(std::uint32_t& length) override;

  // Overwrites every byte with `fill` (a released sample's memory reused by someone else).
  void Overwrite(std::uint8_t fill);

 private:
  std::mutex mu_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t length_ = 0;
  int locks_ = 0;
};

class MemorySample : public MfSample {
 public:
  HResult AddBuffer(std::shared_ptr<MfMediaBuffer> buffer) override;
  HResult ConvertToContiguousBuffer(std::shared_ptr<MfMediaBuffer>& buffer) override;
  HResult SetSampleTime(std::int64_t time) override;
  HResult GetSampleTime(std::int64_t& time) override;
  HResult SetSampleDuration(std::int64_t duration) override;
  HResult GetSampleDuration(std::int64_t& duration) override;

  // The buffers added so far, in order.
  std::vector<std::shared_ptr<MfMediaBuffer>> Buffers() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<MfMediaBuffer>> buffers_;
  std::int64_t time_ = 0, duration_ = 0;
  bool has_time_ = false, has_duration_ = false;
};

// The bytes a sample holds (its current lengths, buffer after buffer); empty on any failure.
std::vector<std::uint8_t> SampleBytesOf(MfSample& sample);

// Names for records and messages: the Windows names without their prefixes.
std::string_view NameOf(MfKey key);
std::string_view NameOf(CodecProperty property);
std::string_view MessageName(std::uint32_t message);  // "BEGIN_STREAMING", ...; "" when unknown

// A new media type holding what `from` holds, for a transform that hands out its own copies.
std::shared_ptr<MemoryMediaType> CopyMediaType(const MemoryMediaType& from);

}  // namespace vls::platform
