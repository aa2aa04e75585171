// Decodes a generated ~5 MB issue list (10,000 issues with custom fields)
// into records, next to nlohmann::ordered_json::parse of the same text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tallow/model/issue.hpp"

namespace {

// Builds a JSON array of `count` issues, each printed into a 1024-byte buffer. User numbers cycle
// with i % 50 and estimation hours with i % 16. The due date moves one day (86,400,000 ms) per
// issue, so issue 2 gets 1,700,000,000,000 + 172,800,000 = 1,700,172,800,000.
std::string make_issues(int count) {
  std::string out = "[";
  char buf[1024];
  for (int i = 0; i < count; ++i) {
    // A comma goes before every element except the first, so the array stays valid JSON.
    if (i) out += ',';
    std::snprintf(buf, sizeof buf,
                  R"({"idReadable":"PRJ-%d","summary":"Issue %d: fix the \"widget\" layout",)"
                  R"("customFields":[)"
                  R"({"name":"State","value":{"name":"In Progress","$type":"StateBundleElement"},"$type":"StateIssueCustomField"},)"
                  R"({"name":"Assignee","value":{"login":"user%d","fullName":"User %d","$type":"User"},"$type":"SingleUserIssueCustomField"},)"
                  R"({"name":"Estimation","value":{"presentation":"%dh","$type":"PeriodValue"},"$type":"PeriodIssueCustomField"},)"
                  R"({"name":"Due date","value":%lld,"$type":"DateIssueCustomField"}],)"
                  R"("assignee":{"fullName":"User %d","login":"user%d"},"$type":"Issue"})",
                  i, i, i % 50, i % 50, i % 16, 1700000000000LL + i * 86400000LL, i % 50, i % 50);
    out += buf;
  }
  out += "]";
  return out;
}

const std::string& text() {
  // As a function-local static, the text is built once on first use. Generation therefore stays
  // outside every timed loop, and all three benchmarks read identical input.
  static const std::string t = make_issues(10000);
  return t;
}

void typed_decode(benchmark::State& state) {
  const auto& t = text();
  for (auto _ : state) {
    auto issues = tallow::json::decode<std::vector<tallow::model::Issue>>(t);
    // The expected size matches the 10,000 issues that text() generates.
    if (!issues || issues->size() != 10000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(issues);
  }
  // Throughput is the iteration count times the input length.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(t.size()));
  // Reports the input size in megabytes next to the timings.
  state.counters["MB"] = double(t.size()) / 1e6;
}

void dom_parse(benchmark::State& state) {
  const auto& t = text();
  for (auto _ : state) {
    // This is the generic DOM baseline that the typed decode is compared against.
    auto value = nlohmann::ordered_json::parse(t);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(t.size()));
}

void value_parse(benchmark::State& state) {
  const auto& t = text();
  for (auto _ : state) {
    auto value = tallow::json::parse(t);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(t.size()));
}

}  // namespace

BENCHMARK(typed_decode)->Unit(benchmark::kMillisecond);
BENCHMARK(dom_parse)->Unit(benchmark::kMillisecond);
BENCHMARK(value_parse)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
