// Comments, attachments, work items, activities, projects and roles,
// articles and VCS processors against their expected JSON.
#include <gtest/gtest.h>

#include <string>

#include "tallow/model/activity.hpp"
#include "tallow/model/article.hpp"
#include "tallow/model/project.hpp"
#include "tallow/model/vcs.hpp"
#include "tallow/model/work_item.hpp"

namespace VORN_UNITY_ID {

namespace json = tallow::json;
using namespace tallow::model;

// Decodes from text and returns "ok" or the message with its position.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::decode<T>(text);
  return r ? "ok" : r.error().message;
}

// Decodes and then re-encodes compactly. The expected text therefore shows which keys get
// defaults, which nulls are kept and which unknown keys are dropped. A decode failure returns its
// message instead.
template <class T>
std::string written(std::string_view text) {
  auto r = json::decode<T>(text);
  if (!r) return r.error().message;
  return json::to_value(*r).dump();
}

TEST(WorkItems, CommentsAttachmentsAndLoggedTime) {
  // IssueComment keeps a null "created" and writes a missing "updated" as null, while Attachment
  // refuses a null "size". The lowercase "mimetype" is an unknown key, so "mimeType" stays "". The
  // array form ["1"] fills only id. A missing id is reported at the closing brace, column 2.
  EXPECT_EQ(written<IssueComment>(R"({"id":"1","created":null})"),
            R"({"id":"1","created":null,"updated":null,"text":"","author":{"login":"","fullName":""}})");
  EXPECT_EQ(written<IssueComment>(R"(["1"])"),
            R"({"id":"1","created":null,"updated":null,"text":"","author":{"login":"","fullName":""}})");
  EXPECT_EQ(error_of<IssueComment>("{}"), "missing field `id` at line 1 column 2");
  EXPECT_EQ(error_of<Attachment>("[]"), "invalid length 0, expected struct Attachment with 7 elements at line 1 column 2");
  EXPECT_EQ(error_of<Attachment>(R"({"id":"1","size":null})"), "invalid type: null, expected i64 at line 1 column 21");
  EXPECT_EQ(written<Attachment>(R"({"id":"1","url":"/api/files/1?sign=x","size":-3,"mimetype":"x"})"),
            R"({"id":"1","name":"","url":"/api/files/1?sign=x","size":-3,"mimeType":"","created":0,)"
            R"("author":{"login":"","fullName":""}})");
  EXPECT_EQ(error_of<IssueComment>(R"({"id":"1","author":null})"),
            "invalid type: null, expected struct Author at line 1 column 23");
  // Time logged without a description comes with "text": null.
  EXPECT_EQ(written<std::vector<WorkItemFull>>(R"([{},{"id":"w","date":5,"duration":{"minutes":90,"presentation":"1h 30m"},"text":null}])"),
            R"([{"id":"","date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"","fullName":""},"text":""},)"
            R"({"id":"w","date":5,"duration":{"minutes":90,"presentation":"1h 30m"},"author":{"login":"","fullName":""},"text":""}])");
  EXPECT_EQ(written<WorkItem>(R"({"text":null,"author":{"login":"a"}})"),
            R"({"date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"a","fullName":""},"text":""})");
  EXPECT_EQ(error_of<WorkItem>(R"({"duration":null})"),
            "invalid type: null, expected struct WorkDuration at line 1 column 16");
  EXPECT_EQ(error_of<WorkItem>(R"({"duration":{"minutes":1.5}})"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 26");
  // The repeated id in the third element is found at column 37, the closing quote of the repeated
  // key.
  EXPECT_EQ(error_of<std::vector<IssueComment>>(R"([{"id":"1"},{"id":"2"},{"id":"3","id":"3"}])"),
            "duplicate field `id` at line 1 column 37");
}

TEST(Activity, KeepsAddedAndRemovedAsTheyCame) {
  // A missing "added" or "removed" is written as null. When given, they are kept as the input had
  // them, including their inner "$type" and the bare number 3.5. The Activity's own "$type" is
  // dropped. A null field name becomes "", and customField is written as null.
  EXPECT_EQ(written<Activity>(R"({"id":"a"})"),
            R"({"id":"a","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":""},"field":null,)"
            R"("added":null,"removed":null})");
  EXPECT_EQ(written<Activity>(R"({"$type":"X","id":"a","field":{"name":null},)"
                              R"("added":[{"$type":"StateBundleElement","name":"Open","id":"1"}],"removed":3.5})"),
            R"({"id":"a","timestamp":0,"author":{"login":"","fullName":""},"category":{"id":""},)"
            R"("field":{"name":"","customField":null},"added":[{"$type":"StateBundleElement","name":"Open","id":"1"}],)"
            R"("removed":3.5})");
  // The missing id is reported at the final closing brace, column 27, after the nested author has
  // been read.
  EXPECT_EQ(error_of<Activity>(R"({"timestamp":0,"author":{}})"), "missing field `id` at line 1 column 27");
  EXPECT_EQ(error_of<Activity>(R"({"id":"a","timestamp":0,"timestamp":0})"),
            "duplicate field `timestamp` at line 1 column 35");
  EXPECT_EQ(error_of<Activity>(R"({"id":"a","category":null})"),
            "invalid type: null, expected struct ActivityCategory at line 1 column 25");
  // Activity's array form counts 7 fields.
  EXPECT_EQ(error_of<Activity>("[]"), "invalid length 0, expected struct Activity with 7 elements at line 1 column 2");
  EXPECT_EQ(written<std::vector<Activity>>("[]"), "[]");
}

TEST(Projects, ProjectsRolesAndStates) {
  // In a Project, a null name becomes "", a null leader stays null and "$type" is dropped.
  // shortName is required, so both {"id":"0-1"} and the one-element array ["0-1"] fail.
  EXPECT_EQ(written<Project>(R"({"id":"0-1","shortName":"P","name":null,"leader":null,"$type":"Project"})"),
            R"({"id":"0-1","shortName":"P","name":"","description":"","archived":false,"leader":null})");
  EXPECT_EQ(error_of<Project>(R"({"id":"0-1"})"), "missing field `shortName` at line 1 column 12");
  EXPECT_EQ(error_of<Project>(R"(["0-1"])"), "invalid length 1, expected struct Project with 6 elements at line 1 column 7");
  EXPECT_EQ(error_of<Project>(R"({"id":"1","shortName":"P","archived":null})"),
            "invalid type: null, expected a boolean at line 1 column 41");
  auto role = json::decode<AssignedRole>(
      R"({"id":"r","holder":{"$type":"User","login":"a"},"scope":{"id":"s","project":{"id":"1","shortName":"P","name":"N"}}})");
  ASSERT_TRUE(role);
  // A holder whose $type is "User" is not a group. Each $type in the loop below, including "" and
  // lowercase "user", counts as one.
  EXPECT_FALSE(role->holder.is_group());
  EXPECT_EQ(role->scope.project_short_name(), "P");
  // The holder writes "$type" right after "id" when it is set and leaves it out when absent. The
  // scope writes its project filled with Project's defaults, and leaves it out when absent.
  EXPECT_EQ(json::to_value(*role).dump(),
            R"({"id":"r","role":{"id":"","name":"","description":""},"holder":{"id":"","$type":"User","name":"",)"
            R"("login":"a","fullName":""},"scope":{"id":"s","project":{"id":"1","shortName":"P","name":"N",)"
            R"("description":"","archived":false,"leader":null}}})");
  EXPECT_EQ(written<AssignedRole>("{}"),
            R"({"id":"","role":{"id":"","name":"","description":""},"holder":{"id":"","name":"","login":"","fullName":""},)"
            R"("scope":{"id":""}})");
  EXPECT_EQ(error_of<AssignedRole>(R"({"role":null})"), "invalid type: null, expected struct Role at line 1 column 12");
  // The project inside the second role's scope lacks shortName, reported at column 34.
  EXPECT_EQ(error_of<std::vector<AssignedRole>>(R"([{},{"scope":{"project":{"id":"1"}}}])"),
            "missing field `shortName` at line 1 column 34");
  EXPECT_EQ(error_of<RoleHolder>(R"({"$type":null})"), "invalid type: null, expected a string at line 1 column 13");
  for (const char* type : {"", "user", "UserGroup", "ProjectTeam"}) EXPECT_TRUE(RoleHolder{.type = type}.is_group());
  EXPECT_EQ(RoleScope{}.project_short_name(), "");

  // Bundle values decoded from a parsed tree: a null description becomes "", the array form
  // ["Done","",true] fills name, description and isResolved in order, and "$type" is dropped.
  auto states = json::parse(R"([{"name":"Open","description":null,"$type":"StateBundleElement"},["Done","",true]])");
  auto values = json::decode_value<std::vector<BundleValue>>(*states);
  ASSERT_TRUE(values);
  EXPECT_EQ(json::to_value(*values).dump(),
            R"([{"name":"Open","description":"","isResolved":false},{"name":"Done","description":"","isResolved":true}])");
  // Errors from decode_value over a tree carry no position.
  EXPECT_EQ(json::decode_value<BundleValue>(*json::parse(R"({"isResolved":null})")).error().message,
            "invalid type: null, expected a boolean");
  EXPECT_EQ(json::decode_value<BundleValue>(*json::parse("5")).error().message,
            "invalid type: integer `5`, expected struct BundleValue");
}

TEST(Articles, ListProjectionAndNulls) {
  // In an Article, a null summary and a missing content become "", and null tags become []. A
  // missing visibility or reporter is written as null, and a null parentArticle stays null. The
  // unknown key "x" is dropped.
  EXPECT_EQ(json::to_pretty(*json::decode<Article>(
                R"({"id":"1","idReadable":"KB-A-1","summary":null,"updated":5,"parentArticle":null,)"
                R"("project":{"id":"0-1","shortName":"P","name":"Proj"},"tags":null,"x":[1]})")),
            R"({
  "id": "1",
  "idReadable": "KB-A-1",
  "summary": "",
  "content": "",
  "updated": 5,
  "created": 0,
  "hasChildren": false,
  "parentArticle": null,
  "project": {
    "id": "0-1",
    "shortName": "P",
    "name": "Proj"
  },
  "tags": [],
  "visibility": null,
  "reporter": null
})");
  // visibility keeps its inner keys in input order, b before a. Null ids inside parentArticle
  // become "".
  EXPECT_EQ(json::to_value(*json::decode<Article>(
                                R"({"parentArticle":{"id":null,"idReadable":null,"summary":null},"tags":[{"name":"t"}],)"
                                R"("visibility":{"$type":"Limited","b":[],"a":1},"reporter":{"login":"r"}})"))
                .dump(),
            R"({"id":"","idReadable":"","summary":"","content":"","updated":0,"created":0,"hasChildren":false,)"
            R"("parentArticle":{"id":"","idReadable":"","summary":""},"project":null,"tags":[{"id":"","name":"t"}],)"
            R"("visibility":{"$type":"Limited","b":[],"a":1},"reporter":{"login":"r","fullName":""}})");
  EXPECT_EQ(error_of<Article>(R"({"updated":null})"), "invalid type: null, expected i64 at line 1 column 15");
  EXPECT_EQ(error_of<Article>(R"({"tags":[null]})"), "invalid type: null, expected struct ArticleTag at line 1 column 13");
  EXPECT_EQ(error_of<Article>(R"({"project":{"id":"1","id":"1"}})"), "duplicate field `id` at line 1 column 25");
  EXPECT_EQ(error_of<Article>(R"({"hasChildren":1})"), "invalid type: integer `1`, expected a boolean at line 1 column 16");
}

TEST(Vcs, ServersAndLenientProcessors) {
  // A null server url becomes "", and the two-element array form puts its second element in url.
  auto servers = json::decode<std::vector<VcsServer>>(R"([{"url":null,"$type":"GitHubServer"},["1","u"]])");
  ASSERT_TRUE(servers);
  EXPECT_EQ((*servers)[0].url, "");
  EXPECT_EQ((*servers)[1].url, "u");
  // A repeated url is reported at column 16, the closing quote of the second key.
  EXPECT_EQ(error_of<VcsServer>(R"({"url":"a","url":"b"})"), "duplicate field `url` at line 1 column 16");
  EXPECT_EQ(error_of<VcsServer>(R"({"url":1})"), "invalid type: integer `1`, expected a string at line 1 column 8");

  // read_vcs_processor reads a parsed tree leniently: the string "true" for enabled gives false,
  // and an object for committers gives "". The server's url and id become serverUrl and serverId.
  // An empty "$type" is not written.
  auto p = read_vcs_processor(*json::parse(
      R"({"id":"p","$type":"","enabled":"true","path":"org/repo","committers":{"x":1},"server":{"id":"s","url":null}})"));
  EXPECT_EQ(json::to_pretty(p), R"({
  "id": "p",
  "enabled": false,
  "path": "org/repo",
  "branchSpecification": "",
  "committers": "",
  "serverUrl": "",
  "serverId": "s"
})");
  // A non-empty $type is written after id, and serverId is left out when no server is given.
  EXPECT_EQ(json::to_value(read_vcs_processor(*json::parse(R"({"$type":"GitLabProcessor","enabled":true,"committers":"c"})"))).dump(),
            R"({"id":"","$type":"GitLabProcessor","enabled":true,"path":"","branchSpecification":"","committers":"c","serverUrl":""})");
  // A null tree gives a processor made entirely of defaults.
  EXPECT_EQ(json::to_value(read_vcs_processor(nullptr)).dump(),
            R"({"id":"","enabled":false,"path":"","branchSpecification":"","committers":"","serverUrl":""})");
}

}  // namespace
