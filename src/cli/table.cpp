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

std::string formatTable(const Table& table) {
    std::vector<std::vector<std::string>> lines;
    lines.reserve(table.rows.size() + 1);
    lines.push_back(table.headers);
    lines.insert(lines.end(), table.rows.begin(), table.rows.end());
    std::vector<std::size_t> widths(table.headers.size(), 0);
    for (auto& line : lines) {
        line.resize(widths.size());
        for (std::size_t c = 0; c < line.size(); ++c) {
            line[c] = line[c].empty() ? std::string(kEmpty) : cleanCell(line[c]);
            widths[c] = std::max(widths[c], width(line[c]));
        }
    }
    std::string out;
    for (const auto& line : lines) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            if (c != 0) {
                text.append(2, ' ');
            }
            text += line[c];
            if (c + 1 < line.size()) {
                text.append(widths[c] - width(line[c]), ' ');
            }
        }
        text.erase(text.find_last_not_of(' ') + 1);
        out += text;
        out += '\n';
    }
    return out;
}

}  // namespace vantro::cli
