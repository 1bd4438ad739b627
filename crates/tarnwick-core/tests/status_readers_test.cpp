// The readers a status pass builds on: Claude Code transcripts and Codex
// rollouts, the pane readings (trust prompt, rewound input box), the review
// guard and the branch comparison on real git, and one tmux listing per server.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <tarnwick_core/supervision/claude_pane.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/metrics/git.hpp>
#include <tarnwick_core/review/review_guard.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/supervision/trust_pane.hpp>

namespace {

namespace fs = std::filesystem;
namespace metrics = tarnwick_core::metrics;
using metrics::TurnOpen;
using tarnwick_core::model::Agent;

// mkdtemp fills in the X's of the template, which therefore has to be a writable array, and
// creates a folder of its own for each instance. The destructor ignores removal errors so that it
// cannot throw.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tw-status-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Existing content is replaced, which the branch tests use to turn "one" into "two". The temporary
// stream is closed at the end of the statement, before any reader or git command looks at the
// file.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The text is put into the JSON as it stands, so it must hold no quotes or backslashes. With
// `human` false the origin field is left out altogether.
std::string user(const std::string& text, bool human = true) {
  std::string origin = human ? R"(,"origin":{"kind":"human"})" : "";
  return R"({"type":"user")" + origin + R"(,"message":{"role":"user","content":")" + text + "\"}}\n";
}
// `stop` is raw JSON: a caller passes the quotes along with the word, or a bare null.
std::string assistant(const std::string& stop, const std::string& text = "ok") {
  return R"({"type":"assistant","message":{"model":"m","stop_reason":)" + stop +
         R"(,"content":[{"type":"text","text":")" + text + "\"}]}}\n";
}

TEST(ClaudeTranscript, TheTurnAndThePendingPromptFollowTheLastConversationalRecord) {
  struct Case {
    const char* name;
    std::string text;
    TurnOpen turn;
    std::optional<std::string> prompt;
    // True while a prompt is the newest record that counts; a reply, a tool result or an
    // interruption after it makes it false.
    bool spoke_last;
  };
  // This has the type `user` but nobody typed it. It opens a closed turn again and leaves the
  // pending prompt as it was.
  const std::string tool_result =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1"}]}})" "\n";
  // The ignored records are chosen so that counting them would show. The sidechain record is
  // marked human and would reopen the closed turn with the prompt "sub"; the meta reply says
  // end_turn and would close the open one. An interruption closes the turn but does not replace
  // the prompt "a".
  const std::vector<Case> cases = {
      {"empty", "", TurnOpen::Undetermined, std::nullopt, false},
      {"prompt only", user("fix it"), TurnOpen::Open, "fix it", true},
      {"answered", user("fix it") + assistant("\"end_turn\""), TurnOpen::Closed, "fix it", false},
      {"tool call still open", user("fix it") + assistant("\"tool_use\""), TurnOpen::Open, "fix it", false},
      {"null stop reason is not finished", user("a") + assistant("null"), TurnOpen::Open, "a", false},
      {"tool result keeps working", user("a") + assistant("\"end_turn\"") + tool_result, TurnOpen::Open, "a", false},
      {"interrupted", user("a") + user("[Request interrupted by user]", false), TurnOpen::Closed, "a", false},
      {"sidechain ignored",
       user("a") + assistant("\"end_turn\"") +
           R"({"type":"user","isSidechain":true,"origin":{"kind":"human"},"message":{"content":"sub"}})" "\n",
       TurnOpen::Closed, "a", false},
      {"meta ignored", user("a") + R"({"type":"assistant","isMeta":true,"message":{"stop_reason":"end_turn"}})" "\n",
       TurnOpen::Open, "a", true},
      {"broken lines skipped", user("a") + "{not json\n[1,2]\n", TurnOpen::Open, "a", true},
      {"crlf lines", "{\"type\":\"user\",\"origin\":{\"kind\":\"human\"},\"message\":{\"content\":\"b\"}}\r\n",
       TurnOpen::Open, "b", true},
  };
  for (const Case& c : cases) {
    metrics::AgentMetrics m = metrics::claude::parse(c.text);
    EXPECT_EQ(m.turn_open, c.turn) << c.name;
    EXPECT_EQ(m.last_user_text, c.prompt) << c.name;
    EXPECT_EQ(m.user_spoke_last, c.spoke_last) << c.name;
    // `parsed` is expected for the empty text too: it tells that the parser ran, not that it found
    // a turn.
    EXPECT_TRUE(m.parsed) << c.name;
  }
}

// The payload is raw JSON. The fixed timestamp matters as well, because it becomes the turn key
// when a start event has no turn id.
std::string event(const std::string& payload) {
  return R"({"timestamp":"2026-01-01T00:00:00Z","type":"event_msg","payload":)" + payload + "}\n";
}

TEST(CodexRollout, RootTurnsOpenAndCloseAndCarryTheirError) {
  struct Case {
    const char* name;
    std::string text;
    TurnOpen turn;
    std::optional<std::string> error;
  };
  const std::string started = event(R"({"type":"task_started","turn_id":"1"})");
  // A child turn is known by a root_turn_id that differs from its turn_id, and neither its start
  // nor its end touches the result. With both ids "r" the turn is the root itself and counts. An
  // error lasts until the next root turn starts: after "x" and a new start it is absent.
  const std::vector<Case> cases = {
      {"nothing", "", TurnOpen::Undetermined, std::nullopt},
      {"started", started, TurnOpen::Open, std::nullopt},
      {"complete", started + event(R"({"type":"task_complete","turn_id":"1"})"), TurnOpen::Closed, std::nullopt},
      {"aborted with error", started + event(R"({"type":"turn_aborted","error":{"message":"quota"}})"),
       TurnOpen::Closed, "quota"},
      {"next turn clears the error",
       started + event(R"({"type":"task_complete","error":{"message":"x"}})") + started, TurnOpen::Open,
       std::nullopt},
      {"a child turn's end is ignored",
       started + event(R"({"type":"task_complete","turn_id":"c","root_turn_id":"1"})"), TurnOpen::Open,
       std::nullopt},
      {"a child turn's start is ignored",
       started + event(R"({"type":"task_complete","turn_id":"1"})") +
           event(R"({"type":"task_started","turn_id":"c","root_turn_id":"1"})"),
       TurnOpen::Closed, std::nullopt},
      {"the root turn names itself",
       event(R"({"type":"task_started","turn_id":"r","root_turn_id":"r"})"), TurnOpen::Open, std::nullopt},
  };
  for (const Case& c : cases) {
    metrics::AgentMetrics m = metrics::codex::parse(c.text);
    EXPECT_EQ(m.turn_open, c.turn) << c.name;
    EXPECT_EQ(m.turn_error, c.error) << c.name;
  }
}

// Records shaped like Claude Code's own: ids, parents, timestamps, and the
// fields the readers pass over ("isSidechain" only where it is true).
std::string claude_record(const std::string& type, const std::string& uuid, const std::string& body,
                          const std::string& extra = "") {
  // An empty id drops the whole field instead of writing an empty string, which is how the test
  // for records without an id gets its input.
  std::string id = uuid.empty() ? "" : R"("uuid":")" + uuid + R"(",)";
  // `extra` is placed directly before the type, so each fragment must end with its own comma. The
  // last digit of the seconds is the id's length modulo 10: an id of 36 characters gives 10:00:06,
  // no id gives 10:00:00. Records with full ids therefore share one stamp, and tests about time
  // must set their own.
  return R"({"parentUuid":null,"userType":"external","cwd":"/work/site","sessionId":"c0ffee00-0000-4000-8000-000000000001","version":"2.1.110","gitBranch":"main",)" +
         extra + R"("type":")" + type + R"(","message":)" + body + "," + id +
         R"("timestamp":"2026-12-17T10:00:0)" + std::to_string(uuid.size() % 10) + R"(.000Z"})" "\n";
}
// Without `extra` there is no origin field, and the reader still takes the record as a prompt that
// opens a turn.
std::string claude_prompt(const std::string& uuid, const std::string& text, const std::string& extra = "") {
  return claude_record("user", uuid, R"({"role":"user","content":")" + text + "\"}", extra);
}
// As in `assistant`, `stop` is raw JSON and brings its own quotes.
std::string claude_reply(const std::string& uuid, const std::string& stop, const std::string& text) {
  return claude_record("assistant", uuid,
                       R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-opus-4","stop_reason":)" +
                           stop + R"(,"content":[{"type":"text","text":")" + text + R"("}],"usage":{"input_tokens":3}})");
}
// The content is a list with a tool_result block rather than text, which keeps this `user` record
// from being read as a new prompt.
std::string claude_tool_result(const std::string& uuid) {
  return claude_record("user", uuid,
                       R"({"role":"user","content":[{"tool_use_id":"toolu_01","type":"tool_result","content":"ok"}]})",
                       R"("toolUseResult":{"stdout":"ok"},)");
}

// The turn's key is the id of the prompt that opened it: the same however
// much of the turn follows, whether the file is read again or its head cut.
TEST(ClaudeTranscript, TheTurnKeyIsThePromptsOwnId) {
  const std::string first = claude_prompt("11111111-aaaa-4aaa-8aaa-000000000001", "add the login page");
  // A reply, a tool result and a final reply, without the prompt that opened them, so the same
  // piece can follow any prompt or stand for a file whose head is gone.
  const std::string turn = claude_reply("22222222-aaaa-4aaa-8aaa-000000000002", "\"tool_use\"", "Reading.") +
                           claude_tool_result("33333333-aaaa-4aaa-8aaa-000000000003") +
                           claude_reply("44444444-aaaa-4aaa-8aaa-000000000004", "\"end_turn\"", "Done.");
  const std::string second = claude_prompt("55555555-aaaa-4aaa-8aaa-000000000005", "now the logout");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> key;
  };
  // With the head cut away, the first replies belong to a prompt that is no longer there and give
  // no key. The next prompt sets the key ending in 05, and the replies after it leave it alone.
  // Interruptions, queued prompts, meta records, summaries and sidechains all have ids of their
  // own here, so taking one of them by mistake would show as a different key.
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"a reply alone opens no turn", claude_reply("44444444-aaaa-4aaa-8aaa-000000000004", "\"end_turn\"", "hi"),
       std::nullopt},
      {"the prompt", first, "11111111-aaaa-4aaa-8aaa-000000000001"},
      {"replies and tool results stay in the turn", first + turn, "11111111-aaaa-4aaa-8aaa-000000000001"},
      {"the next prompt", first + turn + second, "55555555-aaaa-4aaa-8aaa-000000000005"},
      {"the head cut away", turn + second + turn, "55555555-aaaa-4aaa-8aaa-000000000005"},
      {"an interruption ends the turn it is in",
       first + claude_prompt("66666666-aaaa-4aaa-8aaa-000000000006", "[Request interrupted by user]"),
       "11111111-aaaa-4aaa-8aaa-000000000001"},
      {"a prompt the agent queued itself",
       first + claude_prompt("77777777-aaaa-4aaa-8aaa-000000000007", "ping", R"("origin":{"kind":"channel"},)"),
       "11111111-aaaa-4aaa-8aaa-000000000001"},
      {"a prompt marked human", claude_prompt("88888888-aaaa-4aaa-8aaa-000000000008", "go", R"("origin":{"kind":"human"},)"),
       "88888888-aaaa-4aaa-8aaa-000000000008"},
      {"meta and summaries open no turn",
       first + claude_prompt("99999999-aaaa-4aaa-8aaa-000000000009", "caveat", R"("isMeta":true,)") +
           claude_prompt("aaaaaaaa-aaaa-4aaa-8aaa-00000000000a", "summary", R"("isCompactSummary":true,)"),
       "11111111-aaaa-4aaa-8aaa-000000000001"},
      {"a sidechain's prompt is its own",
       first + claude_prompt("bbbbbbbb-aaaa-4aaa-8aaa-00000000000b", "sub", R"("isSidechain":true,)"),
       "11111111-aaaa-4aaa-8aaa-000000000001"},
      {"no id: the timestamp", claude_prompt("", "old file"), "2026-12-17T10:00:00.000Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(metrics::claude::parse(c.text).turn_key, c.key) << c.name;
    // Parsing twice must give the same key, which rules out one made from a counter, the clock or
    // an address.
    EXPECT_EQ(metrics::claude::parse(c.text).turn_key, metrics::claude::parse(c.text).turn_key) << c.name;
  }
}

// The time the current turn opened: the stamp of the record that opened
// it, kept through the replies, tool results and child turns that follow.
TEST(AgentTranscripts, TheTurnStartsAtTheStampOfTheRecordThatOpenedIt) {
  // The searched text is 13 characters long, so `at` is the first character of the value, and the
  // replacement runs up to the closing quote. The old and new stamps may differ in length, but the
  // record must have the field.
  const auto stamped = [](std::string record, std::string_view stamp) {
    const std::size_t at = record.find(R"("timestamp":")") + 13;
    return record.replace(at, record.find('"', at) - at, stamp);
  };
  const std::string first = stamped(claude_prompt("11111111-aaaa-4aaa-8aaa-000000000001", "add the login page"), "2026-12-17T10:00:00.000Z");
  const std::string reply = stamped(claude_reply("22222222-aaaa-4aaa-8aaa-000000000002", "\"tool_use\"", "Reading."), "2026-12-17T10:05:00.000Z");
  const std::string result = stamped(claude_tool_result("33333333-aaaa-4aaa-8aaa-000000000003"), "2026-12-17T10:06:00.000Z");
  const std::string second = stamped(claude_prompt("55555555-aaaa-4aaa-8aaa-000000000005", "now the logout"), "2026-12-17T11:00:00.000Z");
  EXPECT_EQ(metrics::claude::parse(reply).turn_started_at, std::nullopt);
  // The later stamps, 10:05 and 10:06, belong to the reply and the tool result and do not move the
  // start.
  EXPECT_EQ(metrics::claude::parse(first + reply + result).turn_started_at, "2026-12-17T10:00:00.000Z");
  // The second prompt moves the start from 10:00 to 11:00, and the reply that follows it changes
  // nothing.
  EXPECT_EQ(metrics::claude::parse(first + reply + second + reply).turn_started_at, "2026-12-17T11:00:00.000Z");

  const std::string opened = stamped(event(R"({"type":"task_started","turn_id":"t-1"})"), "2026-12-17T12:00:00Z");
  // The child starts a minute after its root and names it in root_turn_id, so the start must stay
  // at 12:00.
  const std::string child = stamped(event(R"({"type":"task_started","turn_id":"c-1","root_turn_id":"t-1"})"), "2026-12-17T12:01:00Z");
  const std::string said = stamped(event(R"({"type":"agent_message","message":"Done."})"), "2026-12-17T12:02:00Z");
  EXPECT_EQ(metrics::codex::parse(said).turn_started_at, std::nullopt);
  EXPECT_EQ(metrics::codex::parse(opened + child + said).turn_started_at, "2026-12-17T12:00:00Z");
}

// A summary is written as a `user` record with a flag. Its text goes to `compaction_summary`, and
// each later summary replaces the one before.
TEST(ClaudeTranscript, TheLatestCompactionSummaryIsKept) {
  const std::string first = claude_prompt("11111111-aaaa-4aaa-8aaa-000000000001", "add the login page");
  EXPECT_FALSE(metrics::claude::parse(first).compaction_summary);
  const std::string one = claude_prompt("aaaaaaaa-aaaa-4aaa-8aaa-00000000000a", "We added the page.", R"("isCompactSummary":true,)");
  const std::string two = claude_prompt("cccccccc-aaaa-4aaa-8aaa-00000000000c", "Then the logout.", R"("isCompactSummary":true,)");
  EXPECT_EQ(metrics::claude::parse(first + one).compaction_summary, "We added the page.");
  EXPECT_EQ(metrics::claude::parse(first + one + two).compaction_summary, "Then the logout.");
}

TEST(CodexRollout, TheTurnKeyIsTheRootTurnsId) {
  // The session has an id of its own in this record; it must not be taken for a turn's key, so a
  // file with nothing else gives none.
  const std::string meta =
      R"({"timestamp":"2026-12-17T10:00:00.000Z","type":"session_meta","payload":{"id":"0199aaaa-bbbb-7ccc-8ddd-000000000001","cwd":"/work/site","originator":"codex_cli_rs","cli_version":"0.46.0"}})" "\n";
  const std::string first = event(R"({"type":"task_started","turn_id":"t-1","model_context_window":272000})") +
                            event(R"({"type":"user_message","message":"add the login page","images":[]})") +
                            event(R"({"type":"agent_message","message":"Done."})") +
                            event(R"({"type":"task_complete","turn_id":"t-1","last_agent_message":"Done."})");
  const std::string second = event(R"({"type":"task_started","turn_id":"t-2"})");
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> key;
  };
  // Cutting the first line of `first` removes the start of t-1 but leaves its messages and its
  // end; the start of t-2 then gives the key. When a start has no turn id the record's timestamp
  // stands in, and when that is absent too there is no key, though a turn did start.
  const std::vector<Case> cases = {
      {"no turn yet", meta, std::nullopt},
      {"a finished turn", meta + first, "t-1"},
      {"the next turn", meta + first + second, "t-2"},
      {"the head cut away", first.substr(first.find('\n') + 1) + second, "t-2"},
      {"a child turn is not the session's",
       meta + first + event(R"({"type":"task_started","turn_id":"c-1","root_turn_id":"t-1"})"), "t-1"},
      {"no turn id: the timestamp", event(R"({"type":"task_started"})"), "2026-01-01T00:00:00Z"},
      {"neither", R"({"type":"event_msg","payload":{"type":"task_started"}})" "\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(metrics::codex::parse(c.text).turn_key, c.key) << c.name;
}

TEST(CodexRollout, FindRolloutWalksTheTreeAndSkipsLinks) {
  TempDir tmp;
  const std::string id = "0199aaaa-bbbb-7ccc-8ddd-eeeeeeeeeeee";
  EXPECT_EQ(metrics::codex::find_rollout(tmp.path / "absent", id).error().kind, metrics::MetricsErrorKind::NotFound);
  write(tmp.path / "elsewhere" / ("rollout-2026-x-" + id + ".jsonl"), "{}");
  fs::create_directories(tmp.path / "sessions" / "2026");
  // The link's name fits the searched pattern and its target is a regular file, so only the rule
  // against following links keeps it from being found.
  fs::create_symlink(tmp.path / "elsewhere" / ("rollout-2026-x-" + id + ".jsonl"),
                     tmp.path / "sessions" / "2026" / ("rollout-link-" + id + ".jsonl"));
  auto missing = metrics::codex::find_rollout(tmp.path / "sessions", id);
  ASSERT_FALSE(missing);
  // When nothing matches, the error carries the pattern that was searched for, with the stars as
  // plain text, and not the path of a file.
  EXPECT_EQ(missing.error().path, tmp.path / "sessions" / "**" / ("rollout-*-" + id + ".jsonl"));
  // The real file lies two folders below the link, so finding it also proves that the search goes
  // down through the date folders.
  const fs::path real = tmp.path / "sessions" / "2026" / "01" / "02" / ("rollout-2026-01-02T10-00-00-" + id + ".jsonl");
  write(real, "{}");
  EXPECT_EQ(metrics::codex::find_rollout(tmp.path / "sessions", id), real);
}

TEST(ClaudeTranscript, TheFolderNameIsTheRealPathWithOneDashPerCharacter) {
  TempDir tmp;
  fs::create_directories(tmp.path / "my.app");
  fs::create_symlink(tmp.path / "my.app", tmp.path / "link");
  // The expected name is made from the target, not from the link, so the two agree only if the
  // link is resolved before encoding.
  const std::string encoded = metrics::claude::encode_text((tmp.path / "my.app").string());
  EXPECT_EQ(metrics::claude::cwd_folder(tmp.path / "link"), encoded);
  // The slash, the space and the dot each become a dash. The last letter takes two bytes in UTF-8
  // but is one character and gives one dash, so the result ends in two dashes and not three.
  EXPECT_EQ(metrics::claude::encode_text("/srv/my app.\xC3\xA9"), "-srv-my-app--");
  // A path that does not exist cannot be resolved and is encoded as it was written.
  EXPECT_EQ(metrics::claude::cwd_folder("/no/such/x.y"), "-no-such-x-y");
  EXPECT_EQ(metrics::claude::transcript_path_in("/p", "/no/such", "abc"), fs::path("/p/-no-such/abc.jsonl"));
}

TEST(TrustPane, BothMarkersAmongTheLastTwelveNonBlankLines) {
  std::string cursor = "Workspace\n[a] Trust this workspace\n\n[q] Quit\n";
  std::string scrolled = cursor;
  // Thirteen more non-blank lines fill the window of twelve completely, so both markers fall out
  // of it. Blank lines do not use up any of the twelve.
  for (int i = 0; i < 13; ++i) scrolled += "output\n";
  struct Case {
    const char* name;
    Agent agent;
    std::string pane;
    bool trust;
  };
  // One marker is not enough, as the half Gemini prompt shows, and the markers belong to their
  // agent: Antigravity's prompt is not a trust prompt when the pane is Gemini's.
  const std::vector<Case> cases = {
      {"cursor", Agent::Cursor, cursor, true},
      {"cursor scrolled away", Agent::Cursor, scrolled, false},
      {"gemini", Agent::Gemini, "1. Trust folder (x)\n2. Don't trust\n", true},
      {"gemini half", Agent::Gemini, "1. Trust folder (x)\n", false},
      {"antigravity", Agent::Antigravity, "Yes, I trust this folder\nNo, exit\n", true},
      {"markers of another agent", Agent::Gemini, "Yes, I trust this folder\nNo, exit\n", false},
      {"claude never", Agent::ClaudeCode, cursor, false},
  };
  for (const Case& c : cases) EXPECT_EQ(tarnwick_core::trust_pane::trust_prompt(c.agent, c.pane), c.trust) << c.name;
}

TEST(ClaudePane, TheInputBoxHoldsThePromptAgain) {
  using tarnwick_core::claude_pane::Rewound;
  // Builds a pane with some history, a line that may be empty, the input box between its two
  // edges, and the hint line below. The cases vary only the line above and the text in the box.
  auto screen = [](const std::string& above, const std::string& box) {
    return "history\n" + above + "\n\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\n\xE2\x9D\xAF " + box +
           "\n\xE2\x94\x80\xE2\x94\x80\n  ? for shortcuts\n";
  };
  // Exactly 40 characters long, so that the cases can stand on both sides of the limit: nine
  // characters of it in the box are too few, ten are enough.
  const std::string forty = "please refactor the login module quickly";
  struct Case {
    const char* name;
    std::string pane;
    std::string expected;
    Rewound answer;
  };
  // No and CannotTell are different answers. No means the box was read and does not show the
  // prompt at rest, as with other text or a spinner above it. CannotTell means there was no box to
  // rely on: none on the screen, one without its edge, or the detailed transcript in view, even
  // when the words would match.
  const std::vector<Case> cases = {
      {"same words collapsed", screen("", "fix   the bug"), "fix\nthe  bug", Rewound::Yes},
      {"short prompt whole", screen("", "hello"), "hello", Rewound::Yes},
      {"nine of forty", screen("", forty.substr(0, 9)), forty, Rewound::No},
      {"ten of forty", screen("", forty.substr(0, 10)), forty, Rewound::Yes},
      {"other text", screen("", "something else"), forty, Rewound::No},
      {"empty expected", screen("", "hello"), "", Rewound::No},
      {"spinner above", screen("\xE2\x9C\xBB Thinking\xE2\x80\xA6 (3s)", "hello"), "hello", Rewound::No},
      {"detailed transcript", screen("", "hello") + "Showing detailed transcript\n", "hello", Rewound::CannotTell},
      {"no box", "just output\n", "hello", Rewound::CannotTell},
      {"box without an edge", "text\n\xE2\x9D\xAF hello\n", "hello", Rewound::CannotTell},
  };
  for (const Case& c : cases) EXPECT_EQ(tarnwick_core::claude_pane::rewound(c.pane, c.expected), c.answer) << c.name;
  // Both ends are trimmed and each run of white space becomes one space. This lets a prompt typed
  // over two lines match the same words in the box.
  EXPECT_EQ(tarnwick_core::claude_pane::collapse("  a \n\t b  "), "a b");
}

TEST(ReviewGuard, UnsafeKeysByTheirParts) {
  using tarnwick_core::review_guard::is_unsafe_key;
  using tarnwick_core::review_guard::is_unsafe_push_key;
  // The two answers are kept apart because a push is judged more strictly: in this table every key
  // refused for review is refused for a push as well, and some, such as credential.helper, only
  // for a push.
  struct Case {
    const char* key;
    bool review;
    bool push;
  };
  // A key is split into its section, an optional middle part and its last name. The middle may
  // contain dots, as in filter.a.b.smudge, and its presence matters: core.worktree is refused but
  // core.x.worktree is not, and merge.ours.driver is refused but merge.driver is not. Letter case
  // in section and name makes no difference.
  const std::vector<Case> cases = {
      {"core.worktree", true, true},       {"CORE.WorkTree", true, true},
      {"core.x.worktree", false, false},   {"merge.driver", false, false},
      {"merge.ours.driver", true, true},   {"filter.lfs.clean", true, true},
      {"filter.a.b.smudge", true, true},   {"branch.main.mergeoptions", true, true},
      {"user.name", false, false},         {"nodot", false, false},
      {"credential.helper", false, true},  {"core.sshCommand", false, true},
      {"url.x.insteadOf", false, true},    {"remote.origin.pushurl", false, true},
      {"remote.origin.url", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_unsafe_key(c.key), c.review) << c.key;
    EXPECT_EQ(is_unsafe_push_key(c.key), c.push) << c.key;
  }
  // Each line is a scope, a tab and a key. The global filter.lfs.clean would be unsafe by its name
  // but is passed over for its scope, and user.name is harmless. The worktree line is the first
  // that counts, with its carriage return removed; the line without a tab is skipped.
  const std::string listing = "global\tfilter.lfs.clean\nlocal\tuser.name\nworktree\tmerge.x.driver\r\nbad line\n";
  EXPECT_EQ(tarnwick_core::review_guard::first_unsafe_key(listing), "merge.x.driver");
}

// A repository with one commit on main and a session branch checked out.
class BranchChanges : public ::testing::Test {
 protected:
  // HOME points into the temporary folder and the system configuration is switched off, so the
  // settings of the machine cannot change what git does here. That also leaves git without a user,
  // so the name and address for the commits are set in the repository. The new branch starts on
  // the same commit as main, with no difference between them.
  void SetUp() override {
    ::setenv("HOME", tmp_.path.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo_ = tmp_.path / "repo";
    fs::create_directories(repo_);
    git({"init", "-q", "-b", "main"});
    git({"config", "user.email", "t@example.invalid"});
    git({"config", "user.name", "t"});
    write(repo_ / "a.txt", "one\n");
    git({"add", "a.txt"});
    git({"commit", "-qm", "first"});
    git({"checkout", "-qb", "session"});
  }
  // A failed ASSERT ends this helper only, not the test or SetUp that called it.
  void git(const std::vector<std::string>& args) { ASSERT_TRUE(tarnwick_core::git::git_in(repo_, args)) << args[0]; }
  TempDir tmp_;
  fs::path repo_;
};

TEST_F(BranchChanges, CommittedUntrackedAndNetZeroWork) {
  // The result is compared with false rather than negated, so an error does not pass for "no
  // changes".
  EXPECT_EQ(metrics::git::branch_has_changes(repo_, "main"), false);
  write(repo_ / "new.txt", "x\n");
  EXPECT_EQ(metrics::git::branch_has_changes(repo_, "main"), true);  // untracked only
  git({"add", "new.txt"});
  git({"commit", "-qm", "add"});
  EXPECT_EQ(metrics::git::branch_has_changes(repo_, "main"), true);  // committed, clean worktree
  // After this the branch is two commits ahead of main, but its files are the same again. The
  // answer comes from the content, not from the number of commits.
  git({"rm", "-q", "new.txt"});
  git({"commit", "-qm", "remove"});
  EXPECT_EQ(metrics::git::branch_has_changes(repo_, "main"), false);  // commits that add nothing
}

TEST_F(BranchChanges, AnUnsafeConfigurationIsRefusedBeforeItsDriverRuns) {
  // Both drivers would create this file if git ran them, so its absence at the end is the proof
  // that neither did.
  const fs::path marker = tmp_.path / "ran";
  // The `cat` at the end passes the content through, so a driver that did run would work normally
  // and be noticed only by the marker.
  git({"config", "diff.evil.textconv", "touch " + marker.string() + "; cat"});
  git({"config", "filter.evil.clean", "touch " + marker.string() + "; cat"});
  // The attributes that tie the drivers to *.txt are written after the last git command of the
  // test's own, so the preparation cannot run a driver and create the marker itself.
  write(repo_ / ".gitattributes", "*.txt filter=evil diff=evil\n");
  // A changed tracked file gives git a reason to call the clean filter when it compares the
  // working tree.
  write(repo_ / "a.txt", "two\n");
  auto checked = tarnwick_core::review_guard::check_config(repo_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().kind, tarnwick_core::git::GitErrorKind::UnsafeRepo);
  // The error names the filter and not the textconv driver, which is also configured.
  EXPECT_NE(checked.error().text().find("define filter.evil.clean"), std::string::npos) << checked.error().text();
  // The comparison applies the same guard on its own; a caller need not have run `check_config`
  // before it.
  auto changed = metrics::git::branch_has_changes(repo_, "main");
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().text().find("unsafe repository for Review"), std::string::npos);
  EXPECT_FALSE(fs::exists(marker));
}

// A textconv setting alone does not make the repository unsafe. The comparison goes through and
// finds the change, but must do so without starting the driver.
TEST_F(BranchChanges, ATextconvDriverAloneNeverRuns) {
  const fs::path marker = tmp_.path / "ran";
  git({"config", "diff.evil.textconv", "touch " + marker.string() + "; cat"});
  write(repo_ / ".gitattributes", "*.txt diff=evil\n");
  git({"add", ".gitattributes"});
  git({"commit", "-qm", "attrs"});
  write(repo_ / "a.txt", "two\n");
  git({"commit", "-qam", "change"});
  EXPECT_EQ(metrics::git::branch_has_changes(repo_, "main"), true);
  EXPECT_FALSE(fs::exists(marker));
  // A false result here means that an error came back, not the answer "no changes", which would be
  // a value holding false.
  EXPECT_FALSE(metrics::git::branch_has_changes(repo_, "--output=/tmp/x"));  // an option is refused
}

class TmuxListing : public ::testing::Test {
 protected:
  // tmux keeps its socket under TMUX_TMPDIR, so the tests get a server apart from the user's. The
  // new HOME keeps the user's own tmux settings out, and without TMUX the program does not take
  // itself to be inside a running session.
  void SetUp() override {
    ::setenv("TMUX_TMPDIR", tmp_.path.c_str(), 1);
    ::setenv("HOME", tmp_.path.c_str(), 1);
    ::unsetenv("TMUX");
  }
  // This runs before `tmp_` is destroyed, so the server is stopped while its socket still exists.
  // The result is ignored because there may be no server to stop.
  void TearDown() override { (void)tarnwick_core::tmux::run(tarnwick_core::tmux::TmuxServer::Own, {"kill-server"}); }
  TempDir tmp_;
};

TEST_F(TmuxListing, OneListingPerServerNamesEverySessionAndItsPaneModes) {
  namespace tmux = tarnwick_core::tmux;
  // A server that is not running gives an empty list and no error, so a caller need not tell "no
  // server" from "no sessions".
  EXPECT_EQ(tmux::list_sessions(tmux::TmuxServer::Own), std::vector<std::string>{});  // no server yet
  EXPECT_EQ(tmux::list_pane_modes(tmux::TmuxServer::Own), std::vector<tmux::PaneModes>{});
  ASSERT_TRUE(tmux::new_session("tarnwick-one", tmp_.path));
  ASSERT_TRUE(tmux::new_session("tarnwick-two", tmp_.path));
  auto names = tmux::list_sessions(tmux::TmuxServer::Own);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"tarnwick-one", "tarnwick-two"}));
  auto panes = tmux::list_pane_modes(tmux::TmuxServer::Own);
  ASSERT_TRUE(panes);
  // Each new session has one window with one pane, so two sessions give two entries.
  ASSERT_EQ(panes->size(), 2u);
  for (const auto& p : *panes) {
    // Asks for the session by itself and compares, so the single listing can stand in for one
    // probe per session.
    auto alone = tmux::mouse_probe(p.session);
    ASSERT_TRUE(alone);
    EXPECT_EQ(p.probe, *alone) << p.session;  // the listing says what each probe says
  }
}

TEST(TmuxPaneModes, LinesKeepOnlyCurrentPanes) {
  namespace tmux = tarnwick_core::tmux;
  // Only lines that begin with 11 are kept, so the zsh line goes although its session is the same
  // as the first one's. The next two digits become the two flags in the same order, then comes the
  // command. The session name follows the tab, which is why it may contain a space. A line without
  // a tab is dropped.
  const std::string reply = "11 1 0 codex\ttarnwick-a b\n10 0 0 zsh\ttarnwick-a b\n11 0 1 bash\ttarnwick-c\nbroken\n";
  EXPECT_EQ(tmux::parse_pane_modes(reply),
            (std::vector<tmux::PaneModes>{{"tarnwick-a b", {true, false, "codex"}}, {"tarnwick-c", {false, true, "bash"}}}));
}

// The window's activity second follows the session after a second tab; a
// value that is not a whole number counts as not reported.
TEST(TmuxPaneModes, TheActivitySecondFollowsTheSession) {
  namespace tmux = tarnwick_core::tmux;
  // "soon" and the empty field both give 0, and their panes are still listed. The last line begins
  // with 10 and is dropped, so its 5 does not replace the second already read for tarnwick-a.
  const std::string reply =
      "11 0 0 claude\ttarnwick-a\t1797541937\n11 0 0 sh\ttarnwick-b\tsoon\n11 1 0 codex\ttarnwick-c\t\n10 0 0 sh\ttarnwick-a\t5\n";
  EXPECT_EQ(tmux::parse_pane_modes(reply),
            (std::vector<tmux::PaneModes>{{"tarnwick-a", {false, false, "claude"}, 1797541937},
                                          {"tarnwick-b", {false, false, "sh"}, 0},
                                          {"tarnwick-c", {true, false, "codex"}, 0}}));
}

}  // namespace
