// What `vorn issue ...` parses into: defaults, joined lists, the alias and
// the local -q of the timeline.
#include <gtest/gtest.h>

#include "cli.hpp"
#include "commands/issue/issue.hpp"
#include "family_parse.hpp"

namespace VORN_UNITY_ID {

namespace issue = vorn::commands::issue;

// Parses `issue ARGS...` with the real grammar; a parse or build failure fails the test and yields
// a default record.
issue::IssueCommands parsed(std::vector<std::string> args) {
  return vorn::testing::parse_family<issue::IssueCommands>(
      "issue", [](const auto& m) { return issue::from_matches(m); }, std::move(args));
}

template <class T>
T as(std::vector<std::string> args) {
  return vorn::testing::alternative<T>(parsed(std::move(args)));
}

using Words = std::vector<std::string>;

// Multi-word states and categories stay as typed: "A,B" is not split and a repeated category is
// kept. link defaults its type to relates, and history defaults its limit to 100 and accepts 0
// through the u64 maximum. apply collects issue ids on both sides of -c. schedule and sprint set
// leave unset what was not typed.
TEST(IssueGrammar, RecordsKeepWhatWasTyped) {
  auto state = as<issue::IssueSetStateArgs>({"set-state", "ABC-1", "In", "Progress", "--json"});
  EXPECT_EQ(state.issue_id, "ABC-1");
  EXPECT_EQ(state.state, (Words{"In", "Progress"}));
  EXPECT_TRUE(state.json);

  auto comment = as<issue::IssueCommentArgs>({"comment", "X-1"});
  EXPECT_TRUE(comment.text.empty());
  EXPECT_FALSE(comment.comment_file);

  auto link = as<issue::Link>({"link", "ABC-1", "ABC-2"}).args;
  EXPECT_EQ(link.issue_id, "ABC-1");
  EXPECT_EQ(link.target_id, "ABC-2");
  EXPECT_EQ(link.link_type, "relates");
  auto unlink = as<issue::Unlink>({"unlink", "--type", "depends on", "A-1", "A-2"}).args;
  EXPECT_EQ(unlink.link_type, "depends on");
  EXPECT_EQ(unlink.target_id, "A-2");

  auto history = as<issue::IssueHistoryArgs>({"history", "X-1"});
  EXPECT_EQ(history.limit, 100u);
  EXPECT_TRUE(history.categories.empty());
  auto categories =
      as<issue::IssueHistoryArgs>({"history", "X-1", "--category", "A,B", "--category", "A", "--limit", "0"});
  EXPECT_EQ(categories.categories, (Words{"A,B", "A"}));
  EXPECT_EQ(categories.limit, 0u);
  EXPECT_EQ(as<issue::IssueHistoryArgs>({"history", "X-1", "--limit", "18446744073709551615"}).limit,
            18446744073709551615u);

  EXPECT_TRUE(as<issue::IssueDeleteArgs>({"delete", "X-1", "-y"}).yes);
  EXPECT_EQ(as<issue::IssueSetEstimationArgs>({"set-estimation", "X-1", "0"}).minutes, 0u);

  auto apply = as<issue::IssueApplyArgs>({"apply", "A-1", "-c", "state Done", "A-2"});
  EXPECT_EQ(apply.issue_ids, (Words{"A-1", "A-2"}));
  EXPECT_EQ(apply.command, "state Done");

  auto schedule = as<issue::IssueScheduleArgs>({"schedule", "X-1"});
  EXPECT_EQ(schedule.start_field, "Start date");
  EXPECT_EQ(schedule.due_field, "Due date");
  EXPECT_FALSE(schedule.start_date);
  EXPECT_FALSE(schedule.due_date);

  auto get = as<issue::IssueAttachmentCommands>({"attachment", "get", "X-1", "a.txt"});
  EXPECT_FALSE(std::get<issue::IssueAttachmentGetArgs>(get).output);

  auto sprint = std::get<issue::IssueSprintSetArgs>(
      as<issue::IssueSprintCommands>({"sprint", "set", "A-1", "--board", "B", "A-2"}));
  EXPECT_EQ(sprint.issue_ids, (Words{"A-1", "A-2"}));
  EXPECT_EQ(sprint.board, "B");
  EXPECT_FALSE(sprint.sprint);

  // An empty --work is kept as present and empty rather than unset.
  auto sync = as<issue::IssueDailySyncArgs>({"daily-sync", "X-1", "--minutes", "30", "--work", ""});
  EXPECT_EQ(sync.minutes, 30u);
  EXPECT_EQ(sync.work, "");
  EXPECT_FALSE(sync.comment);
}

// `gantt` is an alias of `timeline`, repeated issue ids are kept, and each field and link name has
// a default. Here -q is the timeline's own query (empty is kept), and --minutes-per-day is signed,
// so -30 is accepted.
TEST(IssueGrammar, TimelineDefaultsAliasAndLocalQuery) {
  auto t = as<issue::IssueTimelineArgs>({"gantt", "A-1", "A-1"});
  EXPECT_EQ(t.issue_ids, (Words{"A-1", "A-1"}));
  EXPECT_FALSE(t.query);
  EXPECT_EQ(t.start_field, "Start date");
  EXPECT_EQ(t.estimation_field, "Estimation");
  EXPECT_EQ(t.due_field, "Due date");
  EXPECT_EQ(t.assignee_field, "Assignee");
  EXPECT_EQ(t.dependency_link, "depends on");
  EXPECT_EQ(t.aggregation_link, "parent for");
  EXPECT_EQ(t.minutes_per_day, 480);

  auto q = as<issue::IssueTimelineArgs>({"timeline", "-q", "", "--minutes-per-day", "-30"});
  EXPECT_EQ(q.query, "");
  EXPECT_EQ(q.minutes_per_day, -30);
  EXPECT_TRUE(q.issue_ids.empty());
}

}  // namespace
