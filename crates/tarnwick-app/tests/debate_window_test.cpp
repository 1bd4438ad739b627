// A real debate in the real window (under xvfb-run), pictured as it runs:
// the author is a Claude Code session (a fake `claude` on PATH) on a private
// tmux server, the reviewers fake `codex` and `grok`. The offer opens over
// the plan; its "Debate" starts the plan debate. Grok's rejected Important
// finding brings round two for Grok alone, whose report stays unfinished for
// a while (the bar waits on Grok), then comes back with a bad label (the bar
// says why it is blocked); a rewritten report and "Retry" let the author
// resolve it. Each state is saved in English and Spanish into
// <build>/screenshots/debate-window-*.png to be looked at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/debate/debate.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "workspace_fixture.hpp"
#include "window_shots.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace db = tarnwick_core::debate;
using platform::lang::Lang;
using platform::lang::OverrideGuard;
using PK = db::Phase::Kind;
using tarnwick_core::model::Agent;
using window_shots::Shot;

constexpr const char* AUTHOR = "aaaaaaaa-1111-4111-8111-111111111111";

constexpr const char* CODEX_R1 = R"(### H1 [Important] No rollback step
- Plan: step 2
- Evidencia: the plan never undoes the migration
- Problema: a failed deploy leaves the schema half changed
- Corrección propuesta: add a rollback step

### H2 [Nit] Wording
- Plan: title
- Evidencia: 'todo' in the title
- Problema: unclear
- Corrección propuesta: rename it
<!-- fin -->
)";
constexpr const char* GROK_R1 = R"(### H1 [Important] Cache never expires
- Plan: step 3
- Evidencia: no TTL is set
- Problema: stale data
- Corrección propuesta: set a TTL
<!-- fin -->
)";
// Round two: first still being written, then rewritten with a label the
// format does not know.
constexpr const char* GROK_R2 = "### H1 [Important] Cache still never expires\n- Plan: step 3\n";
constexpr const char* GROK_R2_FIX = R"(### H1 [Major] Cache still never expires
- Plan: step 3
- Evidencia: the reply names no TTL
- Problema: stale data
- Corrección propuesta: set a TTL
<!-- fin -->
)";
constexpr const char* REPLY = R"(### codex H1
- Veredicto: aceptado
- Evidencia: step 2 has no undo
- Motivo: a rollback is cheap

### codex H2
- Veredicto: rechazado
- Evidencia: the title is fine
- Motivo: wording only

### grok H1
- Veredicto: rechazado
- Evidencia: the cache is per request
- Motivo: nothing outlives the request
<!-- fin -->
)";
constexpr const char* RESOLUTION = R"(# Resolución

## Aceptados
- codex H1

## Rechazados
- codex H2
- grok H1

## En disputa
Ninguno.

## Cambios propuestos al plan
- add a rollback step
<!-- fin -->
)";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

using frame_test::tmux;

const debate_run::DebateRun* run_of(Workspace& ws) {
  return ws.debates_if() && ws.debates_if()->run ? &*ws.debates_if()->run : nullptr;
}

class DebateWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    const fs::path h = home_.path();
    project_ = fs::canonical(h) / "site";
    const fs::path bin = h / "bin", scenario = h / "scenario", logs = h / "agent-logs";
    fs::create_directories(bin);
    const fs::path fake = fs::path(TW_SOURCE_DIR) / "crates/tarnwick-app/tests/fixtures/debate_agents/fake_agent";
    for (const char* name : {"claude", "codex", "grok"}) fs::create_symlink(fake, bin / name);
    put(scenario / "codex.r1", CODEX_R1);
    put(scenario / "grok.r1", GROK_R1);
    put(scenario / "grok.r2", GROK_R2);
    put(scenario / "grok.r2.fix", GROK_R2_FIX);
    put(scenario / "claude.reply", REPLY);
    put(scenario / "claude.resolution", RESOLUTION);

    tarnwick_core::store::Store store;
    store.path = h / "tarnwick" / "state.json";
    const std::string tokens = hook_dir_of(store).string();
    tw_test::ScopedEnv::Vars vars = tw_test::window_folders(h);
    const char* path = std::getenv("PATH");
    vars.push_back({"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")});
    vars.push_back({"SHELL", "/bin/sh"});
    vars.push_back({"DEBATE_FAKE_DIR", scenario.string()});
    vars.push_back({"DEBATE_FAKE_LOG", logs.string()});
    vars.push_back({"DEBATE_FAKE_TOKENS", tokens});
    env_.set(vars);
    unsetenv("TMUX");
    started_ = true;
    // The panes' login shells read the home's profile.
    put(h / ".profile", "PATH='" + bin.string() + "':$PATH\nDEBATE_FAKE_DIR='" + scenario.string() + "'\nDEBATE_FAKE_LOG='" +
                            logs.string() + "'\nDEBATE_FAKE_TOKENS='" + tokens +
                            "'\nexport PATH DEBATE_FAKE_DIR DEBATE_FAKE_LOG DEBATE_FAKE_TOKENS\n");
    // The author's plan, every item still open.
    put(project_ / "docs/plans/fix-aaaaaaaa.md", "# Fix login\n\n## Checklist\n1. [ ] migrate\n2. [ ] cache\n");

    fs::create_directories(store.path.parent_path());
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    store.state.settings.telemetry = false;
    store.state.settings.debate_reviewers = {Agent::Codex, Agent::Grok};
    tarnwick_core::model::Project p;
    p.id = "p1";
    p.name = "site";
    p.path = project_;
    store.state.projects.push_back(p);
    tarnwick_core::model::Session s;
    s.id = AUTHOR;
    s.project_id = "p1";
    s.name = "Fix login";
    s.agent = Agent::ClaudeCode;
    s.cwd = project_;
    s.tmux_name = tarnwick_core::model::tmux_name_for(s.id);
    s.created_at = s.updated_at = "2025-01-31T12:00:00.000000000Z";
    store.state.sessions.push_back(s);
    ASSERT_TRUE(store.write_state(false));
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", s.tmux_name, "-x", "200", "-y", "50", "-c", project_.string(),
                      (bin / "claude").string(), "--session-id", AUTHOR}));
  }
  void TearDown() override {
    if (started_) (void)tmux({"kill-server"});
  }
  fs::path folder() const { return project_ / "docs/plans/debate-aaaaaaaa"; }

  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
  fs::path project_;
  bool started_ = false;
};

TEST_F(DebateWindow, TheBarInItsPhasesAsADebateRuns) {
  std::optional<OverrideGuard> lang;
  lang.emplace(Lang::En);
  auto in = [&](Lang l) { return [&lang, l](Workspace&) { lang.reset(), lang.emplace(l); }; };
  auto phase_is = [](PK kind, int round = -1) {
    return [kind, round](Workspace& ws) {
      const auto* run = run_of(ws);
      return run && run->debate.phase.kind() == kind && (round < 0 || int(run->debate.phase.round()) == round);
    };
  };
  auto bar_reads = [](std::string start) {
    return [start](Workspace& ws) {
      const auto* run = run_of(ws);
      ASSERT_TRUE(run && run->bar.bar);
      EXPECT_TRUE(run->bar.bar->text.starts_with(start)) << run->bar.bar->text;
    };
  };
  auto grok_session = [](Workspace& ws) -> std::string {
    for (const auto& r : run_of(ws)->runner->reviewers())
      if (r.agent == Agent::Grok) return r.tmux_name;
    return {};
  };
  // The report of round two as Grok's fake left it, before the retry.
  const std::string unfinished = "docs/plans/debate-aaaaaaaa/r2-grok.md";
  const std::string GOOD_R2 = "Sin hallazgos\n<!-- fin -->\n";
  bool retried = false;

  const std::vector<Shot> shots = {
      {"debate-window-offer.png",
       [](Workspace& ws) {
         ws.metrics_shown = true;
         ws.select_session(AUTHOR);
       },
       [](Workspace& ws) { return ws.dialog && std::holds_alternative<DebatePromptDialog>(*ws.dialog); },
       [](Workspace& ws) { EXPECT_EQ(std::get<DebatePromptDialog>(*ws.dialog).text, "Plan ready. Debate with Codex, Grok?"); }},
      // "Debate": the prompt's answer, as the dialog host gives it.
      {"debate-window-round2-en.png",
       [](Workspace& ws) {
         const DebatePromptDialog prompt = std::get<DebatePromptDialog>(*ws.dialog);
         ws.dialog.reset();
         ws.debates().offer.settle({prompt.session_id, prompt.plan_path});
         std::vector<db::ReviewerSpec> reviewers;
         for (Agent a : prompt.reviewers) reviewers.push_back({a, std::nullopt});
         ws.start_debate(prompt.session_id, reviewers, db::Topic{db::Topic::Kind::Plan, prompt.plan_path});
       },
       [&](Workspace& ws) {
         return phase_is(PK::Reviewing, 1)(ws) && fs::exists(project_ / unfinished) && run_of(ws)->show_grid;
       },
       bar_reads("Round 2 · speaks: Grok · waiting ")},
      {"debate-window-round2-es.png", in(Lang::Es), phase_is(PK::Reviewing, 1), bar_reads("Ronda 2 · habla: Grok · esperando ")},
      // Grok rewrites its report, with a bad label.
      {"debate-window-blocked-en.png",
       [&](Workspace& ws) {
         lang.reset(), lang.emplace(Lang::En);
         EXPECT_TRUE(tarnwick_core::tmux::send_keys(grok_session(ws), "fix"));
       },
       phase_is(PK::Halted), bar_reads("Blocked: Grok, report of round 2: line 1: unknown label `Major`")},
      {"debate-window-blocked-es.png", in(Lang::Es), phase_is(PK::Halted), bar_reads("Bloqueado: ")},
      // The report rewritten in good form and, once the watcher read it, "Retry".
      {"debate-window-resolved-en.png",
       [&](Workspace&) {
         lang.reset(), lang.emplace(Lang::En);
         put(project_ / unfinished, GOOD_R2);
       },
       [&](Workspace& ws) {
         const auto* run = run_of(ws);
         const auto* entry = run ? run->runner->scan().find(unfinished) : nullptr;
         if (!retried && entry && entry->state.text == GOOD_R2) {
           ws.order_debate(db::Order::retry());
           retried = true;
         }
         return phase_is(PK::Done)(ws);
       },
       bar_reads("Resolved: 1 accepted, 2 rejected, 0 disputed")},
      {"debate-window-resolved-es.png", in(Lang::Es), phase_is(PK::Done),
       bar_reads("Resuelto: 1 aceptados, 2 rechazados, 0 en disputa")},
  };
  window_shots::Walk how;
  how.budget = 6000;  // the agents' turns on a slow machine
  EXPECT_EQ(window_shots::walk(shots, how), shots.size());
}

}  // namespace
}  // namespace tarnwick::app
