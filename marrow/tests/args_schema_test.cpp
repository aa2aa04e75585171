#include <gtest/gtest.h>

#include <string>

#include "marrow/tools/records.hpp"
#include "tallow/json/schema.hpp"

namespace {

using namespace marrow::tools;

template <class T>
std::string served() {
  return input_schema<T>().dump(2);
}

TEST(InputSchema, RequiredAndOptionalKinds) {
  EXPECT_EQ(served<issues::ActivitiesArgs>(), R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "required": [
    "issue_id"
  ],
  "type": "object",
  "properties": {
    "issue_id": {
      "description": "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.",
      "type": "string"
    },
    "limit": {
      "description": "Maximum number of activity entries to return.",
      "type": [
        "integer",
        "null"
      ],
      "format": "uint32",
      "minimum": 0,
      "default": null
    }
  }
})");
}

TEST(InputSchema, WriteRecordListsDryRunLast) {
  EXPECT_EQ(input_schema<comments::AddCommentArgs>().dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["issue_id","text"],)"
            R"("type":"object","properties":{"issue_id":{"description":"Issue ID, either the readable ID )"
            R"((e.g. `PROJ-123`) or the database ID.","type":"string"},"text":{"description":"Comment text )"
            R"((Markdown).","type":"string"},"dry_run":{"description":"Preview only: when true the write is )"
            R"(skipped and the call returns what\nit would have sent.","type":["boolean","null"],"default":null}}})");
}

TEST(InputSchema, RootOrderFollowsTheRemovals) {
  // A root description is removed as well, which moves "type" to the end.
  EXPECT_EQ(input_schema<issues::DeleteAttachmentArgs>().dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["issue_id","attachment_id"],)"
            R"("properties":{"issue_id":{"description":"Issue ID, either the readable ID (e.g. `PROJ-123`) or )"
            R"(the database ID.","type":"string"},"attachment_id":{"description":"The attachment's `id`, as )"
            R"(returned by `list_issue_attachments`.","type":"string"},"dry_run":{"description":"Preview only: )"
            R"(when true the write is skipped and the call returns what\nit would have sent.","type":)"
            R"(["boolean","null"],"default":null}},"type":"object"})");
  EXPECT_EQ(input_schema<issues::AttachmentIdArgs>().dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["issue_id","attachment_id"],)"
            R"("type":"object","properties":{"issue_id":{"description":"Issue ID, either the readable ID (e.g. )"
            R"(`PROJ-123`) or the database ID.","type":"string"},"attachment_id":{"description":"The )"
            R"(attachment's `id`, as returned by `list_issue_attachments`.","type":"string"}}})");
  EXPECT_EQ(input_schema<issues::NoArgs>().dump(), R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})");
  EXPECT_EQ(input_schema<server::ServerVersionArgs>(), input_schema<issues::NoArgs>());
}

TEST(InputSchema, NoRequiredListListsAndSignedIntegers) {
  const auto& timeline = input_schema<issues::TimelineArgs>();
  EXPECT_EQ(timeline.dump().substr(0, 80),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"query":)");
  EXPECT_FALSE(timeline.contains("required"));
  EXPECT_EQ(timeline.back(), "object");
  EXPECT_EQ(timeline["properties"]["issue_ids"].dump(),
            R"({"description":"Explicit set of issue IDs to chart, in the order they should appear.\nProvide )"
            R"(exactly one of `query` or `issue_ids`.","type":["array","null"],"items":{"type":"string"},)"
            R"("default":null})");
  EXPECT_EQ(timeline["properties"]["minutes_per_day"].dump(),
            R"({"description":"Working minutes per day, used to turn an estimation into calendar days\nwhen no )"
            R"(stored end date exists (default `480`, i.e. 8h).","type":["integer","null"],"format":"int64",)"
            R"("default":null})");
  EXPECT_FALSE(timeline["properties"].contains("dry_run"));
  EXPECT_EQ(input_schema<issues::SearchIssuesArgs>().dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"query":{"description":)"
            R"("YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\nDefaults to all visible )"
            R"(issues when empty.","type":["string","null"],"default":null},"top":{"description":"Maximum )"
            R"(number of issues to return.","type":["integer","null"],"format":"uint32","minimum":0,"default":)"
            R"(null},"skip":{"description":"Number of issues to skip (for paging).","type":["integer","null"],)"
            R"("format":"uint32","minimum":0,"default":null}},"type":"object"})");
}

TEST(InputSchema, CatalogueRecords) {
  // dry_run advertised without a description; quotes inside a description.
  EXPECT_EQ(input_schema<projects::TeamMemberArgs>()["properties"]["dry_run"].dump(),
            R"({"type":["boolean","null"],"default":null})");
  EXPECT_EQ(input_schema<projects::ProjectTeamArgs>()["properties"]["all"]["description"],
            "Also return the non-member holders of a project-scoped role (\"Other\nPeople with Access\"), "
            "matching the CLI's `--all`.");
  EXPECT_EQ(input_schema<work_items::AddWorkItemArgs>()["properties"]["minutes"].dump(),
            R"({"description":"Duration of the work in minutes (must be positive).","type":"integer",)"
            R"("format":"uint32","minimum":0})");
  EXPECT_EQ(input_schema<work_items::AddWorkItemArgs>()["required"].dump(),
            R"(["issue_id","minutes","description"])");
  EXPECT_EQ(input_schema<users::GetUserArgs>().dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["login"],"type":"object",)"
            R"("properties":{"login":{"description":"User login to look up.","type":"string"}}})");
}

static_assert(args_name<issues::LinkArgs>() == "LinkArgs" && args_name<agile::NoArgs>() == "NoArgs");

TEST(InputSchema, BuiltOnceAndShared) {
  EXPECT_EQ(&input_schema<issues::LinkArgs>(), &input_schema<issues::LinkArgs>());
  EXPECT_EQ(shared_input_schema<issues::IssueIdArgs>().get(), &input_schema<issues::IssueIdArgs>());
}

TEST(InputSchema, GeneratedFormKeepsTitleAndDescription) {
  auto generated = tallow::json::generate_schema<issues::DeleteAttachmentArgs>();
  std::string keys;
  for (const auto& [key, value] : generated.items()) keys += key + " ";
  EXPECT_EQ(keys, "$schema title description type properties required ");
  EXPECT_EQ(generated["title"], "DeleteAttachmentArgs");

  auto refused = tallow::json::served_schema(nlohmann::ordered_json{{"type", "array"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the root \"type\" is \"array\", not \"object\"");
}

}  // namespace
