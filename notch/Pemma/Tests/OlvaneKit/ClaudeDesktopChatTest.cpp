// The Claude desktop chat watcher: the stop-response labels, and the watch
// that starts when the user leaves the app while it writes, ticks once a
// second on the main queue's clock and tells the user once the reply is done.

#include <OlvaneKit/Agents/ClaudeDesktopChat.hpp>

#include <gtest/gtest.h>

#include <fstream>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

TEST(ClaudeDesktopChat, StopLabelsAreTrimmedLowerCasedAndMatched) {
  using V = std::vector<std::optional<std::string>>;
  // Pins the size of the label list, so adding or removing a language has to be reflected here.
  EXPECT_EQ(ClaudeDesktopChat::stopLabels().size(), 21u);
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{"  Stop Response \n"}));
  // One matching entry is enough, and entries without a value are passed over.
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{std::nullopt, "Stop responding", std::nullopt}));
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{"", "Arrêter la réponse"}));
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{"응답 중지"}));
  // The whole label must match: a bare "Stop" could belong to some other button.
  EXPECT_FALSE(ClaudeDesktopChat::isStopLabel(V{"Stop"}));
  EXPECT_FALSE(ClaudeDesktopChat::isStopLabel(V{"Send", std::nullopt, "   "}));
  EXPECT_FALSE(ClaudeDesktopChat::isStopLabel(V{}));
}

// Lines of the program's lk.log that say the watch is on.
int watchNotes() {
  // Lines still waiting in the logger must reach the file before it is read.
  appLog().flush();
  std::ifstream in(appLog().folder() / "lk.log");
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("[ClaudeDesktop] the watch is on") != std::string::npos) ++n;
  return n;
}

TEST(ClaudeDesktopChat, TheWatchIsASettingAndStaysIdleHere) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  ClaudeDesktopChatWatcher watcher(defaults, queue, {}, {});
  // The log can already hold such lines from earlier, so the test compares counts with this one.
  const int before = watchNotes();
  EXPECT_FALSE(watcher.enabled());
  watcher.setEnabled(true);
  EXPECT_TRUE(watcher.enabled());
  EXPECT_EQ(defaults.boolValue("claudeDesktopChatWatch"), true);
  // The note needs both the setting and the start, so switching on first writes nothing.
  EXPECT_EQ(watchNotes(), before) << "not started yet";
  watcher.start();
  watcher.start();
  EXPECT_TRUE(watcher.started());
  // Being started only means ready to watch; a watch itself begins when the user leaves the app.
  EXPECT_FALSE(watcher.watching());
  // Said once, however often the switch moves.
  watcher.setEnabled(false);
  watcher.setEnabled(true);
  // Two starts and a switch off and on again add one line between them.
  EXPECT_EQ(watchNotes(), before + 1);
}

RunningApp app(std::string appId, int pid) { return RunningApp{.window = 1, .pid = pid, .appId = std::move(appId)}; }

// Members are built in this order and destroyed in reverse. The watcher comes last because its
// callbacks read the flags above it and it uses the defaults and the queue, which must all outlive
// it.
struct Watch : ::testing::Test {
  tw_test::TempHome home;
  double now = 0;
  // The queue takes its time from now, so the tests control each tick without sleeping.
  MainQueue queue{[this] { return now; }};
  Defaults defaults{home.path() / "defaults.json", queue};
  bool trusted = true;
  bool writing = true;
  bool running = true;
  int finished = 0;
  ClaudeDesktopChatWatcher watcher{defaults, queue,
                                   {.trusted = [this] { return trusted; },
                                    .isWriting = [this](int pid, std::function<void(bool)> answer) {
                                      // Answers at once, and only process 42 can be writing, so a
                                      // watch that asked about the editor would be told no.
                                      answer(pid == 42 && writing);
                                    },
                                    .running = [this](int pid) { return pid == 42 && running; }},
                                   [this] { finished++; }};
  const std::optional<RunningApp> claude = app("Claude", 42);
  const std::optional<RunningApp> editor = app("gedit", 7);

  void SetUp() override {
    watcher.setEnabled(true);
    watcher.start();
  }
  // Moves the clock one second at a time and runs the queue after each step, so that the
  // once-a-second tick gets its turn in every one of them.
  void seconds(int n) {
    for (int i = 0; i < n; ++i) {
      now += 1.0;
      queue.runReady();
    }
  }
};

// Five ticks find the reply still being written and do nothing. The first tick after it stops ends
// the watch and calls the callback, and later ticks do not call it again.
TEST_F(Watch, LeavingTheAppMidReplyTellsTheUserOnceItIsDone) {
  watcher.frontChanged(claude, editor);
  ASSERT_TRUE(watcher.watching());
  seconds(5);
  EXPECT_TRUE(watcher.watching());
  EXPECT_EQ(finished, 0);
  writing = false;
  seconds(1);
  EXPECT_FALSE(watcher.watching());
  EXPECT_EQ(finished, 1);
  seconds(5);
  EXPECT_EQ(finished, 1);
}

TEST_F(Watch, NoWatchStartsUnlessEveryConditionHolds) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<RunningApp> from, to;
  };
  // Each row breaks a single condition and leaves the others as they should be, so the row itself
  // is what keeps the watch from starting.
  const Case cases[] = {
      {"the switch is off", [&] { watcher.setEnabled(false); }, claude, editor},
      {"the accessibility bus does not answer", [&] { trusted = false; }, claude, editor},
      {"no reply is being written", [&] { writing = false; }, claude, editor},
      {"another app was left", [] {}, editor, app("firefox", 9)},
      {"the app comes to the front", [] {}, editor, claude},
  };
  for (const Case& c : cases) {
    // The rows share one fixture, so what the previous row switched off is put back first.
    watcher.setEnabled(true);
    trusted = writing = true;
    c.arrange();
    watcher.frontChanged(c.from, c.to);
    EXPECT_FALSE(watcher.watching()) << c.what;
  }
}

TEST_F(Watch, AWatchEndsSilently) {
  struct Case {
    const char* what;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"back in the app", [&] { watcher.frontChanged(editor, claude); }},
      {"the switch turned off", [&] { watcher.setEnabled(false); }},
      {"the app quit", [&] { running = false; }},
  };
  // The counter is not reset between rows, so a wrong call in one of them shows at once in its own
  // check.
  for (const Case& c : cases) {
    watcher.setEnabled(true);
    running = writing = true;
    watcher.frontChanged(claude, editor);
    ASSERT_TRUE(watcher.watching()) << c.what;
    c.end();
    // The reply is still being written during these two ticks, so the watch must end for the row's
    // own reason. The app quitting is only noticed by a tick. Clearing the flag afterwards would
    // raise the counter if the watch were still alive.
    seconds(2);
    writing = false;
    seconds(2);
    EXPECT_FALSE(watcher.watching()) << c.what;
    EXPECT_EQ(finished, 0) << c.what;
  }
}

// The watch lasts through MAX_POLLS - 1 ticks and ends on the next one. Giving up is not the same
// as a finished reply, so the user is told nothing.
TEST_F(Watch, AReplyStillWrittenAfterTheTickLimitIsLeft) {
  watcher.frontChanged(claude, editor);
  seconds(ClaudeDesktopChatWatcher::MAX_POLLS - 1);
  EXPECT_TRUE(watcher.watching());
  seconds(1);
  EXPECT_FALSE(watcher.watching());
  EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace pemma
