// Go's gob encoding, as the host's net/rpc client speaks it: a general decoder for every wire
// type and an encoder for the types the driver sends. Type ids belong to one stream (one
// direction of one connection), so each Decoder and Encoder keeps its own type table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace vantro::plugin::gob {

using TypeId = std::int64_t;

// The ids every stream knows before any definition.
namespace ids {
inline constexpr TypeId Bool = 1;
inline constexpr TypeId Int = 2;
inline constexpr TypeId Uint = 3;
inline constexpr TypeId Float = 4;
inline constexpr TypeId Bytes = 5;
inline constexpr TypeId String = 6;
inline constexpr TypeId Complex = 7;
inline constexpr TypeId Interface = 8;
inline constexpr TypeId FirstUser = 65;
}  // namespace ids

// Bounds on what a peer can make the decoder hold.
struct Limits {
    std::size_t maxMessageBytes = 64u << 20;  // one message
    std::size_t maxValueBytes = 80u << 20;    // all messages read for one value
    std::size_t maxNodes = 1u << 18;          // decoded values (elements, fields) in one value
    int maxDepth = 100;                       // nesting of composite values
    std::size_t maxTypes = 4096;              // type definitions in one stream
    std::size_t maxFields = 1024;             // fields of one struct definition
    std::size_t maxTypeBytes = 4u << 20;      // memory a stream's definitions hold, as counted
    std::size_t maxHeldBytes = 128u << 20;    // memory one decoded value holds, as counted
};

// The field names of a struct type, held once for the type and shared by its decoded values.
using FieldNames = std::vector<std::string>;

// A type definition received from the peer.
struct WireType {
    enum class Kind { Array, Slice, Struct, Map, GobEncoder, BinaryMarshaler, TextMarshaler };
    Kind kind = Kind::Struct;
    std::string name;
    TypeId id = 0;
    TypeId elem = 0;                               // Array, Slice, Map
    TypeId key = 0;                                // Map
    std::int64_t len = 0;                          // Array
    std::shared_ptr<const FieldNames> fieldNames;  // Struct
    std::vector<TypeId> fieldTypes;                // Struct, one per name
};

struct Type;

// One value, decoded (or to be encoded). Composite values keep their parts in `items`: the
// fields present (each item's name is fieldNames[fieldIndex[i]]), the elements of a slice or
// array, the keys and elements of a map alternating, or the one concrete value of a non-nil
// interface.
struct Value {
    enum class Kind : std::uint8_t {
        Bool,
        Int,
        Uint,
        Float,
        Complex,
        Bytes,
        String,
        Struct,
        Slice,
        Array,
        Map,
        Interface,
        Opaque,  // a GobEncoder / BinaryMarshaler / TextMarshaler value: its bytes in `text`
    };
    Kind kind = Kind::Struct;
    TypeId type = 0;  // wire type id, as decoded
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInt = 0;
    double real = 0;
    double imag = 0;
    std::string text;  // String, Bytes, Opaque; Interface: the concrete type's name ("" = nil)
    std::shared_ptr<const FieldNames> fieldNames;  // Struct: every field of its type
    std::vector<std::uint32_t> fieldIndex;         // Struct: for each item, its name's index
    std::vector<Value> items;
    const Type* concrete = nullptr;  // Interface, for encoding: the type of items[0]

    // A struct field by name, or nullptr when it was not sent (zero) or is not there.
    const Value* field(std::string_view name) const;
    bool isNilInterface() const { return kind == Kind::Interface && items.empty(); }

    static Value Int(std::int64_t v);
    static Value Uint(std::uint64_t v);
    static Value Bool(bool v);
    static Value Float(double v);
    static Value Complex(double real, double imag);
    static Value String(std::string v);
    static Value Bytes(std::string v);
    static Value Struct(std::vector<std::pair<std::string, Value>> fields);
    static Value Slice(std::vector<Value> elements);
    static Value Interface(std::string name, const Type& concrete, Value v);
};

// The source of a stream's bytes. read gives up to n bytes, blocking for at least one; 0 means
// the stream ended (or failed).
class ByteReader {
  public:
    virtual ~ByteReader() = default;
    virtual std::size_t read(char* dst, std::size_t n) = 0;
};

class StringReader final : public ByteReader {
  public:
    explicit StringReader(std::string data) : data(std::move(data)) {}
    std::size_t read(char* dst, std::size_t n) override;

  private:
    std::string data;
    std::size_t pos = 0;
};

// Reads the values of one stream. After an error the stream is out of step and the decoder
// must not be used again.
class Decoder {
  public:
    explicit Decoder(ByteReader& in, Limits limits = {}) : in(in), limits(limits) {}

    // The next value, with the type definitions that precede it.
    Expected<Value> decode();
    // True when the last decode failed because the stream ended cleanly before a message.
    bool atEnd() const { return endedCleanly; }
    // The peer's definition of a type, or nullptr for built-in and undefined ids.
    const WireType* wireType(TypeId id) const;
    // Go's name for a type id ("int", "[]uint8", a struct's name, ...), for error texts.
    std::string typeName(TypeId id) const;
    // Memory the stream's definitions hold, as counted against Limits::maxTypeBytes.
    std::size_t typeBytes() const { return heldTypeBytes; }
    // Memory the last value held when its decode ended, as counted against maxHeldBytes.
    std::size_t valueBytes() const { return lastValueBytes; }

  private:
    struct Buffer;
    class Run;
    ByteReader& in;
    Limits limits;
    std::map<TypeId, WireType> definitions;
    std::size_t heldTypeBytes = 0;
    std::size_t lastValueBytes = 0;
    bool endedCleanly = false;
};

// A type the encoder can send: a built-in, a named struct or a slice.
struct Type {
    enum class Kind { Builtin, Struct, Slice };
    Kind kind = Kind::Builtin;
    TypeId builtin = 0;  // Builtin
    std::string name;    // Go's wire name: a struct's name ("" for struct{}), a slice's "[]T"
    std::vector<std::pair<std::string, const Type*>> fields;  // Struct
    const Type* elem = nullptr;                               // Slice

    static const Type& Of(TypeId builtinId);
};

// Writes the values of one stream, defining each type once, the way Go's encoder lays out its
// messages (including the type definitions that an interface value brings along).
class Encoder {
  public:
    // Appends the messages of one value of type t to out.
    void encode(std::string& out, const Type& t, const Value& v);

  private:
    TypeId idOf(const Type& t) const;
    void assignIds(const Type& t);
    void sendTypeDescriptor(std::string& w, std::string& b, const Type& t);
    void sendActualType(std::string& w, std::string& b, const Type& t);
    void appendDefinition(std::string& b, const Type& t) const;
    void encodeValue(std::string& b, const Type& t, const Value& v);
    void encodeStruct(std::string& b, const Type& t, const Value& v);
    void encodeInterface(std::string& b, const Value& v);
    void writeMessage(std::string& w, std::string& b);

    std::map<const Type*, TypeId> assigned;
    std::set<const Type*> sent;
    TypeId nextId = ids::FirstUser;
    std::vector<std::string*> writers;
};

// Primitive encodings, shared with the tests.
void appendUint(std::string& b, std::uint64_t u);
void appendInt(std::string& b, std::int64_t i);
void appendFloat(std::string& b, double f);

}  // namespace vantro::plugin::gob
