// Pure helpers: queries, durations, dates, value presentation, URLs.
#include <gtest/gtest.h>

#include "tallow/client.hpp"
#include "tallow/duration.hpp"
#include "tallow/output.hpp"
#include "tallow/query.hpp"

namespace VORN_UNITY_ID {

using nlohmann::ordered_json;
using std::nullopt;
using std::optional;
using std::string;

TEST(Helpers, BuildQuery) {
  struct Case {
    optional<string> sprint, assignee, type, board;
    bool resolved;
    string want;
  };
  // #Unresolved drops when resolved is true; an empty sprint or type counts as none; the board is
  // trimmed; a named assignee is written "for: " with a space, and "unassigned" as "assignee:
  // unassigned".
  const Case cases[] = {
      {nullopt, nullopt, nullopt, nullopt, false, "#Unresolved for:me"},
      {"Sprint 7", nullopt, nullopt, "  Team  ", false, "#Unresolved for:me Board Team: {Sprint 7}"},
      {"", nullopt, nullopt, nullopt, false, "#Unresolved for:me"},
      {nullopt, "Me", "", nullopt, false, "#Unresolved for: Me"},
      {nullopt, "", nullopt, nullopt, true, "for:me"},
      {nullopt, "unassigned", nullopt, nullopt, true, "assignee: unassigned"},
      {nullopt, "ann lee", "Bug", nullopt, true, "for: ann lee Type: Bug"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tallow::query::build_query(c.sprint, c.assignee, c.type, c.board, c.resolved).value_or("<error>"), c.want);
  // A sprint needs a board, and a board of only blanks counts as none.
  const string needs_board = "sprint filter requires a board: pass --board or set `config set board <name>`";
  EXPECT_EQ(tallow::query::build_query("Sprint 7", nullopt, nullopt, nullopt, false).error(), needs_board);
  EXPECT_EQ(tallow::query::build_query("Sprint 7", nullopt, nullopt, " \t", false).error(), needs_board);
}

TEST(Helpers, ApplySprintCommandRefusesBraces) {
  // Braces mark the board and sprint names in the command, so a name holding "{" or "}" could end
  // early and leave the rest read as further command words; both are refused.
  EXPECT_EQ(tallow::query::build_apply_sprint_command("Team", "Sprint 7").value(), "Board {Team} {Sprint 7}");
  EXPECT_FALSE(tallow::query::build_apply_sprint_command("Team", "S} remove tag {x").has_value());
  EXPECT_FALSE(tallow::query::build_apply_sprint_command("T{eam", "S").has_value());
}

TEST(Helpers, HumanizeDuration) {
  // A day here is 6 hours: 21600 s is "1d", 28800 s is 1d and 2h, 86400 s is 4d; seconds under a
  // minute are dropped, so 59 and 0 give "0m".
  const std::pair<std::uint64_t, string> cases[] = {
      {0, "0m"}, {59, "0m"}, {61, "1m"}, {3600, "1h"}, {5400, "1h 30m"}, {21600, "1d"},
      {28800, "1d 2h"}, {86400, "4d"}, {21660, "1d 1m"}, {25260, "1d 1h 1m"}};
  for (const auto& [seconds, want] : cases) EXPECT_EQ(tallow::duration::humanize_duration(seconds), want) << seconds;
  EXPECT_EQ(tallow::duration::humanize_duration(0, 5), "0m");
}

// The minutes of a work item are any integer YouTrack sends; their seconds
// must not wrap into a small, wrong duration.
TEST(Helpers, WorkDurationIsCheckedAgainstOverflow) {
  // A non-empty presentation text wins over the minutes; zero or negative minutes with no text
  // give "". 307445734561825860 times 60 is 18446744073709551600, within 18446744073709551615, and
  // one minute more overflows and gives "".
  const std::pair<tallow::model::WorkDuration, string> cases[] = {
      {{90, ""}, "1h 30m"},
      {{90, "1h 30m!"}, "1h 30m!"},
      {{0, ""}, ""},
      {{-5, ""}, ""},
      {{307445734561825860, ""}, "854015929338405d 1h"},  // the most that fits in 64-bit seconds
      {{307445734561825861, ""}, ""},
      {{9223372036854775807, ""}, ""},
      {{9223372036854775807, "kept"}, "kept"},
  };
  for (const auto& [duration, want] : cases)
    EXPECT_EQ(tallow::output::work_duration(duration), want) << duration.minutes;
}

TEST(Helpers, Dates) {
  using namespace tallow::output;
  // Zero and negative milliseconds show as unknown, while 1 ms falls in the epoch's first minute.
  EXPECT_EQ(format_millis(0), "unknown-date");
  EXPECT_EQ(format_millis(-5), "unknown-date");
  EXPECT_EQ(format_millis(1), "1970-01-01 00:00");
  // 13 hours, 7 minutes and 59999 ms are added; the seconds truncate, so the minute stays 07.
  EXPECT_EQ(format_millis(1704412800000 + 13 * 3600000 + 7 * 60000 + 59999), "2024-01-05 13:07");
  // 253402300799999 is the last millisecond that still formats; one more gives unknown-date.
  EXPECT_EQ(format_millis(253402300799999), "9999-12-31 23:59");
  EXPECT_EQ(format_millis(253402300800000), "unknown-date");
  // format_ymd_utc accepts negative times and returns nullopt outside its range rather than text.
  EXPECT_EQ(format_ymd_utc(-1), "1969-12-31");
  EXPECT_EQ(format_ymd_utc(-377705116800000), "-9999-01-01");
  EXPECT_EQ(format_ymd_utc(-377705116800001), nullopt);
  EXPECT_EQ(format_ymd_utc(253402300800000), nullopt);
  EXPECT_EQ(parse_ymd_to_ms_utc("1970-01-01").value(), 0);
  // One day before the epoch is -86400000 ms.
  EXPECT_EQ(parse_ymd_to_ms_utc("1969-12-31").value(), -86400000);
  EXPECT_EQ(parse_ymd_to_ms_utc("2024-01-05").value(), 1704412800000);
  EXPECT_TRUE(parse_ymd_to_ms_utc("2024-02-29").has_value());
  // Each bad text gives the same message quoting it: a trailing space, a two-digit year, slashes,
  // month 13, a one-digit month and a non-leap 29 February are all refused.
  for (const char* bad : {"2023-02-29", "2024-01-05 ", "24-01-05", "2024/01/05", "2024-13-01", "2024-1-05", ""})
    EXPECT_EQ(parse_ymd_to_ms_utc(bad).error(), string("expected YYYY-MM-DD, got `") + bad + "`");
}

TEST(Helpers, Tail) {
  std::vector<int> v{1, 2, 3};
  // tail keeps the last n elements; an n over the size returns them all.
  EXPECT_EQ(tallow::output::tail(v, 0), std::vector<int>{});
  EXPECT_EQ(tallow::output::tail(v, 2), (std::vector<int>{2, 3}));
  EXPECT_EQ(tallow::output::tail(v, 9), v);
}

TEST(Helpers, Presentation) {
  using tallow::output::presentation;
  // A non-empty presentation wins and an empty one falls back to name; objects with neither, and
  // arrays, are dumped as JSON; null is ""; a string loses its quotes; a present but empty name
  // gives "".
  const std::pair<const char*, string> cases[] = {
      {R"({"name":"Open","presentation":""})", "Open"},
      {R"({"id":"1","presentation":"1w 2d","name":"x"})", "1w 2d"},
      {R"({"id":"1-2"})", R"({"id":"1-2"})"},
      {"null", ""},
      {"3", "3"},
      {"1.5", "1.5"},
      {"true", "true"},
      {R"("plain")", "plain"},
      {R"({"name":""})", ""},
      {R"([{"name":"a"},"b"])", R"([{"name":"a"},"b"])"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(presentation(ordered_json::parse(json)), want) << json;
  // Only non-empty full names are kept, and a value that is not an array gives none.
  auto names = tallow::output::extract_assignee_names(
      ordered_json::parse(R"([{"fullName":"Ann Lee"},{"login":"bo"},{"fullName":"Cy"},{"fullName":""}])"));
  EXPECT_EQ(names, (std::vector<string>{"Ann Lee", "Cy"}));
  EXPECT_TRUE(tallow::output::extract_assignee_names(ordered_json::parse(R"({"login":"bo"})")).empty());
}

TEST(Helpers, ResolveYouTrackUrl) {
  const string base = "https://yt.example.com/tracker";
  const string o = "https://yt.example.com";
  const std::pair<string, string> cases[] = {
      {"/tracker/api/files/7?sign=a", o + "/tracker/api/files/7?sign=a"},
      {"/api/files/7", o + "/tracker/api/files/7"},
      {"api/files/7", o + "/tracker/api/files/7"},
      {"/tracker", o + "/tracker"},
      {"/trackerx/f", o + "/tracker/trackerx/f"},
      {"https://cdn.example.com/f", "https://cdn.example.com/f"},
      {"HTTPS://cdn.example.com/f", o + "/tracker/HTTPS://cdn.example.com/f"},
      {"", o + "/tracker/"},
  };
  for (const auto& [link, want] : cases) EXPECT_EQ(tallow::resolve_youtrack_url(base, link), want) << link;
  EXPECT_EQ(tallow::resolve_youtrack_url("https://yt.example.com:443", "/api/x"), "https://yt.example.com/api/x");
  EXPECT_EQ(tallow::resolve_youtrack_url("http://h:8080/", "/api/x"), "http://h:8080/api/x");
  // A base that does not parse is joined as plain text.
  EXPECT_EQ(tallow::resolve_youtrack_url("not a url", "/api/x"), "not a url/api/x");
}

TEST(Helpers, PercentEncodingAndPathSegments) {
  // Letters, digits and "-._~" pass; "#", ":", "/", "+" and space are percent-encoded, space as
  // %20 and not "+".
  EXPECT_EQ(tallow::query_value("#Unresolved for: me"), "%23Unresolved%20for%3A%20me");
  EXPECT_EQ(tallow::query_value("a/b c+d~e.f_g-h"), "a%2Fb%20c%2Bd~e.f_g-h");
  EXPECT_EQ(tallow::query_value("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(tallow::query_value(""), "");
  EXPECT_EQ(tallow::path_segment("PRJ-1"), "PRJ-1");
  // Empty, "." and ".." would drop or climb a path segment, so they throw; "..." is an ordinary
  // name.
  for (const char* bad : {"", ".", ".."}) EXPECT_THROW(tallow::path_segment(bad), tallow::ApiError) << bad;
  EXPECT_EQ(tallow::path_segment("..."), "...");
}

TEST(Helpers, ResponseIsHtml) {
  using tallow::api::response_is_html;
  // The content type is matched without case, after leading spaces and before its parameters.
  EXPECT_TRUE(response_is_html(" Text/HTML; charset=UTF-8", ""));
  // A JSON content type wins over a body that looks like HTML.
  EXPECT_FALSE(response_is_html("application/json", "<html>"));
  // With no type the body is sniffed after leading whitespace, but 64 spaces before "<html>" are
  // too many; "<htmlfoo" passes as a prefix match, and an empty body is not HTML.
  EXPECT_TRUE(response_is_html(nullopt, "\r\n  <!DOCTYPE html>"));
  EXPECT_FALSE(response_is_html(nullopt, string(64, ' ') + "<html>"));
  EXPECT_TRUE(response_is_html(nullopt, "<htmlfoo"));
  EXPECT_TRUE(response_is_html(nullopt, "\xC2\xA0<html>"));
  EXPECT_FALSE(response_is_html(nullopt, ""));
}

}  // namespace
