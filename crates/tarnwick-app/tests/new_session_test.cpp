/*
 * Checks the rules behind the new-session form and draws two of its widgets. The form tests fill a
 * NewSessionForm, pass it to functions that adjust it, judge it or turn it into creation
 * parameters, and compare plain values, with no ImGui context. The widget tests run whole headless
 * frames instead, because a press, its release and the knob's slide each need state carried from
 * one frame to the next. Language and theme are set through free functions rather than passed in,
 * so a test whose result depends on one sets it first.
 */
#include <tarnwick_app/session/new_session.hpp>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/host/git.hpp>
#include "imgui_headless.hpp"

namespace tarnwick::new_session {
namespace {

using tarnwick_core::model::Effort;
using tarnwick_core::provider::Provider;
namespace session = tarnwick_core::session;

TEST(NewSession, SuggestedNames) {
  struct Case {
    const char* project;
    const char* want;
  };
  // Accents are folded, letters lowered and gaps turned into dashes, with no dash left at the end:
  // "My App!" gives "my-app", then "-0a1b". A project name that leaves nothing, such as "!!!" or
  // the empty one, gives the bare id without a leading dash.
  for (Case c : {Case{"Héllo World", "hello-world-0a1b"}, Case{"!!!", "0a1b"}, Case{"My App!", "my-app-0a1b"}, Case{"", "0a1b"}}) {
    EXPECT_EQ(suggested_name(c.project, "0a1b"), c.want) << c.project;
  }
}

TEST(NewSession, TheAgentKindDropsWhatItDoesNotTake) {
  struct Case {
    Agent agent;
    bool keeps_effort;
    bool keeps_provider;
  };
  for (Case c : {Case{Agent::ClaudeCode, true, true}, Case{Agent::Codex, true, true}, Case{Agent::OpenCode, false, true},
                 Case{Agent::Antigravity, true, false}, Case{Agent::Gemini, false, false}, Case{Agent::Shell, false, false},
                 Case{Agent::Custom, false, false}}) {
    NewSessionForm form;
    form.agent = c.agent;
    // Effort and provider are both set before the call, so an empty one afterwards can only have
    // been dropped by the rule, which edits the form in place.
    form.model.effort = Effort::High;
    form.model.provider = Provider::OpenRouter;
    apply_kind_rule(form);
    EXPECT_EQ(form.model.effort.has_value(), c.keeps_effort) << int(c.agent);
    EXPECT_EQ(form.model.provider.has_value(), c.keeps_provider) << int(c.agent);
  }
}

TEST(NewSession, FallsBackToTheFirstOfferedAgent) {
  NewSessionForm form;
  form.agent = Agent::Gemini;
  // Gemini is not among the offered agents, so the first of the list replaces it. An empty result
  // means "leave the choice alone": the form is not edited here.
  EXPECT_EQ(fallback_agent(form, {Agent::ClaudeCode, Agent::Codex}, std::nullopt), Agent::ClaudeCode);
  EXPECT_EQ(fallback_agent(form, {}, std::nullopt), std::nullopt);
  // Gemini is offered, though second, so it stays. With the empty list above there is nothing to
  // fall back to, which gives the same empty result.
  EXPECT_EQ(fallback_agent(form, {Agent::Codex, Agent::Gemini}, std::nullopt), std::nullopt);
  form.agent = Agent::Custom;
  form.custom_agent = "c1";
  // A custom agent is looked up by its id in the third argument, not in the offered kinds: "c1" is
  // listed and stays although only Codex is offered, while with "c2" alone the choice falls back
  // to Codex.
  EXPECT_EQ(fallback_agent(form, {Agent::Codex}, std::vector<std::string>{"c1"}), std::nullopt);
  EXPECT_EQ(fallback_agent(form, {Agent::Codex}, std::vector<std::string>{"c2"}), Agent::Codex);
}

TEST(NewSession, ValidateBuildsTheCreationParameters) {
  NewSessionForm form;
  form.project_id = "p1";
  // The spaces are trimmed before the name is compared with the suggestion, so this still counts
  // as the suggested name and sets name_auto.
  form.name = "  app-0a1b ";
  form.agent = Agent::ClaudeCode;
  form.worktree = true;
  form.has_git = true;
  form.auto_respond = true;
  form.checklist = "one\ntwo";
  auto p = validate(form, "app-0a1b");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "app-0a1b");
  EXPECT_TRUE(p->name_auto);
  EXPECT_TRUE(p->worktree);
  EXPECT_TRUE(p->auto_respond);
  EXPECT_EQ(p->plan, "one\ntwo");
  // Auto mode rules out automatic answers; no git rules out the worktree.
  form.auto_mode = true;
  form.has_git = false;
  // The same form with another suggestion: "app-0a1b" no longer matches "other", so the name
  // counts as typed by the user. The worktree and automatic answers are still ticked in the form;
  // validate leaves them out of the parameters.
  p = validate(form, "other");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->auto_mode);
  EXPECT_FALSE(p->auto_respond);
  EXPECT_FALSE(p->worktree);
  EXPECT_FALSE(p->name_auto);
  form.name = "   ";
  EXPECT_EQ(validate(form, "x").error().kind, FormProblem::Kind::EmptyName);
  // A name is given again so that the blank name no longer stops validation and the model's error
  // is the one returned.
  form.name = "n";
  form.model.model = "bad model name";
  EXPECT_EQ(validate(form, "x").error().kind, FormProblem::Kind::Model);
}

TEST(NewSession, ComputerControlDecidesAutoModeAndAutomaticAnswers) {
  using tarnwick_core::control::ControlSet;
  struct Case {
    Agent agent;
    ControlSet control;
    bool auto_mode;     // in the parameters, with the switch on
    bool auto_respond;  // allowed, with the switch off
    ControlSet stored;
  };
  const ControlSet none;
  const ControlSet desktop{.desktop = true};
  const ControlSet lone_real{.real_chrome = true};
  const ControlSet chrome{.browser = true, .real_chrome = true};
  const ControlSet mobile{.mobile = true};
  // Codex and Cursor lose auto mode once they hold a control, while Claude Code keeps both auto
  // mode and automatic answers with Chrome. Gemini with mobile sits between: auto mode stays,
  // automatic answers do not.
  for (const Case& c : {
           Case{Agent::Codex, desktop, false, false, desktop},
           Case{Agent::Cursor, mobile, false, false, mobile},
           Case{Agent::Codex, none, true, true, none},
           Case{Agent::Codex, lone_real, true, true, none},  // real Chrome alone is no control
           Case{Agent::ClaudeCode, chrome, true, true, chrome},
           Case{Agent::Gemini, mobile, true, false, mobile},
           Case{Agent::Shell, chrome, true, false, none},  // no control for the terminal
           Case{Agent::OpenCode, desktop, true, false, none},
       }) {
    NewSessionForm form;
    form.project_id = "p1";
    form.name = "n";
    form.agent = c.agent;
    form.control = c.control;
    form.worktree = form.has_git = true;
    form.auto_mode = true;
    auto p = validate(form, "n");
    ASSERT_TRUE(p) << int(c.agent);
    EXPECT_EQ(p->auto_mode, c.auto_mode) << int(c.agent);
    EXPECT_EQ(p->control, c.stored) << int(c.agent);
    // Auto mode itself rules out automatic answers, so it is switched off first; what remains is
    // the effect of the agent and its control set.
    form.auto_mode = false;
    EXPECT_EQ(auto_respond_allowed(form), c.auto_respond) << int(c.agent);
  }
}

TEST(NewSession, TheControlCheckboxesKeepTheSetValid) {
  // The reason at the end is compared word for word, so the language is fixed here rather than
  // left as an earlier test set it.
  platform::lang::set_spanish(false);
  tw_test::HeadlessImGui imgui;
  using tarnwick_core::control::ControlSet;
  struct Case {
    Agent agent;
    ControlSet before, after;
  };
  for (const Case& c : {Case{Agent::Shell, {.browser = true, .mobile = true}, {}},
                        Case{Agent::Codex, {.real_chrome = true}, {}},
                        Case{Agent::Codex, {.browser = true, .real_chrome = true}, {.browser = true, .real_chrome = true}},
                        Case{Agent::Grok, {.desktop = true}, {.desktop = true}},
                        Case{Agent::Shell, {.desktop = true}, {}}}) {
    ControlSet set = c.before;
    control_ui::Perms perms;
    // Drawing alone corrects the set: no click is simulated. Shell loses everything, and real
    // Chrome is cleared unless the browser control is ticked with it.
    imgui.frame(0.016f, [&] { control_ui::checkboxes(set, c.agent, perms); });
    EXPECT_EQ(set, c.after) << int(c.agent);
  }
  EXPECT_FALSE(control_ui::unavailable_reason(Agent::Cursor));
  EXPECT_EQ(control_ui::unavailable_reason(Agent::Custom),
            "personalizado does not receive computer control. Choose Claude Code, Codex, Cursor, Gemini or Grok.");
}

TEST(NewSession, CreationErrorTexts) {
  tarnwick_core::git::GitError exists;
  exists.kind = tarnwick_core::git::GitErrorKind::BranchExists;
  exists.branch = "tarnwick/x";
  // This kind has a fixed text, which leaves out the branch name; the project error below is the
  // prefix followed by the error's own text.
  EXPECT_EQ(create_error_text(session::SessionError::wrap(session::SessionErrorKind::Git, exists)),
            "Error: the branch already exists");
  auto missing = session::SessionError::with_text(session::SessionErrorKind::ProjectNotFound, "p9");
  EXPECT_EQ(create_error_text(missing), "Error: " + missing.text());
}

TEST(NewSession, GeminiLoginNotice) {
  EXPECT_EQ(login_notice(Agent::Gemini, true, {Agent::Gemini}), 1);
  // With Antigravity also offered the notice changes from 1 to 2. A false second argument, or an
  // agent other than Gemini, gives 0 whatever is offered.
  EXPECT_EQ(login_notice(Agent::Gemini, true, {Agent::Gemini, Agent::Antigravity}), 2);
  EXPECT_EQ(login_notice(Agent::Gemini, false, {Agent::Antigravity}), 0);
  EXPECT_EQ(login_notice(Agent::Codex, true, {Agent::Antigravity}), 0);
}

TEST(NewSession, ScriptsViewFollowsTheLoadAndTheApproval) {
  using scripts_dialog::RepoLoad;
  NewSessionForm form;
  form.project_id = "p1";
  form.worktree = true;
  form.has_git = true;
  tarnwick_core::scripts::RepoFile file;
  file.hash = "h1";
  file.scripts.setup = {"npm ci"};
  auto loaded = std::optional<RepoLoad>(RepoLoad::with_state("p1", file));
  EXPECT_TRUE(std::holds_alternative<ScriptsPending>(scripts_view(form, loaded, std::nullopt)));
  // Approval is tied to the file's hash: "old" does not match "h1", so the scripts wait again, and
  // only the equal hash settles them.
  EXPECT_TRUE(std::holds_alternative<ScriptsPending>(scripts_view(form, loaded, std::string("old"))));
  EXPECT_TRUE(std::holds_alternative<ScriptsOff>(scripts_view(form, loaded, std::string("h1"))));
  EXPECT_TRUE(std::holds_alternative<ScriptsLoading>(scripts_view(form, std::nullopt, std::nullopt)));
  // A load that belongs to another project counts as not loaded yet, so p2's scripts are never
  // shown for p1.
  auto other = std::optional<RepoLoad>(RepoLoad::with_state("p2", file));
  EXPECT_TRUE(std::holds_alternative<ScriptsLoading>(scripts_view(form, other, std::nullopt)));
  auto none = std::optional<RepoLoad>(RepoLoad::with_state("p1", RepoLoad::NoFile{}));
  EXPECT_TRUE(std::holds_alternative<ScriptsOff>(scripts_view(form, none, std::nullopt)));
  auto failed = std::optional<RepoLoad>(RepoLoad::with_state("p1", RepoLoad::Failed{"Error: bad"}));
  ASSERT_TRUE(std::holds_alternative<ScriptsFailed>(scripts_view(form, failed, std::nullopt)));
  EXPECT_EQ(std::get<ScriptsFailed>(scripts_view(form, failed, std::nullopt)).text, "Error: bad");
  // The same load that was pending above is off without a worktree, whatever its approval.
  form.worktree = false;
  EXPECT_TRUE(std::holds_alternative<ScriptsOff>(scripts_view(form, loaded, std::nullopt)));
}

TEST(NewSession, ToggleFlipsOnceOnAClick) {
  tw_test::HeadlessImGui imgui;
  bool value = false;
  ImVec2 at;
  for (int i = 0; i < 3; ++i) {
    imgui.frame(0.016f, [&] {
      at = ImGui::GetCursorScreenPos();
      EXPECT_FALSE(toggle(value, "Auto mode"));
    });
  }
  EXPECT_FALSE(value);
  ImGuiIO& io = ImGui::GetIO();
  // The pointer rests on the switch for a frame before the press. The value flips on the release,
  // and toggle returns true in that frame only; with the pointer still there, the next frame must
  // not flip it back.
  io.MousePos = ImVec2(at.x + 10, at.y + 5);
  imgui.frame(0.016f, [&] { toggle(value, "Auto mode"); });
  io.MouseDown[0] = true;
  imgui.frame(0.016f, [&] { toggle(value, "Auto mode"); });
  io.MouseDown[0] = false;
  bool clicked = false;
  imgui.frame(0.016f, [&] { clicked = toggle(value, "Auto mode"); });
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(value);
  imgui.frame(0.016f, [&] { EXPECT_FALSE(toggle(value, "Auto mode")); });
  EXPECT_TRUE(value);
}

// The bounds of the vertices in `list` drawn in exactly `colour` (a
// shape's inside: its soft edge fades out), none when none was.
std::optional<ImRect> painted(const std::vector<ImDrawVert>& list, ImU32 colour) {
  std::optional<ImRect> box;
  for (const ImDrawVert& v : list) {
    if (v.col != colour) continue;
    // The first match seeds the box. Growing a default ImRect would pull the origin into the
    // bounds.
    if (!box) box = ImRect(v.pos, v.pos);
    else box->Add(v.pos);
  }
  return box;
}

void expect_near(const ImRect& got, ImVec2 min, ImVec2 max, const std::string& what) {
  EXPECT_NEAR(got.Min.x, min.x, 1.0f) << what;
  EXPECT_NEAR(got.Min.y, min.y, 1.0f) << what;
  EXPECT_NEAR(got.Max.x, max.x, 1.0f) << what;
  EXPECT_NEAR(got.Max.y, max.y, 1.0f) << what;
}

// Size, track and knob of the switch as it is painted, on and off, with a
// tall label and none, and faded with its click dead in a disabled area.
TEST(NewSession, ToggleGeometryColoursAndDisabledArea) {
  tw_test::HeadlessImGui imgui;
  theme::set(theme::UiTheme::Solar);
  const theme::ThemeColors& c = theme::current();
  struct Case {
    bool value;
    const char* label;
    float scale;  ///< the label's font scale
    bool disabled;
  };
  for (const Case& k : {Case{false, "", 1, false}, Case{true, "", 1, false}, Case{true, "Auto mode", 1, false},
                        Case{false, "Tall", 2.5f, false}, Case{true, "", 1, true}}) {
    const std::string what = std::string(k.label) + (k.value ? " on" : " off") + (k.disabled ? " disabled" : "");
    bool value = k.value;
    ImVec2 at, size;
    float label_width = 0, label_height = 0, alpha = 1;
    std::vector<ImDrawVert> drawn;  // the switch's own vertices
    auto draw = [&] {
      ImGui::SetWindowFontScale(k.scale);
      label_width = k.label[0] ? ImGui::CalcTextSize(k.label).x : 0;
      label_height = ImGui::CalcTextSize(k.label).y;
      ImGui::BeginDisabled(k.disabled);
      // Read inside the disabled area, where ImGui has already lowered the style's alpha; the
      // expected colours are faded by the same factor.
      alpha = ImGui::GetStyle().Alpha;
      at = ImGui::GetCursorScreenPos();
      ImDrawList* list = ImGui::GetWindowDrawList();
      // The window's draw list is shared, so the switch's part starts at this count. An index
      // stays good when toggle makes the buffer grow and move; a pointer would not.
      const int first = list->VtxBuffer.Size;
      toggle(value, k.label);
      drawn.assign(list->VtxBuffer.begin() + first, list->VtxBuffer.end());
      size = ImGui::GetItemRectSize();
      ImGui::EndDisabled();
    };
    for (int i = 0; i < 10; ++i) imgui.frame(0.016f, draw);  // past the knob's move
    // The 38 points are the 30-point track and 8 more, kept even without a label. The height is
    // the label's, but at least the track's 18.
    EXPECT_NEAR(size.x, label_width + 38, 0.5f) << what;
    EXPECT_NEAR(size.y, std::max(label_height, 18.0f), 0.5f) << what;
    const float cy = at.y + size.y / 2;
    ImVec4 track = (k.value ? c.accent : c.border).vec4();
    ImVec4 knob = c.text.vec4();
    track.w *= alpha;
    knob.w *= alpha;
    const auto track_box = painted(drawn, ImGui::ColorConvertFloat4ToU32(track));
    ASSERT_TRUE(track_box) << what;
    expect_near(*track_box, ImVec2(at.x, cy - 9), ImVec2(at.x + 30, cy + 9), what + ": track");
    // Only without a label: glyphs drawn in the text colour would widen the knob's box.
    if (!k.label[0]) {
      const auto knob_box = painted(drawn, ImGui::ColorConvertFloat4ToU32(knob));
      ASSERT_TRUE(knob_box) << what;
      // The knob's radius is 7, so it keeps 2 points from the track's end either way: off it spans
      // 2 to 14, on 14 to 28 of 30.
      const float x = at.x + (k.value ? 21.0f : 9.0f);
      expect_near(*knob_box, ImVec2(x - 7, cy - 7), ImVec2(x + 7, cy + 7), what + ": knob");
    }
    if (!k.disabled) continue;
    EXPECT_LT(alpha, 1.0f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(at.x + 10, cy);
    imgui.frame(0.016f, draw);
    io.MouseDown[0] = true;
    imgui.frame(0.016f, draw);
    io.MouseDown[0] = false;
    imgui.frame(0.016f, draw);
    EXPECT_EQ(value, k.value) << "a disabled switch keeps the value";
  }
}

}  // namespace
}  // namespace tarnwick::new_session
