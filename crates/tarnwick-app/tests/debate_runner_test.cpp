// The debate runner with real parts: tmux on a private socket, a git
// repository as the author's project, real files, and the fake agent command
// lines of fixtures/debate_agents on a test PATH (they read the briefs they
// are pointed to and write their files). Covers the batches and their queues
// (held, unbuilt, retry, cancel, going on without a reviewer), the watcher's
// reading rules, whole debates driven through `debate::step`, and what
// happens to a batch when the runner goes.

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/debate_runner/debate_runner.hpp>
#include <tarnwick_core/debate/files.hpp>
#include <tarnwick_core/debate/parse.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/session/launch_inputs.hpp>

#include "fifo_guard.hpp"
#include "temp_home.hpp"

namespace tarnwick::debate_runner {
namespace {

namespace fs = std::filesystem;
namespace debate = tarnwick_core::debate;
using debate::Observation;
using debate::Order;
using debate::Phase;

// The first eight characters, ab12cd34, are the ones in the debate folder's name below.
constexpr const char* AUTHOR_ID = "ab12cd34-0000-4000-8000-000000000000";
constexpr const char* FOLDER = "docs/plans/debate-ab12cd34";
const ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const ReviewerSpec GROK{Agent::Grok, std::nullopt};
const ReviewerSpec CURSOR{Agent::Cursor, std::nullopt};

// A file that cannot be opened reads as an empty string, so polls may look at a log before the
// fake agent has made it.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file when
  // write() returns. Binary mode keeps them as given, which the size and UTF-8 cases need.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

bool tmux_has(const std::string& name) {
  platform::process::Command c;
  // The leading = asks tmux for an exact name; without it a name that is merely a prefix of
  // another session's would match. A command that cannot run or times out also counts as no
  // session.
  c.argv = {"tmux", "-L", "tarnwick", "has-session", "-t", "=" + name};
  c.env_unset = {"TMUX"};
  c.timeout = std::chrono::seconds(10);
  auto r = platform::process::run(c);
  return r && r->ok();
}

// Waits up to a minute for `done`, calling `turn` between looks.
bool eventually(const std::function<bool()>& done, const std::function<void()>& turn = [] {}) {
  // 1200 looks with 50 ms between them make the minute, plus whatever `done` and `turn` take
  // themselves.
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    turn();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The last turn and sleep may have been the ones that brought it about, so it is looked at once
  // more.
  return done();
}

// A test gets its own home, tmux socket, repository and state folder under tmp_. The helpers build
// on each other: tick() moves the runner, observe() turns its latest scan into an Observation,
// frame() joins both with debate::step, and run_until() repeats frames until a condition holds. A
// fatal assertion inside a helper ends that helper only, not the test.
class DebateRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::lang::set_spanish(false);
    // PATH must stay the fourth name: the new PATH below is built from saved_[3].
    for (const char* name : {"HOME", "TMUX_TMPDIR", "SHELL", "PATH", "XDG_STATE_HOME"}) {
      const char* value = std::getenv(name);
      // nullopt records that the variable was not set, so that TearDown() unsets it instead of
      // leaving it empty.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    const fs::path home = tmp_.path() / "home";
    fs::create_directories(home);
    fs::create_directories(tmp_.path() / "sock");
    setenv("HOME", home.c_str(), 1);
    // tmux puts the socket of `-L tarnwick` under this folder, so the server of that name here is
    // not one a developer may have running.
    setenv("TMUX_TMPDIR", (tmp_.path() / "sock").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("XDG_STATE_HOME", (tmp_.path() / "logs").c_str(), 1);
    unsetenv("TMUX");
    // The fakes, first on PATH here and (through the login shell's profile) in the panes.
    const fs::path bin = tmp_.path() / "bin";
    fs::create_directories(bin);
    const fs::path fake = fs::path(TW_SOURCE_DIR) / "crates/tarnwick-app/tests/fixtures/debate_agents/fake_agent";
    // One fake stands behind four command names; the links have to be found before any installed
    // agent of the same name.
    for (const char* name : {"codex", "claude", "grok", "cursor-agent"}) fs::create_symlink(fake, bin / name);
    const std::string path = bin.string() + ":" + (saved_[3].second ? *saved_[3].second : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    // A login shell may rebuild PATH, so the profile puts the fakes first again. It also tells
    // them where the scenario files, their logs and the state folder are.
    write(home / ".profile", "PATH='" + bin.string() + "':$PATH\nexport PATH\nDEBATE_FAKE_DIR='" + scenario().string() +
                                 "'\nDEBATE_FAKE_LOG='" + agent_log().string() + "'\nDEBATE_FAKE_TOKENS='" + (tmp_.path() / "state").string() +
                                 "'\nexport DEBATE_FAKE_DIR DEBATE_FAKE_LOG DEBATE_FAKE_TOKENS\n");
    // The writer is a process-wide setting. This one puts an empty JSON object into a file named
    // after the session, under hooks in the state folder, and returns its path; TearDown() takes
    // the writer out again.
    tarnwick_core::session::set_hook_writer([](const tarnwick_core::session::HookRequest& r)
                                                -> std::expected<fs::path, std::pair<fs::path, std::string>> {
      fs::path p = r.state_dir / "hooks" / (r.session_id + ".json");
      write(p, "{}");
      return p;
    });
    // The author's project, a git repository with its plan.
    platform::process::Command git;
    git.argv = {"git", "init", "-q", repo().string()};
    git.timeout = std::chrono::seconds(30);
    ASSERT_TRUE(platform::process::run(git));
    write(repo() / "docs/plans/plan.md", "# Cache\n- [ ] step one\n- [ ] step two\n");
    // Only the path is set: the project and the author are added to store_ in memory, and nothing
    // here writes state.json. What a test later finds in that file was written by a batch.
    store_.path = tmp_.path() / "state" / "state.json";
    tarnwick_core::model::Project project;
    project.id = "p1";
    project.name = "site";
    project.path = repo();
    store_.state.projects.push_back(project);
    author_.id = AUTHOR_ID;
    author_.project_id = "p1";
    author_.name = "Cache plan";
    author_.agent = Agent::ClaudeCode;
    author_.cwd = repo();
    author_.tmux_name = tarnwick_core::model::tmux_name_for(AUTHOR_ID);
    store_.state.sessions.push_back(author_);
  }

  // The order matters. The runner goes first, while tmux still answers and a batch can be ended;
  // the server is killed while TMUX_TMPDIR still points to the private socket; then the
  // environment is restored. Restoring earlier would aim kill-server at the developer's own
  // server.
  void TearDown() override {
    runner_.reset();
    tarnwick_core::session::set_hook_writer({});
    platform::process::Command c;
    c.argv = {"tmux", "-L", "tarnwick", "kill-server"};
    c.timeout = std::chrono::seconds(10);
    (void)platform::process::run(c);
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    platform::lang::set_spanish(false);
  }

  fs::path repo() const { return tmp_.path() / "repo"; }
  fs::path scenario() const { return tmp_.path() / "scenario"; }
  fs::path agent_log() const { return tmp_.path() / "agents"; }
  // Log of one fake, named by its slug, such as codex or codex-gpt-5-6-luna; empty until the fake
  // has written.
  std::string lines_of(const std::string& slug) const { return read(agent_log() / (slug + ".lines")); }

  // Starts the author's pane with the fake Claude Code in it.
  void start_author() {
    // The session is made before the command is typed into it. The id on the command line lets the
    // fake report its turns under the author's id.
    ASSERT_TRUE(tarnwick_core::tmux::new_session(author_.tmux_name, repo()));
    ASSERT_TRUE(tarnwick_core::tmux::send_keys(author_.tmux_name, std::string("claude --session-id ") + AUTHOR_ID));
  }

  // Replaces any earlier runner, which is destroyed by the assignment.
  void make_runner() {
    auto made = DebateRunner::create(repo().string(), Author{AUTHOR_ID, author_.tmux_name, "Cache plan", Agent::ClaudeCode});
    ASSERT_TRUE(made);
    runner_ = std::move(*made);
  }

  debate::Debate new_debate(std::vector<ReviewerSpec> reviewers) {
    debate::Debate d;
    d.author = AUTHOR_ID;
    d.reviewers = std::move(reviewers);
    d.plan = "docs/plans/plan.md";
    d.folder = FOLDER;
    // A test reaches later phases by running frames, or sets the phase itself.
    d.phase = Phase::starting();
    return d;
  }

  // One tick; created sessions join the store as the frame loop adds them.
  Tick tick(const debate::Debate& d, bool may_start = true) {
    // `created` holds the sessions handed over by this tick alone, so adding them on each call
    // puts none into the store twice.
    Tick t = runner_->tick(d, store_, env_, may_start);
    for (const Session& s : t.created) {
      EXPECT_TRUE(s.tmux_name.starts_with("tarnwick-"));
      store_.state.sessions.push_back(s);
    }
    return t;
  }

  // Ticks until no batch runs or waits.
  void settle(const debate::Debate& d) {
    // A queued batch is started, and a finished one taken over, in a tick, so the wait itself must
    // tick. debate::step is not called here, so the debate's phase stays as it was.
    ASSERT_TRUE(eventually([&] { return !runner_->busy(); }, [&] { tick(d); }));
    tick(d);
  }

  // Every session the runner knows is alive and idle to the status maps.
  StatusMaps maps() const {
    // The first map says 0 for a live session and 1 for a dead one, asking tmux afresh at each
    // call, so a pane that never started counts as stopped. The second says 1, idle, for everyone,
    // and the third knows nothing.
    return StatusMaps{
        [](std::string_view id) -> std::optional<std::uint8_t> {
          return tmux_has(tarnwick_core::model::tmux_name_for(id)) ? 0 : 1;
        },
        [](std::string_view) -> std::optional<std::uint8_t> { return 1; },
        [](std::string_view) -> std::optional<std::optional<std::string>> { return std::nullopt; },
    };
  }

  // What the frame loop makes of the latest scan: the observation of one step.
  Observation observe(const debate::Debate& d) {
    Observation o;
    const People people = runner_->people(maps());
    o.reviewers = people.reviewers;
    o.author = people.author;
    const Scan& scan = runner_->scan();
    std::vector<std::string> problems;
    // A missing file is passed over in silence, as the reviewer may still be at work. A failed
    // read becomes a problem and gives no report. A text that does not parse is still passed on,
    // with its error, because debate::step is what turns it into a halt.
    for (const auto& [round, reviewer] : report_slots(d)) {
      const auto file = debate::report_file(d.folder, round, reviewer);
      const ScanEntry* entry = scan.find(*file);
      if (!entry || entry->state.kind == FileState::Kind::Absent) continue;
      if (entry->state.kind == FileState::Kind::Failed) {
        problems.push_back(fmt::format("could not read {}: {}", *file, entry->state.text));
        continue;
      }
      o.reports.push_back(debate::ReportSeen{reviewer, debate::parse_report(entry->state.text), round});
    }
    if (const ScanEntry* e = scan.find(debate::reply_file(d.folder)); e && e->state.kind == FileState::Kind::Text) {
      // The reply is parsed against the findings that await a verdict, which is how one left out
      // is noticed, as in `finding Codex H2: has no verdict`.
      const auto expected = d.expected();
      o.reply = debate::parse_reply(e->state.text, expected);
    }
    if (const ScanEntry* e = scan.find(debate::resolution_file(d.folder)); e && e->state.kind == FileState::Kind::Text) {
      o.resolution = debate::parse_resolution(e->state.text, d.reviewers);
    }
    if (const ScanEntry* e = scan.find(debate::topic_file(d.folder)); e && e->state.kind == FileState::Kind::Text) {
      o.topic = e->state.text;
    }
    // Taking the error clears it, so a failure of the runner shows up in one observation only.
    if (auto error = runner_->take_error()) problems.push_back(*error);
    if (!problems.empty()) o.problem = fmt::format("{}", fmt::join(problems, "; "));
    o.elapsed = runner_->elapsed();
    return o;
  }

  // The per-frame step in small: tick, observe, step, hand the effects back.
  void frame(debate::Debate& d, std::vector<Order> orders = {}) {
    // The tick comes first so that observe() sees the sessions and files it brought in.
    Tick t = tick(d);
    if (t.problem) FAIL() << *t.problem;
    const Observation seen = observe(d);
    // `seen` is worked out before d is moved from; d must not be read again until the next line
    // puts the new state into it.
    auto [next, effects] = debate::step(std::move(d), seen, orders);
    d = std::move(next);
    // The runner's queues follow the orders before the new effects are submitted; a clear() after
    // submit() would throw away the effects of this same step.
    for (const Order& o : orders) {
      if (o.kind == Order::Kind::Retry) runner_->retry();
      if (o.kind == Order::Kind::ContinueWithout) runner_->drop_reviewer(o.reviewer);
      if (o.kind == Order::Kind::Cancel) runner_->clear();
    }
    runner_->submit(d, effects);
  }

  bool run_until(debate::Debate& d, const std::function<bool(const debate::Debate&)>& done) {
    return eventually([&] { return done(d); }, [&] { frame(d); });
  }

  // Retries while the debate stays halted for `reason` (until a scan sees the rewrite).
  bool retry_past(debate::Debate& d, const std::string& reason) {
    // A halt for another reason counts as past, so callers go on to check for what they expect.
    // The retry is repeated in each halted frame, since the latest scan may still hold the old
    // text.
    auto stuck = [&] { return d.phase.kind() == Phase::Kind::Halted && d.phase.reason() == reason; };
    return eventually([&] { return !stuck(); }, [&] { frame(d, stuck() ? std::vector{Order::retry()} : std::vector<Order>{}); });
  }

  // Names are a slug and a step, such as codex.r1 or claude.reply. The same name with .fix holds
  // what the fake writes once `fix` is typed into its pane.
  void scenario_file(const std::string& name, std::string_view text) { write(scenario() / name, text); }

  // Declared first and so destroyed last, after the runner that works inside it.
  tw_test::TempHome tmp_;
  // Variable name and old value, in the order SetUp() lists them.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  tarnwick_core::store::Store store_;
  tarnwick_core::session::SessionEnv env_;
  Session author_;
  // Declared last, so it goes before store_ and env_ even where TearDown() has not reset it.
  std::unique_ptr<DebateRunner> runner_;
};

// The number goes into the heading, the title and the evidence line. The closing blank line lets
// findings be strung together; the caller adds the end marker, without which the report stays
// unfinished.
std::string finding(int n, const char* label) {
  return fmt::format("### H{} [{}] Finding {}\n- Plan: step one\n- Evidencia: src/a.rs:{}\n- Problema: broken\n"
                     "- Corrección propuesta: mend it\n\n",
                     n, label, n, n);
}

TEST_F(DebateRunnerTest, AWholeDebateRunsThroughItsTwoRounds) {
  // Codex has an Important finding the author rejects and a Nit it accepts:
  // round two runs for Codex alone; Grok finds nothing.
  scenario_file("codex.r1", finding(1, "Important") + finding(2, "Nit") + "<!-- fin -->\n");
  // Codex repeats H1 in round two, which keeps the rejected finding open for the resolution.
  scenario_file("codex.r2", finding(1, "Important") + "<!-- fin -->\n");
  scenario_file("claude.reply",
                "### codex H1\n- Veredicto: rechazado\n- Evidencia: src/a.rs:1\n- Motivo: not so\n\n"
                "### codex H2\n- Veredicto: aceptado\n- Evidencia: src/a.rs:2\n- Motivo: right\n<!-- fin -->\n");
  // H2 is accepted, nothing is rejected and H1 stays in dispute, which gives the tally 1, 0, 1
  // below.
  scenario_file("claude.resolution",
                "## Aceptados\n- codex H2\n## Rechazados\n\n## En disputa\n- codex H1: still open\n"
                "## Cambios propuestos al plan\n- step one\n<!-- fin -->\n");
  start_author();
  make_runner();
  debate::Debate d = new_debate({CODEX, GROK});
  // The debate is still in its starting phase. round_one() supplies the effects that write the
  // brief and start the reviewers, and the frames carry it on from there.
  runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
  ASSERT_TRUE(run_until(d, [](const debate::Debate& x) { return x.phase.kind() == Phase::Kind::Done; }))
      << d.phase.debug_text();
  EXPECT_EQ(d.tally, (debate::Resolution{1, 0, 1}));

  const fs::path folder = repo() / FOLDER;
  for (const char* file : {"encargo-r1.md", "r1-codex.md", "r1-grok.md", "encargo-respuesta.md", "respuesta-r1.md",
                           "encargo-r2.md", "r2-codex.md", "encargo-resolucion.md", "resolucion.md"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << file;
  }
  // Grok found nothing, so it had nothing to defend and gets no second round.
  EXPECT_FALSE(fs::exists(folder / "r2-grok.md"));
  // Each line was typed once, into the right pane.
  EXPECT_EQ(lines_of("codex"),
            "Read docs/plans/debate-ab12cd34/encargo-r1.md and follow its instructions.\n"
            "read: # Review brief, round 1\nwrote: docs/plans/debate-ab12cd34/r1-codex.md\n"
            "Read docs/plans/debate-ab12cd34/encargo-r2.md and follow its instructions.\n"
            "read: # Review brief, round 2\nwrote: docs/plans/debate-ab12cd34/r2-codex.md\n");
  EXPECT_EQ(lines_of("grok"),
            "Read docs/plans/debate-ab12cd34/encargo-r1.md and follow its instructions.\n"
            "read: # Review brief, round 1\nwrote: docs/plans/debate-ab12cd34/r1-grok.md\n");
  EXPECT_EQ(lines_of("claude"),
            "Read docs/plans/debate-ab12cd34/encargo-respuesta.md and follow its instructions.\n"
            "read: # Reply brief\nwrote: docs/plans/debate-ab12cd34/respuesta-r1.md\n"
            "Read docs/plans/debate-ab12cd34/encargo-resolucion.md and follow its instructions.\n"
            "read: # Resolution brief\nwrote: docs/plans/debate-ab12cd34/resolucion.md\n");
  // The reviewers came back once each, and the batch put them into the state file.
  ASSERT_EQ(store_.state.sessions.size(), 3u);
  EXPECT_EQ(store_.state.sessions[1].name, "Cache plan · review (Codex)");
  EXPECT_EQ(store_.state.sessions[2].name, "Cache plan · review (Grok)");
  auto file = tarnwick_core::store::read_state(store_.path);
  ASSERT_TRUE(file) << file.error().text();
  // Two and not three: the author was only added to store_ by SetUp() and is not in the file.
  ASSERT_EQ(file->sessions.size(), 2u);
  EXPECT_EQ(file->sessions[0].id, store_.state.sessions[1].id);
  EXPECT_EQ(file->sessions[1].id, store_.state.sessions[2].id);
  for (const Reviewer& r : runner_->reviewers()) EXPECT_TRUE(tmux_has(r.tmux_name)) << r.tmux_name;
  // The fakes with an id on their command line report their turns through the hook folder.
  const fs::path tokens = tmp_.path() / "state" / "agent-state";
  EXPECT_EQ(read(tokens / AUTHOR_ID), "idle");
  EXPECT_TRUE(eventually([&] { return read(tokens / store_.state.sessions[2].id) == "idle"; })) << "Grok";
}

TEST_F(DebateRunnerTest, WrongFilesHaltTheDebateUntilTheyAreRewritten) {
  struct Case {
    const char* name;
    std::string wrong;
    std::string reason;
  };
  // Labels are matched with their case, so `important` is refused, with its line number. A missing
  // field has no line of its own and is reported by its finding.
  const Case cases[] = {
      {"a bad label", "### H1 [important] X\n- Plan: a\n- Evidencia: b\n- Problema: c\n- Corrección propuesta: d\n<!-- fin -->\n",
       "Codex, report of round 1: line 1: unknown label `important`"},
      {"a missing field", "### H1 [Nit] X\n- Plan: a\n- Evidencia: b\n- Corrección propuesta: d\n<!-- fin -->\n",
       "Codex, report of round 1: finding H1: missing field `Problema`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftovers of the case before would spoil this one: its report could be scanned again, and
    // its log would already hold a `fix`.
    fs::remove_all(repo() / "docs/plans/debate-ab12cd34");
    fs::remove_all(agent_log());
    (void)tarnwick_core::tmux::kill_session(tarnwick_core::model::tmux_name_for(store_.state.sessions.back().id));
    // Keeps the author alone. In the first pass the session named in the kill above is the
    // author's, which was never started, so there is nothing to end.
    store_.state.sessions.resize(1);
    scenario_file("codex.r1", c.wrong);
    scenario_file("codex.r1.fix", finding(1, "Nit") + "<!-- fin -->\n");
    make_runner();
    debate::Debate d = new_debate({CODEX});
    runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
    ASSERT_TRUE(run_until(d, [](const debate::Debate& x) { return x.phase.kind() == Phase::Kind::Halted; }));
    EXPECT_EQ(d.phase.reason(), c.reason);
    // A retry while the file is still wrong halts again at once.
    frame(d, {Order::retry()});
    EXPECT_EQ(d.phase.kind(), Phase::Kind::Halted);
    ASSERT_TRUE(tarnwick_core::tmux::send_keys(runner_->reviewers().at(0).tmux_name, "fix"));
    // The first, wrong report already left a log ending in this line, so the `fix` has to be found
    // as well before the rewrite counts as done.
    ASSERT_TRUE(eventually([&] { return lines_of("codex").ends_with("wrote: docs/plans/debate-ab12cd34/r1-codex.md\n") &&
                                        lines_of("codex").find("fix\n") != std::string::npos; }));
    // The author never started here: once Codex is filed the debate waits for it.
    ASSERT_TRUE(retry_past(d, c.reason));
    ASSERT_TRUE(run_until(d, [](const debate::Debate& x) { return x.filed.size() == 1; })) << d.phase.debug_text();
    EXPECT_EQ(d.filed[0].report.findings.size(), 1u);
    // The old runner goes before the next pass deletes the folder it watches.
    runner_.reset();
  }
}

TEST_F(DebateRunnerTest, AReplyThatMissesAFindingHaltsUntilRewritten) {
  scenario_file("codex.r1", finding(1, "Important") + finding(2, "Nit") + "<!-- fin -->\n");
  // H2 has no answer here, yet the end marker says the reply is complete; without the marker the
  // debate would go on waiting instead of halting.
  scenario_file("claude.reply", "### codex H1\n- Veredicto: aceptado\n- Evidencia: a:1\n- Motivo: ok\n<!-- fin -->\n");
  scenario_file("claude.reply.fix",
                "### codex H1\n- Veredicto: aceptado\n- Evidencia: a:1\n- Motivo: ok\n\n"
                "### codex H2\n- Veredicto: parcial\n- Evidencia: a:2\n- Motivo: half\n<!-- fin -->\n");
  start_author();
  make_runner();
  debate::Debate d = new_debate({CODEX});
  runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
  ASSERT_TRUE(run_until(d, [](const debate::Debate& x) { return x.phase.kind() == Phase::Kind::Halted; }))
      << d.phase.debug_text();
  EXPECT_EQ(d.phase.reason(), "reply of the author: finding Codex H2: has no verdict");
  ASSERT_TRUE(tarnwick_core::tmux::send_keys(author_.tmux_name, "fix"));
  // Looking for `wrote:` right after `fix` rules out the line logged for the first reply.
  ASSERT_TRUE(eventually([&] { return lines_of("claude").find("fix\nwrote:") != std::string::npos; }));
  // The debate has to leave this halt before Done is waited for: run_until() sends no retry and
  // would sit in it.
  ASSERT_TRUE(retry_past(d, "reply of the author: finding Codex H2: has no verdict"));
  ASSERT_TRUE(run_until(d, [](const debate::Debate& x) { return x.phase.kind() == Phase::Kind::Done; }))
      << d.phase.debug_text();
  EXPECT_EQ(d.tally, (debate::Resolution{2, 0, 0})) << "the fake's resolution accepts every answer of the reply";
}

TEST_F(DebateRunnerTest, AReportWithoutItsEndMarkerIsWaitedFor) {
  scenario_file("grok.r1", finding(1, "Nit"));
  scenario_file("grok.r1.fix", finding(1, "Nit") + "<!-- fin -->\n");
  make_runner();
  debate::Debate d = new_debate({GROK});
  runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
  ASSERT_TRUE(eventually([&] { return fs::exists(repo() / FOLDER / "r1-grok.md"); }, [&] { frame(d); }));
  // Several scans see the unfinished file; the debate keeps waiting.
  const auto scans_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Five seconds hold at least two scan intervals of two seconds.
  while (std::chrono::steady_clock::now() < scans_until) {
    frame(d);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(d.phase, Phase::reviewing(0));
  EXPECT_TRUE(d.filed.empty());
  ASSERT_TRUE(tarnwick_core::tmux::send_keys(runner_->reviewers().at(0).tmux_name, "fix"));
  ASSERT_TRUE(eventually([&] { return d.filed.size() == 1; }, [&] { frame(d); }));
  // The single report is filed and the debate moves on to the author in the same step.
  EXPECT_EQ(d.phase, Phase::replying());
  ASSERT_TRUE(run_until(d, [](const debate::Debate& x) { return x.phase.kind() == Phase::Kind::Halted; }));
  EXPECT_EQ(d.phase.reason(), "the author stopped") << "the author's pane never started in this test";
}

TEST_F(DebateRunnerTest, CursorGetsItsChatFirstAndAModelReviewerItsFile) {
  make_runner();
  // The slug of this reviewer is codex-gpt-5-6-luna: the agent's name, a hyphen, and the model
  // with its dot turned into a hyphen.
  const ReviewerSpec luna{Agent::Codex, "gpt-5.6-luna"};
  debate::Debate d = new_debate({CURSOR, luna});
  runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
  settle(d);
  ASSERT_EQ(runner_->reviewers().size(), 2u);
  // sessions[0] is the author, so Cursor, first in the reviewer list, is at 1.
  EXPECT_EQ(store_.state.sessions[1].agent_session_id, "0f3c9a1e-1111-4000-8000-00000000c0de");
  ASSERT_TRUE(eventually([&] { return fs::exists(repo() / FOLDER / "r1-codex-gpt-5-6-luna.md"); }));
  EXPECT_TRUE(eventually([&] { return fs::exists(repo() / FOLDER / "r1-cursor-agent.md"); }));
  // Only the first logged line is compared. It names the reviewer's own file, a sentence that the
  // lines typed to a reviewer without a model do not have.
  EXPECT_EQ(lines_of("codex-gpt-5-6-luna").substr(0, lines_of("codex-gpt-5-6-luna").find('\n')),
            "Read docs/plans/debate-ab12cd34/encargo-r1.md and follow its instructions. Your file is "
            "`docs/plans/debate-ab12cd34/r1-codex-gpt-5-6-luna.md`.");
}

TEST_F(DebateRunnerTest, QueuesHeldUnbuiltRetryAndGoingOnWithout) {
  make_runner();
  debate::Debate d = new_debate({CODEX, GROK});
  const std::string brief = debate::join(FOLDER, "encargo-r1.md");
  using debate::Effect;
  using debate::Participant;
  // A line for a reviewer without a session cannot become a job: it waits in unbuilt.
  const std::vector<Effect> to_codex = {Effect{Effect::Deliver{Participant::of(CODEX), brief}}};
  // The line fails while it is being built, before there is any job to hold, so it is kept as an
  // effect and built again on retry().
  runner_->submit(d, to_codex);
  EXPECT_EQ(runner_->unbuilt().size(), 1u);
  EXPECT_EQ(runner_->error(), "Codex has no session to receive the line");
  // A second failure keeps the first text.
  runner_->fail("later", std::nullopt);
  // Reading the error takes it, which is why the second call finds none.
  EXPECT_EQ(runner_->take_error(), "Codex has no session to receive the line");
  EXPECT_EQ(runner_->take_error(), std::nullopt);
  // A write into a file where a folder should be fails and is held.
  write(repo() / "docs/plans/blocked", "a file");
  runner_->submit(d, {Effect{Effect::WriteText{"docs/plans/blocked/x.md", "x"}},
                      Effect{Effect::WriteText{"docs/plans/ok.md", "y"}}});
  settle(d);
  // The batch stops at its first failed job and is held from that job on, so a retry repeats
  // nothing that was already done.
  ASSERT_EQ(runner_->held().size(), 1u);
  EXPECT_EQ(runner_->held()[0].size(), 2u) << "the failed job, then the one not run";
  EXPECT_TRUE(runner_->take_error()->starts_with("could not write " + (repo() / "docs/plans/blocked/x.md").string() + ": "));
  EXPECT_FALSE(fs::exists(repo() / "docs/plans/ok.md"));
  // Create Codex; then retry: the held batch runs again and the unbuilt line
  // is built against the session known now and sent.
  runner_->submit(d, {Effect{Effect::StartReviewer{CODEX, brief}}});
  // submit() only queues; the batch starts in a tick.
  EXPECT_EQ(runner_->queue().size(), 1u);
  settle(d);
  ASSERT_EQ(runner_->reviewers().size(), 1u);
  // A later batch that succeeds does not free the held one; that takes retry(), drop_reviewer() or
  // clear(), as below.
  EXPECT_EQ(runner_->held().size(), 1u);
  // The obstacle has to go first, or the retry would hold the same batch again.
  fs::remove(repo() / "docs/plans/blocked");
  runner_->retry();
  settle(d);
  EXPECT_TRUE(runner_->unbuilt().empty());
  EXPECT_TRUE(runner_->held().empty());
  EXPECT_EQ(runner_->take_error(), std::nullopt);
  EXPECT_EQ(read(repo() / "docs/plans/ok.md"), "y");
  // Counts by text because the log also holds what the fake read and wrote.
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  // Two lines: one typed when Codex was started with the brief, one from the delivery that had
  // waited in unbuilt.
  EXPECT_TRUE(eventually([&] { return count(lines_of("codex"), "encargo-r1.md and follow its instructions.") == 2; }))
      << lines_of("codex");
  // Going on without Grok drops its jobs from held and its effects from unbuilt.
  runner_->submit(d, {Effect{Effect::Deliver{Participant::of(GROK), brief}}});
  // One job of Grok's and one that belongs to no reviewer show what is taken out and what stays.
  runner_->fail("x", std::vector<Job>{Job{Job::Start{"l", GROK}}, Job{Job::Write{(repo() / "w.md").string(), "w"}}});
  runner_->drop_reviewer(GROK);
  EXPECT_TRUE(runner_->unbuilt().empty());
  EXPECT_TRUE(runner_->held().empty());
  // What is left of the held batch moves to the queue by itself: Grok's start is gone and the
  // write remains.
  ASSERT_EQ(runner_->queue().size(), 1u);
  EXPECT_EQ(runner_->queue()[0].size(), 1u);
  // Cancelling empties every list.
  runner_->fail("y", std::vector<Job>{Job{Job::Write{"/x", "x"}}});
  runner_->submit(d, {Effect{Effect::Deliver{Participant::of(GROK), brief}}});
  runner_->clear();
  EXPECT_TRUE(runner_->held().empty() && runner_->queue().empty() && runner_->unbuilt().empty());
  // Nothing runs or waits, though a batch was in the queue before clear().
  EXPECT_FALSE(runner_->busy());
}

// The debate folder is one the reviewers' agents write to: a link planted at
// a brief's name, or in place of a folder on the way, never makes Tarnwick
// write outside it, and a named pipe offered as the plan never hangs it.
TEST_F(DebateRunnerTest, BriefsAreWrittenWithoutFollowingPlantedLinks) {
  const Author author{AUTHOR_ID, author_.tmux_name, "Cache plan", Agent::ClaudeCode};
  const fs::path outside = tmp_.path() / "outside";
  write(outside / "victim.md", "keep");
  // Calls start_batch() directly, without a runner, and never abandons it. tw_test::finishes() is
  // given the path of the pipe made further down, so a batch that blocks on it fails the test
  // instead of hanging it.
  const auto run = [&](std::vector<Job> jobs) {
    std::optional<std::string> error;
    EXPECT_TRUE(tw_test::finishes(repo() / "docs/plans/pipe.md", [&] {
      error = start_batch(BatchInput{store_, env_, author, jobs, repo().string()}, [] { return false; }).error;
    })) << "a named pipe blocked the batch";
    return error;
  };
  const fs::path debate = repo() / "docs/plans/debate-a";
  // A link at the brief's own name is replaced, not written through.
  fs::create_directories(debate);
  fs::create_symlink(outside / "victim.md", debate / "brief.md");
  EXPECT_EQ(run({Job{Job::Write{(debate / "brief.md").string(), "brief"}}}), std::nullopt);
  EXPECT_EQ(read(outside / "victim.md"), "keep");
  EXPECT_FALSE(fs::is_symlink(debate / "brief.md"));
  EXPECT_EQ(read(debate / "brief.md"), "brief");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(debate)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"brief.md"}) << "no temporary file is left";
  // The debate folder, or a folder above it, swapped for a link out of the project.
  struct Planted {
    // Path inside the project that becomes a link to the outside folder.
    fs::path link;
    // File the job is told to write, by way of that link.
    fs::path file;
  };
  for (const Planted& p : {Planted{repo() / "docs/plans/debate-b", repo() / "docs/plans/debate-b/victim.md"},
                           Planted{repo() / "docs/other", repo() / "docs/other/plans/victim.md"}}) {
    // The folder exists outside so that following the second link would find somewhere to write;
    // the refusal then comes from the link and not from a missing folder.
    fs::create_directories(outside / "plans");
    fs::create_directories(p.link.parent_path());
    fs::create_symlink(outside, p.link);
    // Write and Copy both end in a written file, so both are held to the same rule.
    for (const Job& job : {Job{Job::Write{p.file.string(), "x"}}, Job{Job::Copy{(debate / "brief.md").string(), p.file.string()}}}) {
      auto error = run({job});
      ASSERT_TRUE(error) << p.file;
      EXPECT_TRUE(error->starts_with("could not write ")) << *error;
    }
    // The first link leads to a file that must keep its text, the second to one that must not be
    // made.
    EXPECT_EQ(read(outside / "victim.md"), "keep");
    EXPECT_FALSE(fs::exists(outside / "plans/victim.md"));
  }
  // A plan that is a named pipe, or too large, is refused, not waited on.
  ASSERT_TRUE(tw_test::make_fifo(repo() / "docs/plans/pipe.md"));
  // One byte over the limit, the smallest size that is refused.
  write(repo() / "docs/plans/huge.md", std::string(MAX_FILE_BYTES + 1, 'x'));
  for (const char* from : {"pipe.md", "huge.md"}) {
    auto error = run({Job{Job::Copy{(repo() / "docs/plans" / from).string(), (debate / "plan.md").string()}}});
    ASSERT_TRUE(error) << from;
    EXPECT_TRUE(error->starts_with("could not read ")) << *error;
    EXPECT_FALSE(fs::exists(debate / "plan.md"));
  }
}

TEST_F(DebateRunnerTest, ABatchStopsAtItsFailedJobAndEqualReviewersTakeTheFirst) {
  write(repo() / "docs/plans/blocked", "a file");
  const Author author{AUTHOR_ID, author_.tmux_name, "Cache plan", Agent::ClaudeCode};
  // Two equal reviewers, then a write that fails because `blocked` is a file, then one that must
  // not be reached.
  const std::vector<Job> jobs = {Job{Job::Start{"one", CODEX}}, Job{Job::Start{"two", CODEX}},
                                 Job{Job::Write{(repo() / "docs/plans/blocked/x.md").string(), "x"}},
                                 Job{Job::Write{(repo() / "later.md").string(), "y"}}};
  const Outcome outcome = start_batch(BatchInput{store_, env_, author, jobs}, [] { return false; });
  ASSERT_EQ(outcome.created.size(), 2u);
  EXPECT_NE(outcome.created[0].second.id, outcome.created[1].second.id);
  // The failed job comes first in the rest, so running the rest again tries it again.
  EXPECT_EQ(outcome.rest, (std::vector<Job>{jobs[2], jobs[3]}));
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->starts_with("could not write ")) << *outcome.error;
  EXPECT_FALSE(fs::exists(repo() / "later.md"));
  // No runner owns these sessions, so the test ends them itself before it starts more for Codex.
  for (const auto& [reviewer, session] : outcome.created) (void)tarnwick_core::tmux::kill_session(session.tmux_name);

  // Through the runner: a line for Codex goes to the first Codex created.
  make_runner();
  debate::Debate d = new_debate({CODEX});
  const std::string brief = debate::join(FOLDER, "encargo-r1.md");
  runner_->submit(d, {debate::Effect{debate::Effect::StartReviewer{CODEX, brief}},
                      debate::Effect{debate::Effect::StartReviewer{CODEX, brief}}});
  settle(d);
  ASSERT_EQ(runner_->reviewers().size(), 2u);
  // build() only makes the jobs, so the target can be read off without typing into a pane.
  auto built = runner_->build(d, {debate::Effect{debate::Effect::Deliver{debate::Participant::of(CODEX), brief}}});
  ASSERT_TRUE(built);
  EXPECT_EQ(std::get<Job::Send>(built->at(0).work).session, runner_->reviewers()[0].tmux_name);
}

TEST(DebateSeen, TheStatusMapsMakeASeen) {
  const StatusMaps maps{
      [](std::string_view id) -> std::optional<std::uint8_t> {
        // The first map decides whether a session is known at all; the second may have no entry
        // for it.
        if (id == "gone") return std::nullopt;
        return id == "dead" ? 1 : 0;
      },
      [](std::string_view id) -> std::optional<std::uint8_t> {
        if (id == "idle") return 1;
        return std::nullopt;
      },
      {},
  };
  EXPECT_EQ(seen_of("gone", Agent::Codex, maps), std::nullopt) << "the first map does not know it";
  // 0 from the first map means alive, and the 1 from the second is passed on, so the result is
  // alive, 0, 1.
  EXPECT_EQ(seen_of("idle", Agent::Codex, maps), (Seen{std::nullopt, true, 0, 1}));
  // 1 from the first map means not alive; the second has no entry, which is stored as 255.
  EXPECT_EQ(seen_of("dead", Agent::Grok, maps), (Seen{std::nullopt, false, 1, 255}));
  // Maps without functions give nothing; calling an empty std::function would throw.
  EXPECT_EQ(seen_of("x", Agent::ClaudeCode, StatusMaps{}), std::nullopt);
}

TEST_F(DebateRunnerTest, RetryPutsHeldBatchesBeforeTheQueuedOnes) {
  make_runner();
  // No tick runs in this test, so none of these paths is written.
  auto batch = [](const char* path) { return std::vector<Job>{Job{Job::Write{path, ""}}}; };
  runner_->fail("a", batch("/B"));
  // The batch that failed last goes to the front, so /A ends up before /B.
  runner_->fail("a", batch("/A"));
  debate::Debate d = new_debate({CODEX});
  runner_->submit(d, {debate::Effect{debate::Effect::WriteText{"c.md", ""}}});
  // fail() also moves what is still queued to the held batches. The three are /A, /B and c.md; the
  // empty list adds none.
  runner_->fail("a", std::vector<Job>{});
  EXPECT_EQ(runner_->held().size(), 3u) << "an empty job list adds no batch";
  runner_->submit(d, {debate::Effect{debate::Effect::WriteText{"d.md", ""}}});
  // Only d.md is in the queue now, and the three held batches go in front of it in the order they
  // are held.
  runner_->retry();
  ASSERT_EQ(runner_->queue().size(), 4u);
  EXPECT_EQ(std::get<Job::Write>(runner_->queue()[0][0].work).path, "/A");
  EXPECT_EQ(std::get<Job::Write>(runner_->queue()[1][0].work).path, "/B");
  EXPECT_EQ(std::get<Job::Write>(runner_->queue()[2][0].work).path, (repo() / "c.md").string());
  EXPECT_EQ(std::get<Job::Write>(runner_->queue()[3][0].work).path, (repo() / "d.md").string());
}

TEST_F(DebateRunnerTest, LinesGoOnlyToWorkspaceSessionsAndToTheFirstOfEqualReviewers) {
  // A name without the tarnwick- prefix, as a session the user started by hand might have; a line
  // must not be typed into it.
  author_.tmux_name = "work";
  auto made = DebateRunner::create(repo().string(), Author{AUTHOR_ID, "work", "Cache plan", Agent::ClaudeCode});
  ASSERT_TRUE(made);
  runner_ = std::move(*made);
  debate::Debate d = new_debate({CODEX});
  const std::vector<debate::Effect> to_author = {
      debate::Effect{debate::Effect::Deliver{debate::Participant::author(), "docs/plans/debate-ab12cd34/encargo-respuesta.md"}}};
  auto built = runner_->build(d, to_author);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "Error: «work» is not a tarnwick-* session; nothing is sent.");
  // The text is translated when it is made, so the same runner answers in Spanish from here on.
  // TearDown() sets the language back.
  platform::lang::set_spanish(true);
  EXPECT_EQ(runner_->build(d, to_author).error(), "Error: «work» no es una sesión tarnwick-*; no se envía nada.");
}

TEST_F(DebateRunnerTest, TheWatcherReadsOnlyRegularFilesInsideTheFolder) {
  make_runner();
  const fs::path folder = repo() / FOLDER;
  write(folder / "r1-codex.md", "report\n");
  // One byte over the limit is refused, while the next file, exactly at the limit, is read.
  write(folder / "big.md", std::string(MAX_FILE_BYTES + 1, 'x'));
  write(folder / "edge.md", std::string(MAX_FILE_BYTES, 'y'));
  write(repo() / "secret.md", "outside\n");
  fs::create_symlink(repo() / "secret.md", folder / "link.md");
  ASSERT_EQ(mkfifo((folder / "pipe.md").c_str(), 0600), 0);
  write(folder / "bad.md", "\xff\xfe");
  write(folder / "old.md", "old\n");
  // UTIME_OMIT leaves the access time alone. The modification time becomes 1000 seconds after the
  // epoch, long before the runner began, so old.md counts as absent and not as part of this
  // debate.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "old.md").c_str(), times, 0), 0);
  fs::create_directories(repo() / "elsewhere");
  write(repo() / "elsewhere/r.md", "elsewhere\n");
  // By its text the path sub/r.md is inside the folder; only following the link shows that it is
  // not.
  fs::create_directory_symlink(repo() / "elsewhere", folder / "sub");
  // The files are in the order of the expected states below, which are compared by index.
  const ScanRequest request{repo().string(), FOLDER,
                            {debate::join(FOLDER, "r1-codex.md"), debate::join(FOLDER, "missing.md"),
                             debate::join(FOLDER, "big.md"), debate::join(FOLDER, "edge.md"), debate::join(FOLDER, "link.md"),
                             debate::join(FOLDER, "pipe.md"), debate::join(FOLDER, "bad.md"), debate::join(FOLDER, "old.md"),
                             "docs/plans/debate-ab12cd34/../../../secret.md", debate::join(FOLDER, "sub/r.md")},
                            runner_->since()};
  const Scan scan = read_files(request);
  using FK = FileState::Kind;
  const std::vector<std::pair<FK, std::string>> want = {
      {FK::Text, "report\n"},
      {FK::Absent, ""},
      {FK::Failed, "the file is larger than 1 MiB"},
      {FK::Text, std::string(MAX_FILE_BYTES, 'y')},
      {FK::Failed, "the file is a symbolic link"},
      {FK::Failed, "the file is not a regular file"},
      {FK::Failed, "the file is not valid UTF-8"},
      {FK::Absent, ""},
      {FK::Failed, "the file is not inside the debate folder"},
      {FK::Failed, "the file is not inside the debate folder"},
  };
  // A fatal check, because the loop indexes both lists.
  ASSERT_EQ(scan.entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(scan.entries[i].path, request.files[i]);
    EXPECT_EQ(scan.entries[i].state.kind, want[i].first) << request.files[i];
    EXPECT_EQ(scan.entries[i].state.text, want[i].second) << request.files[i];
  }
  // A file written earlier in the second the debate started is still seen.
  write(folder / "r1-codex.md", "same second\n");
  // A modification time equal to since() counts as new enough. Demanding a later one would lose a
  // file written in the first second.
  struct timespec start[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(runner_->since()), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (folder / "r1-codex.md").c_str(), start, 0), 0);
  EXPECT_EQ(read_files(request).entries[0].state.kind, FK::Text);
}

TEST_F(DebateRunnerTest, ScansAreAskedAtMostEveryTwoSeconds) {
  make_runner();
  debate::Debate d = new_debate({CODEX});
  // Taken before the first tick, so the time measured from here is never shorter than the time
  // since the first scan was asked for.
  const auto first = std::chrono::steady_clock::now();
  tick(d);  // the first tick asks at once
  ASSERT_TRUE(eventually([&] { return !runner_->scan().entries.empty(); }, [&] { tick(d); }));
  // Neither a second-round report nor the topic is watched in the starting phase.
  const std::vector<std::string> files = *watched(d);
  EXPECT_EQ(files, (std::vector<std::string>{"docs/plans/debate-ab12cd34/r1-codex.md", "docs/plans/debate-ab12cd34/respuesta-r1.md",
                                             "docs/plans/debate-ab12cd34/resolucion.md"}));
  int scans = 0;
  // 40 turns of 10 ms take about 0.4 seconds, well inside the interval unless the machine is slow.
  for (int i = 0; i < 40; ++i) {
    tick(d);
    if (runner_->scan_changed()) ++scans;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // If the loop has outlasted the interval, a second scan is allowed and nothing is checked.
  if (std::chrono::steady_clock::now() - first < SCAN_INTERVAL) {
    EXPECT_EQ(scans, 0) << "no second scan inside 2 seconds";
  }
  ASSERT_TRUE(eventually([&] { return runner_->scan_changed(); }, [&] { tick(d); }));
  EXPECT_GE(std::chrono::steady_clock::now() - first, SCAN_INTERVAL);
  d.phase = Phase::halted("x", Phase::topic(std::chrono::seconds(0)));
  EXPECT_EQ(watched(d)->back(), "docs/plans/debate-ab12cd34/tema.md") << "the topic is watched through a halt";
}

// The state file lists each reviewer while it runs, before any frame has
// taken the batch's outcome; the ticks then hand each reviewer over once.
TEST_F(DebateRunnerTest, ReviewersAreInTheStateFileWhileTheyRun) {
  make_runner();
  debate::Debate d = new_debate({CODEX, GROK});
  runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
  // The runner is ticked directly and not through the helper, so store_ is left alone and the
  // sessions this tick hands over are kept for the comparison.
  Tick first = runner_->tick(d, store_, env_, true);
  ASSERT_TRUE(runner_->busy());
  // A state file that is not there yet reads as no reviewers, so the poll can begin before the
  // batch has written it.
  auto stored_reviewers = [&] {
    std::vector<std::string> names;
    auto file = tarnwick_core::store::read_state(store_.path);
    if (!file) return names;
    for (const Session& s : file->sessions)
      if (s.agent == Agent::Codex || s.agent == Agent::Grok) names.push_back(s.tmux_name);
    return names;
  };
  // No tick meanwhile: only the batch itself can have written them.
  ASSERT_TRUE(eventually([&] { return stored_reviewers().size() == 2u; })) << stored_reviewers().size();
  for (const std::string& name : stored_reviewers()) EXPECT_TRUE(tmux_has(name)) << name;
  // The first tick's sessions are counted too, should it have handed any over already.
  std::vector<std::string> handed(first.created.size());
  std::transform(first.created.begin(), first.created.end(), handed.begin(), [](const Session& s) { return s.tmux_name; });
  ASSERT_TRUE(eventually([&] { return !runner_->busy(); }, [&] {
    for (const Session& s : tick(d).created) handed.push_back(s.tmux_name);
  }));
  std::vector<std::string> on_disk = stored_reviewers();
  // The order of the two lists does not matter. Once sorted, their being equal also shows that no
  // reviewer was lost or handed over twice.
  std::sort(handed.begin(), handed.end());
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(handed, on_disk);
  EXPECT_EQ(runner_->reviewers().size(), 2u);
}

TEST_F(DebateRunnerTest, AtQuitABatchIsAwaitedOrItsSessionsEnded) {
  make_runner();
  debate::Debate d = new_debate({CODEX, GROK});
  runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
  runner_->tick(d, store_, env_, true);
  ASSERT_TRUE(runner_->busy());
  // Hands over the batch's sessions without a further tick, waiting up to a minute for it to end.
  const std::vector<Session> kept = runner_->finish(std::chrono::seconds(60));
  ASSERT_EQ(kept.size(), 2u) << "the batch was awaited and its sessions handed over";
  for (const Session& s : kept) EXPECT_TRUE(tmux_has(s.tmux_name));

  // A runner dropped after its batch made its sessions ends them: nobody records them.
  for (const Session& s : kept) (void)tarnwick_core::tmux::kill_session(s.tmux_name);
  // The old logs would satisfy the wait below at once.
  fs::remove_all(agent_log());
  make_runner();
  runner_->submit(d, debate::round_one(FOLDER, d.reviewers));
  runner_->tick(d, store_, env_, true);
  // No tick runs while waiting, so the new sessions have not been handed over when the runner is
  // dropped.
  ASSERT_TRUE(eventually([&] { return fs::exists(agent_log() / "codex.lines") && fs::exists(agent_log() / "grok.lines"); }));
  runner_.reset();
  auto names = tarnwick_core::tmux::list_sessions(tarnwick_core::tmux::TmuxServer::Own);
  // A tmux server normally exits with its last session, so a failed listing is as good as an empty
  // one.
  EXPECT_TRUE(!names || names->empty());

  // A batch abandoned while it runs ends the session it has just made and stops.
  BatchInput input{store_, env_, Author{AUTHOR_ID, author_.tmux_name, "Cache plan", Agent::ClaudeCode},
                   {Job{Job::Start{"Read x and follow its instructions.", CODEX}}, Job{Job::Start{"y", GROK}}}};
  // The answer is yes from the start: Codex's session is made, then ended again, and Grok's start
  // is not reached.
  const Outcome abandoned = start_batch(input, [] { return true; });
  EXPECT_TRUE(abandoned.created.empty());
  // Being abandoned does not count as a failure.
  EXPECT_FALSE(abandoned.error);
  names = tarnwick_core::tmux::list_sessions(tarnwick_core::tmux::TmuxServer::Own);
  EXPECT_TRUE(!names || names->empty());
}

}  // namespace
}  // namespace tarnwick::debate_runner
