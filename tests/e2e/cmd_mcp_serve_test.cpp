// `vorn mcp serve` as users start it: its settings and key errors, serving
// the probe and the framework's answers, and the stop on Ctrl-C.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "mcp_serve_env.hpp"
#include "process.hpp"
#include "raw_client.hpp"

namespace VORN_UNITY_ID {

namespace fs = std::filesystem;
using vorn::testing::answers;
using vorn::testing::free_port;
using vorn::testing::Process;
using vorn::testing::Service;
using vorn::testing::ProcessOptions;
using vorn::testing::RawClient;
using vorn::testing::run_process;
using vorn::testing::TempDir;

// Runs the binary to completion with exactly `env` as its environment. Only start-ups that exit by
// themselves can use it, since nothing stops the process.
vorn::testing::ProcessResult serve_once(std::map<std::string, std::optional<std::string>> env) {
  return run_process(VORN_BINARY, {.args = {"mcp", "serve"}, .env = std::move(env)});
}

// Each case breaks one setting of an otherwise working environment. The run must exit with 1,
// print the expected message and leave no data directory, which shows that settings are checked
// before the store is created.
TEST(McpServe, StartUpErrorsStopBeforeTheStoreIsTouched) {
  const struct {
    // A nullopt value removes the variable, as the "is required" messages expect; a string
    // replaces it.
    std::map<std::string, std::optional<std::string>> change;
    // Only a prefix of stderr is compared. The session-key entry ends without a newline, so its
    // message may go on after the prefix.
    std::string err_start;
  } cases[] = {
      {{{"MARROW_PUBLIC_BASE_URL", std::nullopt}},
       "Error: public base URL is required (pass --public-base-url or set MARROW_PUBLIC_BASE_URL)\n"},
      {{{"MARROW_PUBLIC_BASE_URL", "not a url"}}, "Error: public base URL is not a valid URL: not a url\n"},
      {{{"MARROW_MASTER_KEY", std::nullopt}},
       "Error: MARROW_MASTER_KEY is required and is not generated; mint one with `openssl rand -base64 32` and set it "
       "in the environment\n"},
      {{{"MARROW_MASTER_KEY", "c2hvcnQ="}}, "Error: master key must decode to 32 bytes, got 5\n"},
      {{{"MARROW_MASTER_KEY", "AAOUQcKWAjlOICtPVF3QEyQEBmHSUZHGCWpkAhzeDp3"}},
       "Error: MARROW_MASTER_KEY is not valid base64\n"},
      {{{"MARROW_SESSION_KEY", std::nullopt}}, "Error: MARROW_SESSION_KEY is required and is not generated"},
      {{{"MARROW_SESSION_KEY", "!!"}}, "Error: MARROW_SESSION_KEY is not valid base64\n"},
  };
  for (const auto& c : cases) {
    // A fresh Service per case keeps one case's leftover directory from hiding a store created by
    // another.
    Service s;
    auto env = s.env();
    // The changes are laid over the full environment, so only the setting under test is wrong.
    for (const auto& [k, v] : c.change) env[k] = v;
    const auto r = serve_once(env);
    EXPECT_EQ(r.exit_code, 1) << c.err_start;
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    // The store lives under `data` in the service directory; its absence is the proof that nothing
    // was opened.
    EXPECT_FALSE(fs::exists(s.dir.file("data"))) << c.err_start;
  }
}

TEST(McpServe, OptionsOverTheEnvironmentAndABusyPort) {
  Service s;
  // The option wins over the environment's bind address, and the port is taken.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The test holds a listener on the loopback address at the service's own port before the server
  // starts, so the server's bind must fail.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // These are assertions rather than expectations: if this socket can't take the port, the failure
  // below would prove nothing.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto env = s.env();
  // The environment points at port 1. The error must name the --bind-addr address instead, so the
  // option wins.
  env["MARROW_BIND_ADDR"] = "127.0.0.1:1";
  const std::string bind = "127.0.0.1:" + std::to_string(s.port);
  const auto r = run_process(VORN_BINARY, {.args = {"mcp", "serve", "--bind-addr", bind}, .env = env});
  ::close(fd);
  EXPECT_EQ(r.exit_code, 1);
  // The message names the address actually tried, here the option's, with the port already held
  // above.
  EXPECT_TRUE(r.err.starts_with("Error: binding HTTP listener on " + bind + "\n")) << r.err;
}

TEST(McpServe, ServesTheProbeAndStopsOnCtrlC) {
  Service s;
  Process p(VORN_BINARY, {.args = {"mcp", "serve"}, .env = s.env()});
  // Polls up to 200 times at 25 ms, about 5 seconds, until the port answers. The server's stderr
  // is shown if it never does.
  for (int i = 0; i < 200 && !answers(s.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(answers(s.port)) << p.err();
  // Starting to serve creates the SQLite store at data/marrow.db under the service directory.
  EXPECT_TRUE(fs::exists(s.dir.file("data/marrow.db")));

  RawClient client(s.port);
  auto ok = client.get("/healthz");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "ok");
  EXPECT_EQ(ok.content_type, "text/plain; charset=utf-8");
  // The probe answers any origin.
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), "*");
  // HEAD gets the GET status with an empty body.
  auto head = client.send("HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  auto post = client.send("POST", "/healthz", "x");
  // Other methods get 405, with an Allow header that names GET.
  EXPECT_EQ(post.status, 405);
  EXPECT_NE(post.header("Allow").find("GET"), std::string::npos);
  // The discovery documents, from the public base URL.
  const std::string base = "http://localhost:" + std::to_string(s.port);
  // Both URLs in this document equal `base`, which is built from localhost and the service port.
  // The public base URL in the Service environment has to match that for this to pass.
  auto resource = client.get("/.well-known/oauth-protected-resource");
  EXPECT_EQ(resource.status, 200);
  EXPECT_EQ(resource.content_type, "application/json");
  EXPECT_EQ(resource.body, R"({"resource":")" + base + R"(","authorization_servers":[")" + base +
                               R"("],"bearer_methods_supported":["header"],"scopes_supported":["offline_access"]})");
  auto server = client.get("/.well-known/oauth-authorization-server");
  EXPECT_EQ(server.status, 200);
  // Only the start of the authorization-server document is pinned, up to the authorize endpoint.
  EXPECT_TRUE(server.body.starts_with(R"({"issuer":")" + base + R"(","authorization_endpoint":")" + base +
                                      "/authorize\"")) << server.body;
  // Unknown paths get 404 with an empty body.
  auto missing = client.get("/no/such/page");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  // A CORS preflight for /mcp from a foreign origin succeeds and lists the allowed methods and
  // headers.
  auto preflight = client.send("OPTIONS", "/mcp", "", {{"Origin", "https://elsewhere.example"}});
  EXPECT_EQ(preflight.status, 200);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "authorization,content-type");

  // A client that never finishes its request must not hold the stop.
  const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A raw socket, not RawClient, so the request can be left unfinished.
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The headers end without the blank line that closes them, so the server waits for more.
  const std::string partial = "GET /healthz HTTP/1.1\r\nHost: localhost\r\n";
  ASSERT_EQ(::send(slow, partial.data(), partial.size(), 0), static_cast<ssize_t>(partial.size()));

  p.signal(SIGINT);
  // Waits up to 20 seconds for the process to exit. The slow socket is closed only afterwards, so
  // it stays open through the whole stop.
  const auto r = p.wait(std::chrono::seconds(20));
  ::close(slow);
  // Not timing out shows that the unfinished request did not keep the server from stopping.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // After exit, nothing listens on the port.
  EXPECT_FALSE(answers(s.port));
}

TEST(McpServe, ClientRegistration) {
  vorn::testing::RunningService s;
  RawClient c(s.port());
  const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};
  // The duplicate redirect URI is sent on purpose, and the answer below echoes both copies.
  auto made = c.send("POST", "/register",
                     R"({"redirect_uris":["http://127.0.0.1:3000/cb","http://127.0.0.1:3000/cb"],"client_name":"Ed",)"
                     R"("token_endpoint_auth_method":"client_secret_post"})",
                     json);
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.content_type, "application/json");
  const std::string prefix = R"({"client_id":")";
  ASSERT_TRUE(made.body.starts_with(prefix)) << made.body;
  // Skips the 43-character client_id and checks the rest exactly. The requested client_secret_post
  // comes back as "none", and both grant types and the "code" response type are filled in.
  EXPECT_EQ(made.body.substr(prefix.size() + 43),
            R"(","redirect_uris":["http://127.0.0.1:3000/cb","http://127.0.0.1:3000/cb"],"client_name":"Ed",)"
            R"("token_endpoint_auth_method":"none","grant_types":["authorization_code","refresh_token"],)"
            R"("response_types":["code"]})");
  auto unnamed = c.send("POST", "/register", R"({"redirect_uris":["http://localhost/cb"]})", json);
  // An absent client_name is answered as JSON null.
  EXPECT_NE(unnamed.body.find(R"("client_name":null)"), std::string::npos);
  const struct {
    std::string body, type;
    int status;
    std::string starts;
  } refusals[] = {
      {"{}", "application/json", 400,
       R"({"error":"invalid_redirect_uri","error_description":"at least one redirect_uri is required"})"},
      {R"({"redirect_uris":["http://localhost/ok","https://evil.example/cb"]})", "application/json", 400,
       R"x({"error":"invalid_redirect_uri","error_description":"redirect_uri is not an allowed callback (Claude callback or loopback)"})x"},
      {R"({"redirect_uris":"http://localhost/cb"})", "application/json", 422,
       "Failed to deserialize the JSON body into the target type"},
      {"{nope", "application/json", 400, "Failed to parse the request body as JSON"},
      {R"({"redirect_uris":["http://localhost/cb"]})", "text/plain", 415,
       "Expected request with `Content-Type: application/json`"},
  };
  // Only status and body prefix are checked. A wrongly typed field gets 422, unparsable JSON gets
  // 400 and a non-JSON content type gets 415.
  for (const auto& r : refusals) {
    auto reply = c.send("POST", "/register", r.body, {{"Content-Type", r.type}});
    EXPECT_EQ(reply.status, r.status) << r.body;
    EXPECT_TRUE(reply.body.starts_with(r.starts)) << reply.body;
  }
}

TEST(McpServe, RegistrationIsBoundedAndStrict) {
  vorn::testing::RunningService s;
  RawClient c(s.port());
  // Builds a URI of exactly `bytes` bytes by padding the 22-byte head with 'p'. For example,
  // uri_of(2000) is the head plus 1978 'p'. `bytes` must be at least 22.
  const auto uri_of = [](std::size_t bytes) {
    const std::string head = "http://127.0.0.1:3000/";
    return head + std::string(bytes - head.size(), 'p');
  };
  // Joins `count` quoted copies into a JSON array, so uris(2, "u") gives ["u","u"].
  const auto uris = [](std::size_t count, const std::string& uri) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? ",\"" : "\"") + uri + "\"";
    return "[" + out + "]";
  };
  // One name at the 1000-byte limit and one a byte over it.
  const std::string name_1000(1000, 'n'), name_1001(1001, 'n');
  // The first case sits exactly at every limit (10 URIs, 2000 bytes each, a 1000-byte name) and
  // must be accepted. Each later case goes one past a single limit.
  const struct {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"redirect_uris":)" + uris(10, uri_of(2000)) + R"(,"client_name":")" + name_1000 + R"("})", 201, ""},
      {R"({"redirect_uris":)" + uris(11, "http://127.0.0.1/cb") + "}", 400,
       R"({"error":"invalid_redirect_uri","error_description":"at most 10 redirect_uris may be registered"})"},
      {R"({"redirect_uris":)" + uris(1, uri_of(2001)) + "}", 400,
       R"({"error":"invalid_redirect_uri","error_description":"a redirect_uri may be at most 2000 bytes long"})"},
      {R"({"redirect_uris":["http://127.0.0.1/cb"],"client_name":")" + name_1001 + R"("})", 400,
       R"({"error":"invalid_client_metadata","error_description":"client_name: a string may be at most 1000 bytes long"})"},
      {R"({"redirect_uris":["http://127.0.0.1/cb"],"logo_uri":")" + name_1001 + R"("})", 400,
       R"({"error":"invalid_client_metadata","error_description":"logo_uri: a string may be at most 1000 bytes long"})"},
      {R"({"redirect_uris":["http://127.0.0.1/cb"],"contacts":["a",")" + name_1001 + R"("]})", 400,
       R"({"error":"invalid_client_metadata","error_description":"contacts: a string may be at most 1000 bytes long"})"},
  };
  for (const auto& r : cases) {
    auto reply = c.send("POST", "/register", r.body, {{"Content-Type", "application/json"}});
    // The body is cut to 80 characters in the failure message because the limit cases are
    // kilobytes long.
    EXPECT_EQ(reply.status, r.status) << r.body.substr(0, 80);
    // An empty answer means only the status is checked.
    if (!r.answer.empty()) {
      EXPECT_EQ(reply.body, r.answer);
    }
  }
  // Every URI in the loop below must get this same refusal.
  const std::string forbidden =
      R"({"error":"invalid_redirect_uri","error_description":"a redirect_uri must not carry a fragment, user information or a control character"})";
  for (const std::string uri : {"http://127.0.0.1/cb#", "http://127.0.0.1/cb#x", "http://user@127.0.0.1/cb",
                                "http://u:p@localhost:3000/cb", "http://localhost/c\\u0009b", "http://localhost/cb\\n",
                                "http://localhost/cb\\u007f",
                                // User information however the URL parser finds it, and a C1 control.
                                R"(http:\\\\u:p@127.0.0.1:5555/cb)", R"(http:/\\u:p@127.0.0.1:5555/cb)",
                                "http:u:p@127.0.0.1:5555/cb", "http://127.0.0.1:5555/cb\\u0085",
                                "http://127.0.0.1:5555/cb\\u009f"}) {
    auto reply = c.send("POST", "/register", R"({"redirect_uris":[")" + uri + R"("]})",
                        {{"Content-Type", "application/json"}});
    // A fragment, even an empty one after `#`, is refused like user information or a control
    // character.
    EXPECT_EQ(reply.status, 400) << uri;
    EXPECT_EQ(reply.body, forbidden) << uri;
  }
}

}  // namespace
