/*
 * Turns protobuf messages into wire bytes or compact JSON and back, reporting failures as error
 * values. Both encoding directions first walk the message tree by reflection and stop at the first
 * string with bad UTF-8, so no output is produced for such a message. The two binary encoders
 * share one routine and differ only in a flag that fixes the order of map entries. Both decoders
 * clear the target on failure, so a caller can't act on half-read fields. No state is kept between
 * calls.
 */
#include "shared/protocol/agentv1/agentv1.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <utf8proc.h>

#include <climits>
#include <vector>

namespace vls::agentv1 {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Walks the text one code point at a time. For the bytes C3 A9, the lead byte is not ASCII, the
// decoder consumes 2 and `left` falls to 0, so the text passes; C3 alone fails because its second
// byte is absent. Empty text is valid.
bool validUTF8(const std::string& text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    // ASCII bytes, zero included, are complete code points, so they skip the decoder call.
    if (*p < 0x80) {
      ++p;
      --left;
      continue;
    }
    utf8proc_int32_t codepoint;
    // Refuses overlong forms, surrogates and values above U+10FFFF, as the peers' decoders do.
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &codepoint);
    // A negative count is a decoding error. Refusing zero as well guarantees that each pass
    // advances and the loop ends.
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// The runtime encodes a proto3 string holding invalid UTF-8 with only a log line, but every
// decoder (the gateway's included) refuses the whole message, which would end the connection
// again at each retry. Checking before encoding turns that into an error for the caller.
base::Error checkStrings(const Message& msg) {
  const Reflection* refl = msg.GetReflection();
  // Lists only the fields that are set, so absent sub-messages are not descended into.
  std::vector<const FieldDescriptor*> fields;
  refl->ListFields(msg, &fields);
  std::string scratch;
  for (const FieldDescriptor* field : fields) {
    // A `bytes` field has another type and matches neither branch, so it may hold arbitrary binary
    // data.
    if (field->type() == FieldDescriptor::TYPE_STRING &&
        field->file()->syntax() == FileDescriptor::SYNTAX_PROTO3) {
      int count = field->is_repeated() ? refl->FieldSize(msg, field) : 1;
      for (int i = 0; i < count; ++i) {
        const std::string& text = field->is_repeated()
                                      ? refl->GetRepeatedStringReference(msg, field, i, &scratch)
                                      : refl->GetStringReference(msg, field, &scratch);
        if (!validUTF8(text)) {
          return base::Errorf("protobuf: string field {} contains invalid UTF-8",
                              field->full_name());
        }
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      // Map fields also come through here: reflection presents them as repeated entry messages, so
      // their string keys and values get checked too.
      if (field->is_repeated()) {
        for (int i = 0, n = refl->FieldSize(msg, field); i < n; ++i) {
          if (base::Error err = checkStrings(refl->GetRepeatedMessage(msg, field, i))) return err;
        }
      } else if (base::Error err = checkStrings(refl->GetMessage(msg, field))) {
        return err;
      }
    }
  }
  return {};
}

base::Result<std::string> encode(const Message& msg, bool deterministic) {
  if (base::Error err = checkStrings(msg)) return base::Fail(err);
  // Must run just before serializing: it also caches the sub-message sizes that
  // SerializeWithCachedSizes writes as length prefixes.
  size_t size = msg.ByteSizeLong();
  if (size > static_cast<size_t>(INT_MAX)) {
    return base::Fail(
        base::Errorf("protobuf: {} too large to encode ({} bytes)", msg.GetTypeName(), size));
  }
  std::string out;
  out.reserve(size);
  bool ok = false;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(deterministic);
    msg.SerializeWithCachedSizes(&coded);
    ok = !coded.HadError();
  }  // the coded stream gives back its unused buffer here, so `out` is exact only after this
  // A length differing from the computed one means the cached sizes didn't match what was written,
  // so the bytes are not returned.
  if (!ok || out.size() != size) {
    return base::Fail(base::Errorf("protobuf: cannot encode {}", msg.GetTypeName()));
  }
  return out;
}

std::string statusText(const google::protobuf::util::Status& status) {
  auto text = status.message();
  return std::string(text.data(), text.size());
}

}  // namespace

base::Result<std::string> Encode(const Message& msg) { return encode(msg, false); }

base::Result<std::string> EncodeDeterministic(const Message& msg) { return encode(msg, true); }

base::Error Decode(std::string_view bytes, Message& out) {
  // The size is tested before the cast to int: a length of 2^32 + 5 would otherwise narrow to 5
  // and a mere prefix would be parsed.
  if (bytes.size() > static_cast<size_t>(INT_MAX) ||
      !out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    out.Clear();
    return base::Errorf("protobuf: cannot parse {}: invalid wire-format data", out.GetTypeName());
  }
  return {};
}

base::Result<std::string> EncodeJSON(const Message& msg) {
  if (base::Error err = checkStrings(msg)) return base::Fail(err);
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = false;
  options.always_print_primitive_fields = false;  // zero values are left out
  options.always_print_enums_as_ints = false;
  options.preserve_proto_field_names = false;  // lower camel case names
  std::string out;
  auto status = google::protobuf::util::MessageToJsonString(msg, &out, options);
  if (!status.ok()) {
    return base::Fail(base::Errorf("protobuf: cannot encode {} as JSON: {}", msg.GetTypeName(),
                                   statusText(status)));
  }
  return out;
}

base::Error DecodeJSON(std::string_view json, Message& out) {
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  options.case_insensitive_enum_parsing = false;
  auto status = google::protobuf::util::JsonStringToMessage(
      google::protobuf::StringPiece(json.data(), json.size()), &out, options);
  if (!status.ok()) {
    out.Clear();
    return base::Errorf("protobuf: cannot parse {} from JSON: {}", out.GetTypeName(),
                        statusText(status));
  }
  return {};
}

bool GetAllowUnattended(const LocalFloor* floor) {
  return floor != nullptr && floor->allow_unattended();
}

// When several names share a number, the one defined first is returned.
std::string EnumValueName(const google::protobuf::EnumDescriptor& type, int number) {
  if (const auto* value = type.FindValueByNumber(number)) return value->name();
  return std::to_string(number);
}

}  // namespace vls::agentv1
