/*
 * Checks the text tables of the command line: the padding and placeholders of formatTable, and how
 * cleanCell replaces characters that would disturb the terminal or the layout.
 */
#include "cli/table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantro::cli {
namespace {

TEST(FormatTableTest, AlignsColumns) {
    struct Case {
        std::string name;
        Table table;
        std::string want;
    };
    // Columns are two spaces apart. The accented word is five bytes but four code points, so it
    // fills the four-wide NAME column without widening it.
    const Case cases[] = {
        {"no rows", {{"ID", "NAME"}, {}}, "ID  NAME\n"},
        {"widest cell sets the column",
         {{"ID", "NAME", "CPUS"}, {{"1", "small", "1"}, {"22", "x", "16"}}},
         "ID  NAME   CPUS\n"
         "1   small  1\n"
         "22  x      16\n"},
        {"empty cells show a dash, last column unpadded",
         {{"ID", "NAME"}, {{"", "long name"}, {"abc", ""}}},
         "ID   NAME\n"
         "-    long name\n"
         "abc  -\n"},
        {"short row filled with dashes", {{"A", "B"}, {{"x"}}}, "A  B\nx  -\n"},
        {"width counts code points",
         {{"NAME", "ZONE"}, {{"caf\xc3\xa9", "z1"}, {"tea", "z2"}}},
         "NAME  ZONE\n"
         "caf\xc3\xa9  z1\n"
         "tea   z2\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatTable(c.table), c.want) << c.name;
    }
}

TEST(CleanCellTest, ReplacesWhatWouldBreakTheTable) {
    struct Case {
        std::string in;
        std::string want;
    };
    // The two-byte C1 control gives one U+FFFD, while the two bytes of the cut-off sequence give
    // one each. Of the escape sequence only the ESC byte is replaced; [2J stays as ordinary text.
    const Case cases[] = {
        {"plain", "plain"},
        {"two\nlines", "two\xEF\xBF\xBDlines"},
        {"\x1b[2Jclear", "\xEF\xBF\xBD[2Jclear"},
        {"tab\there", "tab\xEF\xBF\xBDhere"},
        {"del\x7f", "del\xEF\xBF\xBD"},
        {"c1\xc2\x9b", "c1\xEF\xBF\xBD"},          // CSI as a C1 control
        {"bad\xff byte", "bad\xEF\xBF\xBD byte"},  // not UTF-8
        {"cut\xe2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xe2\x82\xac euro", "\xe2\x82\xac euro"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanCell(c.in), c.want) << c.in;
    }
}

}  // namespace
}  // namespace vantro::cli
