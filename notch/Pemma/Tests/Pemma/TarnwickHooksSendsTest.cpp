// Tarnwick's "hooks.json" and "sends.json" as Pemma takes them: a hook
// request already there at launch is never run, a new id runs once, a bad
// one is logged and not remembered; carrying it out changes Claude Code's
// settings and reports back; a changed "sends.json" answers the chat's
// pending send. The chat's target, pin, time-out and status rules run on a
// main queue with a clock of the test's own.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/HookServer/AgentFiles.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <Pemma/Tarnwick/TarnwickChat.hpp>
#include <Pemma/Tarnwick/TarnwickFeed.hpp>

#include "LinkTestSupport.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace link = tarnwick_core::notch_link;
using namespace std::chrono_literals;
using namespace link_test;
using Action = link::HooksAction;

// Put together by hand and not with the shared writer, so that an action the format does not know,
// such as "remove", can be written too.
std::string hooksFile(std::uint64_t id, std::string_view action) {
  return "{\"version\":1,\"id\":" + std::to_string(id) + ",\"action\":\"" + std::string(action) + "\"}";
}

// Flushes before reading, so lines logged just now are included. It returns the whole log, with
// the lines of earlier steps of the same test.
std::string lkLog() {
  pemma::appLog().flush();
  return slurp(pemma::appLog().folder() / "lk.log");
}

// Most tests on this fixture call `feedPass` themselves, one pass at a time on the test's thread,
// so they need neither waiting nor a queue.
struct LinkFolder : ::testing::Test {
  tw_test::TempHome home;
  fs::path feed = home.path() / "pemma-feed";
  void SetUp() override {
    ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    fs::create_directories(feed);
  }
  // Signs the bytes for the very name they are written under, since a tag made for another name is
  // refused. The ASSERT leaves only this helper; the test is marked as failed but goes on.
  void put(std::string_view name, const std::string& bytes) { ASSERT_TRUE(putSigned(feed, name, bytes)); }
};

TEST_F(LinkFolder, AHookRequestRunsOncePerIdAndNeverAtLaunch) {
  ASSERT_TRUE(putGolden(feed, "hooks.json"));
  // Holds what one pass has to know of the ones before it, such as the last hook id, so the same
  // object goes into every call.
  pemma::FeedWatchState state;
  // The last argument marks the launch pass, which remembers ids but hands on no request.
  auto launch = pemma::feedPass(feed, KEY, state, true);
  EXPECT_FALSE(launch.hooks) << "a request there before Pemma started is not carried out";
  // Remembered though not run; otherwise the next pass would take the same request for a new one.
  EXPECT_EQ(state.hooksId, 1765970000456u);

  struct Step {
    std::string what;
    std::string bytes;
    std::optional<Action> runs;
    std::optional<std::string> logged;
  };
  // The launch leaves 456 as the last three digits of the id. Then 457 runs once, and the refused
  // "remove" under 458 is not remembered, so a valid 458 still runs. The refused 459 changes
  // nothing either, and the last 457 is below 458 and stays without effect.
  const std::vector<Step> steps = {
      {"the same id rewritten", slurp(GOLDEN / "hooks.json"), std::nullopt, std::nullopt},
      {"a new id", hooksFile(1765970000457, "install"), Action::Install, std::nullopt},
      {"that id again", hooksFile(1765970000457, "install"), std::nullopt, std::nullopt},
      {"an unknown action", hooksFile(1765970000458, "remove"), std::nullopt, "hooks.json ignored: "},
      {"the id of the ignored one, valid now", hooksFile(1765970000458, "uninstall"), Action::Uninstall,
       std::nullopt},
      {"another version", "{\"version\":2,\"id\":9,\"action\":\"install\"}", std::nullopt, "version 2"},
      {"trailing bytes", hooksFile(1765970000459, "install") + "x", std::nullopt, "hooks.json ignored: "},
      {"an older id put back", hooksFile(1765970000457, "install"), std::nullopt, std::nullopt},
  };
  for (const auto& step : steps) {
    put("hooks.json", step.bytes);
    auto pass = pemma::feedPass(feed, KEY, state);
    // Also checked for the refused rows, where no action may come out of the pass.
    EXPECT_EQ(pass.hooks, step.runs) << step.what;
    if (step.logged) {
      EXPECT_NE(lkLog().find(*step.logged), std::string::npos) << step.what;
    }
  }
}

// "Open Pemma settings…" on Tarnwick's Notch page: each new id raises the
// window on its section once; one there at launch, a copy or an older id
// does nothing; a malformed one is logged.
TEST_F(LinkFolder, ASettingsRequestShowsItsSectionOncePerId) {
  ASSERT_TRUE(putGolden(feed, "show_settings.json"));
  pemma::FeedWatchState state;
  EXPECT_FALSE(pemma::feedPass(feed, KEY, state, true).showSettings) << "one there before Pemma started is old";
  auto request = [](std::uint64_t id, std::string_view section) {
    return link::write_show_settings({link::VERSION, id, std::string(section)});
  };
  struct Step {
    std::string what, bytes;
    std::optional<std::string> shows;
    std::optional<std::string> logged;
  };
  // Ids count by order, not by having been seen: 795 is new, but it lies below the 800 already
  // shown and is passed over. The row without a section is refused as a whole, so its id is not
  // used.
  const std::vector<Step> steps = {
      {"the launch file rewritten", slurp(GOLDEN / "show_settings.json"), std::nullopt, std::nullopt},
      {"a new id", request(1765970000790, "agents"), "agents", std::nullopt},
      {"that id again", request(1765970000790, "agents"), std::nullopt, std::nullopt},
      {"another section, newer", request(1765970000800, "shortcuts"), "shortcuts", std::nullopt},
      {"no section", R"({"version":1,"id":1765970000900})", std::nullopt, "show_settings.json ignored: "},
      {"an older id put back", request(1765970000795, "chat"), std::nullopt, std::nullopt},
  };
  for (const auto& step : steps) {
    put("show_settings.json", step.bytes);
    auto pass = pemma::feedPass(feed, KEY, state);
    EXPECT_EQ(pass.showSettings, step.shows) << step.what;
    // Nothing else in the folder changes, so the pass must be empty whenever no section is shown.
    EXPECT_EQ(pass.empty(), !step.shows) << step.what;
    if (step.logged) EXPECT_NE(lkLog().find(*step.logged), std::string::npos) << step.what;
  }
}

// A feed file that does not carry the tag line of this run's key did not
// come from Tarnwick: it is logged, deleted and never acted on.
TEST_F(LinkFolder, FilesWithoutTheKeysTagAreDeletedUnread) {
  pemma::FeedWatchState state;
  // A key of the right form but not the one this run was given, so only the comparison of the tag
  // can turn the file away.
  const auto other = platform::sha256::random_key();
  struct Case {
    const char* what;
    std::string file, bytes;
  };
  // The third row uses the right key but a tag made for "hooks.json". The name is part of what is
  // signed, so one signed file cannot be passed off as another.
  for (const auto& c : {
           Case{"an unsigned hooks request", "hooks.json", hooksFile(1765970000999, "install")},
           Case{"a hooks request signed with another key", "hooks.json",
                link::signed_bytes(other, "hooks.json", hooksFile(1765970001000, "uninstall"))},
           Case{"sends signed for another name", "sends.json", link::signed_bytes(KEY, "hooks.json", slurp(GOLDEN / "sends.json"))},
           Case{"unsigned settings", "settings.json", slurp(GOLDEN / "settings.json")},
       }) {
    // Written directly, because `put` would add a valid tag and so hide what is being tested.
    ASSERT_TRUE(link::write_atomic(feed, c.file, c.bytes));
    auto pass = pemma::feedPass(feed, KEY, state);
    EXPECT_TRUE(pass.empty()) << c.what;
    EXPECT_FALSE(fs::exists(feed / c.file)) << c.what;
    EXPECT_NE(lkLog().find("[Tarnwick feed] " + std::string(c.file) + " ignored: not written by tarnwick"),
              std::string::npos) << c.what;
  }
  EXPECT_FALSE(state.hooksId) << "an unsigned id is not even remembered";
}

TEST_F(LinkFolder, TheGoldenSendsFileIsHandedOn) {
  pemma::FeedWatchState state;
  EXPECT_FALSE(pemma::feedPass(feed, KEY, state).sends) << "no file yet";
  ASSERT_TRUE(putGolden(feed, "sends.json"));
  // The first pass that sees the file hands on its whole content, the same as the shared reader
  // gives.
  auto pass = pemma::feedPass(feed, KEY, state);
  ASSERT_TRUE(pass.sends);
  EXPECT_EQ(*pass.sends, *link::read_sends(slurp(GOLDEN / "sends.json")));
  ASSERT_EQ(pass.sends->results.size(), 3u);
  EXPECT_EQ(pass.sends->results[2].reason, link::SendRefusal::Unsafe);
  // The file is compared with the one last taken, so the same results are not handed on at each
  // pass.
  EXPECT_FALSE(pemma::feedPass(feed, KEY, state).sends) << "unchanged";
  put("sends.json", "{\"version\":1,\"results\":[{\"id\":\"A\",\"ok\":true}]}");
  // The reason key has to be there even for a send that went well; leaving it out refuses the
  // file.
  EXPECT_FALSE(pemma::feedPass(feed, KEY, state).sends) << "a result without its reason";
  EXPECT_NE(lkLog().find("[Tarnwick feed] sends.json ignored: "), std::string::npos);
}

TEST_F(LinkFolder, TheWatcherHandsRequestsAndAnswersToTheMainThread) {
  pemma::MainQueue queue;
  pemma::Defaults defaults(home.path() / "Pemma" / "defaults.json", queue);
  pemma::TarnwickSessions sessions;
  // There before the watcher starts, so it must not run; the empty `ran` right after `start`
  // checks this.
  ASSERT_TRUE(putGolden(feed, "hooks.json"));
  pemma::TarnwickFeed watcher(feed, KEY, queue, defaults, sessions);
  std::vector<Action> ran;
  std::vector<link::FeedSends> answers;
  // Both handlers write to plain vectors without a lock, as they are called from the queue, which
  // this thread runs in the loop below.
  watcher.start({.hooks = [&](Action a) { ran.push_back(a); },
                 .sends = [&](const link::FeedSends& s) { answers.push_back(s); }});
  EXPECT_TRUE(ran.empty());
  put("hooks.json", hooksFile(1765970000999, "install"));
  ASSERT_TRUE(putGolden(feed, "sends.json"));
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Goes on until both have come, since the two files may be found in different passes.
  while ((ran.empty() || answers.empty()) && std::chrono::steady_clock::now() < deadline) {
    queue.runReady();
    std::this_thread::sleep_for(2ms);
  }
  // Compares the whole list, so the golden request from before the start or a second run of the
  // new one would fail here too.
  EXPECT_EQ(ran, std::vector<Action>{Action::Install});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].results.size(), 3u);
}

// Settings file and hook program both lie in the temporary home, so the real settings of the user
// running the tests are not touched.
struct ClaudeSettings : LinkFolder {
  pemma::ClaudeHookInstaller installer{home.path() / ".claude" / "settings.json",
                                       home.path() / ".local" / "share" / "Pemma" / "lk-hook"};
  std::vector<link::PemmaRequest> written;
  // Takes the place of the writer that reports to Tarnwick. It keeps each report and returns true,
  // as for one that was written.
  std::function<bool(const link::PemmaRequest&)> write = [this](const link::PemmaRequest& r) {
    written.push_back(r);
    return true;
  };
};

TEST_F(ClaudeSettings, InstallAndUninstallChangeTheSettingsAndReportBack) {
  pemma::runHooksRequest(Action::Install, installer, write);
  EXPECT_TRUE(installer.installed());
  // Looks into the file as well, so the installer's own word is not the only proof.
  EXPECT_NE(slurp(installer.settingsPath).find("lk-hook"), std::string::npos);
  pemma::runHooksRequest(Action::Uninstall, installer, write);
  EXPECT_FALSE(installer.installed());
  EXPECT_EQ(slurp(installer.settingsPath).find("lk-hook"), std::string::npos);
  ASSERT_EQ(written.size(), 2u);
  // Each report tells the state after the action, true and then false, and has no error text when
  // the action succeeded.
  EXPECT_EQ(written[0], link::PemmaRequest(link::HooksStatus{true, std::nullopt}));
  EXPECT_EQ(written[1], link::PemmaRequest(link::HooksStatus{false, std::nullopt}));
  auto log = lkLog();
  EXPECT_NE(log.find("[Tarnwick feed] hooks.json: install done"), std::string::npos);
  EXPECT_NE(log.find("[Tarnwick feed] hooks.json: uninstall done"), std::string::npos);
}

TEST_F(ClaudeSettings, AFailureIsLoggedAndReportedWithItsText) {
  // An output stream does not create folders, so without this the broken file would not be
  // written.
  fs::create_directories(installer.settingsPath.parent_path());
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // installer reads it.
  std::ofstream(installer.settingsPath) << "{ not json";
  pemma::runHooksRequest(Action::Install, installer, write);
  ASSERT_EQ(written.size(), 1u);
  auto status = std::get<link::HooksStatus>(written[0]);
  EXPECT_FALSE(status.installed);
  ASSERT_TRUE(status.error);
  EXPECT_FALSE(status.error->empty());
  // The same error text must appear in the log and in the report.
  EXPECT_NE(lkLog().find("[Tarnwick feed] hooks.json: install failed: " + *status.error), std::string::npos);
  EXPECT_EQ(slurp(installer.settingsPath), "{ not json") << "the user's file is left as it was";
}

// ---- the chat ---------------------------------------------------------------

link::FeedSession session(std::string id, std::string agent, link::Mark mark) {
  // The name is made from the id, so "b" becomes "name b", the text expected in the sent status
  // further down.
  return {id, "name " + id, std::move(agent), mark, "label", "faces/" + id + ".png", std::nullopt, {}};
}

// Time moves only when a test says so. The queue reads `now` through its clock function, so
// time-outs of several seconds are tested at once and without chance.
struct Chat : ::testing::Test {
  double now = 0;
  pemma::MainQueue queue{[this] { return now; }};
  pemma::TarnwickSessions sessions;
  std::vector<link::PemmaRequest> written;
  bool writable = true;
  // With `writable` off nothing is recorded and false is returned, as for a request that could not
  // be written.
  pemma::TarnwickChat chat{queue, sessions, [this](const link::PemmaRequest& r) {
                             if (writable) written.push_back(r);
                             return writable;
                           }};
  void SetUp() override {
    // The order is part of the tests. A terminal that needs the user comes first and must be
    // passed over, "a" is working, and so "b" is the target when none is chosen.
    sessions.setProjects({{"p1", "one", "#112233",
                           {session("t", "terminal", link::Mark::NeedsYou), session("a", "Claude", link::Mark::Working),
                            session("b", "Codex", link::Mark::NeedsYou)}},
                          {"p2", "two", "#445566", {session("c", "Claude", link::Mark::NeedsYou)}}});
  }
  // The clock moves first, then the queue runs what has become due; moving `now` alone would fire
  // no timer.
  void advance(double seconds) {
    now += seconds;
    queue.runReady();
  }
  // Valid only after a successful send: the last written request must be a `Send` that has an id.
  std::string lastSendId() const { return *std::get<link::Send>(written.back()).id; }
  link::FeedSends answer(std::string id, bool ok, std::optional<link::SendRefusal> reason = std::nullopt) {
    link::FeedSends s;
    // Another send's success stands first on purpose. Code that took the first result and did not
    // look for its id would be caught.
    s.results.push_back({"someone-else", true, std::nullopt});
    s.results.push_back({std::move(id), ok, reason});
    return s;
  }
};

TEST_F(Chat, TheTargetRule) {
  struct Case {
    std::string what;
    std::optional<std::string> chosen;
    std::string target;
  };
  // A terminal is passed over only when the target is picked automatically; chosen by hand it is
  // accepted. A chosen id that is no longer in the list falls back to the automatic pick.
  const std::vector<Case> cases = {
      {"the first needing the user, terminals left out", std::nullopt, "b"},
      {"a terminal chosen by hand", "t", "t"},
      {"a chosen session", "c", "c"},
      {"a chosen id no longer there", "gone", "b"},
  };
  for (const auto& c : cases) {
    const auto* t = pemma::TarnwickChat::target(sessions.projects(), c.chosen);
    ASSERT_TRUE(t) << c.what;
    EXPECT_EQ(t->id, c.target) << c.what;
  }
  auto calm = sessions.projects();
  // Index 2 is "b" and the one below is "c", the two non-terminals that needed the user.
  calm[0].sessions[2].mark = link::Mark::Working;
  calm[1].sessions[0].mark = link::Mark::Finished;
  EXPECT_EQ(pemma::TarnwickChat::target(calm, std::nullopt)->id, "a") << "none needs the user: the first";
  EXPECT_EQ(pemma::TarnwickChat::target({}, std::nullopt), nullptr);
  // A terminal is not used even as the last resort, so the result is null and callers have to be
  // ready for that.
  EXPECT_EQ(pemma::TarnwickChat::target({{"p", "p", "#000000", {session("t", "terminal", link::Mark::Working)}}},
                                        std::nullopt),
            nullptr);
}

TEST_F(Chat, TypingPinsTheTargetAndEmptyingDropsAPinNotAChoice) {
  // Going from empty to some text fixes the target of that moment. The false in the choice marks
  // it as a pin and not a choice by hand.
  chat.textChanged("", "h");
  EXPECT_EQ(chat.choice(), (pemma::TarnwickChat::Choice{"b", false}));
  auto later = sessions.projects();
  later[0].sessions[1].mark = link::Mark::NeedsYou;  // "a" comes first now
  sessions.setProjects(later);
  EXPECT_EQ(chat.target()->id, "b") << "the pin holds";
  chat.textChanged("h", "");
  // The pin is gone with the text, so the target follows the list again, where "a" now comes
  // first.
  EXPECT_EQ(chat.choice(), pemma::TarnwickChat::Choice{});
  EXPECT_EQ(chat.target()->id, "a");
  chat.choose("c");
  // Typing must not turn the hand choice into a pin, or emptying the text would drop it.
  chat.textChanged("", "x");
  chat.textChanged("x", "");
  EXPECT_EQ(chat.choice(), (pemma::TarnwickChat::Choice{"c", true}));
  // While the list is empty the chosen id matches nothing, but it is kept and works again when the
  // session returns.
  sessions.setProjects({});
  sessions.setProjects(later);
  EXPECT_EQ(chat.target()->id, "c") << "a hand choice survives the session leaving the feed";
}

TEST_F(Chat, TheTextIsTrimmedAndEightKilobytesIsTheLimit) {
  EXPECT_EQ(pemma::TarnwickChat::text("  \n hi there \t\n"), "hi there");
  // Text that is blank after trimming gives no value at all, so there is nothing to send.
  EXPECT_EQ(pemma::TarnwickChat::text(" \n\t "), std::nullopt);
  // One byte over the limit of 8 * 1024 = 8192. It is refused before anything is written, and the
  // status says why.
  chat.send(std::string(8193, 'x'), [] {});
  EXPECT_TRUE(written.empty());
  ASSERT_TRUE(chat.status());
  EXPECT_EQ(pemma::TarnwickChat::failureKey(chat.status()->failure), "Too long to send");
  // Exactly at the limit is allowed. The refused text left no send pending, or this one would not
  // be written.
  chat.send(std::string(8192, 'x'), [] {});
  ASSERT_EQ(written.size(), 1u);
  auto sent = std::get<link::Send>(written[0]);
  EXPECT_EQ(sent.session, "b");
  EXPECT_EQ(sent.text.size(), 8192u);
  ASSERT_TRUE(sent.id);
  EXPECT_EQ(sent.id->size(), 36u);
}

TEST_F(Chat, AnAnswerResolvesThePendingSendOnly) {
  int emptied = 0;
  chat.send("run the tests", [&] { ++emptied; });
  EXPECT_EQ(chat.status()->kind, pemma::TarnwickChat::SendStatus::sending);
  // Ignored while the first is pending: no second request is written.
  chat.send("second", [] {});
  EXPECT_EQ(written.size(), 1u) << "one send at a time";
  // Neither result in this answer has the pending id, so the send has to stay open.
  chat.sendsChanged(answer("other", true));
  EXPECT_TRUE(chat.pending()) << "another send's result is not looked at";
  chat.sendsChanged(answer(lastSendId(), true));
  EXPECT_FALSE(chat.pending());
  // The status carries the session's name, not its id, and an empty failure.
  EXPECT_EQ(chat.status(), (pemma::TarnwickChat::SendStatus{pemma::TarnwickChat::SendStatus::sent, "name b", {}}));
  // The callback runs once, on success; the sender uses it to empty the text field.
  EXPECT_EQ(emptied, 1);
  // 2.9 and then 3.1 seconds after the answer, just before and just after the status runs out.
  advance(2.9);
  EXPECT_TRUE(chat.status());
  advance(0.2);
  EXPECT_FALSE(chat.status()) << "'Sent to' lasts three seconds";
  // Goes past the five seconds after which an unanswered send would fail. A timer still alive
  // would bring up a failure here.
  advance(10);
  EXPECT_FALSE(chat.status()) << "the cancelled time-out does nothing";
}

TEST_F(Chat, FailuresShowTheirTexts) {
  struct Case {
    std::optional<link::SendRefusal> reason;
    std::string_view shown;
  };
  // A refusal with a text of its own shows it; `NoThread` and a missing reason share the general
  // one.
  const std::vector<Case> cases = {
      {link::SendRefusal::Permission, "The agent waits for a permission"},
      {link::SendRefusal::Stopped, "The session is stopped"},
      {link::SendRefusal::NoThread, "Could not send to tarnwick"},
      {link::SendRefusal::Unsafe, "A message cannot start with «/» or «!» or hold control characters"},
      {std::nullopt, "Could not send to tarnwick"},
  };
  for (const auto& c : cases) {
    // The callback must not run on a refusal, so that the user's text is kept. Every row ends its
    // send, which leaves the way free for the next.
    chat.send("hello", [] { FAIL() << "not typed"; });
    chat.resolve(lastSendId(), link::SendResult{lastSendId(), false, c.reason});
    ASSERT_TRUE(chat.status());
    EXPECT_EQ(chat.status()->kind, pemma::TarnwickChat::SendStatus::failed);
    EXPECT_EQ(pemma::TarnwickChat::failureKey(chat.status()->failure), c.shown);
  }
  writable = false;
  chat.send("hello", [] {});
  // Fails at once without waiting for an answer, and leaves nothing pending.
  EXPECT_EQ(chat.status()->failure.kind, pemma::TarnwickChat::Failure::notWritten);
  EXPECT_FALSE(chat.pending());
}

TEST_F(Chat, NoAnswerInFiveSecondsAndALateOneChangesNothing) {
  bool typed = false;
  chat.send("hello", [&] { typed = true; });
  // Kept now, because the late answer below has to carry the id of the send that has timed out.
  std::string id = lastSendId();
  // 4.9 and then 5.1 seconds, on either side of the limit.
  advance(4.9);
  EXPECT_TRUE(chat.pending());
  advance(0.2);
  EXPECT_FALSE(chat.pending());
  EXPECT_EQ(pemma::TarnwickChat::failureKey(chat.status()->failure), "tarnwick did not answer");
  // The right id and a success, but no send is pending any more, so neither callback nor status
  // may change.
  chat.sendsChanged(answer(id, true));
  EXPECT_FALSE(typed);
  EXPECT_EQ(chat.status()->failure.kind, pemma::TarnwickChat::Failure::noAnswer);
}

TEST_F(Chat, NoSessionsNoSendNoStatus) {
  sessions.setProjects({});
  // Without a target the call does nothing: no request is written and no failure is shown.
  chat.send("hello", [] {});
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(chat.status());
}

}  // namespace
