// simdjson behind the opaque node handles of document.hpp.
#include "json/document.hpp"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "json/text.hpp"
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

// One parser per thread, reused so that its buffers are allocated once; a walk started inside
// another walk gets a parser of its own.
struct ParserSlot {
    simdjson::dom::parser parser;
    bool busy = false;
};

thread_local ParserSlot tlsParser;

class ParserLease {
  public:
    ParserLease() {
        if (!tlsParser.busy) {
            tlsParser.busy = true;
            parser_ = &tlsParser.parser;
            shared_ = true;
        } else {
            own_ = std::make_unique<simdjson::dom::parser>();
            parser_ = own_.get();
        }
    }
    ~ParserLease() {
        if (shared_) {
            tlsParser.busy = false;
        }
    }
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;
    simdjson::dom::parser& get() { return *parser_; }

  private:
    simdjson::dom::parser* parser_ = nullptr;
    std::unique_ptr<simdjson::dom::parser> own_;
    bool shared_ = false;
};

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

// ---- raw member spans of a document already known to be valid JSON ----

std::size_t skipSpace(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) {
        ++i;
    }
    return i;
}

// s[i] is the opening quote; returns the index after the closing quote.
std::size_t skipString(std::string_view s, std::size_t i) {
    ++i;
    for (;;) {
        const void* q = std::memchr(s.data() + i, '"', s.size() - i);
        if (q == nullptr) {
            return s.size();
        }
        std::size_t at = static_cast<std::size_t>(static_cast<const char*>(q) - s.data());
        std::size_t backslashes = 0;
        while (at - backslashes > i && s[at - backslashes - 1] == '\\') {
            ++backslashes;
        }
        i = at + 1;
        if (backslashes % 2 == 0) {
            return i;
        }
    }
}

// s[i] starts a value; returns the index just after it.
std::size_t skipValue(std::string_view s, std::size_t i) {
    if (s[i] == '"') {
        return skipString(s, i);
    }
    if (s[i] != '{' && s[i] != '[') {
        while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' &&
               s[i] != '\n' && s[i] != '\r' && s[i] != '\t') {
            ++i;
        }
        return i;
    }
    std::size_t depth = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            i = skipString(s, i);
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        }
        ++i;
    }
    return i;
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
    bool isObject = false;
    out.validJson = detail::walk(
        text,
        [](void* ctx, detail::Node root) {
            *static_cast<bool*>(ctx) = toElement(root).type() == element_type::OBJECT;
        },
        &isObject);
    if (!out.validJson || !isObject) {
        return out;
    }
    out.isObject = true;
    // The document is valid, so a plain scan of its top level cannot go astray.
    std::size_t i = skipSpace(text, 0) + 1;
    for (;;) {
        i = skipSpace(text, i);
        if (i >= text.size() || text[i] != '"') {
            break;
        }
        const std::size_t keyEnd = skipString(text, i);
        std::string_view rawKey = text.substr(i, keyEnd - i);
        std::string key;
        if (rawKey.find('\\') == std::string_view::npos) {
            key.assign(rawKey.substr(1, rawKey.size() - 2));
        } else if (auto v = parseValue(rawKey); v && v->get<std::string>() != nullptr) {
            key = *v->get<std::string>();
        }
        i = skipSpace(text, keyEnd) + 1;  // the colon
        i = skipSpace(text, i);
        const std::size_t valueEnd = skipValue(text, i);
        out.members.emplace_back(std::move(key), text.substr(i, valueEnd - i));
        i = skipSpace(text, valueEnd);
        if (i >= text.size() || text[i] != ',') {
            break;
        }
        ++i;
    }
    return out;
}

namespace detail {

bool walk(std::string_view text, RootFn fn, void* ctx) {
    ParserLease lease;
    element root;
    if (lease.get().parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) {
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
    out.assign(s);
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

int FieldIndex::find(std::string_view key, std::size_t hint) const {
    const std::size_t n = keys_.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = (hint + k) % n;
        if (keys_[at] == key) {
            return static_cast<int>(at);
        }
    }
    for (std::size_t at = 0; at < n; ++at) {
        if (equalFold(keys_[at], key)) {
            return static_cast<int>(at);
        }
    }
    return -1;
}

}  // namespace detail
}  // namespace vantro::json
