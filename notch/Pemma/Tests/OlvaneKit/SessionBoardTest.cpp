/*
 * Checks which session a pill shows, how sessions pop out to numbered pills and fold back, how a
 * pill's lines are kept up to date, how questions queue in slots, and how the launcher remembers
 * folders. Time is passed in as instants counted from one fixed start, so no test waits or reads a
 * clock. Sessions go in either straight into the board's maps through add, or through the board's
 * own session call where change tracking matters. The tests share only small builders and keep no
 * state between them, but within a test the steps build on each other, so their order counts.
 */
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

namespace pemma {
namespace {

// A fixed start keeps the limits exact: at(8) and at(7.9) differ by a tenth of a second however
// slowly the test runs.
const Instant t0 = instantFromUnix(1'800'000'000);
Instant at(double seconds) { return t0 + secondsOf(seconds); }

// Both times are seconds after t0. Without an end time endedAt stays unset, which ranks
// differently from a recent end even for a finished or failed session.
BoardSession session(BotState state, double active, std::optional<double> ended = std::nullopt) {
  BoardSession s;
  s.title = "t";
  s.rawSession = "raw";
  s.state = state;
  s.lastActive = at(active);
  if (ended) s.endedAt = at(*ended);
  return s;
}

// Fills the order and the session map together, since ties are settled by the order and the
// content comes from the map. It does not look for an existing key, so adding one twice would list
// it twice in the order. It also goes round board.session, so it suits tests that do not depend on
// change tracking.
void add(SessionBoard& board, const std::string& pill, const std::string& key, BoardSession s) {
  board.pills[pill].order.push_back(key);
  board.pills[pill].sessions[key] = std::move(s);
}

// With 23 steps added and room for 20, the oldest three drop off the front, which leaves step 4 to
// step 23, oldest first.
TEST(BoardSession, KeepsTheTwentyMostRecentSteps) {
  BoardSession s;
  for (int i = 1; i <= 23; ++i) s.appendStep("step " + std::to_string(i));
  ASSERT_EQ(s.steps.size(), 20u);
  EXPECT_EQ(s.steps.front(), "step 4");
  EXPECT_EQ(s.steps.back(), "step 23");
}

// A lower rank wins the pill. The rows sit on both sides of each limit: an error counts as fresh
// at 29.9 s but not at 30 s, a finish at 5.1 s but not at 5.2 s. Past the limit, or with no end
// time at all, both fall to rank 4, below a working session at 3 but above an idle one at 5.
TEST(SessionBoard, RanksByWaitingStateAndAge) {
  struct Case {
    BotState state;
    std::optional<double> ended;  // seconds before now
    bool waiting;
    int rank;
  } cases[] = {
      {BotState::idle, std::nullopt, true, 0},
      {BotState::idle, std::nullopt, false, 5},
      {BotState::sleeping, std::nullopt, false, 5},
      {BotState::dizzy, std::nullopt, false, 5},
      {BotState::error, 29.9, false, 1},
      {BotState::error, 30, false, 4},
      {BotState::error, std::nullopt, false, 4},
      {BotState::finished, 5.1, false, 2},
      {BotState::finished, 5.2, false, 4},
      {BotState::finished, std::nullopt, false, 4},
      {BotState::working, std::nullopt, false, 3},
      {BotState::thinking, std::nullopt, false, 3},
      {BotState::approval, std::nullopt, false, 3},
      {BotState::ratelimit, std::nullopt, false, 3},
  };
  Instant now = at(100);
  for (const Case& c : cases) {
    // The table gives an age, the session needs an instant: an age of 29.9 with now at 100 becomes
    // an end at 70.1.
    BoardSession s = session(c.state, 0, c.ended ? std::optional<double>(100 - *c.ended) : std::nullopt);
    EXPECT_EQ(SessionBoard::rank(s, c.waiting, now), c.rank) << botStateName(c.state) << " " << c.waiting;
  }
}

// The calls to shown are not mere queries: the board remembers its choice and when it made it, so
// the times must go forward and each expectation depends on the calls before it.
TEST(SessionBoard, ShowsTheBestSessionAndHoldsAnEqualOneForSixSeconds) {
  SessionBoard board;
  add(board, "p", "a", session(BotState::working, 0));
  add(board, "p", "b", session(BotState::working, 1));
  // The later activity wins among equal ranks.
  EXPECT_EQ(board.shown("p", {}, at(2)), "b");
  board.pills["p"].sessions["a"].lastActive = at(3);
  // "a" is now more recent but "b" of equal rank keeps the pill for 6 s.
  EXPECT_EQ(board.shown("p", {}, at(7.9)), "b");
  // "b" was chosen at 2, so its hold runs out at exactly 8: 5.9 s was still too early, 6.0 s is
  // enough.
  EXPECT_EQ(board.shown("p", {}, at(8)), "a");
  // A waiting session outranks at once.
  EXPECT_EQ(board.shown("p", {"b"}, at(8.5)), "b");
  // The wait broke into the hold of "a" after half a second, and the hold of "b" is now counted
  // from this switch.
  EXPECT_EQ(board.pills["p"].shownSince, at(8.5));
  // On a full tie, the earlier key in the order.
  SessionBoard tie;
  add(tie, "q", "x", session(BotState::idle, 0));
  add(tie, "q", "y", session(BotState::idle, 0));
  EXPECT_EQ(tie.shown("q", {}, at(1)), "x");
  EXPECT_EQ(board.shown("unknown", {}, at(1)), std::nullopt);
}

TEST(SessionBoard, ALineStepShowsAFileEditAsItsCounts) {
  struct Case {
    std::vector<std::string> steps;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"Reading a.cpp", "Running make"}, "Running make"},
      {{"\uE001notes.md\t12:3:7"}, "notes.md +12 \u22123"},
      {{"\uE001notes.md\t12:x:7"}, "\uE001notes.md\t12:x:7"},
      {{"\uE001notes.md\t12:3"}, "\uE001notes.md\t12:3"},
      {{"\uE001notes.md"}, "\uE001notes.md"},
  };
  for (const Case& c : cases) EXPECT_EQ(lineStep(c.steps), c.text) << c.text;
}

/// Lines of the board's pill "p" as the pill last showed them.
struct LinedBoard {
  SessionBoard board;
  // Passed to the board and changed in place, so it must live on between updates: the lines from
  // the last call are what unchanged sessions keep.
  std::vector<SessionLine> lines;
  // A key found here gives its line this state in place of the session's own.
  std::map<std::string, BotState> waiting;
  std::optional<std::string> shown;

  // Makes the session if the key is new and marks it as changed, so the next update remakes its
  // line. Writing to board.pills directly skips that mark.
  BoardSession& change(const std::string& key) { return board.session("p", key); }
  // True when the lines differ from those of the last call, false when there is nothing to redraw.
  bool update() { return board.updateLines("p", lines, waiting, shown); }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const SessionLine& l : lines) out.push_back(l.id);
    return out;
  }
};

TEST(SessionBoard, UpdatingLinesRemakesOnlyTheChangedSessionsLine) {
  LinedBoard b;
  for (std::string key : {"a", "b", "c"}) {
    BoardSession& s = b.change(key);
    s.title = "title " + key;
    s.state = BotState::working;
    s.appendStep("step of " + key);
  }
  b.shown = "a";
  EXPECT_TRUE(b.update());
  ASSERT_EQ(b.ids(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(b.lines[1].title, "title b");
  EXPECT_EQ(b.lines[1].lastStep, "step of b");
  EXPECT_TRUE(b.lines[0].isShown);
  EXPECT_FALSE(b.update()) << "nothing changed";

  // A change made past `session` is not seen: the lines of unchanged sessions are kept as made.
  b.board.pills["p"].sessions["a"].title = "unseen";
  b.board.pills["p"].sessions["c"].title = "unseen";
  BoardSession& changed = b.change("b");
  changed.title = "renamed";
  changed.appendStep("\uE001x.cpp\t2:1:9");
  const std::vector<SessionLine> before = b.lines;
  EXPECT_TRUE(b.update());
  EXPECT_EQ(b.lines[0], before[0]);
  EXPECT_EQ(b.lines[2], before[2]);
  EXPECT_EQ(b.lines[1].title, "renamed");
  EXPECT_EQ(b.lines[1].lastStep, "x.cpp +2 \u22121");

  // State and shown mark are set on every line, from the board and the waiting cards.
  b.board.pills["p"].sessions["a"].state = BotState::idle;
  b.waiting["c"] = BotState::approval;
  b.shown = "b";
  EXPECT_TRUE(b.update());
  EXPECT_EQ(b.lines[0].state, BotState::idle);
  EXPECT_EQ(b.lines[2].state, BotState::approval);
  EXPECT_EQ(b.lines[0].title, "title a") << "still the line as made";
  EXPECT_FALSE(b.lines[0].isShown);
  EXPECT_TRUE(b.lines[1].isShown);
}

// Each row acts on the board as the row before left it, so the rows cannot be moved or run alone.
TEST(SessionBoard, UpdatingLinesFollowsSessionsThatComeGoOrPopOut) {
  LinedBoard b;
  for (std::string key : {"a", "b", "c"}) b.change(key).title = key;
  b.update();
  // The sessions have no steps, so a line made anew has an empty last step. The text written here
  // therefore survives only on lines that were carried over.
  for (SessionLine& l : b.lines) l.lastStep = "kept " + l.id;  // marks each line as the one made before

  struct Step {
    const char* what;
    std::function<void(LinedBoard&)> change;
    std::vector<std::string> ids;
  } steps[] = {
      {"a session ends", [](LinedBoard& x) { x.board.remove("p", "b"); }, {"a", "c"}},
      {"a session comes", [](LinedBoard& x) { x.change("d").title = "d"; }, {"a", "c", "d"}},
      {"one pops out", [](LinedBoard& x) { x.board.pills["p"].popped["a"] = PopOut{2, at(0)}; }, {"c", "d"}},
      {"it folds back", [](LinedBoard& x) { x.board.pills["p"].popped.clear(); }, {"a", "c", "d"}},
      {"one is left",
       [](LinedBoard& x) {
         x.board.remove("p", "a");
         x.board.remove("p", "c");
       },
       {}},
      {"a second comes", [](LinedBoard& x) { x.change("e").title = "e"; }, {"d", "e"}},
  };
  for (const Step& step : steps) {
    step.change(b);
    EXPECT_TRUE(b.update()) << step.what;
    EXPECT_EQ(b.ids(), step.ids) << step.what;
    for (const SessionLine& l : b.lines) {
      // "a" lost its line while it was popped out, so folding back makes a new one; "c" stayed in
      // the list through all of this and keeps its mark.
      const bool fresh = l.id == "d" || l.id == "e" || std::string(step.what) == "a second comes" ||
                         (l.id == "a" && std::string(step.what) == "it folds back");
      EXPECT_EQ(l.lastStep, fresh ? "" : "kept " + l.id) << step.what << ": " << l.id;
      EXPECT_EQ(l.title, l.id) << step.what;
    }
  }
}

TEST(SessionBoard, LinesLeaveOutPopOutsAndNeedTwoSessions) {
  SessionBoard board;
  add(board, "p", "a", session(BotState::working, 0));
  EXPECT_TRUE(board.lines("p").empty());
  add(board, "p", "b", session(BotState::working, 0));
  auto lines = board.lines("p");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, "a");
  EXPECT_EQ(lines[1].first, "b");
  add(board, "p", "c", session(BotState::working, 0));
  // Three sessions less one popped out still leaves two, just enough for lines to be shown.
  board.pills["p"].popped["b"] = PopOut{2, at(0)};
  lines = board.lines("p");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].first, "c");
  EXPECT_TRUE(board.lines("nope").empty());
}

// A session pops out only if another one, recently active, is still on the pill. Here "a" stays
// behind, so "b" and then "c" may leave, and numbers start at 2.
TEST(SessionBoard, PopsAWaitingSessionOutOfAPillSharedWithARecentOne) {
  SessionBoard board;
  add(board, "agent_codex", "a", session(BotState::working, 0));
  // Alone on its pill: stays.
  EXPECT_EQ(board.popOut("agent_codex", "a", at(1)), std::nullopt);
  add(board, "agent_codex", "b", session(BotState::working, 1));
  EXPECT_EQ(board.popOut("agent_codex", "b", at(2)), "agent_codex#2");
  // Asked again: the same pop-out.
  EXPECT_EQ(board.popOut("agent_codex", "b", at(3)), "agent_codex#2");
  EXPECT_EQ(board.poppedPill("agent_codex", "b"), "agent_codex#2");
  add(board, "agent_codex", "c", session(BotState::working, 2));
  EXPECT_EQ(board.popOut("agent_codex", "c", at(4)), "agent_codex#3");
  auto outs = board.poppedOut("agent_codex");
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], std::make_pair(std::string("b"), std::string("agent_codex#2")));
  EXPECT_EQ(outs[1], std::make_pair(std::string("c"), std::string("agent_codex#3")));
  // The others long idle: no pop-out.
  SessionBoard quiet;
  add(quiet, "p", "old", session(BotState::idle, 0));
  add(quiet, "p", "new", session(BotState::working, 100));
  // "old" was last active 100 s ago and is idle, so it does not compete for the pill and "new" can
  // stay where it is.
  EXPECT_EQ(quiet.popOut("p", "new", at(100)), std::nullopt);
  EXPECT_EQ(quiet.popOut("p", "missing", at(100)), std::nullopt);
}

// "c" already holds 3, yet "b" gets 2: the gap is filled first, not the number after the highest.
TEST(SessionBoard, ReusesTheSmallestFreePopOutNumber) {
  SessionBoard board;
  add(board, "p", "a", session(BotState::working, 0));
  add(board, "p", "b", session(BotState::working, 0));
  add(board, "p", "c", session(BotState::working, 0));
  board.pills["p"].popped["c"] = PopOut{3, at(0)};
  EXPECT_EQ(board.popOut("p", "b", at(1)), "p#2");
}

// The three seconds run from the instant stored in the PopOut, and recheck tells the caller when
// the next fold can fall due.
TEST(SessionBoard, FoldsPopOutsBackAfterThreeSecondsUnlessWaiting) {
  SessionBoard board;
  add(board, "p", "a", session(BotState::working, 0));
  add(board, "p", "b", session(BotState::working, 0));
  add(board, "p", "c", session(BotState::working, 0));
  board.pills["p"].popped["b"] = PopOut{2, at(0)};
  board.pills["p"].popped["c"] = PopOut{3, at(1)};

  FoldResult early = board.fold("p", {}, at(2));
  EXPECT_TRUE(early.folded.empty());
  // The earliest due time is given: "b" went out at 0 and is due at 3, "c" went out at 1 and would
  // be due at 4.
  EXPECT_EQ(early.recheck, at(3));

  // "c" still waits: it stays and does not count for the recheck.
  FoldResult due = board.fold("p", {"c"}, at(3));
  EXPECT_EQ(due.folded, std::vector<std::string>{"p#2"});
  EXPECT_EQ(due.recheck, std::nullopt);
  EXPECT_EQ(board.poppedPill("p", "c"), "p#3");

  EXPECT_TRUE(board.fold("unknown", {}, at(3)).folded.empty());
}

// Both sessions wait and have been out for only half a second, either of which would normally keep
// them out. With no session left on the base pill that no longer counts, and both fold at once.
TEST(SessionBoard, FoldsEverythingWhenEverySessionIsOut) {
  SessionBoard board;
  add(board, "p", "a", session(BotState::working, 0));
  add(board, "p", "b", session(BotState::working, 0));
  board.pills["p"].popped["b"] = PopOut{3, at(0)};
  board.pills["p"].popped["a"] = PopOut{2, at(0)};
  FoldResult all = board.fold("p", {"a", "b"}, at(0.5));
  EXPECT_EQ(all.folded, (std::vector<std::string>{"p#2", "p#3"}));
  EXPECT_TRUE(board.poppedOut("p").empty());
}

TEST(SessionBoard, RemoveDropsTheSessionItsPopOutAndTheEmptyPill) {
  SessionBoard board;
  add(board, "p", "a", session(BotState::working, 0));
  add(board, "p", "b", session(BotState::working, 0));
  board.pills["p"].popped["b"] = PopOut{2, at(0)};
  board.pills["p"].shown = "a";
  // The result names the pop-out pill that went away with the session, so the caller can take it
  // down; it is empty when the session was not popped out.
  EXPECT_EQ(board.remove("p", "b"), "p#2");
  EXPECT_EQ(board.pills["p"].order, std::vector<std::string>{"a"});
  EXPECT_EQ(board.remove("p", "a"), std::nullopt);
  // Uses count because pills["p"] would create the pill again and spoil both this check and the
  // next call, which removes from a pill that is gone.
  EXPECT_FALSE(board.pills.count("p"));
  EXPECT_EQ(board.remove("p", "a"), std::nullopt);
}

TEST(PopOutPillId, BaseIdIsTheTextBeforeTheFirstHash) {
  EXPECT_EQ(popOutPillId("agent_codex", 2), "agent_codex#2");
  EXPECT_EQ(basePillId("agent_codex#2"), "agent_codex");
  EXPECT_EQ(basePillId("a#2#3"), "a");
  EXPECT_EQ(basePillId("integration_claude"), "integration_claude");
}

// The random id tells two questions of the same session and pill apart, which the replacement test
// relies on.
QueuedQuestion question(const std::string& session, const std::string& pill) {
  QueuedQuestion q;
  q.id = Uuid::random();
  q.sessionId = session;
  q.pillId = pill;
  return q;
}

// A question is matched by session and pill together. The new one takes over index 0 and slot 1
// with its own id, and the old one is handed back in replaced. Slots are counted per pill, so the
// first question of "other" gets slot 1 again.
TEST(QuestionQueue, ReplacesTheSameSessionsQuestionInItsPlaceAndSlot) {
  QuestionQueue queue;
  EXPECT_FALSE(queue.enqueue(question("s1", "p"), 5).replaced);
  EXPECT_FALSE(queue.enqueue(question("s2", "p"), 5).replaced);
  EXPECT_EQ(queue.entries[1].slot, 2);
  QueuedQuestion again = question("s1", "p");
  auto result = queue.enqueue(again, 5);
  EXPECT_EQ(result.kind, QuestionQueue::EnqueueResult::accepted);
  ASSERT_TRUE(result.replaced);
  EXPECT_EQ(result.replaced->sessionId, "s1");
  EXPECT_NE(result.replaced->id, again.id);
  ASSERT_EQ(queue.entries.size(), 2u);
  EXPECT_EQ(queue.entries[0].id, again.id);
  EXPECT_EQ(queue.entries[0].slot, 1);
  // Same session under another pill is another question.
  EXPECT_FALSE(queue.enqueue(question("s1", "other"), 5).replaced);
  EXPECT_EQ(queue.entries[2].slot, 1);
}

TEST(QuestionQueue, RefusesWhenFullAndPicksTheSmallestFreeSlot) {
  QuestionQueue queue;
  for (int i = 0; i < 5; ++i) queue.enqueue(question("s" + std::to_string(i), "p"), 5);
  EXPECT_EQ(queue.enqueue(question("s9", "p"), 5).kind, QuestionQueue::EnqueueResult::rejectedFull);
  EXPECT_EQ(queue.entries.size(), 5u);
  // A replacement is still taken when full.
  EXPECT_EQ(queue.enqueue(question("s4", "p"), 5).kind, QuestionQueue::EnqueueResult::accepted);

  // Keeps a copy of the id, since the entry it came from is erased by the removal and the id is
  // looked up twice more afterwards.
  Uuid second = queue.entries[1].id;
  ASSERT_TRUE(queue.remove(second));
  EXPECT_FALSE(queue.remove(second));
  EXPECT_EQ(queue.entry(second), nullptr);
  // Slot 2 is free again; a popped-out entry's slot does not count.
  queue.entries[0].shownPill = "p#2";
  queue.enqueue(question("new", "p"), 5);
  EXPECT_EQ(queue.entries.back().slot, 1);
  ASSERT_NE(queue.entry(queue.entries.back().id), nullptr);
}

TEST(SessionLauncher, RemembersRecentFoldersAndTheTerminal) {
  SessionLauncher launcher;
  std::vector<std::pair<std::string, nlohmann::json>> saved;
  launcher.save = [&](std::string_view key, const nlohmann::json& value) { saved.emplace_back(key, value); };
  // An empty folder saves nothing, not even the terminal that came with it.
  launcher.remember("", "kitty");
  EXPECT_TRUE(saved.empty());
  for (int i = 0; i < 12; ++i) launcher.remember("/w/" + std::to_string(i), "");
  // The twelve folders left 11 down to 2 in the list, newest first. Folder 5 is among them, so it
  // moves to the front instead of being added: 5, 11, 10 and so on, still ten long.
  launcher.remember("/w/5", "org.gnome.Terminal");
  ASSERT_EQ(launcher.recentProjects.size(), 10u);
  EXPECT_EQ(launcher.recentProjects.front(), "/w/5");
  EXPECT_EQ(launcher.recentProjects[1], "/w/11");
  EXPECT_EQ(std::count(launcher.recentProjects.begin(), launcher.recentProjects.end(), "/w/5"), 1);
  // The first folder remembered stays selected, although it has long since dropped out of the
  // recent list.
  EXPECT_EQ(launcher.selectedFolder, "/w/0");
  EXPECT_EQ(launcher.lastTerminal, "org.gnome.Terminal");
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back().first, "launcher.lastTerminal");
  // The folder list is saved before the terminal, so it is the last entry but one, with the newest
  // folder first.
  EXPECT_EQ(saved[saved.size() - 2].second[0], "/w/5");
}

}  // namespace
}  // namespace pemma
