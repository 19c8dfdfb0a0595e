// Records and enums described once for JSON.
//
// A record lists its members in the order they are written, each with its JSON name, its member
// pointer and its options, in a constexpr function `DescribeJson(Tag<T>)` found by
// argument-dependent lookup (put it in the record's namespace, or make it a hidden friend):
//
//   struct Health {
//     std::string version;
//     std::string agent_id;
//     Time updated_at;
//     Time connected_at;
//     int active_sessions = 0;
//   };
//   constexpr auto DescribeJson(base::json::Tag<Health>) {
//     namespace json = base::json;
//     return json::Record<Health>("Health",
//         json::Member("version", &Health::version),
//         json::Member("agent_id", &Health::agent_id, json::kOmitEmpty),
//         json::Member("updated_at", &Health::updated_at),
//         json::Member("connected_at", &Health::connected_at, json::kOmitZero),
//         json::Member("active_sessions", &Health::active_sessions));
//   }
//
// Declare DescribeJson right after the type, before any code encodes or decodes it. A member may
// belong to a base class of the record.
//
// Encoding writes the members in that order; omit-empty leaves out false, 0, "", empty vectors,
// maps and Bytes, nullopt, absent Presence and null values (never a record or a Time, as Go);
// omit-zero leaves out zero values: the zero Time, a record equal to its default (T{}), and the
// empty values above. The record's name appears in error texts ("Health.agent_id").
//
// Decoding reads a JSON object: each member goes to the record member of the same name, else to
// the first one whose name matches without regard to case (ASCII and Unicode simple folding);
// when a name appears twice the last one wins; an absent member leaves its target as it was
// (preset defaults before decoding); JSON null leaves a plain member as it was; an unknown
// member is ignored, or refused with DecodeOptions::disallow_unknown_fields.
//
// An enum is written as its underlying integer, unless it is described by a table of names,
// then it is written and read as those exact strings:
//
//   constexpr auto DescribeJson(base::json::Tag<Status>) {
//     return base::json::Enum<Status>("Status", {{Status::kActive, "ACTIVE"},
//                                                {Status::kRevoked, "REVOKED"}});
//   }
//
// An enum is empty and zero when its underlying value is 0.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json_codec.hpp"

namespace vls::base::json {

enum MemberOption : unsigned {
  kOmitEmpty = 1u << 0,  // Go's omitempty
  kOmitZero = 1u << 1,   // Go's omitzero
};

template <typename Owner, typename M>
struct MemberSpec {
  using Type = M;
  std::string_view name;
  M Owner::*pointer;
  unsigned options;
};

// One member: its JSON name, its pointer, and MemberOption flags (or-ed).
template <typename Owner, typename M>
constexpr MemberSpec<Owner, M> Member(std::string_view name, M Owner::*pointer,
                                      unsigned options = 0) {
  return {name, pointer, options};
}

template <typename T, typename... Members>
struct RecordSpec {
  std::string_view name;
  std::tuple<Members...> members;
};

// The description of record T: its name for error texts and its members in order.
template <typename T, typename... Members>
constexpr RecordSpec<T, Members...> Record(std::string_view name, Members... members) {
  return {name, std::tuple<Members...>(members...)};
}

template <typename E>
struct EnumName {
  E value{};
  std::string_view name;
};

template <typename E, std::size_t N>
struct EnumSpec {
  std::string_view type_name;
  std::array<EnumName<E>, N> names;
};

// The description of enum E as strings.
template <typename E, std::size_t N>
constexpr EnumSpec<E, N> Enum(std::string_view type_name, const EnumName<E> (&names)[N]) {
  EnumSpec<E, N> spec{type_name, {}};
  for (std::size_t i = 0; i < N; ++i) spec.names[i] = names[i];
  return spec;
}

namespace detail {

template <typename S>
struct IsRecordSpec : std::false_type {};
template <typename T, typename... M>
struct IsRecordSpec<RecordSpec<T, M...>> : std::true_type {};

template <typename S>
struct IsEnumSpec : std::false_type {};
template <typename E, std::size_t N>
struct IsEnumSpec<EnumSpec<E, N>> : std::true_type {};

template <typename T>
concept DescribedRecord = requires {
  requires IsRecordSpec<std::remove_cvref_t<decltype(DescribeJson(Tag<T>{}))>>::value;
};

template <typename T>
concept DescribedEnum = std::is_enum_v<T> && requires {
  requires IsEnumSpec<std::remove_cvref_t<decltype(DescribeJson(Tag<T>{}))>>::value;
};

template <std::size_t N>
constexpr bool UniqueNames(const std::array<std::string_view, N>& names) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

// The index of the member named `key`: exact match first, then the first whose name folds to
// the same text (Go's rule); names.size() when none.
std::size_t FindMember(std::span<const std::string_view> names, std::string_view key);

// The name of an enum value of the table, or nullptr.
template <typename E, std::size_t N>
const std::string_view* FindEnumName(const std::array<EnumName<E>, N>& names, E value) {
  for (const EnumName<E>& n : names) {
    if (n.value == value) return &n.name;
  }
  return nullptr;
}

Error UnsupportedEnumValue(std::string_view type_name, long long value);

}  // namespace detail

template <detail::DescribedRecord T>
struct Codec<T> {
  static constexpr auto kSpec = DescribeJson(Tag<T>{});
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(kSpec.members)>;
  static constexpr std::array<std::string_view, kCount> kNames =
      std::apply([](const auto&... m) { return std::array<std::string_view, kCount>{m.name...}; },
                 kSpec.members);
  static_assert(detail::UniqueNames(kNames), "two members of a JSON record have the same name");

  static std::string Name() { return std::string(kSpec.name); }

  // Equal to its default: by the record's own IsZero() when it has one (Go's rule), else by ==,
  // else by comparing its JSON text with that of T{}.
  static bool IsZero(const T& v) {
    if constexpr (requires {
                    { v.IsZero() } -> std::convertible_to<bool>;
                  }) {
      return v.IsZero();
    } else if constexpr (std::equality_comparable<T>) {
      return v == T{};
    } else {
      static const std::string kDefault = CompactText(T{});
      const std::string text = CompactText(v);
      return !text.empty() && text == kDefault;
    }
  }

  static void Encode(Writer& w, const T& v) {
    w.BeginObject();
    std::apply([&](const auto&... m) { (EncodeMember(w, v, m), ...); }, kSpec.members);
    w.EndObject();
  }

  static void Decode(const boost::json::value& v, T& out, DecodeContext& ctx) {
    if (!v.is_object()) return ctx.Mismatch(v, Name());
    for (const auto& member : v.get_object()) {
      const std::size_t index = detail::FindMember(kNames, member.key());
      if (index == kCount) {
        if (ctx.options().disallow_unknown_fields) ctx.UnknownMember(member.key());
        continue;
      }
      auto scope = ctx.EnterMember(kSpec.name, kNames[index]);
      DecodeMember(index, member.value(), out, ctx, std::make_index_sequence<kCount>{});
    }
  }

 private:
  // The compact JSON text of `v`, "" when it cannot be encoded (then it is no default either).
  static std::string CompactText(const T& v) {
    std::string out;
    const EncodeOptions options;
    Writer w(out, options);
    w.Write(v);
    return w.error() ? std::string() : out;
  }

  template <typename M>
  static void EncodeMember(Writer& w, const T& v, const M& m) {
    const auto& field = v.*m.pointer;
    if ((m.options & kOmitEmpty) && IsEmptyValue(field)) return;
    if ((m.options & kOmitZero) && IsZeroValue(field)) return;
    w.Key(m.name);
    w.Write(field);
  }

  template <std::size_t... I>
  static void DecodeMember(std::size_t index, const boost::json::value& v, T& out,
                           DecodeContext& ctx, std::index_sequence<I...>) {
    ((index == I ? ctx.Read(v, out.*(std::get<I>(kSpec.members).pointer)) : void()), ...);
  }
};

// Enums without a table: their underlying integer.
template <typename E>
requires std::is_enum_v<E> &&(!detail::DescribedEnum<E>)struct Codec<E> {
  using Underlying = std::underlying_type_t<E>;
  static std::string Name() { return TypeName<Underlying>(); }
  static bool IsEmpty(E v) { return static_cast<Underlying>(v) == 0; }
  static bool IsZero(E v) { return static_cast<Underlying>(v) == 0; }
  static void Encode(Writer& w, E v) { w.Write(static_cast<Underlying>(v)); }
  static void Decode(const boost::json::value& v, E& out, DecodeContext& ctx) {
    Underlying u = static_cast<Underlying>(out);
    ctx.Read(v, u);
    out = static_cast<E>(u);
  }
};

// Enums with a table: their names, matched exactly.
template <detail::DescribedEnum E>
struct Codec<E> {
  static constexpr auto kSpec = DescribeJson(Tag<E>{});
  using Underlying = std::underlying_type_t<E>;

  static std::string Name() { return std::string(kSpec.type_name); }
  static bool IsEmpty(E v) { return static_cast<Underlying>(v) == 0; }
  static bool IsZero(E v) { return static_cast<Underlying>(v) == 0; }
  static void Encode(Writer& w, E v) {
    if (const std::string_view* name = detail::FindEnumName(kSpec.names, v)) {
      w.String(*name);
    } else {
      w.Fail(detail::UnsupportedEnumValue(kSpec.type_name,
                                          static_cast<long long>(static_cast<Underlying>(v))));
    }
  }
  static void Decode(const boost::json::value& v, E& out, DecodeContext& ctx) {
    if (!v.is_string()) return ctx.Mismatch(v, Name());
    const std::string_view text = v.get_string();
    for (const EnumName<E>& n : kSpec.names) {
      if (n.name == text) {
        out = n.value;
        return;
      }
    }
    ctx.BadValue(v, Name());
  }
};

}  // namespace vls::base::json
