// Descriptions of the host's wire types and the conversions to and from the driver's own.
#include "plugin/host_types.hpp"

namespace vantro::plugin {
namespace {

using gob::Type;
using gob::Value;

// Serving threads may still be encoding a reply while the process ends, so the wire types they
// use are never destroyed.
const Type& lasting(Type t) {
    return *new Type(std::move(t));
}

const Type& stringType() {
    return Type::Of(gob::ids::String);
}

Type flagStruct(const char* name, const Type* value) {
    std::vector<std::pair<std::string, const Type*>> f = {
        {"Name", &stringType()}, {"Usage", &stringType()}, {"EnvVar", &stringType()}};
    if (value != nullptr) {
        f.emplace_back("Value", value);
    }
    return Type{Type::Kind::Struct, 0, name, std::move(f), nullptr};
}

const Type& stringList() {
    // As a struct field Go names it by its String().
    static const Type& t = lasting(Type{Type::Kind::Slice, 0, "[]string", {}, &stringType()});
    return t;
}
const Type& stringFlag() {
    static const Type& t = lasting(flagStruct("StringFlag", &stringType()));
    return t;
}
const Type& stringSliceFlag() {
    static const Type& t = lasting(flagStruct("StringSliceFlag", &stringList()));
    return t;
}
const Type& intFlag() {
    static const Type& t = lasting(flagStruct("IntFlag", &Type::Of(gob::ids::Int)));
    return t;
}
const Type& boolFlag() {
    static const Type& t = lasting(flagStruct("BoolFlag", nullptr));
    return t;
}

std::string kindName(const Value& v, const gob::Decoder& dec) {
    return dec.typeName(v.type);
}

}  // namespace

namespace types {
const Type& Response() {
    static const Type& t = lasting(Type{Type::Kind::Struct,
                                        0,
                                        "Response",
                                        {{"ServiceMethod", &stringType()},
                                         {"Seq", &Type::Of(gob::ids::Uint)},
                                         {"Error", &stringType()}},
                                        nullptr});
    return t;
}
const Type& Empty() {
    static const Type& t = lasting(Type{Type::Kind::Struct, 0, "", {}, nullptr});
    return t;
}
const Type& FlagList() {
    // Sent at the top level, where Go names an unnamed slice type by its (empty) Name().
    static const Type& t =
        lasting(Type{Type::Kind::Slice, 0, "", {}, &Type::Of(gob::ids::Interface)});
    return t;
}
}  // namespace types

Expected<RequestHeader> readRequestHeader(const Value& v, const gob::Decoder& dec) {
    if (v.kind != Value::Kind::Struct) {
        return fail("gob: decoding into local type rpc.Request, received remote type " +
                    kindName(v, dec));
    }
    RequestHeader h;
    if (const Value* sm = v.field("ServiceMethod")) {
        if (sm->kind != Value::Kind::String) {
            return fail("gob: wrong type (string) for received field Request.ServiceMethod");
        }
        h.ServiceMethod = sm->text;
    }
    if (const Value* seq = v.field("Seq")) {
        if (seq->kind != Value::Kind::Uint) {
            return fail("gob: wrong type (uint64) for received field Request.Seq");
        }
        h.Seq = seq->unsignedInt;
    }
    return h;
}

Value responseValue(const std::string& serviceMethod, std::uint64_t seq, const std::string& error) {
    return Value::Struct({{"ServiceMethod", Value::String(serviceMethod)},
                          {"Seq", Value::Uint(seq)},
                          {"Error", Value::String(error)}});
}

Value flagListValue(const std::vector<driver::FlagSpec>& flags) {
    std::vector<Value> items;
    items.reserve(flags.size());
    for (const driver::FlagSpec& f : flags) {
        std::vector<std::pair<std::string, Value>> fields = {
            {"Name", Value::String(f.Name)},
            {"Usage", Value::String(f.Usage)},
            {"EnvVar", Value::String(f.EnvVar)},
        };
        switch (f.kind) {
            case driver::FlagKind::String: {
                const auto* def = std::get_if<std::string>(&f.Value);
                fields.emplace_back("Value", Value::String(def ? *def : ""));
                items.push_back(Value::Interface("*mcnflag.StringFlag", stringFlag(),
                                                 Value::Struct(std::move(fields))));
                break;
            }
            case driver::FlagKind::StringSlice: {
                std::vector<Value> list;
                if (const auto* def = std::get_if<std::vector<std::string>>(&f.Value)) {
                    for (const auto& s : *def) {
                        list.push_back(Value::String(s));
                    }
                }
                fields.emplace_back("Value", Value::Slice(std::move(list)));
                items.push_back(Value::Interface("*mcnflag.StringSliceFlag", stringSliceFlag(),
                                                 Value::Struct(std::move(fields))));
                break;
            }
            case driver::FlagKind::Int: {
                const auto* def = std::get_if<std::int64_t>(&f.Value);
                fields.emplace_back("Value", Value::Int(def ? *def : 0));
                items.push_back(Value::Interface("*mcnflag.IntFlag", intFlag(),
                                                 Value::Struct(std::move(fields))));
                break;
            }
            case driver::FlagKind::Bool:
                items.push_back(Value::Interface("*mcnflag.BoolFlag", boolFlag(),
                                                 Value::Struct(std::move(fields))));
                break;
        }
    }
    return Value::Slice(std::move(items));
}

namespace {

// One entry of the bag: the four kinds the host sends, by their gob names; anything else is
// left as present-but-other in `out`.
Status optionValue(const std::string& key, const Value& iface, const gob::Decoder& dec,
                   driver::CreateOptions::Value& out) {
    out.emplace<std::monostate>();
    if (iface.isNilInterface()) {
        return {};
    }
    const Value& v = iface.items.front();
    auto mismatch = [&](const char* local) {
        return fail("gob: decoding into local type " + std::string(local) +
                    ", received remote type " + kindName(v, dec) + " (option " + key + ")");
    };
    if (iface.text == "string") {
        if (v.kind != Value::Kind::String) {
            return mismatch("string");
        }
        out.emplace<std::string>(v.text);
    } else if (iface.text == "bool") {
        if (v.kind != Value::Kind::Bool) {
            return mismatch("bool");
        }
        out.emplace<bool>(v.boolean);
    } else if (iface.text == "int") {
        if (v.kind != Value::Kind::Int) {
            return mismatch("int");
        }
        out.emplace<std::int64_t>(v.integer);
    } else if (iface.text == "[]string") {
        if (v.kind != Value::Kind::Slice) {
            return mismatch("[]string");
        }
        auto& list = out.emplace<std::vector<std::string>>();
        list.reserve(v.items.size());
        for (const Value& e : v.items) {
            if (e.kind != Value::Kind::String) {
                return mismatch("[]string");
            }
            list.push_back(e.text);
        }
    }
    return {};
}

}  // namespace

Expected<driver::CreateOptions> readOptionBag(const Value& v, const gob::Decoder& dec) {
    if (v.kind != Value::Kind::Interface) {
        return fail(
            "gob: local interface type *drivers.DriverOptions can only be decoded from remote "
            "interface type; received concrete type " +
            kindName(v, dec));
    }
    if (v.isNilInterface()) {
        return fail("gob: SetConfigFromFlags needs an option bag, received a nil interface");
    }
    if (v.text != kOptionBagName && v.text != kOldOptionBagName) {
        return fail("gob: name not registered for interface: \"" + v.text + "\"");
    }
    const Value& bag = v.items.front();
    if (bag.kind != Value::Kind::Struct) {
        return fail("gob: decoding into local type rpcdriver.RPCFlags, received remote type " +
                    kindName(bag, dec));
    }
    std::map<std::string, driver::CreateOptions::Value> values;
    const Value* map = bag.field("Values");
    if (map == nullptr) {
        return driver::CreateOptions(std::move(values));  // an empty map is not sent
    }
    if (map->kind != Value::Kind::Map) {
        return fail("gob: wrong type (map[string]interface {}) for received field RPCFlags.Values");
    }
    for (std::size_t i = 0; i + 1 < map->items.size(); i += 2) {
        const Value& key = map->items[i];
        const Value& elem = map->items[i + 1];
        if (key.kind != Value::Kind::String || elem.kind != Value::Kind::Interface) {
            return fail(
                "gob: wrong type (map[string]interface {}) for received field RPCFlags.Values");
        }
        driver::CreateOptions::Value value;
        if (auto st = optionValue(key.text, elem, dec, value); !st) {
            return std::unexpected(st.error());
        }
        values.insert_or_assign(key.text, std::move(value));
    }
    return driver::CreateOptions(std::move(values));
}

}  // namespace vantro::plugin
