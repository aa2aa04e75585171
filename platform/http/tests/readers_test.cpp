/*
 * Tests the request readers (urlencoded decoding and the form, query and JSON readers) and the
 * helpers that run work away from the calling coroutine. Each reader that returns a task is driven
 * to its end by run, on a fresh io_context. The test then checks either the value or the status
 * and text of the refusal. The Blocking tests check that a coroutine goes on on its own thread
 * after the work ran elsewhere, and that an exception or a refusal comes back to it as an
 * exception.
 */
#include "platform/http/readers.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/http/blocking.hpp"
#include "platform/http/json.hpp"

namespace platform::http {
namespace VORN_UNITY_ID {

using Pairs = std::vector<Fields::Pair>;

// Each case is percent- and plus-decoded into pairs, in order. Empty pieces between or after '&'
// are dropped, a name without '=' gets an empty value, and only the first '=' splits the name from
// the value.
TEST(DecodeUrlencoded, DecodesPairsInOrder) {
  struct Case {
    std::string text;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c%20d%2B", {{"a b", "c d+"}}},
      {"flag&x=", {{"flag", ""}, {"x", ""}}},
      {"a=1&&b=2&", {{"a", "1"}, {"b", "2"}}},
      {"a=%zz%4", {{"a", "%zz%4"}}},         // a malformed escape stays as written
      {"a=%C3%A9", {{"a", "\xC3\xA9"}}},     // é
      {"a=%FF", {{"a", "\xEF\xBF\xBD"}}},    // no UTF-8: U+FFFD
      {"eq=a=b", {{"eq", "a=b"}}},
  };
  for (const auto& c : cases) {
    auto decoded = decode_urlencoded(c.text);
    ASSERT_TRUE(decoded) << c.text;
    EXPECT_EQ(*decoded, c.pairs) << c.text;
  }
}

// A repeated name fails the whole decode with an error naming the field; neither value is kept.
TEST(DecodeUrlencoded, RefusesANameGivenTwice) {
  EXPECT_EQ(decode_urlencoded("a=1&b=2&a=3").error(), "duplicate field `a`");
  EXPECT_EQ(decode_urlencoded("a%20b=1&a+b=2").error(), "duplicate field `a b`");  // after decoding
}

// Drives a task to its end on an io_context of its own. io.run returns only once the spawned
// coroutine has finished, so result.get() returns at once or rethrows what the task threw. The
// optional from wrapped always holds a value, since it is only ever made from the task's result.
template <class T>
T run(Task<T> task) {
  boost::asio::io_context io;
  // co_spawn wants a default-constructible result.
  auto wrapped = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  auto result = boost::asio::co_spawn(io, wrapped(std::move(task)), boost::asio::use_future);
  io.run();
  return *result.get();
}

Headers form_type() {
  Headers h;
  h.set("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  return h;
}

// required turns a missing name into a 422 whose text names the field, while optional gives
// nullopt. The query reader words it the same way, with its own prefix.
TEST(ReadForm, NamesTheMissingField) {
  auto request = Request::make("POST", "/login", form_type(), "email=a%40b");
  auto form = run(read_form(request));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->required("email").value(), "a@b");
  EXPECT_EQ(form->optional("password"), std::nullopt);
  auto missing = form->required("password");
  EXPECT_EQ(missing.error().status, 422);
  EXPECT_EQ(missing.error().text, "Failed to deserialize form body: missing field `password`");

  auto query = read_query(Request::make("GET", "/authorize?client_id=x"));
  EXPECT_EQ(query->required("state").error().text, "Failed to deserialize query string: missing field `state`");
}

// The request's own body_limit is inclusive: 11 bytes are refused with 413 at a limit of 10 and
// accepted at 11.
TEST(ReadForm, ObeysTheRequestLimit) {
  auto request = Request::make("POST", "/x", form_type(), std::string(11, 'a'));
  request.body_limit = 10;
  auto form = run(read_form(request));
  EXPECT_EQ(form.error().status, 413);
  request.body_limit = 11;
  EXPECT_TRUE(run(read_form(request)));
}

// Parameters and a +json suffix are accepted. dump gives b before a, as sent, so member order is
// kept, not sorted.
TEST(ReadJson, AcceptsJsonTypesOnly) {
  for (std::string type : {"application/json", "application/json; charset=utf-8", "application/vnd.x+json"}) {
    Headers h;
    h.set("Content-Type", type);
    auto request = Request::make("POST", "/register", h, R"({"b":1,"a":2})");
    auto json = run(read_json(request));
    ASSERT_TRUE(json) << type;
    EXPECT_EQ(json->dump(), R"({"b":1,"a":2})");
  }
  Headers text;
  text.set("Content-Type", "text/plain");
  auto request = Request::make("POST", "/register", text, "{}");
  EXPECT_EQ(run(read_json(request)).error().text, "Expected request with `Content-Type: application/json`");
}

// 256 nested arrays pass and 257 fail. One level past the limit and 300000 levels both get the
// same 400 and text.
TEST(ReadJson, RefusesDeepNestingBeforeParsing) {
  Headers h;
  h.set("Content-Type", "application/json");
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto deepest = Request::make("POST", "/x", h, nested(256));
  EXPECT_TRUE(run(read_json(deepest)));
  for (std::size_t depth : {257, 300000}) {
    auto request = Request::make("POST", "/x", h, nested(depth));
    const auto refused = run(read_json(request));
    ASSERT_FALSE(refused) << depth;
    EXPECT_EQ(refused.error().status, 400);
    EXPECT_EQ(refused.error().text, "Failed to parse the request body as JSON: nesting deeper than 256 levels");
  }
}

// An object of 4096 members passes. 4097 fail even when the wide object sits inside another, so
// each object is counted on its own.
TEST(ReadJson, RefusesObjectsOfTooManyMembersBeforeParsing) {
  Headers h;
  h.set("Content-Type", "application/json");
  const auto object_of = [](int members) {
    std::string text = "{\"k0\":0";
    for (int i = 1; i < members; ++i) text += ",\"k" + std::to_string(i) + "\":0";
    return text + "}";
  };
  auto widest = Request::make("POST", "/x", h, object_of(4096));
  EXPECT_TRUE(run(read_json(widest)));
  auto wider = Request::make("POST", "/x", h, "{\"a\":" + object_of(4097) + "}");
  const auto refused = run(read_json(wider));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(refused.error().text, "Failed to parse the request body as JSON: more than 4096 members in one object");
}

// A cut-off text and numbers past the range of double (1e999, -6e4025) are all refused with 400
// and the shared prefix.
TEST(ReadJson, RefusesTextThatIsNoJsonValue) {
  Headers h;
  h.set("Content-Type", "application/json");
  for (std::string body : {"{\"a\":", "[1e999]", "{\"redirect_uris\":[],\"n\":-6e4025}"}) {
    auto request = Request::make("POST", "/x", h, body);
    const auto refused = run(read_json(request));
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error().status, 400) << body;
    EXPECT_TRUE(refused.error().text.starts_with("Failed to parse the request body as JSON: ")) << refused.error().text;
  }
}

// blocking runs the lambda on another thread and hands back its value or rethrows its exception.
// The coroutine then goes on on the caller's thread. All three checks fold into one bool beside
// the value.
TEST(Blocking, ReturnsTheResultOrRethrowsOnTheCallersExecutor) {
  auto task = []() -> Task<std::pair<bool, int>> {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    int value = co_await blocking(Work::hashing, [&] {
      worker = std::this_thread::get_id();
      return 42;
    });
    bool thrown = false;
    try {
      co_await blocking(Work::store, []() -> int { throw std::runtime_error("store down"); });
    } catch (const std::runtime_error& e) {
      thrown = std::string(e.what()) == "store down";
    }
    co_return std::pair{worker != caller && thrown && std::this_thread::get_id() == caller, value};
  };
  EXPECT_EQ(run(task()), (std::pair{true, 42}));
}

TEST(Blocking, AJobOnAPoolOfOneOwnResumesTheCallerOrFailsWhenRefused) {
  // A pool of one's own: a thread per job, or one that refuses every job.
  const Poster threads = [](std::function<void()> job, std::function<void()>) { std::thread(std::move(job)).detach(); };
  const Poster refusing = [](std::function<void()>, std::function<void()> refused) {
    std::thread(std::move(refused)).detach();
  };
  auto task = [&]() -> Task<std::string> {
    const auto caller = std::this_thread::get_id();
    std::thread::id worker;
    int value = co_await posted(threads, [&] {
      worker = std::this_thread::get_id();
      return 7;
    });
    std::string out = std::to_string(value) + (worker != caller && std::this_thread::get_id() == caller ? " home" : " lost");
    try {
      co_await posted(threads, []() -> int { throw std::runtime_error("probe failed"); });
    } catch (const std::runtime_error& e) {
      out += std::string(", ") + e.what();
    }
    bool ran = false;
    try {
      co_await posted(refusing, [&] { ran = true; });
    } catch (const std::runtime_error& e) {
      out += std::string(", ") + e.what() + (ran ? " (ran)" : "");
    }
    co_return out + (std::this_thread::get_id() == caller ? " home" : " lost");
  };
  // The refusal arrives as a runtime_error with that text, the job did not run (there is no
  // "(ran)"), and the caller's thread is kept after all three awaits.
  EXPECT_EQ(run(task()), "7 home, probe failed, no thread could be started for the job home");
}

}  // namespace
}  // namespace platform::http
