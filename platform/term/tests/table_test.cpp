#include "platform/term/table.hpp"

#include <gtest/gtest.h>

namespace {

using platform::term::Table;

TEST(Table, BordersHeaderRuleAndRowSeparators) {
  Table table({"#", "ID", "Title"});
  table.add_row({"1", "DEMO-10", "Fix login"});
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
  EXPECT_EQ(table.render(),
            "+------+---------+\n"
            "| NAME | DEFAULT |\n"
            "+================+\n"
            "+------+---------+");
}

TEST(Table, WidthCountsDisplayColumns) {
  Table table({"A", "B"});
  table.add_row({"日本", "é"});  // two wide characters; e with a combining accent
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

}  // namespace
