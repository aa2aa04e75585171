// The day window of `work check`: a UTC day for --date, else the local day
// at the offset in force now, always 86,400,000 ms long.
#include <gtest/gtest.h>

#include "commands/work/work.hpp"

namespace VORN_UNITY_ID {

using vorn::commands::work::check::window_for;

constexpr std::int64_t kHour = 3600000;
constexpr std::int64_t kApr30 = 1714435200000;  // 2024-04-30T00:00:00Z
constexpr std::int64_t kMay1 = kApr30 + 24 * kHour;

TEST(WorkCheckWindow, LocalDayAtTheOffsetInForce) {
  const struct {
    const char* label;
    std::int64_t now;
    std::optional<std::int32_t> offset;
    std::int64_t start;
  } rows[] = {
      // 00:30 on 1 May at UTC+02:00 is 22:30 UTC on 30 April.
      {"+02:00 just after midnight", kApr30 + 22 * kHour + kHour / 2, 7200, kApr30 + 22 * kHour},
      {"no offset: the UTC day", kApr30 + 22 * kHour + kHour / 2, std::nullopt, kApr30},
      {"-05:00 late evening", kMay1 + 4 * kHour, -18000, kApr30 + 5 * kHour},
      {"exactly local midnight", kApr30 + 22 * kHour, 7200, kApr30 + 22 * kHour},
      {"one ms before local midnight", kApr30 + 22 * kHour - 1, 7200, kApr30 - 2 * kHour},
      // Spring forward in Berlin (2024-03-31, a 23-hour day): noon at +02:00.
      {"23-hour day", 1711879200000, 7200, 1711836000000},
      // Fall back (2024-10-27, a 25-hour day): noon at +01:00.
      {"25-hour day", 1730026800000, 3600, 1729983600000},
      {"before 1970", -kHour / 2, 0, -24 * kHour},
  };
  for (const auto& row : rows) {
    auto w = window_for(std::nullopt, row.now, row.offset);
    ASSERT_TRUE(w) << row.label;
    EXPECT_EQ(w->start, row.start) << row.label;
    EXPECT_EQ(w->end, row.start + 24 * kHour) << row.label;
    EXPECT_EQ(w->label, "today");
  }
}

TEST(WorkCheckWindow, DateIsTheUtcDayWhateverTheClock) {
  auto w = window_for("2024-05-01", 0, 7200);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->start, kMay1);
  EXPECT_EQ(w->end, kMay1 + 24 * kHour);
  EXPECT_EQ(w->label, "2024-05-01");
  EXPECT_EQ(window_for("1969-12-31", 0, 0)->start, -24 * kHour);
  EXPECT_EQ(window_for("2024-02-29", 0, 0)->start, 1709164800000);
  EXPECT_EQ(window_for("2023-02-29", 0, 0).error(),
            "--date `2023-02-29` not YYYY-MM-DD: invalid day: 29 does not exist in 2023-02");
  EXPECT_EQ(window_for("2024-04-31", 0, 0).error(),
            "--date `2024-04-31` not YYYY-MM-DD: invalid day: 31 does not exist in 2024-04");
  EXPECT_EQ(window_for("2024-04-00", 0, 0).error(),
            "--date `2024-04-00` not YYYY-MM-DD: invalid day: 0 does not exist in 2024-04");
  EXPECT_FALSE(window_for("", 0, 0));
}

}  // namespace
