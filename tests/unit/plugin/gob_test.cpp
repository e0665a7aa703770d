// The gob codec against what Go's own encoder and net/rpc client write, and against streams
// that are broken on purpose.
#include "plugin/gob.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "fixtures.hpp"

namespace vantro::plugin::gob {
namespace {

using testing::fixture;
using testing::tohex;
using testing::unhex;

// Indexes a decoded map, whose items hold keys and values in turn: items[0] is the first key and
// items[1] its value. The result points into m, so m has to outlive it. Looking up a missing key
// with [] inserts a null pointer, so a test that dereferences a lookup relies on the key being
// there.
std::map<std::string, const Value*> mapOf(const Value& m) {
    std::map<std::string, const Value*> out;
    for (std::size_t i = 0; i + 1 < m.items.size(); i += 2) {
        out[m.items[i].text] = &m.items[i + 1];
    }
    return out;
}

TEST(GobDecode, HostClientCalls) {
    StringReader in(fixture("client_calls"));
    // One decoder reads the whole stream, because a type is defined once, before its first value,
    // and later values refer to it by id. A new decoder per call would not know those ids.
    Decoder dec(in);
    struct Call {
        std::string method;
        std::uint64_t seq;
    };
    const std::vector<Call> calls = {
        {"RPCServerDriver.GetVersion", 0},   {"RPCServerDriver.GetCreateFlags", 1},
        {"RPCServerDriver.SetConfigRaw", 2}, {"RpcServerDriver.SetConfigFromFlags", 3},
        {"RPCServerDriver.GetConfigRaw", 4}, {"RPCServerDriver.Heartbeat", 5},
    };
    for (const auto& call : calls) {
        // The client writes two values for a call, the request header and then the argument, and
        // both have to be read to stay in step with the stream.
        auto header = dec.decode();
        ASSERT_TRUE(header) << header.error().text();
        EXPECT_EQ(dec.typeName(header->type), "Request");
        ASSERT_NE(header->field("ServiceMethod"), nullptr);
        EXPECT_EQ(header->field("ServiceMethod")->text, call.method);
        const Value* seq = header->field("Seq");
        // Gob leaves out fields that hold zero, so the first call, with sequence number 0, has no
        // Seq field and field gives null.
        EXPECT_EQ(seq ? seq->unsignedInt : 0, call.seq) << call.method;

        auto arg = dec.decode();
        ASSERT_TRUE(arg) << call.method << ": " << arg.error().text();
        // Strings and byte slices both put their content in text, so the kind is what tells them
        // apart.
        if (call.method.ends_with("SetConfigRaw")) {
            EXPECT_EQ(arg->kind, Value::Kind::Bytes);
            EXPECT_EQ(arg->text, R"({"MachineName":"m1","StorePath":"/s"})");
        } else if (call.method.ends_with("SetConfigFromFlags")) {
            // An interface value carries the name of its concrete type in text and the boxed value
            // as its single item. The map entries below have the same shape, hence text for the
            // type and items.at(0) for the content.
            ASSERT_EQ(arg->kind, Value::Kind::Interface);
            EXPECT_EQ(arg->text, "*rpcdriver.RPCFlags");
            ASSERT_EQ(arg->items.size(), 1u);
            const Value* values = arg->items[0].field("Values");
            ASSERT_NE(values, nullptr);
            ASSERT_EQ(values->kind, Value::Kind::Map);
            auto m = mapOf(*values);
            ASSERT_EQ(m.size(), 4u);
            EXPECT_EQ(m["vantro-api-key"]->text, "string");
            EXPECT_EQ(m["vantro-api-key"]->items.at(0).text, "k-123");
            EXPECT_EQ(m["swarm-master"]->text, "bool");
            EXPECT_TRUE(m["swarm-master"]->items.at(0).boolean);
            EXPECT_EQ(m["vantro-count"]->text, "int");
            EXPECT_EQ(m["vantro-count"]->items.at(0).integer, -7);
            EXPECT_EQ(m["vantro-list"]->text, "[]string");
            const Value& list = m["vantro-list"]->items.at(0);
            ASSERT_EQ(list.kind, Value::Kind::Slice);
            ASSERT_EQ(list.items.size(), 2u);
            EXPECT_EQ(list.items[0].text, "a");
            EXPECT_EQ(list.items[1].text, "b");
        } else {
            EXPECT_EQ(arg->kind, Value::Kind::Struct) << call.method;
            // The other calls pass an empty struct, which still arrives as a message of its own.
            EXPECT_TRUE(arg->items.empty());
        }
    }
    // Reading past the last call fails like any other error; atEnd is what marks it as a clean end
    // between messages.
    auto end = dec.decode();
    EXPECT_FALSE(end);
    EXPECT_TRUE(dec.atEnd());
}

TEST(GobDecode, OldOptionBagName) {
    StringReader in(fixture("old_option_bag"));
    Decoder dec(in);
    // The first value is the request header, read here just to reach the argument.
    ASSERT_TRUE(dec.decode());
    auto arg = dec.decode();
    ASSERT_TRUE(arg) << arg.error().text();
    EXPECT_EQ(arg->text, "*rpcdriver.RpcFlags");
    auto m = mapOf(*arg->items.at(0).field("Values"));
    EXPECT_EQ(m["vantro-ssh-user"]->items.at(0).text, "core");
}

TEST(GobDecode, EveryWireType) {
    StringReader in(fixture("everything"));
    Decoder dec(in);
    // Type definitions come ahead of the value in the stream; decode takes them in and returns the
    // first actual value.
    auto v = dec.decode();
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(dec.typeName(v->type), "Everything");
    EXPECT_TRUE(v->field("B")->boolean);
    EXPECT_EQ(v->field("I")->integer, 300);
    EXPECT_EQ(v->field("Neg")->integer, -129);
    EXPECT_EQ(v->field("U")->unsignedInt, 1ull << 40);
    EXPECT_EQ(v->field("F")->real, 17.0);
    EXPECT_EQ(v->field("C")->real, 1.5);
    EXPECT_EQ(v->field("C")->imag, -2.0);
    EXPECT_EQ(v->field("S")->text, "h\xc3\xa9llo");
    // The explicit length keeps the content, which begins with a zero byte, from being cut to
    // nothing.
    EXPECT_EQ(v->field("Bytes")->text, std::string("\x00\x01\xff", 3));
    EXPECT_EQ(v->field("In")->field("Name")->text, "in");
    EXPECT_EQ(v->field("In")->field("Tags")->items.at(0).text, "t1");
    const Value* list = v->field("List");
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_EQ(list->items[1].field("Tags")->items.at(1).text, "y");
    EXPECT_EQ(list->items[0].field("Tags"), nullptr) << "an empty slice is not sent";
    const Value* arr = v->field("Arr");
    ASSERT_EQ(arr->kind, Value::Kind::Array);
    ASSERT_EQ(arr->items.size(), 3u);
    EXPECT_EQ(arr->items[2].integer, -1);
    EXPECT_EQ(mapOf(*v->field("M"))["one"]->integer, 1);
    const Value* any = v->field("Any");
    EXPECT_EQ(any->text, "main.Inner");
    EXPECT_EQ(any->items.at(0).field("Name")->text, "boxed");
    const Value* anys = v->field("Anys");
    ASSERT_EQ(anys->items.size(), 5u);
    EXPECT_EQ(anys->items[0].items.at(0).text, "s");
    EXPECT_EQ(anys->items[1].items.at(0).integer, 5);
    // Boxing adds a level: items[2] is the interface, its first item the boxed value, and that
    // value's first item holds the text p.
    EXPECT_EQ(anys->items[2].items.at(0).items.at(0).text, "p");
    EXPECT_TRUE(anys->items[3].isNilInterface());
    EXPECT_EQ(anys->items[4].text, "map[string]interface {}");
    EXPECT_TRUE(mapOf(anys->items[4].items.at(0))["k"]->items.at(0).boolean);
    // A type that encodes itself arrives as bytes whose layout is its own, so they are kept unread
    // in text.
    EXPECT_EQ(v->field("When")->kind, Value::Kind::Opaque);
    EXPECT_FALSE(v->field("When")->text.empty());
    const Value* chain = v->field("Chain");
    EXPECT_EQ(chain->field("Value")->integer, 1);
    EXPECT_EQ(chain->field("Next")->field("Value")->integer, 2);
    // A field left at zero is not sent, and it shows up as a null pointer rather than as a zero
    // value.
    EXPECT_EQ(v->field("Zero"), nullptr);

    auto second = dec.decode();
    ASSERT_TRUE(second) << second.error().text();
    // The second value uses the definition from the first, so the ids match. S and B are zero this
    // time and have to be absent, which also shows that nothing is carried over from the value
    // before.
    EXPECT_EQ(second->type, v->type);
    EXPECT_EQ(second->field("I")->integer, 1);
    EXPECT_EQ(second->field("S"), nullptr);
    EXPECT_EQ(second->field("B"), nullptr);
}

// The driver's reply kinds, encoded on one stream, match Go's encoder byte for byte.
TEST(GobEncode, MatchesGoServerCodec) {
    const Type& S = Type::Of(ids::String);
    const Type& I = Type::Of(ids::Int);
    const Type response{Type::Kind::Struct,
                        0,
                        "Response",
                        {{"ServiceMethod", &S}, {"Seq", &Type::Of(ids::Uint)}, {"Error", &S}},
                        nullptr};
    const Type empty{Type::Kind::Struct, 0, "", {}, nullptr};
    // Go names a type by its Name() at the top level (empty for an unnamed slice) and by its
    // String() as a field.
    const Type flags{Type::Kind::Slice, 0, "", {}, &Type::Of(ids::Interface)};
    // Types refer to their element and field types by address, so strings has to stay alive as
    // long as sliceFlag is used.
    const Type strings{Type::Kind::Slice, 0, "[]string", {}, &S};
    auto flagType = [&](const char* name, const Type* value) {
        std::vector<std::pair<std::string, const Type*>> f = {
            {"Name", &S}, {"Usage", &S}, {"EnvVar", &S}};
        // A null value type leaves the Value field out altogether, as boolFlag needs; this changes
        // the definition on the wire, not just the value.
        if (value) {
            f.emplace_back("Value", value);
        }
        return Type{Type::Kind::Struct, 0, name, f, nullptr};
    };
    const Type stringFlag = flagType("StringFlag", &S);
    const Type boolFlag = flagType("BoolFlag", nullptr);
    const Type intFlag = flagType("IntFlag", &I);
    const Type sliceFlag = flagType("StringSliceFlag", &strings);

    // An empty err stays off the wire, being a zero field, so replies that succeed carry no Error.
    auto header = [](std::uint64_t seq, std::string method, std::string err = "") {
        return Value::Struct({{"ServiceMethod", Value::String(std::move(method))},
                              {"Seq", Value::Uint(seq)},
                              {"Error", Value::String(std::move(err))}});
    };
    // Builds a flag value with the three text fields in order and then Value. Texts not given are
    // filled with empty strings: {"zero"} gives Name zero, an empty Usage and an empty EnvVar. At
    // most three texts may be passed, since names has three entries.
    auto flag = [](std::vector<std::string> texts, Value value) {
        std::vector<std::pair<std::string, Value>> f;
        const char* names[] = {"Name", "Usage", "EnvVar"};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            f.emplace_back(names[i], Value::String(texts[i]));
        }
        while (f.size() < 3) {
            f.emplace_back(names[f.size()], Value::String(""));
        }
        f.emplace_back("Value", std::move(value));
        return Value::Struct(std::move(f));
    };

    // The encoder remembers which types it has defined on this stream. One per message would
    // repeat the definitions and no longer match the recorded bytes.
    Encoder enc;
    std::string out;
    enc.encode(out, response, header(0, "RPCServerDriver.GetVersion"));
    enc.encode(out, I, Value::Int(1));
    enc.encode(out, response, header(1, "RPCServerDriver.DriverName"));
    enc.encode(out, S, Value::String("vantro"));
    enc.encode(out, response, header(2, "RPCServerDriver.GetConfigRaw"));
    enc.encode(out, Type::Of(ids::Bytes), Value::Bytes(R"({"SSHPort":22})"));
    enc.encode(out, response, header(3, "RPCServerDriver.Heartbeat"));
    enc.encode(out, empty, Value::Struct({}));
    enc.encode(out, response,
               header(4, "RPCServerDriver.Nope", "rpc: can't find method RPCServerDriver.Nope"));
    // A reply that reports an error still has a body, here an empty struct, because the client
    // reads one after every header.
    enc.encode(out, empty, Value::Struct({}));
    enc.encode(out, response, header(5, "RPCServerDriver.GetCreateFlags"));
    // The order of the flags matters: a flag type is defined when first met, so a swap would
    // change the ids and the order of the definitions. The second IntFlag meets a known type and
    // adds no definition.
    enc.encode(
        out, flags,
        Value::Slice({
            Value::Interface("*mcnflag.StringFlag", stringFlag,
                             flag({"vantro-api-url", "vantro API URL", "VANTRO_API_URL"},
                                  Value::String("https://x/v1"))),
            Value::Interface(
                "*mcnflag.StringFlag", stringFlag,
                flag({"vantro-api-key", "vantro API key", "VANTRO_API_KEY"}, Value::String(""))),
            Value::Interface("*mcnflag.BoolFlag", boolFlag,
                             Value::Struct({{"Name", Value::String("vantro-use-private-ip")},
                                            {"Usage", Value::String("Use a private IP")},
                                            {"EnvVar", Value::String("VANTRO_USE_PRIVATE_IP")}})),
            Value::Interface("*mcnflag.IntFlag", intFlag,
                             flag({"n", "a number", "N"}, Value::Int(-3))),
            Value::Interface("*mcnflag.StringSliceFlag", sliceFlag,
                             flag({"l", "a list", "L"},
                                  Value::Slice({Value::String("x"), Value::String("yz")}))),
            Value::Interface("*mcnflag.IntFlag", intFlag, flag({"zero"}, Value::Int(0))),
        }));
    enc.encode(out, response, header(6, "RPCServerDriver.GetSSHPort"));
    enc.encode(out, I, Value::Int(2222));
    // Comparing hex gives a readable difference when a byte is off.
    EXPECT_EQ(tohex(out), tohex(fixture("server_replies")));
}

TEST(GobPrimitives, Encodings) {
    struct Case {
        std::uint64_t u;
        const char* hex;
    };
    // Values up to 127 take one byte. Larger ones take a byte holding the negated length, then the
    // big-endian bytes without leading zeros: 256 is the two bytes 01 00, and -2 is fe, giving
    // fe0100.
    for (const Case& c : std::vector<Case>{{0, "00"},
                                           {7, "07"},
                                           {127, "7f"},
                                           {128, "ff80"},
                                           {256, "fe0100"},
                                           {~0ull, "f8ffffffffffffffff"}}) {
        std::string b;
        appendUint(b, c.u);
        EXPECT_EQ(tohex(b), c.hex) << c.u;
    }
    struct IntCase {
        std::int64_t i;
        const char* hex;
    };
    // A signed number is shifted left by one, with the low bit saying that it was complemented:
    // -129 complements to 128, becomes 257 and is written fe0101. This is how INT64_MIN fits
    // without overflow.
    for (const IntCase& c : std::vector<IntCase>{{0, "00"},
                                                 {-1, "01"},
                                                 {22, "2c"},
                                                 {-129, "fe0101"},
                                                 {INT64_MIN, "f8ffffffffffffffff"}}) {
        std::string b;
        appendInt(b, c.i);
        EXPECT_EQ(tohex(b), c.hex) << c.i;
    }
    std::string f;
    appendFloat(f, 17.0);
    // The bits of a double are sent with their bytes reversed, so that the zeros at the low end
    // fall away: 17.0 is 4031000000000000 in hex, which turns into 3140.
    EXPECT_EQ(tohex(f), "fe3140");
}

// Round trip through the decoder for the edge values of every primitive.
TEST(GobDecode, PrimitiveRoundTrip) {
    // The 300-byte slice needs a length of more than one byte, and the extreme integers use all
    // eight.
    const std::vector<std::pair<TypeId, Value>> values = {
        {ids::Int, Value::Int(INT64_MIN)},    {ids::Int, Value::Int(INT64_MAX)},
        {ids::Uint, Value::Uint(UINT64_MAX)}, {ids::Bool, Value::Bool(true)},
        {ids::String, Value::String("")},     {ids::Bytes, Value::Bytes(std::string(300, 'x'))},
    };
    for (const auto& [id, v] : values) {
        Encoder enc;
        std::string out;
        enc.encode(out, Type::Of(id), v);
        StringReader in(out);
        Decoder dec(in);
        auto got = dec.decode();
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->type, id);
        // Each of these fields is compared whatever the kind, so a decoder that also filled a
        // field belonging to another kind would fail here.
        EXPECT_EQ(got->integer, v.integer);
        EXPECT_EQ(got->unsignedInt, v.unsignedInt);
        EXPECT_EQ(got->boolean, v.boolean);
        EXPECT_EQ(got->text, v.text);
    }
}

// Streams broken on purpose: each gives an error, none crashes or allocates what it claims.
TEST(GobDecode, BadStreams) {
    const std::string go = fixture("client_calls");
    struct Case {
        std::string name;
        std::string bytes;
        std::string wantError;  // a part of the error text
    };
    // Each stream starts with a byte count, then a signed type id. fc 04 00 00 01 is a count of
    // 67108865, one more than 64 MiB. ff 90 is the unsigned 144, so type id 72, which has no
    // definition. 0b is 11, an odd number, so it means -6: a definition of the built-in id 6. The
    // first 0x30 bytes of the recorded calls hold a definition with no value after it.
    const std::vector<Case> cases = {
        {"not gob at all", "GET / HTTP/1.1\r\n\r\n", ""},
        {"message larger than 64 MiB", unhex("fc 04 00 00 01 0c 00"), "invalid message length"},
        {"message longer than what follows", unhex("10 04 00 06"), "unexpected EOF"},
        {"count of more than 8 bytes", unhex("f7 01 02 03 04 05 06 07 08 09"), "out of range"},
        {"undefined type id", unhex("03 ff 90 00"), "unknown type id"},
        {"value of a reserved id", unhex("02 12 00"), "unknown type id"},
        {"definition of a built-in id", unhex("05 0b 03 01 00 00"), "duplicate type"},
        {"definition twice", go.substr(0, 0x30) + go.substr(0, 0x30), "duplicate type"},
        {"string longer than message", unhex("04 0c 00 05 61"), "exceeds input size"},
        {"non-zero singleton delta", unhex("03 04 01 06"), "non-zero delta"},
        {"field number out of range", go.substr(0, 0x30) + unhex("04 ff 82 05 00"),
         "field numbers out of bounds"},
        {"slice count beyond input",
         unhex("0c ff 81 02 01 02 ff 82 00 01 04 00 00") + unhex("04 ff 82 00 10 02"),
         "length exceeds input size"},
        {"interface name beyond input", unhex("04 10 00 7f 61"), "invalid type name length"},
        {"interface of undefined type", unhex("07 10 00 01 61 ff 90 00"), "unknown type id"},
        {"truncated after definitions", go.substr(0, 0x30), "EOF"},
        {"empty", "", "EOF"},
    };
    for (const auto& c : cases) {
        StringReader in(c.bytes);
        Decoder dec(in);
        Expected<Value> got = dec.decode();
        // These cases are picked by name, so renaming one in the table also means renaming it
        // here.
        if (c.name == "definition twice" || c.name == "field number out of range") {
            // The first definition is fine; the second value carries the fault.
            while (got) {
                got = dec.decode();
            }
        }
        ASSERT_FALSE(got) << c.name;
        // An empty wantError is found at position 0, so the case that is not gob at all just has
        // to fail, with whatever text.
        EXPECT_NE(got.error().text().find(c.wantError), std::string::npos)
            << c.name << ": " << got.error().text();
    }
}

// Nesting beyond the limit ends the decode with an error instead of exhausting the stack.
TEST(GobDecode, NestingLimit) {
    // []interface{} as type 65; the value nests interfaces holding that slice type.
    std::string def = unhex("ff81 02 01 02 ff82 00 01 10 00 00");
    std::string b;
    // In the definition, ff81 is the unsigned 129 and so the signed -65; a negative id announces a
    // definition. ff82 is 130 for id 65 itself, and 10 is 16 for the interface id 8.
    appendUint(b, def.size());
    b += def;
    std::string body;
    const int levels = 200;
    std::string inner;    // build from the inside out: a slice of one interface holding a slice
    inner = unhex("00");  // empty slice
    for (int i = 0; i < levels; ++i) {
        // 0e is 14, the length of the type name that follows it.
        std::string iface = unhex("0e") + "[]interface {}";
        appendInt(iface, 65);
        std::string value = unhex("00") + inner;  // singleton delta, then the slice
        // The size of a boxed value stands before its bytes, so the inner value has to be complete
        // first; that is why the nesting grows from the inside.
        appendUint(iface, value.size());
        iface += value;
        inner = unhex("01") + iface;  // slice of one interface
    }
    std::string msg;
    // The outermost slice is a top-level value: its type id comes first, then the 00 that stands
    // before a value that is not a struct.
    appendInt(msg, 65);
    msg += unhex("00") + inner;
    appendUint(b, msg.size());
    b += msg;
    StringReader in(b);
    Decoder dec(in);
    auto got = dec.decode();
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("nesting"), std::string::npos) << got.error().text();

    // The same shape within the limit decodes.
    Limits loose;
    // 200 turns nest an interface and a slice apiece, about 400 levels, so 1000 leaves room.
    // Decoding the same bytes shows that the first failure came from the limit and not from a
    // malformed stream.
    loose.maxDepth = 1000;
    StringReader again(b);
    Decoder ok(again, loose);
    auto fine = ok.decode();
    EXPECT_TRUE(fine) << (fine ? "" : fine.error().text());
}

// A byte count far beyond what is sent costs no more memory than what arrived: the decoder
// fails at the end of the stream.
TEST(GobDecode, PromisedBytesNeverArrive) {
    std::string b;
    // One byte under 64 MiB passes the check on the message length, so the decoder has to start
    // reading and finds out for itself that the data stops.
    appendUint(b, (64u << 20) - 1);
    // These eight bytes are a complete string value, hello. A decoder that ignored the promised
    // length would return it instead of failing.
    b += unhex("0c 00 05 68 65 6c 6c 6f");
    StringReader in(b);
    Decoder dec(in);
    auto got = dec.decode();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "unexpected EOF");
    // A stream that stops inside a message is not a clean end, although no bytes are left.
    EXPECT_FALSE(dec.atEnd());
}

}  // namespace
}  // namespace vantro::plugin::gob

namespace vantro::plugin::gob {
namespace {

// Go's own streams with bytes flipped, cut or inserted at random (a fixed seed): every decode
// ends in a value or an error, within the limits, under the sanitizers too.
TEST(GobDecode, MutatedStreamsEndCleanly) {
    // The generator would stay at zero once there, so the seed must not be zero. Its state runs on
    // through all fixtures and rounds: adding a draw or reordering the fixtures changes all the
    // mutations that come after.
    std::uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    Limits tight;
    // Small limits keep thousands of rounds cheap, even when a changed length claims far more than
    // the stream holds.
    tight.maxMessageBytes = 1 << 16;
    tight.maxValueBytes = 1 << 17;
    for (const char* name : {"client_calls", "server_replies", "everything", "old_option_bag"}) {
        const std::string original = testing::fixture(name);
        int values = 0;
        for (int round = 0; round < 3000; ++round) {
            std::string bytes = original;
            // One to four changes a round, so that some streams stay mostly readable and the fault
            // shows up deep inside a value.
            for (int k = 1 + static_cast<int>(next() % 4); k > 0; --k) {
                std::size_t at = next() % bytes.size();
                switch (next() % 3) {
                    case 0:
                        bytes[at] = static_cast<char>(next());
                        break;
                    case 1:
                        // Up to eight bytes go; near the end erase removes just what is there.
                        bytes.erase(at, 1 + next() % 8);
                        break;
                    default:
                        bytes.insert(at, 1, static_cast<char>(next()));
                        break;
                }
                // An erase can empty the string, and the next pass takes a remainder by its size,
                // so one byte is put back.
                if (bytes.empty()) {
                    bytes.assign(1, 'x');
                }
            }
            StringReader in(bytes);
            Decoder dec(in, tight);
            // The cap bounds the values read from one mutated stream, so the loop ends whatever
            // the decoder returns.
            for (int guard = 0; guard < 1000; ++guard) {
                auto v = dec.decode();
                if (!v) {
                    break;
                }
                ++values;
            }
        }
        // If every mutation failed at once, the rounds would exercise little beyond the first
        // length check.
        EXPECT_GT(values, 0) << name << ": some mutations leave decodable values";
    }
}

}  // namespace
}  // namespace vantro::plugin::gob

namespace vantro::plugin::gob {
namespace {

// Puts the byte count in front of a body, which makes it one gob message. The builders below
// return such messages, so a stream is made by joining them.
std::string message(const std::string& body) {
    std::string b;
    appendUint(b, body.size());
    return b + body;
}

// The CommonType field (always the first) of a definition.
std::string commonType(const std::string& name, TypeId id) {
    // A struct is sent as steps to the next field that is present: the first 01 steps to the
    // common type, the second to its name, the one after the name to its id, and 00 ends it.
    std::string b = unhex("01 01");
    appendUint(b, name.size());
    b += name + unhex("01");
    appendInt(b, id);
    return b + unhex("00");
}

// A struct definition whose field list is `count` fieldType values written out in `fields`.
std::string structDef(TypeId id, const std::string& name, std::size_t count,
                      const std::string& fields) {
    std::string b;
    appendInt(b, -id);
    // The 03 selects the struct form of a definition, and the 01 after the common type steps to
    // the field list. The count is written as given, without checking it against fields.
    b += unhex("03") + commonType(name, id) + unhex("01");
    appendUint(b, count);
    // The two zeros close the struct type and the definition around it.
    return message(b + fields + unhex("00 00"));
}

// One field of a struct definition: name, type id and terminator. The name a with the id of int
// gives 01 01 61 01 04 00, where 04 is id 2 in signed form.
std::string fieldType(const std::string& name, TypeId type) {
    std::string b = unhex("01");
    appendUint(b, name.size());
    b += name + unhex("01");
    appendInt(b, type);
    return b + unhex("00");
}

std::string sliceDef(TypeId id, const std::string& name, TypeId elem) {
    std::string b;
    appendInt(b, -id);
    // The 02 selects the slice form, and the 01 after the common type steps to the element type.
    // That type may itself be defined on the same stream, which is how nested slices are built.
    b += unhex("02") + commonType(name, id) + unhex("01");
    appendInt(b, elem);
    return message(b + unhex("00 00"));
}

std::string repeat(const std::string& s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// A value message of type id that holds nothing: an empty struct.
std::string emptyStruct(TypeId id) {
    std::string b;
    appendInt(b, id);
    // A struct has no 00 in front as other top-level values do; this one is the end marker, with
    // no field before it.
    return message(b + unhex("00"));
}

// The stream is refused as too large, having held no more than its budget on the way.
void expectTooLarge(const std::string& stream, std::size_t maxHeldBytes) {
    Limits limits;
    limits.maxHeldBytes = maxHeldBytes;
    StringReader in(stream);
    Decoder dec(in, limits);
    auto got = dec.decode();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "gob: value too large");
    // Checked after the refusal: the charge that would have gone over the budget must not have
    // been added.
    EXPECT_LE(dec.valueBytes(), limits.maxHeldBytes);
}

// Definitions are held for the life of the stream: their fields are counted, and everything
// they hold is counted against one budget before it is taken.
TEST(GobDecode, DefinitionBudgets) {
    auto manyDefinitions = [](std::size_t n) {
        std::string b;
        for (std::size_t i = 0; i < n; ++i) {
            // A lone 00 is a field with neither name nor type, the cheapest one to send, which
            // makes the definition cost far more to hold than to receive.
            b += structDef(65 + static_cast<TypeId>(i), "T", 1000, repeat(unhex("00"), 1000));
        }
        // Definitions alone return nothing from decode, so a value has to follow them for the call
        // to succeed.
        return b + emptyStruct(65);
    };
    struct Case {
        std::string name;
        std::string stream;
        std::string wantError;  // empty: the value decodes
    };
    // The first stream fits the message limit, so it takes the limit on fields to stop it. The
    // second has few fields but about 8 MB of names. The last two differ just in the number of
    // definitions, 200 against 50, so what is refused is their sum and not a single definition.
    const std::vector<Case> cases = {
        {"8 MiB of one-byte fields", structDef(65, "T", 8u << 20, repeat(unhex("00"), 8u << 20)),
         "too many struct fields"},
        {"long field names beyond the stream's budget",
         structDef(65, "T", 1000, repeat(fieldType(std::string(8192, 'n'), ids::Int), 1000)),
         "type definitions too large"},
        {"definitions that pile up", manyDefinitions(200), "type definitions too large"},
        {"definitions within the budget", manyDefinitions(50), ""},
    };
    for (const auto& c : cases) {
        StringReader in(c.stream);
        Decoder dec(in);
        auto got = dec.decode();
        // This holds for refused streams too: the budget is checked before the memory is taken.
        EXPECT_LE(dec.typeBytes(), Limits{}.maxTypeBytes) << c.name;
        if (c.wantError.empty()) {
            EXPECT_TRUE(got) << c.name << ": " << got.error().text();
            // 50 definitions of 1000 fields need at least one type id per field, so a count below
            // this would mean that some of them were not charged.
            EXPECT_GE(dec.typeBytes(), 50u * 1000 * sizeof(TypeId)) << c.name;
            continue;
        }
        ASSERT_FALSE(got) << c.name;
        EXPECT_NE(got.error().text().find(c.wantError), std::string::npos)
            << c.name << ": " << got.error().text();
    }
}

// A field name is held once, by its type, however many values of the type arrive; what the
// values themselves hold is counted against their own budget.
TEST(GobDecode, FieldNamesHeldOnce) {
    const std::string name(64 << 10, 'n');
    // A slice of 100000 structs, three bytes each: 01 steps to the first field, 01 is true and 00
    // ends the struct.
    std::string value;
    appendInt(value, 66);
    value += unhex("00");
    appendUint(value, 100000);
    value += repeat(unhex("01 01 00"), 100000);  // {name: true}
    const std::string stream = structDef(65, "T", 1, fieldType(name, ids::Bool)) +
                               sliceDef(66, "[]T", 65) + message(value);

    StringReader in(stream);
    Decoder dec(in);
    auto got = dec.decode();
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->items.size(), 100000u);
    const FieldNames* names = dec.wireType(65)->fieldNames.get();
    for (const Value& element : got->items) {
        // Comparing addresses proves that the names are shared; equal copies would pass a
        // comparison by content.
        ASSERT_EQ(element.fieldNames.get(), names);
        ASSERT_NE(element.field(name), nullptr);
        ASSERT_TRUE(element.field(name)->boolean);
    }
    EXPECT_GE(dec.typeBytes(), name.size());
    EXPECT_LE(dec.valueBytes(), std::size_t{64} << 20);  // a copy per value would be 6.5 GB

    // The same stream with 1 MiB leaves about ten bytes per element, so the value is refused on
    // its own budget although the shared name is not held again.
    expectTooLarge(stream, 1 << 20);
}

// Room that a claimed element count reserves is counted before it is taken, so claims that
// nest cannot reserve more than the value's budget.
TEST(GobDecode, ClaimedElementsAreCharged) {
    std::string value;
    appendInt(value, 67);
    value += unhex("00");
    // The three counts nest: the outer slice claims 60000 elements, its first element claims
    // 60000, and so does the first element of that one. A count takes three bytes, so nine bytes
    // ask for room for 180000 elements.
    for (int level = 0; level < 3; ++level) {
        appendUint(value, 60000);
    }
    // Enough zeros follow that no claim exceeds the remaining input. The check on length therefore
    // passes, and the budget has to refuse the value.
    value += std::string(200000, '\0');
    const std::string stream = sliceDef(65, "[]int", ids::Int) + sliceDef(66, "[][]int", 65) +
                               sliceDef(67, "[][][]int", 66) + message(value);
    expectTooLarge(stream, 4 << 20);
}

}  // namespace
}  // namespace vantro::plugin::gob
