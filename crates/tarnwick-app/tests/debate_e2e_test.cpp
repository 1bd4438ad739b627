// A whole debate through the automatic offer, on real tmux: the author is a
// Claude Code session (a fake `claude` on PATH) whose plan's checklist is all
// open and whose idle state comes from its hook token, written with the
// command Tarnwick's hooks run; the reviewers are fake `codex` and `grok`.
// Codex's Important finding is accepted and its Nit rejected; Grok's
// Important finding is rejected, so round two runs for Grok alone. Every
// brief and report, every line typed into each pane, the resolution opened,
// the reviewers' sessions ended and "Apply to plan" are checked.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <imgui_internal.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "pointer_walk.hpp"
#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/job_gates.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::app::frame_test {
namespace {

namespace db = tarnwick_core::debate;
using namespace std::chrono_literals;

// What the fake agents write, by report name and file kind.
constexpr const char* CODEX_R1 = R"(# Informe de Codex

### H1 [Important] No rollback step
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

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lines a fake agent received, in order (its log also notes what it read and wrote).
std::vector<std::string> lines_of(const fs::path& log) {
  std::vector<std::string> out;
  std::istringstream in(slurp(log));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("read: ") && !line.starts_with("wrote: ")) out.push_back(line);
  }
  return out;
}

std::string capture(const std::string& session) {
  platform::process::Command c;
  c.argv = {"tmux", "-L", "tarnwick", "-f", "/dev/null", "capture-pane", "-p", "-J", "-S", "-200", "-t", "=" + session + ":"};
  c.env_unset = {"TMUX"};
  c.timeout = 10s;
  auto r = platform::process::run(c);
  return r && r->ok() ? r->out : std::string();
}

class DebateEndToEnd : public WorkspaceFrame {
 protected:
  void SetUp() override {
    WorkspaceFrame::SetUp();
    bin_ = tmp_.path() / "bin";
    logs_ = tmp_.path() / "agent-logs";
    const fs::path scenario = tmp_.path() / "scenario";
    fs::create_directories(bin_);
    fs::create_directories(scenario);
    const fs::path fake = fs::path(TW_SOURCE_DIR) / "crates/tarnwick-app/tests/fixtures/debate_agents/fake_agent";
    for (const char* name : {"claude", "codex", "grok"}) fs::create_symlink(fake, bin_ / name);
    std::ofstream(scenario / "codex.r1") << CODEX_R1;
    std::ofstream(scenario / "grok.r1") << GROK_R1;
    std::ofstream(scenario / "claude.reply") << REPLY;
    std::ofstream(scenario / "claude.resolution") << RESOLUTION;
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    // The fakes report their turns in the hook folder, as the hooks write them.
    const std::string tokens = hook_dir_of(ws_->store).string();
    setenv("DEBATE_FAKE_DIR", scenario.c_str(), 1);
    setenv("DEBATE_FAKE_LOG", logs_.c_str(), 1);
    setenv("DEBATE_FAKE_TOKENS", tokens.c_str(), 1);
    // The panes' login shells read /etc/profile and then the home's profile.
    std::ofstream(tmp_.path() / "home" / ".profile")
        << "PATH='" << bin_.string() << "':$PATH\nDEBATE_FAKE_DIR='" << scenario.string() << "'\nDEBATE_FAKE_LOG='"
        << logs_.string() << "'\nDEBATE_FAKE_TOKENS='" << tokens << "'\nexport PATH DEBATE_FAKE_DIR DEBATE_FAKE_LOG DEBATE_FAKE_TOKENS\n";
    // The author's plan: every item still open.
    fs::create_directories(tmp_.path() / "docs/plans");
    std::ofstream(tmp_.path() / "docs/plans/fix-aaaaaaaa.md") << "# Fix login\n\n## Checklist\n1. [ ] migrate\n2. [ ] cache\n";
    const Session* author = ws_->store.session(A);
    ASSERT_TRUE(tmux({"new-session", "-d", "-s", author->tmux_name, "-x", "200", "-y", "50", "-c", tmp_.path().string(),
                      (bin_ / "claude").string(), "--session-id", A}));
    ws_->store.state.settings.debate_reviewers = {Agent::Codex, Agent::Grok};
    ws_->metrics_shown = true;
    ws_->select_session(A);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    WorkspaceFrame::TearDown();
  }
  const debate_run::DebateRun* run() const {
    return ws_->debates_if() && ws_->debates_if()->run ? &*ws_->debates_if()->run : nullptr;
  }
  bool until_long(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
      frame(100ms);
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Clicks the item with this "###" id, found by walking the pointer over the area.
  bool click_item(ImGuiID id, ImVec2 min, ImVec2 max) {
    auto at = tw_test::hover_walk(id, min, max, ImVec2(8, 5), [&] { frame(); });
    if (!at) return false;
    tw_test::click_at(*at, [&] { frame(); });
    return true;
  }
  // Where the debate stands, for a failure's message.
  std::string state() const {
    if (!run()) return "no debate; notice: " + ws_->notice.value_or("");
    std::string out = run()->debate.phase.debug_text() + "; reviewers " + std::to_string(run()->runner->reviewers().size()) +
                      "; queued " + std::to_string(run()->runner->queue().size()) + "; held " +
                      std::to_string(run()->runner->held().size()) + "; error " + run()->runner->error().value_or("-") +
                      "; notice " + ws_->notice.value_or("-") + "; files:";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) out += " " + e.path().filename().string();
    for (const auto& r : run()->runner->reviewers()) {
      auto st = ws_->statuses.find(r.session_id);
      out += "; " + r.tmux_name + (st == ws_->statuses.end() ? " unknown" : st->second == Status::Active ? " active" : " not active");
    }
    return out + "; logs: " + slurp(logs_ / "codex.lines") + slurp(logs_ / "grok.lines") + slurp(logs_ / "claude.lines");
  }
  fs::path folder() const { return tmp_.path() / "docs/plans/debate-aaaaaaaa"; }

  fs::path bin_, logs_;
  std::string saved_path_;
  platform::lang::OverrideGuard english_{platform::lang::Lang::En};
};

TEST_F(DebateEndToEnd, AWholeDebateThroughTheOffer) {
  // The offer: the plan read by the metrics panel, the author idle.
  ASSERT_TRUE(until_long([&] { return ws_->dialog && std::holds_alternative<DebatePromptDialog>(*ws_->dialog); }))
      << "no offer; notice: " << ws_->notice.value_or("");
  EXPECT_EQ(std::get<DebatePromptDialog>(*ws_->dialog).text, "Plan ready. Debate with Codex, Grok?");
  // The prompt's "Debate" button, inside the host's modal.
  ImGuiID debate_button = 0;
  frame();
  if (ImGuiWindow* modal = ImGui::FindWindowByName("###dialog-debate-prompt")) debate_button = modal->GetID("###debate-offer-yes");
  ASSERT_NE(debate_button, 0u);
  ASSERT_TRUE(click_item(debate_button, ImVec2(300, 250), ImVec2(980, 550)));
  ASSERT_TRUE(run()) << ws_->notice.value_or("");
  EXPECT_EQ(run()->debate.plan, "docs/plans/fix-aaaaaaaa.md");

  // Round one, the reply, round two for Grok alone.
  ASSERT_TRUE(until_long([&] { return run() && run()->debate.phase.kind() == db::Phase::Kind::Reviewing &&
                                      run()->debate.phase.round() == 1; }))
      << state();
  EXPECT_EQ(run()->debate.round_two(), (std::vector<db::ReviewerSpec>{{Agent::Grok, std::nullopt}}));
  // Then the resolution.
  ASSERT_TRUE(until_long([&] { return run() && run()->debate.phase.kind() == db::Phase::Kind::Done; }))
      << state();
  EXPECT_EQ(run()->debate.tally, (db::Resolution{1, 2, 0}));
  // The resolution opened beside the author.
  EXPECT_EQ(ws_->selected_id, A);
  ASSERT_TRUE(ws_->doc_viewer);
  EXPECT_EQ(ws_->doc_viewer->path, folder() / "resolucion.md");

  // Every brief and report in the folder.
  for (const char* name : {"encargo-r1.md", "encargo-r2.md", "encargo-respuesta.md", "encargo-resolucion.md", "r1-codex.md",
                           "r1-grok.md", "r2-grok.md", "respuesta-r1.md", "resolucion.md"}) {
    EXPECT_TRUE(fs::is_regular_file(folder() / name)) << name;
  }
  EXPECT_FALSE(fs::exists(folder() / "r2-codex.md"));
  EXPECT_NE(slurp(folder() / "encargo-r1.md").find("docs/plans/fix-aaaaaaaa.md"), std::string::npos);
  EXPECT_EQ(slurp(folder() / "r2-grok.md"), "Sin hallazgos\n<!-- fin -->\n");
  EXPECT_NE(slurp(logs_ / "grok.lines").find("wrote: " + (folder() / "r2-grok.md").string().substr(tmp_.path().string().size() + 1)),
            std::string::npos);

  // Every line typed into each pane, once; each brief was read.
  const std::string d = "docs/plans/debate-aaaaaaaa";
  EXPECT_EQ(lines_of(logs_ / "codex.lines"), (std::vector<std::string>{"Read " + d + "/encargo-r1.md and follow its instructions."}));
  EXPECT_EQ(lines_of(logs_ / "grok.lines"), (std::vector<std::string>{"Read " + d + "/encargo-r1.md and follow its instructions.",
                                                                     "Read " + d + "/encargo-r2.md and follow its instructions."}));
  EXPECT_EQ(lines_of(logs_ / "claude.lines"),
            (std::vector<std::string>{"Read " + d + "/encargo-respuesta.md and follow its instructions.",
                                      "Read " + d + "/encargo-resolucion.md and follow its instructions."}));
  EXPECT_NE(capture(ws_->store.session(A)->tmux_name).find("encargo-resolucion.md and follow its instructions."), std::string::npos);

  // The reviewers' sessions end.
  std::vector<std::string> reviewers;
  for (const auto& r : run()->runner->reviewers()) reviewers.push_back(r.tmux_name);
  ASSERT_EQ(reviewers.size(), 2u);
  ASSERT_TRUE(until_long([&] {
    return std::none_of(reviewers.begin(), reviewers.end(), [](const std::string& t) { return tmux({"has-session", "-t", "=" + t}); });
  }));

  // "Apply to plan" types the resolution's path into the author's pane.
  ws_->apply_resolution();
  const std::string apply = "Apply `" + d + "/resolucion.md` to the plan.";
  ASSERT_TRUE(until_long([&] { auto l = lines_of(logs_ / "claude.lines"); return !l.empty() && l.back() == apply; }));
  EXPECT_NE(capture(ws_->store.session(A)->tmux_name).find(apply), std::string::npos);
  // The reviewer sessions were stored once each.
  std::size_t kept = 0;
  for (const auto& s : stored().sessions) kept += s.agent == Agent::Codex || s.agent == Agent::Grok;
  EXPECT_EQ(kept, 2u);
}

}  // namespace
}  // namespace tarnwick::app::frame_test

namespace tarnwick::app::frame_test {
namespace {

// A reviewer whose agent asks for the folder to be trusted, as the status
// poller reports it, blocks the debate with that reason while its report
// is awaited.
TEST_F(DebateEndToEnd, AReviewerWaitingForTrustBlocksTheDebate) {
  // Codex's report stays unfinished, so the debate keeps waiting on it.
  std::ofstream(tmp_.path() / "scenario" / "codex.r1") << "### H1 [Nit] Wording\n- Plan: title\n";
  ASSERT_TRUE(until_long([&] {
    auto it = ws_->statuses.find(A);
    return it != ws_->statuses.end() && it->second == Status::Active;
  }));
  ws_->start_debate(A, {{Agent::Codex, std::nullopt}}, db::Topic{db::Topic::Kind::Question, "Which cache?"});
  ASSERT_TRUE(run()) << ws_->notice.value_or("");
  ASSERT_TRUE(until_long([&] { return run() && run()->debate.phase.kind() == db::Phase::Kind::Reviewing; })) << state();
  const std::string reviewer = run()->runner->reviewers().at(0).session_id;
  // Each status report says it again, as the poller does while the prompt stands.
  ASSERT_TRUE(until_long([&] {
    ws_->agent_halts[reviewer] = status::Halt{status::Halt::Kind::Trust, {}};
    return run() && run()->debate.phase.kind() == db::Phase::Kind::Halted;
  })) << state();
  EXPECT_EQ(run()->debate.phase.reason(), "Codex waits for you to trust the folder");
}

}  // namespace
}  // namespace tarnwick::app::frame_test

namespace tarnwick::app::frame_test {
namespace {

// While both reviewers run, the state file lists them; "Cancel debate"
// closes them within a few frames when no other job is pending.
TEST_F(DebateEndToEnd, ReviewersAreStoredWhileTheyRunAndCancelClosesThem) {
  // Both reports stay unfinished, so the debate keeps waiting on them.
  for (const char* name : {"codex.r1", "grok.r1"}) std::ofstream(tmp_.path() / "scenario" / name) << "### H1 [Nit] Wording\n";
  ASSERT_TRUE(until_long([&] {
    auto it = ws_->statuses.find(A);
    return it != ws_->statuses.end() && it->second == Status::Active;
  }));
  ws_->start_debate(A, {{Agent::Codex, std::nullopt}, {Agent::Grok, std::nullopt}},
                    db::Topic{db::Topic::Kind::Question, "Which cache?"});
  ASSERT_TRUE(run()) << ws_->notice.value_or("");
  ASSERT_TRUE(until_long([&] {
    return run() && run()->debate.phase.kind() == db::Phase::Kind::Reviewing && run()->runner->reviewers().size() == 2u &&
           !run()->runner->busy();
  })) << state();
  std::vector<std::string> ids, names;
  for (const auto& r : run()->runner->reviewers()) {
    ids.push_back(r.session_id);
    names.push_back(r.tmux_name);
  }
  const tarnwick_core::store::State file = stored();
  for (const std::string& id : ids)
    EXPECT_TRUE(std::any_of(file.sessions.begin(), file.sessions.end(), [&](const Session& s) { return s.id == id; })) << id;
  for (const std::string& name : names) EXPECT_TRUE(tmux({"has-session", "-t", "=" + name})) << name;

  ws_->order_debate(db::Order::cancel());
  // The closing kills each reviewer's tmux session in the frame that closes them.
  auto all_closed = [&] {
    return std::none_of(names.begin(), names.end(), [](const std::string& t) { return tmux({"has-session", "-t", "=" + t}); });
  };
  bool closed = false;
  for (int i = 0; i < 10 && !closed; ++i) {
    frame();
    closed = all_closed();
  }
  EXPECT_TRUE(closed) << state();
  ASSERT_TRUE(until_long([&] { return !run(); })) << state();
}

}  // namespace
}  // namespace tarnwick::app::frame_test
