// simdjson behind the opaque node handles of document.hpp.
#include "json/document.hpp"

#include <simdjson.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>
#include <type_traits>
#include <vector>

#include "json/text.hpp"
#include "json/utf8.hpp"
#include "json/writer.hpp"

namespace vantro::json {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

static_assert(sizeof(element) <= sizeof(detail::Node));
static_assert(std::is_trivially_copyable_v<element>);

element toElement(detail::Node n) {
    element e;
    std::memcpy(static_cast<void*>(&e), n.bytes, sizeof e);
    return e;
}

detail::Node toNode(element e) {
    detail::Node n{};
    std::memcpy(n.bytes, static_cast<const void*>(&e), sizeof e);
    return n;
}

// A parser and its padded input buffer, kept per thread and reused so that large replies do not
// pay for fresh allocations on every parse. A walk inside another walk gets a parser of its own,
// and so does a document too large to keep buffers for.
struct ParserSet {
    simdjson::dom::parser dom;
    std::vector<char> padded;
};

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
    Lease(std::size_t size, Slot& slot) {
        if (!slot.busy && size <= kRetainLimit) {
            if (!slot.set) {
                slot.set = std::make_unique<ParserSet>();
            }
            set_ = slot.set.get();
            slot.busy = true;
            slot_ = &slot;
        } else {
            own_ = std::make_unique<ParserSet>();
            set_ = own_.get();
        }
    }
    ~Lease() {
        if (slot_ != nullptr) {
            slot_->busy = false;
        }
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ParserSet& get() { return *set_; }
    bool kept() const { return slot_ != nullptr; }

    // A copy of text followed by the zeroed padding the parser reads past the end.
    char* pad(std::string_view text) {
        std::vector<char>& b = set_->padded;
        if (b.size() < text.size() + simdjson::SIMDJSON_PADDING) {
            b.resize(text.size() + simdjson::SIMDJSON_PADDING);
        }
        if (!text.empty()) {
            std::memcpy(b.data(), text.data(), text.size());
        }
        std::memset(b.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return b.data();
    }

  private:
    ParserSet* set_ = nullptr;
    std::unique_ptr<ParserSet> own_;
    Slot* slot_ = nullptr;
};

// The last envelope parsed on this thread: where each member's raw text lies in the envelope
// parser's buffer, and its parsed value. A service decoding the reply's "data" then walks the
// value already parsed (after a byte comparison proves the text the same) instead of parsing it
// a second time.
struct EnvelopeCache {
    bool valid = false;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset and length
    std::vector<element> values;
};

thread_local EnvelopeCache tlsEnvelopeCache;

constexpr std::size_t kReuseMin = 64 * 1024;  // below this a fresh parse costs less than a lookup

// ---- what Go's decoder accepts and simdjson does not ----
//
// Go reads a number of any size (a field that cannot hold it is left empty) and turns a lone
// surrogate escape or a byte that is not UTF-8 into U+FFFD; simdjson refuses the whole document.
// After such a refusal the copy is rewritten in place, each change keeping every length and
// position (so raw member text is still taken from the original), and parsed again. A byte that
// is not UTF-8 has no room for U+FFFD: where values are read, the copy is then written out once
// more with the three bytes of U+FFFD in its place; where only positions count, it becomes "?".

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
            if (i + 5 < n && buf[i + 1] == 'u') {
                const int cp = hex4(buf + i + 2);
                const bool high = cp >= 0xD800 && cp <= 0xDBFF;
                if (high && i + 11 < n && buf[i + 6] == '\\' && buf[i + 7] == 'u') {
                    const int low = hex4(buf + i + 8);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        i += 12;
                        continue;
                    }
                }
                if (high || (cp >= 0xDC00 && cp <= 0xDFFF)) {
                    std::memcpy(buf + i, "\\ufffd", 6);
                    changed = true;
                }
                i += 6;
                continue;
            }
            i += 2;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::uint32_t rune = 0;
            const std::size_t len = decodeRune(std::string_view(buf, n), i, rune);
            if (len == 0) {
                buf[i] = '?';
                stray.push_back(i);
                changed = true;
                i += 1;
            } else {
                i += len;
            }
            continue;
        }
        ++i;
    }
    return n;
}

// A number token that is valid JSON but beyond what simdjson holds is written as the double Go
// would read (or as null past the double range), padded with spaces to its own length.
void fixNumber(char* p, std::size_t len, bool& changed) {
    std::size_t k = p[0] == '-' ? 1 : 0;
    const std::size_t intStart = k;
    if (k >= len || !isDigit(p[k]) || (p[k] == '0' && k + 1 < len && isDigit(p[k + 1]))) {
        return;
    }
    while (k < len && isDigit(p[k])) {
        ++k;
    }
    const std::size_t intDigits = k - intStart;
    bool integral = true;
    if (k < len && p[k] == '.') {
        integral = false;
        const std::size_t frac = ++k;
        while (k < len && isDigit(p[k])) {
            ++k;
        }
        if (k == frac) {
            return;
        }
    }
    if (k < len && (p[k] == 'e' || p[k] == 'E')) {
        integral = false;
        ++k;
        if (k < len && (p[k] == '+' || p[k] == '-')) {
            ++k;
        }
        const std::size_t exp = k;
        while (k < len && isDigit(p[k])) {
            ++k;
        }
        if (k == exp) {
            return;
        }
    }
    if (k != len) {
        return;  // not a JSON number: left for the parser to refuse
    }
    if (integral) {
        const std::string_view digits(p + intStart, intDigits);
        const std::string_view limit = p[0] == '-' ? "9223372036854775808" : "18446744073709551615";
        if (digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit)) {
            return;  // simdjson holds it
        }
    }
    double d = 0;
    const auto res = std::from_chars(p, p + len, d);
    std::string out;
    const std::string_view token(p, len);
    const std::size_t e = token.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < len && token[e + 1] == '-';
    if (res.ec == std::errc::result_out_of_range && !tiny) {
        out = "null";
    } else if (res.ec != std::errc()) {
        return;  // an underflow simdjson reads as zero itself
    } else if (integral) {
        char sci[64];
        const auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
        const std::string_view form(sci, static_cast<std::size_t>(r.ptr - sci));
        const std::size_t at = form.find('e');
        std::string mantissa;
        for (char c : form.substr(0, at)) {
            if (c != '.') {
                mantissa += c;
            }
        }
        const std::size_t nd = mantissa.size() - (mantissa[0] == '-' ? 1 : 0);
        const int exp10 = std::stoi(std::string(form.substr(at + 1)));
        out = mantissa + "e" + std::to_string(exp10 - static_cast<int>(nd) + 1);
    } else {
        return;  // a fraction within range is not what simdjson refused
    }
    if (out.size() > len) {
        return;
    }
    out.resize(len, ' ');
    std::memcpy(p, out.data(), len);
    changed = true;
}

bool fixForSimdjson(char* buf, std::size_t n, std::vector<std::size_t>& stray) {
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

// With keepPositions the parsed text has the positions of `text` (buf holds it), but a stray
// byte reads as "?"; without, every string reads as Go reads it.
bool parseDom(Lease& lease, std::string_view text, const char*& buf, element& root,
              bool keepPositions) {
    char* copy = lease.pad(text);
    buf = copy;
    simdjson::error_code err = lease.get().dom.parse(copy, text.size(), false).get(root);
    std::vector<std::size_t> stray;
    if ((err != simdjson::NUMBER_ERROR && err != simdjson::STRING_ERROR &&
         err != simdjson::UTF8_ERROR) ||
        !fixForSimdjson(copy, text.size(), stray)) {
        return err == simdjson::SUCCESS;
    }
    std::size_t size = text.size();
    if (!stray.empty() && !keepPositions) {
        std::string widened;
        widened.reserve(size + 2 * stray.size());
        std::size_t from = 0;
        for (std::size_t at : stray) {
            widened.append(copy + from, at - from);
            widened += "\xEF\xBF\xBD";
            from = at + 1;
        }
        widened.append(copy + from, size - from);
        copy = lease.pad(widened);
        buf = copy;
        size = widened.size();
    }
    return lease.get().dom.parse(copy, size, false).get(root) == simdjson::SUCCESS;
}

Value elementToValue(element e) {
    switch (e.type()) {
        case element_type::NULL_VALUE:
            return Value(nullptr);
        case element_type::BOOL:
            return Value(bool(e.get_bool().value_unsafe()));
        case element_type::INT64:
            return Value(double(e.get_int64().value_unsafe()));
        case element_type::UINT64:
            return Value(double(e.get_uint64().value_unsafe()));
        case element_type::DOUBLE:
            return Value(e.get_double().value_unsafe());
        case element_type::STRING:
            return Value(std::string(e.get_string().value_unsafe()));
        case element_type::ARRAY: {
            Value::Array a;
            const simdjson::dom::array arr = e.get_array().value_unsafe();
            a.reserve(arr.size());
            for (element x : arr) {
                a.push_back(elementToValue(x));
            }
            return Value(std::move(a));
        }
        case element_type::OBJECT: {
            Value::Object o;
            // A key given twice keeps its last value, as Go's decoder does.
            const simdjson::dom::object obj = e.get_object().value_unsafe();
            for (auto field : obj) {
                o.insert_or_assign(std::string(field.key), elementToValue(field.value));
            }
            return Value(std::move(o));
        }
    }
    return Value(nullptr);
}

// The end of a token, given the index of the structural character that follows it: back over
// white space.
std::size_t trimBack(const char* buf, std::size_t next) {
    while (next > 0 && (buf[next - 1] == ' ' || buf[next - 1] == '\n' || buf[next - 1] == '\r' ||
                        buf[next - 1] == '\t')) {
        --next;
    }
    return next;
}

}  // namespace

std::optional<Value> parseValue(std::string_view text) {
    std::optional<Value> out;
    const bool ok = detail::walk(
        text,
        [](void* ctx, detail::Node root) {
            *static_cast<std::optional<Value>*>(ctx) = elementToValue(toElement(root));
        },
        &out);
    if (!ok) {
        return std::nullopt;
    }
    return out;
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
    const char* buf = nullptr;
    element root;
    out.validJson = parseDom(lease, text, buf, root, true);
    if (!out.validJson || root.type() != element_type::OBJECT) {
        return out;
    }
    out.isObject = true;
    // The parse left the position of every structural character, string and scalar start
    // (outside strings) behind: the top-level members are found by walking those positions.
    const auto& impl = *lease.get().dom.implementation;
    const std::uint32_t* at = impl.structural_indexes.get();
    const std::size_t n = impl.n_structural_indexes;
    std::size_t k = 1;  // at[0] is the opening brace
    while (k + 2 < n && buf[at[k]] == '"') {
        const std::size_t keyStart = at[k];
        const std::string_view rawKey =
            text.substr(keyStart, trimBack(buf, at[k + 1]) - keyStart);  // up to the colon
        std::string key;
        if (rawKey.find('\\') == std::string_view::npos && validUtf8(rawKey)) {
            key.assign(rawKey.substr(1, rawKey.size() - 2));
        } else if (auto v = parseValue(rawKey); v && v->get<std::string>() != nullptr) {
            key = *v->get<std::string>();
        }
        k += 2;
        const std::size_t start = at[k];
        std::size_t end = 0;
        if (buf[start] == '{' || buf[start] == '[') {
            std::size_t depth = 0;
            do {
                const char c =
                    static_cast<char>(buf[at[k]] | 0x20);  // "[" and "]" fold to "{", "}"
                depth += c == '{' ? 1 : 0;
                depth -= c == '}' ? 1 : 0;
                ++k;
            } while (depth != 0 && k < n);
            end = at[k - 1] + 1;
        } else {
            ++k;
            end = trimBack(buf, k < n ? at[k] : text.size());
        }
        out.members.emplace_back(std::move(key), text.substr(start, end - start));
        if (k >= n || buf[at[k]] != ',') {
            break;
        }
        ++k;
    }
    if (lease.kept() && text.size() >= kReuseMin) {
        cache.spans.clear();
        cache.values.clear();
        for (const auto& [key, raw] : out.members) {
            cache.spans.emplace_back(static_cast<std::size_t>(raw.data() - text.data()),
                                     raw.size());
        }
        const simdjson::dom::object object = root.get_object().value_unsafe();
        for (auto field : object) {
            cache.values.push_back(field.value);
        }
        cache.valid = cache.values.size() == cache.spans.size();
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
        const char* kept = tlsEnvelope.set->padded.data();
        for (std::size_t i = 0; i < cache.spans.size(); ++i) {
            const auto [offset, length] = cache.spans[i];
            if (length == text.size() && std::memcmp(kept + offset, text.data(), length) == 0) {
                tlsEnvelope.busy = true;  // keeps the parse alive until fn is done with it
                fn(ctx, toNode(cache.values[i]));
                tlsEnvelope.busy = false;
                return true;
            }
        }
    }
    Lease lease(text.size(), tlsGeneral);
    const char* buf = nullptr;
    element root;
    if (!parseDom(lease, text, buf, root, false)) {
        return false;
    }
    fn(ctx, toNode(root));
    return true;
}

Kind kindOf(Node n) {
    switch (toElement(n).type()) {
        case element_type::NULL_VALUE:
            return Kind::Null;
        case element_type::BOOL:
            return Kind::Bool;
        case element_type::INT64:
        case element_type::UINT64:
            return Kind::Integer;
        case element_type::DOUBLE:
            return Kind::Number;
        case element_type::STRING:
            return Kind::String;
        case element_type::ARRAY:
            return Kind::Array;
        case element_type::OBJECT:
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
    std::string_view s;
    if (toElement(n).get_string().get(s) != simdjson::SUCCESS) {
        return false;
    }
    out = std::string(s);
    return true;
}

bool readInt64(Node n, std::int64_t& out) {
    const element e = toElement(n);
    if (e.type() != element_type::INT64) {
        return false;  // a fraction, an exponent form or an integer beyond 64 bits
    }
    out = e.get_int64().value_unsafe();
    return true;
}

bool readBool(Node n, bool& out) {
    return toElement(n).get_bool().get(out) == simdjson::SUCCESS;
}

bool readDouble(Node n, double& out) {
    const element e = toElement(n);
    switch (e.type()) {
        case element_type::INT64:
            out = double(e.get_int64().value_unsafe());
            return true;
        case element_type::UINT64:
            out = double(e.get_uint64().value_unsafe());
            return true;
        case element_type::DOUBLE:
            out = e.get_double().value_unsafe();
            return true;
        default:
            return false;
    }
}

Value toValue(Node n) {
    return elementToValue(toElement(n));
}

std::string numberText(Node n) {
    const element e = toElement(n);
    std::string out;
    switch (e.type()) {
        case element_type::INT64:
            appendInteger(out, e.get_int64().value_unsafe());
            break;
        case element_type::UINT64:
            out = std::to_string(e.get_uint64().value_unsafe());
            break;
        default: {
            double d = 0;
            readDouble(n, d);
            appendNumber(out, d);
        }
    }
    return out;
}

std::size_t arraySize(Node array) {
    simdjson::dom::array a;
    if (toElement(array).get_array().get(a) != simdjson::SUCCESS) {
        return 0;
    }
    return a.size();
}

void forEachElement(Node array, ElementFn fn, void* ctx) {
    simdjson::dom::array a;
    if (toElement(array).get_array().get(a) != simdjson::SUCCESS) {
        return;
    }
    for (element x : a) {
        fn(ctx, toNode(x));
    }
}

void forEachMember(Node object, MemberFn fn, void* ctx) {
    simdjson::dom::object o;
    if (toElement(object).get_object().get(o) != simdjson::SUCCESS) {
        return;
    }
    for (auto field : o) {
        fn(ctx, field.key, toNode(field.value));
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

FieldIndex::FieldIndex(std::vector<std::string_view> keys) : keys_(std::move(keys)) {
    asciiKeys_ = std::all_of(keys_.begin(), keys_.end(), isAscii);
}

int FieldIndex::search(std::string_view key, std::size_t hint) const {
    const std::size_t n = keys_.size();
    if (n == 0) {
        return -1;
    }
    for (std::size_t k = 0, at = hint % n; k < n; ++k, at = (at + 1 == n ? 0 : at + 1)) {
        if (keys_[at] == key) {
            return static_cast<int>(at);
        }
    }
    // Both sides ASCII: folding cannot change a length, and only letters fold.
    const bool ascii = asciiKeys_ && isAscii(key);
    for (std::size_t at = 0; at < n; ++at) {
        if (ascii ? asciiEqualFold(keys_[at], key) : equalFold(keys_[at], key)) {
            return static_cast<int>(at);
        }
    }
    return -1;
}

}  // namespace detail
}  // namespace vantro::json
