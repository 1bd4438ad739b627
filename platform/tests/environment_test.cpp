#include <platform/environment.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <platform/paths.hpp>
#include <platform/process.hpp>

namespace env = platform::environment;

namespace {

// Puts the variables a test changes back as they were.
struct Restore {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  explicit Restore(std::initializer_list<const char*> names) {
    for (const char* name : names) saved.emplace_back(name, env::get(name));
  }
  ~Restore() {
    for (const auto& [name, value] : saved) {
      if (value) env::set(name, *value);
      else env::unset(name);
    }
  }
};

}  // namespace

TEST(Environment, ReadsWhatWasSetAndTellsUnsetFromEmpty) {
  Restore restore{"TW_ENV_TEST"};
  env::unset("TW_ENV_TEST");
  EXPECT_EQ(env::get("TW_ENV_TEST"), std::nullopt);
  env::set("TW_ENV_TEST", "");
  EXPECT_EQ(env::get("TW_ENV_TEST"), std::string());
  EXPECT_EQ(env::non_empty("TW_ENV_TEST"), std::nullopt);
  env::set("TW_ENV_TEST", "a=b c");
  EXPECT_EQ(env::non_empty("TW_ENV_TEST"), std::string("a=b c"));
  const auto all = env::entries();
  EXPECT_EQ(std::count(all.begin(), all.end(), std::string("TW_ENV_TEST=a=b c")), 1);
}

// The main thread changes the environment (a new variable each time, so the
// C library grows and moves its table) while workers ask for the home folder
// and look a program up on PATH, as the background jobs do: each read sees
// one whole value, never freed memory (the sanitized build reads every byte).
TEST(Environment, WorkersReadWholeValuesWhileTheMainThreadChangesIt) {
  Restore restore{"HOME", "PATH"};
  const std::string path = env::get("PATH").value_or("/usr/bin:/bin");
  env::set("HOME", "/home/two");
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, found{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::string home = platform::paths::home().string();
        if (home != "/home/one" && home != "/home/two") ++wrong;
        if (platform::process::find_program("sh")) ++found;
      }
    });
  }
  std::vector<std::string> added;
  for (int i = 0; i < 3000; ++i) {
    env::set("HOME", i % 2 ? "/home/one" : "/home/two");
    env::set("PATH", path);
    added.push_back(fmt::format("TW_ENV_GROW_{}", i));
    env::set(added.back(), std::string(64, 'x'));
  }
  done = true;
  for (auto& t : readers) t.join();
  for (const auto& name : added) env::unset(name);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(found, 0);
}
