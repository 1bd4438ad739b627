// The Codex plan gauge: the rate-limits reply's mapping, the executable's
// folders, and real exchanges with a fake `codex app-server` that speaks
// JSON-RPC on its standard input and output.

#include <OlvaneKit/Agents/CodexPlanGauge.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A fixed clock, so that resets can be written as constants: 1800003600 is one hour later.
const Instant NOW = instantFromUnix(1'800'000'000);

TEST(CodexPlanGauge, TheReplyMapsItsWindowsAndCredits) {
  auto reading = CodexPlanGauge::parse(json::parse(R"({
    "rateLimits": {"planType": "pro",
      "primary": {"usedPercent": 130, "windowDurationMins": 300, "resetsAt": 1800003600},
      "secondary": {"usedPercent": -4, "windowDurationMins": 10080, "resetsAt": 1800500000}},
    "rateLimitResetCredits": {"availableCount": 3, "credits": [
      {"status": "available", "expiresAt": 1801000000}, {"status": "used", "expiresAt": 1700000000},
      {"status": "available", "expiresAt": 1800900000}, {"status": "available"}]}})"),
                                       NOW);
  ASSERT_TRUE(reading.has_value());
  // Shares are held between 0 and 100: 130 becomes 100, and -4 becomes 0 below.
  EXPECT_EQ(reading->fiveHour, (PlanWindow{100, instantFromUnix(1800003600)}));
  EXPECT_EQ(reading->sevenDay, (PlanWindow{0, instantFromUnix(1800500000)}));
  EXPECT_EQ(reading->resetCredits, 3);
  // The earliest expiry among the available credits. 1700000000 is earlier but belongs to a used
  // one, and the credit without an expiry is passed over.
  EXPECT_EQ(reading->resetCreditExpiresAt, instantFromUnix(1800900000));
  EXPECT_EQ(reading->planType, "pro");
  EXPECT_EQ(reading->updatedAt, NOW);

  struct Slot {
    json mins;
    bool shortWindow;
  };
  // A window of up to 1440 minutes, one day, is the short one; 1441 is not. A missing length or
  // the string "300" does not make a short window, but 300.0 does.
  const Slot slots[] = {{300, true}, {1440, true}, {1441, false}, {10080, false}, {json(), false}, {"300", false}, {300.0, true}};
  for (const Slot& s : slots) {
    json w = {{"usedPercent", 10}, {"resetsAt", 1800003600}};
    if (!s.mins.is_null()) w["windowDurationMins"] = s.mins;
    // The window is given as "primary" each time, so its length and not its key decides whether it
    // becomes fiveHour.
    auto r = CodexPlanGauge::parse(json{{"rateLimits", {{"primary", w}}}}, NOW);
    ASSERT_TRUE(r.has_value()) << s.mins;
    EXPECT_EQ(r->fiveHour.has_value(), s.shortWindow) << s.mins;
  }
  // A window without its reset is no window; credits alone are no reading.
  EXPECT_FALSE(CodexPlanGauge::parse(json::parse(R"({"rateLimits":{"primary":{"usedPercent":5}},
    "rateLimitResetCredits":{"availableCount":0}})"),
                                     NOW));
  EXPECT_FALSE(CodexPlanGauge::parse(json::parse(R"({"other":1})"), NOW));
  auto zero = CodexPlanGauge::parse(json::parse(R"({"rateLimits":{"secondary":{"usedPercent":5,"resetsAt":1}},
    "rateLimitResetCredits":{"availableCount":0}})"),
                                    NOW);
  ASSERT_TRUE(zero);
  // A count of 0 is kept as a value and not treated as missing. The window beside it has no length
  // and is still enough for a reading.
  EXPECT_EQ(zero->resetCredits, 0);
  EXPECT_EQ(zero->resetCreditExpiresAt, std::nullopt);
}

TEST(CodexPlanGauge, ColoursAndPillLabelsFollowTheLiveShare) {
  // `resetIn` is in seconds from NOW; a negative value puts the reset in the past.
  auto reading = [](double pct, double resetIn) {
    CodexPlanUsage u;
    u.fiveHour = PlanWindow{pct, NOW + secondsOf(resetIn)};
    return std::optional(u);
  };
  EXPECT_EQ(CodexPlanGauge::color(std::nullopt, NOW), "#6B7079");
  // The steps lie at 50 and 80, and each limit already belongs to the higher colour: 49.9 is still
  // green, 50 is not.
  EXPECT_EQ(CodexPlanGauge::color(reading(49.9, 60), NOW), "#22C55E");
  EXPECT_EQ(CodexPlanGauge::color(reading(50, 60), NOW), "#F59E0B");
  EXPECT_EQ(CodexPlanGauge::color(reading(80, 60), NOW), "#F4505E");
  EXPECT_EQ(CodexPlanGauge::color(reading(95, -1), NOW), "#22C55E");  // its reset has passed
  EXPECT_EQ(CodexPlanGauge::pillLabel(std::nullopt, NOW), "Codex \xE2\x80\x94");
  // 42.5 is rounded up to a whole percent.
  EXPECT_EQ(CodexPlanGauge::pillLabel(reading(42.5, 60), NOW), "Codex 43%");
}

void executable(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary and closes at the end of this statement, so the script is complete
  // before it is made executable and run.
  std::ofstream(p) << body;
  ::chmod(p.c_str(), 0755);
}

TEST(CodexPlanGauge, TheExecutableIsLookedForInItsFoldersNewestNodeFirst) {
  tw_test::TempHome home;
  EXPECT_EQ(CodexPlanGauge::codexExecutable(home.path()), std::nullopt);
  // Compared as text, v9 would come after v22; the versions have to be compared as numbers.
  executable(home.path() / ".nvm/versions/node/v9.11.2/bin/codex", "#!/bin/sh\n");
  executable(home.path() / ".nvm/versions/node/v22.0.0/bin/codex", "#!/bin/sh\n");
  EXPECT_EQ(CodexPlanGauge::codexExecutable(home.path()), home.path() / ".nvm/versions/node/v22.0.0/bin/codex");
  // Each executable added from here on wins over those already there: .local/bin comes before
  // .bun/bin, and that before the nvm folders.
  executable(home.path() / ".bun/bin/codex", "#!/bin/sh\n");
  EXPECT_EQ(CodexPlanGauge::codexExecutable(home.path()), home.path() / ".bun/bin/codex");
  executable(home.path() / ".local/bin/codex", "#!/bin/sh\n");
  EXPECT_EQ(CodexPlanGauge::codexExecutable(home.path()), home.path() / ".local/bin/codex");
}

// A fake app server: records its arguments and input, then answers as
// `reply` says (a bash body reading the three request lines).
struct AppServer {
  tw_test::TempHome dir;
  fs::path exe = dir.path() / "bin" / "codex";
  // The common opening lines run before `reply`, so argv, pid and path are recorded even by a
  // server that exits at once. $$ is the script's own process id, which the tests later look up.
  explicit AppServer(const std::string& reply) {
    executable(exe, "#!/bin/bash\nR='" + dir.path().string() +
                        "'\necho \"$@\" > \"$R/argv\"\necho $$ > \"$R/pid\"\nprintf '%s' \"$PATH\" > \"$R/path\"\n" + reply);
  }
  // Gives an empty string when the file was never written.
  std::string recorded(const char* what) const {
    std::ifstream in(dir.path() / what);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

const std::string RATE_LIMITS =
    R"({"id":2,"result":{"rateLimits":{"primary":{"usedPercent":42.5,"windowDurationMins":300,"resetsAt":4000000000},"planType":"plus"}}})";

TEST(CodexPlanGauge, TheAppServerIsAskedAndItsReplyRead) {
  struct Case {
    const char* what;
    std::string reply;
    bool reading;
  };
  // The closing `sleep 30` outlasts the 20 s limit of the call, so a server that has answered does
  // not leave by itself and must be stopped. The second case cuts the reply after 30 characters,
  // so its two halves have to be joined before they are parsed.
  const Case cases[] = {
      {"in order",
       "read a; read b; read c; printf '%s\\n' \"$a$b$c\" > \"$R/input\"\n"
       "echo '{\"id\":1,\"result\":{\"userAgent\":\"codex\"}}'\necho '" + RATE_LIMITS + "'\nsleep 30\n",
       true},
      {"id 2 before id 1, noise first, split over writes",
       "read a; read b; read c\necho 'WARN starting'\necho '{\"method\":\"account/updated\",\"params\":{}}'\n"
       "printf '%s' '" + RATE_LIMITS.substr(0, 30) + "'\nsleep 0.2\nprintf '%s\\n' '" + RATE_LIMITS.substr(30) +
       "'\necho '{\"id\":1,\"result\":{}}'\nsleep 30\n",
       true},
      {"the id written 2.0",
       "read a; read b; read c\necho '{\"id\":2.0,\"result\":" + RATE_LIMITS.substr(RATE_LIMITS.find("{\"rateLimits")) + "'\nsleep 30\n",
       true},
      {"an error reply", "read a; read b; read c\necho '{\"id\":2,\"error\":{\"code\":-32600,\"message\":\"not signed in\"}}'\nsleep 30\n",
       false},
      {"gone at once", "exit 3\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppServer server(c.reply);
    auto reading = CodexPlanGauge::readRateLimits(server.exe, std::chrono::seconds(20));
    EXPECT_EQ(reading.has_value(), c.reading);
    if (reading) {
      EXPECT_EQ(reading->fiveHour->usedPct, 42.5);
      EXPECT_EQ(reading->planType, "plus");
    }
    EXPECT_EQ(server.recorded("argv"), "app-server\n");
    // The executable's own folder comes first in PATH, so programs installed beside it are found
    // before others.
    EXPECT_TRUE(server.recorded("path").starts_with((server.dir.path() / "bin").string() +
                                                      ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:"));
    // The server is gone once the reading is back: waited for, not left.
    const pid_t pid = std::stoi(server.recorded("pid"));
    // Signal 0 sends nothing and only asks whether the process exists. A child that has ended but
    // was not waited for still exists, so this fails for one of those too.
    EXPECT_NE(::kill(pid, 0), 0);
  }
  AppServer ordered(cases[0].reply);
  ASSERT_TRUE(CodexPlanGauge::readRateLimits(ordered.exe));
  // `read` drops the newline of each request and the script prints the three joined, which is why
  // they stand here without separators and with one newline at the end.
  EXPECT_EQ(ordered.recorded("input"),
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"olvane","version":"1"}}}{"method":"initialized"}{"id":2,"method":"account/rateLimits/read"})"
            "\n");
}

TEST(CodexPlanGauge, AServerThatNeverAnswersIsStoppedEvenWhenItIgnoresSIGTERM) {
  // The empty trap makes the shell ignore SIGTERM, so the server ends only if SIGKILL follows.
  AppServer server("trap '' TERM\nwhile true; do sleep 0.1; done\n");
  EXPECT_FALSE(CodexPlanGauge::readRateLimits(server.exe, std::chrono::milliseconds(1500)));
  const pid_t pid = std::stoi(server.recorded("pid"));
  EXPECT_NE(::kill(pid, 0), 0);
}

// Quitting while a reading is under way: the queue's end stops the reading
// and joins its thread, and the server it started goes with it. A thread let
// go on its own would post to the queue after it had gone.
TEST(CodexPlanGauge, QuittingDuringAReadingStopsItsServerAndJoinsItsThread) {
  tw_test::TempHome home;
  // The id is written under another name and then moved, so the loop waiting for "pid" cannot find
  // it while it is still empty.
  executable(home.path() / ".local/bin/codex", "#!/bin/bash\necho $$ > '" + (home.path() / "pid.tmp").string() +
                                                   "'\nmv '" + (home.path() / "pid.tmp").string() + "' '" +
                                                   (home.path() / "pid").string() + "'\nwhile true; do sleep 0.1; done\n");
  bool answered = false;
  auto queue = std::make_unique<MainQueue>();
  CodexPlanGauge::fetchLater(*queue, home.path(), [&](std::optional<CodexPlanUsage>) { answered = true; });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(home.path() / "pid") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(home.path() / "pid")) << "the fake codex never started";
  std::ifstream in(home.path() / "pid");
  pid_t pid = 0;
  in >> pid;
  ASSERT_GT(pid, 0);
  // Shows that the server is alive before the stop; without this the check that it is gone would
  // prove little.
  ASSERT_EQ(::kill(pid, 0), 0);

  const auto begun = std::chrono::steady_clock::now();
  queue->stopWork();
  // The stop is seen within a fifth of a second and the server is given a
  // second before it is killed, far less than the reading's 15 s limit.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  EXPECT_NE(::kill(pid, 0), 0) << "the server outlived the quit";
  // Gives a callback that was posted in spite of the stop its chance to run, so that `answered`
  // would show it.
  queue->runReady();
  queue.reset();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace pemma
