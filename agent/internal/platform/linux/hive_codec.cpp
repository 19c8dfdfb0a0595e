/*
 * Turns a registry hive into one JSON text and back. Encoding walks the key tree recursively and
 * checks nothing; decoding does the checking, from the document's format and version down to each
 * value's data. One set of ids is shared by the whole recursive decode, which is how duplicates
 * are found across branches and how next_id is checked at the end. The first problem stops the
 * decode, and the partly built hive is dropped.
 */
#include "agent/internal/platform/linux/hive_codec.hpp"

#include <boost/json.hpp>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "agent/internal/platform/system_error.hpp"
#include "base/hex.hpp"

namespace vls::platform {
namespace json = boost::json;
namespace {

constexpr std::string_view kFormat = "vls-registry-hive";
constexpr int64_t kVersion = 1;
// Deeper trees than the registry allows (512 levels) are refused before they can exhaust the
// stack of the recursive decoder.
constexpr int kMaxDepth = 512;

// Every refusal in the decoder goes through here, so callers see one error code, and only the text
// tells the cases apart.
base::Error Damaged(std::string_view what) {
  return base::Error(std::make_shared<SystemError>(
      kErrorBadDatabase, fmt::format("ruche de registre endommagée: {}", what)));
}

// The JSON kind alone does not tell the types apart: a string may be text, expandable text or
// hexadecimal digits. EncodeKey therefore stores the type name beside the data, and DecodeValue
// chooses by that name.
json::value EncodeValue(const Value& value) {
  switch (value.type()) {
    case ValueType::kString:
    case ValueType::kExpandString:
      return json::string(value.text());
    case ValueType::kMultiString: {
      json::array texts;
      for (const std::string& text : value.texts()) texts.emplace_back(text);
      return texts;
    }
    case ValueType::kDword:
    case ValueType::kQword:
      return value.number();
    case ValueType::kBinary: {
      const auto& bytes = value.bytes();
      return json::string(base::HexEncode(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    case ValueType::kNone:
      break;
  }
  return nullptr;
}

// Values and subkeys go into arrays in their stored order, and decoding appends them in the same
// order.
json::object EncodeKey(const HiveKey& key) {
  json::array values;
  for (const HiveValue& value : key.values) {
    values.push_back(json::object{{"name", value.name},
                                  {"type", ValueTypeName(value.value.type())},
                                  {"data", EncodeValue(value.value)}});
  }
  json::array subkeys;
  for (const HiveKey& child : key.subkeys) subkeys.push_back(EncodeKey(child));
  return json::object{{"name", key.name},
                      {"id", key.id},
                      {"written", key.written_unix_ns},
                      {"values", std::move(values)},
                      {"subkeys", std::move(subkeys)}};
}

// Gives null for an absent member; Unsigned, Text and DecodeValue accept that null and report it
// as invalid, so their callers need no separate check.
const json::value* Member(const json::object& object, std::string_view name) {
  return object.if_contains(name);
}

// The parser stores an integer as int64 when it fits and as uint64 only above that, so both kinds
// must be accepted: 7 arrives as int64, UINT64_MAX as uint64. Negative numbers and floating-point
// ones such as 1.0 are refused.
base::Result<uint64_t> Unsigned(const json::value* value, std::string_view what) {
  if (value && value->is_uint64()) return value->get_uint64();
  if (value && value->is_int64() && value->get_int64() >= 0) {
    return static_cast<uint64_t>(value->get_int64());
  }
  return base::Fail(Damaged(fmt::format("{} invalide", what)));
}

base::Result<std::string> Text(const json::value* value, std::string_view what) {
  if (!value || !value->is_string()) return base::Fail(Damaged(fmt::format("{} invalide", what)));
  return std::string(value->get_string());
}

// The type names compared here must match what ValueTypeName gives at encoding. An unlisted type
// is an error, not a skipped value, so a hive is never loaded with values silently lost.
base::Result<Value> DecodeValue(std::string_view type, const json::value* data) {
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    auto text = Text(data, "texte");
    if (!text) return base::Fail(text.error());
    return type == "REG_SZ" ? Value::String(*std::move(text))
                            : Value::ExpandString(*std::move(text));
  }
  if (type == "REG_MULTI_SZ") {
    if (!data || !data->is_array()) return base::Fail(Damaged("liste de textes invalide"));
    std::vector<std::string> texts;
    for (const json::value& item : data->get_array()) {
      auto text = Text(&item, "texte");
      if (!text) return base::Fail(text.error());
      texts.push_back(*std::move(text));
    }
    return Value::Strings(std::move(texts));
  }
  if (type == "REG_DWORD" || type == "REG_QWORD") {
    auto number = Unsigned(data, "nombre");
    if (!number) return base::Fail(number.error());
    if (type == "REG_QWORD") return Value::Qword(*number);
    // Checked before the narrowing cast, which would otherwise turn 4294967296 into 0.
    if (*number > UINT32_MAX) return base::Fail(Damaged("REG_DWORD hors limites"));
    return Value::Dword(static_cast<uint32_t>(*number));
  }
  if (type == "REG_BINARY") {
    auto hex = Text(data, "binaire");
    if (!hex) return base::Fail(hex.error());
    auto bytes = base::HexDecode(*hex);
    if (!bytes) return base::Fail(Damaged("binaire invalide"));
    return Value::Binary(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  }
  return base::Fail(Damaged(fmt::format("type de valeur inconnu {}", type)));
}

// Fills `key` in place and appends to its lists, so it must be passed in empty. After an error
// `key` may be half filled and must be discarded. `ids` gathers the id of each key decoded so far
// in the whole tree.
base::Error DecodeKey(const json::value& value, int depth, std::unordered_set<uint64_t>& ids,
                      HiveKey& key) {
  // The root is at depth 0, so depth 512 is still accepted and 513 is refused.
  if (depth > kMaxDepth) return Damaged("arborescence trop profonde");
  const json::object* object = value.if_object();
  if (!object) return Damaged("clé invalide");
  auto name = Text(Member(*object, "name"), "nom de clé");
  if (!name) return name.error();
  auto id = Unsigned(Member(*object, "id"), "identifiant de clé");
  if (!id) return id.error();
  // Zero is not a valid id. The insert both records the id and reports whether another key, in
  // whatever branch, already had it.
  if (*id == 0 || !ids.insert(*id).second) return Damaged("identifiant de clé en double");
  const json::value* written = Member(*object, "written");
  // Signed on purpose: a time before 1970 is negative and valid, so Unsigned cannot be used here.
  if (!written || !written->is_int64()) return Damaged("date d'écriture invalide");
  key.name = *std::move(name);
  key.id = *id;
  key.written_unix_ns = written->get_int64();

  const json::value* values = Member(*object, "values");
  if (!values || !values->is_array()) return Damaged("liste de valeurs invalide");
  for (const json::value& item : values->get_array()) {
    const json::object* entry = item.if_object();
    if (!entry) return Damaged("valeur invalide");
    auto value_name = Text(Member(*entry, "name"), "nom de valeur");
    if (!value_name) return value_name.error();
    auto type = Text(Member(*entry, "type"), "type de valeur");
    if (!type) return type.error();
    auto data = DecodeValue(*type, Member(*entry, "data"));
    if (!data) return data.error();
    key.values.push_back(HiveValue{*std::move(value_name), *std::move(data)});
  }

  const json::value* subkeys = Member(*object, "subkeys");
  if (!subkeys || !subkeys->is_array()) return Damaged("liste de sous-clés invalide");
  for (const json::value& item : subkeys->get_array()) {
    HiveKey child;
    if (base::Error err = DecodeKey(item, depth + 1, ids, child)) return err;
    key.subkeys.push_back(std::move(child));
  }
  return {};
}

}  // namespace

// A hive with repeated ids, or with a next_id not above them all, is encoded without complaint,
// but DecodeHive will refuse the text. Callers must keep those rules themselves.
std::string EncodeHive(const Hive& hive) {
  json::object document{{"format", kFormat},
                        {"version", kVersion},
                        {"next_id", hive.next_id},
                        {"root", EncodeKey(hive.root)}};
  return json::serialize(document);
}

base::Result<Hive> DecodeHive(std::string_view text) {
  json::parse_options options;
  // The parser's default limit is far too low for deep trees. A key at depth 512 sits 2 + 2 * 512
  // = 1026 levels down, and a text list in one of its values reaches 1029, within the 1040 allowed
  // here.
  options.max_depth = 2 * kMaxDepth + 16;  // two JSON levels per key level, and the values
  boost::system::error_code ec;
  // With an error code argument, malformed text is reported through `ec` and not thrown.
  json::value document = json::parse(json::string_view(text.data(), text.size()), ec, {}, options);
  if (ec) return base::Fail(Damaged(ec.message()));
  const json::object* object = document.if_object();
  if (!object) return base::Fail(Damaged("document invalide"));
  const json::value* format = Member(*object, "format");
  const json::value* version = Member(*object, "version");
  if (!format || !format->is_string() || format->get_string() != kFormat) {
    return base::Fail(Damaged("format inconnu"));
  }
  if (!version || !version->is_int64() || version->get_int64() != kVersion) {
    return base::Fail(Damaged("version inconnue"));
  }
  auto next_id = Unsigned(Member(*object, "next_id"), "prochain identifiant");
  if (!next_id) return base::Fail(next_id.error());
  const json::value* root = Member(*object, "root");
  if (!root) return base::Fail(Damaged("racine absente"));

  Hive hive;
  // Starts from an empty key, since DecodeKey appends to whatever the lists already hold.
  hive.root = HiveKey{};
  std::unordered_set<uint64_t> ids;
  if (base::Error err = DecodeKey(*root, 0, ids, hive.root)) return base::Fail(err);
  // Can only run once the whole tree is decoded. An id equal to next_id is refused too, so the
  // next id to give out is not already in use.
  for (uint64_t id : ids) {
    if (id >= *next_id) return base::Fail(Damaged("prochain identifiant invalide"));
  }
  hive.next_id = *next_id;
  return hive;
}

}  // namespace vls::platform
