// The worker pool's fairness: keys served in turn, a bound per key, threads
// lent while their job waits outside, and calls cancelled while queued; its
// edges: the queue's bound, the core threads kept, failed thread starts.
#include <atomic>
#include <system_error>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/mcp/server.hpp"
#include "platform/mcp/worker_pool.hpp"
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

// Three keys, each at its bound of 3, would hold all 8 threads; 2 are kept
// for keys with nothing under way, so a fourth key's job still starts.
TEST(WorkerPool, KeysAtTheirBoundsLeaveTheKeptThreadsToAKeyWithNoneUnderWay) {
  Gate gate;
  std::promise<void> newcomer;
  std::atomic<int> done = 0;
  {
    mcp::WorkerPool pool(
        mcp::WorkerPoolOptions{.workers = 8, .max_threads = 8, .per_key = 3, .kept_for_new_keys = 2});
    for (const char* key : {"a", "b", "c"})
      for (int i = 0; i < 3; ++i) pool.post(key, [&] {
          gate.pass();
          ++done;
        });
    // Each key's first job, then further ones up to 6 in all.
    ASSERT_TRUE(gate.wait_for_waiting(6));
    pool.post("d", [&] { newcomer.set_value(); });
    EXPECT_EQ(newcomer.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(done, 0);
    gate.open();
  }
  EXPECT_EQ(done, 9);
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

// Polls until the condition holds; false when it never did.
template <class Condition>
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(WorkerPool, OnlyThreadsBeyondTheCoreEndWhenIdle) {
  Gate gate;
  mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 2, .max_threads = 8, .idle_time = std::chrono::milliseconds(100)});
  // Six at once, each lending its place while it waits outside: six threads.
  for (int i = 0; i < 6; ++i) {
    pool.post([&] {
      const platform::OutsideWait waiting;
      gate.pass();
    });
  }
  ASSERT_TRUE(gate.wait_for_waiting(6));
  EXPECT_EQ(pool.threads(), 6u);
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 2; })) << pool.threads();
  // Many idle times later the core is still there.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(pool.threads(), 2u);
  std::promise<void> next;
  pool.post([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(pool.threads(), 2u);
}

// Counts the threads whose thread-local state has been freed; freeing it
// takes a while, as a TLS library's does.
std::atomic<int> g_farewells = 0;
struct Farewell {
  bool touched = false;
  ~Farewell() {
    if (!touched) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ++g_farewells;
  }
};
thread_local Farewell t_farewell;

// A pool's threads are joined, so their thread-local state is gone by the
// time the pool is (and no process ends while a thread still frees it).
TEST(WorkerPool, EveryThreadIsJoinedByTheDestructorOrByTheNextPostAfterItsIdleTime) {
  g_farewells = 0;
  {
    Gate gate;
    mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 3});
    for (int i = 0; i < 3; ++i) pool.post([&] {
        t_farewell.touched = true;
        gate.pass();
      });
    ASSERT_TRUE(gate.wait_for_waiting(3));
    gate.open();
  }
  EXPECT_EQ(g_farewells, 3);

  g_farewells = 0;
  Gate gate;
  mcp::WorkerPool pool(
      mcp::WorkerPoolOptions{.workers = 1, .max_threads = 4, .idle_time = std::chrono::milliseconds(50)});
  for (int i = 0; i < 2; ++i) pool.post([&] {
      t_farewell.touched = true;
      const platform::OutsideWait waiting;
      gate.pass();
    });
  ASSERT_TRUE(gate.wait_for_waiting(2));
  gate.open();
  // The thread beyond the core ends after its idle time; the next post joins it.
  ASSERT_TRUE(eventually([&] { return pool.threads() == 1; }));
  pool.post([] {});
  EXPECT_EQ(g_farewells, 1);
}

TEST(WorkerPool, AFailedThreadStartStrandsNothing) {
  std::atomic<int> starts = 0;
  std::atomic<bool> fail = true;
  auto start = [&](std::function<void()> body) {
    ++starts;
    if (fail) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  {
    // No thread alive: the job is refused at once and never runs.
    std::atomic<int> ran = 0, refused = 0;
    {
      mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 2, .start_thread = start});
      EXPECT_TRUE(pool.post("k", [&] { ++ran; }, [&] { ++refused; }).has_value());
      EXPECT_EQ(refused, 1);
      EXPECT_EQ(pool.threads(), 0u);
    }  // and the pool goes without waiting for it
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(refused, 1);
  }
  {
    // A thread alive takes the job whose own thread did not start.
    Gate gate;
    std::atomic<int> refused = 0;
    std::promise<void> second;
    fail = false;
    {
      mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 2, .start_thread = start});
      pool.post("a", [&] { gate.pass(); });
      ASSERT_TRUE(gate.wait_for_waiting(1));
      fail = true;
      pool.post("b", [&] { second.set_value(); }, [&] { ++refused; });
      EXPECT_EQ(pool.threads(), 1u);
      gate.open();
      EXPECT_EQ(second.get_future().wait_for(kPatience), std::future_status::ready);
    }
    EXPECT_EQ(refused, 0);
  }
  // A tool call that no thread can run is answered with the failure.
  fail = true;
  Gate gate;
  auto pool = std::make_shared<mcp::WorkerPool>(mcp::WorkerPoolOptions{.workers = 1, .start_thread = start});
  mcp::ServerSession session(std::make_shared<Held>(gate), {.workers = pool, .queue_key = "k"});
  std::vector<std::string> answers;
  auto reply = [&](mcp::Message m) { answers.push_back(mcp::serialize(m)); };
  session.receive(parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})"), {}, reply);
  session.receive(parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"t"}})"), {}, reply);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1],
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"no worker thread could be started for the call"}})");
  EXPECT_EQ(session.calls_in_flight(), 0u);
}

TEST(WorkerPool, AFullQueueRefusesAndAWithdrawnJobFreesItsPlace) {
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> ran;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
    };
  };
  {
    mcp::WorkerPool pool(mcp::WorkerPoolOptions{.workers = 2, .per_key = 1, .queued_per_key = 2});
    auto held = pool.post("k", [&] { gate.pass(); });
    ASSERT_TRUE(gate.wait_for_waiting(1));
    auto b = pool.post("k", record("b"));
    auto c = pool.post("k", record("c"));
    ASSERT_TRUE(b && c);
    EXPECT_FALSE(pool.post("k", record("refused")).has_value());
    // Another key has a queue of its own.
    auto other = pool.post("other", record("other"));
    EXPECT_TRUE(other.has_value());
    EXPECT_FALSE(pool.withdraw("k", *held));  // under way
    EXPECT_TRUE(pool.withdraw("k", *b));
    EXPECT_FALSE(pool.withdraw("k", *b));
    EXPECT_TRUE(pool.post("k", record("e")).has_value());
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return ran.size() == 1;
    }));
    gate.open();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"other", "c", "e"}));

  // A session's call past the queue is answered at once; a cancelled queued
  // call gives its place back.
  Gate held;
  auto handler = std::make_shared<Held>(held);
  std::vector<std::string> answers;
  std::mutex answers_mutex;
  auto reply = [&](mcp::Message m) {
    std::lock_guard lock(answers_mutex);
    answers.push_back(mcp::serialize(m));
  };
  auto pool = std::make_shared<mcp::WorkerPool>(mcp::WorkerPoolOptions{.workers = 2, .per_key = 1, .queued_per_key = 1});
  {
    mcp::ServerSession session(handler, {.workers = pool, .queue_key = "k"});
    auto call = [&](int id) {
      session.receive(parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"t"}})"),
                      {}, reply);
    };
    session.receive(parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})"), {}, reply);
    call(2);
    ASSERT_TRUE(held.wait_for_waiting(1));
    call(3);
    call(4);
    {
      std::lock_guard lock(answers_mutex);
      ASSERT_EQ(answers.size(), 2u);
      EXPECT_EQ(answers[1], R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Too many tool calls are under )"
                            R"(way or waiting for this account; try again once some have finished"}})");
    }
    EXPECT_TRUE(session.withdraw_queued(3));
    EXPECT_FALSE(session.withdraw_queued(2));  // under way
    {
      std::lock_guard lock(answers_mutex);
      ASSERT_EQ(answers.size(), 3u);
      EXPECT_EQ(answers[2], R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"The call was not run: the )"
                            R"(connection that sent it closed before it started; send it again"}})");
    }
    call(5);
    held.open();
    std::promise<void> idle;
    session.when_idle([&] { idle.set_value(); });
    EXPECT_EQ(idle.get_future().wait_for(kPatience), std::future_status::ready);
  }
  EXPECT_EQ(handler->ran, 2);  // 2 and 5
  std::lock_guard lock(answers_mutex);
  EXPECT_EQ(answers.size(), 5u);
}

}  // namespace
