// The input schemas the tools serve, generated from their records.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "../src/tools/catalogue.hpp"
#include "tallow/json/schema.hpp"

namespace {

using namespace marrow::tools;

const nlohmann::ordered_json& input_schema(std::string_view tool) { return *Catalogue::get().find(tool)->input_schema; }

std::string served(std::string_view tool) { return input_schema(tool).dump(2); }

// The required id serves as a plain "string" with no default. The optional limit serves as
// ["integer","null"] with default null, and its unsigned 32-bit type adds format "uint32" and
// minimum 0. At the root, "required" comes before "type", which comes before "properties".
TEST(InputSchema, RequiredAndOptionalKinds) {
  // dump(2) indents by two spaces, and ordered_json keeps keys in insertion order, so this
  // comparison also fixes the exact key order of the served schema.
  EXPECT_EQ(served("get_issue_activities"), R"({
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
  // The compact dump() is compared against adjacent raw literals that the compiler joins into one
  // string. dry_run comes after the record's own issue_id and text, and it is not required. The \n
  // inside the raw text is the two-character JSON escape for the newline in its description.
  EXPECT_EQ(input_schema("add_comment").dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["issue_id","text"],)"
            R"("type":"object","properties":{"issue_id":{"description":"Issue ID, either the readable ID )"
            R"((e.g. `PROJ-123`) or the database ID.","type":"string"},"text":{"description":"Comment text )"
            R"((Markdown).","type":"string"},"dry_run":{"description":"Preview only: when true the write is )"
            R"(skipped and the call returns what\nit would have sent.","type":["boolean","null"],"default":null}}})");
}

// Key order here is part of the served form, not only the set of keys, so each schema is compared
// as one compact string.
TEST(InputSchema, RootOrderFollowsTheRemovals) {
  // A root description is removed as well, which moves "type" to the end.
  EXPECT_EQ(input_schema("delete_issue_attachment").dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["issue_id","attachment_id"],)"
            R"("properties":{"issue_id":{"description":"Issue ID, either the readable ID (e.g. `PROJ-123`) or )"
            R"(the database ID.","type":"string"},"attachment_id":{"description":"The attachment's `id`, as )"
            R"(returned by `list_issue_attachments`.","type":"string"},"dry_run":{"description":"Preview only: )"
            R"(when true the write is skipped and the call returns what\nit would have sent.","type":)"
            R"(["boolean","null"],"default":null}},"type":"object"})");
  // The same two ids with no dry_run keep "type" between "required" and "properties". So the moved
  // "type" in the previous schema is not caused by its fields.
  EXPECT_EQ(input_schema("get_issue_attachment").dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["issue_id","attachment_id"],)"
            R"("type":"object","properties":{"issue_id":{"description":"Issue ID, either the readable ID (e.g. )"
            R"(`PROJ-123`) or the database ID.","type":"string"},"attachment_id":{"description":"The )"
            R"(attachment's `id`, as returned by `list_issue_attachments`.","type":"string"}}})");
  // A tool with no arguments serves only $schema and type, with no empty "properties" or
  // "required".
  EXPECT_EQ(input_schema("list_link_types").dump(), R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})");
  // This compares by value, so two argument-free tools serve identical schemas.
  EXPECT_EQ(input_schema("get_server_version"), input_schema("list_link_types"));
}

TEST(InputSchema, NoRequiredListListsAndSignedIntegers) {
  const auto& timeline = input_schema("get_issue_timeline");
  // The 80-character prefix ends right at the first property name. Counting `{"$schema":` (11),
  // the quoted schema URL (46), the comma (1), `"properties":{` (14) and `"query":` (8) gives 80.
  // This shows "properties" directly follows "$schema" when no "required" list exists.
  EXPECT_EQ(timeline.dump().substr(0, 80),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"query":)");
  // Every timeline argument is optional, so the root has no required list at all.
  EXPECT_FALSE(timeline.contains("required"));
  // back() on an ordered object returns the last value, so "object" here means the root "type"
  // comes last.
  EXPECT_EQ(timeline.back(), "object");
  // A list of strings becomes a nullable array with "items" typed as string. No length bounds are
  // served.
  EXPECT_EQ(timeline["properties"]["issue_ids"].dump(),
            R"({"description":"Explicit set of issue IDs to chart, in the order they should appear.\nProvide )"
            R"(exactly one of `query` or `issue_ids`.","type":["array","null"],"items":{"type":"string"},)"
            R"("default":null})");
  // A signed 64-bit field gets format "int64" and, unlike the uint32 fields, no "minimum".
  EXPECT_EQ(timeline["properties"]["minutes_per_day"].dump(),
            R"({"description":"Working minutes per day, used to turn an estimation into calendar days\nwhen no )"
            R"(stored end date exists (default `480`, i.e. 8h).","type":["integer","null"],"format":"int64",)"
            R"("default":null})");
  // This tool's served properties include no dry_run.
  EXPECT_FALSE(timeline["properties"].contains("dry_run"));
  // With no required fields, the order is $schema, properties and then type, the same as the
  // timeline schema.
  EXPECT_EQ(input_schema("search_issues").dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","properties":{"query":{"description":)"
            R"("YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\nDefaults to all visible )"
            R"(issues when empty.","type":["string","null"],"default":null},"top":{"description":"Maximum )"
            R"(number of issues to return.","type":["integer","null"],"format":"uint32","minimum":0,"default":)"
            R"(null},"skip":{"description":"Number of issues to skip (for paging).","type":["integer","null"],)"
            R"("format":"uint32","minimum":0,"default":null}},"type":"object"})");
}

TEST(InputSchema, CatalogueRecords) {
  // dry_run advertised without a description; quotes inside a description.
  EXPECT_EQ(input_schema("add_project_team_member")["properties"]["dry_run"].dump(),
            R"({"type":["boolean","null"],"default":null})");
  // This is compared as a decoded string, so the escaped quotes and the \n are real characters in
  // the description.
  EXPECT_EQ(input_schema("list_project_team")["properties"]["all"]["description"],
            "Also return the non-member holders of a project-scoped role (\"Other\nPeople with Access\"), "
            "matching the CLI's `--all`.");
  // A required integer is a plain "integer" with no null and no default. Its unsigned type still
  // adds minimum 0, so the schema allows zero even though the text asks for a positive value.
  EXPECT_EQ(input_schema("add_work_item")["properties"]["minutes"].dump(),
            R"({"description":"Duration of the work in minutes (must be positive).","type":"integer",)"
            R"("format":"uint32","minimum":0})");
  // Dumping the array also checks the order of the three required names.
  EXPECT_EQ(input_schema("add_work_item")["required"].dump(),
            R"(["issue_id","minutes","description"])");
  // A single required argument gives the minimal shape: required, type, then properties.
  EXPECT_EQ(input_schema("get_user").dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","required":["login"],"type":"object",)"
            R"("properties":{"login":{"description":"User login to look up.","type":"string"}}})");
}

// A record of its own, with the documentation text a root may carry.
struct Documented {
  // A non-optional member, so the generated schema lists it as required.
  std::string issue_id;
  // An optional member, declared to the schema only through hidden_arg below.
  std::optional<bool> dry_run;
};

}  // namespace

// The specialization sits outside the anonymous namespace because an explicit specialization must
// be declared in a namespace that encloses tallow::json.
template <>
struct tallow::json::Descriptor<Documented> {
  using T = Documented;
  static constexpr std::string_view expecting = "struct Documented";
  // This root description is kept by generate_schema and dropped from the form shared_input_schema
  // serves.
  static constexpr std::string_view description = "Arguments of `a_tool`.";
  // The tuple's order sets the order of "properties". arg carries a description, while hidden_arg
  // names dry_run with none.
  static constexpr auto fields = std::tuple{marrow::tools::arg<&T::issue_id>("issue_id", "Issue."),
                                            marrow::tools::hidden_arg<&T::dry_run>("dry_run")};
};

namespace {

// This is evaluated at compile time. It gives the unqualified type name, which also becomes the
// generated "title".
static_assert(marrow::tools::args_name<Documented>() == "Documented");

TEST(InputSchema, BuiltOnceAndShared) {
  const auto& catalogue = Catalogue::get();
  // Comparing the shared pointers, not the JSON, shows that two lookups hand out the same built
  // schema.
  EXPECT_EQ(catalogue.find("link_issues")->input_schema, catalogue.find("link_issues")->input_schema);
  // Two different tools compare equal by address, so they share one schema object rather than two
  // equal copies.
  EXPECT_EQ(catalogue.find("list_issue_custom_fields")->input_schema.get(), &input_schema("list_issue_links"));
  // tool() and find() reach the same stored schema pointer.
  EXPECT_EQ(catalogue.tool("link_issues")->input_schema, catalogue.find("link_issues")->input_schema);
  // Even a type outside the catalogue gets a cached schema: repeated calls return the same object.
  EXPECT_EQ(marrow::tools::shared_input_schema<Documented>().get(),
            marrow::tools::shared_input_schema<Documented>().get());
}

TEST(InputSchema, GeneratedFormKeepsTitleAndDescription) {
  // This is the unreduced form, before the serving rules remove or reorder keys.
  auto generated = tallow::json::generate_schema<Documented>();
  std::string keys;
  // items() walks ordered_json in insertion order, so the joined keys, each followed by a space,
  // record the generated order.
  for (const auto& [key, value] : generated.items()) keys += key + " ";
  // In the raw form, "required" comes last and title and description are present. The served form
  // drops both and moves "required" up.
  EXPECT_EQ(keys, "$schema title description type properties required ");
  EXPECT_EQ(generated["title"], "Documented");
  // The root description from the Descriptor does not reach the served schema.
  EXPECT_FALSE(marrow::tools::shared_input_schema<Documented>()->contains("description"));

  // served_schema returns an expected-like value. A root whose "type" is not "object" is refused
  // instead of converted.
  auto refused = tallow::json::served_schema(nlohmann::ordered_json{{"type", "array"}});
  ASSERT_FALSE(refused);
  // The error text quotes both the found type and the required one.
  EXPECT_EQ(refused.error(), "the root \"type\" is \"array\", not \"object\"");
}

}  // namespace
