// The /context report reader and the activity totals both transcript
// readers count, on fixture files.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/metrics/context.hpp>

namespace {

namespace metrics = tarnwick_core::metrics;
namespace context = tarnwick_core::metrics::context;

// Checks the reading of a context report from its smallest parts upwards: token figures, table
// cells, whole reports, and then the Claude and Codex transcript readers with their totals. The
// input is a data file read whole by fixture, a text built by report, or records written in the
// test. The report tests mostly vary one detail of a valid text, so a refusal points at that
// detail. The transcript tests add what a report alone cannot tell, its time and whether it is
// stale.
std::string fixture(const char* name) {
  // A missing file does not fail here but gives an empty text, so it shows up later as a failed
  // check on the parsed values.
  std::ifstream in(std::string(TW_TEST_DATA) + "/metrics/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A report with the given tokens line and table rows.
std::string report(std::string_view tokens, std::string_view rows) {
  // Supplies valid headings, a model line and a table head of three columns. Rows must bring their
  // own line feeds, and an empty string gives a table without rows.
  return "## Context Usage\n**Model:** m\n**Tokens:** " + std::string(tokens) +
         "\n\n### Estimated usage by category\n\n| A | B | C |\n|---|---:|---:|\n" + std::string(rows);
}

TEST(ContextReport, TokenFigures) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  // The decimals must come out as a whole number of tokens: 1.234567M is 1,234,567, but 12.3456k
  // would be 12,345.6 and is refused. Overflow is refused in both forms: one more than the largest
  // 64-bit value, and 18446744073709552k, whose digits fit until they are multiplied by 1,000.
  const Case cases[] = {
      {"45.2k", 45200},     {"200k", 200000},       {"1.5M", 1500000}, {"0.05k", 50},
      {"3100", 3100},       {"1.234567M", 1234567}, {"12.3456k", {}},  {"1.2", {}},
      {"2.k", {}},          {"k", {}},              {"1,200", {}},     {"45.2K", {}},
      {"", {}},             {"M", {}},              {" 5", {}},        {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}},                 {"18446744073709552k", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(context::parse_tokens(c.text), c.value) << c.text;
}

TEST(ContextReport, Cells) {
  using V = std::vector<std::string_view>;
  // A row needs a bar at both ends. "||" holds one empty cell, while a single "|" cannot serve as
  // both the opening and the closing bar. The cells are views into the given text, so that text
  // must outlive them.
  EXPECT_EQ(context::cells("|a|b|"), V({"a", "b"}));
  EXPECT_EQ(context::cells("||"), V({""}));
  EXPECT_EQ(context::cells("| a |  |"), V({"a", ""}));
  EXPECT_EQ(context::cells("|"), std::nullopt);
  EXPECT_EQ(context::cells("a|b|"), std::nullopt);
  EXPECT_EQ(context::cells("|a|b"), std::nullopt);
}

TEST(ContextReport, FixtureReadsWhole) {
  const auto b = context::parse_table(fixture("context_report.md"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->model, "claude-sonnet-4-5");
  EXPECT_EQ(b->used, 45200u);
  EXPECT_EQ(b->total, 200000u);
  // The table says nothing about time, so these two stay unset here; the transcript reader fills
  // them in.
  EXPECT_FALSE(b->stale);
  EXPECT_FALSE(b->reported_at);
  // The rows after the blank line are not part of the table.
  ASSERT_EQ(b->categories.size(), 5u);
  // The third value is the percentage in tenths, which keeps one decimal without floating point:
  // 16 stands for 1.6%.
  EXPECT_EQ(b->categories[0], (context::ContextCategory{"System prompt", 3100, 16, false}));
  EXPECT_EQ(b->categories[3], (context::ContextCategory{"Free space", 154800, 774, false}));
  // The mark "(deferred)" sets the flag but stays in the name.
  EXPECT_EQ(b->categories[4], (context::ContextCategory{"MCP tools (deferred)", 1200, 6, true}));
}

TEST(ContextReport, ShapesThatDoNotRead) {
  const std::string good_rows = "| Messages | 1k | 0.5% |\n";
  struct Case {
    std::string name, text;
    bool reads;
  };
  // One bad row or figure refuses the whole report, so a reader never gets part of a table. In the
  // second case substr(17) cuts off the 16 characters of the first heading and its line feed, so
  // that a heading in other letters can take its place.
  const Case cases[] = {
      {"plain", report("45.2k / 200k (23%)", good_rows), true},
      {"lower-case heading", "## Context usage\n" + report("1k / 2k", good_rows).substr(17), false},
      {"other first line", "hello\n" + report("1k / 2k", good_rows), false},
      {"no spaces round the slash", report("45.2k/200k", good_rows), false},
      {"two spaces before the slash", report("45.2k  / 200k", good_rows), false},
      {"nothing after the slash", report("45.2k / ", good_rows), false},
      {"percentage 0", report("1k / 2k", "| A | 1k | 0% |\n"), true},
      {"percentage 100", report("1k / 2k", "| A | 1k | 100% |\n"), true},
      {"two decimals", report("1k / 2k", "| A | 1k | 12.55% |\n"), false},
      {"lone sign", report("1k / 2k", "| A | 1k | % |\n"), false},
      {"no sign", report("1k / 2k", "| A | 1k | 5 |\n"), false},
      {"space before the sign", report("1k / 2k", "| A | 1k | 5 % |\n"), false},
      {"empty name", report("1k / 2k", "|  | 1k | 5% |\n"), false},
      {"figure that does not read", report("1k / 2k", "| A | 1,2k | 5% |\n"), false},
      {"one bad row of two", report("1k / 2k", good_rows + "| B | x | 1% |\n"), false},
      {"no rows", report("1k / 2k", ""), false},
      {"blank line before the rows", report("1k / 2k", "\n" + good_rows), false},
      {"no heading", "## Context Usage\n**Tokens:** 1k / 2k\n", false},
      {"tokens after the heading",
       "## Context Usage\n### Estimated usage by category\n**Tokens:** 1k / 2k\n| A | B | C |\n|-|-|-|\n| A | 1k | 5% |\n",
       false},
      {"four header cells",
       "## Context Usage\n**Tokens:** 1k / 2k\n### Estimated usage by category\n| A | B | C | D |\n|-|-|-|\n| A | 1k | 5% |\n",
       false},
      {"blank separator",
       "## Context Usage\n**Tokens:** 1k / 2k\n### Estimated usage by category\n| A | B | C |\n\n| A | 1k | 5% |\n", false},
      {"separator -x-",
       "## Context Usage\n**Tokens:** 1k / 2k\n### Estimated usage by category\n| A | B | C |\n|-x-|-|-|\n| A | 1k | 5% |\n",
       false},
      {"empty text", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(context::parse_table(c.text).has_value(), c.reads) << c.name;
}

TEST(ContextReport, ModelLines) {
  // A valid remainder shared by the first two checks. They read the model straight from the
  // result, so this part has to parse.
  const std::string tail = "**Tokens:** 1k / 2k\n### Estimated usage by category\n| A | B | C |\n|-|-|-|\n| A | 1k | 5% |\n";
  // An empty model line is no error: the report still reads, just without a model.
  EXPECT_EQ(context::parse_table("## Context Usage\n**Model:**\n" + tail)->model, std::nullopt);
  // When the line is repeated, the last one counts.
  EXPECT_EQ(context::parse_table("## Context Usage\n**Model:** a\n**Model:** b\n" + tail)->model, "b");
  const auto crlf = context::parse_table("## Context Usage\r\n**Tokens:** 1.5M / 2M\r\n### Estimated usage by category\r\n"
                                         "| A | B | C |\r\n|-|-|-|\r\n| A | 1k | 12.5% |\r\n");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf->used, 1500000u);
  // Windows line ends must not stick to the last cell: "12.5%" is still read, as 125 tenths.
  EXPECT_EQ(crlf->categories[0].percent_tenths, 125u);
}

TEST(ActivityTotals, ClaudeTranscript) {
  const metrics::AgentMetrics m = metrics::claude::parse(fixture("claude_activity.jsonl"));
  EXPECT_EQ(m.started_at, "2025-03-01T09:59:00.000Z");
  EXPECT_EQ(m.last_activity_at, "2025-03-01T10:02:20.000Z");  // a subagent's record still moves the time
  // The response repeated over two records counts once; one without an id always counts.
  EXPECT_EQ(m.input_tokens, 15u);
  EXPECT_EQ(m.cache_write_tokens, 1000u);
  EXPECT_EQ(m.cache_read_tokens, 20000u);
  EXPECT_EQ(m.output_tokens, 57u);
  EXPECT_EQ(m.tool_calls, 2u);
  // The typed prompt and the image; not the tool result, the report, the
  // shell output or the queued prompt.
  EXPECT_EQ(m.user_turns, 2u);
  ASSERT_TRUE(m.context);
  // The time comes from the record that carried the report, not from the later last activity of
  // the transcript.
  EXPECT_EQ(m.context->reported_at, "2025-03-01T10:01:00.000Z");
  EXPECT_FALSE(m.context->stale);
  EXPECT_EQ(m.context->categories.size(), 5u);
}

TEST(ActivityTotals, LaterModelCallMakesTheReportStale) {
  const metrics::AgentMetrics m = metrics::claude::parse(fixture("claude_stale.jsonl"));
  ASSERT_TRUE(m.context);
  EXPECT_TRUE(m.context->stale);
  EXPECT_EQ(m.input_tokens, 15u);  // the synthetic message adds nothing
  // A later report replaces it and is fresh again; one that does not read
  // leaves the last one in place.
  const std::string report_record =
      R"({"type":"user","isMeta":true,"timestamp":"T2","message":{"content":[{"type":"text","text":"## Context Usage\n**Tokens:** 2k / 4k\n### Estimated usage by category\n| A | B | C |\n|-|-|-|\n| A | 2k | 50% |"}]}})";
  // Starts like a report but has no tokens line and no table. It must neither replace the good
  // report before it nor clear it.
  const std::string broken = R"({"type":"user","isMeta":true,"message":{"content":"## Context Usage\nnothing"}})";
  // The order of the records matters: the new report follows the model call that had made the old
  // one stale, so nothing after it has used more context.
  const metrics::AgentMetrics again =
      metrics::claude::parse(fixture("claude_stale.jsonl") + report_record + "\n" + broken + "\n");
  ASSERT_TRUE(again.context);
  EXPECT_FALSE(again.context->stale);
  EXPECT_EQ(again.context->used, 2000u);
  EXPECT_EQ(again.context->reported_at, "T2");
}

TEST(ActivityTotals, CodexRollout) {
  const metrics::AgentMetrics m = metrics::codex::parse(fixture("codex_activity.jsonl"));
  EXPECT_EQ(m.started_at, "2025-03-02T08:00:00.000Z");
  EXPECT_EQ(m.last_activity_at, "2025-03-02T08:00:10.000Z");
  // Running totals: the last event's, the cached part larger than the input.
  EXPECT_EQ(m.input_tokens, 0u);
  EXPECT_EQ(m.cache_write_tokens, 0u);
  // The cached part is taken out of the input, and the result stops at zero. As the cached part is
  // the larger one here, a plain unsigned subtraction would wrap round to a huge number.
  EXPECT_EQ(m.cache_read_tokens, 3500u);
  EXPECT_EQ(m.output_tokens, 200u);
  EXPECT_EQ(m.context_tokens, 3000u);
  EXPECT_EQ(m.context_window, 272000u);
  EXPECT_EQ(m.tool_calls, 2u);
  // The message and its twin once, the notification not, the same text
  // twice as events twice.
  EXPECT_EQ(m.user_turns, 3u);
  // A rollout has token counts but no report table, so this stays empty.
  EXPECT_FALSE(m.context);
}

TEST(ActivityTotals, CodexChildThreadCountsNoUserTurn) {
  // The source in the first record marks the whole file as a subagent's thread, so its user
  // message was not typed by the user and is not counted.
  const std::string text =
      R"({"type":"session_meta","payload":{"source":{"subagent":{}}}})" "\n"
      R"({"type":"event_msg","payload":{"type":"user_message","message":"hi"}})" "\n";
  EXPECT_EQ(metrics::codex::parse(text).user_turns, 0u);
  // Here no session record gives the thread away. The turn "c" names another turn, "r", as its
  // root, and that alone makes its message a child's.
  const std::string child_turn =
      R"({"type":"event_msg","payload":{"type":"task_started","turn_id":"c","root_turn_id":"r"}})" "\n"
      R"({"type":"event_msg","payload":{"type":"item_completed","turn_id":"c","item":{"type":"UserMessage","content":[{"type":"text","text":"x"}]}}})" "\n";
  EXPECT_EQ(metrics::codex::parse(child_turn).user_turns, 0u);
}

TEST(ActivityTotals, GarbageNeverFails) {
  // Mixes bytes that are not valid text, a line that is an array instead of an object, a negative
  // count, and a report whose figure is too large for 64 bits.
  const std::string junk = "\x01\xff{]\n[1,2]\n{\"type\":\"assistant\",\"message\":{\"usage\":{\"input_tokens\":-4}}}\n"
                           "{\"type\":\"user\",\"isMeta\":true,\"message\":{\"content\":\"## Context Usage\\n**Tokens:** 99999999999999999999k / 1k\"}}\n";
  const metrics::AgentMetrics m = metrics::claude::parse(junk);
  // parsed says that the reading was carried through, not that anything useful was found, so it is
  // true for junk as well.
  EXPECT_TRUE(m.parsed);
  // The -4 must count as nothing. Taken as an unsigned number it would become enormous and spoil
  // the total.
  EXPECT_EQ(m.input_tokens, 0u);
  // The report is refused as a whole: its figure overflows, and it has no category table.
  EXPECT_FALSE(m.context);
  EXPECT_TRUE(metrics::codex::parse(junk).parsed);
}

}  // namespace
