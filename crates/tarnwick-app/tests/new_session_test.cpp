#include <tarnwick_app/new_session.hpp>

#include <gtest/gtest.h>

#include <tarnwick_core/git.hpp>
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
  EXPECT_EQ(fallback_agent(form, {Agent::ClaudeCode, Agent::Codex}, std::nullopt), Agent::ClaudeCode);
  EXPECT_EQ(fallback_agent(form, {}, std::nullopt), std::nullopt);
  EXPECT_EQ(fallback_agent(form, {Agent::Codex, Agent::Gemini}, std::nullopt), std::nullopt);
  form.agent = Agent::Custom;
  form.custom_agent = "c1";
  EXPECT_EQ(fallback_agent(form, {Agent::Codex}, std::vector<std::string>{"c1"}), std::nullopt);
  EXPECT_EQ(fallback_agent(form, {Agent::Codex}, std::vector<std::string>{"c2"}), Agent::Codex);
}

TEST(NewSession, ValidateBuildsTheCreationParameters) {
  NewSessionForm form;
  form.project_id = "p1";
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
  p = validate(form, "other");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->auto_mode);
  EXPECT_FALSE(p->auto_respond);
  EXPECT_FALSE(p->worktree);
  EXPECT_FALSE(p->name_auto);
  form.name = "   ";
  EXPECT_EQ(validate(form, "x").error().kind, FormProblem::Kind::EmptyName);
  form.name = "n";
  form.model.model = "bad model name";
  EXPECT_EQ(validate(form, "x").error().kind, FormProblem::Kind::Model);
}

TEST(NewSession, CreationErrorTexts) {
  tarnwick_core::git::GitError exists;
  exists.kind = tarnwick_core::git::GitErrorKind::BranchExists;
  exists.branch = "tarnwick/x";
  EXPECT_EQ(create_error_text(session::SessionError::wrap(session::SessionErrorKind::Git, exists)),
            "Error: the branch already exists");
  auto missing = session::SessionError::with_text(session::SessionErrorKind::ProjectNotFound, "p9");
  EXPECT_EQ(create_error_text(missing), "Error: " + missing.text());
}

TEST(NewSession, GeminiLoginNotice) {
  EXPECT_EQ(login_notice(Agent::Gemini, true, {Agent::Gemini}), 1);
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
  EXPECT_TRUE(std::holds_alternative<ScriptsPending>(scripts_view(form, loaded, std::string("old"))));
  EXPECT_TRUE(std::holds_alternative<ScriptsOff>(scripts_view(form, loaded, std::string("h1"))));
  EXPECT_TRUE(std::holds_alternative<ScriptsLoading>(scripts_view(form, std::nullopt, std::nullopt)));
  auto other = std::optional<RepoLoad>(RepoLoad::with_state("p2", file));
  EXPECT_TRUE(std::holds_alternative<ScriptsLoading>(scripts_view(form, other, std::nullopt)));
  auto none = std::optional<RepoLoad>(RepoLoad::with_state("p1", RepoLoad::NoFile{}));
  EXPECT_TRUE(std::holds_alternative<ScriptsOff>(scripts_view(form, none, std::nullopt)));
  auto failed = std::optional<RepoLoad>(RepoLoad::with_state("p1", RepoLoad::Failed{"Error: bad"}));
  ASSERT_TRUE(std::holds_alternative<ScriptsFailed>(scripts_view(form, failed, std::nullopt)));
  EXPECT_EQ(std::get<ScriptsFailed>(scripts_view(form, failed, std::nullopt)).text, "Error: bad");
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

}  // namespace
}  // namespace tarnwick::new_session
