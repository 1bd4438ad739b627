// The main queue: posted closures from other threads, delayed steps on a fake
// clock, and the bus on top of it.

#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace pemma {
namespace {

// The queue reads the time through a closure over `now`, so a test moves time by changing the
// number and never has to sleep. `now` is declared before the queue, so it is set before the
// closure can read it and outlives the queue.
struct FakeClockQueue : ::testing::Test {
  double now = 100;
  MainQueue queue{[this] { return now; }};
};

TEST_F(FakeClockQueue, PostedClosuresRunInOrderAndWakeTheLoop) {
  // Posting threads wake the loop at once, so the count is shared by them.
  static std::atomic<int> wakes = 0;
  // A static keeps its value when the test is repeated in one process, so the count starts from
  // zero here. The wake closure captures nothing and can name the counter only because it is
  // static.
  wakes = 0;
  queue.setWake([] { ++wakes; });
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Only the posting is concurrent. The closures run inside runReady on the test's thread,
      // which is why `order` needs no lock.
      for (int i = 0; i < 100; ++i) queue.post([&order, t] { order.push_back(t); });
    });
  for (auto& th : threads) th.join();
  EXPECT_TRUE(queue.hasPosted());
  EXPECT_EQ(queue.runReady(), 400);
  EXPECT_EQ(order.size(), 400u);
  // Every post wakes the loop, even when others are already waiting: 4 threads times 100 posts
  // make 400 wakes.
  EXPECT_EQ(wakes.load(), 400);
  EXPECT_FALSE(queue.hasPosted());
}

TEST_F(FakeClockQueue, DelayedStepsRunWhenDueEarliestFirst) {
  std::vector<int> ran;
  queue.after(2, [&] { ran.push_back(2); });
  auto first = queue.after(1, [&] { ran.push_back(1); });
  auto cancelled = queue.after(0.5, [&] { ran.push_back(0); });
  cancelled->cancel();
  // The steps fall due at 102, 101 and 100.5 on a clock that reads 100. With the last one
  // cancelled, the earliest is 101, so one second is left.
  EXPECT_DOUBLE_EQ(*queue.secondsUntilNextStep(), 1.0) << "a cancelled step does not count";
  now += 0.99;
  queue.runReady();
  EXPECT_TRUE(ran.empty());
  // The clock now reads 102.99, past both due times, so a single turn runs both steps. They run by
  // due time, not in the order they were scheduled.
  now += 2;
  queue.runReady();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(first->hasRun());
  EXPECT_FALSE(cancelled->hasRun());
  EXPECT_FALSE(queue.secondsUntilNextStep().has_value());
}

TEST_F(FakeClockQueue, AStepSchedulingAnotherWithNoDelayLeavesItForTheNextTurn) {
  int runs = 0;
  std::function<void()> again = [&] {
    ++runs;
    queue.after(0, again);
  };
  queue.after(0, again);
  // The step scheduled from inside is due at once, as the clock stands still. A turn that went on
  // until nothing was due would never return here.
  queue.runReady();
  EXPECT_EQ(runs, 1);
  queue.runReady();
  EXPECT_EQ(runs, 2);
}

// Work off the main thread hands its result to the main thread. The
// program's end waits for the work under way and takes no more; so does
// the queue's own end, so no thread posts to a queue that has gone.
TEST(MainQueueWork, ResultsRunOnTheMainThreadAndTheEndWaitsForTheWork) {
  // Polls with a limit, so a worker that never finishes fails the test instead of hanging it. The
  // last call to `done` counts a condition that came true just at the limit.
  const auto waitUntil = [](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  MainQueue queue;
  std::thread::id ranOn;
  // The outer closure runs on the worker; the closure it returns is the result, which is posted
  // and runs in runReady.
  ASSERT_TRUE(queue.offMain("test-work", [&] { return [&] { ranOn = std::this_thread::get_id(); }; }));
  ASSERT_TRUE(waitUntil([&] { return queue.hasPosted(); }));
  queue.runReady();
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  std::atomic<bool> looking{false}, ended{false};
  ASSERT_TRUE(queue.offMain("test-long", [&]() -> std::function<void()> {
    looking = true;
    while (!queue.stoppingWork()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ended = true;
    // An empty function means there is nothing to hand to the main thread. The lambda spells out
    // its return type because `{}` alone gives none to deduce.
    return {};
  }));
  // The work must have begun before stopWork is called, or the test would not show that work under
  // way is waited for.
  ASSERT_TRUE(waitUntil([&] { return looking.load(); }));
  queue.stopWork();
  EXPECT_TRUE(ended) << "the end did not wait for the work under way";
  auto late = queue.offMain("test-late", [] { return std::function<void()>(); });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, ECANCELED);

  std::atomic<bool> posted{false};
  {
    MainQueue going;
    ASSERT_TRUE(going.offMain("test-slow", [&] {
      // This work never asks stoppingWork, so the queue's destructor has to sit out the whole
      // sleep. `posted` is declared outside the block so it can be read after the queue is gone.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      posted = true;
      return [] {};
    }));
  }
  EXPECT_TRUE(posted) << "the queue went before its work";
}

TEST(BusTest, DeliversToObserversOfTheNameWithItsObject) {
  Bus bus;
  std::vector<std::string> got;
  int a = bus.observe(lumkin::hookExpand, [&](const BusObject& o) {
    if (auto* view = busObject<IslandView>(o)) got.push_back(std::string(rawValue(*view)));
    else got.push_back("none");
  });
  bus.observe(lumkin::islandCollapse, [&](const BusObject&) { got.push_back("collapse"); });
  bus.post(lumkin::hookExpand, IslandView::approval);
  bus.post(lumkin::hookExpand);
  bus.post(lumkin::islandCollapse);
  bus.remove(a);
  bus.post(lumkin::hookExpand, IslandView::question);
  EXPECT_EQ(got, (std::vector<std::string>{"approval", "none", "collapse"}));
}

TEST(BusTest, AnObserverRemovedByAnEarlierOneIsNotCalled) {
  Bus bus;
  int second = 0;
  int calls = 0;
  // `second` is captured by reference and is still 0 here; it holds the token by the time of the
  // post. Delivery has to notice a removal made while it is under way.
  bus.observe(lumkin::botBlink, [&](const BusObject&) { bus.remove(second); });
  second = bus.observe(lumkin::botBlink, [&](const BusObject&) { ++calls; });
  bus.post(lumkin::botBlink);
  EXPECT_EQ(calls, 0);
}

TEST(BusTest, PostsFromOtherThreadsArriveThroughTheMainQueue) {
  int calls = 0;
  int token = Bus::shared().observe(lumkin::greetComplete, [&](const BusObject&) { ++calls; });
  std::thread([] { Bus::shared().postFromAnyThread(std::string(lumkin::greetComplete)); }).join();
  // The join proves the post was made, yet nothing is delivered until the main queue takes its
  // turn.
  EXPECT_EQ(calls, 0);
  MainQueue::main().runReady();
  EXPECT_EQ(calls, 1);
  // The shared bus outlives this test, and the observer refers to a local, so it must be removed
  // before the test returns.
  Bus::shared().remove(token);
}

}  // namespace
}  // namespace pemma
