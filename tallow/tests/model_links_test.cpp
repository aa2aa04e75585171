// Link slots, link summaries, the inspection record and timeline entries.
#include <gtest/gtest.h>

#include <string>

#include "tallow/model/inspect.hpp"
#include "tallow/model/link.hpp"
#include "tallow/model/timeline.hpp"

namespace VORN_UNITY_ID {

namespace json = tallow::json;
using namespace tallow::model;

// Returns "ok" when decoding succeeds and the decoder's message otherwise, so each error case
// compares one string that holds both the reason and the line and column.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::decode<T>(text);
  return r ? "ok" : r.error().message;
}

// Produces a compact single-line dump of the encoded value; key order follows the encoder, so each
// expectation also fixes field order and which empty fields are left out.
template <class T>
std::string written(const T& value) {
  return json::to_value(value).dump();
}

// A failed decode is recorded as a test failure, but a default IssueLink is still returned so the
// rest of the test keeps running.
IssueLink link(std::string_view text) {
  auto r = json::decode<IssueLink>(text);
  EXPECT_TRUE(r) << r.error().message;
  return r.value_or(IssueLink{});
}

TEST(IssueLink, DecodesFromBothSourcesAndWritesWithOmissions) {
  auto empty = link("{}");
  // An empty object still writes linkType and issues, with name "" and directed false, while id,
  // direction and verb are left out.
  EXPECT_EQ(written(empty), R"({"linkType":{"name":"","directed":false},"issues":[]})");
  auto l = link(R"({"verb":"x","id":"","direction":"INWARD","linkType":{"name":null,"directed":null,)"
                R"("targetToSource":"is required for"},"issues":[{"idReadable":"A-2","resolved":7}]})");
  // Decoding leaves verb empty even though the input has a "verb" key; only resolve_verb fills it,
  // here from targetToSource because the direction is INWARD.
  EXPECT_FALSE(l.verb);
  l.verb = resolve_verb(l);
  // Null name and directed fall back to "" and false, the empty id is not written, and the nested
  // issue gains summary, description and customFields defaults while keeping resolved.
  EXPECT_EQ(written(l),
            R"({"direction":"INWARD","linkType":{"name":"","targetToSource":"is required for","directed":false},)"
            R"("verb":"is required for","issues":[{"idReadable":"A-2","summary":"","description":"","resolved":7,)"
            R"("customFields":[]}]})");
  // linkType may also arrive as an array: here the third element ends up in sourceToTarget, and
  // the null second element writes nothing.
  auto v = json::parse(R"({"id":"7-1","direction":"OUTWARD","linkType":["Depend",null,"depends on"],"issues":[]})");
  auto from_value = json::decode_value<IssueLink>(*v);
  ASSERT_TRUE(from_value);
  EXPECT_EQ(written(*from_value), R"({"id":"7-1","direction":"OUTWARD","linkType":{"name":"Depend",)"
                                  R"("sourceToTarget":"depends on","directed":false},"issues":[]})");
  // Errors from decode_value on an already parsed value carry no line and column, unlike errors
  // from text.
  EXPECT_EQ(json::decode_value<IssueLink>(*json::parse(R"({"issues":[{"summary":"s"}]})")).error().message,
            "missing field `idReadable`");
  EXPECT_EQ(error_of<IssueLink>(R"({"id":null})"), "invalid type: null, expected a string at line 1 column 10");
  EXPECT_EQ(error_of<IssueLink>(R"({"linkType":null})"),
            "invalid type: null, expected struct IssueLinkType at line 1 column 16");
  EXPECT_EQ(error_of<IssueLink>(R"({"issues":null})"), "invalid type: null, expected a sequence at line 1 column 14");
  // A repeated key is rejected, with the position at the end of the second occurrence of the key.
  EXPECT_EQ(error_of<IssueLink>(R"({"linkType":{},"linkType":{}})"),
            "duplicate field `linkType` at line 1 column 25");
  EXPECT_EQ(error_of<IssueLinkType>(R"({"directed":null,"directed":true})"),
            "duplicate field `directed` at line 1 column 27");
  EXPECT_EQ(error_of<IssueLinkType>(R"({"directed":"yes"})"),
            "invalid type: string \"yes\", expected a boolean at line 1 column 17");
  // The array form reads id and then direction by position; four elements are accepted, and a
  // fifth gives a trailing-characters error.
  EXPECT_EQ(written(link(R"(["1","BOTH"])")), R"({"id":"1","direction":"BOTH","linkType":{"name":"","directed":false},"issues":[]})");
  EXPECT_EQ(error_of<IssueLink>(R"(["1","BOTH",{},[],5])"), "trailing characters at line 1 column 19");
}

TEST(IssueLink, ResolveVerbAndSummaries) {
  const std::string type = R"("linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"})";
  struct Case {
    std::string direction;
    std::optional<std::string> verb;
  };
  // Only the exact string "INWARD" selects targetToSource; lowercase "inward", BOTH, OUTWARD and a
  // missing direction all take sourceToTarget.
  for (const auto& [direction, verb] : std::vector<Case>{{R"("direction":"INWARD",)", "is required for"},
                                                          {R"("direction":"OUTWARD",)", "depends on"},
                                                          {R"("direction":"BOTH",)", "depends on"},
                                                          {R"("direction":"inward",)", "depends on"},
                                                          {"", "depends on"}}) {
    EXPECT_EQ(resolve_verb(link("{" + direction + type + "}")), verb) << direction;
  }
  // There is no fallback: an INWARD link without targetToSource yields nullopt even though
  // sourceToTarget is set.
  EXPECT_EQ(resolve_verb(link(R"({"direction":"INWARD","linkType":{"sourceToTarget":"x"}})")), std::nullopt);
  // An empty sourceToTarget comes back as an empty string, not as an absent verb.
  EXPECT_EQ(resolve_verb(link(R"({"linkType":{"sourceToTarget":""}})")), std::string());
  // Without a linkType the verb is absent whatever the direction.
  EXPECT_EQ(resolve_verb(link(R"({"direction":"INWARD"})")), std::nullopt);

  // The middle slot has no issues, and link_summaries drops it; the other two keep their order.
  std::vector<IssueLink> slots = {link("{" + type + R"(,"issues":[{"idReadable":"A-1"},{"idReadable":"A-2"}]})"),
                                  link("{" + type + R"(,"issues":[]})"),
                                  link(R"({"direction":"INWARD","linkType":{"name":"Relates"},"issues":[{"idReadable":"B-1"}]})")};
  // Summaries use snake_case keys and resolve the verb themselves, since the slots' verb fields
  // are unset; a missing direction is written as OUTWARD, and verb is omitted when it resolves to
  // nothing, as for Relates.
  EXPECT_EQ(json::to_pretty(link_summaries(slots)),
            R"([
  {
    "link_type": "Depend",
    "direction": "OUTWARD",
    "verb": "depends on",
    "targets": [
      "A-1",
      "A-2"
    ]
  },
  {
    "link_type": "Relates",
    "direction": "INWARD",
    "targets": [
      "B-1"
    ]
  }
])");
}

TEST(IssueInspect, WritesAllSixKeys) {
  IssueInspect inspect{.issue = {.id_readable = "A-1"}};
  // All six keys are written even when their lists are empty.
  EXPECT_EQ(written(inspect),
            R"({"issue":{"idReadable":"A-1","summary":"","description":"","customFields":[]},"comments":[],)"
            R"("workItems":[],"sprints":[],"links":[],"warnings":[]})");
  inspect.warnings.push_back("comments: failed");
  // Warnings are plain strings and are written as given.
  EXPECT_EQ(json::to_value(inspect)["warnings"].dump(), R"(["comments: failed"])");
}

// Follows the same pattern as link: a failed decode is recorded, and a default RawTimelineIssue is
// returned.
RawTimelineIssue raw(std::string_view text) {
  auto r = json::decode<RawTimelineIssue>(text);
  EXPECT_TRUE(r) << r.error().message;
  return r.value_or(RawTimelineIssue{});
}

// Wraps a customFields JSON array in a fixed issue A-1 with summary S and returns the written
// entry, using the default TimelineConfig unless one is passed.
std::string entry_of(std::string_view custom_fields, TimelineConfig config = {}) {
  return written(timeline_entry(
      raw(std::string(R"({"idReadable":"A-1","summary":"S","customFields":)") + std::string(custom_fields) + "}"),
      config));
}

TEST(Timeline, EntriesFromCustomFieldsAndLinks) {
  // 2024-01-01T00:00:00Z
  const std::string start = R"({"name":"Start date","value":1704067200000})";
  auto est = [](long minutes) {
    return R"({"name":"Estimation","value":{"minutes":)" + std::to_string(minutes) + "}}";
  };
  // With no fields, only id, summary and the always-present dependencies and children arrays are
  // written.
  EXPECT_EQ(entry_of("[]"), R"({"id":"A-1","summary":"S","dependencies":[],"children":[]})");
  // Under the default config, 480 minutes put the end one day after the start; end_date_stored
  // false marks the end as computed rather than read.
  EXPECT_EQ(entry_of("[" + start + "," + est(480) + "]"),
            R"({"id":"A-1","summary":"S","start_date":"2024-01-01","estimation_minutes":480,)"
            R"("end_date":"2024-01-02","end_date_stored":false,"dependencies":[],"children":[]})");
  // One more minute (481) pushes the end to the second day, so a partial day rounds up.
  EXPECT_EQ(timeline_entry(raw(R"({"idReadable":"A","customFields":[)" + start + "," + est(481) + "]}"), {}).end_date,
            "2024-01-03");
  // A zero estimate keeps estimation_minutes at 0 but produces no end date at all.
  auto zero = timeline_entry(raw(R"({"idReadable":"A","customFields":[)" + start + "," + est(0) + "]}"), {});
  EXPECT_EQ(zero.estimation_minutes, 0);
  EXPECT_FALSE(zero.end_date);
  EXPECT_FALSE(zero.end_date_stored);
  // With minutes_per_day set to zero, the 3-minute estimate ends three days after the start.
  TimelineConfig per_minute;
  per_minute.minutes_per_day = 0;
  EXPECT_EQ(timeline_entry(raw(R"({"idReadable":"A","customFields":[)" + start + "," + est(3) + "]}"), per_minute).end_date,
            "2024-01-04");
  // A stored due date wins; its value may sit under "value".
  auto due = timeline_entry(raw(R"({"idReadable":"A","customFields":[)" + start + "," + est(480) +
                                R"(,{"name":"Due date","value":{"value":1706659200000}}]})"),
                            {});
  // The stored due date replaces the computed 2024-01-02 and sets end_date_stored.
  EXPECT_EQ(due.end_date, "2024-01-31");
  EXPECT_EQ(due.end_date_stored, true);
  // Overflow of start plus days, and dates beyond the supported years,
  // leave the end absent instead of wrapping.
  auto huge = timeline_entry(
      raw(R"({"idReadable":"A","customFields":[{"name":"Start date","value":253402214400000},)" + est(9223372036854775807L) + "]}"),
      {});
  // The start still formats at the last supported year; only the computed end is dropped.
  EXPECT_EQ(huge.start_date, "9999-12-31");
  EXPECT_FALSE(huge.end_date);
  EXPECT_FALSE(huge.end_date_stored);
  // A start timestamp at the i64 maximum lies beyond the supported years, so start_date is absent.
  EXPECT_FALSE(timeline_entry(raw(R"({"idReadable":"A","customFields":[{"name":"Start date","value":9223372036854775807}]})"), {})
                   .start_date);
  // Timestamps are in milliseconds; one millisecond before the epoch falls on the previous day, so
  // negative values round down, not toward zero.
  EXPECT_EQ(format_utc_date(-1), "1969-12-31");
  EXPECT_EQ(format_utc_date(0), "1970-01-01");

  // Assignee may hold a list; fullName values are joined with ", ", and entries whose fullName is
  // empty or missing are skipped even when a login is present.
  auto people = timeline_entry(
      raw(R"({"idReadable":"A","customFields":[{"name":"Assignee","value":[{"fullName":"Ann"},{"fullName":""},{"login":"x"},{"fullName":"Bo"}]}]})"),
      {});
  EXPECT_EQ(people.assignee, "Ann, Bo");

  // Parent comes from the INWARD links, and only the first counts (P-1, not P-2); children and
  // dependencies come from the OUTWARD links, and "Parent For" and "Depends on" are still
  // recognized with capital letters.
  auto linked = timeline_entry(raw(R"({"idReadable":"A","links":[)"
                                   R"({"direction":"INWARD","linkType":{"sourceToTarget":"parent for","targetToSource":"subtask of"},"issues":[{"idReadable":"P-1"}]},)"
                                   R"({"direction":"INWARD","linkType":{"sourceToTarget":"parent for","targetToSource":"subtask of"},"issues":[{"idReadable":"P-2"}]},)"
                                   R"({"direction":"OUTWARD","linkType":{"sourceToTarget":"Parent For","targetToSource":"subtask of"},"issues":[{"idReadable":"C-1"},{"idReadable":"C-2"}]},)"
                                   R"({"direction":"OUTWARD","linkType":{"sourceToTarget":"Depends on"},"issues":[{"idReadable":"D-1"}]}]})"),
                               {});
  EXPECT_EQ(written(linked), R"({"id":"A","summary":"","dependencies":["D-1"],"parent":"P-1","children":["C-1","C-2"]})");
  // An empty Timeline still writes its entries array.
  EXPECT_EQ(written(Timeline{}), R"({"entries":[]})");
  // A null links value is rejected rather than read as an empty list.
  EXPECT_EQ(error_of<RawTimelineIssue>(R"({"idReadable":"A","links":null})"),
            "invalid type: null, expected a sequence at line 1 column 30");
}

}  // namespace
