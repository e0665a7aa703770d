// RapidJSON's event reader behind the events of document.hpp.
#include "json/document.hpp"

// The reader skips white space and copies plain string bytes 16 at a time where it may.
#if defined(__SSE4_2__)
#define RAPIDJSON_SSE42
#elif defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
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

// The reader, and the copy of a text that cannot be read where it lies, kept per thread and
// reused so that replies do not pay for fresh buffers on every read. A read inside another read's
// events gets a set of its own, and so does a text too large to keep buffers for (the reader's
// stack grows to the text's longest string).
struct ParserSet {
    rapidjson::Reader reader;
    std::vector<char> copy;
};

struct Slot {
    std::unique_ptr<ParserSet> set;
    bool busy = false;
};

constexpr std::size_t kRetainLimit = std::size_t{64} << 20;

thread_local Slot tlsReader;

class Lease {
  public:
    explicit Lease(std::size_t size) {
        Slot& shared = tlsReader;
        if (!shared.busy && size <= kRetainLimit) {
            if (!shared.set) {
                shared.set = std::make_unique<ParserSet>();
            }
            set = shared.set.get();
            shared.busy = true;
            slot = &shared;
        } else {
            own = std::make_unique<ParserSet>();
            set = own.get();
        }
    }
    ~Lease() {
        if (slot != nullptr) {
            slot->busy = false;
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ParserSet& get() { return *set; }

    // A copy of text for the reader and the repairs below to rewrite, followed by zeros: the
    // reader stops at the first, and its 16-byte loads may read past it.
    char* copy(std::string_view text) {
        std::vector<char>& b = set->copy;
        if (b.size() < text.size() + kReadSlack) {
            b.resize(text.size() + kReadSlack);
        }
        if (!text.empty()) {
            std::memcpy(b.data(), text.data(), text.size());
        }
        std::memset(b.data() + text.size(), 0, kReadSlack);
        return b.data();
    }

  private:
    ParserSet* set = nullptr;
    std::unique_ptr<ParserSet> own;
    Slot* slot = nullptr;
};

// ---- what Go's decoder accepts and the reader does not ----
//
// Go reads a number of any size (a field that cannot hold it is left empty) and turns a lone
// surrogate escape or a byte that is not UTF-8 into U+FFFD; the reader refuses the whole
// document. After such a refusal a copy of the text is rewritten, each change keeping every length
// and position (so raw member text is still taken from the original), and parsed again. A byte
// that is not UTF-8 has no room for U+FFFD: where values are read, the copy is then written out
// once more with the three bytes of U+FFFD in its place; where only positions count, it becomes
// "?".

bool isDigit(char c) {
    return c >= '0' && c <= '9';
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

// buf[i] starts an escape; returns its length. A lone surrogate becomes U+FFFD.
std::size_t fixEscape(char* buf, std::size_t n, std::size_t i, bool& changed) {
    if (i + 5 >= n || buf[i + 1] != 'u') {
        return 2;
    }
    const int cp = hex4(buf + i + 2);
    const bool high = cp >= 0xD800 && cp <= 0xDBFF;
    if (high && i + 11 < n && buf[i + 6] == '\\' && buf[i + 7] == 'u') {
        const int low = hex4(buf + i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            return 12;
        }
    }
    if (high || (cp >= 0xDC00 && cp <= 0xDFFF)) {
        std::memcpy(buf + i, "\\ufffd", 6);
        changed = true;
    }
    return 6;
}

// buf[i] is just inside a string; returns the index after its closing quote. Bytes that are not
// UTF-8 become "?", their positions added to `stray`.
std::size_t fixString(char* buf, std::size_t n, std::size_t i, bool& changed,
                      std::vector<std::size_t>& stray) {
    while (i < n) {
        const char c = buf[i];
        if (c == '"') {
            return i + 1;
        }
        if (c == '\\') {
            i += fixEscape(buf, n, i, changed);
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::uint32_t rune = 0;
            std::size_t len = decodeRune(std::string_view(buf, n), i, rune);
            if (len == 0) {
                buf[i] = '?';
                stray.push_back(i);
                changed = true;
                len = 1;
            }
            i += len;
            continue;
        }
        ++i;
    }
    return n;
}

// A number whose exponent is negative: when it is out of range, it is too small, not too large.
bool shrinks(std::string_view token) {
    const std::size_t e = token.find_first_of("eE");
    return e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
}

// The double as its shortest digits and a power of ten ("12345e18"), which reads back as a
// number with a fraction, never as an integer.
std::string scientific(double d) {
    const ShortestDigits s = shortestDigits(d);
    return (s.negative ? "-" : "") + s.digits + "e" +
           std::to_string(s.exp10 - static_cast<int>(s.digits.size()) + 1);
}

// The end of a JSON number token at p[0..len), or 0 when it is not one.
std::size_t numberEnd(const char* p, std::size_t len, bool& integral) {
    std::size_t k = p[0] == '-' ? 1 : 0;
    if (k >= len || !isDigit(p[k]) || (p[k] == '0' && k + 1 < len && isDigit(p[k + 1]))) {
        return 0;
    }
    while (k < len && isDigit(p[k])) {
        ++k;
    }
    integral = true;
    for (const char mark : {'.', 'e'}) {
        if (k < len && (p[k] | 0x20) == mark) {  // "E" folds to "e"
            integral = false;
            ++k;
            if (mark == 'e' && k < len && (p[k] == '+' || p[k] == '-')) {
                ++k;
            }
            const std::size_t digits = k;
            while (k < len && isDigit(p[k])) {
                ++k;
            }
            if (k == digits) {
                return 0;
            }
        }
    }
    return k;
}

// A number token that is valid JSON is written as the double Go would read (null past the double
// range), padded with spaces to its own length: the reader refuses an exponent or an integer
// part beyond the double range even where the value is within it ("0e400", 400 digits "e-300").
// An integer within 64 bits is left as it is.
void fixNumber(char* p, std::size_t len, bool& changed) {
    bool integral = false;
    if (numberEnd(p, len, integral) != len) {
        return;  // not a JSON number: left for the parser to refuse
    }
    if (integral) {
        const std::size_t intStart = p[0] == '-' ? 1 : 0;
        const std::string_view digits(p + intStart, len - intStart);
        const std::string_view limit = p[0] == '-' ? "9223372036854775808" : "18446744073709551615";
        if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit)) {
            return;
        }
    }
    double d = 0;
    const auto res = std::from_chars(p, p + len, d);
    std::string out;
    if (res.ec == std::errc::result_out_of_range) {
        out = !shrinks(std::string_view(p, len)) ? "null" : p[0] == '-' ? "-0e0" : "0e0";
    } else if (res.ec != std::errc()) {
        return;
    } else {
        out = scientific(d);
    }
    if (out.size() > len) {
        return;
    }
    out.resize(len, ' ');
    std::memcpy(p, out.data(), len);
    changed = true;
}

bool fixForParser(char* buf, std::size_t n, std::vector<std::size_t>& stray) {
    bool changed = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = buf[i];
        if (c == '"') {
            i = fixString(buf, n, i + 1, changed, stray);
        } else if (c == '-' || isDigit(c)) {
            std::size_t j = i + 1;
            while (j < n && (isDigit(buf[j]) || buf[j] == '.' || buf[j] == 'e' || buf[j] == 'E' ||
                             buf[j] == '+' || buf[j] == '-')) {
                ++j;
            }
            fixNumber(buf + i, j - i, changed);
            i = j;
        } else {
            ++i;
        }
    }
    return changed;
}

// ---- reading ----

bool isLateControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x1a && b <= 0x1f;
}

// Whether text[0..n) holds a byte from 0x1a to 0x1f. No JSON text does (a control character is
// refused in a string as anywhere else), but the reader's vector scan of strings lets these
// through (it stops at bytes up to 0x19 only), so they are looked for first.
bool holdsLateControl(const char* text, std::size_t n) {
    // Eight bytes at a time: x has a zero byte where the word has 0x18 to 0x1f, and the test is
    // exact for "some byte of x is below 8".
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, text + i, 8);
        const std::uint64_t x = w ^ 0x1818181818181818u;
        if (((x - 0x0808080808080808u) & ~x & 0x8080808080808080u) != 0 &&
            std::any_of(text + i, text + i + 8, isLateControl)) {
            return true;
        }
    }
    return std::any_of(text + i, text + n, isLateControl);
}

// A number token as Go's decoder holds it (see Scalar).
detail::Scalar numberOf(std::string_view t) {
    detail::Scalar s;
    const char* end = t.data() + t.size();
    if (t.find_first_of(".eE") == std::string_view::npos) {
        if (t[0] == '-') {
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

// Hands the reader's events on: bounds the depth, reads numbers from their text, refuses text
// that is not UTF-8 (for the repair), and notes where the arrays and objects that are members of
// a top-level object end.
template <class E, class Stream>
struct Forward {
    E& events;
    Stream& in;                       // its Tell() is not const
    std::vector<std::size_t>* marks;  // nullptr: not wanted
    bool badText = false;
    unsigned depth = 0;

    bool Null() { return scalar(detail::Scalar{}); }
    bool Bool(bool b) {
        detail::Scalar s;
        s.kind = detail::Kind::Bool;
        s.boolean = b;
        return scalar(s);
    }
    // Numbers arrive as text (RawNumber); these complete what the reader may call.
    bool Int(int v) { return Int64(v); }
    bool Uint(unsigned v) { return Int64(v); }
    bool Int64(std::int64_t v) {
        detail::Scalar s;
        s.kind = detail::Kind::Integer;
        s.integer = v;
        return scalar(s);
    }
    bool Uint64(std::uint64_t v) { return scalar(numberOf(std::to_string(v))); }
    bool Double(double v) {
        detail::Scalar s;
        s.kind = detail::Kind::Number;
        s.number = v;
        return scalar(s);
    }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return scalar(numberOf(std::string_view(s, n)));
    }
    // Escapes are undone already: a lone low surrogate escape arrives as the three bytes of the
    // surrogate, which are not UTF-8 either.
    bool String(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view text(s, n);
        if (!checkText(s, n)) {
            return false;
        }
        detail::Scalar v;
        v.kind = detail::Kind::String;
        v.text = text;
        return scalar(v);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view text(s, n);
        if (!checkText(s, n)) {
            return false;
        }
        events.key(text);
        return true;
    }
    bool StartObject() {
        if (++depth > kMaxDepth) {
            return false;
        }
        events.offset = in.Tell();
        events.startObject();
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        ended();
        events.endObject();
        return true;
    }
    bool StartArray() {
        if (++depth > kMaxDepth) {
            return false;
        }
        events.offset = in.Tell();
        events.startArray();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        ended();
        events.endArray();
        return true;
    }

    // Text that is not UTF-8 is mended by the repair.
    bool checkText(const char* s, rapidjson::SizeType n) {
        badText = !validUtf8(std::string_view(s, n));
        return !badText;
    }

    bool scalar(const detail::Scalar& s) {
        events.offset = in.Tell();
        events.scalar(s);
        return true;
    }
    void ended() {
        if (--depth == 1 && marks != nullptr) {
            marks->push_back(in.Tell());  // just past the closing bracket
        }
    }
};

// A string that is not UTF-8, or a lone surrogate escape: the repair below mends both.
constexpr auto kBadText = rapidjson::kParseErrorStringInvalidEncoding;

// Reads text[0..size), which a zero byte and kReadSlack - 1 more bytes of the same block follow.
// The text must end where the value does: the reader takes a zero byte for the end of its input.
// In place (`rewrite`), strings are unescaped where they stand, which is the faster way but
// leaves the text rewritten; otherwise into the reader's own stack, and the text is only read.
// E is the events' own type where it is final, so that their calls are direct.
template <class E>
rapidjson::ParseErrorCode readFrom(ParserSet& set, char* text, std::size_t size, bool rewrite,
                                   E& events, std::vector<std::size_t>* marks) {
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag;
    events.length = size;
    rapidjson::ParseErrorCode err = rapidjson::kParseErrorNone;
    bool badText = false;
    std::size_t consumed = 0;
    const auto parse = [&]<unsigned flags>(auto& in) {
        Forward<E, std::remove_reference_t<decltype(in)>> f{events, in, marks};
        err = set.reader.Parse<flags>(in, f).Code();
        badText = f.badText;
        consumed = in.Tell();
    };
    if (rewrite) {
        rapidjson::InsituStringStream in(text);
        parse.template operator()<kFlags | rapidjson::kParseInsituFlag>(in);
    } else {
        rapidjson::StringStream in(text);
        parse.template operator()<kFlags>(in);
    }
    if (badText) {
        err = kBadText;
    } else if (err == rapidjson::kParseErrorNone && consumed != size) {
        err = rapidjson::kParseErrorDocumentRootNotSingular;
    }
    return err;
}

bool repairable(rapidjson::ParseErrorCode err) {
    return err == rapidjson::kParseErrorNumberTooBig ||
           err == rapidjson::kParseErrorStringUnicodeSurrogateInvalid || err == kBadText;
}

// The copy with U+FFFD in place of each stray byte, which the repair had made "?"; with room to
// be read where it lies.
std::string widen(const char* copy, std::size_t size, const std::vector<std::size_t>& stray) {
    std::string widened;
    widened.reserve(size + 2 * stray.size() + kReadSlack);
    std::size_t from = 0;
    for (std::size_t at : stray) {
        widened.append(copy + from, at - from);
        widened += "\xEF\xBF\xBD";
        from = at + 1;
    }
    widened.append(copy + from, size - from);
    return widened;
}

// With marks the text read keeps the positions of `text` and the members of a top-level object
// are marked, but a stray byte reads as "?"; without, every string reads as Go reads it.
// A text of a size that the thread keeps a buffer for is copied there and read in place, the
// faster way; a larger one, where a copy would double what a reply holds, is read where it lies
// when it has the room for it. The repair always works on a copy.
template <class E>
bool readText(Text text, E& events, std::vector<std::size_t>* marks, bool* altered = nullptr) {
    const std::string_view view = text.view();
    if (view.size() >= std::numeric_limits<rapidjson::SizeType>::max() ||
        holdsLateControl(view.data(), view.size())) {
        return false;
    }
    Lease lease(view.size());
    ParserSet& set = lease.get();
    const bool where = text.readsInPlace() && view.size() > kRetainLimit;
    char* at = where ? const_cast<char*>(view.data()) : lease.copy(view);
    const rapidjson::ParseErrorCode err = readFrom(set, at, view.size(), !where, events, marks);
    if (!repairable(err)) {
        return err == rapidjson::kParseErrorNone;
    }
    char* copy = lease.copy(view);
    std::vector<std::size_t> stray;
    if (!fixForParser(copy, view.size(), stray)) {
        return false;
    }
    if (altered != nullptr) {
        *altered = !stray.empty() && marks != nullptr;
    }
    events.restart();
    if (marks != nullptr) {
        marks->clear();
    }
    if (!stray.empty() && marks == nullptr) {
        std::string widened = widen(copy, view.size(), stray);
        return readFrom(set, widened.data(), widened.size(), true, events, marks) ==
               rapidjson::kParseErrorNone;
    }
    return readFrom(set, copy, view.size(), true, events, marks) == rapidjson::kParseErrorNone;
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

std::optional<Value> parseValue(Text text) {
    ValueBuilder builder;
    if (!readText(text, builder, nullptr)) {
        return std::nullopt;
    }
    return std::move(builder.root);
}

namespace {

// The reader's events, of which the first tells the top level; the depth is bounded as the
// document's is.
struct TopLevelEvents : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TopLevelEvents> {
    std::optional<TopLevel> top;
    unsigned depth = 0;

    bool note(TopLevel t) {
        top = top.value_or(t);
        return true;
    }
    bool Default() { return note(TopLevel::Other); }
    bool StartObject() { return ++depth <= kMaxDepth && note(TopLevel::Object); }
    bool StartArray() { return ++depth <= kMaxDepth && note(TopLevel::Array); }
    bool EndObject(rapidjson::SizeType) { return --depth, true; }
    bool EndArray(rapidjson::SizeType) { return --depth, true; }
};

// The same from the events of a repairing read.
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
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
    TopLevelEvents events;
    rapidjson::Reader reader;
    const auto parsed = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(in, events);
    if (!parsed.IsError()) {
        // The reader takes a zero byte for the end: the value must end the text.
        return in.Tell() == text.size() ? events.top : std::nullopt;
    }
    if (!repairable(parsed.Code())) {
        return std::nullopt;
    }
    // A number beyond a double or a string to mend: the repairing read tells.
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
RawMembers membersOf(Text read, E& events, bool* altered) {
    RawMembers out;
    std::vector<std::size_t> ends;
    out.validJson = readText(read, events, &ends, altered);
    const std::string_view text = read.view();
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

RawMembers rawMembers(Text text) {
    NoEvents none;
    return membersOf(text, none, nullptr);
}

RawMembers rawMembers(Text text, std::string_view key, detail::Events& value, bool& told) {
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

bool read(Text text, Events& events) {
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
        if (keys[at] == key) {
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
