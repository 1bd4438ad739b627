// The note taker's background threads: named, joined by their owner, and
// stopped at a quit, so no job outlives the objects it works on.

#include <OlvaneKit/Notes/NoteWorkers.hpp>

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace pemma {
namespace {

using namespace std::chrono_literals;

// Polls a condition every 5 ms up to a limit, so the tests can wait for NoteWorkers' threads
// without fixed sleeps. Jobs capture locals of the test by reference, so each test waits until
// they have ended before reading plain results or returning.
bool within(std::chrono::seconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(NoteWorkers, JobsRunOnNamedThreadsAndEndedOnesAreJoined) {
  NoteWorkers workers;
  std::mutex lock;
  std::vector<std::string> names;
  std::atomic<int> ran{0};
  for (const char* name : {"tarnwick-notes", "tarnwick-live"})
    workers.run(name, [&] {
      // Linux limits a thread name to 16 bytes with its terminator; "tarnwick-notes" takes 15.
      char buf[16] = {};
      pthread_getname_np(pthread_self(), buf, sizeof buf);
      std::lock_guard g(lock);
      names.push_back(buf);
      ++ran;
    });
  // ran rises before the thread has ended, so running() is awaited too; after that, names is read
  // without the lock.
  ASSERT_TRUE(within(60s, [&] { return ran == 2 && workers.running() == 0; }));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"tarnwick-live", "tarnwick-notes"}));
}

TEST(NoteWorkers, AQuitStopsALongJobAndWaitsForIt) {
  NoteWorkers workers;
  std::atomic<int> steps{0};
  std::atomic<bool> ended{false};
  workers.run("tarnwick-notes", [&] {
    // A long job: many steps, each reading the stop flag.
    while (!workers.stopping() && steps < 1'000'000) {
      ++steps;
      std::this_thread::sleep_for(10ms);
    }
    ended = true;
  });
  // Makes sure the job is under way, so the stop meets a running loop.
  ASSERT_TRUE(within(60s, [&] { return steps > 0; }));
  EXPECT_EQ(workers.running(), 1u);
  workers.stopAndJoin();
  EXPECT_TRUE(ended) << "the job has ended when the quit returns";
  EXPECT_EQ(workers.running(), 0u);
  // All the steps would take over two and a half hours, so the flag ended the loop.
  EXPECT_LT(steps, 1'000'000);
  bool late = false;
  workers.run("tarnwick-notes", [&] { late = true; });
  EXPECT_FALSE(late) << "nothing starts after the quit";
}

}  // namespace
}  // namespace pemma
