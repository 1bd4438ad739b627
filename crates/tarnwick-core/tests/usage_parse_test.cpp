/*
 * Fixes what the Claude Code and Codex parsers take from a transcript's text and what they pass
 * over. Most tests join lines from the fixture or write JSON by hand, parse the text, and check
 * the events, turns, session id and folder of the resulting FileUsage. Claude lines carry the
 * counts of one message, while Codex lines carry running totals that the parser turns into
 * differences, so for Codex the order of the lines matters. Further tests vary line endings, byte
 * offsets and invalid UTF-8, which must not change what is read.
 */
#include <tarnwick_core/usage/parse.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <platform/utf8.hpp>

#include "usage_fixture.hpp"

namespace {

using namespace tarnwick_core::usage;
using namespace tarnwick_core::test::usage;
using event::Source;

// A time without a zone is read as UTC, and any offset other than zero is refused rather than
// converted. Times before 1970 are refused too, as seconds are unsigned.
TEST(UsageTimestamp, FollowsTheStrictUtcRule) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> secs;
    std::uint32_t nanos = 0;
  };
  // Digits after the ninth are cut, not rounded: .1234567891234 gives 123456789 ns. Second 60 is
  // accepted and counts as 59, so 09:15:60 gives 1738314959, which is 57 more than 09:15:02, while
  // second 61 is refused.
  const Case cases[] = {
      {"2025-01-31T09:15:02.417Z", 1738314902, 417000000},
      {"2025-01-31 09:15:02", 1738314902},
      {"2025-01-31T09:15:02+00:00", 1738314902},
      {"2025-01-31T09:15:02.1234567891234Z", 1738314902, 123456789},
      {"2025-01-31T09:15:60Z", 1738314959},
      {"2025-01-31T09:15:02+01:00", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-01T24:00:00Z", std::nullopt},
      {"2025-01-01T00:60:00Z", std::nullopt},
      {"2025-01-01T00:00:61Z", std::nullopt},
      {"2025-01-01T00:00:00.Z", std::nullopt},
      {"2025-01-01T00:00", std::nullopt},
      {"2025-01-01X00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    auto t = parse::parse_timestamp(c.text);
    // Both sides must agree on having a value before *c.secs is read below.
    ASSERT_EQ(t.has_value(), c.secs.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(t->secs, *c.secs) << c.text;
      EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
  }
  // The value has to be a string under the key "timestamp"; a number or another key gives no time.
  EXPECT_FALSE(parse::timestamp(nlohmann::json::parse(R"({"timestamp": 5})")));
  EXPECT_FALSE(parse::timestamp(nlohmann::json::parse(R"({"time": "2025-01-31T09:15:02Z"})")));
}

TEST(UsageParseClaude, EmptyAndBlankTextsYieldNothing) {
  for (const char* text : {"", "\n\n", "  \t\r\n \n"}) {
    auto f = parse::parse_claude(text);
    EXPECT_EQ(f, event::FileUsage{}) << text;
    // Even an empty text is marked as Codex by its parser, whereas the Claude result equals a
    // default FileUsage.
    EXPECT_EQ(parse::parse_codex(text).source, Source::Codex);
    EXPECT_TRUE(parse::parse_codex(text).events.empty());
  }
}

TEST(UsageParseClaude, ReadsEventsTurnsSessionAndFolder) {
  // The summary line adds nothing, and the tool result supplies the session id and folder before
  // any event is seen.
  std::string text = R"({"type":"summary","summary":"x"})" "\n" +
                     claude_tool_result("2025-01-31T09:00:00Z", "big output") +
                     claude_assistant("2025-01-31T09:00:01.5Z", "msg_1", 10, 20, "claude-opus-4-1", 3, 4) +
                     claude_turn("2025-01-31T09:00:02Z", 1500);
  auto f = parse::parse_claude(text);
  EXPECT_EQ(f.source, Source::Claude);
  EXPECT_EQ(f.session_id, "s-1");
  EXPECT_EQ(f.project, "/work/p");
  EXPECT_FALSE(f.subagent);
  ASSERT_EQ(f.events.size(), 1u);
  const auto& e = f.events[0];
  // 09:00:01.5 becomes 1738314001 s and 500,000,000 ns.
  EXPECT_EQ(e.at, (event::Time{1738314001, 500000000}));
  EXPECT_EQ(e.model, "claude-opus-4-1");
  EXPECT_EQ(e.input, 10u);
  EXPECT_EQ(e.cache_write, 3u);
  EXPECT_EQ(e.cache_read, 4u);
  EXPECT_EQ(e.output, 20u);
  EXPECT_EQ(e.message_id, "msg_1");
  ASSERT_EQ(f.turns.size(), 1u);
  EXPECT_EQ(f.turns[0].duration_ms, 1500u);

  // The same text with CRLF endings must give an equal result in all its fields, not just the same
  // number of events.
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(parse::parse_claude(crlf), f);
}

TEST(UsageParseClaude, FirstLineOfAMessageIdCounts) {
  std::string text = claude_assistant("2025-01-31T09:00:00Z", "m", 1, 10) +
                     claude_assistant("2025-01-31T09:00:01Z", "m", 1, 20) +
                     claude_assistant("2025-01-31T09:00:02Z", "m", 1, 30);
  auto f = parse::parse_claude(text);
  ASSERT_EQ(f.events.size(), 1u);
  // The first line's 10 is kept, neither the last value, 30, nor the sum, 60. This holds within
  // one file; repeats across files are left to dedup_indexed.
  EXPECT_EQ(f.events[0].output, 10u);
}

TEST(UsageParseClaude, LinesThatYieldNoEvent) {
  // Wraps a raw message in an otherwise valid assistant line, so that a case below fails for what
  // its message or timestamp contains.
  auto line = [](const std::string& message, const std::string& ts = "2025-01-31T09:00:00Z") {
    return R"({"type":"assistant","timestamp":")" + ts + R"(","message":)" + message + "}\n";
  };
  // Input and output must both be present as non-negative integers: 5.0, -5 and "5" each cost the
  // line its event. So do the <synthetic> model, an absent model or usage, a time with an offset,
  // a line cut short, and a line whose JSON is an array.
  const std::string bad[] = {
      line(R"({"id":"a","model":"<synthetic>","usage":{"input_tokens":1,"output_tokens":1}})"),
      line(R"({"id":"a","model":"m","usage":{"input_tokens":5.0,"output_tokens":1}})"),
      line(R"({"id":"a","model":"m","usage":{"input_tokens":-5,"output_tokens":1}})"),
      line(R"({"id":"a","model":"m","usage":{"input_tokens":"5","output_tokens":1}})"),
      line(R"({"id":"a","model":"m","usage":{"input_tokens":5}})"),
      line(R"({"id":"a","model":"m"})"),
      line(R"({"id":"a","usage":{"input_tokens":1,"output_tokens":1}})"),
      line(R"({"id":"a","model":"m","usage":{"input_tokens":1,"output_tokens":1}})", "2025-01-31T09:15:02+01:00"),
      R"({"type":"assistant","timestamp":"2025-01-31T09:00:00Z","message":{"id":"a","model":"m","usage":{"input_tokens":1,)" "\n",
      R"(["type","assistant"])" "\n",
  };
  for (const auto& text : bad) EXPECT_TRUE(parse::parse_claude(text).events.empty()) << text;
  // Absent cache counts read as 0 and the message id is optional, unlike the input and output
  // counts.
  auto f = parse::parse_claude(line(R"({"model":"m","usage":{"input_tokens":1,"output_tokens":2}})"));
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].cache_write, 0u);
  EXPECT_EQ(f.events[0].cache_read, 0u);
  EXPECT_FALSE(f.events[0].message_id);
}

TEST(UsageParseClaude, CutLastLineAndLateSessionId) {
  // Session id and folder are filled independently, each from the first line that has it: the
  // folder from the second line, the session from the third. Later values change neither.
  std::string text = R"({"type":"user"})" "\n" R"({"type":"user","cwd":"/a"})" "\n" +
                     claude_assistant("2025-01-31T09:00:00Z", "m1", 1, 1, "m", 0, 0, "first", "/b") +
                     claude_assistant("2025-01-31T09:00:01Z", "m2", 1, 1, "m", 0, 0, "second", "/c");
  // Eighty bytes end in the middle of the object, as when a transcript is read while its last line
  // is still being written. That line gives no event and the two before it stand.
  text += claude_assistant("2025-01-31T09:00:02Z", "m3", 1, 1).substr(0, 80);
  auto f = parse::parse_claude(text);
  EXPECT_EQ(f.session_id, "first");
  EXPECT_EQ(f.project, "/a");
  EXPECT_EQ(f.events.size(), 2u);
}

TEST(UsageParseClaude, EscapedWordsAreStillRead) {
  // A line that spells its type with an escape still counts, so the quick
  // substring test never drops what a full parse would take.
  std::string text = claude_tool_result("2025-01-31T09:00:00Z", "x") +
                     R"({"type":"\u0061ssistant","timestamp":"2025-01-31T09:00:00Z","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2}}})" "\n";
  EXPECT_EQ(parse::parse_claude(text).events.size(), 1u);
}

// A line counts only when the whole of it is JSON, a key written twice
// counts by its last value, and a value of another kind is as good as absent.
TEST(UsageParseClaude, HowALineIsRead) {
  // head opens the object and ends in a comma, and good is one member without the closing brace,
  // so a case can put further keys before or after it.
  const std::string head = R"({"type":"assistant","timestamp":"2025-01-31T09:00:00Z",)";
  const std::string good = R"("message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2}})";
  struct Case {
    std::string line;
    std::size_t events;
  };
  // With a repeated key the order decides: good followed by "message":5 gives no event, and the
  // reverse gives one. 18446744073709551615, the largest 64-bit count, is accepted and one more is
  // refused, not wrapped. -0 and 1e2 are refused although their values are whole. A lone surrogate
  // or 200 nested brackets spoil the line even under a key nobody reads.
  const Case cases[] = {
      {head + good + "}", 1},
      {head + good + "} x", 0},
      {head + good + "}}", 0},
      {head + good + R"(,"message":5})", 0},
      {head + R"("message":5,)" + good + "}", 1},
      {R"({"type":"user",)" + head.substr(1) + good + "}", 1},
      {head + good + R"(,"type":"user"})", 0},
      {head + good + R"(,"timestamp":null})", 0},
      {head + R"("message":{"model":"m","usage":{"input_tokens":1,"input_tokens":"1","output_tokens":2}}})", 0},
      {head + R"("message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2},"usage":[]}})", 0},
      {head + R"("message":{"model":7,"model":"m","usage":{"input_tokens":1,"output_tokens":2}}})", 1},
      {head + R"("extra":[1,{"a":[true,null,-2.5e3,"\"]"]}],)" + good + "}", 1},
      {head + R"("message":{"model":"m","usage":{"input_tokens":18446744073709551615,"output_tokens":2}}})", 1},
      {head + R"("message":{"model":"m","usage":{"input_tokens":18446744073709551616,"output_tokens":2}}})", 0},
      {head + R"("message":{"model":"m","usage":{"input_tokens":-0,"output_tokens":2}}})", 0},
      {head + R"("message":{"model":"m","usage":{"input_tokens":1e2,"output_tokens":2}}})", 0},
      {head + good + R"(,"bad":"\ud800"})", 0},
      {head + good + R"(,"deep":)" + std::string(200, '[') + std::string(200, ']') + "}", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse::parse_claude(c.line + "\n").events.size(), c.events) << c.line;
  // The null overrides "a" on the same line and counts as absent, as does the numeric cwd, so both
  // values come from the second line.
  auto f = parse::parse_claude(R"({"cwd":5,"sessionId":"a","sessionId":null,"type":"user"})" "\n"
                               R"({"cwd":"/w","sessionId":"b","type":"user"})" "\n");
  EXPECT_EQ(f.session_id, "b");
  EXPECT_EQ(f.project, "/w");
}

// A line is read when it holds one of its format's words, which are looked
// for block by block: the lines that count must be found wherever their
// words and line feeds fall in the blocks, with short, blank and CRLF lines
// beside them, and in the last bytes of the text, which are looked at apart.
TEST(UsageParse, CountedLinesAreFoundWhereverTheyFallInTheText) {
  // Two of the lines have no message id, so they cannot be taken for repeats of each other; with
  // m1 they make three events, and the turn line makes one turn.
  const std::string claude_lines[] = {
      claude_assistant("2025-01-31T09:00:00Z", "m1", 1, 2),
      claude_turn("2025-01-31T09:00:01Z", 700),
      R"({"type":"\u0061ssistant","timestamp":"2025-01-31T09:00:02Z","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2}}})" "\n",
      // Its word among the text's last bytes.
      R"({"timestamp":"2025-01-31T09:00:03Z","message":{"model":"m","usage":{"input_tokens":1,"output_tokens":2}},"type":"assistant"})" "\n",
  };
  // The last record has its outer type at the very end, so that word too falls among the text's
  // last bytes.
  const std::string codex_lines[] = {
      codex_meta("c", "/work/p"),
      codex_context("gpt-5"),
      codex_tokens("2025-01-31T09:00:02Z", 10, 0, 1),
      R"({"timestamp":"2025-01-31T09:00:03Z","payload":{"type":"task_complete","duration_ms":900},"type":"event_msg"})" "\n",
  };
  auto crlf = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  // Each step lengthens the filler by one byte and so moves the lines after it to new offsets.
  for (std::size_t shift = 0; shift < 70; ++shift) {
    // Filler of `shift` bytes: a short line, a blank one, then a tool result.
    const std::string filler = "{}\n\n  \n" + claude_tool_result("2025-01-31T08:00:00Z", std::string(shift, 'x'));
    for (bool windows : {false, true}) {
      for (bool last_feed : {true, false}) {
        // Endings are converted first and trimmed second, so that without a last feed the carriage
        // return goes as well.
        auto finish = [&](std::string text) {
          if (windows) text = crlf(text);
          if (!last_feed) text.erase(text.find_last_not_of("\r\n") + 1);
          return text;
        };
        std::string claude = filler;
        // Zero to three blank lines before each line vary the gaps between the lines, not just the
        // offset of the first.
        for (const auto& line : claude_lines) claude += std::string(shift % 4, '\n') + line;
        auto f = parse::parse_claude(finish(claude));
        EXPECT_EQ(f.events.size(), 3u) << shift << windows << last_feed;
        EXPECT_EQ(f.turns.size(), 1u) << shift << windows << last_feed;
        EXPECT_EQ(f.session_id, "s-1");

        std::string codex;
        // The filler stands before each record here, so its length shifts later records by a
        // multiple of shift. It is a Claude line and must add nothing to a Codex result.
        for (const auto& line : codex_lines) codex += filler + line;
        auto c = parse::parse_codex(finish(codex));
        EXPECT_EQ(c.session_id, "c") << shift << windows << last_feed;
        EXPECT_EQ(c.events.size(), 1u) << shift << windows << last_feed;
        EXPECT_EQ(c.turns.size(), 1u) << shift << windows << last_feed;
      }
    }
  }
}

// Bytes that are not UTF-8 read as if the whole text had been mended first,
// wherever they stand: in a line that is passed over, in one that is read,
// or cut short at a line's end.
TEST(UsageParse, InvalidBytesReadAsTheMendedText) {
  // The bytes cover several kinds of bad UTF-8: \xff and \xfe, which never occur, sequences cut
  // short such as \xc3 before a quote, an encoded surrogate, an overlong form, and a code point
  // above U+10FFFF. "gpt-\xfe" and "5" are separate literals because the 5 would otherwise be read
  // as part of the hex escape.
  const std::string texts[] = {
      claude_tool_result("2025-01-31T08:00:00Z", "bad \xff\xfe bytes") +
          claude_assistant("2025-01-31T09:00:00Z", "m\xff", 1, 2, "model-\xc3") + claude_turn("2025-01-31T09:00:01Z", 5),
      "\xe2\x82\n" + claude_assistant("2025-01-31T09:00:00Z", "m1", 1, 2, "m", 0, 0, "s-\xed\xa0\x80", "/w\xf0\x9f"),
      claude_assistant("2025-01-31T09:00:00Z", "m1", 1, 2).substr(0, 120) + "\xc0\xaf\n" +
          claude_assistant("2025-01-31T09:00:00Z", "m2", 1, 2) + "\xf4\x90\x80\x80",
      codex_meta("c\xff", "/work/\x80p") + codex_context("gpt-\xfe" "5") + codex_tokens("2025-01-31T09:00:02Z", 10, 0, 1) +
          "\xc3\n" + codex_done("2025-01-31T09:00:03Z", 900),
  };
  for (const auto& text : texts) {
    const std::string mended = platform::utf8::lossy(text);
    // Both parsers get each text, including the other format's, because passed-over lines must
    // also read alike.
    EXPECT_EQ(parse::parse_claude(text), parse::parse_claude(mended)) << text;
    EXPECT_EQ(parse::parse_codex(text), parse::parse_codex(mended)) << text;
  }
  auto f = parse::parse_claude(texts[0]);
  ASSERT_EQ(f.events.size(), 1u);
  // The cut sequence becomes one U+FFFD, and the line still counts.
  EXPECT_EQ(f.events[0].model, "model-\xEF\xBF\xBD");
  EXPECT_EQ(parse::parse_codex(texts[3]).events.size(), 1u);
}

TEST(UsageParseCodex, HowALineIsRead) {
  // Session and model are set up first, since a token count without a known model gives no event.
  const std::string start = codex_meta("sess", "/work/p") + codex_context("gpt-5");
  // info is pasted in unchecked, so a case can close it and add a second "info" key, as the two
  // cases with null do.
  auto tokens = [](const std::string& info) {
    return R"({"timestamp":"2025-01-31T09:00:02Z","type":"event_msg","payload":{"type":"token_count","info":)" + info +
           "}}\n";
  };
  const std::string totals = R"({"total_token_usage":{"input_tokens":10,"cached_input_tokens":4,"output_tokens":1}})";
  struct Case {
    std::string line;
    std::size_t events;
  };
  // Again the last value of a repeated key counts: totals followed by null give nothing, null
  // followed by totals gives an event. An output of 1.5 replaces the valid 1 and the count is
  // dropped.
  const Case cases[] = {
      {tokens(totals), 1},
      {tokens(totals + R"(,"info":null)"), 0},
      {tokens(R"(null,"info":)" + totals), 1},
      {tokens(R"({"total_token_usage":{"input_tokens":10,"cached_input_tokens":4,"output_tokens":1},"total_token_usage":1})"), 0},
      {tokens(R"({"total_token_usage":{"input_tokens":10,"cached_input_tokens":4,"output_tokens":1,"output_tokens":1.5}})"), 0},
      {tokens(totals).substr(0, 60) + "\n", 0},
      {R"({"timestamp":"2025-01-31T09:00:02Z","type":"event_msg","payload":[]})" "\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse::parse_codex(start + c.line).events.size(), c.events) << c.line;
  // A context whose payload is not an object changes nothing, and neither does
  // a model of another kind.
  auto f = parse::parse_codex(codex_meta("sess", "/work/p") + R"({"type":"turn_context","payload":"x"})" "\n" +
                              R"({"type":"turn_context","payload":{"model":5}})" "\n" + tokens(totals));
  // Neither context supplied a model, so the valid totals after them yield nothing.
  EXPECT_TRUE(f.events.empty());
}

// Each event is the difference from the totals before it, with the cached part taken out of the
// input. From 100/40/10 to 150/70/12, input grows by 50 and cached by 30, which gives 20, 30 and
// 2.
TEST(UsageParseCodex, TotalsBecomeDeltas) {
  struct Case {
    std::vector<std::array<std::uint64_t, 3>> totals;
    std::vector<std::array<std::uint64_t, 3>> events;  // input, cache read, output
  };
  // Unchanged totals give no event. Totals that fall, from 100/40/10 to 30/0/5, are counted in
  // full as a new start. In the last case cached grows by 15 but input by only 10, so the input is
  // held at 0 and does not wrap below it.
  const Case cases[] = {
      {{{100, 40, 10}, {150, 70, 12}}, {{60, 40, 10}, {20, 30, 2}}},
      {{{100, 40, 10}, {100, 40, 10}, {30, 0, 5}}, {{60, 40, 10}, {30, 0, 5}}},
      {{{100, 10, 5}, {110, 25, 6}}, {{90, 10, 5}, {0, 15, 1}}},
  };
  for (const Case& c : cases) {
    std::string text = codex_meta("sess", "/work/p") + codex_context("gpt-5-codex");
    for (auto [in, cached, out] : c.totals) text += codex_tokens("2025-01-31T09:00:02Z", in, cached, out);
    auto f = parse::parse_codex(text);
    // The sizes must match before the loop indexes both lists.
    ASSERT_EQ(f.events.size(), c.events.size());
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(f.events[i].input, c.events[i][0]) << i;
      EXPECT_EQ(f.events[i].cache_read, c.events[i][1]) << i;
      EXPECT_EQ(f.events[i].output, c.events[i][2]) << i;
      EXPECT_EQ(f.events[i].cache_write, 0u);
      EXPECT_EQ(f.events[i].model, "gpt-5-codex");
      EXPECT_FALSE(f.events[i].message_id);
    }
  }
}

// Totals seen before a model is known give no event but still become the base for the next
// difference: 150 - 100 = 50 input and 20 - 10 = 10 output. Without that base the event would have
// 110 input and 20 output.
TEST(UsageParseCodex, CountBeforeTheFirstContextIsNotCountedLater) {
  std::string text = codex_meta("sess", "/work/p") + codex_tokens("2025-01-31T09:00:02Z", 100, 40, 10) +
                     codex_context("gpt-5") + codex_tokens("2025-01-31T09:00:03Z", 150, 40, 20) +
                     codex_done("2025-01-31T09:00:04Z", 4000);
  auto f = parse::parse_codex(text);
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0].input, 50u);
  EXPECT_EQ(f.events[0].output, 10u);
  ASSERT_EQ(f.turns.size(), 1u);
  EXPECT_EQ(f.turns[0].duration_ms, 4000u);
}

TEST(UsageParseCodex, FirstSessionMetaWinsOverLaterOnesAndContexts) {
  // The context comes first and names a folder, yet the first session_meta replaces it, while the
  // second one changes nothing.
  std::string text = codex_context("gpt-5", "/from-context") + codex_meta("one", "/first") +
                     codex_meta("two", "/second");
  auto f = parse::parse_codex(text);
  EXPECT_EQ(f.session_id, "one");
  EXPECT_EQ(f.project, "/first");
  // With no session_meta the first context's folder is used, and the session id stays absent.
  auto only_context = parse::parse_codex(codex_context("gpt-5", "/ctx") + codex_context("gpt-5", "/ctx2"));
  EXPECT_EQ(only_context.project, "/ctx");
  EXPECT_FALSE(only_context.session_id);
}

}  // namespace
