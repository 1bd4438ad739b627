// The debate file parsers: when a file counts as finished, the report's
// findings and their errors, the reply's answers and their checks, and the
// resolution's counts, each as a table of file texts and results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/lang.hpp>
#include <tarnwick_core/debate/parse.hpp>

namespace tarnwick_core::debate {
namespace {

const ReviewerSpec CODEX{Agent::Codex, std::nullopt};
const ReviewerSpec CLAUDE{Agent::ClaudeCode, std::nullopt};
const ReviewerSpec OPUS{Agent::ClaudeCode, "opus"};

std::string finding_text(const std::string& heading, const std::string& fields =
                                                         "- Plan: step 2\n- Evidencia: src/cache.rs:42\n"
                                                         "- Problema: stale\n- Corrección propuesta: expire\n") {
  return "### " + heading + "\n" + fields;
}

// The text must end in a newline or be empty, because the marker counts only when it has a line to
// itself.
std::string finished(const std::string& text) { return text + "<!-- fin -->\n"; }

// The error text of a failed parse, or "finished"/"unfinished".
template <typename T>
std::string outcome(const ParseResult<T>& r) {
  // A parse has three results, not two: an error, a file still being written, and a finished file
  // with a value. Being unfinished is no error, since the participant may still be writing.
  if (!r) return r.error().text();
  return r->is_finished() ? "finished" : "unfinished";
}

// Error texts are compared word for word and depend on the process-wide language, so each test
// starts in English.
class DebateParse : public ::testing::Test {
 protected:
  void SetUp() override { platform::lang::set_spanish(false); }
  void TearDown() override { platform::lang::set_spanish(false); }
};

TEST_F(DebateParse, WhenAFileIsFinished) {
  struct Case {
    const char* text;
    bool finished;
  };
  // The last line that is not blank, once trimmed, must be exactly the marker. Carriage returns,
  // spaces and blank lines after it do no harm, but text on the same line or below it, even a
  // closing code fence, leaves the file unfinished.
  const Case cases[] = {
      {"Sin hallazgos\n<!-- fin -->\n", true},
      {"Sin hallazgos\r\n<!-- fin -->\r\n\r\n  \n", true},
      {"Sin hallazgos\n  <!-- fin -->  ", true},
      {"Sin hallazgos\n", false},
      {"", false},
      {"\n\n", false},
      {"<!-- fin --> done\n", false},
      {"<!-- fin -->\n```\n", false},
      {"<!-- fin -->\nmore text\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_finished(c.text), c.finished) << c.text;
  // The body leaves out the marker and trims each line, but keeps blank lines in place. Numbers
  // count from one, so an error can name the line as an editor shows it.
  auto lines = body("a\r\n\n  b  \n<!-- fin -->\n");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<NumberedLine>{{1, "a"}, {2, ""}, {3, "b"}}));
}

TEST_F(DebateParse, SplitAndFindingNumbers) {
  // A section starts at a line with three hashes and a space. `###Title` lacks the space and `####
  // deeper` has a fourth hash, so both stay in the preamble. The trimming is done before the
  // split, which is why `###   ` has lost its space by then.
  auto lines = body("intro\n###Title\n#### deeper\n## two\n### H1 [Nit] x\n\n- Plan: p\n###   \n<!-- fin -->\n");
  ASSERT_TRUE(lines);
  auto [preamble, sections] = split(*lines);
  EXPECT_EQ(preamble, (std::vector<std::string_view>{"intro", "###Title", "#### deeper", "## two"}));
  ASSERT_EQ(sections.size(), 1u) << "\"###   \" trims to \"###\", an ordinary line";
  EXPECT_EQ(sections[0].heading, "H1 [Nit] x");
  EXPECT_EQ(sections[0].line, 5u);
  EXPECT_EQ(sections[0].lines, (std::vector<NumberedLine>{{7, "- Plan: p"}, {8, "###"}}));

  EXPECT_EQ(finding_number("H1"), 1u);
  EXPECT_EQ(finding_number("H007"), 7u);
  // This is the largest 32-bit number. One more, in the list below, is refused instead of wrapping
  // round to 0.
  EXPECT_EQ(finding_number("H4294967295"), 4294967295u);
  for (const char* bad : {"H0", "H", "h1", "H4294967296", "H1a", "1", "H-1", " H1"}) EXPECT_FALSE(finding_number(bad)) << bad;
}

TEST_F(DebateParse, Reports) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The order differs from the one in `finding_text`, so a parser that went by position instead of
  // by name would fail.
  const std::string fields_any_order =
      "- Problema: typo\n- Corrección propuesta: fix\n- Evidencia: a.md:1\n- Plan: intro\n";
  const Case cases[] = {
      {"still being written", "### H1 [Important] X\n- Plan: p\n", "unfinished"},
      {"only Sin hallazgos", finished("Sin hallazgos.\n"), "finished"},
      {"Sin hallazgos with many dots", finished("Sin hallazgos...\n"), "finished"},
      {"small s", finished("sin hallazgos\n"), "the file has no findings and no `Sin hallazgos` line"},
      {"nothing at all", finished(""), "the file has no findings and no `Sin hallazgos` line"},
      {"Sin hallazgos before findings", finished("Sin hallazgos\n" + finding_text("H2 [Nit] Typo")), "finished"},
      {"fields in any order", finished(finding_text("H3 [Nit] Typo", fields_any_order)), "finished"},
      {"small label", finished(finding_text("H1 [important] X")), "line 1: unknown label `important`"},
      {"no title", finished(finding_text("H1 [Important]")), "line 1: expected `### H<n> [Important|Nit] <title>`"},
      {"no H", finished(finding_text("1 [Important] X")), "line 1: expected `### H<n> [Important|Nit] <title>`"},
      {"H0", finished(finding_text("H0 [Nit] X")), "line 1: expected `### H<n> [Important|Nit] <title>`"},
      {"no brackets", finished(finding_text("H1 Important X")), "line 1: expected `### H<n> [Important|Nit] <title>`"},
      {"no space", finished(finding_text("H1")), "line 1: expected `### H<n> [Important|Nit] <title>`"},
      {"bold field", finished(finding_text("H1 [Nit] X", "- **Plan**: X\n")), "line 2: unknown field `**Plan**`"},
      {"empty field", finished(finding_text("H1 [Nit] X", "- Plan:\n")), "line 2: field `Plan` without text"},
      {"free text", finished(finding_text("H1 [Nit] X", "some words\n")), "line 2: expected `- <field>: <text>`"},
      {"a list item without colon", finished(finding_text("H1 [Nit] X", "- just this\n")),
       "line 2: expected `- <field>: <text>`"},
      {"repeated field", finished(finding_text("H1 [Nit] X", "- Plan: a\n- Plan: b\n")), "line 3: repeated field `Plan`"},
      {"missing Problema", finished(finding_text("H1 [Nit] X", "- Plan: a\n- Evidencia: b\n- Corrección propuesta: c\n")),
       "finding H1: missing field `Problema`"},
      {"twice H2", finished(finding_text("H2 [Nit] A") + finding_text("H2 [Important] B")), "finding H2: appears twice"},
      {"H1 and H5", finished(finding_text("H1 [Nit] A") + "\n" + finding_text("H5 [Important] B")), "finished"},
      {"a closing fence under the last finding", finished(finding_text("H1 [Nit] A") + "```\n"),
       "line 6: expected `- <field>: <text>`"},
      {"a control character in a label", finished(finding_text("H1 [Im\x1b[2Jportant] X")),
       "line 1: unknown label `Im\xEF\xBF\xBD[2Jportant`"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_report(c.text)), c.want) << c.name;

  // Text before the first finding is accepted and leaves no trace in the result.
  auto typo = parse_report(finished("Preamble is ignored.\n" + finding_text("H3 [Nit] Typo", fields_any_order)));
  ASSERT_TRUE(typo && typo->is_finished());
  // The values land in the order title, plan, evidence, problem and fix, whatever order the file
  // had them in.
  EXPECT_EQ(typo->value->findings, (std::vector<Finding>{{3, Label::Nit, "Typo", "intro", "a.md:1", "typo", "fix"}}));
  // The first closing bracket ends the label, so later brackets belong to the title, and the
  // spaces around the title are trimmed.
  auto colons = parse_report(finished(finding_text("H1 [Important]  Cache ]x[ ")));
  ASSERT_TRUE(colons && colons->is_finished());
  EXPECT_EQ(colons->value->findings[0].title, "Cache ]x[");
  // A field is cut at its first colon, so the one before the line number stays in the value.
  EXPECT_EQ(colons->value->findings[0].evidence, "src/cache.rs:42");

  // The switch comes last because the checks above expect English. The field name `Plan` and the
  // line `Sin hallazgos` are the same in both languages.
  platform::lang::set_spanish(true);
  EXPECT_EQ(outcome(parse_report(finished(finding_text("H1 [Nit] X", "- Plan:\n")))), "línea 2: campo `Plan` sin texto");
  EXPECT_EQ(outcome(parse_report(finished(""))), "el archivo no tiene hallazgos ni la línea `Sin hallazgos`");
}

// One section of a reply: the heading is a reviewer's slug and a finding number, and the verdict
// sits on the line below it.
std::string answer(const std::string& heading, const std::string& verdict = "rechazado") {
  return "### " + heading + "\n- Veredicto: " + verdict + "\n- Evidencia: a.rs:1\n- Motivo: because\n";
}

TEST_F(DebateParse, Replies) {
  // The findings the reply must cover. Their order decides which missing one is named first.
  const std::vector<FindingId> expected = {{CODEX, 1}, {CODEX, 2}, {OPUS, 2}};
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::string all = answer("codex H1") + answer("codex H2", "aceptado") + answer("claude-opus H2", "parcial");
  // The reply must match the expected ids exactly. `claude H2` means Claude Code without a model,
  // which is another reviewer than OPUS, so it is in no report. That row also lacks an answer for
  // `claude-opus H2`, and the unknown id is the one reported. In the same way a duplicate is
  // reported before a missing answer: with `codex H1` twice and `codex H2` absent, the error is
  // about H1.
  const Case cases[] = {
      {"every finding answered", finished(all), "finished"},
      {"unfinished", all, "unfinished"},
      {"a model reviewer named without its model", finished(answer("codex H1") + answer("codex H2") + answer("claude H2")),
       "finding Claude Code H2: is not in any report"},
      {"an unknown slug", finished(answer("gemini-flash H1")), "line 1: unknown agent `gemini-flash`"},
      {"extra words", finished(answer("codex H1 extra")), "line 1: expected `### <agent> H<n>`"},
      {"no space", finished(answer("codex")), "line 1: expected `### <agent> H<n>`"},
      {"a capital verdict", finished(answer("codex H1", "Aceptado")), "line 2: unknown verdict `Aceptado`"},
      {"missing Motivo", finished("### codex H1\n- Veredicto: aceptado\n- Evidencia: x\n"), "finding Codex H1: missing field `Motivo`"},
      {"the first unanswered id", finished(answer("codex H1") + answer("claude-opus H2")), "finding Codex H2: has no verdict"},
      {"a duplicate before a missing one", finished(answer("codex H1") + answer("codex H1")),
       "finding Codex H1: has two verdicts"},
      {"no section when findings are expected", finished("Nothing to say.\n"), "finding Codex H1: has no verdict"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_reply(c.text, expected)), c.want) << c.name;

  // The table compares only the outcome, so the same text is parsed again to look at the values.
  auto reply = parse_reply(finished(all), expected);
  ASSERT_TRUE(reply && reply->is_finished());
  ASSERT_EQ(reply->value->answers.size(), 3u);
  const Answer& last = reply->value->answers[2];
  EXPECT_EQ(last.id, (FindingId{OPUS, 2}));
  EXPECT_EQ(last.verdict, Verdict::Partial);
  EXPECT_EQ(last.evidence, "a.rs:1");
  EXPECT_EQ(last.reason, "because");
  // Unlike a report, which needs its `Sin hallazgos` line, a reply may be empty when no finding
  // was reported.
  EXPECT_EQ(outcome(parse_reply(finished(""), {})), "finished") << "nothing expected, nothing answered";
  EXPECT_EQ(outcome(parse_reply(finished(answer("grok H1")), {})), "finding Grok H1: is not in any report");
}

TEST_F(DebateParse, Resolutions) {
  const std::vector<ReviewerSpec> reviewers = {OPUS, CODEX};
  struct Case {
    const char* name;
    std::string text;
    std::string want;
    // The counts are accepted, rejected and in dispute, in that order.
    Resolution counts;
  };
  // The tail ends inside `## En disputa`, so whatever a case adds after it falls in that section
  // and raises the third count.
  const std::string tail = "## Rechazados\n## En disputa\n";
  // A section counts findings, not lines: H1 named twice gives 1. In the second row six names are
  // written and 5 are counted, so not each name there adds one. A bare slug counts even when its
  // agent is not in the debate, but `nobody` is no agent, which leaves 2 in dispute. The three
  // verdict sections are required even when empty, the one for proposed changes is not, and a
  // second `## Aceptados` is an error at its own line.
  const Case cases[] = {
      {"the same finding twice counts once", finished("## Aceptados\n- claude H1: fixed\n- claude H1 (again)\n" + tail), "finished",
       {1, 0, 0}},
      {"the forms that name findings",
       finished("## Aceptados\n- `claude-opus H2`: x\nclaude-opus: H3\n**codex H1**\nclaude-opus H4, claude-opus H5\n"
                "claude-opus-H6\n" + tail),
       "finished", {5, 0, 0}},
      {"a bare slug of an agent not in the debate", finished("## Aceptados\n" + tail + "grok H1\nagy H2\nnobody H3\n"), "finished",
       {0, 0, 2}},
      {"empty sections and no changes section", finished("preamble\n## Aceptados\n" + tail), "finished", {0, 0, 0}},
      {"Aceptados twice", finished("## Aceptados\n## Aceptados\n" + tail), "line 2: repeated section `## Aceptados`", {}},
      {"no En disputa", finished("## Aceptados\n## Rechazados\n## Cambios propuestos al plan\n"),
       "missing section `## En disputa`", {}},
      {"a finding heading is not a section", finished("### Aceptados\n" + tail), "missing section `## Aceptados`", {}},
      {"unfinished", "## Aceptados\n" + tail, "unfinished", {}},
  };
  for (const Case& c : cases) {
    auto r = parse_resolution(c.text, reviewers);
    EXPECT_EQ(outcome(r), c.want) << c.name;
    // A value exists only after a finished parse. The rows that fail leave their counts empty, and
    // those are not compared.
    if (r && r->is_finished()) {
      EXPECT_EQ(*r->value, c.counts) << c.name;
    }
  }
  platform::lang::set_spanish(true);
  EXPECT_EQ(outcome(parse_resolution(finished("## Aceptados\n## Rechazados\n"), reviewers)), "falta la sección `## En disputa`");
}

}  // namespace
}  // namespace tarnwick_core::debate
