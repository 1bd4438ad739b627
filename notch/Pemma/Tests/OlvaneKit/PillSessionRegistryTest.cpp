// The sessions behind each pill: what ends a pill and what only one session,
// who the pill shows, and what long silence forgets.

#include <OlvaneKit/Pills/PillSessionRegistry.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// Every time in these tests is an offset in seconds from this fixed instant, so no result depends
// on the machine's clock.
const Instant t0 = instantFromUnix(1'800'000'000);
Instant at(double seconds) { return t0 + secondsOf(seconds); }

PillSessionRegistry::Display shown(std::string session, std::string project = "app", std::string cwd = "/w/app") {
  return {std::move(session), std::move(project), std::move(cwd), std::nullopt, ""};
}

TEST(PillSessionRegistry, EndingsSayWhetherThePillEnds) {
  PillSessionRegistry r;
  // Nothing is known about "p" yet, so no other session can hold the pill and both endings report
  // the whole pill. Neither call may leave an empty entry behind.
  EXPECT_EQ(r.endTurn("p", "a", t0), TerminalScope::pill);
  EXPECT_EQ(r.end("p", "a", t0), TerminalScope::pill);
  EXPECT_TRUE(r.pills.empty());

  r.note("p", shown("a"), true, at(1));
  r.note("p", shown("b"), true, at(2));
  EXPECT_EQ(r.workingCount("p"), 2);
  // The scope of a turn's end depends on who still works: b does, so a's end concerns only its
  // session, and b's end a second later is the pill's.
  EXPECT_EQ(r.endTurn("p", "a", at(3)), TerminalScope::session);
  EXPECT_EQ(r.endTurn("p", "b", at(4)), TerminalScope::pill);
  EXPECT_TRUE(r.pills.count("p")) << "idle sessions keep the pill";
  // Here the scope depends on who is still listed, not on who works: both are idle, yet b remains,
  // so only the session ends. Removing the last session erases the pill's entry too.
  EXPECT_EQ(r.end("p", "a", at(5)), TerminalScope::session);
  EXPECT_EQ(r.pills.at("p").order, std::vector<std::string>{"b"});
  EXPECT_EQ(r.end("p", "b", at(6)), TerminalScope::pill);
  EXPECT_FALSE(r.pills.count("p"));
}

TEST(PillSessionRegistry, TheOwnerIsTheFirstWorkingElseTheLastToWork) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, bool>> notes;  // in time order
    std::vector<std::string> turnsEnded;               // after the notes, in time order
    std::string owner;
  } cases[] = {
      {"none ever worked", {{"A", false}, {"B", false}, {"C", false}}, {}, "A"},
      {"B and C work", {{"A", false}, {"B", true}, {"C", true}}, {}, "B"},
      {"C worked last", {{"A", true}, {"B", true}, {"C", true}}, {"A", "B", "C"}, "C"},
      {"A ended its turn last", {{"A", true}, {"B", true}, {"C", false}}, {"B", "A"}, "A"},
  };
  for (const Case& c : cases) {
    PillSessionRegistry r;
    double t = 0;
    for (const auto& [id, working] : c.notes) r.note("p", shown(id, "proj-" + id), working, at(t += 1));
    // The clock runs on from the notes, so the order of this list decides who worked last. In the
    // fourth case B ends at 4 and A at 5, which makes A the owner although B was noted after it.
    for (const std::string& id : c.turnsEnded) r.endTurn("p", id, at(t += 1));
    auto owner = r.displayOwner("p");
    ASSERT_TRUE(owner) << c.name;
    EXPECT_EQ(owner->session, c.owner) << c.name;
    EXPECT_EQ(owner->projectName, "proj-" + c.owner) << c.name;
  }
  EXPECT_EQ(PillSessionRegistry().displayOwner("p"), std::nullopt);
}

TEST(PillSessionRegistry, ANoteKeepsWhatItDoesNotCarry) {
  PillSessionRegistry r;
  r.note("p", {"a", "app", "/w/app", std::string("org.wezfurlong.wezterm"), "org.wezfurlong.wezterm"}, true, at(1));
  // The empty project name is taken over, while the empty folder, the absent host app and the
  // empty bundle id leave the stored values alone.
  r.note("p", {"a", "", "", std::nullopt, ""}, false, at(2));
  auto d = r.display("p", "a");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->projectName, "") << "an empty project name replaces the stored one";
  EXPECT_EQ(d->cwd, "/w/app");
  EXPECT_EQ(d->hostApp, "org.wezfurlong.wezterm");
  EXPECT_EQ(d->bundleId, "org.wezfurlong.wezterm");
  EXPECT_EQ(r.workingCount("p"), 1) << "a non-working event does not end the turn";
  EXPECT_EQ(r.display("p", "b"), std::nullopt);
  EXPECT_EQ(r.display("q", "a"), std::nullopt);
}

TEST(PillSessionRegistry, SilenceStopsWorkAndThenForgets) {
  PillSessionRegistry r;
  r.note("p", shown("a"), true, at(0));
  r.note("p", shown("b"), false, at(0));
  // Reading does not sweep: still working after 31 minutes until something changes the pill.
  EXPECT_EQ(r.workingCount("p"), 1);
  // A note for c is enough to sweep the whole pill. Session a last worked at 0, and the limit is
  // passed only beyond 1800 seconds, so the note at 1800.5 is the first to stop it.
  r.note("p", shown("c"), false, at(1800));
  EXPECT_EQ(r.workingCount("p"), 1) << "exactly 30 minutes is not yet silence";
  r.note("p", shown("c"), false, at(1800.5));
  EXPECT_EQ(r.workingCount("p"), 0);

  // Exactly 12 hours stays; past it the session goes and comes back last, never having worked.
  r.note("p", shown("c"), false, at(43200));
  EXPECT_EQ(r.pills.at("p").order, (std::vector<std::string>{"a", "b", "c"}));
  // By now a and b have been silent for 43201 seconds, one more than the limit, while c was noted
  // a second ago. The sweep drops both before the note is stored, so a is appended behind c as a
  // new session.
  r.note("p", shown("a"), false, at(43201));
  EXPECT_EQ(r.pills.at("p").order, (std::vector<std::string>{"c", "a"}));
  // The minimum instant marks a session that has never worked; a's earlier work at 0 is not
  // remembered.
  EXPECT_EQ(r.pills.at("p").sessions.at("a").lastWorked, Instant::min());
}

}  // namespace
}  // namespace pemma
