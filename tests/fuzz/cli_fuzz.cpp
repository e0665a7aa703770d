// The vantro tool's hand-written text handling. The input is NUL-separated words: the first
// half is a command line for parseArguments, which never fails other than with an error value;
// the words are also the cells of a three-column table from the API, whose formatted text holds
// no control character but its line ends, is valid UTF-8, and has one line per row.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/table.hpp"
#include "common/utf8.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void checkTableText(const std::string& text, std::size_t rows) {
    std::size_t lines = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t rune = 0;
        const std::size_t len = vantro::decodeRune(text, i, rune);
        check(len != 0);
        if (rune == '\n') {
            check(i == 0 || text[i - 1] != ' ');
            ++lines;
        } else {
            check(rune >= 0x20 && (rune < 0x7F || rune >= 0xA0));
        }
        i += len;
    }
    check(lines == rows + 1 && !text.empty() && text.back() == '\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        words.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const std::vector<std::string_view> args(words.begin(), words.begin() + words.size() / 2);
    const auto parsed = vantro::cli::parseArguments(args, [](const char*) { return nullptr; });
    check(parsed || !parsed.error().text().empty());

    vantro::cli::Table table{{"ID", "NAME", "STATE"}, {}};
    for (std::size_t k = 0; k < words.size(); k += 3) {
        auto& row = table.rows.emplace_back();
        for (std::size_t c = k; c < std::min(k + 3, words.size()); ++c) {
            row.emplace_back(words[c]);
        }
    }
    checkTableText(vantro::cli::formatTable(table), table.rows.size());
    return 0;
}
