// What an account's own YouTrack can make `vorn mcp serve` hold, over real
// HTTP against hostile fakes: the cap on each answer and on a tool result,
// what the instance page's check shows and marks, the bounds of the
// instance form, and a stop while calls wait on a YouTrack that never
// answers.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fake_youtrack.hpp"
#include "fake_youtrack_silence.hpp"
#include "gantry/crypto.hpp"
#include "gantry/db.hpp"
#include "gantry/instances.hpp"
#include "gantry/store.hpp"
#include "mcp_serve_env.hpp"
#include "platform/mcp/server.hpp"
#include "ports.hpp"
#include "raw_client.hpp"
#include "raw_stream.hpp"

namespace VORN_UNITY_ID {

using vorn::testing::FakeYouTrack;
using vorn::testing::first_message;
using vorn::testing::tool_call;
using vorn::testing::form;
using vorn::testing::RawClient;
using vorn::testing::RawReply;
using vorn::testing::RawStream;
using vorn::testing::Response;
using vorn::testing::RunningService;
using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;
using Env = std::map<std::string, std::optional<std::string>>;

const std::string kPassword = "correct horse battery";
const std::string kAnswerCap = "response body exceeds the limit of 4194304 bytes";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
std::string error_paragraph(const std::string& text) { return "<p class=\"error\">" + text + "</p>"; }

// The service, one account with an access token for "/mcp" and a browser
// session for the pages, and the same database opened beside it.
struct Stage {
  explicit Stage(Env env = {}) : s(std::move(env)) {
    gantry::db::insert_oauth_client(pool, "client-a", std::nullopt, "[]", std::nullopt, std::nullopt);
    auto r = vorn::testing::post_form(
        c, "/signup", form({{"email", "ann@example.com"}, {"password", kPassword}, {"password_confirm", kPassword}}));
    EXPECT_EQ(r.status, 302) << r.body;
    browser = {{"Cookie", vorn::testing::cookie_set_by(r)}};
    ann = gantry::db::get_account_by_email(pool, "ann@example.com").value().id;
    gantry::db::insert_access_token(pool, gantry::crypto::sha256_hex(token), "client-a", ann, std::nullopt,
                                    gantry::db::now_unix() + 3600);
  }

  RunningService s;
  gantry::db::Pool pool = gantry::db::open_with("sqlite://" + s.service.dir.file("data/marrow.db"),
                                                gantry::instances::instance_migrations());
  RawClient c{s.port()};
  Headers browser;
  std::int64_t ann = 0;
  std::string token = "ann-access-token";

  Headers mcp_headers(const std::string& session = {}) const {
    Headers h{{"Accept", "application/json, text/event-stream"},
              {"Content-Type", "application/json"},
              {"Authorization", "Bearer " + token}};
    if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
    return h;
  }
  std::string open_session() {
    auto init = c.send("POST", "/mcp",
                       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                       R"("capabilities":{},"clientInfo":{"name":"e2e","version":"1"}}})",
                       mcp_headers());
    EXPECT_EQ(init.status, 200) << init.body;
    const std::string session = init.header("Mcp-Session-Id");
    EXPECT_EQ(c.send("POST", "/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", mcp_headers(session))
                  .status,
              202);
    return session;
  }
  Json call(const std::string& session, int id, const std::string& tool) {
    return first_message(c.send("POST", "/mcp", tool_call(id, tool), mcp_headers(session)).body);
  }
  // A call on a connection of its own, whose answer is read later.
  std::unique_ptr<RawStream> call_apart(const std::string& session, int id, const std::string& tool,
                                        const Json& arguments = Json::object()) const {
    const std::string body =
        Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}
            .dump();
    return std::make_unique<RawStream>(
        s.port(), "POST /mcp HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
                      "\r\nAccept: application/json, text/event-stream\r\nContent-Type: application/json\r\n"
                      "Mcp-Session-Id: " + session + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
  }
  void store_instance(const std::string& base_url) {
    const auto crypto = gantry::crypto::decode_master_key("MARROW_MASTER_KEY", vorn::testing::kMasterKey);
    gantry::instances::upsert_youtrack_instance(pool, ann, base_url, crypto.encrypt("perm:ann"), std::nullopt,
                                                gantry::db::now_unix());
  }
  RawReply save(const std::vector<std::pair<std::string, std::string>>& fields) {
    return vorn::testing::post_form(c, "/instance", form(fields), browser);
  }
};

Response user_with(const std::string& login, const std::string& full_name) {
  return Response::json({{"id", "1-1"}, {"login", login}, {"fullName", full_name}});
}

TEST(McpServeUpstream, EachAnswerAndEachToolResultIsBounded) {
  Stage site;
  FakeYouTrack yt;
  site.store_instance(yt.base_url());
  const std::string session = site.open_session();
  const std::string me = yt.base_url() + "/api/users/me?fields=id,login,fullName,email,banned";

  // Too large as a whole, and too large while it still streams in: the
  // second answer never ends, so only a cut while reading answers at all.
  const std::string huge(5u << 20, 'x');
  Response streamed = user_with(huge, "");
  streamed.unfinished = true;
  for (const Response& answer : {user_with(huge, ""), streamed}) {
    yt.clear_requests();
    yt.on("GET", "/api/users/me", answer);
    Json failed = site.call(session, 2, "get_current_user");
    EXPECT_EQ(failed["error"]["code"], -32603) << failed.dump().substr(0, 300);
    EXPECT_EQ(failed["error"]["message"], "transport error to " + me + ": " + kAnswerCap);
    EXPECT_EQ(yt.requests().size(), 1u) << "a body over the cap is not asked for again";
  }

  // Pages each under the answer cap that add up to a result over its own.
  std::vector<vorn::testing::Json> projects;
  for (int i = 0; i < 300; ++i)
    projects.push_back({{"id", "0-" + std::to_string(i)}, {"shortName", "P" + std::to_string(i)},
                        {"name", "Project"}, {"description", std::string(30'000, 'd')}});
  yt.on_list("GET", "/api/admin/projects", projects);
  Json refused = site.call(session, 3, "list_projects");
  EXPECT_EQ(refused["error"]["code"], -32603);
  const std::string message = refused["error"]["message"].is_string() ? refused["error"]["message"].get<std::string>() : "";
  EXPECT_TRUE(message.starts_with("the result of `list_projects` is ")) << message.substr(0, 300);
  EXPECT_TRUE(has(message, " bytes, more than the 8388608 bytes a tool call may return here; ask for less")) << message;
  EXPECT_EQ(yt.requests_to("GET", "/api/admin/projects").size(), 4u);

  // Full pages for ever, each under the answer cap: the call's answers in
  // all are bounded too.
  std::vector<vorn::testing::Json> page(projects.begin(), projects.begin() + 100);
  const Response endless = Response::json(page);
  yt.clear_requests();
  yt.on_handler("GET", "/api/admin/projects", [endless](const auto&) { return endless; });
  Json unending = site.call(session, 5, "list_projects");
  EXPECT_EQ(unending["error"]["code"], -32603);
  const std::string cut = unending["error"]["message"].is_string() ? unending["error"]["message"].get<std::string>() : "";
  EXPECT_TRUE(cut.ends_with(": the response bodies of this call exceed the limit of 16777216 bytes in all")) << cut;
  EXPECT_EQ(yt.requests().size(), 6u);  // five pages of 3 MB, and the sixth crosses 16 MiB

  // Under every cap all is as before.
  projects.resize(10);
  yt.on_list("GET", "/api/admin/projects", projects);
  Json listed = site.call(session, 4, "list_projects");
  ASSERT_TRUE(listed.contains("result")) << listed.dump().substr(0, 300);
  EXPECT_TRUE(has(listed["result"]["content"][0]["text"].get<std::string>(), "\"P9\""));
}

TEST(McpServeUpstream, TheCheckShowsNoOversizedAnswerLoginOrName) {
  Stage site;
  FakeYouTrack yt;
  const std::string url = yt.base_url();
  const std::string check_url =
      " Check the base URL points at YouTrack, for example https://example.youtrack.cloud.";
  const struct {
    std::string name;
    Response answer;
    std::string message;
  } cases[] = {
      {"answer", user_with("ann", std::string(70'000, 'n')),
       url + " answered with more than 65536 bytes for the signed-in user, which YouTrack never does." + check_url},
      {"login", user_with(std::string(257, 'l'), "Ann"),
       url + " answered with a login longer than 256 bytes, which this page does not show."},
      {"full name", user_with("ann", std::string(257, 'n')),
       url + " answered with a full name longer than 256 bytes, which this page does not show."},
  };
  for (const auto& k : cases) {
    yt.on("GET", "/api/users/me", k.answer);
    const RawReply r = site.save({{"base_url", url}, {"token", "tok"}});
    EXPECT_EQ(r.status, 200) << k.name;
    EXPECT_TRUE(has(r.body, error_paragraph(k.message))) << k.name << "\n" << r.body.substr(0, 2000);
    EXPECT_LT(r.body.size(), 16'384u) << k.name;
    EXPECT_FALSE(gantry::instances::get_youtrack_instance(site.pool, site.ann)->verified_at) << k.name;
  }
  // At the bounds the check passes.
  yt.on("GET", "/api/users/me", user_with(std::string(256, 'l'), std::string(256, 'n')));
  const RawReply fits = site.save({{"base_url", url}, {"token", "tok"}});
  EXPECT_TRUE(has(fits.body, "Saved and connected as " + std::string(256, 'l'))) << fits.body.substr(0, 2000);
}

TEST(McpServeUpstream, InstanceSettingsAreBoundedAndKeepCredentialsOut) {
  Stage site(Env{{"VORN_LOG", "debug"}});
  FakeYouTrack yt;
  yt.on("GET", "/api/users/me", user_with("ann", ""));
  const std::string url = yt.base_url();
  const std::string with_user = "http://user:PASSWORD-1@127.0.0.1:" + std::to_string(yt.port());
  const std::string long_url = url + "/" + std::string(2048 - url.size(), 'p');
  const struct {
    std::string base_url, label, message;
  } refusals[] = {
      {with_user, "", "Leave the user name and password out of the base URL: the token is the only credential."},
      {"https://PASSWORD-2@yt.example.com/", "", "Leave the user name and password out of the base URL: the token is the only credential."},
      {long_url, "", "The base URL is too long: at most 2048 bytes."},
      {url, std::string(201, 'b'), "The label is too long: at most 200 bytes."},
  };
  for (const auto& k : refusals) {
    const RawReply r = site.save({{"base_url", k.base_url}, {"token", "tok"}, {"label", k.label}});
    EXPECT_EQ(r.status, 400) << k.base_url.substr(0, 60);
    EXPECT_TRUE(has(r.body, error_paragraph(k.message))) << r.body.substr(0, 2000);
    EXPECT_FALSE(has(r.body, "PASSWORD"));
  }
  EXPECT_FALSE(gantry::instances::get_youtrack_instance(site.pool, site.ann));
  EXPECT_TRUE(yt.requests().empty());

  // At the bounds a save is taken.
  const std::string at_bound = url + "/" + std::string(2048 - url.size() - 1, 'p');
  ASSERT_EQ(at_bound.size(), 2048u);
  yt.on("GET", "/" + std::string(2048 - url.size() - 1, 'p') + "/api/users/me", user_with("ann", ""));
  EXPECT_EQ(site.save({{"base_url", at_bound}, {"token", "tok"}, {"label", std::string(200, 'b')}}).status, 200);
  const auto row = gantry::instances::get_youtrack_instance(site.pool, site.ann);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->base_url, at_bound);
  EXPECT_EQ(row->label, std::string(200, 'b'));

  site.s.process->signal(SIGINT);
  const auto ended = site.s.process->wait();
  EXPECT_TRUE(has(ended.err, "youtrack instance stored for account")) << ended.err;
  EXPECT_FALSE(has(ended.err, "PASSWORD")) << ended.err;
}

TEST(McpServeUpstream, ACheckMarksOnlyTheSettingsItChecked) {
  Stage site;
  FakeYouTrack slow;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  slow.on_handler("GET", "/api/users/me", [released](const auto&) {
    released.wait();
    return user_with("ann", "");
  });
  const std::string closed = "http://127.0.0.1:" + std::to_string(vorn::testing::free_port());

  // The first save's check waits on its slow host while a second save
  // replaces the row with a host that cannot be reached.
  std::promise<RawReply> first_reply;
  std::thread first([&] {
    RawClient other(site.s.port());
    first_reply.set_value(vorn::testing::post_form(other, "/instance",
                                                   form({{"base_url", slow.base_url()}, {"token", "tok-a"}}),
                                                   site.browser));
  });
  for (int i = 0; i < 400 && slow.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(slow.requests().size(), 1u);
  const RawReply second = site.save({{"base_url", closed}, {"token", "tok-b"}});
  EXPECT_TRUE(has(second.body, "Could not reach " + closed)) << second.body;
  release.set_value();
  first.join();
  EXPECT_EQ(first_reply.get_future().get().status, 200);

  const auto row = gantry::instances::get_youtrack_instance(site.pool, site.ann);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->base_url, closed);
  EXPECT_FALSE(row->verified_at);
  EXPECT_TRUE(has(site.c.get("/instance", site.browser).body,
                  "This account calls <code>" + closed + "</code> (not yet verified)."));
}

TEST(McpServeUpstream, AStopEndsTheTransfersOfCallsWaitingOnAYouTrackWithinTheDrain) {
  Stage site(Env{{"VORN_LOG", "info"}, {"NO_COLOR", "1"}});
  FakeYouTrack dead;
  dead.on_handler("GET", "/api/config", [](const auto&) { return vorn::testing::no_answer(); });
  site.store_instance(dead.base_url());
  const std::string session = site.open_session();
  std::vector<std::unique_ptr<RawStream>> stalled;
  for (int i = 0; i < 4; ++i) stalled.push_back(site.call_apart(session, 10 + i, "get_server_version"));
  for (int i = 0; i < 400 && dead.requests().size() < stalled.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(dead.requests().size(), stalled.size());

  const auto stop = std::chrono::steady_clock::now();
  site.s.process->signal(SIGTERM);
  // Each attempt alone may wait 10 s and a call makes three: only ending the
  // transfers keeps the exit inside the 10 s drain.
  const auto ended = site.s.process->wait(std::chrono::seconds(20));
  const auto took = std::chrono::steady_clock::now() - stop;
  EXPECT_FALSE(ended.timed_out);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_LT(took, std::chrono::seconds(12));  // well short of the 30 s the attempts would take
  // Each call ends with the transport error, rather than wait out its
  // attempts, and its client reads that answer before its stream ends.
  const std::string reason = "transport error to " + dead.base_url() +
                             "/api/config?fields=version,build: the request was stopped: the service is shutting down";
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    auto& stream = *stalled[i];
    EXPECT_TRUE(stream.read_to_end(std::chrono::seconds(5)));
    const auto answer = first_message(stream.received());
    if (!answer.is_object()) {
      ADD_FAILURE() << "no answer before the stream ended: " << stream.received();
      continue;
    }
    EXPECT_EQ(answer.value("id", -1), static_cast<int>(10 + i));
    const auto error = answer.value("error", Json::object());
    EXPECT_EQ(error.value("code", 0), -32603) << answer.dump();
    EXPECT_EQ(error.value("message", std::string()), reason) << answer.dump();
    EXPECT_TRUE(stream.received().ends_with("\r\n0\r\n\r\n")) << "the answer's stream ends cleanly";
  }
  const std::string stopped = "error=\"-32603: " + reason + "\"";
  std::size_t failed = 0;
  for (std::size_t at = ended.err.find(stopped); at != std::string::npos; at = ended.err.find(stopped, at + 1))
    ++failed;
  EXPECT_EQ(failed, stalled.size()) << ended.err;
  EXPECT_EQ(dead.requests().size(), stalled.size()) << "a stopped request is not tried again";
}

// Freed blocks count as held while the sanitizer keeps them back; the peak
// should show what the service itself holds.
const Env kMeasured = {{"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0:quarantine_size_mb=0"}};

// An answer within the answer cap whose kept value is "{}" over and over,
// which as a tree is thirty times its text and as a result five times: the
// value is kept as its text and the result stops at its cap as it is
// written, so calls at once stay within a small multiple of their answers.
TEST(McpServeUpstream, KeptValuesAndResultsStayNearTheSizeOfTheirAnswers) {
  Env env = kMeasured;
  env["MARROW_MCP_ANSWER_BUDGET_MIB"] = "1024";  // the account's slice holds all eight
  Stage site(env);
  FakeYouTrack yt;
  site.store_instance(yt.base_url());
  const std::string session = site.open_session();
  yt.on_json("GET", "/api/issues/OK-1",
             {{"idReadable", "OK-1"}, {"customFields", {{{"name", "State"}, {"value", {{"name", "Open"}}}}}}});
  std::string hostile = R"({"idReadable":"BIG-1","customFields":[{"name":"F","value":[{})";
  while (hostile.size() < (4u << 20) - 16) hostile += ",{}";
  hostile += "]}]}";
  yt.on("GET", "/api/issues/BIG-1", Response::text(hostile, "application/json"));

  auto answer_of = [](RawStream& call) {
    EXPECT_TRUE(call.read_to_end(std::chrono::seconds(60)));
    return first_message(call.received());
  };
  const Json control = answer_of(*site.call_apart(session, 2, "get_issue", {{"issue_id", "OK-1"}}));
  ASSERT_TRUE(control.contains("result")) << control.dump().substr(0, 300);
  const Json shown = Json::parse(control["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(shown["issue"]["customFields"][0]["value"], (Json{{"name", "Open"}}));

  const pid_t pid = site.s.process->pid();
  const std::size_t before = vorn::testing::status_kib(pid, "VmHWM");
  std::vector<std::unique_ptr<RawStream>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(site.call_apart(session, 10 + i, "get_issue", {{"issue_id", "BIG-1"}}));
  for (auto& call : calls) {
    const Json refused = answer_of(*call);
    EXPECT_EQ(refused["error"]["code"], -32603) << refused.dump().substr(0, 300);
    EXPECT_EQ(refused["error"]["message"],
              "the result of `get_issue` is at least 8388609 bytes, more than the 8388608 bytes a tool call may "
              "return here; ask for less (a narrower query, fewer items or fields)");
  }
  // Each call holds its answer, the kept text and at most a capped result,
  // about 20 MiB, where the tree alone was over 100 MiB.
  const std::size_t grown_mib = (vorn::testing::status_kib(pid, "VmHWM") - before) / 1024;
  EXPECT_LT(grown_mib, 8u * 4 * 12) << "peak grew by " << grown_mib << " MiB for 8 answers of 4 MiB";
  EXPECT_TRUE(answer_of(*site.call_apart(session, 30, "get_issue", {{"issue_id", "OK-1"}})).contains("result"));
}

// A listing keeps every page it has read until it ends, and each page's
// records weigh several times its text: what calls build while they run is
// charged to the answer budget as answers are, so calls at once stay within
// the account's slice where each used to build over a hundred MiB.
TEST(McpServeUpstream, WhatCallsBuildWhileTheyRunIsWithinTheAnswerBudget) {
  Env env = kMeasured;
  env["MARROW_MCP_ANSWER_BUDGET_MIB"] = "64";  // a slice of 24 MiB for the account
  Stage site(env);
  FakeYouTrack yt;
  site.store_instance(yt.base_url());
  const std::string session = site.open_session();
  // Every page is full, so the listing reads on to its 16 MiB bound.
  std::string page = "[";
  for (int i = 0; page.size() < (1u << 20); ++i) page += fmt::format(R"({{"id":"0-{}","shortName":"P"}},)", i);
  page.back() = ']';
  yt.on("GET", "/api/admin/projects", Response::text(page, "application/json"));
  yt.on_json("GET", "/api/users/me", {{"id", "1-1"}, {"login", "ann"}});

  auto answer_of = [](RawStream& call) {
    EXPECT_TRUE(call.read_to_end(std::chrono::seconds(120)));
    return first_message(call.received());
  };
  const pid_t pid = site.s.process->pid();
  const std::size_t before = vorn::testing::status_kib(pid, "VmHWM");
  std::vector<std::unique_ptr<RawStream>> calls;
  for (int i = 0; i < 8; ++i) calls.push_back(site.call_apart(session, 10 + i, "list_projects"));
  int refused = 0;
  for (auto& call : calls) {
    const Json answer = answer_of(*call);
    const Json& error = answer["error"];
    ASSERT_TRUE(error.is_object()) << answer.dump().substr(0, 300);
    if (error["code"] == -32000) {
      EXPECT_EQ(error["message"], platform::mcp::kAccountBudgetMessage);
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  const std::size_t grown_mib = (vorn::testing::status_kib(pid, "VmHWM") - before) / 1024;
  EXPECT_LT(grown_mib, 128u) << "peak grew by " << grown_mib << " MiB for 8 listings";
  // What the calls held is given back with them.
  EXPECT_TRUE(answer_of(*site.call_apart(session, 30, "get_current_user")).contains("result"));
}

// A body of many small values, or an object of many members, is refused
// while it is still text; one long text is one value, as an attachment's
// base64 is.
TEST(McpServeUpstream, MessagesOfTooManyValuesAreRefusedUnparsed) {
  Stage site;
  const std::string session = site.open_session();
  std::string values = "[{}";
  for (int i = 0; i < 70'000; ++i) values += ",{}";
  values += "]";
  const auto refused = site.c.send(
      "POST", "/mcp", R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"x":)" + values + "}}",
      site.mcp_headers(session));
  const Json error = Json::parse(refused.body, nullptr, false);
  EXPECT_EQ(error.is_discarded() ? first_message(refused.body)["error"] : error["error"],
            (Json{{"code", -32700}, {"message", "Parse error: too many values"}}))
      << refused.status << " " << refused.body.substr(0, 300);
  // An object of more members than any real one would hold a worker for
  // quadratic time while it becomes a tree.
  std::string wide = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_issue","arguments":{"k0":0)";
  for (int i = 1; i < 5'000; ++i) wide += ",\"k" + std::to_string(i) + "\":0";
  const auto too_wide = site.c.send("POST", "/mcp", wide + "}}}", site.mcp_headers(session));
  const Json wide_error = Json::parse(too_wide.body, nullptr, false);
  EXPECT_EQ(wide_error.is_discarded() ? first_message(too_wide.body)["error"] : wide_error["error"],
            (Json{{"code", -32700}, {"message", "Parse error: too many members in one object"}}))
      << too_wide.status << " " << too_wide.body.substr(0, 300);
  const auto long_text = site.c.send(
      "POST", "/mcp", R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"x":")" + std::string(3u << 20, 'Q') + "\"}}",
      site.mcp_headers(session));
  EXPECT_EQ(long_text.status, 200) << long_text.body.substr(0, 300);
  EXPECT_TRUE(has(long_text.body, R"("id":6,"result":{})")) << long_text.body.substr(0, 300);
}

}  // namespace
