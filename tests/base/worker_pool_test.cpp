// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <vector>

namespace quarvel {
namespace {

using namespace std::chrono_literals;

// A gate the jobs wait at until the test opens it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(WorkerPool, OneThreadRunsJobsInOrderAndTheDestructorRunsWhatIsQueued) {
  std::vector<int> order;
  Gate gate;
  {
    WorkerPool pool({.kept_threads = 0, .max_threads = 1});
    ASSERT_TRUE(pool.post([&] { gate.opened.wait(); }));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.post([&order, i] { order.push_back(i); }));
    gate.open.set_value();
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, EachJobGetsAThreadUpToTheCapAndTheRestWait) {
  constexpr int kCap = 3;
  Gate gate;
  std::atomic<int> running{0}, most{0}, done{0};
  std::latch started(kCap);
  {
    WorkerPool pool({.kept_threads = 0, .max_threads = kCap});
    for (int i = 0; i < 2 * kCap; ++i) {
      ASSERT_TRUE(pool.post([&] {
        int now = ++running;
        for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
        }
        started.count_down();
        gate.opened.wait();
        --running;
        ++done;
      }));
    }
    // Every one of the first kCap jobs runs at once, though the others are queued.
    started.wait();
    EXPECT_EQ(running.load(), kCap);
    gate.open.set_value();
  }
  EXPECT_EQ(most.load(), kCap);
  EXPECT_EQ(done.load(), 2 * kCap);
}

// What a job learns of the thread that runs it: how many jobs that thread has run,
// and, through a thread_local's destructor, when the thread ends.
struct ThreadEnd {
  std::shared_ptr<std::promise<void>> ended;
  ~ThreadEnd() {
    if (ended) ended->set_value();
  }
};
thread_local ThreadEnd thread_end;
thread_local int jobs_on_this_thread = 0;

TEST(WorkerPool, AThreadIdleForItsIdleTimeLeavesAndTheNextPostStartsAnother) {
  WorkerPool pool({.kept_threads = 0, .max_threads = 2, .idle_time = 10ms});
  for (int round = 0; round < 3; ++round) {
    std::promise<int> ran;
    auto ended = std::make_shared<std::promise<void>>();
    ASSERT_TRUE(pool.post([&ran, ended] {
      thread_end.ended = ended;
      ran.set_value(++jobs_on_this_thread);
    }));
    auto jobs = ran.get_future();
    ASSERT_EQ(jobs.wait_for(10s), std::future_status::ready) << "round " << round;
    EXPECT_EQ(jobs.get(), 1) << "round " << round << " ran on a thread that had run a job before";
    EXPECT_EQ(ended->get_future().wait_for(10s), std::future_status::ready)
        << "round " << round << ": the idle thread did not leave";
  }
}

TEST(WorkerPool, APoolThatCanStartNoThreadRefusesTheJob) {
  WorkerPool pool({.kept_threads = 0, .max_threads = 0});
  bool ran = false;
  auto posted = pool.post([&] { ran = true; });
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error(), AppError::processing("no worker thread could be started: the pool allows none"));
  EXPECT_FALSE(ran);
}

TEST(WorkerPool, TheProcessPoolRunsJobsSideBySide) {
  // Two jobs that each wait for the other finish only when they run at once.
  std::latch both(2);
  std::promise<void> first, second;
  auto a = first.get_future(), b = second.get_future();
  ASSERT_TRUE(blocking_pool().post([&] {
    both.arrive_and_wait();
    first.set_value();
  }));
  ASSERT_TRUE(blocking_pool().post([&] {
    both.arrive_and_wait();
    second.set_value();
  }));
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace quarvel
