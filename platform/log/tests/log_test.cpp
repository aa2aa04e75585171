/*
 * Checks how filter texts parse and which target and level pairs they show. It also checks the key
 * order and span nesting of JSON lines, and the layout and escaping of text lines. Its tests call
 * Logger::write directly, with no global logger and no filter check. That write still reads the
 * thread's span stack, so the spans entered in a test appear in its lines.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

namespace lg = platform::log;

namespace VORN_UNITY_ID {

TEST(LogFilter, ParsesDirectives) {
  // Spaces around items and an upper-case level are accepted. "vorn::commands" inherits vorn's
  // debug and "vornkit" does not. A plain "tallow" falls back to the bare "warn" default.
  auto f = lg::Filter::parse("vorn=debug, marrow=INFO,tallow::api=trace,warn");
  ASSERT_TRUE(f);
  struct Row {
    std::string target;
    lg::Level level;
    bool shown;
  } rows[] = {
      {"vorn", lg::Level::debug, true},          {"vorn", lg::Level::trace, false},
      {"vorn::commands", lg::Level::debug, true}, {"vornkit", lg::Level::debug, false},
      {"marrow", lg::Level::info, true},         {"marrow", lg::Level::debug, false},
      {"tallow::api", lg::Level::trace, true},   {"tallow", lg::Level::info, false},
      {"tallow", lg::Level::warn, true},
  };
  for (const auto& r : rows) EXPECT_EQ(f->enabled(r.target, r.level), r.shown) << r.target;
}

TEST(LogFilter, RejectsBadItemsAndTargetsWithoutDirectiveAreHidden) {
  // These fail in turn on an unknown level, an empty target, the level text "=info", a space in a
  // target, and the level text "b=c".
  for (const char* bad : {"vorn=loud", "=info", "vorn==info", "vorn info", "a=b=c"})
    EXPECT_FALSE(lg::Filter::parse(bad)) << bad;
  auto f = lg::Filter::parse("vorn=warn");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->enabled("gantry", lg::Level::error));
  auto empty = lg::Filter::parse("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->enabled("vorn", lg::Level::error));
  auto off = lg::Filter::parse("vorn=off");
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->enabled("vorn", lg::Level::error));
}

// The sink lambda captures this, so a Captured must outlive every logger it makes.
struct Captured {
  std::vector<std::string> lines;
  lg::Logger logger(lg::Format format, bool color) {
    return lg::Logger({.filter = *lg::Filter::parse("vorn=trace"), .format = format, .color = color},
                      [this](std::string_view l) { lines.emplace_back(l); });
  }
};

TEST(LogOutput, JsonLinesCarryKeysInOrderWithSpans) {
  Captured c;
  auto logger = c.logger(lg::Format::json, true);
  {
    // Both spans end at the closing brace. The first line shows the recorded status on the inner
    // span, and the second line, written afterwards, has no span keys.
    lg::Span outer("vorn", "tool_call", {{"tool", "get_issue"}});
    lg::Span inner("vorn", "request");
    inner.record({"status", 200});
    std::vector<lg::Field> fields{{"id", "DEMO-1"}, {"ok", true}};
    logger.write(lg::Level::info, "vorn", "done", fields);
  }
  logger.write(lg::Level::warn, "vorn", "after", {});
  ASSERT_EQ(c.lines.size(), 2u);
  // color is true, but JSON output never carries escape codes.
  EXPECT_EQ(c.lines[0].find('\x1b'), std::string::npos);
  auto j = nlohmann::ordered_json::parse(c.lines[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target", "span", "spans"}));
  EXPECT_EQ(j["level"], "INFO");
  EXPECT_EQ(j["fields"].dump(), R"({"message":"done","id":"DEMO-1","ok":true})");
  EXPECT_EQ(j["span"].dump(), R"({"status":200,"name":"request"})");
  EXPECT_EQ(j["spans"].dump(), R"([{"tool":"get_issue","name":"tool_call"},{"status":200,"name":"request"}])");
  auto after = nlohmann::ordered_json::parse(c.lines[1]);
  EXPECT_FALSE(after.contains("span"));
  EXPECT_FALSE(after.contains("spans"));
}

TEST(LogOutput, TextLinesShowSpansTargetMessageAndFields) {
  Captured c;
  auto logger = c.logger(lg::Format::text, false);
  lg::Span span("vorn", "call", {{"n", 3}});
  std::vector<lg::Field> fields{{"path", "a b"}, {"count", 2}};
  logger.write(lg::Level::warn, "vorn", "line\nbreak", fields);
  ASSERT_EQ(c.lines.size(), 1u);
  const std::string& l = c.lines[0];
  // Everything after the timestamp's "Z " is compared. The newline is escaped and "a b" is quoted
  // because it holds a space.
  EXPECT_EQ(l.substr(l.find("Z ") + 2), " WARN call{n=3}: vorn: line\\nbreak path=\"a b\" count=2\n")
      << l;
  Captured coloured;
  auto painted = coloured.logger(lg::Format::text, true);
  painted.write(lg::Level::info, "vorn", "x", {});
  EXPECT_NE(coloured.lines[0].find("\x1b["), std::string::npos);
}

TEST(LogOutput, SpansBelongToTheirThreadAndLinesStayWhole) {
  std::mutex m;
  std::vector<std::string> lines;
  lg::Logger logger({.filter = *lg::Filter::parse("vorn=info"), .format = lg::Format::json, .color = false},
                    [&](std::string_view l) {
                      std::lock_guard lock(m);
                      lines.emplace_back(l);
                    });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      lg::Span span("vorn", "worker", {{"n", t}});
      for (int i = 0; i < 50; ++i) {
        std::vector<lg::Field> fields{{"i", i}};
        logger.write(lg::Level::info, "vorn", "tick", fields);
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines.size(), 200u);
  std::map<int, int> per_thread;
  for (const auto& l : lines) {
    auto j = nlohmann::ordered_json::parse(l);
    // Each of the four threads has entered only its own span, so every line shows exactly one.
    // Each line also parses as JSON, which shows that concurrent lines arrived whole.
    ASSERT_EQ(j["spans"].size(), 1u) << l;
    per_thread[j["span"]["n"].get<int>()]++;
  }
  EXPECT_EQ(per_thread, (std::map<int, int>{{0, 50}, {1, 50}, {2, 50}, {3, 50}}));
}

}  // namespace
