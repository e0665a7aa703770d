#include "cli/table.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "common/utf8.hpp"

namespace vantro::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEmpty = "-";

bool isControl(std::uint32_t rune) {
    return rune < 0x20 || (rune >= 0x7F && rune < 0xA0);
}

// Code points of text that cleanCell has made valid UTF-8.
std::size_t width(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

std::string cleanCell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t rune = 0;
        const std::size_t len = decodeRune(text, i, rune);
        if (len == 0 || isControl(rune)) {
            out += kReplacement;
            i += len == 0 ? 1 : len;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

namespace {

// Column c of a line as the table shows it: cleaned, and "-" when it is empty or missing.
std::string shown(const std::vector<std::string>& line, std::size_t c) {
    return c >= line.size() || line[c].empty() ? std::string(kEmpty) : cleanCell(line[c]);
}

}  // namespace

// The cells are measured first and cleaned as each line is written, so that a table of many
// rows is not held twice.
std::string formatTable(const Table& table) {
    const std::size_t columns = table.headers.size();
    std::vector<std::size_t> widths(columns, 0);
    const auto measure = [&](const std::vector<std::string>& line) {
        for (std::size_t c = 0; c < columns; ++c) {
            widths[c] = std::max(widths[c], width(shown(line, c)));
        }
    };
    measure(table.headers);
    std::for_each(table.rows.begin(), table.rows.end(), measure);
    std::string out;
    std::string cell;
    const auto write = [&](const std::vector<std::string>& line) {
        const std::size_t start = out.size();
        for (std::size_t c = 0; c < columns; ++c) {
            if (c != 0) {
                out.append(2, ' ');
            }
            cell = shown(line, c);
            out += cell;
            if (c + 1 < columns) {
                out.append(widths[c] - width(cell), ' ');
            }
        }
        const std::size_t last = out.find_last_not_of(' ');
        out.resize(last == std::string::npos || last < start ? start : last + 1);
        out += '\n';
    };
    write(table.headers);
    std::for_each(table.rows.begin(), table.rows.end(), write);
    return out;
}

}  // namespace vantro::cli
