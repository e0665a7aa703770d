// The aligned tables the tool prints: one header row, one row per record, columns padded to
// their widest cell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantro::cli {

struct Table {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;  // each as long as headers
};

// Columns are two spaces apart and no line ends in spaces; an empty cell shows as "-". Widths count
// code points, so that a name with accents keeps its column. A control character or an invalid
// UTF-8 byte in a cell is shown as U+FFFD: text from the API must not move the cursor or break a
// row in two.
std::string formatTable(const Table& table);

// A cell's text as formatTable shows it.
std::string cleanCell(std::string_view text);

}  // namespace vantro::cli
