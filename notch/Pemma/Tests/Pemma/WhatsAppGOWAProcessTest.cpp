// The GOWA child, with a fake gateway script in its place that records its
// argv, working folder and environment, then waits, ignores SIGTERM or
// exits at once as the test asks: one start for unchanged settings, a
// restart on a changed credential, nothing for another computer, the small
// environment (no key of Pemma's leaks, APP_BASIC_AUTH only from a key
// with ":"), the 60 s back-off on the test's clock, and SIGKILL for a child
// that will not stop.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/WhatsApp/WhatsAppGOWAProcess.hpp>
#include <Pemma/WhatsApp/WhatsAppSettings.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace K = WhatsAppKeys;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* FAKE = R"PY(#!/usr/bin/python3
import json, os, signal, sys, time
here = os.path.dirname(os.path.abspath(__file__))
mode = open(os.path.join(here, "mode")).read().strip()
record = {"argv": sys.argv[1:], "cwd": os.getcwd(), "env": dict(os.environ), "pid": os.getpid()}
with open(os.path.join(here, "start-%d.json.tmp" % os.getpid()), "w") as f:
    json.dump(record, f)
os.rename(os.path.join(here, "start-%d.json.tmp" % os.getpid()), os.path.join(here, "start-%d.json" % os.getpid()))
if mode == "ignore-term":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
if mode.startswith("exit:"):
    sys.exit(int(mode[5:]))
while True:
    time.sleep(1)
)PY";

struct WhatsAppGOWAProcessTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  KeychainStore keys;
  WhatsAppSettings settings{defaults, keys, {}};
  std::filesystem::path bin = home.path() / "bin";
  std::filesystem::path gowa = bin / "gowa";
  std::mutex lock;
  std::vector<std::string> logs;
  Instant clock = instantFromUnix(1'800'000'000);
  std::unique_ptr<WhatsAppGOWAProcess> process;

  void SetUp() override {
    std::filesystem::create_directories(bin);
    std::ofstream(gowa) << FAKE;
    ::chmod(gowa.c_str(), 0755);
    mode("serve");
    defaults.setBool(K::AUTO_START_GOWA, true);
    defaults.setString(K::GOWA_PATH, gowa.string());
    keys.setValue(K::URL_ACCOUNT, "http://127.0.0.1:3001");
    keys.setValue(K::API_KEY_ACCOUNT, "admin:pw");
    process = std::make_unique<WhatsAppGOWAProcess>(
        settings, WhatsAppGOWAProcess::Services{[this](std::string_view line) {
                                                  std::lock_guard hold(lock);
                                                  logs.emplace_back(line);
                                                },
                                                [](std::function<void()> job) { job(); },
                                                [this] { return clock; }, home.path() / "data" / "tarnwick" / "GOWA"});
  }
  void TearDown() override { process.reset(); }
  void mode(const std::string& m) { std::ofstream(bin / "mode") << m; }
  std::vector<json> starts() {
    std::vector<json> out;
    for (const auto& e : std::filesystem::directory_iterator(bin))
      if (e.path().extension() == ".json") out.push_back(json::parse(std::ifstream(e.path())));
    std::sort(out.begin(), out.end(), [](const json& a, const json& b) { return a["pid"] < b["pid"]; });
    return out;
  }
  bool waitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }
  bool hasLog(const std::string& line) {
    std::lock_guard hold(lock);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }
};

TEST_F(WhatsAppGOWAProcessTest, StartsOnceWithItsOwnEnvironment) {
  ::setenv("ANTHROPIC_API_KEY", "sk-ant-leak", 1);
  ::setenv("LC_TIME", "C.UTF-8", 1);
  ASSERT_TRUE(process->sync());
  ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));
  ASSERT_TRUE(process->sync());
  ASSERT_TRUE(process->sync());
  const auto start = starts();
  ::unsetenv("ANTHROPIC_API_KEY");
  ::unsetenv("LC_TIME");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["argv"], json::array({"rest", "--host=127.0.0.1", "--port=3001", "--auto-download-media=false"}));
  EXPECT_EQ(std::filesystem::path(start[0]["cwd"].get<std::string>()),
            std::filesystem::canonical(home.path() / "data" / "tarnwick" / "GOWA"));
  const json env = start[0]["env"];
  EXPECT_EQ(env.value("APP_BASIC_AUTH", ""), "admin:pw");
  EXPECT_EQ(env.value("APP_UI_ENABLED", ""), "false");
  EXPECT_EQ(env.value("LC_TIME", ""), "C.UTF-8");
  EXPECT_TRUE(env.contains("PATH"));
  EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));
  for (const auto& [name, value] : env.items())
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "LANG" || name == "TZ" || name.starts_with("LC_") ||
                name == "APP_BASIC_AUTH" || name == "APP_UI_ENABLED")
        << name;
  EXPECT_TRUE(hasLog("[WhatsApp] GOWA started (pid " + std::to_string(start[0]["pid"].get<int>()) + ")"));
}

TEST_F(WhatsAppGOWAProcessTest, RestartsOnAChangeAndStopsForAnotherComputer) {
  ASSERT_TRUE(process->sync());
  ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));
  const pid_t first = *process->pid();
  keys.setValue(K::API_KEY_ACCOUNT, "plain-key");
  ::setenv("APP_BASIC_AUTH", "pemma:own", 1);
  ASSERT_TRUE(process->sync());
  ::unsetenv("APP_BASIC_AUTH");
  const pid_t second = *process->pid();
  EXPECT_NE(first, second);
  EXPECT_TRUE(waitFor([&] { return !alive(first); }));
  ASSERT_TRUE(waitFor([&] { return starts().size() == 2; }));
  EXPECT_FALSE(starts()[1]["env"].contains("APP_BASIC_AUTH"));

  keys.setValue(K::URL_ACCOUNT, "http://192.168.1.9:3000");
  EXPECT_FALSE(process->sync());
  EXPECT_EQ(process->pid(), std::nullopt);
  EXPECT_FALSE(alive(second));
  keys.setValue(K::URL_ACCOUNT, "http://localhost:4000");
  EXPECT_TRUE(process->sync());
  ASSERT_TRUE(waitFor([&] { return starts().size() == 3; }));
  EXPECT_EQ(starts()[2]["argv"][2], "--port=4000");

  defaults.setString(K::GATEWAY, "openwa");
  EXPECT_FALSE(process->sync());
  EXPECT_EQ(process->pid(), std::nullopt);
}

TEST_F(WhatsAppGOWAProcessTest, MissingExecutable) {
  for (const std::string path : {std::string(), (bin / "absent").string(), (bin / "mode").string()}) {
    defaults.setString(K::GOWA_PATH, path);
    EXPECT_FALSE(process->sync()) << path;
  }
  EXPECT_TRUE(hasLog("[WhatsApp] GOWA binary missing or not executable"));
  EXPECT_TRUE(starts().empty());
}

TEST_F(WhatsAppGOWAProcessTest, ADeadChildWaitsSixtySeconds) {
  mode("exit:3");
  ASSERT_TRUE(process->sync());
  ASSERT_TRUE(waitFor([&] { return hasLog("[WhatsApp] GOWA exited (3)"); }));
  EXPECT_EQ(process->pid(), std::nullopt);
  clock += secondsOf(10);
  EXPECT_TRUE(process->sync());
  clock += secondsOf(49.9);
  EXPECT_TRUE(process->sync());
  EXPECT_EQ(starts().size(), 1u);
  clock += secondsOf(0.1);
  mode("serve");
  EXPECT_TRUE(process->sync());
  ASSERT_TRUE(waitFor([&] { return starts().size() == 2; }));
  // A stop forgets the configuration: the next sync starts at once.
  process->stopNow();
  EXPECT_TRUE(process->sync());
  EXPECT_TRUE(waitFor([&] { return starts().size() == 3; }));
}

TEST_F(WhatsAppGOWAProcessTest, AChildThatIgnoresTermIsKilled) {
  mode("ignore-term");
  ASSERT_TRUE(process->sync());
  ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));  // its handler is in place
  const pid_t pid = *process->pid();
  process->stopNow();
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(process->pid(), std::nullopt);
  EXPECT_TRUE(waitFor([&] { return hasLog("[WhatsApp] GOWA exited (9)"); }));
  process->stopNow();  // nothing left to stop
}

}  // namespace
}  // namespace pemma
