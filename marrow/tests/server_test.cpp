// The server as the protocol layer sees it: catalogue, handshake answer and
// the tool-call pipeline up to the tool bodies.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "marrow/config.hpp"
#include "marrow/lib.hpp"
#include "marrow/server.hpp"
#include "../src/pipeline.hpp"
#include "../src/tools/catalogue.hpp"
#include "platform/error.hpp"
#include "platform/log/log.hpp"
#include "tallow/client.hpp"

namespace VORN_UNITY_ID {

using marrow::MarrowServer;
using platform::mcp::Json;

// The Config keeps the trailing slash, while the client built per account below reports its base
// URL without it.
std::shared_ptr<MarrowServer> stdio_server() {
  // Port 9 (discard): a call that reached YouTrack would fail loudly.
  return MarrowServer::create(marrow::config::Config::create("http://127.0.0.1:9/", "perm:token"));
}

// The context carries no extensions, so no CallerAccount is attached and principal_account_id
// finds no principal.
platform::mcp::RequestContext context() {
  return {platform::mcp::RequestId{std::int64_t{1}}, "tools/call", nullptr, {}, {}, nullptr};
}

// Passing std::nullopt for arguments is how a call with no arguments object is sent.
auto call(MarrowServer& server, std::string name, std::optional<Json> arguments) {
  return server.call_tool({std::move(name), std::move(arguments)}, context());
}

TEST(Catalogue, ListsTheToolsInByteOrderWithServedSchemas) {
  auto server = stdio_server();
  const auto tools = server->list_tools(context());
  // 45 tools are expected, with the first and last names fixed to catch additions or removals at
  // either end.
  ASSERT_EQ(tools.size(), 45u);
  EXPECT_EQ(tools.front().name, "add_comment");
  EXPECT_EQ(tools.back().name, "update_issue");
  std::set<std::string> names;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& tool = tools[i];
    names.insert(tool.name);
    if (i > 0) {
      // std::string's < compares by character codes, and a strict < on neighbours also rules out
      // duplicates. The set size check repeats that.
      EXPECT_LT(tools[i - 1].name, tool.name);
    }
    ASSERT_TRUE(tool.description && !tool.description->empty()) << tool.name;
    ASSERT_TRUE(tool.input_schema) << tool.name;
    const Json& schema = *tool.input_schema;
    EXPECT_EQ(schema.at("$schema"), "https://json-schema.org/draft/2020-12/schema") << tool.name;
    EXPECT_EQ(schema.at("type"), "object") << tool.name;
    // The served schema carries neither title nor description. The text lives only in the tool's
    // own description field.
    EXPECT_FALSE(schema.contains("title")) << tool.name;
    EXPECT_FALSE(schema.contains("description")) << tool.name;
    // Converting a tool to JSON gives three members, so no other optional tool fields are emitted.
    EXPECT_EQ(platform::mcp::to_json(tool).size(), 3u) << tool.name;
  }
  EXPECT_EQ(names.size(), 45u);

  // The lookup result is dereferenced without a check, so this is only used for names known to be
  // listed.
  auto by_name = [&](std::string_view name) { return *server->get_tool(name); };
  // Tools over one record publish the same schema object.
  EXPECT_EQ(by_name("link_issues").input_schema, by_name("remove_issue_link").input_schema);
  EXPECT_EQ(by_name("list_issue_links").input_schema, by_name("list_issue_attachments").input_schema);
  EXPECT_EQ(by_name("list_boards").input_schema, by_name("list_projects").input_schema);
  // Listings are answered from the one table.
  EXPECT_EQ(server->list_tools(context())[0].input_schema, tools[0].input_schema);
  // Write tools list dry_run; read-only tools accept it without listing it.
  EXPECT_TRUE(by_name("delete_issue").input_schema->at("properties").contains("dry_run"));
  EXPECT_FALSE(by_name("get_issue").input_schema->at("properties").contains("dry_run"));
  // This checks that a phrase from the tool description is listed verbatim.
  EXPECT_NE(by_name("clear_issue_field").description->find("rendered as \"No AI Agent\""), std::string::npos);
  // Tool lookup is case-sensitive.
  EXPECT_FALSE(server->get_tool("Get_Issue"));
}

TEST(Handshake, AnswersWithTheServerInformation) {
  auto info = stdio_server()->get_info();
  EXPECT_EQ(info.protocol_version, "2025-11-25");
  // The only capability announced is an empty "tools" object.
  EXPECT_EQ(info.capabilities, (Json{{"tools", Json::object()}}));
  EXPECT_EQ(info.server_info.name, "marrow");
  EXPECT_EQ(info.server_info.version, "0.2.2");
  ASSERT_TRUE(info.instructions);
  EXPECT_TRUE(info.instructions->starts_with("Marrow server. Tools to search and manage issues"));
  EXPECT_TRUE(info.instructions->ends_with("Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN."));
}

// Each row is a call that fails. -32602 marks the caller's mistake and -32603 an internal error.
// The rows are ordered to show which check answers first.
TEST(ToolCall, ErrorsBeforeTheBody) {
  auto server = stdio_server();
  struct Case {
    std::string name;
    std::optional<Json> arguments;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"create_draft_issue", Json::object(), -32602, "tool not found"},
      {"Get_Issue", Json{{"issue_id", "A-1"}}, -32602, "tool not found"},
      {"get_issue", std::nullopt, -32602, "failed to deserialize parameters: missing field `issue_id`"},
      {"get_issue", Json{{"issue_id", "A-1"}, {"dry_run", true}}, -32602,
       "`get_issue` is a read-only tool and never writes to YouTrack, so `dry_run` does not apply to it; call it "
       "without `dry_run` to get the same result. Pass `dry_run: true` to a mutating tool (e.g. `apply_command`, "
       "`update_issue`, `delete_issue`) to preview a write."},
      // Past the pipeline's checks the body runs and reaches the client, here
      // a closed port; apply_command previews in its body, so its dry run
      // reaches the client too.
      {"get_issue", Json{{"issue_id", "A-1"}, {"dry_run", false}}, -32603, "transport error to http://127.0.0.1:9/"},
      {"apply_command", Json{{"issue_id", "A-1"}, {"command", "State Fixed"}, {"dry_run", true}}, -32603,
       "transport error to http://127.0.0.1:9/"},
      // An id bound for a path that would name no resource stops the call;
      // ids sent in a body or only compared go on to YouTrack.
      {"get_issue", Json{{"issue_id", ".."}}, -32602, "`issue_id` must not be empty, \".\" or \"..\""},
      {"delete_issue_attachment", Json{{"issue_id", "A-1"}, {"attachment_id", "."}}, -32602,
       "`attachment_id` must not be empty, \".\" or \"..\""},
      {"remove_issue_link", Json{{"issue_id", "A-1"}, {"link_type", "l"}, {"target_issue_id", ""}}, -32602,
       "`target_issue_id` must not be empty, \".\" or \"..\""},
      {"link_issues", Json{{"issue_id", "A-1"}, {"link_type", "l"}, {"target_issue_id", ""}}, -32603,
       "transport error to http://127.0.0.1:9/"},
      {"get_issue_attachment", Json{{"issue_id", "A-1"}, {"attachment_id", ".."}}, -32603,
       "transport error to http://127.0.0.1:9/"},
      {"apply_command", Json{{"issue_id", ".."}, {"command", "State Fixed"}}, -32603,
       "transport error to http://127.0.0.1:9/"},
      // Checks on other fields answer before the id check that follows them.
      {"set_issue_schedule", Json{{"issue_id", ""}}, -32602,
       "provide at least one of start_date, due_date, or estimation_minutes"},
      {"set_issue_schedule", Json{{"issue_id", ""}, {"due_date", "2026-01-02"}}, -32602,
       "`issue_id` must not be empty, \".\" or \"..\""},
      {"add_project_team_member", Json{{"short_name", "P"}, {"user", ".."}, {"group", "g"}}, -32602,
       "pass exactly one of `user` or `group`"},
      {"add_project_team_member", Json{{"short_name", "P"}, {"user", ".."}}, -32602,
       "`user` must not be empty, \".\" or \"..\""},
      {"get_issue_timeline", Json{{"query", "q"}, {"issue_ids", Json::array({".."})}}, -32602,
       "provide either query or issue_ids, not both"},
  };
  for (const auto& c : cases) {
    auto result = call(*server, c.name, c.arguments);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    // Transport errors carry extra detail after the URL, so only their start is compared. Every
    // other message must match exactly.
    if (c.code == -32603) EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
    else EXPECT_EQ(result.error().message, c.message) << c.name;
    // No error in this table attaches data.
    EXPECT_FALSE(result.error().data) << c.name;
  }
}

// With dry_run, a mutating tool returns a JSON envelope as normal content, not an error.
TEST(ToolCall, MutationDryRunAnswersWithTheEnvelope) {
  auto server = stdio_server();
  auto result = call(*server, "create_issue",
                     Json{{"project_short_name", "PROJ"}, {"summary", "secret title"}, {"description", ""},
                          {"dry_run", true}});
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(result->content.size(), 1u);
  EXPECT_FALSE(result->is_error);
  // The envelope is pretty-printed with two-space indents. Its args hold the log summary, so the
  // summary text "secret title" never appears.
  EXPECT_EQ(result->content[0].text,
            "{\n  \"dry_run\": true,\n  \"applied\": false,\n  \"tool\": \"create_issue\",\n"
            "  \"args\": \"project=PROJ has_description=true\"\n}");

  // A shared record reports the tool that was called.
  auto removed = call(*server, "remove_issue_link",
                      Json{{"issue_id", "A-1"}, {"link_type", "relates to"}, {"target_issue_id", "A-2"},
                           {"dry_run", true}});
  ASSERT_TRUE(removed);
  // Comparing parsed JSON ignores whitespace and checks that the called tool's name, not a shared
  // record's, is reported.
  EXPECT_EQ(Json::parse(removed->content[0].text),
            (Json{{"dry_run", true}, {"applied", false}, {"tool", "remove_issue_link"},
                  {"args", "issue_id=A-1 link_type=relates to target_issue_id=A-2"}}));
}

TEST(Envelope, PreviewComesLast) {
  // Passing a preview adds a fifth key, which is placed after args.
  auto text = marrow::tools::dry_run_envelope("apply_command", "issue_id=A-1 command=x", Json{{"query", "x"}});
  ASSERT_TRUE(text);
  auto parsed = Json::parse(*text);
  std::vector<std::string> keys;
  for (auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"dry_run", "applied", "tool", "args", "preview"}));

  auto args = marrow::tools::Catalogue::get().find("apply_command")->prepare(
      Json{{"issue_id", "A-1"}, {"command", "tag to do"}, {"dry_run", true}});
  ASSERT_TRUE(args);
  // The overload without a preview leaves the "preview" key out entirely.
  auto from_record = marrow::tools::dry_run_envelope("apply_command", std::string_view(args->summary));
  ASSERT_TRUE(from_record);
  EXPECT_EQ(Json::parse(*from_record).at("args"), "issue_id=A-1 command=tag to do");
  EXPECT_FALSE(Json::parse(*from_record).contains("preview"));
}

// A stand-in for the web service's store: account 7 has an instance. What the
// shipped store-backed source keeps between calls is tested over a real store
// in web_accounts_test.cpp; here only the server's part: each call asks.
class Accounts : public marrow::AccountClients {
 public:
  // Each call increments asked and builds a fresh client for account 7. Any other account gets
  // kNoInstance as the error.
  std::expected<marrow::ClientHandle, std::string> client_for(std::int64_t account_id) const override {
    ++asked;
    if (account_id != 7) return std::unexpected(std::string(kNoInstance));
    return std::make_shared<const tallow::Client>("http://127.0.0.1:9/", "perm:seven");
  }
  static constexpr std::string_view kNoInstance =
      "This account has no YouTrack instance yet, so there is nothing to call. Add one (base URL + permanent token) "
      "at https://vorn.example/instance, then try again.";
  // This is mutable so the const override can count, and atomic so calls from several threads
  // would count correctly.
  mutable std::atomic<int> asked = 0;
};

// The caller's account travels as a CallerAccount extension on the request context.
platform::mcp::RequestContext context_of(std::int64_t account_id) {
  auto on = context();
  on.extensions.insert(marrow::CallerAccount{account_id});
  return on;
}

TEST(PerAccount, EachCallResolvesItsCallersOwnClient) {
  auto accounts = std::make_shared<Accounts>();
  auto server = MarrowServer::per_account(accounts);
  EXPECT_EQ(server->source_kind(), marrow::SourceKind::PerAccount);
  EXPECT_EQ(stdio_server()->source_kind(), marrow::SourceKind::Single);
  EXPECT_EQ(marrow::principal_account_id(context()), std::nullopt);
  EXPECT_EQ(marrow::principal_account_id(context_of(7)), 7);

  platform::log::Span span(marrow::kServerTarget, "tool");
  // Both calls for account 7 ask the store, so asked is 2 after these two lines.
  auto first = server->resolve_client(context_of(7), span);
  auto second = server->resolve_client(context_of(7), span);
  ASSERT_TRUE(first && second);
  // The client reports its base URL without the trailing slash passed in.
  EXPECT_EQ((*first)->base_url(), "http://127.0.0.1:9");

  struct Case {
    platform::mcp::RequestContext context;
    std::string message;
  };
  const Case refused[] = {
      {context(), "no authenticated principal on the request"},
      {context_of(8), std::string(Accounts::kNoInstance)},
  };
  // A missing principal and an account without an instance both fail with -32600 (invalid request)
  // and their own text.
  for (const auto& c : refused) {
    auto result = server->resolve_client(c.context, span);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error(), (marrow::ErrorObject{-32600, c.message, {}}));
  }
  // Two resolutions for account 7 plus one for account 8 make 3. The principal-less context adds
  // nothing.
  EXPECT_EQ(accounts->asked, 3) << "a call without a principal asks no store";
}

TEST(PerAccount, ResolutionComesBeforeEveryOtherCheckAndFilesStayOnTheServer) {
  auto server = MarrowServer::per_account(std::make_shared<Accounts>());
  // This call is a dry run with a ".." id. On its own it would be previewed, as in the pipeline
  // tests.
  platform::mcp::CallToolRequest previewed{"delete_issue", Json{{"issue_id", ".."}, {"dry_run", true}}};
  auto unresolved = server->call_tool(previewed, context_of(8));
  ASSERT_FALSE(unresolved);
  // Account 8's missing instance is reported instead of any dry-run or id handling, so resolution
  // runs first.
  EXPECT_EQ(unresolved.error(), (marrow::ErrorObject{-32600, std::string(Accounts::kNoInstance), {}}));
  // For account 7 the same call succeeds, so the ".." id is not refused in a mutation's dry run.
  EXPECT_TRUE(server->call_tool(previewed, context_of(7)));

  // In per-account mode a file_path upload is refused with -32602, so the server's own files are
  // not read for the caller.
  auto upload = server->call_tool({"add_issue_attachment", Json{{"issue_id", "A-1"}, {"file_path", "/etc/hostname"}}},
                                  context_of(7));
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().code, -32602);
  EXPECT_TRUE(upload.error().message.starts_with("file_path is not available through the web service"))
      << upload.error().message;
}

TEST(Settings, TheBaseUrlMustBeAnAbsoluteUrl) {
  auto kept = marrow::config::Config::create("https://yt.example.com/", "t");
  EXPECT_EQ(kept.base_url(), "https://yt.example.com/");
  // The bad inputs include empty and whitespace-only strings, which are refused just like the
  // relative "example".
  for (std::string bad : {"example", "", "   "}) {
    try {
      marrow::config::Config::create(bad, "t");
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const std::exception& e) {
      auto chain = platform::error_chain(e);
      // The chain has two messages. The outer one quotes the rejected input, and the inner one is
      // not checked.
      ASSERT_EQ(chain.size(), 2u);
      EXPECT_EQ(chain[0], "YouTrack base URL is not a valid URL: " + bad);
    }
  }
}

TEST(Settings, InitializeEofIsOnlyTheClosedInputBeforeInitialize) {
  // Only a closed connection while awaiting the initialize request counts. Any later stage, or a
  // handshake error with similar text, does not.
  EXPECT_TRUE(marrow::config::is_initialize_eof(platform::mcp::ConnectionClosedError("initialize request")));
  EXPECT_FALSE(marrow::config::is_initialize_eof(platform::mcp::ConnectionClosedError("initialized notification")));
  EXPECT_FALSE(marrow::config::is_initialize_eof(platform::mcp::HandshakeError("connection closed: initialize request")));
}

TEST(Shutdown, AFailedSubscriptionNeverCompletes) {
  // Signal -1 makes the subscription fail, and wait must then keep blocking rather than report a
  // signal.
  marrow::ShutdownSignal signal(-1);  // no such signal: subscribing fails
  std::atomic<bool> returned = false;
  // This starts as true so the final check proves that wait itself returned false.
  bool fired = true;
  std::thread waiter([&] {
    fired = signal.wait();
    returned = true;
  });
  // The 100 ms pause only gives a wrongly returning wait time to show itself. It cannot prove the
  // wait would never end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned) << "a failed subscription must not read as Ctrl-C";
  // cancel is what ends the wait, which then returns false to show no signal fired.
  signal.cancel();
  waiter.join();
  EXPECT_FALSE(fired);
}

}  // namespace
