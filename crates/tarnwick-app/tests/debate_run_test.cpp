// The pure pieces of a running debate: the debate grid's size, the next free
// debate folder, the plan a session's debate uses, and what one scan of the
// debate's files gives the state machine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>

#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
namespace db = tarnwick_core::debate;
namespace run = tarnwick::debate_run;
using tarnwick::debate_runner::FileState;
using tarnwick::debate_runner::Scan;
using tarnwick_core::model::Agent;
using FK = FileState::Kind;

const db::ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const db::ReviewerSpec GROK{Agent::Grok, std::nullopt};
constexpr const char* FOLDER = "docs/plans/debate-abcd1234";

// A complete report: one finding with its four fields, closed by the end marker. Without that last
// line the same text would count as still being written.
const std::string REPORT =
    "# Informe\n\n### H1 [Important] Missing rollback\n- Plan: step 2\n- Evidencia: no undo\n- Problema: data loss\n"
    "- Corrección propuesta: add undo\n\n<!-- fin -->\n";

db::Debate debate(db::Phase phase) {
  db::Debate d;
  d.author = "abcd1234-0000";
  d.reviewers = {CODEX, GROK};
  d.folder = FOLDER;
  d.plan = "docs/plans/fix-abcd1234.md";
  d.phase = std::move(phase);
  return d;
}

// Scan entries are looked up by path, so these must be spelled as the project-relative paths that
// read_files() asks for.
std::string at(const char* name) { return std::string(FOLDER) + "/" + name; }

TEST(DebateGrid, SizeFollowsTheMemberCount) {
  // The cells grow in steps: 2 for up to two members, 4 for three or four, 6 for five or six, 9
  // for seven to nine, then 12. Fourteen members still get 4 by 3, fewer cells than members.
  const std::pair<std::size_t, tarnwick_core::grid::GridSize> cases[] = {
      {0, {2, 1}}, {2, {2, 1}}, {3, {2, 2}}, {4, {2, 2}}, {5, {3, 2}}, {6, {3, 2}}, {7, {3, 3}}, {9, {3, 3}}, {10, {4, 3}}, {14, {4, 3}}};
  for (const auto& [n, size] : cases) EXPECT_EQ(run::grid_size(n), size) << n;
}

TEST(DebateFolder, TakesTheNextFreeName) {
  tw_test::TempHome tmp;
  const std::string base = "docs/plans/debate-abcd1234";
  EXPECT_EQ(run::free_folder(tmp.path(), base), base);  // there is no -1 folder
  fs::create_directories(tmp.path() / base);
  fs::create_directories(tmp.path() / (base + "-2"));
  // The bare name counts as the first, so numbering starts at 2; with both taken the answer is -3.
  EXPECT_EQ(run::free_folder(tmp.path(), base), base + "-3");
}

// A plan is accepted if the panel shows this session, the file lies under the session's cwd, and
// its name is the id's first eight characters or ends in a hyphen and those eight.
TEST(DebatePlan, ThePlanMustBelongToTheSession) {
  tarnwick_core::model::Session s;
  s.id = "abcd1234-0000-4000-8000-000000000000";
  s.cwd = "/work/proj";
  struct Case {
    const char* what;
    // Id of the session the panel shows.
    std::string panel;
    // Absolute path of the plan that was read, or nothing.
    std::optional<fs::path> plan;
    // Expected answer, relative to cwd; nothing means the plan is refused.
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"the id's eight characters", s.id, "/work/proj/docs/plans/abcd1234.md", "docs/plans/abcd1234.md"},
      {"a name ending in -id8", s.id, "/work/proj/docs/plans/fix-login-abcd1234.md", "docs/plans/fix-login-abcd1234.md"},
      {"no hyphen before the id", s.id, "/work/proj/docs/plans/fix-loginabcd1234.md", std::nullopt},
      {"seven characters", s.id, "/work/proj/docs/plans/abcd123.md", std::nullopt},
      {"outside the session's folder", s.id, "/elsewhere/docs/plans/abcd1234.md", std::nullopt},
      {"the panel shows another session", "other", "/work/proj/docs/plans/abcd1234.md", std::nullopt},
      {"no plan read", s.id, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(run::debate_plan(&s, c.panel, c.plan), c.found) << c.what;
  tarnwick_core::model::Session short_id = s;
  // Seven characters are too few for the eight-character key, so even a file named after the whole
  // id is refused.
  short_id.id = "abc1234";
  EXPECT_EQ(run::debate_plan(&short_id, short_id.id, fs::path("/work/proj/docs/plans/abc1234.md")), std::nullopt);
  EXPECT_EQ(run::debate_plan(nullptr, s.id, fs::path("/work/proj/docs/plans/abcd1234.md")), std::nullopt);
}

TEST(DebateFiles, OneScanBecomesReportsReplyResolutionAndTopic) {
  // The problem text is translated, and the comparison below is with the English one.
  platform::lang::OverrideGuard english(platform::lang::Lang::En);
  // One entry for each outcome: a finished report, a half-written one, a reply without its end
  // marker, a failed read, and a topic the phase does not ask for.
  Scan scan{{{at("r1-codex.md"), {FK::Text, REPORT}},
             {at("r1-grok.md"), {FK::Text, "### H1 [Important] half written\n"}},
             {at("respuesta-r1.md"), {FK::Text, "### codex H1\n- Veredicto: aceptado\n"}},
             {at("resolucion.md"), {FK::Failed, "Permission denied"}},
             {at("tema.md"), {FK::Text, "What next?"}}}};
  const run::Files files = run::read_files(debate(db::Phase::reviewing(0)), scan);
  ASSERT_EQ(files.reports.size(), 2u);
  EXPECT_EQ(files.reports[0].reviewer, CODEX);
  ASSERT_TRUE(files.reports[0].report);
  EXPECT_TRUE(files.reports[0].report->is_finished());
  EXPECT_EQ(files.reports[0].report->value->findings.size(), 1u);
  EXPECT_EQ(files.reports[1].reviewer, GROK);
  ASSERT_TRUE(files.reports[1].report);
  EXPECT_FALSE(files.reports[1].report->is_finished());  // no end marker: not finished, no error
  // Two layers: whether a reply was there at all, then whether it parsed. A reply without the end
  // marker passes both and is merely unfinished.
  ASSERT_TRUE(files.reply && *files.reply);
  EXPECT_FALSE((*files.reply)->is_finished());
  // A failed read leaves the field empty and goes to the problems instead.
  EXPECT_FALSE(files.resolution);
  EXPECT_EQ(files.problems, (std::vector<std::string>{"could not read docs/plans/debate-abcd1234/resolucion.md: Permission denied"}));
  EXPECT_FALSE(files.topic);  // "tema.md" counts only in the topic phase
}

TEST(DebateFiles, TheTopicIsReadInTheTopicPhaseHaltedOrNot) {
  Scan scan{{{at("tema.md"), {FK::Text, "What next?"}}}};
  // A halted phase carries the phase it interrupted, and that inner phase decides whether the
  // topic is read.
  for (const db::Phase& phase : {db::Phase::topic(db::Clock{0}), db::Phase::halted("x", db::Phase::topic(db::Clock{0}))}) {
    const run::Files files = run::read_files(debate(phase), scan);
    EXPECT_EQ(files.topic, "What next?") << phase.debug_text();
    EXPECT_TRUE(files.reports.empty());
  }
  // A missing report file and an absent one give nothing.
  Scan absent{{{at("r1-codex.md"), {FK::Absent, ""}}}};
  EXPECT_TRUE(run::read_files(debate(db::Phase::reviewing(0)), absent).reports.empty());
}

TEST(DebateFiles, ProblemsJoinWithTheTicksLast) {
  EXPECT_EQ(run::problem_text({"runner failure", "read problem"}, std::nullopt), "runner failure; read problem");
  EXPECT_EQ(run::problem_text({"runner failure", "read problem"}, "watcher gone"), "runner failure; read problem; watcher gone");
  EXPECT_EQ(run::problem_text({}, "watcher gone"), "watcher gone");
  // No problem at all is nullopt and not an empty string, so a caller can test for it directly.
  EXPECT_EQ(run::problem_text({}, std::nullopt), std::nullopt);
}

}  // namespace
