// Unicode simple case folding over UTF-8 text, table-driven (casefold_table.inc).
#include "common/case_fold.hpp"

#include "common/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vantro {
namespace {

// One table row: code point `from` folds to `to`.
struct FoldPair {
    std::uint32_t from;
    std::uint32_t to;
};

constexpr FoldPair kFolds[] = {
#include "common/casefold_table.inc"
};

// foldRune searches the table by halves, which finds rows only while they are ordered by `from`; a
// misordered table fails the build.
static_assert(std::is_sorted(std::begin(kFolds), std::end(kFolds),
                             [](const FoldPair& a, const FoldPair& b) { return a.from < b.from; }));

std::uint32_t foldRune(std::uint32_t r) {
    if (r < 0x80) {
        // ASCII folds to upper case without the table: 'k' (0x6B) less 0x20 gives 'K' (0x4B).
        return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
    }
    const auto* it =
        std::lower_bound(std::begin(kFolds), std::end(kFolds), r,
                         [](const FoldPair& p, std::uint32_t v) { return p.from < v; });
    // lower_bound may stop at the next larger row, so only an exact match folds; a code point
    // without a row stands for itself.
    return (it != std::end(kFolds) && it->from == r) ? it->to : r;
}

// Lies above U+10FFFF, so no decoded code point can equal it.
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at s[i], advancing i; a byte that does not start a valid sequence is
// returned as kInvalid with its own value in `byte`, and i advances by one.
std::uint32_t nextRune(std::string_view s, std::size_t& i, unsigned char& byte) {
    byte = static_cast<unsigned char>(s[i]);
    std::uint32_t r = 0;
    const std::size_t len = decodeRune(s, i, r);
    if (len == 0) {
        ++i;
        return kInvalid;
    }
    i += len;
    return r;
}

// Expects a code point, never kInvalid. For example, U+00C9 is written as the two bytes 0xC3 0x89.
void appendRune(std::string& out, std::uint32_t r) {
    if (r < 0x80) {
        out += static_cast<char>(r);
    } else if (r < 0x800) {
        out += static_cast<char>(0xC0 | (r >> 6));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
        out += static_cast<char>(0xE0 | (r >> 12));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (r >> 18));
        out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (r & 0x3F));
    }
}

}  // namespace

bool equalFold(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char ba = 0;
        unsigned char bb = 0;
        const std::uint32_t ra = nextRune(a, i, ba);
        const std::uint32_t rb = nextRune(b, j, bb);
        if (ra == kInvalid || rb == kInvalid) {
            // A stray byte matches only the same stray byte; against a valid code point ra and rb
            // already differ.
            if (ra != rb || ba != bb) {
                return false;
            }
            continue;
        }
        // Equal code points skip both lookups.
        if (ra != rb && foldRune(ra) != foldRune(rb)) {
            return false;
        }
    }
    // Both must be used up, or a prefix would match. Byte lengths cannot be compared beforehand:
    // "K" has one byte, the Kelvin sign three.
    return i == a.size() && j == b.size();
}

std::string foldKey(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char byte = 0;
        const std::uint32_t r = nextRune(s, i, byte);
        if (r == kInvalid) {
            // Kept raw, so that keys differ wherever equalFold tells stray bytes apart.
            out += static_cast<char>(byte);
        } else {
            appendRune(out, foldRune(r));
        }
    }
    return out;
}

}  // namespace vantro
