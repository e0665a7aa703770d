// Field tables: every record that travels as JSON is described once, as data, by a
// specialisation of json_fields<T>; the one generic codec (codec.hpp) reads and writes them all.
//
//   template <> inline constexpr auto json_fields<Volume> = std::tuple{
//       field("id", &Volume::Id),
//       field("sizeInGb", &Volume::GbSize),
//   };
//
// A raw field (raw("result", &Task::Result)) keeps the member's JSON text byte for byte instead
// of decoding it; only a record read as a whole document may have one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace vantro::json {

// How a member is written.
enum class Write {
    OmitEmpty,  // left out when empty: "", 0, false, empty list or map, an unset optional
    Always,     // always written; an unset optional list is written as null, a set one as [...]
};

template <class C, class M>
struct Field {
    using Class = C;  // the record, or a base of it whose member the field names
    using Member = M;
    std::string_view key;
    M C::*member;
    Write write;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member, Write write = Write::OmitEmpty) {
    return Field<C, M>{key, member, write};
}

// A member kept as its raw JSON text. Into a std::string: a copy, with null read as empty. Into
// a std::optional<std::string_view>: a view into the decoded text, set whenever the member is
// present (null too, as "null"), so that a caller can tell an absent member from any value.
template <class C, class M>
struct RawField {
    using Class = C;
    using Member = M;
    std::string_view key;
    M C::*member;
};

template <class C>
constexpr RawField<C, std::string> raw(std::string_view key, std::string C::*member) {
    return RawField<C, std::string>{key, member};
}

template <class C>
constexpr RawField<C, std::optional<std::string_view>> raw(
    std::string_view key, std::optional<std::string_view> C::*member) {
    return RawField<C, std::optional<std::string_view>>{key, member};
}

template <class F>
inline constexpr bool isRawField = false;
template <class C, class M>
inline constexpr bool isRawField<RawField<C, M>> = true;

// How a record's member keys meet its fields' keys.
enum class Keys {
    Lenient,  // exactly, else without regard to letter case; a repeated member is read again
    Exact,    // exactly only; of a repeated member the last one alone counts
};

template <class T>
inline constexpr Keys json_keys = Keys::Lenient;

// Not a record unless specialised with a tuple of fields.
template <class T>
inline constexpr auto json_fields = nullptr;

template <class T>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(json_fields<T>)>, std::nullptr_t>;

}  // namespace vantro::json
