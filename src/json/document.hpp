// Reading JSON: one pass of RapidJSON's event reader over the text, its events handed on through
// an interface so that the generic codec's templates need not see the parser.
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

// Room that a text needs past its end to be read where it lies: the reader stops at the zero
// byte that ends a std::string, and its 16-byte loads may go past it.
inline constexpr std::size_t kReadSlack = 16;

// A text to read. A std::string with kReadSlack bytes of room past its end (reserved before it
// was filled) is read where it lies; any other text is copied first, which a large reply should
// not pay for.
class Text {
  public:
    Text(std::string_view text) : text(text) {}
    Text(const char* text) : text(text) {}
    Text(const std::string& text)
        : text(text), inPlace(text.capacity() >= text.size() + kReadSlack) {}

    std::string_view view() const { return text; }
    bool readsInPlace() const { return inPlace; }

  private:
    std::string_view text;
    bool inPlace = false;
};

// The JSON value of any document; nullopt when the text is not valid JSON.
std::optional<Value> parseValue(Text text);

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
RawMembers rawMembers(Text text);

enum class TopLevel { Array, Object, Other };

// What the document's top-level value is, found with the reader's events alone: no document is
// built, so a reply of any size is checked in no memory of its own. nullopt when the text is
// not valid JSON.
std::optional<TopLevel> topLevelOf(std::string_view text);

namespace detail {
class Events;
}

// rawMembers, with the value of the last member named exactly `key` told to `value` in the same
// pass (an earlier member of that name is told too, then voided by a restart). `told` is false
// when the pass could not give the value's strings as Go reads them (a byte that is not UTF-8
// reads as "?" where positions are kept): the caller then reads the member's raw text itself.
RawMembers rawMembers(Text text, std::string_view key, detail::Events& value, bool& told);

namespace detail {

enum class Kind : unsigned char { Null, Bool, Integer, Number, String, Array, Object };

// The JSON type as error texts name it: "null", "bool", "number", "string", "array", "object".
std::string_view kindName(Kind k);

// One value that is not an array or an object, as Go's decoder reads it: an integer within 64
// bits as one (beyond int64, up to uint64, `wide`), any other number as the nearest double, a
// number past the double range as null and one below it as zero.
struct Scalar {
    Kind kind = Kind::Null;
    bool boolean = false;
    bool wide = false;
    std::int64_t integer = 0;
    std::uint64_t wideInteger = 0;
    double number = 0;
    std::string_view text;  // a string, unescaped; valid only during the event

    double asDouble() const {
        return kind == Kind::Number ? number
               : wide               ? static_cast<double>(wideInteger)
                                    : static_cast<double>(integer);
    }
};

std::string numberText(const Scalar& s);  // for reports: the number as written back

// What a reader tells of a document, in document order.
class Events {
  public:
    virtual ~Events() = default;
    // The text is read again from its start (after a repair, see document.cpp): everything told
    // so far is void.
    virtual void restart() = 0;
    virtual void scalar(const Scalar& s) = 0;
    virtual void key(std::string_view key) = 0;  // valid only during the event
    virtual void startObject() = 0;
    virtual void endObject() = 0;
    virtual void startArray() = 0;
    virtual void endArray() = 0;

    // Where the reader is in the text it reads, as each event is told, and the text's length:
    // for estimates of how many elements an array holds.
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Reads `text` in one pass and tells `events` of it; true when it is valid JSON. On false the
// events told describe no document and are to be dropped.
bool read(Text text, Events& events);

// A hint that a fresh block of `bytes` is about to be filled: a large one is backed by huge
// pages where the system offers them, which spares most of the page faults of a big list.
void adviseLarge(void* block, std::size_t bytes);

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
