// The event reader behind document.hpp: one pass over the text where it lies, with Go's
// decoder's rules for what is JSON and how its strings and numbers read.
#include "json/document.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "common/case_fold.hpp"
#include "common/utf8.hpp"
#include "json/writer.hpp"

namespace vantro::json {
namespace {

// Deeper nesting is refused: the codec's frames and the value builder grow with it, and no
// reply nests this deep.
constexpr unsigned kMaxDepth = 1024;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hex4(const char* p) {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        const int d = isDigit(c)               ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        if (d < 0) {
            return -1;
        }
        v = v * 16 + d;
    }
    return v;
}

void appendRune(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The first byte from p on that ends a run of plain string text: a quote, a backslash, a control
// character or a byte of a multi-byte sequence; `end` when there is none.
[[gnu::always_inline]] inline const char* plainRun(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed: the bytes from 0x80 up compare below 0x20 as well.
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmplt_epi8(v, space));
        if (const int mask = _mm_movemask_epi8(hit); mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        p += 16;
    }
#endif
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) {
            return p;
        }
        ++p;
    }
    return p;
}

// A number whose exponent is negative: when it is out of range, it is too small, not too large.
bool shrinks(std::string_view token) {
    const std::size_t e = token.find_first_of("eE");
    return e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
}

// A number token as Go's decoder holds it (see Scalar): any number of digits, an integer beyond
// 64 bits as the nearest double, past the double range null (or zero, when it is too small).
detail::Scalar numberOf(std::string_view t, bool integral) {
    detail::Scalar s;
    const char* end = t.data() + t.size();
    if (integral) {
        const bool negative = t[0] == '-';
        // Up to 18 digits always fit: summed here, without a library call.
        if (t.size() - (negative ? 1 : 0) <= 18) {
            std::int64_t v = 0;
            for (std::size_t k = negative ? 1 : 0; k < t.size(); ++k) {
                v = v * 10 + (t[k] - '0');
            }
            s.kind = detail::Kind::Integer;
            s.integer = negative ? -v : v;
            return s;
        }
        if (negative) {
            if (std::from_chars(t.data(), end, s.integer).ec == std::errc()) {
                s.kind = detail::Kind::Integer;
                return s;
            }
        } else if (std::uint64_t u = 0; std::from_chars(t.data(), end, u).ec == std::errc()) {
            s.kind = detail::Kind::Integer;
            if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
                s.integer = static_cast<std::int64_t>(u);
            } else {
                s.wide = true;
                s.wideInteger = u;
            }
            return s;
        }
    }
    double d = 0;
    const auto res = std::from_chars(t.data(), end, d);
    if (res.ec == std::errc::result_out_of_range) {
        if (!shrinks(t)) {
            return s;  // null
        }
        d = t[0] == '-' ? -0.0 : 0.0;
    }
    s.kind = detail::Kind::Number;
    s.number = d;
    return s;
}

// One pass over a text, told to `events` as it goes. Strings without escapes are told as views
// into the text; the others are unescaped into a buffer of the reader's own. A byte that is not
// UTF-8, or an escaped lone surrogate, reads as U+FFFD, as Go reads it; where the ends of a
// top-level object's members are marked, a stray byte reads as "?" instead and `altered` is set
// (the caller reads such a member's text again by itself).
// E is the events' own type where it is final, so that their calls are direct.
template <class E>
class TextReader {
  public:
    TextReader(std::string_view text, E& events, std::vector<std::size_t>* marks)
        : begin(text.data()),
          p(text.data()),
          end(text.data() + text.size()),
          events(events),
          marks(marks) {
        events.length = text.size();
    }

    // True when the whole text is one JSON value, white space around it aside.
    bool run() {
        skipSpace();
        if (!value()) {
            return false;
        }
        skipSpace();
        return p == end;
    }

    bool altered = false;

  private:
    void skipSpace() {
        while (p != end && isSpace(*p)) {
            ++p;
        }
    }
    std::size_t at() const { return static_cast<std::size_t>(p - begin); }

    bool value() {
        if (p == end) {
            return false;
        }
        switch (*p) {
            case '{':
                return object();
            case '[':
                return array();
            case '"':
                return stringValue();
            case 't':
                return literal("true", Scalar(detail::Kind::Bool, true));
            case 'f':
                return literal("false", Scalar(detail::Kind::Bool, false));
            case 'n':
                return literal("null", Scalar(detail::Kind::Null, false));
            default:
                return number();
        }
    }

    static detail::Scalar Scalar(detail::Kind kind, bool b) {
        detail::Scalar s;
        s.kind = kind;
        s.boolean = b;
        return s;
    }

    void tell(const detail::Scalar& s) {
        events.offset = at();
        events.scalar(s);
    }

    bool literal(std::string_view word, const detail::Scalar& s) {
        if (static_cast<std::size_t>(end - p) < word.size() ||
            std::memcmp(p, word.data(), word.size()) != 0) {
            return false;
        }
        p += word.size();
        tell(s);
        return true;
    }

    bool open() {
        if (++depth > kMaxDepth) {
            return false;
        }
        ++p;
        events.offset = at();
        return true;
    }
    void closed() {
        ++p;
        if (--depth == 1 && marks != nullptr) {
            marks->push_back(at());  // just past the closing bracket
        }
    }

    bool object() {
        if (!open()) {
            return false;
        }
        events.startObject();
        skipSpace();
        if (p != end && *p == '}') {
            closed();
            events.endObject();
            return true;
        }
        for (;;) {
            std::string_view key;
            if (p == end || *p != '"' || !string(key)) {
                return false;
            }
            events.key(key);
            skipSpace();
            if (p == end || *p != ':') {
                return false;
            }
            ++p;
            skipSpace();
            if (!value()) {
                return false;
            }
            skipSpace();
            if (p != end && *p == ',') {
                ++p;
                skipSpace();
                continue;
            }
            if (p == end || *p != '}') {
                return false;
            }
            closed();
            events.endObject();
            return true;
        }
    }

    bool array() {
        if (!open()) {
            return false;
        }
        events.startArray();
        skipSpace();
        if (p != end && *p == ']') {
            closed();
            events.endArray();
            return true;
        }
        for (;;) {
            if (!value()) {
                return false;
            }
            skipSpace();
            if (p != end && *p == ',') {
                ++p;
                skipSpace();
                continue;
            }
            if (p == end || *p != ']') {
                return false;
            }
            closed();
            events.endArray();
            return true;
        }
    }

    bool stringValue() {
        std::string_view text;
        if (!string(text)) {
            return false;
        }
        detail::Scalar s;
        s.kind = detail::Kind::String;
        s.text = text;
        tell(s);
        return true;
    }

    // p is at the opening quote; `out` is valid until the next string is read.
    bool string(std::string_view& out) {
        const char* start = ++p;
        const char* run = start;  // the text not yet appended to `unescaped`
        bool copied = false;
        for (;;) {
            p = plainRun(p, end);
            if (p == end) {
                return false;
            }
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                if (copied) {
                    unescaped.append(run, p);
                    out = unescaped;
                } else {
                    out = std::string_view(start, static_cast<std::size_t>(p - start));
                }
                ++p;
                return true;
            }
            if (c < 0x20) {
                return false;  // a control character must be escaped
            }
            std::uint32_t rune = 0;
            if (c >= 0x80) {
                const std::size_t len =
                    decodeRune(std::string_view(begin, end - begin), at(), rune);
                if (len != 0) {
                    p += len;
                    continue;
                }
            }
            if (!copied) {
                copied = true;
                unescaped.clear();
            }
            unescaped.append(run, p);
            if (c >= 0x80) {
                stray();
            } else if (!escape()) {
                return false;
            }
            run = p;
        }
    }

    void stray() {
        ++p;
        if (marks != nullptr) {
            unescaped += '?';
            altered = true;
        } else {
            unescaped += "\xEF\xBF\xBD";
        }
    }

    // p is at a backslash.
    bool escape() {
        if (end - p < 2) {
            return false;
        }
        const char e = p[1];
        if (e != 'u') {
            static constexpr std::string_view kFrom = "\"\\/bfnrt";
            static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
            const std::size_t k = kFrom.find(e);
            if (k == std::string_view::npos) {
                return false;
            }
            unescaped += kTo[k];
            p += 2;
            return true;
        }
        const int cp = end - p >= 6 ? hex4(p + 2) : -1;
        if (cp < 0) {
            return false;
        }
        p += 6;
        if (cp >= 0xD800 && cp <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
            if (const int low = hex4(p + 2); low >= 0xDC00 && low <= 0xDFFF) {
                p += 6;
                appendRune(unescaped, 0x10000 + ((static_cast<std::uint32_t>(cp) - 0xD800) << 10) +
                                          (static_cast<std::uint32_t>(low) - 0xDC00));
                return true;
            }
        }
        // A surrogate that is not half of a pair: the escape after it, if any, stands alone.
        const bool lone = cp >= 0xD800 && cp <= 0xDFFF;
        appendRune(unescaped, lone ? 0xFFFD : static_cast<std::uint32_t>(cp));
        return true;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool number() {
        const char* start = p;
        if (p != end && *p == '-') {
            ++p;
        }
        if (p == end || !isDigit(*p)) {
            return false;
        }
        if (*p == '0') {
            ++p;
        } else {
            while (p != end && isDigit(*p)) {
                ++p;
            }
        }
        bool integral = true;
        if (p != end && *p == '.') {
            integral = false;
            if (!digits()) {
                return false;
            }
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            integral = false;
            if (end - p >= 2 && (p[1] == '+' || p[1] == '-')) {
                ++p;
            }
            if (!digits()) {
                return false;
            }
        }
        tell(numberOf(std::string_view(start, static_cast<std::size_t>(p - start)), integral));
        return true;
    }
    // p is at the mark before them.
    bool digits() {
        const char* first = ++p;
        while (p != end && isDigit(*p)) {
            ++p;
        }
        return p != first;
    }

    const char* begin;
    const char* p;
    const char* end;
    E& events;
    std::vector<std::size_t>* marks;  // nullptr: not wanted
    unsigned depth = 0;
    std::string unescaped;
};

template <class E>
bool readText(std::string_view text, E& events, std::vector<std::size_t>* marks,
              bool* altered = nullptr) {
    TextReader<E> reader(text, events, marks);
    const bool ok = reader.run();
    if (altered != nullptr) {
        *altered = reader.altered;
    }
    return ok;
}

// Builds the Value of a document.
class ValueBuilder final : public detail::Events {
  public:
    Value root;

    void restart() override {
        root = Value();
        open.clear();
        pendingKey.reset();
    }
    void scalar(const detail::Scalar& s) override { place(scalarValue(s)); }
    void key(std::string_view k) override { pendingKey.emplace(k); }
    void startObject() override { open.push_back(&place(Value(Value::Object{}))); }
    void startArray() override { open.push_back(&place(Value(Value::Array{}))); }
    void endObject() override { open.pop_back(); }
    void endArray() override { open.pop_back(); }

  private:
    static Value scalarValue(const detail::Scalar& s) {
        switch (s.kind) {
            case detail::Kind::Bool:
                return Value(s.boolean);
            case detail::Kind::Integer:
            case detail::Kind::Number:
                return Value(s.asDouble());
            case detail::Kind::String:
                return Value(std::string(s.text));
            default:
                return Value(nullptr);
        }
    }
    // A key given twice keeps its last value, as Go's decoder does.
    Value& place(Value v) {
        if (open.empty()) {
            root = std::move(v);
            return root;
        }
        Value& parent = *open.back();
        if (auto* a = std::get_if<Value::Array>(&parent.data)) {
            return a->emplace_back(std::move(v));
        }
        auto& o = std::get<Value::Object>(parent.data);
        Value& slot = o.insert_or_assign(std::move(*pendingKey), std::move(v)).first->second;
        pendingKey.reset();
        return slot;
    }

    std::vector<Value*> open;
    std::optional<std::string> pendingKey;
};

// Hands on the events of one member of a top-level object, the value of each member named
// `key`, to `value`; tells nothing of the rest.
class MemberEvents final : public detail::Events {
  public:
    MemberEvents(std::string_view key, detail::Events& value) : wanted(key), value(value) {}

    void restart() override {
        value.restart();
        depth = 0;
        routed = false;
        routedDepth = 0;
        seen = false;
    }
    void scalar(const detail::Scalar& s) override {
        if (routed) {
            place();
            value.scalar(s);
            routed = routedDepth != 0;
        }
    }
    void key(std::string_view k) override {
        if (routed) {
            value.key(k);
        } else if (depth == 1 && k == wanted) {
            if (seen) {
                value.restart();  // the last member of the name counts
            }
            seen = true;
            routed = true;
        }
    }
    void startObject() override { open(&detail::Events::startObject); }
    void startArray() override { open(&detail::Events::startArray); }
    void endObject() override { close(&detail::Events::endObject); }
    void endArray() override { close(&detail::Events::endArray); }

  private:
    void open(void (detail::Events::*fn)()) {
        ++depth;
        if (routed) {
            ++routedDepth;
            place();
            (value.*fn)();
        }
    }
    void close(void (detail::Events::*fn)()) {
        --depth;
        if (routed) {
            (value.*fn)();
            routed = --routedDepth != 0;
        }
    }

    void place() {
        value.offset = offset;
        value.length = length;
    }

    std::string_view wanted;
    detail::Events& value;
    unsigned depth = 0;
    bool routed = false;
    unsigned routedDepth = 0;
    bool seen = false;
};

// Tells nothing: for a read that only validates and marks.
class NoEvents final : public detail::Events {
  public:
    void restart() override {}
    void scalar(const detail::Scalar&) override {}
    void key(std::string_view) override {}
    void startObject() override {}
    void endObject() override {}
    void startArray() override {}
    void endArray() override {}
};

std::size_t skipOver(std::string_view text, std::size_t at, std::string_view chars) {
    while (at < text.size() && chars.find(text[at]) != std::string_view::npos) {
        ++at;
    }
    return at;
}

// The index past the JSON string whose opening quote is text[at].
std::size_t stringEnd(std::string_view text, std::size_t at) {
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return text.size();
}

// The index past the number or literal that starts at text[at].
std::size_t tokenEnd(std::string_view text, std::size_t at) {
    while (at < text.size() &&
           std::string_view(",}] \t\r\n").find(text[at]) == std::string_view::npos) {
        ++at;
    }
    return at;
}

// A key as written (quotes included), unescaped the way Go reads it.
std::string memberKey(std::string_view rawKey) {
    if (rawKey.find('\\') == std::string_view::npos && validUtf8(rawKey)) {
        return std::string(rawKey.substr(1, rawKey.size() - 2));
    }
    if (auto v = parseValue(rawKey); v && v->get<std::string>() != nullptr) {
        return *v->get<std::string>();
    }
    return {};
}

}  // namespace

std::optional<Value> parseValue(std::string_view text) {
    ValueBuilder builder;
    if (!readText(text, builder, nullptr)) {
        return std::nullopt;
    }
    return std::move(builder.root);
}

namespace {

// The first event tells the top level.
class TopLevelFirst final : public detail::Events {
  public:
    std::optional<TopLevel> top;

    void restart() override { top.reset(); }
    void scalar(const detail::Scalar&) override { note(TopLevel::Other); }
    void key(std::string_view) override {}
    void startObject() override { note(TopLevel::Object); }
    void endObject() override {}
    void startArray() override { note(TopLevel::Array); }
    void endArray() override {}

  private:
    void note(TopLevel t) { top = top.value_or(t); }
};

}  // namespace

std::optional<TopLevel> topLevelOf(std::string_view text) {
    TopLevelFirst first;
    if (!readText(text, first, nullptr)) {
        return std::nullopt;
    }
    return first.top;
}

std::optional<std::string_view> RawMembers::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key) {
            return it->second;
        }
    }
    return std::nullopt;
}

namespace {

template <class E>
RawMembers membersOf(std::string_view text, E& events, bool* altered) {
    RawMembers out;
    std::vector<std::size_t> ends;
    out.validJson = readText(text, events, &ends, altered);
    constexpr std::string_view kSpace = " \t\r\n";
    std::size_t at = skipOver(text, 0, kSpace);
    if (!out.validJson || at >= text.size() || text[at] != '{') {
        return out;
    }
    out.isObject = true;
    // The text is valid JSON: each key starts past the comma and white space after the previous
    // value (or the brace), each value past the colon and white space after its key.
    std::size_t nextEnd = 0;
    ++at;
    while ((at = skipOver(text, at, ", \t\r\n")) < text.size() && text[at] == '"') {
        const std::size_t keyEnd = stringEnd(text, at);
        const std::size_t valueStart = skipOver(text, keyEnd, ": \t\r\n");
        const char first = text[valueStart];
        const std::size_t valueEnd = first == '{' || first == '[' ? ends[nextEnd++]
                                     : first == '"'               ? stringEnd(text, valueStart)
                                                                  : tokenEnd(text, valueStart);
        out.members.emplace_back(memberKey(text.substr(at, keyEnd - at)),
                                 text.substr(valueStart, valueEnd - valueStart));
        at = valueEnd;
    }
    return out;
}

}  // namespace

RawMembers rawMembers(std::string_view text) {
    NoEvents none;
    return membersOf(text, none, nullptr);
}

RawMembers rawMembers(std::string_view text, std::string_view key, detail::Events& value,
                      bool& told) {
    MemberEvents split(key, value);
    bool altered = false;
    RawMembers out = membersOf(text, split, &altered);
    told = !altered;
    return out;
}

namespace detail {

void adviseLarge(void* block, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < 4 * kHuge) {
        return;
    }
    // Only whole huge pages inside the block: the advice must not reach memory of others.
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)block;
    (void)bytes;
#endif
}

bool read(std::string_view text, Events& events) {
    return readText(text, events, nullptr);
}

std::string_view kindName(Kind k) {
    switch (k) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return "bool";
        case Kind::Integer:
        case Kind::Number:
            return "number";
        case Kind::String:
            return "string";
        case Kind::Array:
            return "array";
        case Kind::Object:
            return "object";
    }
    return "null";
}

std::string numberText(const Scalar& s) {
    std::string out;
    if (s.kind == Kind::Number) {
        appendNumber(out, s.number);
    } else if (s.wide) {
        out = std::to_string(s.wideInteger);
    } else {
        appendInteger(out, s.integer);
    }
    return out;
}

namespace {

bool isAscii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool asciiEqualFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x != y) {
            x = (x >= 'a' && x <= 'z') ? static_cast<char>(x - 32) : x;
            y = (y >= 'a' && y <= 'z') ? static_cast<char>(y - 32) : y;
            if (x != y) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

FieldIndex::FieldIndex(std::vector<std::string_view> fieldKeys) : keys(std::move(fieldKeys)) {
    asciiKeys = std::all_of(keys.begin(), keys.end(), isAscii);
}

int FieldIndex::findExact(std::string_view key) const {
    const auto it = std::find(keys.begin(), keys.end(), key);
    return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
}

int FieldIndex::search(std::string_view key, std::size_t hint) const {
    const std::size_t n = keys.size();
    if (n == 0) {
        return -1;
    }
    for (std::size_t k = 0, at = hint % n; k < n; ++k, at = (at + 1 == n ? 0 : at + 1)) {
        if (same(keys[at], key)) {
            return static_cast<int>(at);
        }
    }
    // Both sides ASCII: folding cannot change a length, and only letters fold.
    const bool ascii = asciiKeys && isAscii(key);
    for (std::size_t at = 0; at < n; ++at) {
        if (ascii ? asciiEqualFold(keys[at], key) : equalFold(keys[at], key)) {
            return static_cast<int>(at);
        }
    }
    return -1;
}

}  // namespace detail
}  // namespace vantro::json
