// The session row's pieces that do not draw: the state mark, the hover
// text, the short time stamp and the one-line cut.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/sidebar/session_row.hpp>

namespace tarnwick::sidebar {
namespace {

using app::Status;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

TEST(SessionRowMark, KindAlphaAndAnimationFollowStatusAndState) {
  struct Case {
    std::optional<Status> status;
    std::optional<AgentState> state;
    double time;
    RowMark want;
  };
  // The state counts only while the status is Active: Busy gives kind 0 there, but 5 when
  // Resumable and 7 without a status. The waiting marks fit a blink that switches every half
  // second: 0.2 is bright, 0.7 dim, 1.49 bright again and 1.5 dim.
  const std::vector<Case> cases = {
      {Status::Active, AgentState::Busy, 0.0, {0, 1.0f, true}},
      {Status::Active, AgentState::Permission, 0.2, {1, 1.0f, true}},
      {Status::Active, AgentState::Question, 0.7, {1, 0.35f, true}},
      {Status::Active, AgentState::Permission, 1.49, {1, 1.0f, true}},
      {Status::Active, AgentState::Permission, 1.5, {1, 0.35f, true}},
      {Status::Active, AgentState::Idle, 0.7, {2, 1.0f, false}},
      {Status::Active, AgentState::Error, 0.0, {3, 1.0f, false}},
      {Status::Active, std::nullopt, 0.0, {4, 1.0f, false}},
      {Status::Resumable, AgentState::Busy, 0.0, {5, 1.0f, false}},
      {Status::Stopped, AgentState::Question, 0.7, {6, 1.0f, false}},
      {std::nullopt, AgentState::Busy, 0.0, {7, 1.0f, false}},
  };
  for (const Case& c : cases) {
    // New maps for each case; an unset status or state is given as a missing key, not as a value.
    std::map<std::string, Status> statuses;
    std::map<std::string, AgentState> states;
    if (c.status) statuses["s"] = *c.status;
    if (c.state) states["s"] = *c.state;
    // Another session's status must not leak into "s": in the last case this is the only status in
    // the map, and the mark is still kind 7.
    statuses["other"] = Status::Active;
    EXPECT_EQ(row_mark(statuses, states, "s", c.time), c.want) << int(c.want.kind) << " at " << c.time;
  }
  // The wait until the next repaint depends on the mark's kind, and is 0 for the one that does not
  // animate.
  EXPECT_EQ(mark_repaint_ms({0, 1.0f, true}), 150);
  EXPECT_EQ(mark_repaint_ms({1, 0.35f, true}), 250);
  EXPECT_EQ(mark_repaint_ms({2, 1.0f, false}), 0);
}

TEST(SessionRowDate, OnlyAWholeUtcStampIsShortened) {
  // A stamp with "T" after the date and "Z" at its end keeps its first 16 bytes, with a space for
  // the "T"; other texts come back unchanged. The digits are not checked, so "09:3Z" keeps its Z
  // inside the 16 bytes. With "é" the cut would fall between its two bytes, so that text is left
  // whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-01T09:30:12Z", "2025-03-01 09:30 UTC"},
      {"2025-01-31T12:00:00.000000000Z", "2025-01-31 12:00 UTC"},
      {"2025-03-01T09:30Z", "2025-03-01 09:30 UTC"},
      {"2025-03-01T09:30:12+02:00", "2025-03-01T09:30:12+02:00"},
      {"2025-03-01 09:30:12Z", "2025-03-01 09:30:12Z"},
      {"2025-03-01T09:3Z", "2025-03-01 09:3Z UTC"},  // exactly 16 bytes
      {"2025-03-01T09:3\xC3\xA9Z", "2025-03-01T09:3\xC3\xA9Z"},  // a cut inside a character
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(short_date(text), want) << text;
}

// A Codex session with neither a Codex ID nor a worktree: the first brings out the ID lines, the
// second the "project root" branch.
Session codex(std::string id) {
  Session s;
  s.id = std::move(id);
  s.agent = Agent::Codex;
  s.updated_at = "2025-03-01T09:30:12Z";
  return s;
}

TEST(SessionRowTooltip, LinesInOrderForEachKnownFact) {
  platform::lang::set_spanish(false);
  Session s = codex("a");
  s.worktree = tarnwick_core::model::Worktree{"/w", "fix-login"};
  TooltipFacts facts;
  facts.status = Status::Active;
  facts.state = AgentState::Idle;
  // A review count above zero turns the Idle line into "Waits for your review"; zero and unset
  // have lines of their own, checked in the next test.
  facts.review = 1;
  const std::string error = "no such file";
  // The facts hold only a pointer, so the string has to outlive the call that builds the text.
  facts.lookup_error = &error;
  EXPECT_EQ(session_tooltip(s, facts, {}),
            "Codex\nBranch: fix-login\nUpdated: 2025-03-01 09:30 UTC\nWaits for your review\n"
            "No Codex ID yet. It appears after the first message.\nError looking for the Codex ID: no such file");

  // Without a status: "Checking status…" and no Codex line.
  Session root = codex("b");
  EXPECT_EQ(session_tooltip(root, {}, {}), "Codex\nBranch: project root\nUpdated: 2025-03-01 09:30 UTC\nChecking status…");
  TooltipFacts stopped;
  // The missing ID reads differently by status: an Active session may still get one, a Stopped one
  // cannot be resumed.
  stopped.status = Status::Stopped;
  EXPECT_EQ(session_tooltip(root, stopped, {}),
            "Codex\nBranch: project root\nUpdated: 2025-03-01 09:30 UTC\nNo Codex ID. It cannot be resumed.");

  // A custom agent that is gone, in the cloud with a note.
  Session cloud;
  cloud.agent = Agent::Custom;
  cloud.custom_agent = "gone";
  // Not a stamp, so the "Updated" line shows it as it stands.
  cloud.updated_at = "yesterday";
  cloud.remote = tarnwick_core::model::Remote{"h1", "/srv", "t"};
  TooltipFacts remote;
  remote.status = Status::Resumable;
  // The label is looked up by host id before the tooltip is built; an id not in the list is its
  // own label, as the last check shows.
  remote.cloud_label = cloud_label({{.id = "h1", .name = "Big box"}}, "h1");
  const std::string note = "ssh: connection refused";
  remote.cloud_note = &note;
  EXPECT_EQ(session_tooltip(cloud, remote, {}),
            "personalizado\nBranch: project root\nUpdated: yesterday\nIn the cloud: Big box\nssh: connection refused");
  EXPECT_EQ(cloud_label({{.id = "h2", .name = "Other"}}, "h1"), "h1");
}

TEST(SessionRowTooltip, EachAgentStateHasItsLine) {
  struct Case {
    AgentState state;
    // Unset, 0 and 1 are three different answers for an Idle session.
    std::optional<std::uint8_t> review;
    bool spanish;
    std::string want;
  };
  const std::vector<Case> cases = {
      {AgentState::Busy, std::nullopt, false, "Working"},
      {AgentState::Idle, 0, false, "Finished without changes"},
      {AgentState::Idle, std::nullopt, false, "Finished its turn"},
      {AgentState::Permission, std::nullopt, false, "Waiting for your permission"},
      {AgentState::Question, std::nullopt, false, "Asked you a question"},
      {AgentState::Error, std::nullopt, false, "The turn ended with an error"},
      {AgentState::Idle, 1, true, "Espera tu revisión"},
      {AgentState::Permission, std::nullopt, true, "Espera tu permiso"},
  };
  Session s;
  s.agent = Agent::ClaudeCode;
  for (const Case& c : cases) {
    platform::lang::set_spanish(c.spanish);
    TooltipFacts facts;
    facts.status = Status::Active;
    facts.state = c.state;
    facts.review = c.review;
    const std::string tip = session_tooltip(s, facts, {});
    // The state's line comes last here, since this session has no cloud or Codex lines after it.
    // Without any line break rfind gives npos, and adding 1 wraps to 0, so the whole text would be
    // compared.
    EXPECT_EQ(tip.substr(tip.rfind('\n') + 1), c.want);
  }
  // The last case leaves Spanish on; later tests expect English.
  platform::lang::set_spanish(false);
}

// Every byte is one point wide, "…" (three bytes) too.
float bytes_wide(std::string_view text) {
  float width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so "ß" (two bytes)
    // and "…" (three) each add 1.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) width += 1;
  }
  return width;
}

TEST(SessionRowTruncated, CutsAtACharacterAndEndsWithAnEllipsis) {
  struct Case {
    std::string text;
    float width;
    std::string want;
  };
  // The ellipsis takes part of the width: "Fix the login" is 13 wide and fits in 13, but in 12 it
  // keeps 11 characters plus "…". "ß" is kept or dropped whole. At width 1 only the ellipsis fits,
  // and at 0 nothing does.
  const std::vector<Case> cases = {
      {"Fix the login", 20, "Fix the login"},
      {"Fix the login", 13, "Fix the login"},
      {"Fix the login", 12, "Fix the log…"},
      {"Straße api", 6, "Straß…"},
      {"Straße api", 5, "Stra…"},
      {"abc", 1, "…"},
      {"abc", 0, ""},
      {"", 0, ""},
  };
  // The measuring function is passed in, so the cut is tested without a font.
  for (const Case& c : cases) EXPECT_EQ(truncated(c.text, c.width, bytes_wide), c.want) << c.text << " in " << c.width;
}

}  // namespace
}  // namespace tarnwick::sidebar
