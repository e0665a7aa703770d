// The gob decoder. It follows the reading order of Go's own decoder: one message at a time in a
// buffer, with the next message pulled in only where a value may span several (the type
// definitions inside an interface value). Every count from the peer is checked against what is
// left and against the limits before anything is allocated for it.
#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <stdexcept>

#include "plugin/gob.hpp"

namespace vantro::plugin::gob {
namespace {

// Internal unwinding only; decode() turns it into an error value.
struct DecodeError {
    std::string text;
    bool end = false;  // the stream ended cleanly before a message
};

[[noreturn]] void fault(std::string text) {
    throw DecodeError{std::move(text)};
}

// An unsigned int's first byte above 0x7f is its byte count negated; at most eight follow.
int followingBytes(unsigned char first) {
    const int n = -static_cast<std::int8_t>(first);
    if (n > 8) {
        fault("gob: encoded unsigned integer out of range");
    }
    return n;
}

std::uint64_t bigEndian(const char* bytes, int n) {
    std::uint64_t u = 0;
    for (int i = 0; i < n; ++i) {
        u = u << 8 | static_cast<unsigned char>(bytes[i]);
    }
    return u;
}

const char* builtinName(TypeId id) {
    switch (id) {
        case ids::Bool:
            return "bool";
        case ids::Int:
            return "int";
        case ids::Uint:
            return "uint";
        case ids::Float:
            return "float";
        case ids::Bytes:
            return "[]uint8";
        case ids::String:
            return "string";
        case ids::Complex:
            return "complex";
        case ids::Interface:
            return "interface";
        default:
            return nullptr;
    }
}

}  // namespace

const WireType* Decoder::wireType(TypeId id) const {
    auto it = definitions.find(id);
    return it == definitions.end() ? nullptr : &it->second;
}

std::string Decoder::typeName(TypeId id) const {
    if (const char* b = builtinName(id)) {
        return b;
    }
    if (const WireType* wt = wireType(id)) {
        return wt->name.empty() ? "struct {}" : wt->name;
    }
    return "type id " + std::to_string(id);
}

// The current message and the position in it.
struct Decoder::Buffer {
    std::string data;
    std::size_t pos = 0;

    std::size_t left() const { return data.size() - pos; }
    void reset() {
        data.clear();
        pos = 0;
    }
};

// One decode() call: the buffer, the budgets and the recursive readers.
class Decoder::Run {
  public:
    Run(Decoder& dec) : dec(dec) {}

    Value top() {
        TypeId id = typeSequence(false);
        charge(sizeof(Value));
        return valueOf(id, 0);
    }
    std::size_t held() const { return heldBytes; }

  private:
    // What a definition costs besides its texts and fields: the table's node and the record.
    static constexpr std::size_t kDefinitionBytes = sizeof(WireType) + 64;
    static constexpr std::size_t kFieldBytes = sizeof(std::string) + sizeof(TypeId);

    Decoder& dec;
    Buffer buf;
    std::size_t bytesRead = 0;
    std::size_t nodes = 0;
    std::size_t heldBytes = 0;         // memory the value being decoded holds, as counted
    std::size_t pendingTypeBytes = 0;  // memory of the definition being read, as counted

    // --- budgets, charged before the memory is taken ---

    void charge(std::size_t n) {
        if (n > dec.limits.maxHeldBytes - heldBytes) {
            fault("gob: value too large");
        }
        heldBytes += n;
    }

    void chargeType(std::size_t n) {
        if (n > dec.limits.maxTypeBytes - dec.heldTypeBytes - pendingTypeBytes) {
            fault("gob: type definitions too large");
        }
        pendingTypeBytes += n;
    }

    // Appends x, charging the growth of the vector's block before it grows.
    template <class T>
    void append(std::vector<T>& v, T x) {
        if (v.size() == v.capacity()) {
            std::size_t grown = std::max<std::size_t>(1, v.capacity());
            charge(grown * sizeof(T));
            v.reserve(v.capacity() + grown);
        }
        v.push_back(std::move(x));
    }

    // --- the stream ---

    // Reads exactly n bytes; false when the stream ends first.
    bool readFull(char* dst, std::size_t n) {
        while (n > 0) {
            std::size_t k = dec.in.read(dst, n);
            if (k == 0) {
                return false;
            }
            dst += k;
            n -= k;
        }
        return true;
    }

    // The next message into the buffer.
    void recvMessage(bool firstOfValue) {
        const std::uint64_t count = messageLength(firstOfValue);
        if (count > dec.limits.maxMessageBytes) {
            fault("invalid message length");
        }
        if (bytesRead + count > dec.limits.maxValueBytes) {
            fault("gob: value too large");
        }
        bytesRead += count;
        // Grow with the data that actually arrives, so a byte count that promises more than
        // follows costs no more memory than what was sent.
        buf.reset();
        std::size_t want = static_cast<std::size_t>(count);
        constexpr std::size_t kChunk = 1u << 20;
        while (buf.data.size() < want) {
            std::size_t old = buf.data.size();
            std::size_t step = std::min(kChunk, want - old);
            buf.data.resize(old + step);
            if (!readFull(buf.data.data() + old, step)) {
                fault("unexpected EOF");
            }
        }
    }

    // The byte count that opens a message. At a clean end of stream before its first byte,
    // the error is marked as the end.
    std::uint64_t messageLength(bool firstOfValue) {
        unsigned char first = 0;
        if (!readFull(reinterpret_cast<char*>(&first), 1)) {
            throw DecodeError{firstOfValue ? "EOF" : "unexpected EOF", firstOfValue};
        }
        if (first <= 0x7f) {
            return first;
        }
        const int n = followingBytes(first);
        char bytes[8];
        if (!readFull(bytes, static_cast<std::size_t>(n))) {
            fault("unexpected EOF");
        }
        return bigEndian(bytes, n);
    }

    // --- primitives on the buffer ---

    std::uint64_t readUint() {
        if (buf.left() == 0) {
            fault("unexpected EOF");
        }
        auto b = static_cast<unsigned char>(buf.data[buf.pos++]);
        if (b <= 0x7f) {
            return b;
        }
        const int n = followingBytes(b);
        if (buf.left() < static_cast<std::size_t>(n)) {
            fault("invalid uint data length " + std::to_string(n) + ": exceeds input size " +
                  std::to_string(buf.left()));
        }
        const std::uint64_t u = bigEndian(buf.data.data() + buf.pos, n);
        buf.pos += static_cast<std::size_t>(n);
        return u;
    }

    std::int64_t readInt() {
        std::uint64_t u = readUint();
        if (u & 1) {
            return static_cast<std::int64_t>(~(u >> 1));
        }
        return static_cast<std::int64_t>(u >> 1);
    }

    double readFloat() { return std::bit_cast<double>(std::byteswap(readUint())); }

    // The length of a counted text, checked against what is left of the message.
    std::size_t textLength(const char* what) {
        std::uint64_t n = readUint();
        if (n > buf.left()) {
            fault(std::string("invalid ") + what + " length " + std::to_string(n) +
                  ": exceeds input size " + std::to_string(buf.left()));
        }
        return static_cast<std::size_t>(n);
    }

    std::string take(std::size_t n) {
        std::string s = buf.data.substr(buf.pos, n);
        buf.pos += n;
        return s;
    }

    // A text of a value, charged to the value's budget.
    std::string readBytes(const char* what) {
        std::size_t n = textLength(what);
        charge(n);
        return take(n);
    }

    // A name in a type definition, charged to the stream's type budget.
    std::string typeText() {
        std::size_t n = textLength("string");
        chargeType(n);
        return take(n);
    }

    void count() {
        if (++nodes > dec.limits.maxNodes) {
            fault("gob: too many values in one message");
        }
    }

    // --- type definitions ---

    // Type definitions up to the id of the value that follows. Inside an interface value the
    // definitions may come in messages of their own, or inline, each followed by the byte
    // count of what comes next.
    TypeId typeSequence(bool isInterface) {
        bool first = !isInterface;
        for (;;) {
            if (buf.left() == 0) {
                recvMessage(first);
            }
            first = false;
            std::int64_t id = readInt();
            if (id >= 0) {
                return id;
            }
            if (id == INT64_MIN) {
                fault("gob: unknown type id or corrupted data");
            }
            recvType(-id);
            if (buf.left() > 0) {
                if (!isInterface) {
                    fault("extra data in buffer");
                }
                readUint();
            }
        }
    }

    void recvType(TypeId id) {
        if (id < ids::FirstUser || dec.definitions.contains(id)) {
            fault("gob: duplicate type received");
        }
        if (dec.definitions.size() >= dec.limits.maxTypes) {
            fault("gob: too many types defined");
        }
        pendingTypeBytes = 0;
        chargeType(kDefinitionBytes);
        WireType wt = readWireType();
        if (wt.id != id) {
            fault("gob: type id mismatch in definition");
        }
        dec.definitions.emplace(id, std::move(wt));
        dec.heldTypeBytes += pendingTypeBytes;
    }

    // Walks the fields of a struct encoding: calls f(fieldNumber) for each, ends at the zero
    // delta (or the end of the buffer, as Go's decoder does).
    template <class F>
    void fields(int count, F&& f) {
        int fieldnum = -1;
        while (buf.left() > 0) {
            std::uint64_t delta = readUint();
            if (delta == 0) {
                return;
            }
            if (delta > static_cast<std::uint64_t>(count - fieldnum - 1)) {
                fault("gob: bad data: field numbers out of bounds");
            }
            fieldnum += static_cast<int>(delta);
            f(fieldnum);
        }
    }

    void commonType(WireType& wt) {
        fields(2, [&](int n) {
            if (n == 0) {
                wt.name = typeText();
            } else {
                wt.id = readInt();
            }
        });
    }

    WireType readWireType() {
        WireType wt;
        int kinds = 0;
        fields(7, [&](int n) {
            ++kinds;
            readKind(wt, n);
        });
        if (kinds != 1) {
            fault("gob: bad data: type definition of no single kind");
        }
        if (wt.kind == WireType::Kind::Struct && !wt.fieldNames) {
            wt.fieldNames = std::make_shared<const FieldNames>();
        }
        if (wt.kind == WireType::Kind::Array && wt.len < 0) {
            fault("gob: bad data: negative array length");
        }
        return wt;
    }

    // One field of wireType: ArrayT, SliceT, StructT, MapT, then GobEncoderT,
    // BinaryMarshalerT and TextMarshalerT, which hold only their CommonType.
    void readKind(WireType& wt, int n) {
        using Kind = WireType::Kind;
        switch (n) {
            case 0:
                wt.kind = Kind::Array;
                return typeFields(wt, {&WireType::elem, &WireType::len});
            case 1:
                wt.kind = Kind::Slice;
                return typeFields(wt, {&WireType::elem});
            case 2:  // StructT: CommonType, Field []*fieldType{Name, Id}
                wt.kind = Kind::Struct;
                return fields(2, [&](int m) {
                    if (m == 0) {
                        commonType(wt);
                    } else {
                        structFields(wt);
                    }
                });
            case 3:
                wt.kind = Kind::Map;
                return typeFields(wt, {&WireType::key, &WireType::elem});
            default:
                wt.kind = n == 4   ? Kind::GobEncoder
                          : n == 5 ? Kind::BinaryMarshaler
                                   : Kind::TextMarshaler;
                return typeFields(wt, {});
        }
    }

    // A definition that is its CommonType and then the given members (type ids, a length), in
    // their order on the wire.
    void typeFields(WireType& wt, std::initializer_list<std::int64_t WireType::*> members) {
        fields(static_cast<int>(members.size()) + 1, [&](int m) {
            if (m == 0) {
                commonType(wt);
            } else {
                wt.*(members.begin()[m - 1]) = readInt();
            }
        });
    }

    // The field list of a struct definition: each field is a fieldType{Name, Id}. The count
    // is bounded before anything is held for it, each name by the stream's type budget.
    void structFields(WireType& wt) {
        std::uint64_t nf = readUint();
        if (nf > buf.left() || nf > dec.limits.maxFields) {
            fault("gob: bad data: too many struct fields");
        }
        chargeType(static_cast<std::size_t>(nf) * kFieldBytes);
        auto names = std::make_shared<FieldNames>();
        names->reserve(static_cast<std::size_t>(nf));
        wt.fieldTypes.reserve(static_cast<std::size_t>(nf));
        for (std::uint64_t i = 0; i < nf; ++i) {
            std::string name;
            TypeId type = 0;
            fields(2, [&](int k) {
                if (k == 0) {
                    name = typeText();
                } else {
                    type = readInt();
                }
            });
            names->push_back(std::move(name));
            wt.fieldTypes.push_back(type);
        }
        wt.fieldNames = std::move(names);
    }

    // --- values ---

    // A value at the top of a message or inside an interface: a struct, or a singleton behind
    // a zero delta.
    Value valueOf(TypeId id, int depth) {
        const WireType* wt = dec.wireType(id);
        if (wt != nullptr && wt->kind == WireType::Kind::Struct) {
            return structValue(*wt, depth);
        }
        if (wt == nullptr && builtinName(id) == nullptr) {
            fault("gob: unknown type id or corrupted data");
        }
        if (readUint() != 0) {
            fault("decode: corrupted data: non-zero delta for singleton");
        }
        return field(id, depth);
    }

    Value field(TypeId id, int depth) {
        count();
        if (builtinName(id) != nullptr) {
            return builtinValue(id, depth);
        }
        return definedValue(id, depth);
    }

    Value builtinValue(TypeId id, int depth) {
        switch (id) {
            case ids::Bool:
                return Value::Bool(readUint() != 0);
            case ids::Int:
                return Value::Int(readInt());
            case ids::Uint:
                return Value::Uint(readUint());
            case ids::Float:
                return Value::Float(readFloat());
            case ids::Complex: {
                const double real = readFloat();
                return Value::Complex(real, readFloat());
            }
            case ids::Bytes:
                return Value::Bytes(readBytes("slice"));
            case ids::String:
                return Value::String(readBytes("string"));
            case ids::Interface:
                return interfaceValue(depth);
        }
        fault("gob: unknown type id or corrupted data");
    }

    // A value of a type the peer defined.
    Value definedValue(TypeId id, int depth) {
        const WireType* wt = dec.wireType(id);
        if (wt == nullptr) {
            fault("gob: unknown type id or corrupted data");
        }
        if (depth >= dec.limits.maxDepth) {
            fault("invalid nesting depth");
        }
        switch (wt->kind) {
            case WireType::Kind::Struct:
                return structValue(*wt, depth);
            case WireType::Kind::Slice:
            case WireType::Kind::Array:
                return listValue(*wt, depth);
            case WireType::Kind::Map:
                return mapValue(*wt, depth);
            default: {
                Value v;
                v.kind = Value::Kind::Opaque;
                v.type = id;
                v.text = readBytes("GobDecoder data");
                return v;
            }
        }
    }

    Value structValue(const WireType& wt, int depth) {
        if (depth >= dec.limits.maxDepth) {
            fault("invalid nesting depth");
        }
        Value v;
        v.kind = Value::Kind::Struct;
        v.type = wt.id;
        v.fieldNames = wt.fieldNames;
        fields(static_cast<int>(wt.fieldTypes.size()), [&](int n) {
            append(v.items, field(wt.fieldTypes[static_cast<std::size_t>(n)], depth + 1));
            append(v.fieldIndex, static_cast<std::uint32_t>(n));
        });
        return v;
    }

    Value listValue(const WireType& wt, int depth) {
        Value v;
        v.kind = wt.kind == WireType::Kind::Array ? Value::Kind::Array : Value::Kind::Slice;
        v.type = wt.id;
        std::uint64_t n = readUint();
        if (wt.kind == WireType::Kind::Array && n != static_cast<std::uint64_t>(wt.len)) {
            fault("length mismatch in decodeArray");
        }
        if (n > dec.limits.maxNodes) {
            fault("gob: slice too big: " + std::to_string(n) + " elements");
        }
        // Elements of interfaces may pull in further messages, so the count is checked one
        // element at a time against what is left.
        reserve(v.items, std::min<std::uint64_t>(n, buf.left()));
        for (std::uint64_t i = 0; i < n; ++i) {
            if (buf.left() == 0) {
                fault("decoding array or slice: length exceeds input size (" + std::to_string(n) +
                      " elements)");
            }
            append(v.items, field(wt.elem, depth + 1));
        }
        return v;
    }

    void reserve(std::vector<Value>& items, std::uint64_t n) {
        charge(static_cast<std::size_t>(n) * sizeof(Value));
        items.reserve(static_cast<std::size_t>(n));
    }

    Value mapValue(const WireType& wt, int depth) {
        Value v;
        v.kind = Value::Kind::Map;
        v.type = wt.id;
        std::uint64_t n = readUint();
        if (n > dec.limits.maxNodes) {
            fault("gob: map too big: " + std::to_string(n) + " entries");
        }
        reserve(v.items, 2 * std::min<std::uint64_t>(n, buf.left()));
        for (std::uint64_t i = 0; i < n; ++i) {
            if (buf.left() == 0) {
                fault("decoding map: length exceeds input size (" + std::to_string(n) +
                      " entries)");
            }
            append(v.items, field(wt.key, depth + 1));
            append(v.items, field(wt.elem, depth + 1));
        }
        return v;
    }

    Value interfaceValue(int depth) {
        if (depth >= dec.limits.maxDepth) {
            fault("invalid nesting depth");
        }
        Value v;
        v.kind = Value::Kind::Interface;
        v.type = ids::Interface;
        std::uint64_t n = readUint();
        if (n > buf.left()) {
            fault("invalid type name length " + std::to_string(n) + ": exceeds input size");
        }
        if (n > 1024) {
            fault("name too long (" + std::to_string(n) + " bytes)");
        }
        charge(static_cast<std::size_t>(n));
        v.text = take(static_cast<std::size_t>(n));
        if (n == 0) {
            return v;  // nil
        }
        TypeId concrete = typeSequence(true);
        readUint();  // the byte count of the value; Go's decoder does not rely on it either
        append(v.items, valueOf(concrete, depth + 1));
        return v;
    }
};

Expected<Value> Decoder::decode() {
    endedCleanly = false;
    Run run(*this);
    try {
        Value v = run.top();
        lastValueBytes = run.held();
        return v;
    } catch (const DecodeError& e) {
        lastValueBytes = run.held();
        endedCleanly = e.end;
        return fail(e.text);
    } catch (const std::bad_alloc&) {
        lastValueBytes = run.held();
        return fail("gob: out of memory decoding value");
    }
}

}  // namespace vantro::plugin::gob
