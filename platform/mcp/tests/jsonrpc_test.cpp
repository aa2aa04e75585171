/*
 * Checks the JSON-RPC layer in isolation: parse_message either classifies a line as one of the
 * Message alternatives or returns an error object with a code and, where the id could be read,
 * that id. serialize writes each alternative as a single line, and display renders an error object
 * as text. The round-trip test chains serialize, parse_message and serialize again, so it needs
 * both directions to agree.
 */
#include "platform/mcp/jsonrpc.hpp"

#include <gtest/gtest.h>

namespace mcp = platform::mcp;
using mcp::Json;

namespace VORN_UNITY_ID {

// One table row. When kind is "fail", code and id describe the expected error reply; otherwise id
// is the id expected on a Request or Response. An id left out means null.
struct ParseCase {
  const char* text;
  const char* kind;  // request, notification, response, error, or "fail"
  int code = 0;      // for "fail"
  Json id = nullptr;  // the id read (or answered with, for "fail")
};

// Depends on the Message variant's alternative order: Request, Notification, Response, and
// everything past index 2 is reported as "error".
std::string kind_of(const mcp::Message& m) {
  switch (m.index()) {
    case 0: return "request";
    case 1: return "notification";
    case 2: return "response";
    default: return "error";
  }
}

// The -32700 rows are text that is not JSON or not valid UTF-8. The -32600 rows are JSON that is
// not a single well-formed message. An id is echoed back only when it is a string or an integer
// that fits. For example, the row with id 1.5 and the row with id {} both expect a null id.
TEST(JsonRpcParse, ClassifiesMessagesAndRefusesInvalidOnes) {
  const ParseCase cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "request", 0, 1},
      {R"({"jsonrpc":"2.0","id":"a","method":"x","params":{"k":1}})", "request", 0, "a"},
      {R"({"jsonrpc":"2.0","id":2,"method":"x","params":null})", "request", 0, 2},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "notification"},
      {R"({"jsonrpc":"2.0","id":3,"result":{}})", "response", 0, 3},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-1,"message":"m"}})", "error"},
      {"not json", "fail", -32700},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping")", "fail", -32700},
      {"[]", "fail", -32600},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", "fail", -32600},
      {"42", "fail", -32600},
      {R"({"id":5,"method":"ping"})", "fail", -32600, 5},
      {R"({"jsonrpc":"1.0","id":"v","method":"ping"})", "fail", -32600, "v"},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "fail", -32600},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", "fail", -32600},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", "fail", -32600},
      {R"({"jsonrpc":"2.0","id":6,"method":7})", "fail", -32600, 6},
      {R"({"jsonrpc":"2.0","id":7,"method":"x","params":"text"})", "fail", -32600, 7},
      {R"({"jsonrpc":"2.0","id":8})", "fail", -32600, 8},
      {R"({"jsonrpc":"2.0","id":9,"error":{"code":"x"}})", "fail", -32600, 9},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", "fail", -32700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = mcp::parse_message(c.text);
    if (std::string(c.kind) == "fail") {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().error.code, c.code);
      // An error that carries no id is compared with null, which is also the row's default, so
      // rows that omit id assert that no id was recovered.
      EXPECT_EQ(parsed.error().id ? mcp::to_json(*parsed.error().id) : Json(nullptr), c.id);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().error.message;
    EXPECT_EQ(kind_of(*parsed), c.kind);
    // Only Request and Response carry an id to compare. Notification and error rows are checked by
    // kind alone.
    if (auto* r = std::get_if<mcp::Request>(&*parsed)) {
      EXPECT_EQ(mcp::to_json(r->id), c.id);
    }
    if (auto* r = std::get_if<mcp::Response>(&*parsed)) {
      EXPECT_EQ(mcp::to_json(r->id), c.id);
    }
  }
}

// The 100000 open brackets must be refused as a parse error rather than by exhausting the stack,
// so depth has to be limited before any tree is built.
TEST(JsonRpcParse, RefusesNestingDeeperThanTheLimitWithoutRecursing) {
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)" + std::string(100000, '[') +
                     std::string(100000, ']') + "}}";
  auto parsed = mcp::parse_message(deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().error.code, -32700);
  // Brackets inside strings do not count.
  std::string quoted = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(1000, '[') + "\"}";
  EXPECT_TRUE(mcp::parse_message(quoted).has_value());
}

// Members keep their insertion order: "b" is written before "a". A newline inside a string is
// escaped, which keeps the message on one line. An absent error data or absent params member is
// left out entirely rather than written as null.
TEST(JsonRpcSerialize, WritesOneLineInMemberOrder) {
  EXPECT_EQ(mcp::serialize(mcp::Response{std::int64_t{4}, Json{{"b", 1}, {"a", "x\ny"}}}),
            R"({"jsonrpc":"2.0","id":4,"result":{"b":1,"a":"x\ny"}})");
  EXPECT_EQ(mcp::serialize(mcp::ErrorResponse{std::nullopt, {-32700, "Parse error", std::nullopt}}),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(mcp::serialize(mcp::ErrorResponse{std::string("q"), {-1, "m", Json{{"d", 1}}}}),
            R"({"jsonrpc":"2.0","id":"q","error":{"code":-1,"message":"m","data":{"d":1}}})");
  EXPECT_EQ(mcp::serialize(mcp::Notification{"n", std::nullopt}), R"({"jsonrpc":"2.0","method":"n"})");
  // Text that is not UTF-8 (say, from a tool) is replaced, not fatal.
  EXPECT_EQ(mcp::serialize(mcp::Response{std::int64_t{1}, Json("a\xff")}), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"a\xEF\xBF\xBD\"}");
}

// The first serialized line is the reference, so anything parse_message drops or reorders shows up
// as a mismatch. The cases cover a string id and a negative integer id.
TEST(JsonRpcSerialize, RoundTripsThroughTheParser) {
  const mcp::Message messages[] = {
      mcp::Request{std::string("r1"), "tools/call", Json{{"name", "echo"}}},
      mcp::Notification{"notifications/cancelled", Json{{"requestId", 3}}},
      mcp::Response{std::int64_t{-9}, Json::object()},
  };
  for (const auto& message : messages) {
    auto line = mcp::serialize(message);
    auto back = mcp::parse_message(line);
    ASSERT_TRUE(back.has_value()) << line;
    EXPECT_EQ(mcp::serialize(*back), line);
  }
}

// Data, when present, is appended as compact JSON in parentheses after "code: message".
TEST(JsonRpcError, DisplaysCodeMessageAndData) {
  EXPECT_EQ(mcp::display({-32603, "boom", std::nullopt}), "-32603: boom");
  EXPECT_EQ(mcp::display({-32603, "boom", Json{{"k", 1}}}), R"(-32603: boom ({"k":1}))");
}

}  // namespace
