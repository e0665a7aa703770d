// The gob encoder for what the driver sends. It lays out messages as Go's encoder does: type
// definitions go out, each as a message of its own, on the writer in force when the type is
// first met; inside an interface value that writer is the enclosing buffer, so the definitions
// travel inline, ahead of the concrete value.
#include <bit>

#include "plugin/gob.hpp"

namespace vantro::plugin::gob {

void appendUint(std::string& b, std::uint64_t u) {
    if (u < 0x80) {
        b.push_back(static_cast<char>(u));
        return;
    }
    char bytes[8];
    int n = 0;
    while (u > 0) {
        bytes[7 - n] = static_cast<char>(u & 0xff);
        u >>= 8;
        ++n;
    }
    b.push_back(static_cast<char>(-n));
    b.append(bytes + 8 - n, static_cast<std::size_t>(n));
}

void appendInt(std::string& b, std::int64_t i) {
    std::uint64_t u =
        i < 0 ? (~static_cast<std::uint64_t>(i) << 1) | 1 : static_cast<std::uint64_t>(i) << 1;
    appendUint(b, u);
}

// Byte-reversed, as gob sends floats: sign and exponent land in the low bytes, so round numbers
// encode short.
void appendFloat(std::string& b, double f) {
    appendUint(b, std::byteswap(std::bit_cast<std::uint64_t>(f)));
}

namespace {

// Go leaves zero-valued struct fields out; nested structs are always sent.
bool isZero(const Type& t, const Value& v) {
    switch (t.kind) {
        case Type::Kind::Struct:
            return false;
        case Type::Kind::Slice:
            return v.items.empty();
        case Type::Kind::Builtin:
            break;
    }
    switch (t.builtin) {
        case ids::Bool:
            return !v.boolean;
        case ids::Int:
            return v.integer == 0;
        case ids::Uint:
            return v.unsignedInt == 0;
        case ids::Float:
            return v.real == 0;
        case ids::Complex:
            return v.real == 0 && v.imag == 0;
        case ids::Bytes:
        case ids::String:
            return v.text.empty();
        case ids::Interface:
            return v.items.empty();
        default:
            return true;
    }
}

}  // namespace

TypeId Encoder::idOf(const Type& t) const {
    if (t.kind == Type::Kind::Builtin) {
        return t.builtin;
    }
    return assigned.at(&t);
}

void Encoder::writeMessage(std::string& w, std::string& b) {
    appendUint(w, b.size());
    w.append(b);
    b.clear();
}

void Encoder::assignIds(const Type& t) {
    // Ids go out in the order Go's type registry hands them out: a type first, then its parts.
    if (t.kind == Type::Kind::Builtin || assigned.contains(&t)) {
        return;
    }
    assigned[&t] = nextId++;
    if (t.kind == Type::Kind::Slice) {
        assignIds(*t.elem);
    }
    for (const auto& f : t.fields) {
        assignIds(*f.second);
    }
}

void Encoder::sendTypeDescriptor(std::string& w, std::string& b, const Type& t) {
    assignIds(t);
    sendActualType(w, b, t);
}

// The definition of t as a message on w, then those of the types it refers to, each once.
void Encoder::sendActualType(std::string& w, std::string& b, const Type& t) {
    if (t.kind == Type::Kind::Builtin || sent.contains(&t)) {
        return;
    }
    sent.insert(&t);
    appendDefinition(b, t);
    writeMessage(w, b);
    if (t.kind == Type::Kind::Slice) {
        sendActualType(w, b, *t.elem);
    }
    for (const auto& f : t.fields) {
        sendActualType(w, b, *f.second);
    }
}

// The negated id, then wireType{SliceT | StructT}, each opening with CommonType{Name, Id};
// zero fields left out.
void Encoder::appendDefinition(std::string& b, const Type& t) const {
    const TypeId id = idOf(t);
    appendInt(b, -id);
    b.push_back(t.kind == Type::Kind::Slice ? 2 : 3);
    b.push_back(1);
    if (!t.name.empty()) {
        b.push_back(1);
        appendUint(b, t.name.size());
        b.append(t.name);
        b.push_back(1);
    } else {
        b.push_back(2);
    }
    appendInt(b, id);
    b.push_back(0);
    if (t.kind == Type::Kind::Slice) {
        b.push_back(1);
        appendInt(b, idOf(*t.elem));
    } else if (!t.fields.empty()) {
        b.push_back(1);
        appendUint(b, t.fields.size());
        for (const auto& [name, ft] : t.fields) {
            b.push_back(1);
            appendUint(b, name.size());
            b.append(name);
            b.push_back(1);
            appendInt(b, idOf(*ft));
            b.push_back(0);
        }
    }
    b.push_back(0);
    b.push_back(0);
}

void Encoder::encodeValue(std::string& b, const Type& t, const Value& v) {
    switch (t.kind) {
        case Type::Kind::Struct:
            return encodeStruct(b, t, v);
        case Type::Kind::Slice:
            appendUint(b, v.items.size());
            for (const Value& e : v.items) {
                encodeValue(b, *t.elem, e);
            }
            return;
        case Type::Kind::Builtin:
            break;
    }
    switch (t.builtin) {
        case ids::Bool:
            return appendUint(b, v.boolean ? 1 : 0);
        case ids::Int:
            return appendInt(b, v.integer);
        case ids::Uint:
            return appendUint(b, v.unsignedInt);
        case ids::Float:
            return appendFloat(b, v.real);
        case ids::Complex:
            appendFloat(b, v.real);
            return appendFloat(b, v.imag);
        case ids::Bytes:
        case ids::String:
            appendUint(b, v.text.size());
            b.append(v.text);
            return;
        case ids::Interface:
            return encodeInterface(b, v);
        default:
            return;
    }
}

// Fields by position in the type; v holds them in the same order.
void Encoder::encodeStruct(std::string& b, const Type& t, const Value& v) {
    int last = -1;
    for (std::size_t i = 0; i < t.fields.size() && i < v.items.size(); ++i) {
        const Type& ft = *t.fields[i].second;
        if (isZero(ft, v.items[i])) {
            continue;
        }
        appendUint(b, static_cast<std::uint64_t>(static_cast<int>(i) - last));
        last = static_cast<int>(i);
        encodeValue(b, ft, v.items[i]);
    }
    b.push_back(0);
}

void Encoder::encodeInterface(std::string& b, const Value& v) {
    if (v.items.empty() || v.concrete == nullptr) {
        appendUint(b, 0);  // nil
        return;
    }
    const Type& ct = *v.concrete;
    appendUint(b, v.text.size());
    b.append(v.text);
    sendTypeDescriptor(*writers.back(), b, ct);
    appendInt(b, idOf(ct));
    writers.push_back(&b);
    std::string data;
    if (ct.kind != Type::Kind::Struct) {
        data.push_back(0);
    }
    encodeValue(data, ct, v.items.front());
    writers.pop_back();
    writeMessage(b, data);
}

void Encoder::encode(std::string& out, const Type& t, const Value& v) {
    writers.assign(1, &out);
    std::string b;
    sendTypeDescriptor(out, b, t);
    appendInt(b, idOf(t));
    if (t.kind != Type::Kind::Struct) {
        b.push_back(0);  // a singleton: a zero delta stands in for the field number
    }
    encodeValue(b, t, v);
    writeMessage(out, b);
    writers.clear();
}

}  // namespace vantro::plugin::gob
