// Descriptions of the host's wire types and the conversions to and from the driver's own.
#include "plugin/host_types.hpp"

#include <map>
#include <optional>
#include <utility>

#include "common/quote.hpp"

namespace vantro::plugin {
namespace {

using gob::Type;
using gob::Value;

// Serving threads may still be encoding a reply while the process ends, so the wire types they
// use are never destroyed.
const Type& lasting(Type t) {
    // Each caller keeps the result in a function-local static, so there is one allocation per
    // type, and threads that arrive together get the same object.
    return *new Type(std::move(t));
}

const Type& stringType() {
    return Type::Of(gob::ids::String);
}

// Describes the layout that flagValue fills: Name, Usage, EnvVar, then Value if there is one. A
// change to the fields here needs the same change there.
Type flagStruct(const char* name, const Type* value) {
    std::vector<std::pair<std::string, const Type*>> f = {
        {"Name", &stringType()}, {"Usage", &stringType()}, {"EnvVar", &stringType()}};
    // A null type leaves the field out altogether, so boolFlag() has three fields where the other
    // flags have four.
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

}  // namespace

namespace types {
// Describes the value that responseValue builds, with the same field names in the same order; the
// two are encoded together and must change together.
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
// Serves both as the reply of methods that return nothing and as the body that follows a response
// header carrying an error.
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

// A missing field is no error and leaves the default, so a header with only ServiceMethod reads as
// Seq 0. A field that is present with the wrong kind fails the whole header.
Expected<RequestHeader> readRequestHeader(const Value& v, const gob::Decoder& dec) {
    if (v.kind != Value::Kind::Struct) {
        return fail("gob: decoding into local type rpc.Request, received remote type " +
                    dec.typeName(v.type));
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

// An empty error marks success, and the reply's own value follows this header; with any other
// text, an empty struct follows instead.
Value responseValue(const std::string& serviceMethod, std::uint64_t seq, const std::string& error) {
    return Value::Struct({{"ServiceMethod", Value::String(serviceMethod)},
                          {"Seq", Value::Uint(seq)},
                          {"Error", Value::String(error)}});
}

namespace {

// One flag as the host's flag struct of its kind, in an interface value under the name the
// host registers it by.
Value flagValue(const driver::FlagSpec& f) {
    std::vector<std::pair<std::string, Value>> fields = {
        {"Name", Value::String(f.Name)},
        {"Usage", Value::String(f.Usage)},
        {"EnvVar", Value::String(f.EnvVar)},
    };
    // Captures fields by reference and moves them out, so each case must add its Value first and
    // call this once, as its last step.
    auto wrapped = [&](const char* name, const Type& type) {
        return Value::Interface(name, type, Value::Struct(std::move(fields)));
    };
    switch (f.kind) {
        case driver::FlagKind::String: {
            // When the spec holds no default of the flag's own kind, get_if gives null and the
            // flag is sent with an empty string. The cases below fall back to an empty list and to
            // 0 in the same way.
            const auto* def = std::get_if<std::string>(&f.Value);
            fields.emplace_back("Value", Value::String(def ? *def : ""));
            return wrapped("*mcnflag.StringFlag", stringFlag());
        }
        case driver::FlagKind::StringSlice: {
            std::vector<Value> list;
            if (const auto* def = std::get_if<std::vector<std::string>>(&f.Value)) {
                for (const auto& s : *def) {
                    list.push_back(Value::String(s));
                }
            }
            fields.emplace_back("Value", Value::Slice(std::move(list)));
            return wrapped("*mcnflag.StringSliceFlag", stringSliceFlag());
        }
        case driver::FlagKind::Int: {
            const auto* def = std::get_if<std::int64_t>(&f.Value);
            fields.emplace_back("Value", Value::Int(def ? *def : 0));
            return wrapped("*mcnflag.IntFlag", intFlag());
        }
        case driver::FlagKind::Bool:
            // No Value is added, which matches boolFlag(), whose struct has no such field.
            break;
    }
    return wrapped("*mcnflag.BoolFlag", boolFlag());
}

// The value of one entry of the bag when it has the kind its gob name says; a kind the driver
// never reads is kept as present-but-other (monostate).
std::optional<driver::CreateOptions::Value> asOption(const std::string& name, const Value& v) {
    using Option = driver::CreateOptions::Value;
    using Kind = Value::Kind;
    // The name is the one sent with the interface value, and v is what actually came. Disagreement
    // gives nullopt, which optionValue turns into an error; that differs from monostate, which is
    // a successful result.
    if (name == "string") {
        return v.kind == Kind::String ? std::optional<Option>(v.text) : std::nullopt;
    }
    if (name == "bool") {
        // Names the bool alternative outright, so the choice does not rest on the variant's
        // converting constructor.
        return v.kind == Kind::Bool
                   ? std::optional<Option>(std::in_place, std::in_place_type<bool>, v.boolean)
                   : std::nullopt;
    }
    if (name == "int") {
        return v.kind == Kind::Int ? std::optional<Option>(v.integer) : std::nullopt;
    }
    // For any other name v is not examined at all, so the entry is kept whatever its contents are.
    if (name != "[]string") {
        return Option(std::monostate{});
    }
    if (v.kind != Kind::Slice) {
        return std::nullopt;
    }
    std::vector<std::string> list;
    list.reserve(v.items.size());
    for (const Value& e : v.items) {
        // A single element that is not a string rejects the whole list; no shortened list is
        // passed on.
        if (e.kind != Kind::String) {
            return std::nullopt;
        }
        list.push_back(e.text);
    }
    return Option(std::move(list));
}

// One entry of the bag: the four kinds the host sends, by their gob names.
Expected<driver::CreateOptions::Value> optionValue(const std::string& key, const Value& iface,
                                                   const gob::Decoder& dec) {
    // A nil value keeps its key in the bag, with monostate as its value. The test comes before
    // front(), which needs at least one item.
    if (iface.isNilInterface()) {
        return std::monostate{};
    }
    const Value& v = iface.items.front();
    auto option = asOption(iface.text, v);
    if (!option) {
        // Names the type the sender declared, the type that arrived and the option's key, so that
        // the entry at fault can be found in a large bag.
        return fail("gob: decoding into local type " + iface.text + ", received remote type " +
                    dec.typeName(v.type) + " (option " + key + ")");
    }
    return std::move(*option);
}

// The entries of RPCFlags.Values, a map[string]interface{}.
Expected<driver::CreateOptions> optionEntries(const Value& map, const gob::Decoder& dec) {
    constexpr const char* kWrongType =
        "gob: wrong type (map[string]interface {}) for received field RPCFlags.Values";
    if (map.kind != Value::Kind::Map) {
        return fail(kWrongType);
    }
    std::map<std::string, driver::CreateOptions::Value> values;
    // Keys and elements alternate in items: with four items, i = 0 pairs items 0 and 1, and i = 2
    // pairs items 2 and 3. Testing i + 1 keeps the element's index in range, also when items is
    // empty.
    for (std::size_t i = 0; i + 1 < map.items.size(); i += 2) {
        const Value& key = map.items[i];
        const Value& elem = map.items[i + 1];
        if (key.kind != Value::Kind::String || elem.kind != Value::Kind::Interface) {
            return fail(kWrongType);
        }
        auto value = optionValue(key.text, elem, dec);
        if (!value) {
            // One bad entry fails the whole bag; the options gathered so far are dropped.
            return std::unexpected(std::move(value).error());
        }
        // If a key comes twice, the later entry replaces the earlier one.
        values.insert_or_assign(key.text, std::move(*value));
    }
    return driver::CreateOptions(std::move(values));
}

}  // namespace

// Every element is an interface value carrying its own concrete type, which is how one slice can
// mix the flag kinds. The order of flags is kept, and the result is meant to be encoded as
// types::FlagList().
Value flagListValue(const std::vector<driver::FlagSpec>& flags) {
    std::vector<Value> items;
    items.reserve(flags.size());
    for (const driver::FlagSpec& f : flags) {
        items.push_back(flagValue(f));
    }
    return Value::Slice(std::move(items));
}

// Unwraps the bag layer by layer: the interface, its registered name, the struct inside, then the
// Values map. Each layer is checked before the next is opened, so the error names the first one
// that does not fit.
Expected<driver::CreateOptions> readOptionBag(const Value& v, const gob::Decoder& dec) {
    if (v.kind != Value::Kind::Interface) {
        return fail(
            "gob: local interface type *drivers.DriverOptions can only be decoded from remote "
            "interface type; received concrete type " +
            dec.typeName(v.type));
    }
    if (v.isNilInterface()) {
        return fail("gob: SetConfigFromFlags needs an option bag, received a nil interface");
    }
    // The comparison is exact, including the leading asterisk and letter case. Both names lead to
    // the same reading below, so the bag's layout is taken to be the same under either.
    if (v.text != kOptionBagName && v.text != kOldOptionBagName) {
        return fail("gob: name not registered for interface: " + quote(v.text));
    }
    const Value& bag = v.items.front();
    if (bag.kind != Value::Kind::Struct) {
        return fail("gob: decoding into local type rpcdriver.RPCFlags, received remote type " +
                    dec.typeName(bag.type));
    }
    // The lookup is by field name, so other fields in the struct are ignored without an error.
    const Value* map = bag.field("Values");
    if (map == nullptr) {
        return driver::CreateOptions();  // an empty map is not sent
    }
    return optionEntries(*map, dec);
}

}  // namespace vantro::plugin
