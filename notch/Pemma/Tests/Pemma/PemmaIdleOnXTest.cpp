// The real `pemma` at rest on a private X server draws only what moves: the
// frames its island shows are counted through the X server's damage reports.
// Resting small, the mascot's rays wobble in steps a few times a second and
// the pills' minis breathe ten times a second; nothing else is drawn. An
// agent's question through the hook socket still comes up at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <vector>
#include <string>

#include "DrawnFrames.hpp"
#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

// The machine running the tests is busy, and the mascot would show it by
// fidgeting; the vitals are off so that it rests. No pills: the island's
// mascot alone ("[]" as stored data).
constexpr const char* alone = R"({"tuffetFeelsTheMac": false, "activeIntegrations": {"$data": "W10="}})";
constexpr const char* withPills = R"({"tuffetFeelsTheMac": false})";

/// Starts `pemma` with `settings`, the pointer far from the island, and
/// waits until the greeting has folded into the small island and settled.
bool startResting(PemmaOnX& pemma, const char* settings) {
  pemma.writeDefaults(settings);
  pemma.x.move(1500, 900);
  if (!pemma.start()) return false;
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 20s)) return false;
  std::this_thread::sleep_for(3s);
  return true;
}

TEST(PemmaIdle, AtRestOnlyWhatMovesIsDrawn) {
  // Frames over five seconds at rest. Every frame at 30 a second would be
  // 150; the rays' steps and the blinks come to about 25, the minis' ten
  // pictures a second to 50 more.
  struct Case {
    const char* name;
    const char* settings;
    long atLeast, atMost;
  };
  for (const Case& c : {Case{"the mascot alone", alone, 4, 40}, Case{"beside four pills' minis", withPills, 20, 80}}) {
    SCOPED_TRACE(c.name);
    PemmaOnX pemma;
    if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
    ASSERT_TRUE(startResting(pemma, c.settings)) << pemma.log();
    DrawnFrames frames(pemma.x.display(), pemma.island);
    ASSERT_TRUE(frames.ok()) << "the X server has no DAMAGE extension";
    const long drawn = frames.over(5s);
    EXPECT_LE(drawn, c.atMost);
    // What is specified to move at rest still moves.
    EXPECT_GE(drawn, c.atLeast);
    pemma.screenshot(std::string("pemma-at-rest-") + (c.settings == alone ? "alone" : "pills") + ".png", 400, 0, 800, 80);
  }
}

TEST(PemmaIdle, TheWhatsNewNotesLeftOpenDrawOnlyWhatMoves) {
  PemmaOnX pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  // An upgrade: the notes open once the greeting is over (by about 24 s).
  pemma.writeDefaults(R"({"tuffetFeelsTheMac": false, "activeIntegrations": {"$data": "W10="},
                          "whatsNewLastVersion": "0.0.1"})");
  pemma.x.move(1500, 900);
  ASSERT_TRUE(pemma.start()) << pemma.log();
  // The greeting folds into the small island first; the notes open after it.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).h > 100; }, 90s)) << pemma.log();
  // The line at the open island's foot has run down 15 s after it opened;
  // then only the mascot moves: its rays' steps and its blinks, some ten
  // pictures a second, where every frame at 30 a second would be 150.
  std::this_thread::sleep_for(17s);
  DrawnFrames frames(pemma.x.display(), pemma.island);
  ASSERT_TRUE(frames.ok());
  // On a busy machine the line can end a second or so late: the count begins
  // once a second goes by with fewer frames than the line's thirty.
  pemma.waitFor([&] { return frames.over(1s) < 25; }, 30s);
  const long drawn = frames.over(5s);
  EXPECT_LE(drawn, 90);
  EXPECT_GE(drawn, 3) << "the mascot still moves";
  pemma.screenshot("pemma-whats-new-left-open.png", 400, 0, 800, 300);
}

/// The names of `pid`'s threads.
std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::getline(comm, out.emplace_back());
  }
  return out;
}

TEST(PemmaIdle, AtRestNoRendererThreadsWake) {
  PemmaOnX pemma;
  if (!pemma.x.ok()) GTEST_SKIP() << "no private X server";
  ASSERT_TRUE(startResting(pemma, withPills)) << pemma.log();
  // The island's small frames are drawn on the main thread: no helper
  // threads of a software renderer wake for each of them.
  for (const std::string& name : threadNames(pemma.pid)) EXPECT_FALSE(name.starts_with("llvmpipe")) << name;
}

TEST(PemmaIdle, AQuestionThroughTheHookSocketWakesTheRestingIsland) {
  HookedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.readTexts = true;
  ASSERT_TRUE(startResting(pemma, alone)) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] {
    struct stat st {};
    return ::stat((pemma.folder() / "lk.sock").c_str(), &st) == 0;
  }, 10s));
  DrawnFrames frames(pemma.x.display(), pemma.island);
  ASSERT_TRUE(frames.ok());
  EXPECT_LE(frames.over(3s), 24);

  // An agent asks to run a command: the resting island opens on its card.
  const json ask = {{"hook_event_name", "PermissionRequest"},
                    {"session_id", "idle-5e55"},
                    {"tool_name", "Bash"},
                    {"tool_input", {{"command", "ls ─┼─ 数据 🚀"}, {"description", "List files"}}}};
  auto relay = std::async(std::launch::async, [&] { return pemma.relay(ask); });
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.shown("数据").has_value(); }, 5s)) << pemma.shownList() << pemma.log();
  EXPECT_GT(frames.over(1s), 0);
  pemma.screenshot("pemma-idle-woken-by-a-question.png", 400, 0, 800, 260);

  // Quitting lets the waiting relay go.
  ::kill(pemma.pid, SIGTERM);
  EXPECT_EQ(pemma.waitExit(30s), 0);
  EXPECT_EQ(relay.get().exit_code, 0);
}

}  // namespace
