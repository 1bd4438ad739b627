/*
 * Exercises background jobs and the threads that carry them, from one-shot tasks and lanes to
 * named workers, groups and owned threads. The fixture installs a wake callback that counts, so a
 * test can block until a job reports its end and only then poll for the answer; the lane tests
 * poll in a bounded loop instead. Where a test needs to see a job unfinished, the job is parked at
 * a gate that the test opens later. Plain variables shared with a job are read only after a join,
 * a lock or a delivered answer has ordered the accesses.
 */
#include <platform/window/task.hpp>

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <platform/lang.hpp>
#include <platform/worker.hpp>
#include <platform/window/wake.hpp>

#include "own_threads.hpp"

using platform::window::task::NoResult;
using platform::window::task::Task;
using platform::window::task::Worker;
namespace lang = platform::lang;

namespace {

// Counts wake-ups; the tests wait on it instead of sleeping.
std::mutex wake_lock;
std::condition_variable wake_cv;
// Guarded by wake_lock. The total runs on from test to test, so readers compare it with a starting
// value.
int wakes = 0;

void count_wake() {
  {
    std::lock_guard guard(wake_lock);
    ++wakes;
  }
  // Notified after the lock is released, so a woken waiter can take it at once.
  wake_cv.notify_all();
}

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::window::wake::set(count_wake);
    std::lock_guard guard(wake_lock);
    // Earlier wake-ups stay in the total: with a start of 5, await_wakes(1) waits for the total to
    // reach 6.
    start_ = wakes;
  }
  void TearDown() override { platform::window::wake::set(nullptr); }

  // Waits (bounded, so a broken runner fails instead of hanging) for `n` wake-ups.
  bool await_wakes(int n) {
    std::unique_lock guard(wake_lock);
    // The condition is checked under the lock before blocking, so a wake-up that came before this
    // call still counts. The result is false when the time runs out first.
    return wake_cv.wait_for(guard, std::chrono::seconds(30), [&] { return wakes - start_ >= n; });
  }
  int wakes_since_start() {
    std::lock_guard guard(wake_lock);
    return wakes - start_;
  }

  int start_ = 0;
};

const char* const EN_TEXT = "The background job ended without a result.";
const char* const ES_TEXT = "El trabajo en segundo plano terminó sin resultado.";

}  // namespace

TEST_F(TaskTest, PendingUntilTheJobEndsThenTheValueOnceThenNoResult) {
  std::promise<void> go;
  // Shared, because the job captures the gate by value and a plain future cannot be copied.
  auto gate = go.get_future().share();
  auto task = Task<int>::spawn("test", [gate] {
    gate.wait();
    return 42;
  });
  ASSERT_TRUE(task.has_value()) << task.error().text();
  // The job is held at the gate, so these polls cannot race with its end. They must also leave the
  // later value untouched.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(task->poll().has_value());
  go.set_value();
  // The answer has to be in place before the wake-up is sent, since the poll that follows is made
  // once, without a retry.
  ASSERT_TRUE(await_wakes(1));
  auto first = task->poll();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  // Two layers: the outer one says whether there is an answer yet, the inner one holds the value
  // or a NoResult.
  EXPECT_EQ(**first, 42);
  auto second = task->poll();
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(second->has_value());
  EXPECT_EQ(second->error().text(), EN_TEXT);
}

TEST_F(TaskTest, AJobsOwnErrorComesBackAsItsValue) {
  using Result = std::expected<std::string, std::string>;
  // The job returns normally, so its failure travels as a value: the poll has an answer, the
  // answer has a Result, and only that Result holds the error. NoResult stays reserved for a job
  // with nothing to hand over.
  auto task = Task<Result>::spawn("err", [] { return Result(std::unexpected(std::string("git failed"))); });
  ASSERT_TRUE(task.has_value());
  ASSERT_TRUE(await_wakes(1));
  auto polled = task->poll();
  ASSERT_TRUE(polled && polled->has_value());
  EXPECT_EQ((*polled)->error(), "git failed");
}

TEST_F(TaskTest, AnAbortedJobGivesTheTextInTheLanguageAtPollTime) {
  // The exception has to be caught on the job's own thread; leaving the thread's function, it
  // would terminate the whole test program.
  auto task = Task<int>::spawn("abort", []() -> int { throw std::runtime_error("boom"); });
  ASSERT_TRUE(task.has_value());
  ASSERT_TRUE(await_wakes(1));
  {
    // The job has already ended before the language changes, so Spanish text here shows that the
    // wording is chosen by the poll. Once the guard is gone, the next poll answers in English.
    lang::OverrideGuard spanish(lang::Lang::Es);
    auto polled = task->poll();
    ASSERT_TRUE(polled && !polled->has_value());
    EXPECT_EQ(polled->error().text(), ES_TEXT);
  }
  auto again = task->poll();
  ASSERT_TRUE(again && !again->has_value());
  EXPECT_EQ(again->error(), NoResult{EN_TEXT});
}

TEST_F(TaskTest, DroppingATaskLetsTheJobFinishAndStillWakes) {
  std::promise<void> go;
  auto gate = go.get_future().share();
  // Owned jointly with the job, which outlives the block that holds the task.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    auto task = Task<int>::spawn("dropped", [gate, ran] {
      gate.wait();
      ran->store(true);
      return 1;
    });
    ASSERT_TRUE(task.has_value());
  }
  // The gate opens only after the task is destroyed, so a destructor that waited for the job would
  // hang before reaching this line.
  go.set_value();
  ASSERT_TRUE(await_wakes(1));
  EXPECT_TRUE(ran->load());
  EXPECT_EQ(wakes_since_start(), 1);
}

TEST_F(TaskTest, ThreadIsNamedAfterTheLabel) {
  auto task = Task<std::string>::spawn("git", [] {
    // Linux keeps thread names of at most 15 bytes plus the terminator, and the lookup refuses a
    // smaller buffer.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return std::string(name);
  });
  ASSERT_TRUE(task.has_value());
  ASSERT_TRUE(await_wakes(1));
  auto polled = task->poll();
  ASSERT_TRUE(polled && polled->has_value());
  EXPECT_EQ(**polled, "tarnwick-git");
}

TEST_F(TaskTest, MoveOnlyValuesTravel) {
  auto task = Task<std::unique_ptr<int>>::spawn("box", [] { return std::make_unique<int>(7); });
  ASSERT_TRUE(task.has_value());
  ASSERT_TRUE(await_wakes(1));
  auto polled = task->poll();
  ASSERT_TRUE(polled && polled->has_value());
  // Three layers: the poll, the answer and the pointer itself. A unique_ptr cannot be copied, so
  // the value must be moved all the way from the job to here.
  EXPECT_EQ(***polled, 7);
}

TEST(TaskNames, LongLabelsAreCutToWhatTheSystemKeeps) {
  // The prefix takes 9 of the 15 bytes, which leaves 6 for the label: "project" loses its last
  // letter.
  EXPECT_EQ(platform::window::task::thread_name("project"), "tarnwick-projec");
  EXPECT_EQ(platform::window::task::thread_name("open"), "tarnwick-open");
  // In UTF-8 each ñ is two bytes, so three of them fill the 6 bytes exactly.
  EXPECT_EQ(platform::window::task::thread_name("ñññ"), "tarnwick-ñññ");
  // Five letters leave one byte, half of what ñ needs; the cut drops the character whole instead
  // of splitting it.
  EXPECT_EQ(platform::window::task::thread_name("aaaaañ"), "tarnwick-aaaaa");
}

namespace {

std::string own_thread_name() {
  char buffer[16] = {};
  pthread_getname_np(pthread_self(), buffer, sizeof buffer);
  return buffer;
}

}  // namespace

TEST(Worker, RunsTheBodyOnAThreadOfTheGivenNameAndTheDestructorJoinsIt) {
  struct Case {
    std::string name;
    std::string seen;
  };
  // A worker's name is used as given, with no prefix added, but the system limit still applies:
  // "tarnwick-cloud-status" shows up as its first 15 bytes.
  const Case cases[] = {
      {"quota", "quota"},
      {"tarnwick-cloud-status", "tarnwick-cloud-"},
      {platform::window::task::thread_name("legacy"), "tarnwick-legacy"},
  };
  for (const Case& c : cases) {
    std::string seen;
    {
      auto worker = Worker::start(c.name, [&] { seen = own_thread_name(); });
      ASSERT_TRUE(worker) << worker.error().text();
    }  // joined here, so `seen` is written
    EXPECT_EQ(seen, c.seen.substr(0, 15)) << c.name;
  }
}

TEST(Worker, JoinWaitsAndADetachedWorkerEndsOnItsOwn) {
  std::promise<void> ran;
  // With no join to rely on, the future is what shows that the detached body ran.
  auto done = ran.get_future();
  auto detached = Worker::start("tw-detached", [&ran] { ran.set_value(); });
  ASSERT_TRUE(detached);
  detached->detach();
  detached->join();  // nothing to wait for once detached
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  bool joined_ran = false;
  auto joined = Worker::start("tw-joined", [&] { joined_ran = true; });
  ASSERT_TRUE(joined);
  // The thread goes along with the handle. The join on the new owner must wait for the body, or
  // the plain bool below would be read too early.
  Worker moved = std::move(*joined);
  moved.join();
  EXPECT_TRUE(joined_ran);
}

TEST(Worker, TakesTheStackSizeItIsGiven) {
  std::size_t stack = 0;
  {
    auto worker = Worker::start(
        "tw-stack",
        [&] {
          pthread_attr_t attr;
          // Asks about the running thread, so the answer is the stack it really got and not merely
          // the one requested.
          pthread_getattr_np(pthread_self(), &attr);
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        },
        {.stack_bytes = 4'194'304});
    ASSERT_TRUE(worker);
  }
  // A lower bound, as the system may grant more than was asked for.
  EXPECT_GE(stack, 4'194'304u);
}

TEST(WorkerGroup, RunsEachJobOnItsNamedThreadAndWaitsWithALimit) {
  using platform::worker::WorkerGroup;
  WorkerGroup group;
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  std::vector<std::string> names;
  for (const char* name : {"tw-group-one", "tw-group-two"})
    ASSERT_TRUE(group.run(name, [&] {
      std::unique_lock held(lock);
      names.push_back(own_thread_name());
      // Waiting gives up the lock, so both jobs can add their names and be parked here together.
      changed.wait(held, [&] { return release; });
    }));
  // Both blocked: a short wait says so and leaves them running.
  EXPECT_FALSE(group.wait_for(std::chrono::milliseconds(50)));
  EXPECT_EQ(group.running(), 2u);
  {
    std::lock_guard held(lock);
    // Changed under the lock, so a job cannot check the old value and then miss the notification
    // before it blocks.
    release = true;
  }
  changed.notify_all();
  auto kept = std::make_shared<int>(7);
  // The captured copy raises the use count to 2; it must be back at 1 when the group reports that
  // all jobs have ended.
  ASSERT_TRUE(group.run("tw-group-three", [kept] {}));
  EXPECT_TRUE(group.wait_for(std::chrono::seconds(60)));
  EXPECT_EQ(group.running(), 0u);
  // A job's captures are gone once it counts as ended.
  EXPECT_EQ(kept.use_count(), 1);
  // The two threads may reach the list in either order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tw-group-one", "tw-group-two"}));
}

TEST(WorkerGroup, StoppingEndsLongJobsAndRefusesNewOnes) {
  using platform::worker::WorkerGroup;
  WorkerGroup group;
  std::atomic<int> steps{0};
  std::atomic<bool> ended{false};
  ASSERT_TRUE(group.run("tw-group-long", [&] {
    // The step limit ends the loop even if the stop is never seen. A million steps of 5 ms take at
    // least 5,000 seconds, so a count below the limit shows that the stop ended the job.
    while (!group.stopping() && steps < 1'000'000) {
      ++steps;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ended = true;
  }));
  // Waits for a first step, so that the stop meets a job already under way.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (steps == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  group.stop_and_join();
  EXPECT_TRUE(ended) << "the job has ended when the stop returns";
  EXPECT_LT(steps, 1'000'000);
  bool ran = false;
  auto refused = group.run("tw-group-late", [&] { ran = true; });
  ASSERT_FALSE(refused);
  // A refusal carries two things, the reason and the job that was not started.
  EXPECT_EQ(refused.error().error.code, ECANCELED);
  refused.error().job();  // handed back whole, to run or drop
  EXPECT_TRUE(ran);
  // Cleared again, because the handed-back job has just set it.
  ran = false;
  // On a stopping group this call runs the job neither on a new thread nor on the caller's.
  group.run_or_here("tw-group-late", [&] { ran = true; });
  EXPECT_FALSE(ran) << "nothing runs once the group is stopping";
}

namespace {

// Polls `task` until it answers, or gives up after a minute.
template <typename T>
typename Task<T>::Polled await_answer(const Task<T>& task) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    // Either kind of answer ends the loop, a value or a NoResult; an empty return therefore means
    // that the time ran out.
    if (auto polled = task.poll()) return polled;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

}  // namespace

TEST_F(TaskTest, ALaneRunsItsJobsOneAtATimeInTheOrderGivenOnItsOwnThread) {
  auto lane = platform::window::task::Lane::start("explorer-read");
  ASSERT_TRUE(lane) << lane.error().text();
  std::promise<void> go;
  auto gate = go.get_future().share();
  // Needs no lock: the jobs append one after another on the lane's single thread, and the test
  // reads the list after the last answer.
  auto order = std::make_shared<std::vector<std::string>>();
  auto busy = std::make_shared<std::atomic<int>>(0);
  auto overlap = std::make_shared<std::atomic<bool>>(false);
  std::vector<Task<std::string>> tasks;
  for (int i = 0; i < 6; ++i) {
    tasks.push_back(lane->run<std::string>([=]() {
      // fetch_add returns the count before the addition, so anything but 0 means that another job
      // is between its start and its end.
      if (busy->fetch_add(1) != 0) overlap->store(true);
      if (i == 0) gate.wait();
      order->push_back(std::to_string(i));
      busy->fetch_sub(1);
      return own_thread_name();
    }));
  }
  // The first job holds the lane: nothing behind it has answered.
  for (const auto& task : tasks) EXPECT_FALSE(task.poll().has_value());
  // The job under way counts as pending too: one at the gate and five behind it.
  EXPECT_EQ(lane->pending(), 6u);
  go.set_value();
  for (const auto& task : tasks) {
    auto polled = await_answer(task);
    ASSERT_TRUE(polled && polled->has_value());
    EXPECT_EQ(**polled, "explorer-read");
  }
  EXPECT_EQ(*order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_FALSE(overlap->load());
}

TEST_F(TaskTest, AJobThatThrowsOnALaneGivesNoResultAndTheNextStillRuns) {
  auto lane = platform::window::task::Lane::start("explorer-ops");
  ASSERT_TRUE(lane);
  // The throw may cost this job its result but must not end the lane's thread, which the next job
  // needs.
  auto failed = lane->run<int>([]() -> int { throw std::runtime_error("disk gone"); });
  auto next = lane->run<int>([] { return 7; });
  auto first = await_answer(failed);
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error().text(), EN_TEXT);
  auto second = await_answer(next);
  ASSERT_TRUE(second && second->has_value());
  EXPECT_EQ(**second, 7);
}

TEST_F(TaskTest, ADroppedLaneFinishesTheJobsGivenThenItsThreadEnds) {
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::vector<Task<int>> tasks;
  {
    auto lane = platform::window::task::Lane::start("explorer-git");
    ASSERT_TRUE(lane);
    for (int i = 0; i < 3; ++i) {
      tasks.push_back(lane->run<int>([=] {
        if (i == 0) gate.wait();
        // fetch_add gives the old count, so jobs run in order return 1, 2 and 3, the i + 1
        // expected below.
        return ran->fetch_add(1) + 1;
      }));
    }
  }  // dropped while its first job waits
  // The lane is already gone here while its first job still waits, so its destructor cannot be one
  // that joins the thread.
  go.set_value();
  for (int i = 0; i < 3; ++i) {
    auto polled = await_answer(tasks[i]);
    ASSERT_TRUE(polled && polled->has_value());
    EXPECT_EQ(**polled, i + 1);
  }
  // Nothing is left to run: every later poll says so.
  auto again = tasks[2].poll();
  ASSERT_TRUE(again && !again->has_value());
}

// A job whose task was dropped runs on; the program's end finds it, waits
// for it and joins its thread, its captures gone first.
TEST_F(TaskTest, AJobLetGoByItsTaskIsAwaitedAndJoinedAtTheEnd) {
  // The system sees the shortened name, "tarnwick-let-go", so the search has to use the same cut
  // form.
  const std::string name = platform::window::task::thread_name("let-go-test");
  // Starting from zero, the later counts can only mean this job's thread.
  ASSERT_EQ(tw_test::threads_named(name), 0u);
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto held = std::make_shared<int>(0);
  {
    auto task = Task<int>::spawn("let-go-test", [gate, held] {
      gate.wait();
      return 1;
    });
    ASSERT_TRUE(task);
  }  // dropped while its job waits
  // With no time to wait, the call just reports how many jobs are still running; the closed gate
  // keeps this one among them.
  EXPECT_GE(platform::worker::await_let_go(std::chrono::milliseconds(0)), 1u) << "the job under way is counted";
  // The thread names itself as it starts, which on a loaded machine may be later.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (tw_test::threads_named(name) == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(tw_test::threads_named(name), 1u);
  go.set_value();
  // Zero left means that everything ended within the limit.
  EXPECT_EQ(platform::worker::await_let_go(std::chrono::seconds(60)), 0u);
  EXPECT_EQ(held.use_count(), 1) << "the job's captures go before it counts as ended";
  EXPECT_EQ(tw_test::threads_named(name), 0u) << "joined, not only ended";
}

// An owned thread's owner ends it: the flag raised, a long wait of the body's
// cut short by the wake-up, the thread joined before the owner is gone. The
// owner may move while the thread runs.
TEST(Owned, ItsEndRaisesTheFlagCutsTheWaitShortAndJoins) {
  using platform::worker::Owned;
  auto asks = platform::channel::make_channel<int>();
  std::atomic<int> taken{0};
  std::atomic<bool> saw_stop{false};
  {
    auto owned = Owned::start(
        "tw-owned",
        [&taken, &saw_stop, asks](const std::atomic<bool>& stopping) {
          while (!stopping.load()) {
            // Blocks for up to an hour, so the stop depends on the wake-up function, which sends a
            // 0. The flag must be raised before that send: otherwise the body could take the 0,
            // find the flag still down and settle into another long wait.
            if (asks->recv_for(std::chrono::hours(1))) ++taken;
          }
          saw_stop = true;
        },
        [asks] { asks->send(0); });
    ASSERT_TRUE(owned) << owned.error().text();
    asks->send(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (taken == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(taken, 1);
    // The body keeps a reference to the flag, so the flag has to stay at the same address while
    // its owner moves.
    Owned moved = std::move(*owned);
    EXPECT_TRUE(moved.running());
    EXPECT_FALSE(owned->running());
    EXPECT_EQ(tw_test::threads_named("tw-owned"), 1u);
    owned->stop();  // the moved-from owner owns nothing: no stop reaches the body
    EXPECT_FALSE(saw_stop);
  }
  EXPECT_TRUE(saw_stop);
  EXPECT_EQ(tw_test::threads_named("tw-owned"), 0u);
  // An owner that never had a thread must accept a stop as a no-op.
  Owned empty;
  empty.stop();
  EXPECT_FALSE(empty.running());
}
