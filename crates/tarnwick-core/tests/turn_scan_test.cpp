// The fast transcript-line reader against the full JSON reader: a table of
// odd lines of both agents, each read both ways with the same turns, the
// same error, and the lines the scan leaves to the full reader.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tarnwick_core/conversations/handoff.hpp>
#include <tarnwick_core/supervision/turn_scan.hpp>

namespace {

using namespace tarnwick_core;
using handoff::Role;
using handoff::Turn;
using turn_scan::Format;

// Both readers get the same path, so an error that carries it can still compare equal between
// them. The text itself comes from the string argument.
const std::filesystem::path PATH = "/home/ana/.claude/projects/-home-ana-app/t.jsonl";

// What the full reader gives: every line parsed into a tree, then the
// record readers.
std::expected<std::vector<Turn>, handoff::ReadError> reference(Format format, std::string_view text) {
  // One bad line fails the whole text before a record reader runs, so turns from the lines above
  // it are lost too. That is why "a bad line inside" expects an error and not the turn "a".
  auto values = handoff::parse_lines(text, PATH);
  if (!values) return std::unexpected(values.error());
  std::vector<Turn> turns;
  // Lives outside the loop because nested tasks noted on one line decide how later lines read. In
  // "Codex nested tasks" the t2 message "before" is kept, then task_started marks t2 as a child,
  // and the next t2 message is dropped.
  std::set<std::string> children;
  for (const auto& v : *values) {
    // Only the Codex reader needs the memory of earlier lines; a Claude record is judged on its
    // own. An empty result means a valid record that gives no turn, and the line is passed over
    // without an error.
    auto turn = format == Format::Claude ? handoff::claude_turn(v) : handoff::codex_record(v, children);
    if (turn) turns.push_back(std::move(*turn));
  }
  return turns;
}

// The content is pasted in as raw JSON, so a text must bring its own quotes: "null" gives a null,
// while "\"a\"" gives the string a. No line feed is added, since several cases depend on whether
// the last line has one.
std::string user(const std::string& content) {
  return R"({"type":"user","message":{"role":"user","content":)" + content + "}}";
}
// The model must be something other than "<synthetic>", because agent records with that model give
// no turn and the case would then test the wrong rule.
std::string agent(const std::string& content) {
  return R"({"type":"assistant","message":{"role":"assistant","model":"m","content":)" + content + "}}";
}
std::string event(const std::string& payload) { return R"({"type":"event_msg","payload":)" + payload + "}"; }

// The last two flags are given by position. Left out, the text reads and the scan handles each
// line; "false, false" is a text that reads but has a line for the full reader; "true, false" is a
// text that both readers refuse.
struct Case {
  const char* name;
  Format format;
  std::string text;
  std::vector<Turn> turns;  ///< what both readers give (unless `fails`)
  bool fails = false;       ///< both fail with the same error
  bool scanned = true;      ///< the scan reads every line itself
};

std::vector<Case> cases() {
  // Valid JSON nested 600 levels deep: 600 opening brackets, then as many closing ones. It is too
  // deep for the scan, yet the full reader still finds the turn that follows it in the same
  // record.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // 1 << 20 is 1,048,576 characters in one string. The scan must read a line of this size itself,
  // without handing it over.
  const std::string huge(1 << 20, 'w');
  return {
      {"a plain user line", Format::Claude, user(R"("make it blue")") + "\n", {{Role::User, "make it blue"}}},
      {"escapes undone", Format::Claude,
       user(R"("tab\there \"q\" back\\slash \/ caf\u00e9 \ud83d\ude00 line\nfeed")") + "\n",
       {{Role::User, "tab\there \"q\" back\\slash / caf\u00e9 \U0001F600 line\nfeed"}}},
      {"agent text items trimmed and joined, others left", Format::Claude,
       agent(R"([{"type":"thinking","thinking":"hm"},{"type":"text","text":"  one  "},{"type":"tool_use","id":"x"},)"
             R"({"type":"text","text":"two"},{"type":"text","text":"   "},5,null,{"text":"no type"}])") + "\n",
       {{Role::Agent, "one\ntwo"}}},
      {"the last of duplicate keys", Format::Claude,
       R"({"type":"assistant","type":"user","message":{"content":"first"},"message":{"content":"second","content":"third"}})"
       "\n",
       {{Role::User, "third"}}},
      {"a later non-object message replaces an object", Format::Claude,
       R"({"type":"user","message":{"content":"gone"},"message":"text"})" "\n", {}},
      {"side chains, meta and summaries", Format::Claude,
       R"({"type":"user","isSidechain":true,"message":{"content":"a"}})" "\n"
       R"({"type":"user","isMeta":true,"message":{"content":"b"}})" "\n"
       R"({"type":"user","isCompactSummary":true,"message":{"content":"c"}})" "\n"
       R"({"type":"user","isSidechain":"true","isMeta":1,"isCompactSummary":false,"message":{"content":"d"}})" "\n"
       R"({"type":"user","isSidechain":true,"isSidechain":false,"message":{"content":"e"}})" "\n",
       {{Role::User, "d"}, {Role::User, "e"}}},
      {"synthetic agent turns and tool results", Format::Claude,
       R"({"type":"assistant","message":{"model":"<synthetic>","content":[{"type":"text","text":"x"}]}})" "\n" +
           user(R"([{"type":"tool_result","content":"out"},{"type":"text","text":"y"}])") + "\n" +
           user(R"([{"type":"text","text":"kept"}])") + "\n",
       {{Role::User, "kept"}}},
      {"origins", Format::Claude,
       R"({"type":"user","origin":{"kind":"human"},"message":{"content":"a"}})" "\n"
       R"({"type":"user","origin":{"kind":"task"},"message":{"content":"b"}})" "\n"
       R"({"type":"user","origin":"elsewhere","message":{"content":"c"}})" "\n"
       R"({"type":"user","origin":{},"message":{"content":"d"}})" "\n"
       R"({"type":"user","origin":{"kind":1},"message":{"content":"e"}})" "\n",
       {{Role::User, "a"}, {Role::User, "c"}, {Role::User, "d"}}},
      {"harness notes", Format::Claude,
       user(R"("[Request interrupted by user]")") + "\n" + user(R"("<local-command-stdout>x")") + "\n" +
           user(R"("  <bash-stdout>x")") + "\n",
       {}},
      {"escaped keys and values", Format::Claude,
       R"({"typ\u0065":"us\u0065r","m\u0065ssage":{"cont\u0065nt":"esc"}})" "\n", {{Role::User, "esc"}}},
      {"white space of every kind trimmed", Format::Claude,
       user(R"("\u00a0 \u3000 hello\u2028 \u001f")") + "\n" + user(R"("\u00a0\u3000 ")") + "\n",
       {{Role::User, "hello"}}},
      {"numbers, literals and unknown members", Format::Claude,
       R"({"n":[0,-0,1.5,-12.25,123456789012345678901234567890,true,false,null,{},[]],"type":"user","message":{"content":"n"}})"
       "\n",
       {{Role::User, "n"}}},
      {"unknown records and other values", Format::Claude,
       "{\"type\":\"summary\",\"summary\":\"s\"}\n[1,2]\n\"text\"\n42\n{}\n", {}},
      {"blank lines and carriage returns", Format::Claude,
       "\n   \n\xc2\xa0\n" + user(R"("crlf")") + "\r\n" + user(R"("after")") + "\r\n",
       {{Role::User, "crlf"}, {Role::User, "after"}}},
      {"a torn last line is dropped", Format::Claude, user(R"("whole")") + "\n" + user(R"("torn)").substr(0, 30),
       {{Role::User, "whole"}}},
      {"a complete last line without its line feed", Format::Claude, user(R"("no feed")"), {{Role::User, "no feed"}}},
      {"a huge line", Format::Claude, user("\"" + huge + "\"") + "\n", {{Role::User, huge}}},
      {"content neither text nor list", Format::Claude,
       user("null") + "\n" + user("{\"text\":\"x\"}") + "\n" + agent("\"plain\"") + "\n" +
           R"({"type":"user","message":{"role":"user"}})" "\n",
       {}},
      // Lines the scan leaves to the full reader, with the same outcome.
      {"an exponent", Format::Claude, R"({"cost":1.5e-3,"type":"user","message":{"content":"e"}})" "\n",
       {{Role::User, "e"}}, false, false},
      {"a byte-order mark", Format::Claude, "\xef\xbb\xbf" + user(R"("bom")") + "\n", {{Role::User, "bom"}}, false, false},
      {"deep nesting", Format::Claude, R"({"deep":)" + deep + R"(,"type":"user","message":{"content":"deep"}})" "\n",
       {{Role::User, "deep"}}, false, false},
      {"a bad line inside", Format::Claude, user(R"("a")") + "\n{oops\n" + user(R"("b")") + "\n", {}, true, false},
      {"a lone surrogate", Format::Claude, user(R"("\ud800")") + "\n" + user(R"("b")") + "\n", {}, true, false},
      {"a low surrogate first", Format::Claude, user(R"("\udc00\ud800")") + "\n{}\n", {}, true, false},
      {"a control character in a string", Format::Claude, user("\"a\tb\"") + "\n{}\n", {}, true, false},
      {"a NUL byte", Format::Claude, user(std::string("\"a\0b\"", 5)) + "\n{}\n", {}, true, false},
      {"an overflowing number", Format::Claude, "{\"n\":1e999}\n{}\n", {}, true, false},
      {"trailing text after the record", Format::Claude, user(R"("a")") + " x\n{}\n", {}, true, false},
      {"a leading zero", Format::Claude, "{\"n\":01}\n{}\n", {}, true, false},
      {"invalid UTF-8 anywhere", Format::Claude, user(R"("ok")") + "\n" + user("\"\xff\"") + "\n", {}, true, false},
      {"Codex messages and wrappers", Format::Codex,
       event(R"({"type":"user_message","message":"Fix it\n","kind":"plain"})") + "\n" +
           event(R"({"type":"user_message","message":"<environment_context>x</environment_context>"})") + "\n" +
           event(R"({"type":"agent_message","message":"<environment_context>x</environment_context>"})") + "\n" +
           event(R"({"type":"agent_message","message":5})") + "\n" +
           R"({"type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"no"}]}})"
           "\n",
       {{Role::User, "Fix it"}, {Role::Agent, "<environment_context>x</environment_context>"}}},
      {"Codex nested tasks", Format::Codex,
       event(R"({"type":"item_completed","turn_id":"t2","item":{"type":"AgentMessage","content":[{"type":"Text","text":"before"}]}})") +
           "\n" + event(R"({"type":"task_started","turn_id":"t2","root_turn_id":"t1"})") + "\n" +
           event(R"({"type":"task_started","turn_id":"t1","root_turn_id":"t1"})") + "\n" +
           event(R"({"type":"item_completed","turn_id":"t2","item":{"type":"AgentMessage","content":[{"type":"Text","text":"child"}]}})") +
           "\n" +
           event(R"({"type":"item_completed","turn_id":"t1","item":{"type":"AgentMessage","content":[{"type":"Text","text":"a"},{"type":"text","text":"b"}]}})") +
           "\n" +
           event(R"({"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"Text","text":"no"},{"type":"text","text":"yes"}]}})") +
           "\n",
       {{Role::Agent, "before"}, {Role::Agent, "a\nb"}, {Role::User, "yes"}}},
      {"Codex payloads of other kinds", Format::Codex,
       R"({"type":"event_msg","payload":"x"})" "\n" R"({"type":"event_msg","payload":{"message":"no type"}})" "\n" +
           event(R"({"type":"item_completed","item":{"type":"UserMessage"}})") + "\n" +
           event(R"({"type":"item_completed","item":"x"})") + "\n" +
           R"({"type":"event_msg","payload":{"type":"user_message","message":"a"},"payload":{"type":"user_message","message":"b"}})"
           "\n",
       {{Role::User, "b"}}},
  };
}

// The checks go in a fixed order: the full reader against the table's outcome, the scan against
// the full reader, then the turns against both. A first failure thus tells whether the table and
// the full reader disagree, or the two readers do. A failed ASSERT ends the test, so the cases
// after it do not run.
TEST(TurnScan, ReadsEveryOddLineAsTheFullReaderDoes) {
  for (const Case& c : cases()) {
    auto want = reference(c.format, c.text);
    auto got = turn_scan::read(c.format, c.text, PATH);
    ASSERT_EQ(want.has_value(), !c.fails) << c.name << ": " << (want ? "" : want.error().text());
    ASSERT_EQ(got.has_value(), want.has_value()) << c.name;
    if (!want) {
      // Both results hold an error here, so reading turns from either would be undefined. The
      // continue keeps the checks below to texts that were read.
      EXPECT_EQ(got.error(), want.error()) << c.name;
      continue;
    }
    EXPECT_EQ(got->turns, *want) << c.name;
    // Comparing with the written turns as well catches a mistake that both readers share, which
    // the comparison between them would let pass.
    EXPECT_EQ(got->turns, c.turns) << c.name;
    // Which lines the scan reads itself.
    bool all_scanned = true;
    // A new state for each case, carried from line to line within it, as the children set is in
    // reference(). Sharing it between cases would let a nested task of one hide the messages of
    // another.
    turn_scan::CodexState state;
    // Cuts the text at line feeds. For "a\nb" the first pass takes "a" and leaves "b"; the second
    // finds no line feed, takes "b" and empties the rest. A text that ends in a line feed gives no
    // extra empty line.
    for (std::string_view rest = c.text; !rest.empty();) {
      const auto nl = rest.find('\n');
      const std::string_view line = rest.substr(0, nl);
      rest.remove_prefix(nl == rest.npos ? rest.size() : nl + 1);
      // Passes over what is no record: blank lines, including one that holds just a no-break
      // space, and a last piece without a line feed that is not whole JSON. A whole last piece is
      // still scanned. The JSON check runs for that last piece alone, as it stands behind the test
      // for npos.
      if (handoff::trim_text(line).empty() || (nl == rest.npos && !nlohmann::json::accept(line))) continue;
      // An empty result means that the line is left to the full reader, not that it has no turn: a
      // summary record has a value here and yields nothing. After the first such line the scan is
      // no longer called, which is harmless because the outcome is already false.
      all_scanned = all_scanned && turn_scan::scan_line(c.format, line, state).has_value();
    }
    EXPECT_EQ(all_scanned, c.scanned) << c.name;
  }
}

// How the last piece read, for a reader that goes on from the last line feed.
TEST(TurnScan, TellsHowTheLastPieceRead) {
  // Both flags speak of the piece after the last line feed: kept means that it was a whole record,
  // turn that it also gave a turn. A reader that goes on needs the first to know whether that
  // piece has been used up.
  struct Last {
    std::string text;
    bool kept, turn;
  };
  const std::string line = user(R"("a")");
  // A closing line feed leaves no last piece, so both flags are false even though the line gave a
  // turn. The ten characters of the third row end inside the type value and count as torn. The
  // summary row is the one where the flags differ: whole, but without a turn.
  const Last table[] = {
      {line + "\n", false, false},
      {line, true, true},
      {line + "\n" + line.substr(0, 10), false, false},
      {line + "\n{\"type\":\"summary\"}", true, false},
      {"", false, false},
  };
  for (const auto& l : table) {
    auto got = turn_scan::read(Format::Claude, l.text, PATH);
    ASSERT_TRUE(got) << l.text;
    EXPECT_EQ(got->last_kept, l.kept) << l.text;
    EXPECT_EQ(got->last_turn, l.turn) << l.text;
  }
}

// A Codex reading goes on from the nested tasks of the lines before it, and
// says which ones it added.
TEST(TurnScan, CodexStateCarriesNestedTasksAcrossReadings) {
  // The same state goes into both readings. Its children set is the lasting memory of nested
  // tasks, while added holds the news for the caller to take.
  turn_scan::CodexState state;
  auto first = turn_scan::read(Format::Codex, event(R"({"type":"task_started","turn_id":"c","root_turn_id":"r"})") + "\n",
                               PATH, &state);
  ASSERT_TRUE(first);
  EXPECT_EQ(state.added, std::vector<std::string>{"c"});
  // Taken and emptied between the readings, so that the later check sees the second reading's
  // tasks alone. The children must stay, or the message of task c would come out as a turn.
  state.added.clear();
  // Three lines for three rules: a message of c, known as nested only from the first reading, is
  // dropped; one of the root r is kept; and the start of d carries the exponent 1e3, which the
  // scan does not read.
  const std::string later =
      event(R"({"type":"item_completed","turn_id":"c","item":{"type":"AgentMessage","content":[{"type":"Text","text":"child"}]}})") +
      "\n" + event(R"({"type":"item_completed","turn_id":"r","item":{"type":"AgentMessage","content":[{"type":"Text","text":"root"}]}})") +
      "\n" + event(R"({"type":"task_started","turn_id":"d","root_turn_id":"r","x":1e3})") + "\n";
  auto second = turn_scan::read(Format::Codex, later, PATH, &state);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->turns, (std::vector<Turn>{{Role::Agent, "root"}}));
  // The last record went to the full reader, which notes its task too.
  EXPECT_EQ(state.added, std::vector<std::string>{"d"});
  EXPECT_EQ(state.children, (std::set<std::string>{"c", "d"}));
}

}  // namespace
