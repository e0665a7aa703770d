// The codec's values and the encoder's built-in types: the builders that the driver's replies
// are made with, and the field lookup that the host's structs are read with.
#include <algorithm>
#include <cstring>
#include <utility>

#include "plugin/gob.hpp"

namespace vantro::plugin::gob {

// Builds gob values in memory and reads them back. The scalar builders share one template that
// sets the kind, the builtin wire type and the single member holding the data. Struct, Slice and
// Interface keep their children in items; Struct and Slice set no wire type, so whoever encodes
// them supplies a Type alongside. field() looks up what Struct() lays out, going through
// fieldIndex into the shared name table. StringReader serves bytes from a string, advancing pos,
// and returns 0 once everything is consumed.
std::size_t StringReader::read(char* dst, std::size_t n) {
    std::size_t k = std::min(n, data.size() - pos);
    std::memcpy(dst, data.data() + pos, k);
    pos += k;
    return k;
}

const Value* Value::field(std::string_view name) const {
    if (kind != Kind::Struct || !fieldNames) {
        return nullptr;
    }
    // items[i] belongs to the name at fieldIndex[i], not at i. With names {ServiceMethod, Seq},
    // fieldIndex {1} and one item, "Seq" matches at i = 0 and yields items[0], while
    // "ServiceMethod" yields null. The pointer is into items, so it must not outlive this value.
    for (std::size_t i = 0; i < fieldIndex.size() && i < items.size(); ++i) {
        if (fieldIndex[i] < fieldNames->size() && (*fieldNames)[fieldIndex[i]] == name) {
            return &items[i];
        }
    }
    return nullptr;
}

const Type& Type::Of(TypeId builtinId) {
    // Never destroyed: serving threads may still encode while the process ends.
    static const Type* const types = new const Type[]{
        {},
        {Kind::Builtin, ids::Bool, "bool", {}, nullptr},
        {Kind::Builtin, ids::Int, "int", {}, nullptr},
        {Kind::Builtin, ids::Uint, "uint", {}, nullptr},
        {Kind::Builtin, ids::Float, "float64", {}, nullptr},
        {Kind::Builtin, ids::Bytes, "[]uint8", {}, nullptr},
        {Kind::Builtin, ids::String, "string", {}, nullptr},
        {Kind::Builtin, ids::Complex, "complex128", {}, nullptr},
        {Kind::Builtin, ids::Interface, "interface", {}, nullptr},
    };
    // The id is the array index, so the entries above must stay in id order. An id outside Bool to
    // Interface gets the blank entry 0 instead of reading past the table.
    return types[builtinId >= ids::Bool && builtinId <= ids::Interface ? builtinId : 0];
}

namespace {

// A value of one kind and wire type with the one member that holds it set.
template <class M, class T>
Value scalar(Value::Kind kind, TypeId type, M Value::*member, T&& x) {
    Value out;
    out.kind = kind;
    out.type = type;
    out.*member = std::forward<T>(x);
    return out;
}

}  // namespace

Value Value::Int(std::int64_t v) {
    return scalar(Kind::Int, ids::Int, &Value::integer, v);
}
Value Value::Uint(std::uint64_t v) {
    return scalar(Kind::Uint, ids::Uint, &Value::unsignedInt, v);
}
Value Value::Bool(bool v) {
    return scalar(Kind::Bool, ids::Bool, &Value::boolean, v);
}
Value Value::Float(double v) {
    return scalar(Kind::Float, ids::Float, &Value::real, v);
}
Value Value::Complex(double real, double imag) {
    Value out = scalar(Kind::Complex, ids::Complex, &Value::real, real);
    out.imag = imag;
    return out;
}
Value Value::String(std::string v) {
    return scalar(Kind::String, ids::String, &Value::text, std::move(v));
}
Value Value::Bytes(std::string v) {
    return scalar(Kind::Bytes, ids::Bytes, &Value::text, std::move(v));
}
Value Value::Struct(std::vector<std::pair<std::string, Value>> fields) {
    Value out;
    out.kind = Kind::Struct;
    auto names = std::make_shared<FieldNames>();
    for (auto& [name, v] : fields) {
        // The size is taken before the name is added, so it is that name's own position: 0 for the
        // first field, 1 for the second.
        out.fieldIndex.push_back(static_cast<std::uint32_t>(names->size()));
        names->push_back(std::move(name));
        out.items.push_back(std::move(v));
    }
    out.fieldNames = std::move(names);
    return out;
}
Value Value::Slice(std::vector<Value> elements) {
    Value out;
    out.kind = Kind::Slice;
    out.items = std::move(elements);
    return out;
}
Value Value::Interface(std::string name, const Type& concrete, Value v) {
    Value out = scalar(Kind::Interface, ids::Interface, &Value::text, std::move(name));
    // Only the address is kept, so the type must outlive every value that wraps it; a temporary
    // must not be passed.
    out.concrete = &concrete;
    out.items.push_back(std::move(v));
    return out;
}

}  // namespace vantro::plugin::gob
