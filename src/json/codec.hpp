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

// ---- reading: the reader's events go into the frames of a decoder ----
//
// A decoder keeps a stack of frames, one per array or object open in the document; each value
// that arrives goes into the slot of the innermost frame (the member whose key came last, or a
// new element), read by the slot's type. A value that does not fit its slot is skipped whole.

class Decoder;

// How one value of a type is read into its place.
struct SlotOps {
    void (*scalar)(Decoder& d, void* target, const Scalar& s);
    void (*start)(Decoder& d, void* target, Kind container);  // an array or an object begins
};

// A place for the next value; without ops the value is skipped.
struct Slot {
    void* target = nullptr;
    const SlotOps* ops = nullptr;
};

struct Frame;

// An open array or object.
struct FrameOps {
    void (*key)(Decoder& d, Frame& f, std::string_view key);  // objects
    Slot (*element)(Decoder& d, Frame& f);                    // arrays
    void (*end)(Decoder& d, Frame& f);                        // may be null
};

struct Frame {
    const FrameOps* ops = nullptr;
    void* target = nullptr;
    Slot next;                    // objects: where the value of the last key goes
    std::size_t hint = 0;         // records: where the next key is looked for first
    std::size_t pathBase = 0;     // records: the report path's length at the record
    const void* index = nullptr;  // records: their FieldIndex
    std::size_t offset = 0;       // where in the text the container began
};

class Decoder : public Events {
  public:
    Decoder(Slot root, DecodeReport* report) : root(root), report(report) {}

    void scalar(const Scalar& s) override;
    void key(std::string_view k) override;
    void startObject() override { start(Kind::Object); }
    void startArray() override { start(Kind::Array); }
    void endObject() override { end(); }
    void endArray() override { end(); }

    void push(const FrameOps* ops, void* target, const void* index = nullptr);
    void skip() { push(&skipOps, nullptr); }  // the container that began is skipped whole
    void mismatch(Kind found, const Scalar* s, std::string_view expected);
    bool reporting() const { return report != nullptr; }
    std::size_t depth() const { return frames.size(); }
    std::string& reportPath() { return path; }

  protected:
    void clear();  // back to the first event, for a restart

  private:
    Slot slotForValue();
    void start(Kind container);
    void end();

    static const FrameOps skipOps;

    Slot root;
    bool rootTaken = false;
    DecodeReport* report;
    std::string path;
    std::vector<Frame> frames;
};

// Reads `text` into `out` through its slot; `out` is set back to `initial` when the text is read
// again after a repair, and to `initial` when it is not valid JSON.
template <class M>
class RootDecoder final : public Decoder {
  public:
    RootDecoder(M& out, Slot slot, DecodeReport* report, M initial)
        : Decoder(slot, report), out(out), initial(std::move(initial)), report(report) {}

    void restart() override {
        clear();
        out = initial;
        if (report != nullptr) {
            report->mismatches.clear();
            report->details.clear();
        }
    }

    bool run(Text text) {
        const bool ok = read(text, *this);
        if (!ok) {
            restart();
        }
        return ok;
    }

  private:
    M& out;
    M initial;
    DecodeReport* report;
};

template <class M>
struct Codec;

template <class M>
const SlotOps& slotOps();

template <class M>
Slot slotOf(M& m) {
    return Slot{&m, &slotOps<M>()};
}

// A scalar type: `read` sets m only when the value fits. Null leaves m as it was; a value of
// another type, an array or an object leaves it and is reported.
template <class M>
struct ScalarSlot {
    static void scalar(Decoder& d, void* target, const Scalar& s) {
        if (Codec<M>::read(s, *static_cast<M*>(target)) || s.kind == Kind::Null) {
            return;
        }
        d.mismatch(s.kind, &s, Codec<M>::expected);
    }
    static void start(Decoder& d, void*, Kind container) {
        d.mismatch(container, nullptr, Codec<M>::expected);
        d.skip();
    }
};

template <>
struct Codec<std::string> : ScalarSlot<std::string> {
    static constexpr std::string_view expected = "string";
    static bool read(const Scalar& s, std::string& m) {
        if (s.kind != Kind::String) {
            return false;
        }
        m.assign(s.text);
        return true;
    }
    static void write(std::string& out, const std::string& m) { appendString(out, m); }
    static bool empty(const std::string& m) { return m.empty(); }
};

template <>
struct Codec<std::int64_t> : ScalarSlot<std::int64_t> {
    static constexpr std::string_view expected = "integer";
    // A fraction, an exponent form or an integer beyond 64 bits does not fit.
    static bool read(const Scalar& s, std::int64_t& m) {
        if (s.kind != Kind::Integer || s.wide) {
            return false;
        }
        m = s.integer;
        return true;
    }
    static void write(std::string& out, std::int64_t m) { appendInteger(out, m); }
    static bool empty(std::int64_t m) { return m == 0; }
};

template <>
struct Codec<int> : ScalarSlot<int> {
    static constexpr std::string_view expected = "int";
    static bool read(const Scalar& s, int& m) {
        std::int64_t v = 0;
        if (!Codec<std::int64_t>::read(s, v) || v < std::numeric_limits<int>::min() ||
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
struct Codec<bool> : ScalarSlot<bool> {
    static constexpr std::string_view expected = "bool";
    static bool read(const Scalar& s, bool& m) {
        if (s.kind != Kind::Bool) {
            return false;
        }
        m = s.boolean;
        return true;
    }
    static void write(std::string& out, bool m) { out += m ? "true" : "false"; }
    static bool empty(bool m) { return !m; }
};

template <>
struct Codec<double> : ScalarSlot<double> {
    static constexpr std::string_view expected = "number";
    static bool read(const Scalar& s, double& m) {
        if (s.kind != Kind::Integer && s.kind != Kind::Number) {
            return false;
        }
        m = s.asDouble();  // converts the integer forms as well
        return true;
    }
    static void write(std::string& out, double m) { appendNumber(out, m); }
    static bool empty(double m) { return m == 0; }
};

// The frames of generic values: an array's elements and an object's members, the last of a
// repeated key kept, as Go's decoder keeps it.
struct ValueFrames {
    static Slot element(Decoder&, Frame& f);
    static void key(Decoder&, Frame& f, std::string_view key);
    static const FrameOps arrayOps;
    static const FrameOps objectOps;
};

template <>
struct Codec<Value> {
    static constexpr std::string_view expected = "any";
    static void scalar(Decoder&, void* target, const Scalar& s) {
        Value& m = *static_cast<Value*>(target);
        switch (s.kind) {
            case Kind::Bool:
                m = Value(s.boolean);
                break;
            case Kind::Integer:
            case Kind::Number:
                m = Value(s.asDouble());
                break;
            case Kind::String:
                m = Value(std::string(s.text));
                break;
            default:
                m = Value();
        }
    }
    static void start(Decoder& d, void* target, Kind container) {
        Value& m = *static_cast<Value*>(target);
        if (container == Kind::Array) {
            m = Value(Value::Array{});
            d.push(&ValueFrames::arrayOps, &std::get<Value::Array>(m.data));
        } else {
            m = Value(Object{});
            d.push(&ValueFrames::objectOps, &std::get<Object>(m.data));
        }
    }
    static void write(std::string& out, const Value& m) { appendValue(out, m); }
    static bool empty(const Value& m) { return m.isNull(); }
};

// Null empties a list, a map, an object or an optional; a nested record is left as it is.
template <class M>
void clearOnNull(Decoder& d, M& m, const Scalar& s, std::string_view expected) {
    if (s.kind == Kind::Null) {
        m = M{};
    } else {
        d.mismatch(s.kind, &s, expected);
    }
}

template <>
struct Codec<Object> {
    static constexpr std::string_view expected = "object";
    static constexpr Kind container = Kind::Object;
    static void scalar(Decoder& d, void* target, const Scalar& s) {
        clearOnNull(d, *static_cast<Object*>(target), s, expected);
    }
    static void start(Decoder& d, void* target, Kind container) {
        if (container != Kind::Object) {
            d.mismatch(container, nullptr, expected);
            d.skip();
            return;
        }
        static_cast<Object*>(target)->clear();
        d.push(&ValueFrames::objectOps, target);
    }
    static void write(std::string& out, const Object& m) { appendObject(out, m); }
    static bool empty(const Object& m) { return m.empty(); }
};

// An element of the wrong type becomes an empty element; the others are kept.
template <class E>
struct Codec<std::vector<E>> {
    static constexpr std::string_view expected = "list";
    static constexpr Kind container = Kind::Array;
    static void scalar(Decoder& d, void* target, const Scalar& s) {
        clearOnNull(d, *static_cast<std::vector<E>*>(target), s, expected);
    }
    static void start(Decoder& d, void* target, Kind container) {
        if (container != Kind::Array) {
            d.mismatch(container, nullptr, expected);
            d.skip();
            return;
        }
        static_cast<std::vector<E>*>(target)->clear();
        d.push(&frame, target);
    }
    static Slot element(Decoder& d, Frame& f) {
        auto& list = *static_cast<std::vector<E>*>(f.target);
        if (list.size() == list.capacity()) {
            grow(d, f, list);
        }
        return slotOf(list.emplace_back());
    }
    // Past its first elements, the outermost list (a reply's records) is given room for as many
    // as the rest of the text would hold at their size so far, and a little more, within four
    // bytes of memory for each byte of text: a large list is then moved once at most, not at
    // every doubling. Inner lists end long before the text does, so they only double.
    static void grow(Decoder& d, const Frame& f, std::vector<E>& list) {
        constexpr std::size_t kFirst = 64;
        std::size_t room = std::max<std::size_t>(16, list.capacity() * 2);
        const std::size_t read = d.offset - f.offset;
        if (list.size() == kFirst && d.depth() == 1 && read > 0 && d.length > d.offset) {
            const std::size_t rest = (d.length - d.offset) / (read / kFirst + 1);
            const std::size_t most = 4 * d.length / sizeof(E);
            room = std::max(room, std::min(kFirst + rest + rest / 16, most));
        }
        list.reserve(room);
        adviseLarge(list.data(), list.capacity() * sizeof(E));
    }
    static constexpr FrameOps frame{nullptr, &element, nullptr};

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
};

template <class E>
struct Codec<std::map<std::string, E>> {
    static constexpr std::string_view expected = "map";
    static constexpr Kind container = Kind::Object;
    static void scalar(Decoder& d, void* target, const Scalar& s) {
        clearOnNull(d, *static_cast<std::map<std::string, E>*>(target), s, expected);
    }
    static void start(Decoder& d, void* target, Kind container) {
        if (container != Kind::Object) {
            d.mismatch(container, nullptr, expected);
            d.skip();
            return;
        }
        static_cast<std::map<std::string, E>*>(target)->clear();
        d.push(&frame, target);
    }
    // The value of a repeated key replaces the earlier one.
    static void key(Decoder&, Frame& f, std::string_view key) {
        auto& m = *static_cast<std::map<std::string, E>*>(f.target);
        f.next = slotOf(m.insert_or_assign(std::string(key), E{}).first->second);
    }
    static constexpr FrameOps frame{&key, nullptr, nullptr};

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
};

template <class E>
struct Codec<std::optional<E>> {
    static constexpr std::string_view expected = Codec<E>::expected;
    static void scalar(Decoder& d, void* target, const Scalar& s) {
        auto& m = *static_cast<std::optional<E>*>(target);
        if (s.kind == Kind::Null) {
            m.reset();
            return;
        }
        if constexpr (requires { Codec<E>::read(s, std::declval<E&>()); }) {
            E inner{};
            if (Codec<E>::read(s, inner)) {
                m = std::move(inner);
                return;
            }
        }
        d.mismatch(s.kind, &s, expected);
    }
    // An array or object of E's kind is read into the value the optional holds, if any.
    static void start(Decoder& d, void* target, Kind container) {
        auto& m = *static_cast<std::optional<E>*>(target);
        if constexpr (requires { Codec<E>::container; }) {
            if (container == Codec<E>::container) {
                if (!m) {
                    m.emplace();
                }
                Codec<E>::start(d, &*m, container);
                return;
            }
        }
        d.mismatch(container, nullptr, expected);
        d.skip();
    }
    static void write(std::string& out, const std::optional<E>& m) {
        if (!m) {
            out += "null";
        } else {
            Codec<E>::write(out, *m);
        }
    }
    static bool empty(const std::optional<E>& m) { return !m.has_value(); }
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
void writeRecord(std::string& out, const T& record);

template <class Fields>
struct AnyRawField;
template <class... F>
struct AnyRawField<std::tuple<F...>> : std::bool_constant<(isRawField<F> || ...)> {};

// A record with a raw field, or one matched by exact keys only, is read member by member from
// the raw text of each (readMembers), never as a part of a larger document.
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
using MemberSlot = Slot (*)(T& record);

template <Record T, std::size_t I>
Slot memberSlot(T& record) {
    return slotOf(record.*(std::get<I>(json_fields<T>).member));
}

template <Record T, std::size_t... I>
constexpr std::array<MemberSlot<T>, sizeof...(I)> makeMemberSlots(std::index_sequence<I...>) {
    return {&memberSlot<T, I>...};
}

template <Record T, std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> makeKeys(std::index_sequence<I...>) {
    return {std::get<I>(json_fields<T>).key...};
}

template <Record T>
struct Codec<T> {
    static_assert(!readByMembers<T>, "a record with raw fields is read only as a whole document");
    static constexpr std::string_view expected = "object";
    static constexpr Kind container = Kind::Object;
    static constexpr auto slots =
        makeMemberSlots<T>(std::make_index_sequence<FieldKeys<T>::size>{});
    static constexpr auto keys = makeKeys<T>(std::make_index_sequence<FieldKeys<T>::size>{});

    static void scalar(Decoder& d, void*, const Scalar& s) {
        if (s.kind != Kind::Null) {
            d.mismatch(s.kind, &s, expected);
        }
    }
    static void start(Decoder& d, void* target, Kind container) {
        if (container != Kind::Object) {
            d.mismatch(container, nullptr, expected);
            d.skip();
            return;
        }
        d.push(&frame, target, &FieldKeys<T>::index());
    }
    // A member without a field is skipped; one that names a field again is read again.
    static void key(Decoder& d, Frame& f, std::string_view key) {
        const int at = static_cast<const FieldIndex*>(f.index)->find(key, f.hint);
        if (at < 0) {
            f.next = Slot{};
            return;
        }
        const auto k = static_cast<std::size_t>(at);
        f.hint = k + 1;
        f.next = slots[k](*static_cast<T*>(f.target));
        if (d.reporting()) {
            std::string& path = d.reportPath();
            path.resize(f.pathBase);
            if (!path.empty()) {
                path += '.';
            }
            path += keys[k];
        }
    }
    static void end(Decoder& d, Frame& f) {
        if (d.reporting()) {
            d.reportPath().resize(f.pathBase);
        }
    }
    static constexpr FrameOps frame{&key, nullptr, &end};

    static void write(std::string& out, const T& m) { writeRecord(out, m); }
    static bool empty(const T&) { return false; }  // a nested record is always written
};

template <class M>
const SlotOps& slotOps() {
    static constexpr SlotOps ops{&Codec<M>::scalar, &Codec<M>::start};
    return ops;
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

// One member's value, read from its own text: `m` changes only when the text is valid JSON.
template <class M>
void decodeValue(std::string_view text, M& m) {
    M work = m;
    RootDecoder<M> decoder(work, slotOf(work), nullptr, m);
    if (decoder.run(text)) {
        m = std::move(work);
    }
}

template <Record T>
using MemberApplier = void (*)(T& record, std::string_view text);

template <Record T, std::size_t I>
void applyMember(T& record, std::string_view text) {
    constexpr auto f = std::get<I>(json_fields<T>);
    using F = std::remove_cvref_t<decltype(f)>;
    auto& m = record.*(f.member);
    if constexpr (!isRawField<F>) {
        decodeValue(text, m);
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
void readMembers(const RawMembers& members, T& record) {
    constexpr std::size_t size = FieldKeys<T>::size;
    static constexpr auto appliers = makeMemberAppliers<T>(std::make_index_sequence<size>{});
    const FieldIndex& index = FieldKeys<T>::index();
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

// The root of decodeInto: anything but an object, null too, is reported.
template <Record T>
struct IntoRoot {
    static void scalar(Decoder& d, void*, const Scalar& s) { d.mismatch(s.kind, &s, "object"); }
    static void start(Decoder& d, void* target, Kind container) {
        Codec<T>::start(d, target, container);
    }
    static constexpr SlotOps ops{&scalar, &start};
};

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
T decode(Text data) {
    T record{};
    if constexpr (detail::readByMembers<T>) {
        detail::readMembers(rawMembers(data), record);
    } else {
        detail::RootDecoder<T> decoder(record, detail::slotOf(record), nullptr, T{});
        decoder.run(data);
    }
    return record;
}

// A list of records read from the events of a larger document, in the same pass (see decode
// with a member's events below), as decodeList reads it from its own text.
template <Record T>
class ListReader {
  public:
    ListReader() : decoder(list, detail::slotOf(list), nullptr, {}) {}
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    detail::Events& events() { return decoder; }
    std::vector<T> take() { return std::move(list); }

  private:
    std::vector<T> list;
    detail::RootDecoder<std::vector<T>> decoder;
};

// decode, for a record read member by member, with the value of the member `key` (the last of
// that name) also told to `value` as the same pass reads it. `told` is false when that pass
// cannot give it as Go reads it: the caller then decodes the member's raw text itself. Text that
// is not valid JSON tells `value` nothing.
template <Record T>
requires detail::readByMembers<T> T decode(Text data, std::string_view key, detail::Events& value,
                                           bool& told) {
    T record{};
    const RawMembers members = rawMembers(data, key, value, told);
    if (!members.validJson) {
        value.restart();
    }
    detail::readMembers(members, record);
    return record;
}

// The list of records in `data`, read leniently; anything but a JSON array gives an empty list,
// an element that is not an object an empty record.
template <Record T>
std::vector<T> decodeList(Text data) {
    std::vector<T> list;
    detail::RootDecoder<std::vector<T>> decoder(list, detail::slotOf(list), nullptr, {});
    decoder.run(data);
    return list;
}

// Applies `data` to an existing record: only the members present are set; a member of the wrong
// type keeps its field and is reported. Text that is not valid JSON changes nothing.
template <Record T>
DecodeReport decodeInto(T& record, Text data) {
    DecodeReport report;
    T work = record;
    detail::RootDecoder<T> decoder(work, detail::Slot{&work, &detail::IntoRoot<T>::ops}, &report,
                                   record);
    report.validJson = decoder.run(data);
    if (report.validJson) {
        record = std::move(work);
    }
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
