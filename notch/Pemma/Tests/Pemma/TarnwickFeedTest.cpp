// Pemma reading Tarnwick's feed folder: the golden files both programs read
// fill Pemma's defaults (and the central state follows) and its list of
// Tarnwick's sessions; a rewrite reaches the main thread through the
// watcher; a bad file keeps the old list and is logged once; the settings,
// alert and language rules as tables.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <OlvaneKit/AppLog.hpp>
#include <OlvaneKit/AppState.hpp>
#include <OlvaneKit/Bus.hpp>
#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>
#include <OlvaneKit/SoundEngine.hpp>
#include <Pemma/TarnwickFeed.hpp>

#include "LinkTestSupport.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace link = tarnwick_core::notch_link;
using namespace std::chrono_literals;

using namespace link_test;

std::size_t countIn(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct FeedFixture : ::testing::Test {
  tw_test::TempHome home;
  pemma::MainQueue queue;
  fs::path feed = home.path() / "pemma-feed";
  pemma::Defaults defaults{home.path() / "Pemma" / "defaults.json", queue};
  pemma::TarnwickSessions sessions;

  void SetUp() override {
    // Each test runs in a process of its own: its log goes to its own folder.
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    fs::create_directories(feed);
    ASSERT_TRUE(putGolden(feed, "settings.json"));
    ASSERT_TRUE(putGolden(feed, "sessions.json"));
  }
  /// Runs the main queue until `done` holds (10 s at most).
  template <class F>
  bool runUntil(F done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      queue.runReady();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  /// Waits for two more passes, the second begun after this call.
  bool twoMorePasses(const pemma::TarnwickFeed& watcher) {
    auto target = watcher.passes() + 2;
    return runUntil([&] { return watcher.passes() >= target; });
  }
};

TEST_F(FeedFixture, GoldenFilesFillTheDefaultsAndTheList) {
  pemma::AppState state(defaults);
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  watcher.start();
  // The first pass is done when start returns.
  auto golden = link::read_sessions(slurp(GOLDEN / "sessions.json"));
  ASSERT_TRUE(golden);
  EXPECT_EQ(sessions.projects(), golden->projects);
  EXPECT_EQ(pemma::sessionCount(sessions.projects()), 2u);
  EXPECT_EQ(defaults.boolValue("soundEnabled"), true);
  EXPECT_NEAR(*defaults.doubleValue("soundVolume"), 0.12, 1e-6);
  EXPECT_EQ(defaults.boolValue("openOnHover"), false);
  EXPECT_EQ(defaults.doubleValue("autoCloseInterval"), 15.0);
  EXPECT_EQ(defaults.doubleValue("absenceInterval"), 180.0);
  EXPECT_EQ(defaults.stringValue("islandDisplay"), "notch");
  EXPECT_EQ(defaults.stringValue("islandPlacement"), "topRight");
  EXPECT_EQ(defaults.boolValue("alertsFromAllPills"), true);
  EXPECT_EQ(defaults.boolValue("flowDictationEnabled"), false);
  EXPECT_EQ(defaults.stringValue("flowDictationKey"), "rightOption");
  EXPECT_EQ(defaults.stringValue("dictationLanguage"), "auto");
  EXPECT_EQ(defaults.boolValue("olvaneShowInDock"), false);
  // The central state follows its defaults on the main queue.
  ASSERT_TRUE(runUntil([&] { return state.islandPlacement() == pemma::IslandPlacement::topRight; }));
  EXPECT_EQ(state.absenceInterval(), 180.0);
}

TEST_F(FeedFixture, ARewriteReachesTheMainThread) {
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  int changes = 0;
  sessions.onChange([&] { ++changes; });
  watcher.start();
  ASSERT_EQ(changes, 1);
  link::FeedSessions next;
  for (int round = 0; round < 3; ++round) {
    // Two writes in quick succession (often in one clock tick): the second is the one kept.
    next.projects = {{"p-" + std::to_string(round), "first", "#112233", {}}};
    ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(next)));
    next.projects[0].name = "second";
    ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(next)));
    ASSERT_TRUE(runUntil([&] { return sessions.projects() == next.projects; })) << round;
  }
}

TEST_F(FeedFixture, ABadFileKeepsTheListAndIsLoggedOnce) {
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  watcher.start();
  auto kept = sessions.projects();
  std::string text = slurp(GOLDEN / "sessions.json");
  auto edited = [&](std::string from, std::string to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  auto ignoredLines = [] {
    pemma::appLog().flush();
    return countIn(slurp(pemma::appLog().folder() / "lk.log"), "[Tarnwick feed] sessions.json ignored: ");
  };
  struct Case {
    std::string what, bytes, logged;
  };
  std::vector<Case> cases = {
      {"face outside", edited("faces/s-1-2-5-1.png", "faces/../../x.png"),
       "sessions.json ignored: face outside the feed folder: faces/../../x.png"},
      {"absolute face", edited("faces/s-1-2-5-1.png", "/etc/passwd"), "face outside the feed folder: /etc/passwd"},
      {"missing field", edited("\"agent\": \"Codex\",", ""), "missing field `agent`"},
      {"mistyped field", edited("\"name\": \"Docs\"", "\"name\": 7"), "sessions.json ignored: "},
      {"null alert time is fine, a text is not", edited("\"alert_ms\": null", "\"alert_ms\": \"soon\""),
       "sessions.json ignored: "},
      {"other version", edited("\"version\": 1", "\"version\": 2"), "version 2"},
      {"cut short", text.substr(0, text.size() / 2), "sessions.json ignored: "},
  };
  for (const auto& c : cases) {
    std::size_t before = ignoredLines();
    ASSERT_TRUE(putSigned(feed, "sessions.json", c.bytes));
    ASSERT_TRUE(twoMorePasses(watcher));
    // Another file changing makes further passes; the bad one is not read again.
    ASSERT_TRUE(putSigned(feed, "settings.json", slurp(GOLDEN / "settings.json")));
    ASSERT_TRUE(twoMorePasses(watcher));
    EXPECT_EQ(sessions.projects(), kept) << c.what;
    EXPECT_EQ(ignoredLines(), before + 1) << c.what;
    std::string log = slurp(pemma::appLog().folder() / "lk.log");
    EXPECT_NE(log.rfind(c.logged), std::string::npos) << c.what << "\n" << log;
  }
  // A good file is taken again.
  auto good = link::read_sessions(edited("\"Docs\"", "\"Docs 2\""));
  ASSERT_TRUE(good);
  ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(*good)));
  ASSERT_TRUE(runUntil([&] { return sessions.projects() == good->projects; }));
}

TEST_F(FeedFixture, ALaterAlertTimeRaisesTheAlertOnce) {
  std::vector<std::vector<std::string>> raised;
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  watcher.start({.needsYou = [&](const std::vector<std::string>& ids) { raised.push_back(ids); }});
  EXPECT_TRUE(raised.empty());  // the golden alert time lies before this process began
  auto next = link::read_sessions(slurp(GOLDEN / "sessions.json"));
  ASSERT_TRUE(next);
  auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count());
  next->projects[0].sessions[0].alert_ms = now;
  next->projects[0].sessions[1].alert_ms = now;  // working: remembered, silent
  ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(*next)));
  ASSERT_TRUE(runUntil([&] { return !raised.empty(); }));
  EXPECT_EQ(raised, (std::vector<std::vector<std::string>>{{"s-1"}}));
  // The same content again (a new file) raises nothing.
  ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(*next)));
  ASSERT_TRUE(twoMorePasses(watcher));
  EXPECT_EQ(raised.size(), 1u);
}

TEST_F(FeedFixture, TheAlertOpensTheIslandOnWhatIsPending) {
  pemma::AppState state(defaults);
  pemma::Bus bus;
  pemma::SoundEngine sound;
  std::vector<pemma::IslandView> expanded;
  bus.observe(pemma::lumkin::hookExpand, [&](const pemma::BusObject& o) {
    if (auto* v = pemma::busObject<pemma::IslandView>(o)) expanded.push_back(*v);
  });
  struct Case {
    std::string what;
    pemma::IslandMode mode;
    bool approval;
    std::vector<pemma::IslandView> posted;
    pemma::IslandView view;
  };
  std::vector<Case> cases = {
      {"collapsed, approval pending", pemma::IslandMode::compact, true, {pemma::IslandView::approval}, pemma::IslandView::overview},
      {"collapsed, nothing pending", pemma::IslandMode::hidden, false, {pemma::IslandView::overview}, pemma::IslandView::overview},
      {"open, approval pending", pemma::IslandMode::expanded, true, {}, pemma::IslandView::approval},
      {"open, nothing pending", pemma::IslandMode::expanded, false, {}, pemma::IslandView::mail},
  };
  for (const auto& c : cases) {
    expanded.clear();
    sound.clear();
    state.mode = c.mode;
    state.view = c.mode == pemma::IslandMode::expanded && !c.approval ? pemma::IslandView::mail : pemma::IslandView::overview;
    state.pendingApproval.reset();
    if (c.approval) state.pendingApproval = pemma::ApprovalInfo{};
    pemma::raiseNeedsYou({"s-1", "s-2"}, state, bus, sound);
    EXPECT_EQ(expanded, c.posted) << c.what;
    EXPECT_EQ(state.view, c.view) << c.what;
    EXPECT_EQ(sound.plays(), std::vector<std::string>{"approval"}) << c.what;
  }
  pemma::appLog().flush();
  EXPECT_NE(slurp(pemma::appLog().folder() / "lk.log").find("[Tarnwick feed] needs you: s-1, s-2"), std::string::npos);
}

TEST(TarnwickFeedSettings, DefaultsAndProblems) {
  struct Case {
    float volume;
    std::uint32_t hideMin;
    double soundVolume, absence;
    std::optional<std::string> problem;
  };
  std::vector<Case> cases = {
      {1.0f, 3, 0.2, 180.0, std::nullopt},
      {0.5f, 0, 0.1, 0.0, std::nullopt},
      {0.0f, 1, 0.0, 60.0, std::nullopt},
      {1.01f, 3, 0, 0, "volume 1.01 out of 0...1"},
      {2.0f, 3, 0, 0, "volume 2.0 out of 0...1"},
      {-0.5f, 3, 0, 0, "volume -0.5 out of 0...1"},
      {std::nanf(""), 3, 0, 0, "volume nan out of 0...1"},
  };
  for (const auto& c : cases) {
    link::FeedSettings s;
    s.volume = c.volume;
    s.hide_after_min = c.hideMin;
    EXPECT_EQ(pemma::settingsProblem(s), c.problem) << c.volume;
    if (c.problem) continue;
    auto values = pemma::feedDefaults(s);
    auto find = [&](std::string key) {
      for (auto& [k, v] : values)
        if (k == key) return std::get<double>(v);
      return -1.0;
    };
    EXPECT_NEAR(find("soundVolume"), c.soundVolume, 1e-7) << c.volume;
    EXPECT_EQ(find("absenceInterval"), c.absence) << c.hideMin;
  }
  // The reader refuses a null volume and a language in the wrong case outright.
  std::string golden = slurp(GOLDEN / "settings.json");
  for (auto [from, to] : {std::pair{"0.6", "null"}, std::pair{"\"es\"", "\"ES\""}}) {
    std::string t = golden;
    t.replace(t.find(from), std::string_view(from).size(), to);
    EXPECT_FALSE(link::read_settings(t)) << to;
  }
}

TEST(TarnwickFeedSettings, DictationKeysAndSpanishCandidates) {
  using K = tarnwick_core::settings::DictationKey;
  EXPECT_EQ(pemma::flowKey(K::RightOption), "rightOption");
  EXPECT_EQ(pemma::flowKey(K::RightCommand), "rightCommand");
  EXPECT_EQ(pemma::flowKey(K::RightControl), "rightControl");
  EXPECT_EQ(pemma::flowKey(K::Fn), "fn");
  using V = std::vector<std::string>;
  EXPECT_EQ(pemma::spanishCandidates("AR"), (V{"es-AR", "es-419", "es-MX", "es-US"}));
  EXPECT_EQ(pemma::spanishCandidates("MX"), (V{"es-MX", "es-419", "es-US"}));
  EXPECT_EQ(pemma::spanishCandidates(std::nullopt), (V{"es-419", "es-MX", "es-US"}));
  EXPECT_EQ(pemma::spanishCandidates(""), (V{"es-419", "es-MX", "es-US"}));
}

TEST(TarnwickFeedAlerts, NewAlertsAgainstWhatWasSeen) {
  const std::uint64_t launched = 1000;
  auto project = [](std::vector<std::tuple<std::string, link::Mark, std::optional<std::uint64_t>>> list) {
    link::FeedProject p{"p", "p", "#000000", {}};
    for (auto& [id, mark, at] : list) p.sessions.push_back({id, id, "Claude", mark, "", "faces/x.png", at, {}});
    return std::vector<link::FeedProject>{p};
  };
  using M = link::Mark;
  struct Step {
    std::string what;
    std::vector<link::FeedProject> projects;
    std::vector<std::string> alerted;
  };
  // One run through the rules, each step on what the steps before remembered.
  std::vector<Step> steps = {
      {"alert before the launch", project({{"a", M::NeedsYou, 900}}), {}},
      {"later alert", project({{"a", M::NeedsYou, 1500}}), {"a"}},
      {"same time again", project({{"a", M::NeedsYou, 1500}}), {}},
      {"two at once, in order", project({{"b", M::NeedsYou, 2000}, {"a", M::NeedsYou, 2100}}), {"b", "a"}},
      {"alert time while working", project({{"c", M::Working, 3000}}), {}},
      {"then needs you, same time", project({{"c", M::NeedsYou, 3000}}), {}},
      {"no alert time", project({{"d", M::NeedsYou, std::nullopt}}), {}},
      {"gone and back with an older time", project({{"a", M::NeedsYou, 1200}}), {}},
  };
  std::map<std::string, std::uint64_t> seen;
  for (auto& s : steps) {
    auto [ids, next] = pemma::newAlerts(s.projects, seen, launched);
    EXPECT_EQ(ids, s.alerted) << s.what;
    seen = std::move(next);
  }
  EXPECT_EQ(seen.at("a"), 2100u);
  EXPECT_EQ(seen.at("c"), 3000u);
}

TEST(TarnwickFeedAlerts, ProcessStartIsInThePast) {
  auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
  auto started = pemma::processStartMs();
  EXPECT_LE(started, now + 1000);  // boot time has whole seconds
  EXPECT_GT(started, now - 24ull * 3600 * 1000);
}

TEST(TarnwickFeedFiles, MarksAndFacesLieInTheFeedFolder) {
  EXPECT_EQ(pemma::markFile(link::Mark::NeedsYou, "/f"), fs::path("/f/marks/needs_you.png"));
  link::FeedSession s;
  s.face = "faces/s-1-2-5-1.png";
  EXPECT_EQ(pemma::faceFile(s, "/f"), fs::path("/f/faces/s-1-2-5-1.png"));
  EXPECT_EQ(pemma::sessionCount({}), 0u);
}

TEST(TarnwickFeedFiles, UnlinkedWithoutTheVariable) {
  ::unsetenv("TARNWICK_PEMMA_FEED");
  EXPECT_FALSE(pemma::TarnwickFeed::folder());
  ::setenv("TARNWICK_PEMMA_FEED", "/tmp/feed", 1);
  EXPECT_EQ(pemma::TarnwickFeed::folder(), fs::path("/tmp/feed"));
  ::unsetenv("TARNWICK_PEMMA_FEED");
}

}  // namespace
