// The worker pool: reuse of idle workers, retiring, capacity, and a task
// that throws.
#include "monitor/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "monitor_test_support.h"

namespace {

using namespace monitor_test;
using namespace test_support;

// Wraps WorkerPool::New and reports its error text as a non-fatal failure.
std::unique_ptr<monitor::WorkerPool> NewPool(monitor::PoolOptions options = {}) {
  auto pool = monitor::WorkerPool::New(options);
  EXPECT_TRUE(pool) << (pool ? "" : pool.error().text);
  return std::move(*pool);
}

// Runs `task` on the pool and waits until its worker is idle again.
std::thread::id RunOne(monitor::WorkerPool& pool, size_t idle_after) {
  std::thread::id id;
  Gate done;
  EXPECT_TRUE(pool.Submit([&] {
    id = std::this_thread::get_id();
    done.Open();
  }));
  done.Wait();
  // The task opens the gate before its worker returns to idle, so Idle is polled rather than read
  // once.
  EXPECT_TRUE(Eventually([&] { return pool.Idle() == idle_after; }));
  return id;
}

TEST(WorkerPool, MakesNoWorkerBeforeTheFirstTaskAndReusesTheLastIdleOne) {
  auto pool = NewPool();
  EXPECT_EQ(pool->Workers(), 0u);

  // Two busy workers at once, then both idle: the one idle last is reused.
  Gate release_first, release_second, both_running;
  std::atomic<int> running{0};
  std::thread::id first, second;
  // hold returns a task that records its thread id and opens both_running once two tasks run. It
  // then blocks on its own gate, so the ids and gates must outlive it.
  auto hold = [&](Gate& release, std::thread::id& id) {
    return [&] {
      id = std::this_thread::get_id();
      if (++running == 2) both_running.Open();
      release.Wait();
    };
  };
  ASSERT_TRUE(pool->Submit(hold(release_first, first)));
  ASSERT_TRUE(pool->Submit(hold(release_second, second)));
  both_running.Wait();
  EXPECT_EQ(pool->Workers(), 2u);
  EXPECT_NE(first, second);
  release_first.Open();
  // Releasing in order makes the second worker the last to go idle.
  ASSERT_TRUE(Eventually([&] { return pool->Idle() == 1; }));
  release_second.Open();
  ASSERT_TRUE(Eventually([&] { return pool->Idle() == 2; }));

  // Both later tasks land on that worker, showing idle workers are taken last-in, first-out and no
  // third worker is made.
  EXPECT_EQ(RunOne(*pool, 2), second);
  EXPECT_EQ(RunOne(*pool, 2), second);
  EXPECT_EQ(pool->Workers(), 2u);
}

TEST(WorkerPool, RetiresWorkersIdleForLongerThanTheLimit) {
  // With max_idle at 200ms and a sweep every 50ms, the idle worker goes within a few sweeps; the
  // 5s wait only bounds a slow machine.
  auto pool = NewPool({.capacity = 100, .max_idle = 200ms, .sweep_every = 50ms});
  RunOne(*pool, 1);
  EXPECT_EQ(pool->Workers(), 1u);
  ASSERT_TRUE(Eventually([&] { return pool->Workers() == 0; }, 5s));
  // A retired pool makes a fresh worker for the next task.
  RunOne(*pool, 1);
  EXPECT_EQ(pool->Workers(), 1u);
}

TEST(WorkerPool, KeepsAWorkerThatIsUsedMoreOftenThanTheLimit) {
  // Each run is followed by a 100ms pause, shorter than the 300ms limit, so the single worker is
  // never swept and all eight runs share one thread id.
  auto pool = NewPool({.capacity = 100, .max_idle = 300ms, .sweep_every = 50ms});
  std::set<std::thread::id> ids;
  for (int i = 0; i < 8; ++i) {
    ids.insert(RunOne(*pool, 1));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(ids.size(), 1u);
}

TEST(WorkerPool, SubmitWaitsWhileEveryWorkerOfTheCapacityIsBusy) {
  // With capacity one and its only worker blocked, a second Submit must wait rather than fail or
  // create another worker.
  auto pool = NewPool({.capacity = 1});
  Gate release;
  ASSERT_TRUE(pool->Submit([&] { release.Wait(); }));
  std::atomic<bool> submitted{false}, ran{false};
  std::thread second([&] {
    EXPECT_TRUE(pool->Submit([&] { ran = true; }));
    submitted = true;
  });
  // For these 200ms, submitted must stay false.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(submitted);
  release.Open();
  second.join();
  EXPECT_TRUE(Eventually([&] { return ran.load(); }));
  EXPECT_EQ(pool->Workers(), 1u);
}

TEST(WorkerPool, RefusesACapacityBelowOne) {
  // Both zero and a negative capacity are refused by New, with an error that mentions capacity.
  for (int32_t capacity : {0, -1}) {
    auto pool = monitor::WorkerPool::New({.capacity = capacity});
    ASSERT_FALSE(pool);
    EXPECT_NE(pool.error().text.find("capacity"), std::string::npos);
  }
}

TEST(WorkerPool, ATaskThatThrowsEndsItsWorkerWithOneStderrEntry) {
  auto pool = NewPool();
  StderrCapture err;
  Gate thrown;
  // The guard opens the gate during unwinding, so the test knows the throw happened even though
  // the task never returns normally.
  ASSERT_TRUE(pool->Submit([&] {
    struct OpenOnExit {
      Gate& g;
      ~OpenOnExit() { g.Open(); }
    } open{thrown};
    throw std::runtime_error("collector exploded");
  }));
  thrown.Wait();
  // The thrown exception ends its worker, so the count drops back to zero.
  ASSERT_TRUE(Eventually([&] { return pool->Workers() == 0; }));
  std::string text = err.Text();
  EXPECT_NE(text.find(" [monitor pool] worker exits from panic: collector exploded\n"),
            std::string::npos)
      << text;
  // Matching first and last positions show the panic text was written only once.
  EXPECT_EQ(text.find("exits from panic"), text.rfind("exits from panic"));

  // The pool goes on with a new worker.
  RunOne(*pool, 1);
  // A fresh worker is created after the one that ended.
  EXPECT_EQ(pool->Workers(), 1u);
}

TEST(WorkerPool, PanicEntryLayout) {
  // PanicEntry takes seconds plus a microsecond part, here 42, printed as six zero-padded digits.
  // Then come the tag, the worker label, the message and the stack text, with a trailing newline.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2025-03-04 09:05:07 UTC
  EXPECT_EQ(monitor::PanicEntry(1741079107, 42, "worker", "boom", "main\n\tsrc/x.cpp:1"),
            "2025/03/04 09:05:07.000042 [monitor pool] worker exits from panic: boom\n"
            "main\n\tsrc/x.cpp:1\n");
}

}  // namespace
