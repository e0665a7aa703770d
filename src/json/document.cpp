// RapidJSON behind the opaque node handles of document.hpp.
#include "json/document.hpp"

// The reader skips white space and copies plain string bytes 16 at a time where it may.
#if defined(__SSE4_2__)
#define RAPIDJSON_SSE42
#elif defined(__SSE2__)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/document.h>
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

using Dom = rapidjson::Value;

static_assert(sizeof(const Dom*) <= sizeof(detail::Node));

const Dom& domOf(detail::Node n) {
    const Dom* d = nullptr;
    std::memcpy(static_cast<void*>(&d), n.bytes, sizeof d);
    return *d;
}

detail::Node nodeOf(const Dom& d) {
    detail::Node n{};
    const Dom* p = &d;
    std::memcpy(n.bytes, static_cast<const void*>(&p), sizeof p);
    return n;
}

// Deeper nesting is refused: the reader descends recursively, and no reply nests this deep.
constexpr unsigned kMaxDepth = 1024;

using Pool = rapidjson::MemoryPoolAllocator<>;

// A document, the reader that fills it and a copy of the text parsed, kept per thread and reused
// so that large replies do not pay for fresh buffers on every parse: the document's values are
// placed in one block, grown to what the largest document so far took. A walk inside another
// walk gets a set of its own, and so does a document too large to keep buffers for.
struct ParserSet {
    std::unique_ptr<char[]> block;
    std::size_t blockSize = 0;
    std::optional<Pool> pool;
    std::optional<rapidjson::Document> dom;
    rapidjson::Reader reader;
    std::vector<char> copy;      // parsed in place: strings are unescaped where they stand
    std::vector<char> original;  // of an envelope whose members are kept (see EnvelopeCache)
    // Where each array or object that is a member of a top-level object ends, in order.
    std::vector<std::size_t> marks;
};

constexpr std::size_t kFirstBlock = 16 * 1024;

// Empties the set's document; the block grows first when the last document did not fit it.
void resetDocument(ParserSet& set) {
    const std::size_t used = set.pool ? set.pool->Size() : 0;
    if (set.dom && used <= set.blockSize) {
        set.dom->SetNull();
        set.pool->Clear();
        return;
    }
    set.dom.reset();
    set.pool.reset();
    if (!set.block || used > set.blockSize) {
        set.blockSize = std::max(kFirstBlock, used + used / 4);
        set.block = std::make_unique<char[]>(set.blockSize);
    }
    set.pool.emplace(set.block.get(), set.blockSize);
    set.dom.emplace(&*set.pool);
}

struct Slot {
    std::unique_ptr<ParserSet> set;
    bool busy = false;
};

constexpr std::size_t kRetainLimit = std::size_t{64} << 20;

// One slot for reply envelopes, whose parse is kept for their members (see EnvelopeCache), and
// one for everything else.
thread_local Slot tlsGeneral;
thread_local Slot tlsEnvelope;

class Lease {
  public:
    Lease(std::size_t size, Slot& shared) {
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
    bool kept() const { return slot != nullptr; }

    // A copy of text for the reader to parse in place and the repairs below to rewrite,
    // followed by zeros: the reader stops at the first, and its 16-byte loads may read past it.
    char* copy(std::string_view text) {
        std::vector<char>& b = set->copy;
        if (b.size() < text.size() + kPadding) {
            b.resize(text.size() + kPadding);
        }
        if (!text.empty()) {
            std::memcpy(b.data(), text.data(), text.size());
        }
        std::memset(b.data() + text.size(), 0, kPadding);
        return b.data();
    }
    static constexpr std::size_t kPadding = 64;

  private:
    ParserSet* set = nullptr;
    std::unique_ptr<ParserSet> own;
    Slot* slot = nullptr;
};

// The last envelope parsed on this thread: where each member's raw text lies in the envelope
// set's original, and its parsed value. A service decoding the reply's "data" then walks the value
// already parsed (after a byte comparison proves the text the same) instead of parsing it a
// second time.
struct EnvelopeCache {
    bool valid = false;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length
    std::vector<const Dom*> values;
};

thread_local EnvelopeCache tlsEnvelopeCache;

constexpr std::size_t kReuseMin = 64 * 1024;  // below this a fresh parse costs less than a lookup

// ---- what Go's decoder accepts and the reader does not ----
//
// Go reads a number of any size (a field that cannot hold it is left empty) and turns a lone
// surrogate escape or a byte that is not UTF-8 into U+FFFD; the reader refuses the whole
// document. After such a refusal the copy is rewritten in place, each change keeping every length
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

// ---- building the document ----

// A number as Go's decoder holds it: an integer within 64 bits as one, any other as the nearest
// double; past the double range as null (Go leaves such a field empty), below it as zero.
bool addNumber(rapidjson::Document& dom, std::string_view t) {
    const char* end = t.data() + t.size();
    if (t.find_first_of(".eE") == std::string_view::npos) {
        if (t[0] == '-') {
            std::int64_t v = 0;
            if (std::from_chars(t.data(), end, v).ec == std::errc()) {
                return dom.Int64(v);
            }
        } else if (std::uint64_t u = 0; std::from_chars(t.data(), end, u).ec == std::errc()) {
            return u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())
                       ? dom.Int64(static_cast<std::int64_t>(u))
                       : dom.Uint64(u);
        }
    }
    double d = 0;
    const auto res = std::from_chars(t.data(), end, d);
    if (res.ec == std::errc::result_out_of_range) {
        return shrinks(t) ? dom.Double(t[0] == '-' ? -0.0 : 0.0) : dom.Null();
    }
    return dom.Double(d);
}

// Forwards the reader's events to the document: bounds the depth, reads numbers from their text,
// refuses text that is not UTF-8 (for the repair), and notes where the arrays and objects that
// are members of a top-level object end.
struct Builder {
    rapidjson::Document& dom;
    rapidjson::InsituStringStream& in;  // its Tell() is not const
    std::vector<std::size_t>* marks;    // nullptr: not wanted
    bool badText = false;
    unsigned depth = 0;

    bool Null() { return dom.Null(); }
    bool Bool(bool b) { return dom.Bool(b); }
    // Numbers arrive as text (RawNumber); these complete what the reader may call.
    bool Int(int v) { return dom.Int(v); }
    bool Uint(unsigned v) { return dom.Uint(v); }
    bool Int64(std::int64_t v) { return dom.Int64(v); }
    bool Uint64(std::uint64_t v) { return dom.Uint64(v); }
    bool Double(double v) { return dom.Double(v); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        return addNumber(dom, std::string_view(s, n));
    }
    // Escapes are undone already: a lone low surrogate escape arrives as the three bytes of the
    // surrogate, which are not UTF-8 either.
    bool String(const char* s, rapidjson::SizeType n, bool copy) {
        badText = !validUtf8(std::string_view(s, n));
        return !badText && dom.String(s, n, copy);
    }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) {
        badText = !validUtf8(std::string_view(s, n));
        return !badText && dom.Key(s, n, copy);
    }
    bool StartObject() { return ++depth <= kMaxDepth && dom.StartObject(); }
    bool EndObject(rapidjson::SizeType n) { return ended() && dom.EndObject(n); }
    bool StartArray() { return ++depth <= kMaxDepth && dom.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return ended() && dom.EndArray(n); }

    bool ended() {
        if (--depth == 1 && marks != nullptr) {
            marks->push_back(in.Tell());  // just past the closing bracket
        }
        return true;
    }
};

constexpr unsigned kParseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

// A string that is not UTF-8, or a lone surrogate escape: the repair below mends both.
constexpr auto kBadText = rapidjson::kParseErrorStringInvalidEncoding;

// Parses buf[0..size) in place into the set's document, whose strings then point into buf. The
// text must end where the value does: the reader takes a zero byte for the end of its input.
rapidjson::ParseErrorCode parseInto(ParserSet& set, char* buf, std::size_t size, bool withMarks) {
    resetDocument(set);
    set.marks.clear();
    rapidjson::InsituStringStream in(buf);
    rapidjson::ParseErrorCode err = rapidjson::kParseErrorNone;
    auto generate = [&](rapidjson::Document& dom) {
        Builder b{dom, in, withMarks ? &set.marks : nullptr};
        err = set.reader.Parse<kParseFlags>(in, b).Code();
        if (b.badText) {
            err = kBadText;
        } else if (err == rapidjson::kParseErrorNone && in.Tell() != size) {
            err = rapidjson::kParseErrorDocumentRootNotSingular;
        }
        return err == rapidjson::kParseErrorNone;
    };
    set.dom->Populate(generate);
    return err;
}

bool repairable(rapidjson::ParseErrorCode err) {
    return err == rapidjson::kParseErrorNumberTooBig ||
           err == rapidjson::kParseErrorStringUnicodeSurrogateInvalid || err == kBadText;
}

// The copy with U+FFFD in place of each stray byte, which the repair had made "?".
std::string widen(const char* copy, std::size_t size, const std::vector<std::size_t>& stray) {
    std::string widened;
    widened.reserve(size + 2 * stray.size());
    std::size_t from = 0;
    for (std::size_t at : stray) {
        widened.append(copy + from, at - from);
        widened += "\xEF\xBF\xBD";
        from = at + 1;
    }
    widened.append(copy + from, size - from);
    return widened;
}

// With keepPositions the parsed text has the positions of `text` and the members of a top-level
// object are marked, but a stray byte reads as "?"; without, every string reads as Go reads it.
bool parseDom(Lease& lease, std::string_view text, bool keepPositions) {
    if (text.size() >= std::numeric_limits<rapidjson::SizeType>::max()) {
        return false;
    }
    ParserSet& set = lease.get();
    char* copy = lease.copy(text);
    const rapidjson::ParseErrorCode err = parseInto(set, copy, text.size(), keepPositions);
    if (!repairable(err)) {
        return err == rapidjson::kParseErrorNone;
    }
    copy = lease.copy(text);  // the parse has written into the first
    std::vector<std::size_t> stray;
    if (!fixForParser(copy, text.size(), stray)) {
        return false;
    }
    std::size_t size = text.size();
    if (!stray.empty() && !keepPositions) {
        const std::string widened = widen(copy, size, stray);
        copy = lease.copy(widened);
        size = widened.size();
    }
    return parseInto(set, copy, size, keepPositions) == rapidjson::kParseErrorNone;
}

Value domToValue(const Dom& d) {
    switch (d.GetType()) {
        case rapidjson::kNullType:
            return Value(nullptr);
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            return Value(d.GetBool());
        case rapidjson::kNumberType:
            return Value(d.GetDouble());
        case rapidjson::kStringType:
            return Value(std::string(d.GetString(), d.GetStringLength()));
        case rapidjson::kArrayType: {
            Value::Array a;
            a.reserve(d.Size());
            for (const Dom& x : d.GetArray()) {
                a.push_back(domToValue(x));
            }
            return Value(std::move(a));
        }
        case rapidjson::kObjectType: {
            Value::Object o;
            // A key given twice keeps its last value, as Go's decoder does.
            for (const auto& m : d.GetObject()) {
                o.insert_or_assign(std::string(m.name.GetString(), m.name.GetStringLength()),
                                   domToValue(m.value));
            }
            return Value(std::move(o));
        }
    }
    return Value(nullptr);
}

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

void keepEnvelope(EnvelopeCache& cache, ParserSet& set, const RawMembers& out,
                  std::string_view text) {
    set.original.assign(text.begin(), text.end());
    const Dom& root = *set.dom;
    cache.spans.clear();
    cache.values.clear();
    for (const auto& [key, raw] : out.members) {
        cache.spans.emplace_back(static_cast<std::size_t>(raw.data() - text.data()), raw.size());
    }
    for (const auto& m : root.GetObject()) {
        cache.values.push_back(&m.value);
    }
    cache.valid = cache.values.size() == cache.spans.size();
}

}  // namespace

std::optional<Value> parseValue(std::string_view text) {
    std::optional<Value> out;
    const bool ok = detail::walk(
        text,
        [](void* ctx, detail::Node root) {
            *static_cast<std::optional<Value>*>(ctx) = domToValue(domOf(root));
        },
        &out);
    if (!ok) {
        return std::nullopt;
    }
    return out;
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

}  // namespace

std::optional<TopLevel> topLevelOf(std::string_view text) {
    rapidjson::MemoryStream bytes(text.data(), text.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> in(bytes);
    TopLevelEvents events;
    rapidjson::Reader reader;
    const auto parsed = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(in, events);
    if (!parsed.IsError() || !repairable(parsed.Code())) {
        return parsed.IsError() ? std::nullopt : events.top;
    }
    // A number beyond a double or a string to mend: the document reader repairs those.
    std::optional<TopLevel> top;
    detail::walk(
        text,
        [](void* ctx, detail::Node root) {
            const detail::Kind k = detail::kindOf(root);
            *static_cast<std::optional<TopLevel>*>(ctx) = k == detail::Kind::Array ? TopLevel::Array
                                                          : k == detail::Kind::Object
                                                              ? TopLevel::Object
                                                              : TopLevel::Other;
        },
        &top);
    return top;
}

std::optional<std::string_view> RawMembers::find(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key) {
            return it->second;
        }
    }
    return std::nullopt;
}

RawMembers rawMembers(std::string_view text) {
    RawMembers out;
    Lease lease(text.size(), tlsEnvelope);
    EnvelopeCache& cache = tlsEnvelopeCache;
    if (lease.kept()) {
        cache.valid = false;  // the parse below replaces the one it describes
    }
    out.validJson = parseDom(lease, text, true);
    const Dom& root = *lease.get().dom;
    if (!out.validJson || !root.IsObject()) {
        return out;
    }
    out.isObject = true;
    // The text is valid JSON: each key starts past the comma and white space after the previous
    // value (or the brace), each value past the colon and white space after its key.
    constexpr std::string_view kSpace = " \t\r\n";
    const std::vector<std::size_t>& ends = lease.get().marks;
    std::size_t nextEnd = 0;
    std::size_t at = skipOver(text, 0, kSpace) + 1;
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
    if (lease.kept() && text.size() >= kReuseMin) {
        keepEnvelope(cache, lease.get(), out, text);
    }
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

bool walk(std::string_view text, RootFn fn, void* ctx) {
    EnvelopeCache& cache = tlsEnvelopeCache;
    if (text.size() >= kReuseMin && cache.valid && !tlsEnvelope.busy) {
        const char* kept = tlsEnvelope.set->original.data();
        for (std::size_t i = 0; i < cache.spans.size(); ++i) {
            const auto [offset, length] = cache.spans[i];
            if (length == text.size() && std::memcmp(kept + offset, text.data(), length) == 0) {
                tlsEnvelope.busy = true;  // keeps the parse alive until fn is done with it
                fn(ctx, nodeOf(*cache.values[i]));
                tlsEnvelope.busy = false;
                return true;
            }
        }
    }
    Lease lease(text.size(), tlsGeneral);
    if (!parseDom(lease, text, false)) {
        return false;
    }
    fn(ctx, nodeOf(*lease.get().dom));
    return true;
}

Kind kindOf(Node n) {
    const Dom& d = domOf(n);
    switch (d.GetType()) {
        case rapidjson::kNullType:
            return Kind::Null;
        case rapidjson::kFalseType:
        case rapidjson::kTrueType:
            return Kind::Bool;
        case rapidjson::kNumberType:
            return d.IsDouble() ? Kind::Number : Kind::Integer;
        case rapidjson::kStringType:
            return Kind::String;
        case rapidjson::kArrayType:
            return Kind::Array;
        case rapidjson::kObjectType:
            return Kind::Object;
    }
    return Kind::Null;
}

std::string_view kindName(Node n) {
    switch (kindOf(n)) {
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

bool readString(Node n, std::string& out) {
    const Dom& d = domOf(n);
    if (!d.IsString()) {
        return false;
    }
    out.assign(d.GetString(), d.GetStringLength());
    return true;
}

bool readInt64(Node n, std::int64_t& out) {
    const Dom& d = domOf(n);
    if (d.IsDouble() || !d.IsInt64()) {
        return false;  // a fraction, an exponent form or an integer beyond 64 bits
    }
    out = d.GetInt64();
    return true;
}

bool readBool(Node n, bool& out) {
    const Dom& d = domOf(n);
    if (!d.IsBool()) {
        return false;
    }
    out = d.GetBool();
    return true;
}

bool readDouble(Node n, double& out) {
    const Dom& d = domOf(n);
    if (!d.IsNumber()) {
        return false;
    }
    out = d.GetDouble();  // converts the integer forms as well
    return true;
}

Value toValue(Node n) {
    return domToValue(domOf(n));
}

std::string numberText(Node n) {
    const Dom& d = domOf(n);
    std::string out;
    if (d.IsDouble() || !d.IsNumber()) {
        double v = 0;
        readDouble(n, v);
        appendNumber(out, v);
    } else if (d.IsInt64()) {
        appendInteger(out, d.GetInt64());
    } else {
        out = std::to_string(d.GetUint64());
    }
    return out;
}

std::size_t arraySize(Node array) {
    const Dom& d = domOf(array);
    return d.IsArray() ? d.Size() : 0;
}

void forEachElement(Node array, ElementFn fn, void* ctx) {
    const Dom& d = domOf(array);
    if (!d.IsArray()) {
        return;
    }
    for (const Dom& x : d.GetArray()) {
        fn(ctx, nodeOf(x));
    }
}

void forEachMember(Node object, MemberFn fn, void* ctx) {
    const Dom& d = domOf(object);
    if (!d.IsObject()) {
        return;
    }
    for (const auto& m : d.GetObject()) {
        fn(ctx, std::string_view(m.name.GetString(), m.name.GetStringLength()), nodeOf(m.value));
    }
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
