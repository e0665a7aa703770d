// Field tables: every record that travels as JSON is described once, as data, by a
// specialisation of json_fields<T>; the one generic codec (codec.hpp) reads and writes them all.
//
//   template <> inline constexpr auto json_fields<Volume> = std::tuple{
//       field("id", &Volume::Id),
//       field("sizeInGb", &Volume::GbSize),
//   };
#pragma once

#include <cstddef>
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

// Not a record unless specialised with a tuple of fields.
template <class T>
inline constexpr auto json_fields = nullptr;

template <class T>
concept Record = !std::is_same_v<std::remove_cvref_t<decltype(json_fields<T>)>, std::nullptr_t>;

}  // namespace vantro::json
