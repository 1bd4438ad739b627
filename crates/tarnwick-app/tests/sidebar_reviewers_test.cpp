// The debate dialog's reviewer rows: the draft's check and the plan-mode
// refusal as tables (the model check itself is tested with debate_pick), and the row editor in headless frames
// (choosing another agent empties the model, a refused agent cannot be
// chosen, "✕" reports its row, a listed model is picked by a click).

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/sidebar/reviewers.hpp>

#include "imgui_headless.hpp"
#include "pointer_walk.hpp"

namespace tarnwick::sidebar {
namespace {

using tarnwick_core::model::Agent;

TEST(Reviewers, DraftChecks) {
  // The language is kept between calls and the texts wanted below are English, so it is set before
  // anything is compared.
  platform::lang::set_spanish(false);
  using Checked = std::vector<ReviewerSpec>;
  struct Case {
    const char* name;
    std::vector<ReviewerRow> rows;
    // Either the accepted reviewers or the refusal text. Comparing variants also compares which
    // alternative is held, so a refusal never equals a list.
    std::variant<Checked, std::string> want;
  };
  // Where a draft breaks several rules, the wanted text fixes which one answers: four distinct
  // agents are refused for their number although Gemini is among them. A model of one space is
  // trimmed to none, so it repeats the empty Codex row. "opus" and "OPUS" are different models but
  // lead to one lower-case report name.
  const Case cases[] = {
      {"empty", {}, std::string("Tick at least one reviewer.")},
      {"a listed model with spaces", {{" gpt-5.6-luna ", Agent::Codex}}, Checked{{Agent::Codex, "gpt-5.6-luna"}}},
      {"a space inside", {{"two words", Agent::ClaudeCode}},
       std::string("The model of Claude Code is not valid: use only letters, digits and . _ / : -")},
      {"unlisted name", {{"my-model-2", Agent::ClaudeCode}, {"", Agent::Grok}},
       Checked{{Agent::ClaudeCode, "my-model-2"}, {Agent::Grok, std::nullopt}}},
      {"cursor with a model", {{"x", Agent::Cursor}}, std::string("Cursor takes no model: model not measured.")},
      {"one agent twice counts once", {{"haiku", Agent::ClaudeCode}, {"opus", Agent::ClaudeCode}, {"", Agent::Codex}},
       Checked{{Agent::ClaudeCode, "haiku"}, {Agent::ClaudeCode, "opus"}, {Agent::Codex, std::nullopt}}},
      // Three distinct agents in four rows pass the count of agents, then the debate's own count refuses them.
      {"four rows of three agents", {{"haiku", Agent::ClaudeCode}, {"opus", Agent::ClaudeCode}, {"", Agent::Codex}, {"", Agent::Grok}},
       std::string("a debate has 1 to 3 reviewers, not 4")},
      {"the same reviewer twice", {{"", Agent::Codex}, {" ", Agent::Codex}}, std::string("Codex appears twice as a reviewer")},
      {"two models for one report", {{"opus", Agent::ClaudeCode}, {"OPUS", Agent::ClaudeCode}},
       std::string("two reviewers write the same report `r1-claude-opus.md`")},
      {"four agents, one not accepted",
       {{"", Agent::ClaudeCode}, {"", Agent::Codex}, {"", Agent::Gemini}, {"", Agent::Grok}},
       std::string("Choose 3 reviewers at most, not 4.")},
      {"gemini", {{"", Agent::Gemini}}, std::string("Gemini did not pass the reviewer test. Remove it from the list.")},
  };
  for (const Case& c : cases) EXPECT_EQ(draft_reviewers(c.rows), c.want) << c.name;
  platform::lang::set_spanish(true);
  EXPECT_EQ(draft_reviewers({}), (std::variant<Checked, std::string>(std::string("Marca al menos un revisor."))));
  EXPECT_EQ(model_problem_text(Agent::Shell, false), "terminal no acepta modelo: modelo no medido.");
  // Back to English, so that a test run later in this process does not inherit Spanish.
  platform::lang::set_spanish(false);
}

TEST(Reviewers, PlanModeRefusals) {
  platform::lang::set_spanish(false);
  struct Case {
    Agent agent;
    // Unset and NoPlan are distinct inputs with the same refusal; only PlanFound lets Claude Code
    // through.
    std::optional<PlanOutcome> plan;
    std::optional<std::string> want;
  };
  // The agent is judged before the plan: Codex is refused even with a plan found.
  const Case cases[] = {
      {Agent::Codex, PlanOutcome(PlanFound{}), "Only Claude Code has a plan mode."},
      {Agent::ClaudeCode, PlanOutcome(PlanFound{}), std::nullopt},
      {Agent::ClaudeCode, PlanOutcome(PlanReadFailed{"/tmp/t.jsonl", "Permission denied"}),
       "Could not read the transcript /tmp/t.jsonl: Permission denied"},
      {Agent::ClaudeCode, PlanOutcome(NoPlan{}), "Claude Code has no plan mode plan in this session."},
      {Agent::ClaudeCode, std::nullopt, "Claude Code has no plan mode plan in this session."},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_mode_refusal(c.agent, c.plan), c.want);
  EXPECT_EQ(debate_agent_refusal(Agent::Grok), std::nullopt);
  EXPECT_EQ(debate_agent_refusal(Agent::OpenCode), "OpenCode did not pass the reviewer test.");
}

// Runs the row editor on `rows_` in a window of fixed place and size. A test computes a widget's
// id, finds a point where that widget is hovered, clicks there, and then reads `rows_` or the
// reported removal.
class ReviewerFrames : public ::testing::Test {
 protected:
  // id() reads `window_`, which is null until one frame has run.
  void SetUp() override { frame(); }  // the window the widget ids are scoped by
  // One frame; a removal is kept in `removed_`.
  void frame() {
    imgui_.frame(0.016f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(1200, 600));
      window_ = ImGui::GetCurrentWindow();
      // Stored only when a row is reported, because a click spans several frames and a later one
      // without a removal would otherwise erase it.
      if (auto removed = reviewer_rows(rows_, offered_)) removed_ = removed;
    });
  }
  // Repeats ImGui's own id stack: the row number is hashed with the window's id as seed, as
  // PushID(int) does, and the result seeds the hash of the name. `row` has to stay an int, since
  // its bytes are what is hashed.
  ImGuiID id(int row, const char* name) const { return ImHashStr(name, 0, ImHashData(&row, sizeof row, window_->ID)); }
  std::optional<ImVec2> find(ImGuiID wanted) {
    // Lays the rows out as they are now, so the walk does not start from a layout older than the
    // last change.
    frame();
    return tw_test::hover_walk(wanted, ImVec2(2, 2), ImVec2(1190, 300), ImVec2(8, 4), [&] { frame(); });
  }
  // The row whose removal a click at `at` reported.
  std::optional<std::size_t> click(ImVec2 at) {
    // Drops a removal left by earlier frames, so the result belongs to this click alone.
    removed_.reset();
    tw_test::click_at(at, [&] { frame(); });
    // Moves the pointer out of the window, and the frame after it makes ImGui see that, so no
    // widget stays hovered for the next step.
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    frame();
    return std::exchange(removed_, std::nullopt);
  }

  tw_test::HeadlessImGui imgui_;
  std::vector<ReviewerRow> rows_{{"gpt-5.6-terra", Agent::Codex}, {"", Agent::ClaudeCode}};
  // The position here is the number in "###agentN": 2 is Grok and 3 is Gemini.
  std::vector<Agent> offered_{Agent::ClaudeCode, Agent::Codex, Agent::Grok, Agent::Gemini};
  std::optional<std::size_t> removed_;
  // Borrowed from the ImGui context and fetched again in each frame; not to be freed here.
  ImGuiWindow* window_ = nullptr;
};

TEST_F(ReviewerFrames, ChoosingAnotherAgentEmptiesTheModel) {
  const auto grok = find(id(0, "###agent2"));
  ASSERT_TRUE(grok);
  EXPECT_EQ(click(*grok), std::nullopt);
  EXPECT_EQ(rows_[0].agent, Agent::Grok);
  EXPECT_EQ(rows_[0].model, "") << "\"CLI default\" is chosen again";
  const auto same = find(id(1, "###agent0"));
  ASSERT_TRUE(same);
  // Set after the search and just before the click, so the check below sees only what choosing the
  // same agent does.
  rows_[1].model = "opus";
  click(*same);
  EXPECT_EQ(rows_[1].model, "opus") << "the current agent changes nothing";
}

TEST_F(ReviewerFrames, ARefusedAgentCannotBeChosen) {
  const auto gemini = find(id(1, "###agent3"));
  // A refused agent may not be found by hovering at all, so a missing widget is no failure; what
  // counts is that the row keeps its agent.
  if (gemini) click(*gemini);
  EXPECT_EQ(rows_[1].agent, Agent::ClaudeCode);
}

TEST_F(ReviewerFrames, RemoveReportsItsRowAndAListedModelIsPicked) {
  const auto remove = find(id(1, "###remove"));
  ASSERT_TRUE(remove);
  EXPECT_EQ(click(*remove), 1u);
  EXPECT_EQ(rows_.size(), 2u) << "the dialog removes the row, not the editor";
  // Row 1 still exists after the reported removal, so its ids still hold. A listed model's widget
  // is named by the model itself, within its row.
  const auto opus = find(id(1, "opus"));
  ASSERT_TRUE(opus);
  click(*opus);
  EXPECT_EQ(rows_[1].model, "opus");
}

}  // namespace
}  // namespace tarnwick::sidebar
