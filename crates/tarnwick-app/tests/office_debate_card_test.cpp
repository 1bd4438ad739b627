// The office's debate card over constructed debates: its lines in each
// phase and both languages, the links of its lines, the findings counted
// once per reviewer and number, the phase that hides it, the sessions the
// debate waits on, and, in headless frames of the office screen, the card
// shown or not and its clicks.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/office/office_debate_card.hpp>
#include "office_screen.hpp"

namespace tarnwick::office_debate_card {
namespace {

using tarnwick_core::model::Agent;
using Lang = platform::lang::Lang;

// Neither spec names a model. The same agent with a model, such as Codex with "o3" further down,
// counts as a different reviewer when sessions are matched.
const db::ReviewerSpec CLAUDE{Agent::ClaudeCode, std::nullopt};
const db::ReviewerSpec CODEX{Agent::Codex, std::nullopt};
// The expected links below spell this folder out in full, so a change here has to be made in those
// literals too.
constexpr const char* FOLDER = "docs/plans/debate-aaaa1111";

// The number and the label are what the expected lines and tallies depend on; the other fields are
// filler.
db::Finding finding(std::uint32_t number, db::Label label) {
  return {number, label, "title", "plan", "evidence", "problem", "correction"};
}

// Rounds count from zero here but from one on the card: round 0 reads "round 1" and links to an r1
// file.
db::Filed filed(db::ReviewerSpec reviewer, db::Round round, std::vector<db::Finding> findings) {
  return {db::Report{std::move(findings)}, std::move(reviewer), round};
}

// The inner braces pair the reviewer with the finding's number, because a number alone is
// ambiguous: both reviewers have a finding 1.
db::Answer answer(db::ReviewerSpec reviewer, std::uint32_t number, db::Verdict verdict) {
  return {{std::move(reviewer), number}, verdict, "evidence", "reason"};
}

/// Two reviewers with their round-one reports, and the phase given.
db::Debate debate_in(db::Phase phase) {
  db::Debate d;
  d.author = "aaaa1111-0000-4000-8000-000000000001";
  d.reviewers = {CLAUDE, CODEX};
  d.folder = FOLDER;
  // Claude's finding 1 is the only Important one. The counts expected below, and who reviews again
  // in round two, rest on that.
  d.filed = {filed(CLAUDE, 0, {finding(1, db::Label::Important), finding(2, db::Label::Nit)}),
             filed(CODEX, 0, {finding(1, db::Label::Nit)})};
  d.phase = std::move(phase);
  return d;
}

std::vector<std::string> texts(const DebateCard& card) {
  std::vector<std::string> out;
  for (const Row& r : card.rows) out.push_back(r.line);
  return out;
}

TEST(DebateCardRows, EachPhaseGivesItsLinesInOrder) {
  platform::lang::OverrideGuard english(Lang::En);
  const std::string r1 = "Claude Code · round 1 · 2 findings (1 Important)";
  const std::string r2 = "Codex · round 1 · 1 findings (0 Important)";

  db::Debate starting = debate_in(db::Phase::starting());
  // With both reports gone, each reviewer is awaited and gets a writing line.
  starting.filed.clear();
  db::Debate reviewing = debate_in(db::Phase::reviewing(0));
  // Codex's report is the last one filed, so this leaves Codex as the reviewer still writing.
  reviewing.filed.pop_back();
  db::Debate replied = debate_in(db::Phase::reviewing(1));
  // Partial counts towards the three verdicts but not towards the rejected ones. The single
  // rejection falls on Claude's Important finding, which is what opens round two for Claude.
  replied.answers = std::vector{answer(CLAUDE, 1, db::Verdict::Rejected), answer(CLAUDE, 2, db::Verdict::Partial),
                                answer(CODEX, 1, db::Verdict::Accepted)};
  // Each later debate is a copy of the one before it, so a change to an earlier one also changes
  // the lines expected of those that follow.
  db::Debate resolving = replied;
  resolving.phase = db::Phase::resolving();
  resolving.filed.push_back(filed(CLAUDE, 1, {finding(1, db::Label::Important)}));
  db::Debate done = resolving;
  done.phase = db::Phase::done();
  // The order is accepted, rejected, disputed. The card prints this tally as given and does not
  // recount the answers, which here hold one accepted, one partial and one rejected.
  done.tally = db::Resolution{2, 1, 0};

  const std::string reply = "Author · reply · 3 verdicts (1 rejected)";
  const struct {
    const char* name;
    db::Debate debate;
    std::vector<std::string> lines;
  } cases[] = {
      {"every reviewer still writes", starting, {"Claude Code · round 1 · writing…", "Codex · round 1 · writing…"}},
      {"one report in, the other writing", reviewing, {r1, "Codex · round 1 · writing…"}},
      {"two reports, no reply yet", debate_in(db::Phase::replying()), {r1, r2, "Author · reply · writing…"}},
      // Only Claude had an Important finding rejected: only Claude reviews again.
      {"the second round", replied, {r1, r2, reply, "Claude Code · round 2 · writing…"}},
      {"the resolution written by the author",
       resolving,
       {r1, r2, reply, "Claude Code · round 2 · 1 findings (1 Important)", "Author · resolution · writing…"}},
      {"resolved",
       done,
       {r1, r2, reply, "Claude Code · round 2 · 1 findings (1 Important)", "Resolution · 2 accepted, 1 rejected, 0 disputed"}},
      {"halted: nobody is awaited", debate_in(db::Phase::halted("stopped", db::Phase::replying())), {r1, r2}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(card(c.debate)), c.lines) << c.name;
}

TEST(DebateCardRows, LinesLinkTheirFilesAndOnlyTheResolutionHasItsButton) {
  platform::lang::OverrideGuard english(Lang::En);
  db::Debate d = debate_in(db::Phase::done());
  d.answers = std::vector{answer(CLAUDE, 1, db::Verdict::Accepted)};
  // A report without findings still gets its row and link, which makes five rows: two reports, the
  // reply, the second report and the resolution.
  d.filed.push_back(filed(CLAUDE, 1, {}));
  d.tally = db::Resolution{1, 0, 0};
  const DebateCard c = card(d);
  // Stops the test here on a wrong count, since the loop below indexes the rows by position.
  ASSERT_EQ(c.rows.size(), 5u);
  // The reply and resolution files have Spanish names even though the card is in English: the
  // language changes the lines, not the paths.
  const std::vector<std::optional<std::string>> links = {
      "docs/plans/debate-aaaa1111/r1-claude.md", "docs/plans/debate-aaaa1111/r1-codex.md",
      "docs/plans/debate-aaaa1111/respuesta-r1.md", "docs/plans/debate-aaaa1111/r2-claude.md",
      "docs/plans/debate-aaaa1111/resolucion.md"};
  for (std::size_t i = 0; i < links.size(); ++i) {
    EXPECT_EQ(c.rows[i].link, links[i]) << i;
    EXPECT_EQ(c.rows[i].resolution, i == 4) << i;
  }
  // A reviewer whose report file cannot be named gives a line without a link.
  const Row shell = report_row(FOLDER, filed({Agent::Shell, std::nullopt}, 0, {}));
  EXPECT_EQ(shell.link, std::nullopt);
  EXPECT_FALSE(shell.resolution);
  // Writing lines never link.
  for (const Row& r : card(debate_in(db::Phase::replying())).rows) {
    // The same card also has rows for the two filed reports, which do link, so the check picks out
    // the writing lines by their ending.
    if (r.line.ends_with("writing…")) {
      EXPECT_EQ(r.link, std::nullopt);
    }
  }
}

TEST(DebateCardRows, SpanishKeepsTheWordImportant) {
  platform::lang::OverrideGuard spanish(Lang::Es);
  db::Debate d = debate_in(db::Phase::resolving());
  d.answers = std::vector{answer(CLAUDE, 1, db::Verdict::Rejected)};
  EXPECT_EQ(texts(card(d)), (std::vector<std::string>{"Claude Code · ronda 1 · 2 hallazgos (1 Important)",
                                                       "Codex · ronda 1 · 1 hallazgos (0 Important)",
                                                       "Autor · respuesta · 1 veredictos (1 rechazados)",
                                                       "Autor · resolución · escribiendo…"}));
  // The rejection set above is still in place, so round two waits on Claude and that line comes
  // last.
  d.phase = db::Phase::reviewing(1);
  EXPECT_EQ(card(d).rows.back().line, "Claude Code · ronda 2 · escribiendo…");
  // The phase is still the second review: setting the tally is enough to put the resolution line
  // at the end.
  d.tally = db::Resolution{0, 1, 2};
  EXPECT_EQ(card(d).rows.back().line, "Resolución · 0 aceptados, 1 rechazados, 2 en disputa");
}

TEST(DebateCardTallies, AFindingCountsOncePerReviewerAndNumber) {
  db::Debate d = debate_in(db::Phase::resolving());
  // Claude's H1 again in round two (once as a Nit) and a new H3; Codex's H1
  // and Claude's H1 are different findings.
  d.filed.push_back(filed(CLAUDE, 1, {finding(1, db::Label::Nit), finding(3, db::Label::Important)}));
  d.filed.push_back(filed(CLAUDE, 1, {finding(3, db::Label::Important)}));
  const DebateCard c = card(d);
  // A tally holds the Important count, then the Nits. Claude's findings 1 and 3 are Important and
  // 2 is a Nit, giving 2 and 1: finding 1 stays Important though round two calls it a Nit, and the
  // repeated 3 adds nothing.
  EXPECT_EQ(c.tallies, (std::vector<Tally>{{CLAUDE, 2, 1}, {CODEX, 0, 1}}));
  // Tallies follow the first report met, round one before round two.
  db::Debate late;
  late.folder = FOLDER;
  // Codex's later report is filed first on purpose, so filing order alone would give the wrong
  // result. Claude's empty report still earns a tally of zeros.
  late.filed = {filed(CODEX, 1, {finding(4, db::Label::Important)}), filed(CLAUDE, 0, {})};
  EXPECT_EQ(card(late).tallies, (std::vector<Tally>{{CLAUDE, 0, 0}, {CODEX, 1, 0}}));
  EXPECT_TRUE(card(db::Debate{}).tallies.empty());
}

TEST(DebateCardSize, LinesAndHeightCountTitleLegendAndTallies) {
  DebateCard c;
  // An empty card is its title alone; the legend adds no line when there are no tallies.
  EXPECT_EQ(lines(c), 1u);
  EXPECT_FLOAT_EQ(height(c), 24 + 18);
  c.rows.resize(3);
  c.tallies.resize(2);
  // One title, three rows, one legend and two tallies make 7 lines. Seven lines have six gaps of 2
  // points, so the height is 168 + 18 + 12 = 198.
  EXPECT_EQ(lines(c), 7u);
  EXPECT_FLOAT_EQ(height(c), 24 * 7 + 18 + 2 * 6);
}

TEST(DebateCardPhase, OnlyTheCancelledDebateHidesTheCard) {
  // The phases are listed by hand, so a new kind is tested only once it is added here.
  const db::Phase phases[] = {db::Phase::topic(db::Clock(0)), db::Phase::starting(), db::Phase::reviewing(1),
                              db::Phase::replying(), db::Phase::resolving(), db::Phase::done(),
                              db::Phase::halted("why", db::Phase::starting()), db::Phase::cancelled()};
  for (const db::Phase& phase : phases) {
    db::Debate d;
    d.phase = phase;
    EXPECT_EQ(shown(d), phase.kind() != db::Phase::Kind::Cancelled) << phase.debug_text();
  }
}

TEST(DebateCardDebating, TheAuthorOrTheAwaitedReviewersSessions) {
  const std::vector<std::pair<std::string, db::ReviewerSpec>> sessions = {
      {"s-claude", CLAUDE}, {"s-codex", CODEX}, {"s-claude-2", CLAUDE},
      {"s-codex-o3", {Agent::Codex, std::string("o3")}}};
  db::Debate d = debate_in(db::Phase::replying());
  // The author comes from the debate itself and is not looked up in the session list, which does
  // not contain it.
  EXPECT_EQ(office_view::debating(d, sessions), (std::set<std::string>{d.author}));
  d.phase = db::Phase::reviewing(0);
  d.filed.pop_back();  // Codex has not filed yet
  EXPECT_EQ(office_view::debating(d, sessions), (std::set<std::string>{"s-codex"}));
  // Only the session with the same agent and the same model matches now, so plain "s-codex" drops
  // out. Claude has filed, so neither of its two sessions appears.
  d.reviewers = {CLAUDE, {Agent::Codex, std::string("o3")}};
  EXPECT_EQ(office_view::debating(d, sessions), (std::set<std::string>{"s-codex-o3"}));
  // An awaited reviewer without a session adds nothing.
  EXPECT_TRUE(office_view::debating(d, {}).empty());
  d.phase = db::Phase::done();
  EXPECT_TRUE(office_view::debating(d, sessions).empty());
}

// ---- The card on the office screen, in headless frames ----

/// One project with one live session, the author of a resolved debate.
class DebateCardScreen : public tw_test::OfficeScreen {
 protected:
  void SetUp() override {
    project("p1");
    const std::string author = session("aaaa1111-0000-4000-8000-000000000001", "p1").id;
    liveness_[author] = app::Status::Active;
    debate = debate_in(db::Phase::done());
    // Ties the debate to the session the fixture made, whatever id it came back with.
    debate.author = author;
    debate.tally = db::Resolution{1, 0, 0};
  }
  Action frame_with(const db::Debate* shown) {
    // Only the pointer is kept, so the debate must outlive the frames drawn with it, including
    // those a later click draws.
    debate_ = shown;
    return frame();
  }
  static ImGuiWindow* card_window() { return child("office-debate-card"); }
  db::Debate debate;
};

TEST_F(DebateCardScreen, ShownInTheLowerLeftCornerOnlyWhileADebateRunsAndIsNotCancelled) {
  (void)frame_with(nullptr);
  (void)frame_with(nullptr);
  EXPECT_EQ(card_window(), nullptr) << "no debate, no card";
  (void)frame_with(&debate);
  ImGuiWindow* w = card_window();
  ASSERT_NE(w, nullptr);
  const ImGuiWindow* parent = w->ParentWindow;
  const DebateCard c = card(debate);
  // The expected height is computed from the same debate, so this check follows the number of rows
  // and tallies.
  EXPECT_FLOAT_EQ(w->Size.y, height(c));
  EXPECT_FLOAT_EQ(w->Size.x, 320);
  // Position is measured from the parent's work area: 12 points in from its left edge and 12 up
  // from its bottom.
  EXPECT_NEAR(w->Pos.x, parent->WorkRect.Min.x + 12, 1.0);
  EXPECT_NEAR(w->Pos.y + w->Size.y, parent->WorkRect.Max.y - 12, 1.0) << "the card stands on the scene's bottom";
  db::Debate cancelled = debate;
  cancelled.phase = db::Phase::cancelled();
  (void)frame_with(&cancelled);
  (void)frame_with(&cancelled);
  EXPECT_EQ(card_window(), nullptr) << "a cancelled debate hides its card";
}

TEST_F(DebateCardScreen, ALineOrTheResolutionButtonOpensItsFile) {
  (void)frame_with(&debate);
  (void)frame_with(&debate);
  ImGuiWindow* w = card_window();
  ASSERT_NE(w, nullptr);
  // Lines are 24 points high with 2 between them, under the title, inside an 8-point margin.
  auto line_middle = [&](std::size_t row) { return w->Pos.y + 8 + float(row + 1) * 26 + 12; };
  // The fixture sets a tally, so the last row is the resolution.
  const std::size_t last = card(debate).rows.size() - 1;
  // The title fills 8 to 32 points below the card's top and row 0 fills 34 to 58, so its middle is
  // at 46.
  const auto first = click(ImVec2(w->Pos.x + 40, line_middle(0)));
  EXPECT_EQ(first, office_view::OfficeAction(office_view::OpenDoc{"docs/plans/debate-aaaa1111/r1-claude.md"}));
  const office_view::OfficeAction resolution = office_view::OpenDoc{"docs/plans/debate-aaaa1111/resolucion.md"};
  EXPECT_EQ(click(ImVec2(w->Pos.x + 40, line_middle(last))), resolution);
  // This point is 12 points inside the right margin, on the button instead of the line's text;
  // both must give the same action.
  EXPECT_EQ(click(ImVec2(w->Pos.x + w->Size.x - 8 - 12, line_middle(last))), resolution) << "the View resolution button";
  EXPECT_EQ(click(ImVec2(w->Pos.x + 40, w->Pos.y + 8 + 12)), std::nullopt) << "the title opens nothing";
}

TEST_F(DebateCardScreen, ALongReviewerLabelEndsBeforeItsBar) {
  const db::ReviewerSpec wordy{Agent::ClaudeCode, std::string("an-uncommonly-long-model-name-for-a-reviewer")};
  debate.filed = {filed(wordy, 0, {finding(1, db::Label::Important)})};
  debate.tally.reset();
  (void)frame_with(&debate);
  (void)frame_with(&debate);
  ImGuiWindow* w = card_window();
  ASSERT_NE(w, nullptr);
  // The tally line comes after the title, the report's row and the legend.
  const std::size_t before = 1 + card(debate).rows.size() + 1;
  // With a single report row, three lines come before the tally, so its band runs from 86 to 110
  // points below the card's top.
  const float top = w->Pos.y + 8 + float(before) * 26, bottom = top + 24;
  const float left = w->Pos.x + 8, right = w->Pos.x + w->Size.x - 8;
  // ImGui draws solid shapes with the font atlas's white pixel, so vertices with that texture
  // coordinate belong to bars or backgrounds and are skipped as not being text.
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  int glyphs = 0;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
    if (v.pos.y < top || v.pos.y > bottom || (v.uv.x == white.x && v.uv.y == white.y)) continue;
    ++glyphs;
    // The label has to end 86 points from the left margin, with half a point allowed for rounding;
    // text further right must be the total, within the last 34 points before the right margin.
    const bool label = v.pos.x <= left + 92 - 6 + 0.5f;
    const bool total = v.pos.x >= right - 4 - 30;
    EXPECT_TRUE(label || total) << "a glyph at x " << v.pos.x - left;
  }
  // Without this, a band that held no text at all would pass the loop unchecked.
  EXPECT_GT(glyphs, 0);
}

}  // namespace
}  // namespace tarnwick::office_debate_card
