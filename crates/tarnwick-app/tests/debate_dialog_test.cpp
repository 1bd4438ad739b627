// The sidebar's debate dialog in headless frames: the first draft's rows,
// the subjects it refuses, the start refusal, and the action of a start.

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <optional>
#include <string>
#include <vector>

#include "imgui_headless.hpp"
#include "pointer_walk.hpp"
#include <platform/lang.hpp>
#include <platform/window/temp_memory.hpp>
#include <tarnwick_app/workspace/sidebar/debate_menu.hpp>

namespace {

namespace sb = tarnwick::sidebar;
namespace memory = platform::window::temp_memory;
using platform::lang::Lang;
using platform::lang::OverrideGuard;
using tarnwick_core::model::Agent;
using tarnwick_core::model::Session;

// Draws the debate dialog in headless ImGui frames and works it with a simulated pointer. The
// dialog keeps its draft in temporary memory under the session's id, not in the view, so tests
// read that draft back to see the rows and the source, and a frame must be drawn before there is
// one. Clicks go through find, which locates an item by its id, and the action the dialog returns
// is caught by frame.
const std::vector<Agent> ALL = {Agent::ClaudeCode, Agent::Codex, Agent::Cursor, Agent::Gemini,
                                Agent::OpenCode,   Agent::Grok,  Agent::Antigravity};

// Each test starts with a Codex author, every agent installed and three saved reviewers, one of
// them Codex itself. Tests change view_ or author_ before the first frame when they need another
// start, because the draft is made then and kept afterwards.
class DebateDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    author_.id = "abcd1234-0000-4000-8000-000000000000";
    author_.agent = Agent::Codex;
    author_.cwd = "/work/proj";
    view_.installed_agents = ALL;
    view_.saved_reviewers = {Agent::ClaudeCode, Agent::Codex, Agent::Antigravity};
  }
  // An action is returned in a single frame, so it is stored only when present; later frames that
  // return nothing leave it in place for the test to read.
  void frame() {
    imgui_.frame(0.016f, [&] {
      if (auto got = sb::debate_dialog(view_, author_)) action_ = std::move(got);
    });
  }
  std::optional<sb::DebateDraft> draft() { return memory::get<sb::DebateDraft>(memory::key("debate_draft", author_.id)); }
  // Needs an existing draft: call it after a frame and before a start has removed the draft.
  std::vector<Agent> rows() {
    std::vector<Agent> out;
    const std::optional<sb::DebateDraft> kept = draft();
    for (const auto& r : kept->reviewers) out.push_back(r.agent);
    return out;
  }
  // The dialog's item `label` ("###…" part), found under the pointer; none when disabled or absent.
  std::optional<ImVec2> find(const char* label) {
    // An ImGui id is hashed from the label and the id stack, so it has to be taken inside a frame
    // and under the same pushed session id as the dialog's items.
    ImGuiID id = 0;
    imgui_.frame(0.016f, [&] {
      ImGui::PushID(author_.id.c_str());
      id = ImGui::GetID(label);
      ImGui::PopID();
    });
    auto at = tw_test::hover_walk(id, ImVec2(0, 0), ImVec2(500, 500), ImVec2(6, 4), [&] { frame(); });
    // A disabled item can still be hovered, so the walk finds it too. The flag belongs to the last
    // frame of the walk and must be read before another one is drawn.
    if (!at || GImGui->HoveredIdDisabled) return std::nullopt;
    return at;
  }
  // Returns void because ASSERT_TRUE needs it; a failure leaves only this helper, and the calling
  // test goes on.
  void click(const char* label) {
    auto at = find(label);
    ASSERT_TRUE(at) << label;
    tw_test::click_at(*at, [&] { frame(); });
  }

  OverrideGuard english_{Lang::En};
  tw_test::HeadlessImGui imgui_;
  Session author_;
  sb::SidebarView view_;
  std::optional<sb::SidebarAction> action_;
};

// Codex is saved as a reviewer but is the author's own agent, so it gets no row. The second check
// passes the saved agents in reverse and still gets Claude Code first: the candidates set the
// order, not the saved list.
TEST_F(DebateDialog, FirstRowsFollowTheSavedReviewersInCandidateOrder) {
  frame();
  EXPECT_EQ(rows(), (std::vector<Agent>{Agent::ClaudeCode, Agent::Antigravity}));
  EXPECT_TRUE(draft()->reviewers[0].model.empty());
  EXPECT_EQ(draft()->source, sb::SourceChoice::Question);  // this session's plan is not read
  EXPECT_EQ(sb::debate_initial_marks(std::vector<Agent>{Agent::Antigravity, Agent::ClaudeCode}, Agent::Codex),
            (std::vector<Agent>{Agent::ClaudeCode, Agent::Antigravity}));
  EXPECT_TRUE(sb::debate_initial_marks({}, Agent::Codex).empty());
}

TEST_F(DebateDialog, BeforeDetectionOnlyClaudeCodeAndCodexAreOffered) {
  // An empty optional means that detection has not finished, which differs from a list with no
  // agents. The saved Antigravity is therefore left out, while Codex gets a row because the author
  // is now Grok.
  view_.installed_agents.reset();
  author_.agent = Agent::Grok;
  frame();
  EXPECT_EQ(rows(), (std::vector<Agent>{Agent::ClaudeCode, Agent::Codex}));
  EXPECT_FALSE(find("###suggested"));  // no suggestion while nothing is detected
  EXPECT_FALSE(find("###add-reviewer"));  // both offered agents are rows already
}

// A question of only blanks counts as empty, but leading spaces before real text are accepted.
// When the author writes the topic, an empty question is no obstacle and the checks of the
// reviewers decide. Three reviewers is the limit, so four are refused, and a model name may not
// contain a space.
TEST_F(DebateDialog, StartRefusals) {
  using sb::DebateDraft;
  using sb::ReviewerRow;
  const std::pair<DebateDraft, std::optional<std::string>> cases[] = {
      {{" \n ", {{"", Agent::Codex}}, sb::SourceChoice::Question}, "Write the question."},
      {{"", {}, sb::SourceChoice::AuthorWrites}, "Tick at least one reviewer."},
      {{"", {{"", Agent::Codex}, {"", Agent::Grok}, {"", Agent::Cursor}, {"", Agent::Antigravity}}, sb::SourceChoice::AuthorWrites},
       "Choose 3 reviewers at most, not 4."},
      {{"", {{"two words", Agent::ClaudeCode}}, sb::SourceChoice::AuthorWrites},
       "The model of Claude Code is not valid: use only letters, digits and . _ / : -"},
      {{"  leading spaces", {{"", Agent::Codex}}, sb::SourceChoice::Question}, std::nullopt},
  };
  for (const auto& [draft, refusal] : cases) EXPECT_EQ(sb::debate_dialog_refusal(draft), refusal) << draft.question;
}

TEST_F(DebateDialog, AStartReturnsTheActionAndForgetsTheDraft) {
  frame();
  click("###source2");  // "The agent writes it"
  EXPECT_EQ(draft()->source, sb::SourceChoice::AuthorWrites);
  EXPECT_FALSE(find("###source0"));  // "Session plan" is refused while no plan is read
  // The suggestion replaces the rows instead of adding to them: Claude Code and Antigravity become
  // Grok and Claude Code.
  click("###suggested");
  EXPECT_EQ(rows(), (std::vector<Agent>{Agent::Grok, Agent::ClaudeCode}));
  click("###start");
  ASSERT_TRUE(action_);
  const auto* start = std::get_if<sb::StartDebate>(&*action_);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->session_id, author_.id);
  // The second part is the question text, empty here because the author writes the topic.
  EXPECT_EQ(start->source, (sb::DebateSource{sb::SourceChoice::AuthorWrites, ""}));
  ASSERT_EQ(start->reviewers.size(), 2u);
  EXPECT_EQ(start->reviewers[0].agent, Agent::Grok);
  EXPECT_FALSE(draft());  // the next opening begins with a fresh draft
}

TEST_F(DebateDialog, PlanModeNeedsClaudeCode) {
  frame();
  EXPECT_FALSE(find("###source3"));  // "Only Claude Code has a plan mode."
  view_.plan_session = author_.id;
  // The source is chosen when the draft is made. Without removing the first frame's draft, the
  // next frame would keep its Question source and never show the new default.
  memory::remove(memory::key("debate_draft", author_.id));
  frame();
  EXPECT_EQ(draft()->source, sb::SourceChoice::SessionPlan);
}

}  // namespace
