// The codec's values and the encoder's built-in types: the builders that the driver's replies
// are made with, and the field lookup that the host's structs are read with.
#include <algorithm>
#include <cstring>

#include "plugin/gob.hpp"

namespace vantro::plugin::gob {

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
    return types[builtinId >= ids::Bool && builtinId <= ids::Interface ? builtinId : 0];
}

Value Value::Int(std::int64_t v) {
    Value out;
    out.kind = Kind::Int;
    out.type = ids::Int;
    out.integer = v;
    return out;
}
Value Value::Uint(std::uint64_t v) {
    Value out;
    out.kind = Kind::Uint;
    out.type = ids::Uint;
    out.unsignedInt = v;
    return out;
}
Value Value::Bool(bool v) {
    Value out;
    out.kind = Kind::Bool;
    out.type = ids::Bool;
    out.boolean = v;
    return out;
}
Value Value::String(std::string v) {
    Value out;
    out.kind = Kind::String;
    out.type = ids::String;
    out.text = std::move(v);
    return out;
}
Value Value::Bytes(std::string v) {
    Value out;
    out.kind = Kind::Bytes;
    out.type = ids::Bytes;
    out.text = std::move(v);
    return out;
}
Value Value::Struct(std::vector<std::pair<std::string, Value>> fields) {
    Value out;
    out.kind = Kind::Struct;
    auto names = std::make_shared<FieldNames>();
    for (auto& [name, v] : fields) {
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
    Value out;
    out.kind = Kind::Interface;
    out.type = ids::Interface;
    out.text = std::move(name);
    out.concrete = &concrete;
    out.items.push_back(std::move(v));
    return out;
}

}  // namespace vantro::plugin::gob
