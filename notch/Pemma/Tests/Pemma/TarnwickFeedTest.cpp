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

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>

#include "LinkTestSupport.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace link = tarnwick_core::notch_link;
using namespace std::chrono_literals;

using namespace link_test;

// Steps one character past each match, so overlapping matches count too: "aa" in "aaa" gives 2.
// The log checks below use it to tell "logged once" from "logged again".
std::size_t countIn(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Member order matters: `home` must exist before the paths built from it, and `queue` before
// `defaults`, which is given it. Each test makes its watcher as a local, so it is destroyed before
// the queue, defaults and session list it works on.
struct FeedFixture : ::testing::Test {
  tw_test::TempHome home;
  pemma::MainQueue queue;
  fs::path feed = home.path() / "pemma-feed";
  pemma::Defaults defaults{home.path() / "Pemma" / "defaults.json", queue};
  pemma::TarnwickSessions sessions;

  // Both golden files are in place before any test makes a watcher, so the pass made by `start`
  // already finds them.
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
    // A steady clock, so a change of the system time cannot shorten or stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      // Reached only while `done` is still false. The false return lets the caller's ASSERT name
      // the failing condition instead of hanging the test.
      if (std::chrono::steady_clock::now() > deadline) return false;
      // What the watcher hands over is carried out here, on the test's own thread. Without this
      // call a condition on the defaults or the session list would never come true.
      queue.runReady();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  /// Waits for two more passes, the second begun after this call.
  bool twoMorePasses(const pemma::TarnwickFeed& watcher) {
    // One more pass is not enough, because a pass already under way may have read the folder
    // before the caller's last write. With 5 passes done, the sixth may be that one; the seventh
    // surely began later, so 7 is awaited.
    auto target = watcher.passes() + 2;
    return runUntil([&] { return watcher.passes() >= target; });
  }
};

// Checks the path from signed file to defaults and session list, then from the defaults on to the
// central state. Only that last part needs the queue to be run; the values before it are read
// straight after `start`.
TEST_F(FeedFixture, GoldenFilesFillTheDefaultsAndTheList) {
  // Made before the watcher, so it starts from defaults without the feed's values and has to pick
  // them up as changes.
  pemma::AppState state(defaults);
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  watcher.start();
  // The first pass is done when start returns.
  auto golden = link::read_sessions(slurp(GOLDEN / "sessions.json"));
  ASSERT_TRUE(golden);
  // The expected list comes from the shared reader applied to the same golden file, so the test
  // need not spell out its content.
  EXPECT_EQ(sessions.projects(), golden->projects);
  EXPECT_EQ(pemma::sessionCount(sessions.projects()), 2u);
  EXPECT_EQ(defaults.boolValue("soundEnabled"), true);
  // The file's volume is 0.6 and the default is a fifth of it: 0.6 * 0.2 = 0.12. The scaling is
  // not exact in binary, hence the tolerance.
  EXPECT_NEAR(*defaults.doubleValue("soundVolume"), 0.12, 1e-6);
  EXPECT_EQ(defaults.boolValue("openOnHover"), false);
  EXPECT_EQ(defaults.doubleValue("autoCloseInterval"), 15.0);
  // Seconds here, minutes in the feed: 3 * 60 = 180.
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
  // Registered before `start`, or the change made by the first pass would be missed.
  sessions.onChange([&] { ++changes; });
  watcher.start();
  // Exactly one change, and the queue has not been run yet: `start` fills the list itself on the
  // calling thread before it returns.
  ASSERT_EQ(changes, 1);
  link::FeedSessions next;
  // The project id carries the round number, so a list left from the round before can never
  // satisfy the wait of this one.
  for (int round = 0; round < 3; ++round) {
    // Two writes in quick succession (often in one clock tick): the second is the one kept.
    next.projects = {{"p-" + std::to_string(round), "first", "#112233", {}}};
    ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(next)));
    next.projects[0].name = "second";
    ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(next)));
    // Passing through "first" is allowed, staying on it is not: a watcher that took the second
    // write for the file it had already read would run into the time limit here.
    ASSERT_TRUE(runUntil([&] { return sessions.projects() == next.projects; })) << round;
  }
}

// Each bad file is correctly signed, so it gets past the key check and it is the content that is
// refused. The list must then stay as it was, with one log line per bad file however many passes
// follow.
TEST_F(FeedFixture, ABadFileKeepsTheListAndIsLoggedOnce) {
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  watcher.start();
  // A copy, not a reference, so it still holds the golden list if a bad file should change the
  // live one.
  auto kept = sessions.projects();
  std::string text = slurp(GOLDEN / "sessions.json");
  // Works on a copy of the golden text and replaces the first occurrence only. `from` must occur
  // in it: otherwise `replace` gets `npos` as its position and throws.
  auto edited = [&](std::string from, std::string to) {
    std::string t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // Flushes first, because lines still waiting to be written would be missing from the count.
  auto ignoredLines = [] {
    pemma::appLog().flush();
    return countIn(slurp(pemma::appLog().folder() / "lk.log"), "[Tarnwick feed] sessions.json ignored: ");
  };
  // `logged` is looked for as a part of the log, so a row may give the whole message or just its
  // telling piece.
  struct Case {
    std::string what, bytes, logged;
  };
  // Each row spoils one thing: a path leaving the folder, a key missing or of the wrong type, the
  // version, or the end of the file. The agent row takes out key and comma together, so the text
  // stays valid JSON and the missing field is what gets reported.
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
    // The log keeps growing over the rows, so each row is measured against the count just before
    // it.
    std::size_t before = ignoredLines();
    ASSERT_TRUE(putSigned(feed, "sessions.json", c.bytes));
    ASSERT_TRUE(twoMorePasses(watcher));
    // Another file changing makes further passes; the bad one is not read again.
    ASSERT_TRUE(putSigned(feed, "settings.json", slurp(GOLDEN / "settings.json")));
    // At least four passes have now ended since the bad file was written. A watcher that read it
    // again on every pass would have logged it several times.
    ASSERT_TRUE(twoMorePasses(watcher));
    EXPECT_EQ(sessions.projects(), kept) << c.what;
    // This count ties the message to the present row: a row whose `logged` is only the general
    // prefix would also be matched by the line of an earlier row.
    EXPECT_EQ(ignoredLines(), before + 1) << c.what;
    std::string log = slurp(pemma::appLog().folder() / "lk.log");
    EXPECT_NE(log.rfind(c.logged), std::string::npos) << c.what << "\n" << log;
  }
  // A good file is taken again.
  auto good = link::read_sessions(edited("\"Docs\"", "\"Docs 2\""));
  ASSERT_TRUE(good);
  // The edited golden text is read and written again before signing, so what arrives can be
  // compared with `good` field by field.
  ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(*good)));
  ASSERT_TRUE(runUntil([&] { return sessions.projects() == good->projects; }));
}

// Two kinds of oddity are told apart. An unknown name for the alert target or the dictation key
// costs only that setting, while an unknown version or language refuses the whole file.
TEST_F(FeedFixture, UnknownNamesAreLoggedAndTheRestOfTheSettingsApplied) {
  // The log is the program's own and outlives the test: only what this test adds counts.
  pemma::appLog().flush();
  const std::size_t logStart = slurp(pemma::appLog().folder() / "lk.log").size();
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  std::vector<std::vector<std::string>> raised;
  // Only the needs-you handler is given; the other handlers keep their default values.
  watcher.start({.needsYou = [&](const std::vector<std::string>& ids) { raised.push_back(ids); }});
  // Makes sure the golden key is in the defaults first, so that finding "rightOption" after the
  // odd file means it was kept.
  ASSERT_EQ(defaults.stringValue("flowDictationKey"), "rightOption");
  std::string golden = slurp(GOLDEN / "settings.json");
  // `t` comes in by value, so the calls can be nested and `golden` itself stays unchanged for the
  // later edits.
  auto edit = [](std::string t, std::string_view from, std::string_view to) {
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  std::string odd = edit(edit(edit(golden, "\"both\"", "\"desktop\""), "\"right_option\"", "\"left_option\""),
                         "\"dictation_key_enabled\": false", "\"dictation_key_enabled\": true");
  // Together with the dictation switch this gives two known settings that differ from the golden
  // ones, which shows that the rest of the file is applied beside the two unknown names.
  odd = edit(odd, "\"alerts\": true", "\"alerts\": false");
  ASSERT_TRUE(putSigned(feed, "settings.json", odd));
  // The golden file has this switch off, so it turns true only once the odd file has been taken.
  ASSERT_TRUE(runUntil([&] { return defaults.boolValue("flowDictationEnabled") == true; }));
  EXPECT_EQ(defaults.boolValue("alertsFromAllPills"), false);
  EXPECT_EQ(defaults.stringValue("flowDictationKey"), "rightOption");  // kept as it was
  // Another file changing makes more passes: the same settings file is not logged again.
  ASSERT_TRUE(putGolden(feed, "sessions.json"));
  ASSERT_TRUE(twoMorePasses(watcher));
  // The watcher's lines must be on disk before the file is read below.
  pemma::appLog().flush();
  std::string log = slurp(pemma::appLog().folder() / "lk.log");
  if (log.size() >= logStart) log.erase(0, logStart);  // else it was restarted meanwhile
  // Exactly one, although more passes have been made since the odd file was read.
  EXPECT_EQ(countIn(log, "settings.json: unknown alerts_to desktop: treated as notch"), 1u) << log;
  EXPECT_EQ(countIn(log, "settings.json: unknown dictation_key left_option: flowDictationKey stays as it was"), 1u)
      << log;
  // Treated as notch: the notch still raises needs-you alerts.
  auto next = link::read_sessions(slurp(GOLDEN / "sessions.json"));
  ASSERT_TRUE(next);
  // The golden alert time is older than this process and so raises nothing. The present moment
  // lies after the start and counts as new.
  next->projects[0].sessions[0].alert_ms = std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(*next)));
  // The alert coming through is the proof that "desktop" was handled as the notch; the log line
  // alone would not show it.
  ASSERT_TRUE(runUntil([&] { return !raised.empty(); }));
  // A version or a language Pemma does not know keeps the whole file out.
  for (auto [from, to, why] : {std::tuple{"\"version\": 1", "\"version\": 3", "version 3, expected 1"},
                               std::tuple{"\"es\"", "\"ES\"", "unknown lang ES"}}) {
    // Built from the golden text, where the dictation switch is off. Had the file been taken, the
    // value checked below would turn false.
    ASSERT_TRUE(putSigned(feed, "settings.json", edit(edit(golden, "\"alerts\": true", "\"alerts\": false"), from, to)));
    ASSERT_TRUE(twoMorePasses(watcher));
    EXPECT_EQ(defaults.boolValue("flowDictationEnabled"), true) << why;  // the earlier file's
    pemma::appLog().flush();
    // `why` is the text after the common prefix, so this checks the reason and not only that
    // something was refused.
    EXPECT_NE(slurp(pemma::appLog().folder() / "lk.log").find(std::string("settings.json ignored: ") + why),
              std::string::npos);
  }
}

// An alert is raised for a session that needs the user and whose alert time is later than both the
// program's start and the time last remembered for it.
TEST_F(FeedFixture, ALaterAlertTimeRaisesTheAlertOnce) {
  std::vector<std::vector<std::string>> raised;
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  watcher.start({.needsYou = [&](const std::vector<std::string>& ids) { raised.push_back(ids); }});
  EXPECT_TRUE(raised.empty());  // the golden alert time lies before this process began
  auto next = link::read_sessions(slurp(GOLDEN / "sessions.json"));
  ASSERT_TRUE(next);
  auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count());
  // In the golden list the first session, s-1, needs the user and the second is working. Both get
  // the same new time, so only their marks can make the difference.
  next->projects[0].sessions[0].alert_ms = now;
  next->projects[0].sessions[1].alert_ms = now;  // working: remembered, silent
  ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(*next)));
  ASSERT_TRUE(runUntil([&] { return !raised.empty(); }));
  // One call holding one id: the working session is not in it, and s-1 is not raised a second time
  // by another pass.
  EXPECT_EQ(raised, (std::vector<std::vector<std::string>>{{"s-1"}}));
  // The same content again (a new file) raises nothing.
  ASSERT_TRUE(putSigned(feed, "sessions.json", link::write_sessions(*next)));
  // The rewritten file is a new one on disk, so only the remembered alert time keeps s-1 silent.
  ASSERT_TRUE(twoMorePasses(watcher));
  EXPECT_EQ(raised.size(), 1u);
}

// A closed island is opened by a message on the bus and the state's view is left alone. An open
// one gets no message; its view is changed directly, and only if something is pending.
TEST_F(FeedFixture, TheAlertOpensTheIslandOnWhatIsPending) {
  pemma::AppState state(defaults);
  pemma::Bus bus;
  pemma::SoundEngine sound;
  std::vector<pemma::IslandView> expanded;
  // The payload is untyped, so it is recorded only if it really holds a view.
  bus.observe(pemma::lumkin::hookExpand, [&](const pemma::BusObject& o) {
    if (auto* v = pemma::busObject<pemma::IslandView>(o)) expanded.push_back(*v);
  });
  // `posted` is what must go over the bus and `view` what the state must show afterwards.
  // `question` stands last with a default, so rows without a pending question can leave it out.
  struct Case {
    std::string what;
    pemma::IslandMode mode;
    bool approval;
    std::vector<pemma::IslandView> posted;
    pemma::IslandView view;
    bool question = false;
  };
  using V = pemma::IslandView;
  pemma::AskQuestion question;
  question.questions.push_back({"Which one?", "", {{"A", ""}, {"B", ""}}});
  // With both pending the approval wins, as the last row shows. The row "open, nothing pending"
  // must stay on mail: an alert does not take the user away from what is being read.
  std::vector<Case> cases = {
      {"collapsed, approval pending", pemma::IslandMode::compact, true, {V::approval}, V::overview},
      {"collapsed, nothing pending", pemma::IslandMode::hidden, false, {V::overview}, V::overview},
      {"open, approval pending", pemma::IslandMode::expanded, true, {}, V::approval},
      {"open, nothing pending", pemma::IslandMode::expanded, false, {}, V::mail},
      {"collapsed, question pending", pemma::IslandMode::compact, false, {V::question}, V::overview, true},
      {"open, question pending", pemma::IslandMode::expanded, false, {}, V::question, true},
      {"open, both pending", pemma::IslandMode::expanded, true, {}, V::approval, true},
  };
  for (const auto& c : cases) {
    // State, bus and sound are shared by the rows, so all that a row checks is cleared or set anew
    // first.
    expanded.clear();
    sound.clear();
    state.mode = c.mode;
    // An open island starts on mail, a view that no pending item leads to, so a switch to approval
    // or question can be seen.
    state.view = c.mode == pemma::IslandMode::expanded ? V::mail : V::overview;
    state.pendingApproval.reset();
    if (c.approval) state.pendingApproval = pemma::ApprovalInfo{};
    state.pendingQuestion = c.question ? std::optional(question) : std::nullopt;
    pemma::raiseNeedsYou({"s-1", "s-2"}, state, bus, sound);
    EXPECT_EQ(expanded, c.posted) << c.what;
    EXPECT_EQ(state.view, c.view) << c.what;
    // Exactly one sound in every row, also when nothing is pending and when the view does not
    // change.
    EXPECT_EQ(sound.plays(), std::vector<std::string>{"approval"}) << c.what;
  }
  pemma::appLog().flush();
  // Several ids go on one line, joined with a comma and a space.
  EXPECT_NE(slurp(pemma::appLog().folder() / "lk.log").find("[Tarnwick feed] needs you: s-1, s-2"), std::string::npos);
}

// The volume is scaled by 0.2 and minutes become seconds: 0.5 gives 0.1, and 1 minute gives 60.
// Zero minutes stays 0.
TEST(TarnwickFeedSettings, DefaultsAndProblems) {
  struct Case {
    double volume;
    std::uint32_t hideMin;
    double soundVolume, absence;
    std::optional<std::string> problem;
  };
  // In the rows with a problem the two expected values are mere fillers: the loop goes on to the
  // next row before it looks at them. Both ends of the range, 0.0 and 1.0, are valid.
  std::vector<Case> cases = {
      {1.0, 3, 0.2, 180.0, std::nullopt},
      {0.5, 0, 0.1, 0.0, std::nullopt},
      {0.0, 1, 0.0, 60.0, std::nullopt},
      {1.01, 3, 0, 0, "volume 1.01 out of 0...1"},
      {2.0, 3, 0, 0, "volume 2.0 out of 0...1"},
      {-0.5, 3, 0, 0, "volume -0.5 out of 0...1"},
      {std::nan(""), 3, 0, 0, "volume nan out of 0...1"},
  };
  for (const auto& c : cases) {
    // The fields not set here keep the record's own defaults. These must pass the version and
    // language checks, or the valid rows would report a problem.
    pemma::FeedSettingsRecord s;
    s.volume = c.volume;
    s.hideAfterMin = c.hideMin;
    // NaN compares false with both bounds, so a test for "below 0 or above 1" alone would let it
    // through. Its row guards against that.
    EXPECT_EQ(pemma::settingsProblem(s), c.problem) << c.volume;
    if (c.problem) continue;
    auto values = pemma::feedDefaults(s);
    auto find = [&](std::string key) {
      // A missing key ends in -1, which no row expects. A value stored as another type than double
      // makes `std::get` throw.
      for (auto& [k, v] : values)
        if (k == key) return std::get<double>(v);
      return -1.0;
    };
    EXPECT_NEAR(find("soundVolume"), c.soundVolume, 1e-7) << c.volume;
    EXPECT_EQ(find("absenceInterval"), c.absence) << c.hideMin;
  }
  // The version and the language are checked before the volume.
  pemma::FeedSettingsRecord s;
  // Version and language are wrong together and then put right one at a time, so each message
  // shows which check comes first.
  s.version = 2;
  s.lang = "ES";
  EXPECT_EQ(pemma::settingsProblem(s), "version 2, expected 1");
  s.version = 1;
  EXPECT_EQ(pemma::settingsProblem(s), "unknown lang ES");
  s.lang = "es";
  EXPECT_EQ(pemma::settingsProblem(s), std::nullopt);
}

// The reader checks that keys are there and of their type, not that a name is known. That is left
// to `settingsProblem` and to the translation into defaults, which can log the odd name as it was
// written.
TEST(TarnwickFeedSettings, TheReaderWantsEveryKeyOfItsTypeAndKeepsNamesAsWritten) {
  std::string golden = slurp(GOLDEN / "settings.json");
  auto record = pemma::readFeedSettings(golden);
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->lang, "es");
  // The name stays as it stands in the file; it is not turned into a default's value here.
  EXPECT_EQ(record->alertsTo, "both");
  EXPECT_EQ(record->placement, "topRight");
  EXPECT_DOUBLE_EQ(record->volume, 0.6);
  struct Case {
    const char *from, *to;
    bool reads;
  };
  // Rows with false are refused by the reader itself. The last three are well-formed strings with
  // unknown values, so they must be read.
  const Case cases[] = {
      {"0.6", "null", false},                                      // a volume that was not finite
      {"\"version\": 1,", "", false},                              // a missing key
      {"15", "-1", false},                                         // not unsigned
      {"15", "4294967296", false},                                 // beyond 32 bits
      {"\"sound\": true", "\"sound\": 1", false},                   // a number for a boolean
      {"\"es\"", "\"ES\"", true},                                  // read, refused by the check
      {"\"both\"", "\"desktop\"", true},                           // read, logged, treated as notch
      {"\"right_option\"", "\"left_option\"", true},               // read, logged, the key kept
  };
  for (const auto& c : cases) {
    std::string t = golden;
    auto at = t.find(c.from);
    // Stops the test if the golden file no longer holds the text to be replaced; the unchanged
    // file would read well and say nothing about the row.
    ASSERT_NE(at, std::string::npos) << c.from;
    t.replace(at, std::string_view(c.from).size(), c.to);
    EXPECT_EQ(bool(pemma::readFeedSettings(t)), c.reads) << c.to;
  }
  // Valid JSON, but the settings must be an object at the top.
  EXPECT_FALSE(pemma::readFeedSettings("[1]"));
  EXPECT_FALSE(pemma::readFeedSettings("{"));
}

TEST(TarnwickFeedSettings, DictationKeysAndSpanishCandidates) {
  // The match is exact and heeds case: "fn" is known, "Fn" is not. An unknown name gives no value,
  // which lets the caller keep the key already set.
  EXPECT_EQ(pemma::flowKey("right_option"), "rightOption");
  EXPECT_EQ(pemma::flowKey("right_command"), "rightCommand");
  EXPECT_EQ(pemma::flowKey("right_control"), "rightControl");
  EXPECT_EQ(pemma::flowKey("fn"), "fn");
  EXPECT_EQ(pemma::flowKey("left_option"), std::nullopt);
  EXPECT_EQ(pemma::flowKey("Fn"), std::nullopt);
  using V = std::vector<std::string>;
  // The user's region is tried first, followed by the fixed order es-419, es-MX, es-US.
  EXPECT_EQ(pemma::spanishCandidates("AR"), (V{"es-AR", "es-419", "es-MX", "es-US"}));
  // MX is already in the fixed order, so it moves to the front and is not listed twice.
  EXPECT_EQ(pemma::spanishCandidates("MX"), (V{"es-MX", "es-419", "es-US"}));
  EXPECT_EQ(pemma::spanishCandidates(std::nullopt), (V{"es-419", "es-MX", "es-US"}));
  EXPECT_EQ(pemma::spanishCandidates(""), (V{"es-419", "es-MX", "es-US"}));
}

// Tests the rule as a plain function with made-up times, so no files, watcher or real clock take
// part.
TEST(TarnwickFeedAlerts, NewAlertsAgainstWhatWasSeen) {
  // Times at or below this belong to an earlier run of the program. The first step, at 900, falls
  // under it.
  const std::uint64_t launched = 1000;
  // Puts all given sessions into one project in the order given, which is the order the alerted
  // ids must come back in.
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
  // Starts empty, as after a launch: at first only `launched` holds an old alert back.
  std::map<std::string, std::uint64_t> seen;
  for (auto& s : steps) {
    // `newAlerts` returns the ids to raise and the map for the next call. Handing that map on is
    // what makes the steps depend on each other.
    auto [ids, next] = pemma::newAlerts(s.projects, seen, launched);
    EXPECT_EQ(ids, s.alerted) << s.what;
    seen = std::move(next);
  }
  // Set to 2100 in the fourth step. It outlasts the steps where "a" is not in the list, and the
  // older 1200 at the end does not lower it.
  EXPECT_EQ(seen.at("a"), 2100u);
  // Remembered while the session was still working, which is why turning to needs-you at the same
  // time raised nothing.
  EXPECT_EQ(seen.at("c"), 3000u);
}

TEST(TarnwickFeedAlerts, ProcessStartIsInThePast) {
  auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
  auto started = pemma::processStartMs();
  EXPECT_LE(started, now + 1000);  // boot time has whole seconds
  // A coarse lower bound that catches a wrong unit or origin: a start time in seconds, or counted
  // from boot, would lie far more than a day back.
  EXPECT_GT(started, now - 24ull * 3600 * 1000);
}

TEST(TarnwickFeedFiles, MarksAndFacesLieInTheFeedFolder) {
  // The mark decides the file name inside the folder "marks", whereas a session's face brings its
  // own relative path.
  EXPECT_EQ(pemma::markFile(link::Mark::NeedsYou, "/f"), fs::path("/f/marks/needs_you.png"));
  link::FeedSession s;
  s.face = "faces/s-1-2-5-1.png";
  EXPECT_EQ(pemma::faceFile(s, "/f"), fs::path("/f/faces/s-1-2-5-1.png"));
  EXPECT_EQ(pemma::sessionCount({}), 0u);
}

TEST(TarnwickFeedFiles, UnlinkedWithoutTheVariable) {
  ::unsetenv("TARNWICK_PEMMA_FEED");
  // No variable means no folder, and this is how an unlinked run is recognised.
  EXPECT_FALSE(pemma::TarnwickFeed::folder());
  ::setenv("TARNWICK_PEMMA_FEED", "/tmp/feed", 1);
  EXPECT_EQ(pemma::TarnwickFeed::folder(), fs::path("/tmp/feed"));
  ::unsetenv("TARNWICK_PEMMA_FEED");
}

}  // namespace
