/*
 * Tests two issue-attachment helpers: format_size, which renders a byte count as B, KB, MB or GB,
 * and is_plain_file_name, which accepts a name only if it is a single component that stays in its
 * directory.
 */
#include "commands/issue/attachment.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace VORN_UNITY_ID {

using vorn::commands::issue::attachment::format_size;
using vorn::commands::issue::attachment::is_plain_file_name;

TEST(FormatSize, StepsByPowersOf1024UpToGigabytes) {
  struct Case {
    std::int64_t bytes;
    std::string want;
  };
  // Below 1024 the count is printed as whole bytes. Each unit then spans 1024 of the one below,
  // with two decimals. 1048575 / 1024 = 1023.999 rounds up to "1024.00 KB" instead of moving on to
  // MB, and GB is the last unit, so 5 << 40 shows as 5120.00 GB. Negative counts show "0 B".
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1152, "1.12 KB"},  // 1.125: the tie goes to the even digit
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.00 GB"},
      {5LL << 40, "5120.00 GB"},
      {-1, "0 B"},
      {INT64_MIN, "0 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.want) << c.bytes;
}

TEST(PlainFileName, OnlyOneComponentThatStaysInTheDirectory) {
  struct Case {
    std::string name;
    bool plain;
  };
  // Rejected: empty, "." and "..", any / or backslash, any colon, NUL, C0 controls, DEL and C1
  // controls such as U+0085. Other UTF-8 is accepted, including leading dots and U+00A0.
  const Case cases[] = {
      {"report.pdf", true},
      {"Screen Shot 2024.png", true},
      {".hidden", true},
      {"...", true},
      {"d\xC3\xA9j\xC3\xA0 vu.txt", true},  // UTF-8 letters are fine
      {"\xC2\xA0nbsp", true},               // U+00A0 is no control
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"/etc/x", false},
      {"a/b", false},
      {"dir/", false},
      {"C:\\x", false},
      {"..\\x", false},
      {"a:b", false},
      {"C:", false},
      {std::string("a\0b", 3), false},
      {"line\nbreak", false},
      {"tab\there", false},
      {"esc\x1B[31m", false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},  // U+0085, NEXT LINE
  };
  for (const auto& c : cases) EXPECT_EQ(is_plain_file_name(c.name), c.plain) << c.name;
}

}  // namespace
