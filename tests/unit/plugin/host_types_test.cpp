// The option bag as the host sends it, taken apart into the driver's CreateOptions.
#include "plugin/host_types.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace vantro::plugin {
namespace {

using gob::Value;

// The argument of the n-th call in a fixture of host calls.
Value argumentOf(const std::string& name, int n, gob::Decoder*& dec, gob::StringReader& in) {
    // The caller gets only a raw pointer, so the static holder keeps the decoder alive after the
    // return. The next call replaces it, which leaves an earlier pointer dangling, and the decoder
    // still reads from the caller's reader.
    static std::unique_ptr<gob::Decoder> holder;
    holder = std::make_unique<gob::Decoder>(in);
    dec = holder.get();
    Value arg;
    // Each recorded call is two values in the stream, one ahead of the argument and then the
    // argument itself. For n = 3 the loop runs four times and decodes eight values, and arg ends
    // up as the eighth.
    for (int i = 0; i <= n; ++i) {
        EXPECT_TRUE(dec->decode()) << name;
        arg = dec->decode().value();
    }
    return arg;
}

TEST(OptionBag, FromTheHostsClient) {
    gob::StringReader in(testing::fixture("client_calls"));
    gob::Decoder* dec = nullptr;
    Value arg = argumentOf("client_calls", 3, dec, in);
    auto opts = readOptionBag(arg, *dec);
    // Stops the test here on an error, because the lines below dereference opts.
    ASSERT_TRUE(opts) << opts.error().text();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(opts->String("vantro-api-key"), "k-123");
    EXPECT_TRUE(opts->Bool("swarm-master"));
    EXPECT_EQ(opts->Int("vantro-count"), -7);
    EXPECT_EQ(opts->StringSlice("vantro-list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no warnings for present options";
}

TEST(OptionBag, OldName) {
    gob::StringReader in(testing::fixture("old_option_bag"));
    gob::Decoder dec(in);
    // The value ahead of the argument has to be decoded first, since the stream can only be read
    // in order.
    ASSERT_TRUE(dec.decode());
    auto arg = dec.decode();
    ASSERT_TRUE(arg);
    auto opts = readOptionBag(*arg, dec);
    ASSERT_TRUE(opts) << opts.error().text();
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(opts->String("vantro-ssh-user"), "core");
    ::testing::internal::GetCapturedStdout();
}

// Wraps v the way an interface value is held: text carries the name of the concrete type and items
// holds exactly one value.
Value boxed(std::string name, Value v) {
    Value iface;
    iface.kind = Value::Kind::Interface;
    iface.type = gob::ids::Interface;
    iface.text = std::move(name);
    iface.items.push_back(std::move(v));
    return iface;
}

Value bag(std::string bagName, std::vector<std::pair<std::string, Value>> entries) {
    Value map;
    map.kind = Value::Kind::Map;
    // A map's items lie flat, each key followed by its value, so two entries make four items.
    for (auto& [k, v] : entries) {
        map.items.push_back(Value::String(k));
        map.items.push_back(std::move(v));
    }
    return boxed(std::move(bagName), Value::Struct({{"Values", std::move(map)}}));
}

TEST(OptionBag, Shapes) {
    // The decoder has no input: every argument below is built by hand.
    gob::StringReader none("");
    gob::Decoder dec(none);
    Value real;
    real.kind = Value::Kind::Float;
    real.type = gob::ids::Float;
    real.real = 1.5;
    struct Case {
        std::string name;
        Value arg;
        std::string wantError;  // "" = accepted
    };
    // The name on a box and the value inside it can disagree, as in the int box that holds a
    // string. An empty bag has no Values field at all and is still accepted.
    const std::vector<Case> cases = {
        {"empty bag", boxed("*rpcdriver.RPCFlags", Value::Struct({})), ""},
        {"all four kinds",
         bag("*rpcdriver.RPCFlags", {{"s", boxed("string", Value::String("x"))},
                                     {"b", boxed("bool", Value::Bool(true))},
                                     {"i", boxed("int", Value::Int(4))},
                                     {"l", boxed("[]string", Value::Slice({Value::String("y")}))}}),
         ""},
        {"other kinds kept as present", bag("*rpcdriver.RPCFlags", {{"f", boxed("float64", real)}}),
         ""},
        {"not an interface", Value::Bytes("x"), "can only be decoded from remote interface type"},
        {"unregistered name", bag("*main.Bag", {}), "name not registered for interface"},
        {"int holding a string",
         bag("*rpcdriver.RPCFlags", {{"i", boxed("int", Value::String("4"))}}),
         "decoding into local type int, received remote type string"},
        {"[]string holding ints",
         bag("*rpcdriver.RPCFlags", {{"l", boxed("[]string", Value::Slice({Value::Int(1)}))}}),
         "decoding into local type []string"},
        {"values not a map",
         boxed("*rpcdriver.RPCFlags", Value::Struct({{"Values", Value::String("x")}})),
         "wrong type"},
    };
    for (const auto& c : cases) {
        auto got = readOptionBag(c.arg, dec);
        if (c.wantError.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().text();
        } else {
            // A wrongly accepted case ends the whole test, as there would be no error to read
            // below.
            ASSERT_FALSE(got) << c.name;
            // The wanted text may stand anywhere in the message.
            EXPECT_NE(got.error().text().find(c.wantError), std::string::npos)
                << c.name << ": " << got.error().text();
        }
    }

    // A value of another kind is present: reading it warns as mistyped, not as missing.
    auto opts = readOptionBag(bag("*rpcdriver.RPCFlags", {{"f", boxed("float64", real)}}), dec);
    ASSERT_TRUE(opts);
    ::testing::internal::CaptureStdout();
    // The capture began after the bag was read, so the exact match below covers only what this one
    // lookup prints.
    EXPECT_EQ(opts->String("f"), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Type assertion did not go smoothly to string for key f\n");
}

}  // namespace
}  // namespace vantro::plugin
