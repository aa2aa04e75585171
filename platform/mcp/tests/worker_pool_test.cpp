// The worker pool's fairness: keys served in turn, a bound per key, threads
// lent while their job waits outside, and calls cancelled while queued.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mcp/server.hpp"
#include "platform/wait.hpp"

namespace mcp = platform::mcp;

namespace VORN_UNITY_ID {

constexpr auto kPatience = std::chrono::seconds(20);

// Holds every job that passes it until opened.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for_waiting(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(WorkerPool, AKeyHoldsAtMostItsBoundAndNeverDelaysAnotherKey) {
  Gate gate;
  std::atomic<int> slow_now = 0, slow_most = 0, slow_done = 0;
  std::promise<void> other;
  {
    mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 4, .max_threads = 8, .per_key = 2});
    for (int i = 0; i < 10; ++i) {
      pool.post("slow", [&] {
        const int now = ++slow_now;
        for (int most = slow_most; now > most && !slow_most.compare_exchange_weak(most, now);) {
        }
        gate.pass();
        --slow_now;
        ++slow_done;
      });
    }
    ASSERT_TRUE(gate.wait_for_waiting(2));
    pool.post("other", [&] { other.set_value(); });
    // Answered while the slow key's jobs are all still held.
    EXPECT_EQ(other.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(slow_done, 0);
    gate.open();
  }  // the pool runs what is queued before it goes
  EXPECT_EQ(slow_done, 10);
  EXPECT_EQ(slow_most, 2);
}

TEST(WorkerPool, KeysWithJobsWaitingAreServedInTurn) {
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> order;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      order.push_back(name);
    };
  };
  {
    mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 1, .max_threads = 1});
    pool.post("g", [&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_for_waiting(1));
    for (const char* name : {"a1", "a2", "a3"}) pool.post("a", record(name));
    pool.post("b", record("b1"));
    gate.open();
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "a2", "a3"}));
}

TEST(WorkerPool, AJobWaitingOutsideLendsItsPlaceToTheNext) {
  Gate gate;
  std::promise<void> third;
  {
    mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 2, .max_threads = 8});
    for (int i = 0; i < 2; ++i) {
      pool.post([&] {
        const platform::OutsideWait waiting;
        gate.pass();
      });
    }
    ASSERT_TRUE(gate.wait_for_waiting(2));
    pool.post([&] { third.set_value(); });
    EXPECT_EQ(third.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(pool.threads(), 3u);
    gate.open();
  }
}

// Holds every call until the gate opens; counts the bodies that ran.
class Held final : public mcp::ServerHandler {
 public:
  explicit Held(Gate& gate) : gate_(gate) {}
  mcp::ServerInfo get_info() override { return {.server_info = {"held", "0"}}; }
  std::expected<mcp::CallToolResult, mcp::ErrorObject> call_tool(const mcp::CallToolRequest&,
                                                                 const mcp::RequestContext&) override {
    ++ran;
    gate_.pass();
    return mcp::CallToolResult::text("done");
  }
  std::atomic<int> ran = 0;

 private:
  Gate& gate_;
};

mcp::Message parse(const std::string& text) { return mcp::parse_message(text).value(); }

TEST(WorkerPool, ACallCancelledWhileQueuedEndsAtOnceWithoutAnswer) {
  Gate gate;
  auto handler = std::make_shared<Held>(gate);
  std::mutex mutex;
  std::vector<std::string> answers;
  auto reply = [&](mcp::Message m) {
    std::lock_guard lock(mutex);
    answers.push_back(mcp::serialize(m));
  };
  std::promise<void> ended;
  {
    auto pool = std::make_shared<mcp::WorkerPool>(mcp::WorkerPoolOptions{.workers = 1, .max_threads = 1});
    mcp::ServerSession session(handler, {.workers = pool, .queue_key = "k"});
    session.receive(parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})"), {},
                    reply);
    session.receive(parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t"}})"), {}, reply);
    ASSERT_TRUE(gate.wait_for_waiting(1));
    session.receive(parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"t"}})"), {}, reply,
                    [&] { ended.set_value(); });
    session.receive(parse(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})"), {},
                    reply);
    // Ended while the only worker is still held by the first call.
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(session.calls_in_flight(), 1u);
    gate.open();
    std::promise<void> idle;
    session.when_idle([&] { idle.set_value(); });
    EXPECT_EQ(idle.get_future().wait_for(kPatience), std::future_status::ready);
  }
  EXPECT_EQ(handler->ran, 1);
  std::lock_guard lock(mutex);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"done"}],"isError":false}})");
}

}  // namespace
