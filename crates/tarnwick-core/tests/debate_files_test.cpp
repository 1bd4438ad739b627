// The debate's files on the writing side: every brief against its golden
// file in English and in Spanish, the pane lines, and the file names.
// TW_UPDATE_GOLDEN=1 rewrites the golden files from the code (then read them).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <platform/lang.hpp>
#include <tarnwick_core/debate/files.hpp>

namespace tarnwick_core::debate {
namespace {

namespace fs = std::filesystem;

// A reviewer is an agent plus an optional model. Without a model its slug is the agent's bare
// slug, as in `r1-codex.md`; OPUS carries a model, which adds to the slug and gives
// `r1-claude-opus.md`.
const ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const ReviewerSpec CLAUDE{Agent::ClaudeCode, std::nullopt};
const ReviewerSpec OPUS{Agent::ClaudeCode, "opus"};
const ReviewerSpec GROK{Agent::Grok, std::nullopt};
constexpr const char* FOLDER = "docs/plans/debate-ab12cd34";

// The one-letter texts stand for title, plan, evidence, problem and proposed fix, in that order.
// The tests here vary the number and the label and leave the texts alone.
Finding finding(std::uint32_t n, Label label) { return Finding{n, label, "t", "p", "e", "x", "c"}; }

// A debate with no report filed and no answers. The first eight characters of the author's id are
// the ones in FOLDER, so paths built from either agree.
Debate base(std::vector<ReviewerSpec> reviewers) {
  Debate d;
  d.author = "ab12cd34-9f00-4000-8000-000000000000";
  d.reviewers = std::move(reviewers);
  d.plan = "docs/plans/2026-12-28-cache.md";
  d.folder = FOLDER;
  return d;
}

// Codex found H1 (Nit), H2 and H5 (Important); Claude Code with opus found
// H1 (Important); the author rejected Codex H2 and H5 and Claude's H1 was
// accepted, so round two runs for Codex alone, whose second report is filed.
Debate after_reply() {
  Debate d = base({CODEX, OPUS});
  // The last value of each Filed is the round, counted from zero: round 0 is the one whose files
  // start with `r1-`. The numbers jump from 2 to 5 because findings keep the number their reviewer
  // gave them.
  d.filed = {Filed{Report{{finding(1, Label::Nit), finding(2, Label::Important), finding(5, Label::Important)}}, CODEX, 0},
             Filed{Report{{finding(1, Label::Important)}}, OPUS, 0}};
  // Each answer names its finding by reviewer and number, so Codex H1 and Claude's H1 stay apart.
  // Codex H1 is rejected too, but it is a Nit and does not call for a second round.
  d.answers = std::vector<Answer>{{{CODEX, 1}, Verdict::Rejected, "e", "m"},
                                  {{CODEX, 2}, Verdict::Rejected, "e", "m"},
                                  {{OPUS, 1}, Verdict::Accepted, "e", "m"},
                                  {{CODEX, 5}, Verdict::Rejected, "e", "m"}};
  // Round 1 is the second round. Only H2 comes back in it, so H5 was rejected and is not raised
  // again, which gives the resolution brief both kinds.
  d.filed.push_back(Filed{Report{{finding(2, Label::Important)}}, CODEX, 1});
  return d;
}

// Both reviewers have filed an empty report, which differs from not having filed: the reply brief
// must then cope with an empty list of findings.
Debate no_findings() {
  Debate d = base({CODEX, GROK});
  d.filed = {Filed{Report{}, CODEX, 0}, Filed{Report{}, GROK, 0}};
  return d;
}

// One brief to render. The name is the stem of its golden files: "r2" stands for `r2.en.md` and
// `r2.es.md`.
struct Golden {
  const char* name;
  Debate debate;
  Brief brief;
};

// Binary mode keeps the bytes as they are, so line endings count in the comparison. A file that
// cannot be opened reads as an empty string, and the comparison then fails instead of throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The language is state shared by the whole process. It is reset on both sides of each test, so a
// test that ends in Spanish, or stops early at a failed ASSERT, does not change the next one.
class DebateFiles : public ::testing::Test {
 protected:
  void SetUp() override { platform::lang::set_spanish(false); }
  void TearDown() override { platform::lang::set_spanish(false); }
};

TEST_F(DebateFiles, BriefsMatchTheirGoldenFilesInBothLanguages) {
  const Golden cases[] = {
      {"r1-with-models", base({CODEX, OPUS}), Brief::RoundOne},
      {"r1-without-models", base({CODEX, CLAUDE}), Brief::RoundOne},
      {"r2", after_reply(), Brief::RoundTwo},
      {"reply", after_reply(), Brief::Reply},
      {"reply-no-findings", no_findings(), Brief::Reply},
      {"resolution", after_reply(), Brief::Resolution},
  };
  const fs::path dir = fs::path(TW_TEST_DATA) / "debate" / "briefs";
  // The variable's presence is what counts: any value, even an empty one or "0", turns the
  // rewriting on.
  const bool update = std::getenv("TW_UPDATE_GOLDEN") != nullptr;
  for (const Golden& c : cases) {
    for (bool spanish : {false, true}) {
      platform::lang::set_spanish(spanish);
      auto text = brief_text(c.debate, c.brief);
      ASSERT_TRUE(text) << c.name << ": " << text.error().text();
      const fs::path file = dir / fmt::format("{}.{}.md", c.name, spanish ? "es" : "en");
      // The temporary stream closes at the end of its statement, so the read below sees the whole
      // file. In an update run the comparison checks the text against what was just written, so
      // the new files must be read by a person.
      if (update) {
        fs::create_directories(dir);
        std::ofstream(file, std::ios::binary) << *text;
      }
      EXPECT_EQ(*text, read(file)) << file;
      EXPECT_TRUE(text->ends_with(".\n") && !text->ends_with("\n\n")) << c.name << ": one newline after the rules";
      EXPECT_EQ(text->find("\n\n\n"), std::string::npos) << c.name;
    }
  }
}

// The parsers look for the Spanish markers and field names in either language, so translating one
// of them in a brief would make participants write files that no longer parse.
TEST_F(DebateFiles, TheLanguageChangesTextsButNoProtocolWord) {
  const Debate d = after_reply();
  for (Brief brief : {Brief::RoundOne, Brief::RoundTwo, Brief::Reply, Brief::Resolution}) {
    platform::lang::set_spanish(false);
    const std::string en = *brief_text(d, brief);
    platform::lang::set_spanish(true);
    const std::string es = *brief_text(d, brief);
    EXPECT_NE(en, es);
    for (const char* word : {"<!-- fin -->", "r1-codex.md", "respuesta-r1.md", "Evidencia", "Sin hallazgos", "Important"}) {
      // A brief need not hold each word, so the check is that both languages have it or both lack
      // it.
      EXPECT_EQ(en.find(word) == std::string::npos, es.find(word) == std::string::npos) << word;
    }
  }
}

TEST_F(DebateFiles, PaneLines) {
  const Debate d = base({CODEX, OPUS});
  const std::string r2 = join(FOLDER, "encargo-r2.md");
  const std::string r1 = join(FOLDER, "encargo-r1.md");
  // The round in the answer's file name follows the brief: `encargo-r2.md` leads to
  // `r2-claude-opus.md` and `encargo-r1.md` to `r1-claude-opus.md`. Codex, without a model, gets
  // no sentence about its file.
  EXPECT_EQ(participant_line(d, OPUS, r2),
            "Read docs/plans/debate-ab12cd34/encargo-r2.md and follow its instructions. Your file is "
            "`docs/plans/debate-ab12cd34/r2-claude-opus.md`.");
  EXPECT_EQ(participant_line(d, OPUS, r1),
            "Read docs/plans/debate-ab12cd34/encargo-r1.md and follow its instructions. Your file is "
            "`docs/plans/debate-ab12cd34/r1-claude-opus.md`.");
  EXPECT_EQ(participant_line(d, CODEX, r2), "Read docs/plans/debate-ab12cd34/encargo-r2.md and follow its instructions.");
  // No reviewer means the author, and `tema.md` asks for the topic itself instead of pointing to a
  // brief. The path is shown as given, with its `./`.
  EXPECT_EQ(participant_line(d, std::nullopt, "docs/plans/debate-ab12cd34/./tema.md"),
            "Write in docs/plans/debate-ab12cd34/./tema.md the decision you want to debate: the context, the options and your "
            "position. Do not change other files.");
  EXPECT_EQ(participant_line(d, ReviewerSpec{Agent::Shell, "x"}, r1).error().kind, DebateError::Kind::NoReviewCli);
  platform::lang::set_spanish(true);
  EXPECT_EQ(participant_line(d, OPUS, r2),
            "Lee docs/plans/debate-ab12cd34/encargo-r2.md y sigue sus instrucciones. Tu archivo es "
            "`docs/plans/debate-ab12cd34/r2-claude-opus.md`.");
  EXPECT_EQ(brief_line("a/b.md"), "Lee a/b.md y sigue sus instrucciones.");
}

TEST_F(DebateFiles, FileNamesAndReviewersFromSlugs) {
  EXPECT_EQ(report_file(FOLDER, 0, CODEX), "docs/plans/debate-ab12cd34/r1-codex.md");
  // The round counts from zero and the file name from one, so round 1 gives `r2`. The dot in the
  // model becomes a hyphen: `gpt-5.6-luna` turns into `gpt-5-6-luna`.
  EXPECT_EQ(report_file(FOLDER, 1, ReviewerSpec{Agent::Codex, "gpt-5.6-luna"}),
            "docs/plans/debate-ab12cd34/r2-codex-gpt-5-6-luna.md");
  EXPECT_EQ(resolution_file(FOLDER), "docs/plans/debate-ab12cd34/resolucion.md");
  EXPECT_EQ(debate_dir("ab12cd34-x"), FOLDER);
  EXPECT_EQ(debate_dir("ab_2cd34-x").error().kind, DebateError::Kind::BadShortId);
  // The shell has no slug, so the lookup has to pass over it without failing.
  const std::vector<ReviewerSpec> reviewers = {OPUS, CODEX, {Agent::Shell, std::nullopt}};
  EXPECT_EQ(reviewer_of("claude-opus", reviewers), OPUS);
  EXPECT_EQ(reviewer_of("claude", reviewers), CLAUDE) << "a bare slug is the agent without a model";
  EXPECT_EQ(reviewer_of("grok", reviewers), GROK);
  EXPECT_EQ(reviewer_of("Codex", reviewers), std::nullopt);
  // A slug with a model matches only a reviewer in the list, while the bare `grok` above is found
  // without being there.
  EXPECT_EQ(reviewer_of("claude-sonnet", reviewers), std::nullopt);
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by the three bytes of U+FFFD.
  EXPECT_EQ(slashed("a/\xff.md"), "a/\xEF\xBF\xBD.md");
}

}  // namespace
}  // namespace tarnwick_core::debate
