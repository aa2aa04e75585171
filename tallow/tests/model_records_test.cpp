// Records against their expected JSON, and the small operations beside them.
#include <gtest/gtest.h>

#include <string>

#include "tallow/model/agile.hpp"
#include "tallow/model/author.hpp"
#include "tallow/model/issue.hpp"
#include "tallow/model/server.hpp"
#include "tallow/model/user.hpp"

namespace VORN_UNITY_ID {

namespace json = tallow::json;
using namespace tallow::model;

// Returns "ok" or the decoder's message together with its line and column.
template <class T>
std::string error_of(std::string_view text) {
  auto r = json::decode<T>(text);
  return r ? "ok" : r.error().message;
}

// Compact form of what the pretty writer prints, for short expectations.
template <class T>
std::string written(const T& value) {
  return json::to_value(value).dump();
}

TEST(Author, DecodesNullTolerantAndWritesBothKeys) {
  // Unknown keys ($type, a differently cased "Login", nested objects) are skipped and a null login
  // becomes "", so key matching is case-sensitive.
  auto a = json::decode<Author>(R"({"Login":"x","$type":"User","login":null,"fullName":"Ann","o":{"a":[1]}})");
  ASSERT_TRUE(a);
  EXPECT_EQ(written(*a), R"({"login":"","fullName":"Ann"})");
  // The duplicate is reported at the end of the second "login" key.
  EXPECT_EQ(error_of<Author>(R"({"login":"a","login":"b"})"), "duplicate field `login` at line 1 column 20");
  EXPECT_EQ(error_of<Author>(R"({"login":5})"), "invalid type: integer `5`, expected a string at line 1 column 10");
  EXPECT_EQ(error_of<Author>("null"), "invalid type: null, expected struct Author at line 1 column 4");
  // The array form holds two fields, so a third element is reported as trailing.
  EXPECT_EQ(error_of<Author>(R"(["a","b","c"])"), "trailing characters at line 1 column 10");
  // Keys are matched after JSON escapes in them are resolved.
  EXPECT_EQ(json::decode<Author>(R"({"\u006cogin":"k"})")->login, "k");
  // The pretty writer indents by two spaces and puts a space after each colon.
  EXPECT_EQ(json::to_pretty(Author{}), "{\n  \"login\": \"\",\n  \"fullName\": \"\"\n}");
}

TEST(Sprint, DefaultsNullsAndArrayForm) {
  auto s = json::decode<Sprint>(R"({"id":"1","name":"S","start":null,"$type":"Sprint"})");
  ASSERT_TRUE(s);
  // A null start stays null on output, and the missing isCurrent and archived default to false.
  EXPECT_EQ(written(*s), R"({"id":"1","name":"S","isCurrent":false,"start":null,"finish":null,"archived":false})");
  // Encoding, decoding that value and encoding again gives an equal value.
  EXPECT_EQ(json::to_value(*s), json::to_value(*json::decode_value<Sprint>(json::to_value(*s))));
  // Missing-field errors are reported after the whole object is read, at its closing brace.
  EXPECT_EQ(error_of<Sprint>(R"({})"), "missing field `id` at line 1 column 2");
  EXPECT_EQ(error_of<Sprint>(R"({"id":"1"})"), "missing field `name` at line 1 column 10");
  // Unlike start, isCurrent does not accept null.
  EXPECT_EQ(error_of<Sprint>(R"({"id":"1","name":"S","isCurrent":null})"),
            "invalid type: null, expected a boolean at line 1 column 37");
  EXPECT_EQ(error_of<Sprint>(R"({"id":"1","name":"S","finish":1,"finish":1})"),
            "duplicate field `finish` at line 1 column 40");
  // The message counts all six positional fields, yet two elements are enough, as the next line
  // shows; the rest take defaults.
  EXPECT_EQ(error_of<Sprint>(R"(["1"])"), "invalid length 1, expected struct Sprint with 6 elements at line 1 column 5");
  EXPECT_EQ(json::decode<Sprint>(R"(["1","S"])")->name, "S");
  EXPECT_EQ(json::decode<Sprint>(R"({"id":"1","name":"S","start":-5})")->start, -5);
  auto v = json::decode_value<Sprint>(nlohmann::ordered_json::parse(R"(["1","S",false,null,null,false,1])"));
  // Too many elements through decode_value produce a different wording and no position.
  EXPECT_EQ(v.error().message, "invalid length 7, expected fewer elements in array");
  // Unknown keys in board objects are dropped on output.
  auto boards = json::decode<std::vector<AgileBoard>>(R"([{"id":"1","name":"B","x":1}])");
  ASSERT_TRUE(boards);
  EXPECT_EQ(written(*boards), R"([{"id":"1","name":"B"}])");
  EXPECT_EQ(error_of<std::vector<AgileBoard>>(R"([{"id":"1"}])"), "missing field `name` at line 1 column 11");
}

TEST(Issue, EncodesInOrderWithOmissions) {
  auto i = json::decode<Issue>(R"({"idReadable":"A-1","summary":null,"description":null,"resolved":null})");
  ASSERT_TRUE(i);
  // Null summary and description become "", and a null resolved is omitted.
  EXPECT_EQ(written(*i), R"({"idReadable":"A-1","summary":"","description":"","customFields":[]})");
  auto j = json::decode<Issue>(
      R"({"idReadable":"A-1","resolved":42,"customFields":[{"name":"Assignee","$type":"X",)"
      R"("value":{"login":"a","$type":"User","fullName":"A"}},{"name":"E"}],"sprints":[{"id":"1","name":"S"}]})");
  ASSERT_TRUE(j);
  // The field-level $type is dropped, but the value is written back untouched with its own $type;
  // a field without a value writes "value":null, and sprints gain their full defaults.
  EXPECT_EQ(written(*j),
            R"({"idReadable":"A-1","summary":"","description":"","resolved":42,"customFields":[{"name":"Assignee",)"
            R"("value":{"login":"a","$type":"User","fullName":"A"}},{"name":"E","value":null}],"sprints":[{"id":"1",)"
            R"("name":"S","isCurrent":false,"start":null,"finish":null,"archived":false}]})");
  EXPECT_EQ(error_of<Issue>(R"({"summary":"x"})"), "missing field `idReadable` at line 1 column 15");
  EXPECT_EQ(error_of<Issue>(R"({"idReadable":"A-1","customFields":null})"),
            "invalid type: null, expected a sequence at line 1 column 39");
  EXPECT_EQ(error_of<Issue>(R"({"idReadable":null})"), "invalid type: null, expected a string at line 1 column 18");
  // resolved must be an integer; 1.5 is rejected as a float.
  EXPECT_EQ(error_of<Issue>(R"({"idReadable":"A","resolved":1.5})"),
            "invalid type: floating point `1.5`, expected i64 at line 1 column 32");
  // IssueIdentity requires both id and idReadable, and IdOnly in array form needs its single
  // element.
  EXPECT_EQ(error_of<IssueIdentity>(R"({})"), "missing field `id` at line 1 column 2");
  EXPECT_EQ(error_of<IssueIdentity>(R"({"id":"1"})"), "missing field `idReadable` at line 1 column 10");
  EXPECT_EQ(error_of<IdOnly>(R"([])"), "invalid length 0, expected struct IdOnly with 1 element at line 1 column 2");
  // AssignedIssue rejects a null summary, whereas Issue turns one into "".
  EXPECT_EQ(error_of<AssignedIssue>(R"({"idReadable":"A","summary":null})"),
            "invalid type: null, expected a string at line 1 column 32");
  EXPECT_EQ(json::decode<AssignedIssue>(R"({"idReadable":"A","updated":5})")->id_readable, "A");
  // A missing date defaults to 0, but a null date is rejected.
  EXPECT_EQ(error_of<WorkItemDateOnly>(R"({"date":null})"), "invalid type: null, expected i64 at line 1 column 12");
  EXPECT_EQ(json::decode<WorkItemDateOnly>("{}")->date, 0);
}

TEST(User, TeamsAndGroups) {
  auto u = json::decode<User>(R"({"login":"a","email":null,"$type":"User","ringId":"r"})");
  ASSERT_TRUE(u);
  // A null email becomes "", and ringId is not written for users.
  EXPECT_EQ(written(*u), R"({"id":"","login":"a","fullName":"","email":"","banned":false})");
  EXPECT_EQ(error_of<User>(R"({"banned":null})"), "invalid type: null, expected a boolean at line 1 column 14");
  // The array form has five fields, so the sixth element is trailing.
  EXPECT_EQ(error_of<User>(R"(["1","a","A","e",false,1])"), "trailing characters at line 1 column 24");
  // Null usersCount and ownUsers fall back to 0 and [], but a null users list is rejected, as
  // shown below.
  auto t = json::decode<ProjectTeam>(R"({"id":"t","usersCount":null,"ownUsers":null,"groups":[{"id":"g","$type":""}]})");
  ASSERT_TRUE(t);
  EXPECT_EQ(written(*t),
            R"({"id":"t","name":"","ringId":"","usersCount":0,"users":[],"ownUsers":[],"groups":[{"id":"g","name":"","ringId":""}]})");
  EXPECT_EQ(error_of<ProjectTeam>(R"({"users":null})"), "invalid type: null, expected a sequence at line 1 column 13");
  // usersCount is an unsigned 32-bit value, so -1 is an invalid value rather than an invalid type.
  EXPECT_EQ(error_of<ProjectTeam>(R"({"usersCount":-1})"), "invalid value: integer `-1`, expected u32 at line 1 column 16");
  EXPECT_EQ(error_of<UserGroup>(R"({"$type":null})"), "invalid type: null, expected a string at line 1 column 13");
}

TEST(CommandPreview, ServerConfigErrorsAndDescriptionText) {
  // Both fields are written as null when absent.
  EXPECT_EQ(written(*json::decode<ServerConfig>("{}")), R"({"version":null,"build":null})");
  EXPECT_EQ(error_of<ServerConfig>(R"({"version":1})"), "invalid type: integer `1`, expected a string at line 1 column 12");
  // has_errors is true when any command has error true; a missing error counts as false.
  auto a = json::decode<CommandAssist>(R"({"commands":[{"error":false},{"error":true,"description":null},{}]})");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->has_errors());
  EXPECT_FALSE(json::decode<CommandAssist>(R"({"commands":[{},{}]})")->has_errors());
  EXPECT_EQ(error_of<CommandAssist>(R"({"commands":null})"), "invalid type: null, expected a sequence at line 1 column 16");
  EXPECT_EQ(error_of<CommandAssist>(R"({"commands":[{"error":true,"error":true}]})"),
            "duplicate field `error` at line 1 column 34");
  EXPECT_EQ(error_of<CommandAssist>(R"([[],null,1])"), "trailing characters at line 1 column 10");
  // description_text drops everything from a '<' through the next '>', also drops a stray '>', and
  // cuts the rest after an unclosed '<'; entities stay encoded and non-ASCII text passes through.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"set <b>State</b> to Open", "set State to Open"},
      {"a > b", "a  b"},
      {"keep <unclosed", "keep "},
      {"<<x>y", "y"},
      {" &amp; Grüße ", " &amp; Grüße "},
      {"", ""},
  };
  for (const auto& [in, out] : texts) EXPECT_EQ(ParsedCommand{.description = in}.description_text(), out) << in;
}

}  // namespace
