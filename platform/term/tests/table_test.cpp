/*
 * Checks Table's layout: borders, the '=' rule under the header, separators between body rows, a
 * header-only table, widths in display columns, multi-line cells, and fitting a width by shrinking
 * and wrapping the widest column.
 */
#include "platform/term/table.hpp"

#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

using platform::term::Table;

TEST(Table, BordersHeaderRuleAndRowSeparators) {
  Table table({"#", "ID", "Title"});
  table.add_row({"1", "DEMO-10", "Fix login"});
  // An empty cell still pads to its column's width.
  table.add_row({"2", "A-9", ""});
  EXPECT_EQ(table.render(),
            "+---+---------+-----------+\n"
            "| # | ID      | Title     |\n"
            "+=========================+\n"
            "| 1 | DEMO-10 | Fix login |\n"
            "|---+---------+-----------|\n"
            "| 2 | A-9     |           |\n"
            "+---+---------+-----------+");
}

TEST(Table, WithoutRowsShowsHeaderBetweenBorders) {
  Table table({"NAME", "DEFAULT"});
  // With no rows there is no separator, only the header between rules.
  EXPECT_EQ(table.render(),
            "+------+---------+\n"
            "| NAME | DEFAULT |\n"
            "+================+\n"
            "+------+---------+");
}

TEST(Table, WidthCountsDisplayColumns) {
  Table table({"A", "B"});
  table.add_row({"日本", "é"});  // two wide characters; e with a combining accent
  // 日本 takes four columns and é one, though their bytes number six and three.
  EXPECT_EQ(table.render(),
            "+------+---+\n"
            "| A    | B |\n"
            "+==========+\n"
            "| 日本 | é |\n"
            "+------+---+");
}

TEST(Table, MultiLineCellsTakeSeveralLines) {
  Table table({"K", "V"});
  table.add_row({"x", "one\ntwo"});
  EXPECT_EQ(table.render(),
            "+---+-----+\n"
            "| K | V   |\n"
            "+=========+\n"
            "| x | one |\n"
            "|   | two |\n"
            "+---+-----+");
}

TEST(Table, FitsAWidthByWrappingTheWidestColumns) {
  Table table({"ID", "SUMMARY"});
  table.add_row({"A-1", "Login fails on Safari"});
  table.add_row({"A-2", "Supercalifragilistic"});
  // Unfitted widths are {3, 21} for a total of 31; at 20 SUMMARY shrinks to 10, so the long word
  // is cut there.
  EXPECT_EQ(table.render(20),
            "+-----+------------+\n"
            "| ID  | SUMMARY    |\n"
            "+==================+\n"
            "| A-1 | Login      |\n"
            "|     | fails on   |\n"
            "|     | Safari     |\n"
            "|-----+------------|\n"
            "| A-2 | Supercalif |\n"
            "|     | ragilistic |\n"
            "+-----+------------+");
  // 0 means no limit, 200 and 31 need no fitting, and 8 is below the frame of 7 plus one per
  // column.
  for (std::size_t width : {0, 200, 31, 8}) EXPECT_EQ(table.render(width), table.render()) << width;
  for (const auto& line : [&] {
         std::vector<std::string> lines;
         // At 12 the columns shrink to {2, 3}; every line is ASCII, so its byte size is its width.
         std::string all = table.render(12), cur;
         for (char c : all) c == '\n' ? (lines.push_back(cur), cur.clear()) : cur.push_back(c);
         lines.push_back(cur);
         return lines;
       }())
    EXPECT_EQ(line.size(), 12u) << line;
}

}  // namespace
