// Reading JSON: the whole document is validated once (RapidJSON), then walked through opaque
// node handles so that the generic codec's templates need not see the parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"

namespace vantro::json {

// The JSON value of any document; nullopt when the text is not valid JSON.
std::optional<Value> parseValue(std::string_view text);

// The members of a top-level JSON object, each kept as its raw text, byte for byte.
struct RawMembers {
    bool validJson = false;  // false: nothing else is set
    bool isObject = false;   // valid JSON whose top level is an object
    // In document order; keys unescaped. A key given twice appears twice.
    std::vector<std::pair<std::string, std::string_view>> members;

    // The raw text of the last member named exactly `key`, or nullopt when there is none.
    std::optional<std::string_view> find(std::string_view key) const;
};

// Views into `text`, which must outlive the result.
RawMembers rawMembers(std::string_view text);

enum class TopLevel { Array, Object, Other };

// What the document's top-level value is, found with the reader's events alone: no document is
// built, so a reply of any size is checked in no memory of its own. nullopt when the text is
// not valid JSON.
std::optional<TopLevel> topLevelOf(std::string_view text);

namespace detail {

// A handle to one value of a document being walked; valid only inside the walk.
struct Node {
    alignas(std::uintptr_t) unsigned char bytes[16];
};

enum class Kind : unsigned char { Null, Bool, Integer, Number, String, Array, Object };

Kind kindOf(Node n);
// The JSON type as error texts name it: "null", "bool", "number", "string", "array", "object".
std::string_view kindName(Node n);

bool readString(Node n, std::string& out);  // false unless a string
bool readInt64(Node n, std::int64_t& out);  // false unless an integer within 64 bits
bool readBool(Node n, bool& out);
bool readDouble(Node n, double& out);  // any number
Value toValue(Node n);
std::string numberText(Node n);  // for reports: the number as written back

// A hint that a fresh block of `bytes` is about to be filled: a large one is backed by huge
// pages where the system offers them, which spares most of the page faults of a big list.
void adviseLarge(void* block, std::size_t bytes);

using RootFn = void (*)(void* ctx, Node root);
using ElementFn = void (*)(void* ctx, Node element);
using MemberFn = void (*)(void* ctx, std::string_view key, Node value);

// Parses and validates `text`; calls fn with the root only when it is valid JSON.
bool walk(std::string_view text, RootFn fn, void* ctx);
std::size_t arraySize(Node array);
void forEachElement(Node array, ElementFn fn, void* ctx);
void forEachMember(Node object, MemberFn fn, void* ctx);

// The keys of one record's field table, matched the lenient way: the field with exactly the
// key first, else the first field whose key equals it without regard to letter case.
class FieldIndex {
  public:
    explicit FieldIndex(std::vector<std::string_view> keys);
    // Index of the field for `key`, or -1. `hint` is where the search starts (members usually
    // come in table order).
    int find(std::string_view key, std::size_t hint) const {
        if (hint < keys.size() && keys[hint] == key) {
            return static_cast<int>(hint);
        }
        return search(key, hint);
    }
    // Index of the field whose key is exactly `key`, or -1.
    int findExact(std::string_view key) const;
    std::size_t size() const { return keys.size(); }

  private:
    int search(std::string_view key, std::size_t hint) const;
    std::vector<std::string_view> keys;
    bool asciiKeys = true;
};

}  // namespace detail
}  // namespace vantro::json
