// The one generic codec for every record with a field table (fields.hpp): lenient decoding of a
// record or a list of records, and the writer with the omit-empty rules.
//
// Member types: std::string, std::int64_t, int, bool, double, json::Value, json::Object,
// std::vector<E>, std::map<std::string, std::string>, std::optional<E>, and nested records; raw
// fields (fields.hpp) into std::string or std::optional<std::string_view>.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/document.hpp"
#include "json/fields.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"

namespace vantro::json {

// What decodeInto found. Decoding itself never fails; the report tells a caller that must
// answer for the input (the host's stored record) what did not fit.
struct Mismatch {
    std::string key;       // the member's key, dotted below nested records
    std::string found;     // the JSON type found: "string", "number", "bool", "array", "object"
    std::string expected;  // the field's type
};

struct DecodeReport {
    bool validJson = false;
    // One line per mismatch: "cannot unmarshal <found> into field <key> of type <expected>".
    std::vector<std::string> mismatches;
    std::vector<Mismatch> details;  // the same, as data

    bool ok() const { return validJson && mismatches.empty(); }
};

namespace detail {

struct Ctx {
    DecodeReport* report = nullptr;  // null: nothing is reported (the lenient decoders)
    std::string path;                // key of the member being decoded, when reporting

    void mismatch(Node n, std::string_view expected) {
        if (report == nullptr) {
            return;
        }
        std::string found(kindName(n));
        if (kindOf(n) == Kind::Integer || kindOf(n) == Kind::Number) {
            found += ' ';
            found += numberText(n);
        }
        report->mismatches.push_back("cannot unmarshal " + found + " into field " + path +
                                     " of type " + std::string(expected));
        report->details.push_back(Mismatch{path, std::string(kindName(n)), std::string(expected)});
    }
};

template <class M>
struct Codec;

template <>
struct Codec<std::string> {
    static constexpr std::string_view expected = "string";
    static bool read(Node n, std::string& m, Ctx&) { return readString(n, m); }
    static void write(std::string& out, const std::string& m) { appendString(out, m); }
    static bool empty(const std::string& m) { return m.empty(); }
};

template <>
struct Codec<std::int64_t> {
    static constexpr std::string_view expected = "integer";
    static bool read(Node n, std::int64_t& m, Ctx&) { return readInt64(n, m); }
    static void write(std::string& out, std::int64_t m) { appendInteger(out, m); }
    static bool empty(std::int64_t m) { return m == 0; }
};

template <>
struct Codec<int> {
    static constexpr std::string_view expected = "int";
    static bool read(Node n, int& m, Ctx&) {
        std::int64_t v = 0;
        if (!readInt64(n, v) || v < std::numeric_limits<int>::min() ||
            v > std::numeric_limits<int>::max()) {
            return false;
        }
        m = static_cast<int>(v);
        return true;
    }
    static void write(std::string& out, int m) { appendInteger(out, m); }
    static bool empty(int m) { return m == 0; }
};

template <>
struct Codec<bool> {
    static constexpr std::string_view expected = "bool";
    static bool read(Node n, bool& m, Ctx&) { return readBool(n, m); }
    static void write(std::string& out, bool m) { out += m ? "true" : "false"; }
    static bool empty(bool m) { return !m; }
};

template <>
struct Codec<double> {
    static constexpr std::string_view expected = "number";
    static bool read(Node n, double& m, Ctx&) { return readDouble(n, m); }
    static void write(std::string& out, double m) { appendNumber(out, m); }
    static bool empty(double m) { return m == 0; }
};

template <>
struct Codec<Value> {
    static constexpr std::string_view expected = "any";
    static bool read(Node n, Value& m, Ctx&) {
        m = toValue(n);
        return true;
    }
    static void write(std::string& out, const Value& m) { appendValue(out, m); }
    static bool empty(const Value& m) { return m.isNull(); }
    static void clear(Value& m) { m = Value(); }
};

template <>
struct Codec<Object> {
    static constexpr std::string_view expected = "object";
    static bool read(Node n, Object& m, Ctx&) {
        if (kindOf(n) != Kind::Object) {
            return false;
        }
        Value v = toValue(n);
        m = std::move(*std::get_if<Object>(&v.data));
        return true;
    }
    static void write(std::string& out, const Object& m) { appendObject(out, m); }
    static bool empty(const Object& m) { return m.empty(); }
    static void clear(Object& m) { m.clear(); }
};

// Reads one member value into m; null leaves a scalar as it was and empties a list, map or
// optional; a value of the wrong type leaves m as it was and is reported.
template <class M>
void readMember(Node n, M& m, Ctx& ctx) {
    if constexpr (requires { Codec<M>::readInPlace(n, m, ctx); }) {
        if (kindOf(n) == Kind::Null) {
            if constexpr (requires { Codec<M>::clear(m); }) {
                Codec<M>::clear(m);  // a nested record is left as it is
            }
            return;
        }
        Codec<M>::readInPlace(n, m, ctx);
    } else {
        // The value is read first and its kind asked only when it does not fit: the common case
        // costs one call. A scalar read sets m only when the value fits.
        if (Codec<M>::read(n, m, ctx)) {
            return;
        }
        if (kindOf(n) == Kind::Null) {
            if constexpr (requires { Codec<M>::clear(m); }) {
                Codec<M>::clear(m);
            }
        } else {
            ctx.mismatch(n, Codec<M>::expected);
        }
    }
}

template <class E>
struct Codec<std::vector<E>> {
    static constexpr std::string_view expected = "list";
    static constexpr Kind container = Kind::Array;
    // An element of the wrong type becomes an empty element; the others are kept.
    static void readInPlace(Node n, std::vector<E>& m, Ctx& ctx) {
        if (kindOf(n) != Kind::Array) {
            ctx.mismatch(n, expected);
            return;
        }
        std::vector<E> out;
        out.reserve(arraySize(n));
        adviseLarge(out.data(), out.capacity() * sizeof(E));
        struct State {
            std::vector<E>* out;
            Ctx* ctx;
        } state{&out, &ctx};
        forEachElement(
            n,
            [](void* c, Node element) {
                auto& s = *static_cast<State*>(c);
                E& e = s.out->emplace_back();
                readMember(element, e, *s.ctx);
            },
            &state);
        m = std::move(out);
    }
    static void write(std::string& out, const std::vector<E>& m) {
        out += '[';
        for (std::size_t k = 0; k < m.size(); ++k) {
            if (k != 0) {
                out += ',';
            }
            Codec<E>::write(out, m[k]);
        }
        out += ']';
    }
    static bool empty(const std::vector<E>& m) { return m.empty(); }
    static void clear(std::vector<E>& m) { m.clear(); }
};

template <class E>
struct Codec<std::map<std::string, E>> {
    static constexpr std::string_view expected = "map";
    static constexpr Kind container = Kind::Object;
    static void readInPlace(Node n, std::map<std::string, E>& m, Ctx& ctx) {
        if (kindOf(n) != Kind::Object) {
            ctx.mismatch(n, expected);
            return;
        }
        std::map<std::string, E> out;
        struct State {
            std::map<std::string, E>* out;
            Ctx* ctx;
        } state{&out, &ctx};
        forEachMember(
            n,
            [](void* c, std::string_view key, Node value) {
                auto& s = *static_cast<State*>(c);
                E e{};
                readMember(value, e, *s.ctx);
                s.out->insert_or_assign(std::string(key), std::move(e));
            },
            &state);
        m = std::move(out);
    }
    static void write(std::string& out, const std::map<std::string, E>& m) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : m) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendString(out, key);
            out += ':';
            Codec<E>::write(out, value);
        }
        out += '}';
    }
    static bool empty(const std::map<std::string, E>& m) { return m.empty(); }
    static void clear(std::map<std::string, E>& m) { m.clear(); }
};

template <class E>
struct Codec<std::optional<E>> {
    static constexpr std::string_view expected = Codec<E>::expected;
    static void readInPlace(Node n, std::optional<E>& m, Ctx& ctx) {
        if constexpr (requires { Codec<E>::container; }) {
            if (kindOf(n) != Codec<E>::container) {
                ctx.mismatch(n, expected);
                return;
            }
            E inner = m.value_or(E{});
            Codec<E>::readInPlace(n, inner, ctx);
            m = std::move(inner);
        } else {
            E inner{};
            if (!Codec<E>::read(n, inner, ctx)) {
                ctx.mismatch(n, expected);
                return;
            }
            m = std::move(inner);
        }
    }
    static void write(std::string& out, const std::optional<E>& m) {
        if (!m) {
            out += "null";
        } else {
            Codec<E>::write(out, *m);
        }
    }
    static bool empty(const std::optional<E>& m) { return !m.has_value(); }
    static void clear(std::optional<E>& m) { m.reset(); }
};

// ---- records ----

template <class T, class F>
constexpr void checkField(const F&) {
    static_assert(std::is_base_of_v<typename F::Class, T>,
                  "a field names a member of the record or of one of its bases");
}

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(json_fields<T>)>;

template <Record T>
void readRecord(Node n, T& record, Ctx& ctx);

template <Record T>
void writeRecord(std::string& out, const T& record);

template <Record T>
struct Codec<T> {
    static constexpr std::string_view expected = "object";
    static constexpr Kind container = Kind::Object;
    static void readInPlace(Node n, T& m, Ctx& ctx) {
        if (kindOf(n) != Kind::Object) {
            ctx.mismatch(n, expected);
            return;
        }
        readRecord(n, m, ctx);
    }
    static void write(std::string& out, const T& m) { writeRecord(out, m); }
    static bool empty(const T&) { return false; }  // a nested record is always written
};

template <Record T>
using Applier = void (*)(T& record, Node value, Ctx& ctx);

template <Record T, std::size_t I>
void applyField(T& record, Node value, Ctx& ctx) {
    constexpr auto f = std::get<I>(json_fields<T>);
    if (ctx.report == nullptr) {
        readMember(value, record.*(f.member), ctx);
        return;
    }
    const std::size_t mark = ctx.path.size();
    if (!ctx.path.empty()) {
        ctx.path += '.';
    }
    ctx.path += f.key;
    readMember(value, record.*(f.member), ctx);
    ctx.path.resize(mark);
}

template <Record T, std::size_t... I>
constexpr std::array<Applier<T>, sizeof...(I)> makeAppliers(std::index_sequence<I...>) {
    return {&applyField<T, I>...};
}

template <class Fields>
struct AnyRawField;
template <class... F>
struct AnyRawField<std::tuple<F...>> : std::bool_constant<(isRawField<F> || ...)> {};

// A record with a raw field, or one matched by exact keys only, is read member by member from
// the raw text of each (readMembers), never as a node of a larger document.
template <Record T>
inline constexpr bool readByMembers =
    json_keys<T> == Keys::Exact || AnyRawField<FieldsOf<T>>::value;

template <Record T>
struct FieldKeys {
    static constexpr std::size_t size = std::tuple_size_v<FieldsOf<T>>;

    static const FieldIndex& index() {
        static const FieldIndex idx = std::apply(
            [](const auto&... f) {
                (checkField<T>(f), ...);
                return FieldIndex(std::vector<std::string_view>{f.key...});
            },
            json_fields<T>);
        return idx;
    }
};

template <Record T>
struct RecordTable : FieldKeys<T> {
    static_assert(!readByMembers<T>, "a record with raw fields is read only as a whole document");
    static constexpr auto appliers =
        makeAppliers<T>(std::make_index_sequence<FieldKeys<T>::size>{});
};

template <Record T>
void readRecord(Node n, T& record, Ctx& ctx) {
    struct State {
        T* record;
        Ctx* ctx;
        const FieldIndex* index;
        std::size_t next = 0;
    } state{&record, &ctx, &RecordTable<T>::index()};
    forEachMember(
        n,
        [](void* c, std::string_view key, Node value) {
            auto& s = *static_cast<State*>(c);
            const int at = s.index->find(key, s.next);
            if (at < 0) {
                return;
            }
            s.next = static_cast<std::size_t>(at) + 1;
            RecordTable<T>::appliers[static_cast<std::size_t>(at)](*s.record, value, *s.ctx);
        },
        &state);
}

// The separator before every member but the first, the key and its colon.
inline void appendKey(std::string& out, std::string_view key, bool& first) {
    if (!first) {
        out += ',';
    }
    first = false;
    appendString(out, key);
    out += ':';
}

template <class T, class F>
void writeField(std::string& out, const T& record, const F& f, bool& first) {
    const auto& m = record.*(f.member);
    using M = std::remove_cvref_t<decltype(m)>;
    if (f.write == Write::OmitEmpty && Codec<M>::empty(m)) {
        return;
    }
    appendKey(out, f.key, first);
    Codec<M>::write(out, m);
}

template <class T, class C, class M>
void writeField(std::string& out, const T& record, const RawField<C, M>& f, bool& first) {
    const auto& m = record.*(f.member);
    std::string_view text;
    if constexpr (std::is_same_v<M, std::string>) {
        text = m;
    } else {
        text = m.value_or(std::string_view());
    }
    if (text.empty()) {
        return;
    }
    appendKey(out, f.key, first);
    out += text;
}

// ---- records read member by member ----

template <Record T>
using MemberApplier = void (*)(T& record, std::string_view text);

template <Record T, std::size_t I>
void applyMember(T& record, std::string_view text) {
    constexpr auto f = std::get<I>(json_fields<T>);
    using F = std::remove_cvref_t<decltype(f)>;
    auto& m = record.*(f.member);
    if constexpr (!isRawField<F>) {
        using M = std::remove_cvref_t<decltype(m)>;
        walk(
            text,
            [](void* c, Node value) {
                Ctx ctx;
                readMember(value, *static_cast<M*>(c), ctx);
            },
            &m);
    } else if constexpr (std::is_same_v<typename F::Member, std::string>) {
        m = text == "null" ? std::string() : std::string(text);
    } else {
        m = text;
    }
}

template <Record T, std::size_t... I>
constexpr std::array<MemberApplier<T>, sizeof...(I)> makeMemberAppliers(std::index_sequence<I...>) {
    return {&applyMember<T, I>...};
}

template <Record T>
void readMembers(std::string_view data, T& record) {
    constexpr std::size_t size = FieldKeys<T>::size;
    static constexpr auto appliers = makeMemberAppliers<T>(std::make_index_sequence<size>{});
    const FieldIndex& index = FieldKeys<T>::index();
    const RawMembers members = rawMembers(data);
    if constexpr (json_keys<T> == Keys::Exact) {
        std::array<std::optional<std::string_view>, size> last{};
        for (const auto& [key, text] : members.members) {
            if (const int at = index.findExact(key); at >= 0) {
                last[static_cast<std::size_t>(at)] = text;
            }
        }
        for (std::size_t k = 0; k < size; ++k) {
            if (last[k]) {
                appliers[k](record, *last[k]);
            }
        }
    } else {
        std::size_t next = 0;
        for (const auto& [key, text] : members.members) {
            const int at = index.find(key, next);
            if (at >= 0) {
                next = static_cast<std::size_t>(at) + 1;
                appliers[static_cast<std::size_t>(at)](record, text);
            }
        }
    }
}

template <Record T>
void writeRecord(std::string& out, const T& record) {
    out += '{';
    bool first = true;
    std::apply([&](const auto&... f) { (writeField(out, record, f, first), ...); }, json_fields<T>);
    out += '}';
}

}  // namespace detail

// The record in `data`, read leniently: absent members stay empty, a member of the wrong type
// leaves its field empty, anything that is not a JSON object gives an empty record.
// A record with views of raw members (raw() into std::optional<std::string_view>) points into
// `data`, which must outlive it.
template <Record T>
T decode(std::string_view data) {
    T record{};
    if constexpr (detail::readByMembers<T>) {
        detail::readMembers(data, record);
    } else {
        detail::walk(
            data,
            [](void* c, detail::Node root) {
                if (detail::kindOf(root) == detail::Kind::Object) {
                    detail::Ctx ctx;
                    detail::readRecord(root, *static_cast<T*>(c), ctx);
                }
            },
            &record);
    }
    return record;
}

// The list of records in `data`, read leniently; anything but a JSON array gives an empty list,
// an element that is not an object an empty record.
template <Record T>
std::vector<T> decodeList(std::string_view data) {
    std::vector<T> list;
    detail::walk(
        data,
        [](void* c, detail::Node root) {
            if (detail::kindOf(root) == detail::Kind::Array) {
                detail::Ctx ctx;
                detail::Codec<std::vector<T>>::readInPlace(root, *static_cast<std::vector<T>*>(c),
                                                           ctx);
            }
        },
        &list);
    return list;
}

// Applies `data` to an existing record: only the members present are set; a member of the wrong
// type keeps its field and is reported. Text that is not valid JSON changes nothing.
template <Record T>
DecodeReport decodeInto(T& record, std::string_view data) {
    DecodeReport report;
    struct State {
        T* record;
        DecodeReport* report;
    } state{&record, &report};
    report.validJson = detail::walk(
        data,
        [](void* c, detail::Node root) {
            auto& s = *static_cast<State*>(c);
            detail::Ctx ctx;
            ctx.report = s.report;
            if (detail::kindOf(root) != detail::Kind::Object) {
                ctx.mismatch(root, "object");
                return;
            }
            detail::readRecord(root, *s.record, ctx);
        },
        &state);
    return report;
}

// The record as compact JSON: members in table order, empty ones left out unless the table says
// Write::Always; nested records always written.
template <Record T>
std::string encode(const T& record) {
    std::string out;
    detail::writeRecord(out, record);
    return out;
}

}  // namespace vantro::json
