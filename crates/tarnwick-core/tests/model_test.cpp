// Project, session, task-run and scheduled-task records: defaults, tolerance
// and the failures that make a state file unreadable.

#include <tarnwick_core/model/model.hpp>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include <tarnwick_core/json/json.hpp>

using namespace tarnwick_core;
using model::Agent;
using test::compact;
using test::read_one;
using test::write_one;

namespace {

// The object is left open, without its closing brace, so that project_with can append keys before
// closing it. It holds just the three keys a project cannot be read without.
constexpr std::string_view MIN_PROJECT = R"({"id": "p1", "name": "api", "path": "/src/api")";

// The comma is added only when there is something to follow it, since a trailing comma would be
// invalid JSON. With `"hidden": null` the text ends in `"path": "/src/api", "hidden": null}`.
std::string project_with(std::string_view extra) {
  return std::string(MIN_PROJECT) + (extra.empty() ? "" : ", ") + std::string(extra) + "}";
}

// Left open like MIN_PROJECT. Some tests below cut or replace pieces of it by exact text and
// length, so a change of spacing, key order or values here must be carried into their find and
// replace calls.
constexpr std::string_view MIN_SESSION =
    R"({"id": "abcdef12-0000-4000-8000-000000000000", "project_id": "p1", "name": "s", "agent": "Codex",)"
    R"( "cwd": "/src/api", "tmux_name": "tarnwick-abcdef12", "auto_mode": false,)"
    R"( "created_at": "2025-01-31T09:15:02.123456789Z", "updated_at": "2025-01-31T09:15:02.123456789Z")";

std::string session_with(std::string_view extra) {
  return std::string(MIN_SESSION) + (extra.empty() ? "" : ", ") + std::string(extra) + "}";
}

// Gives an empty string when the project reads, so a table row with an empty error says that the
// text must be accepted.
std::string project_error(std::string_view extra) {
  auto p = read_one(project_with(extra), model::read_project);
  return p ? "" : p.error();
}

// Takes the whole text rather than extra keys, unlike project_error, so that tests can also pass
// an array or an altered copy of MIN_SESSION. The caller closes the object.
std::string session_error(std::string_view text) {
  auto s = read_one(text, model::read_session);
  return s ? "" : s.error();
}

}  // namespace

TEST(Project, MinimalObjectGetsDefaultsAndWritesAllTwelveKeys) {
  auto p = read_one(project_with(""), model::read_project);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->id, "p1");
  EXPECT_FALSE(p->color);
  EXPECT_TRUE(p->plugins_trust.empty());
  // Comparing the whole text pins the key order, and shows that an absent option is written as
  // null instead of being left out.
  EXPECT_EQ(compact(write_one(model::write_project, *p)),
            R"({"id": "p1", "name": "api", "path": "/src/api", "default_branch": null, "icon": null, )"
            R"("session_order": [], "color": null, "hidden": false, "kb_docs_agent": null, "scripts": null, )"
            R"("scripts_trust": null, "plugins_trust": {}})");
}

TEST(Project, UnknownKeyIsDroppedAndPluginsTrustSorted) {
  // The trust entries are given as b, then a, so the order checked below can't come from the input
  // order.
  auto p = read_one(project_with(R"("pinned": true, "plugins_trust": {"b": "2", "a": "1"})"), model::read_project);
  ASSERT_TRUE(p) << p.error();
  auto text = write_one(model::write_project, *p);
  EXPECT_EQ(text.find("pinned"), std::string::npos);
  // The quotes are part of the search, which keeps it from stopping at a longer word such as
  // "api".
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
}

TEST(Project, ReaderFailures) {
  // The extra keys come after those of MIN_PROJECT, so a second `id` is a duplicate. An option
  // such as color takes null, while hidden, session_order and plugins_trust may be missing but not
  // null. Inside scripts an unknown key is ignored, yet a repeated `run` fails even though both
  // values are null.
  struct Case {
    std::string_view extra;
    std::string_view error;
  } cases[] = {
      {R"("hidden": null)", "invalid type: null, expected a boolean"},
      {R"("session_order": null)", "invalid type: null, expected a sequence"},
      {R"("plugins_trust": null)", "invalid type: null, expected a map"},
      {R"("color": "blue")",
       "unknown variant `blue`, expected one of `Blue`, `Emerald`, `Amber`, `Red`, `Violet`, `Pink`, `Cyan`, `Lime`"},
      {R"("color": "Teal")",
       "unknown variant `Teal`, expected one of `Blue`, `Emerald`, `Amber`, `Red`, `Violet`, `Pink`, `Cyan`, `Lime`"},
      {R"("kb_docs_agent": "codex")",
       "unknown variant `codex`, expected one of `ClaudeCode`, `Codex`, `Shell`, `Cursor`, `Gemini`, `OpenCode`, "
       "`Grok`, `Antigravity`, `Custom`"},
      {R"("id": "again")", "duplicate field `id`"},
      {R"("color": null, "kb_docs_agent": null)", ""},
      {R"("scripts": {"setup": ["a"], "x": 1})", ""},
      {R"("scripts": {"run": null, "run": null})", "duplicate field `run`"},
  };
  for (const auto& c : cases) EXPECT_EQ(project_error(c.extra), c.error) << c.extra;
  // These two texts don't go through project_with: the first lacks a required key, and the second
  // is no object at all.
  EXPECT_EQ(read_one(R"({"id": "p1", "name": "api"})", model::read_project).error(), "missing field `path`");
  EXPECT_EQ(read_one("5", model::read_project).error(), "invalid type: integer `5`, expected struct Project");
}

TEST(Project, ArrayFormNeedsThreeValues) {
  // Array elements follow the written key order, so the fourth is default_branch, and the eight
  // after it take their defaults.
  auto p = read_one(R"(["p1", "api", "/src/api", "main"])", model::read_project);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->default_branch, "main");
  // Two values stop short of path, which has no default. The message gives the number found, 2,
  // against the full 12.
  EXPECT_EQ(read_one(R"(["p1", "api"])", model::read_project).error(),
            "invalid length 2, expected struct Project with 12 elements");
  // The first twelve values make a complete project, so the extra 1 is reported as trailing text
  // and not as a wrong length.
  std::string thirteen = R"(["p1","a","/p",null,null,[],null,false,null,null,null,{},1])";
  EXPECT_EQ(read_one(thirteen, model::read_project).error(), "trailing characters");
}

TEST(Agent, OneKeyObjectReadsAsTheKindAndWritesAsName) {
  // An agent kind may also come as an object with the kind as its one key and null as its value.
  // Writing gives back the plain string, so the two input forms end up the same on disk.
  auto a = read_one(R"({"Codex": null})", model::read_agent);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, Agent::Codex);
  EXPECT_EQ(write_one(model::write_agent, *a), "\"Codex\"");
  // Blanks around the JSON string are allowed, but the name itself is matched with its case:
  // "Grok" reads and "grok" does not.
  EXPECT_EQ(*model::parse_agent_json(" \"Grok\" "), Agent::Grok);
  EXPECT_FALSE(model::parse_agent_json("\"grok\""));
  EXPECT_LT(Agent::ClaudeCode, Agent::Custom);
}

TEST(TaskRun, OffsetIsConvertedToUtc) {
  // 10:00 at an offset of +01:00 is 09:00 UTC, and the offset itself is not kept. The missing
  // session_id reads as none and is written as null.
  auto run = read_one(R"({"at": "2025-03-01T10:00:00+01:00", "outcome": "Started"})", model::read_task_run);
  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->session_id);
  EXPECT_EQ(compact(write_one(model::write_task_run, *run)),
            R"({"at": "2025-03-01T09:00:00Z", "session_id": null, "outcome": "Started"})");
}

// The refused list holds a date without a time, a time without an offset and a day that is not in
// the calendar. A signed 64-bit count of nanoseconds from 1970 runs from 1677 into 2262-04-11, so
// the years 1012 and 3834 and the day 2262-04-12 fall outside it.
TEST(TaskRun, InstantFractions) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"2025-03-01T08:00:00.5Z", "2025-03-01T08:00:00.500Z"},
      {"2025-03-01T08:00:01.000001Z", "2025-03-01T08:00:01.000001Z"},
      {"2025-03-01T08:00:00.000Z", "2025-03-01T08:00:00Z"},
      {"2025-03-01T08:00:00.123456789Z", "2025-03-01T08:00:00.123456789Z"},
      {"2025-03-01T10:00:00+02:00", "2025-03-01T08:00:00Z"},
      {"2025-03-01T00:30:00-01:00", "2025-03-01T01:30:00Z"},
  };
  // A fraction is written with three, six or nine digits, as few as hold it, and a zero fraction
  // is dropped: .5 becomes .500, .000001 stays, .000 disappears. An offset is subtracted, so 00:30
  // at -01:00 becomes 01:30Z.
  for (const auto& c : cases) {
    auto t = model::parse_instant(c.in);
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(model::format_instant(*t), c.out);
  }
  // Dates a nanosecond clock cannot hold are refused rather than wrapped.
  for (std::string_view bad : {"2025-03-01", "2025-03-01T08:00:00", "2025-02-30T08:00:00Z", "x",
                               "3834-02-01T08:00:00.500Z", "1012-02-28T18:15:00Z", "2262-04-12T00:00:00Z"})
    EXPECT_FALSE(model::parse_instant(bad)) << bad;
}

TEST(RunOutcome, TextOutcomesNeedTheirText) {
  auto paused = read_one(R"({"Paused": "needs you"})", model::read_run_outcome);
  ASSERT_TRUE(paused);
  EXPECT_EQ(*paused, model::RunOutcome::paused("needs you"));
  EXPECT_EQ(compact(write_one(model::write_run_outcome, *paused)), R"({"Paused": "needs you"})");
  EXPECT_EQ(paused->debug_text(), "Paused(\"needs you\")");
  // The bare name is a valid JSON string but has nowhere to carry the text, so it is refused
  // instead of reading as a pause with empty text.
  EXPECT_EQ(read_one(R"("Paused")", model::read_run_outcome).error(),
            "invalid type: unit variant, expected newtype variant");
  // Missed carries no text, so the object form with null is accepted for it.
  EXPECT_EQ(read_one(R"({"Missed": null})", model::read_run_outcome)->kind, model::RunOutcome::Kind::Missed);
  EXPECT_FALSE(read_one(R"("Lost")", model::read_run_outcome));
}

TEST(Session, MinimalObjectWritesAllTwentySixKeys) {
  auto s = read_one(session_with(""), model::read_session);
  ASSERT_TRUE(s) << s.error();
  EXPECT_FALSE(s->pinned);
  // A row without a control key reads as a default ControlSet, and the text below shows that as
  // four false flags, not as null.
  EXPECT_EQ(s->control, control::ControlSet{});
  auto text = compact(write_one(model::write_session, *s));
  // The whole text is compared, so a new, renamed or moved key shows up here. The empty agent_ids
  // map is written as {}, while the absent options are written as null.
  EXPECT_EQ(text,
            R"({"id": "abcdef12-0000-4000-8000-000000000000", "project_id": "p1", "name": "s", "agent": "Codex", )"
            R"("agent_session_id": null, "cwd": "/src/api", "worktree": null, "tmux_name": "tarnwick-abcdef12", )"
            R"("auto_mode": false, "auto_respond": false, "name_auto": false, "pinned": false, "hidden": false, )"
            R"("depends_on": null, "forked_from_agent_id": null, "agent_started_at": null, "agent_ids": {}, )"
            R"("remote": null, "custom_agent": null, "model": null, "effort": null, "provider": null, )"
            R"("control": {"browser": false, "real_chrome": false, "mobile": false, "desktop": false}, )"
            R"("guide": null, "created_at": "2025-01-31T09:15:02.123456789Z", )"
            R"("updated_at": "2025-01-31T09:15:02.123456789Z"})");
}

TEST(Session, RequiredAndTolerantKeys) {
  std::string no_auto = std::string(MIN_SESSION);
  // 20 is the length of the text searched for, with its leading space and its comma. Cutting
  // exactly that much leaves valid JSON, so the error comes from the missing key and not from
  // broken syntax.
  no_auto.replace(no_auto.find(R"( "auto_mode": false,)"), 20, "");
  EXPECT_EQ(session_error(no_auto + "}"), "missing field `auto_mode`");

  // A control set reads from an object with keys missing or unknown, and from an array shorter
  // than its four flags. A fifth array value is trailing text, and a repeated flag fails. Names
  // are matched with their case, and the case differs by type: effort takes `High`, while guide
  // stages are lower case. Once remote or worktree is given, its own required keys must be there.
  struct Case {
    std::string_view extra;
    std::string_view error;
  } cases[] = {
      {R"("control": {})", ""},
      {R"("control": {"browser": true, "future": 1})", ""},
      {R"("control": [true, false, true])", ""},
      {R"("control": [true, false, true, false, true])", "trailing characters"},
      {R"("control": "all")", "invalid type: string \"all\", expected struct ControlSet"},
      {R"("control": {"mobile": true, "mobile": false})", "duplicate field `mobile`"},
      {R"("agent_ids": {"claude": "x"})",
       "unknown variant `claude`, expected one of `ClaudeCode`, `Codex`, `Shell`, `Cursor`, `Gemini`, `OpenCode`, "
       "`Grok`, `Antigravity`, `Custom`"},
      {R"("effort": "high")", "unknown variant `high`, expected one of `Low`, `Medium`, `High`, `XHigh`, `Max`"},
      {R"("provider": "Azure")", "unknown variant `Azure`, expected one of `OpenRouter`, `Bedrock`, `Vertex`"},
      {R"("provider": {"Vertex": null}, "effort": null)", ""},
      {R"("remote": {"host_id": "h", "cwd": "/w"})", "missing field `tmux_name`"},
      {R"("worktree": {"path": "/w"})", "missing field `branch`"},
      {R"("guide": {"stage": "Idea"})",
       "unknown variant `Idea`, expected one of `idea`, `build`, `preview`, `deploy`, `domain`, `mobile`"},
      {R"("pinned": null)", "invalid type: null, expected a boolean"},
  };
  // The extra text is printed with a failure, as the rows share one assertion and could not be
  // told apart without it.
  for (const auto& c : cases) EXPECT_EQ(session_error(session_with(c.extra)), c.error) << c.extra;

  auto browser = read_one(session_with(R"("control": {"browser": true})"), model::read_session);
  // One flag is given, and the other three must stay false. The outer parentheses keep the macro
  // from taking the commas inside the braces as argument separators.
  EXPECT_EQ(browser->control, (control::ControlSet{true, false, false, false}));
}

TEST(Session, AgentIdsAreWrittenInKindOrder) {
  // Codex appears twice around ClaudeCode. In this map the later value wins, so "c" replaces "b",
  // whereas a repeated struct field is an error.
  auto s = read_one(session_with(R"("agent_ids": {"Codex": "b", "ClaudeCode": "a", "Codex": "c"})"),
                    model::read_session);
  ASSERT_TRUE(s) << s.error();
  auto text = compact(write_one(model::write_session, *s));
  // The input began with Codex, so ClaudeCode coming first must be the writer's doing.
  EXPECT_NE(text.find(R"("agent_ids": {"ClaudeCode": "a", "Codex": "c"})"), std::string::npos);
}

TEST(Session, TimesAreKeptAsText) {
  std::string text = std::string(MIN_SESSION);
  // 30 is the length of the full timestamp. The search stops at its first occurrence, the one in
  // created_at, so updated_at keeps its value.
  text.replace(text.find("2025-01-31T09:15:02.123456789Z"), 30, "2025-01-31");
  auto s = read_one(text + "}", model::read_session);
  ASSERT_TRUE(s) << s.error();
  // A date without a time is refused by parse_instant, yet it passes through here unchanged. Code
  // that needs an instant from this member can't assume that the text parses.
  EXPECT_EQ(s->created_at, "2025-01-31");
  EXPECT_NE(write_one(model::write_session, *s).find("\"created_at\": \"2025-01-31\""), std::string::npos);
}

TEST(Session, ArrayFormNeedsEveryValue) {
  // A project array may stop after its required values, but a session array may not: the first
  // four keys are given here, and the error still asks for 26.
  EXPECT_EQ(session_error(R"(["a", "p", "n", "Codex"])"), "invalid length 4, expected struct Session with 26 elements");
  // The tmux name takes the first eight characters of the id, so "abcdef1234" gives "abcdef12"
  // after the prefix.
  EXPECT_EQ(model::tmux_name_for("abcdef1234"), "tarnwick-abcdef12");
}

// A session's worktree and cloud host are boxed: a row without them is one
// pointer each, and the box reads, writes, copies and compares like an optional.
static_assert(sizeof(model::Boxed<model::Worktree>) == sizeof(void*));
// sizeof counts the row itself, not the text or boxes it points to. A member that pushes the row
// past 600 bytes stops the build, so a large and rarely used one should be boxed as worktree and
// remote are.
static_assert(sizeof(model::Session) <= 600, "a session row grew; every byte counts twice per stored session");

TEST(Session, WorktreeAndRemoteBoxes) {
  auto s = read_one(session_with(R"("worktree": {"path": "/w/a", "branch": "feat"},)"
                                 R"( "remote": {"host_id": "h", "cwd": "/srv/a", "tmux_name": "t"})"),
                    model::read_session);
  ASSERT_TRUE(s) << s.error();
  ASSERT_TRUE(s->worktree.has_value());
  EXPECT_EQ(s->worktree->path, "/w/a");
  // Both ways in are checked, the arrow and value(), because callers may use the box just as they
  // would use std::optional.
  EXPECT_EQ(s->worktree.value().branch, "feat");
  EXPECT_EQ(s->remote->cwd, "/srv/a");
  auto text = compact(write_one(model::write_session, *s));
  // The next key is part of the searched text, which pins the place of the box in the row as well
  // as its contents.
  EXPECT_NE(text.find(R"("worktree": {"path": "/w/a", "branch": "feat"}, "tmux_name")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("remote": {"host_id": "h", "cwd": "/srv/a", "tmux_name": "t"}, "custom_agent")"),
            std::string::npos)
      << text;

  // Copies are deep: changing one leaves the other as it was.
  model::Session copy = *s;
  // Boxes hold pointers, so the rows can be equal here only if the comparison looks at what the
  // boxes hold and not at their addresses.
  EXPECT_EQ(copy, *s);
  copy.worktree->branch = "other";
  EXPECT_EQ(s->worktree->branch, "feat");
  EXPECT_NE(copy, *s);
  // This assigns over a row whose boxes are already filled, a different path from the copy
  // construction above. The changed branch must be replaced by the one in s.
  copy = *s;
  EXPECT_EQ(copy, *s);
  // Emptying the copy's box must free only what the copy owns, so the remote in s has to be there
  // still on the next line.
  copy.remote = std::nullopt;
  EXPECT_TRUE(s->remote);
  EXPECT_NE(copy, *s);
  EXPECT_EQ(copy.remote, std::nullopt);
  EXPECT_NE(s->remote, std::nullopt);
  // The box is compared directly with a plain Remote, with no need to unwrap it first.
  EXPECT_EQ(s->remote, (model::Remote{"h", "/srv/a", "t"}));

  // null and a missing key both read as none, and none writes null again.
  auto none = read_one(session_with(R"("worktree": null)"), model::read_session);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->worktree);
  EXPECT_FALSE(none->remote.has_value());
  // The fallback is returned for an empty box, and the box itself stays empty, as value() still
  // throws on the next line.
  EXPECT_EQ(none->worktree.value_or(model::Worktree{"/x", "y"}).branch, "y");
  // An empty box throws the same exception type as std::optional, so handlers written for an
  // optional still catch it. The cast to void marks the result as deliberately unused.
  EXPECT_THROW((void)none->worktree.value(), std::bad_optional_access);
  auto none_text = compact(write_one(model::write_session, *none));
  EXPECT_NE(none_text.find(R"("worktree": null, "tmux_name")"), std::string::npos) << none_text;
  EXPECT_NE(none_text.find(R"("remote": null, "custom_agent")"), std::string::npos) << none_text;

  // Equal contents in two boxes are equal; `= {}` empties as with an optional.
  none->worktree = model::Worktree{"/w/a", "feat"};
  EXPECT_EQ(none->worktree, s->worktree);
  none->worktree = {};
  EXPECT_FALSE(none->worktree);
  // emplace() without arguments builds a default Worktree and returns a reference to it, so the
  // branch is set straight into the box while the path stays empty.
  none->worktree.emplace().branch = "b";
  EXPECT_EQ(none->worktree, (model::Worktree{"", "b"}));
}

// The path members keep their text only; they must still compare, order and
// hash as the standard path does, since sorts and lookups were written for it.
static_assert(sizeof(model::PathText) == sizeof(std::string));

// std::filesystem::path serves as the reference, and the expected results are computed from it,
// not written down. A new pair can therefore be added to the table without working out its order
// by hand.
TEST(PathText, ComparesOrdersAndHashesAsAPath) {
  struct Case {
    // Paths compare part by part, not as text. `/a/b` comes before `/a-b` because the part "a" is
    // shorter than "a-b", although as plain text "-" sorts before "/". A doubled separator makes
    // no difference, but a trailing one does, and "." is not resolved, so `/a/./b` differs from
    // `/a/b`.
    std::string_view a, b;
  } cases[] = {
      {"/a/b", "/a/b"}, {"/a//b", "/a/b"}, {"/a/", "/a"},   {"/a/b", "/a-b"},  {"/a/b", "/a/b/c"},
      {"a/b", "/a/b"},  {"", "/"},         {"/a/./b", "/a/b"}, {"/z", "/a/b/c"}, {"/home/u/x", "/home/u/x//"},
  };
  for (const auto& c : cases) {
    const std::filesystem::path pa(c.a), pb(c.b);
    const model::PathText ta(c.a), tb(c.b);
    // compare() returns a number of which only the sign matters; comparing it with 0 turns it into
    // an ordering like the one <=> gives.
    const auto want = pa.compare(pb) <=> 0;
    EXPECT_EQ(ta == tb, pa == pb) << c.a << " vs " << c.b;
    // Mixed operands are checked in their own right, because a conversion to the wrong type could
    // turn a path comparison into a plain text one.
    EXPECT_EQ(ta == pb, pa == pb) << c.a << " vs " << c.b;
    EXPECT_EQ(pb == ta, pa == pb) << c.a << " vs " << c.b;
    EXPECT_EQ(ta == std::string(c.b), pa == pb) << c.a << " vs " << c.b;
    EXPECT_EQ((ta <=> tb) == 0, want == 0) << c.a << " vs " << c.b;
    EXPECT_EQ((ta <=> tb) < 0, want < 0) << c.a << " vs " << c.b;
    EXPECT_EQ(ta < pb, want < 0) << c.a << " vs " << c.b;
    // A hash must agree for equal values, so `/a//b` and `/a/b` need the same one even though
    // their texts differ. Unequal paths may share a hash, so nothing is asserted for them.
    if (pa == pb) {
      EXPECT_EQ(std::hash<model::PathText>{}(ta), std::hash<model::PathText>{}(tb)) << c.a;
    }
  }

  // Built from a standard path rather than from text, so that conversion in this direction is
  // covered too; the cast further down covers the way back.
  const model::PathText home = std::filesystem::path("/home/u/projects/name");
  EXPECT_EQ(home.native(), "/home/u/projects/name");
  EXPECT_EQ(home / "src", std::filesystem::path("/home/u/projects/name/src"));
  EXPECT_EQ(home.filename(), "name");
  EXPECT_EQ(home.parent_path(), "/home/u/projects");
  EXPECT_EQ(std::filesystem::path(home), "/home/u/projects/name");
  EXPECT_EQ(fmt::format("[{}]", home), "[/home/u/projects/name]");
  EXPECT_TRUE(model::PathText().empty());

  // Read and written exactly as a path member: the text as it is.
  auto s = read_one(session_with(R"("worktree": {"path": "/w//a/", "branch": "b"})"), model::read_session);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->cwd.native(), "/src/api");
  // The doubled and the trailing separator both survive, although the comparison above treats a
  // doubled one as single. Equal paths can therefore be stored as different texts.
  EXPECT_EQ(s->worktree->path.native(), "/w//a/");
  EXPECT_NE(compact(write_one(model::write_session, *s)).find(R"("cwd": "/src/api", "worktree": {"path": "/w//a/",)"),
            std::string::npos);
  std::string not_text(MIN_SESSION);
  // 10 is the length of "/src/api" with its quotes. Replacing the quotes as well turns cwd into a
  // bare number and not into the string "7".
  not_text.replace(not_text.find(R"("/src/api")"), 10, "7");
  EXPECT_EQ(session_error(not_text + "}"), "invalid type: integer `7`, expected path string");
}

TEST(ScheduledTask, OptionalKeysAndRequiredRuns) {
  // Left open like the other bases, and without `runs`, so that each case can decide about that
  // key. `colour` is no known key and must be ignored on reading and be absent from the written
  // text.
  std::string base =
      R"({"id": "t", "project_id": "p", "name": "n", "agent": "Codex", "prompt": "go", "rule": {"Daily": "07:00"},)"
      R"( "auto_mode": false, "enabled": true, "created_at": "c", "updated_at": "u", "colour": "red")";
  auto t = read_one(base + R"(, "runs": []})", model::read_scheduled_task);
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE(t->model);
  EXPECT_FALSE(t->max_minutes);
  auto text = compact(write_one(model::write_scheduled_task, *t));
  // The daily time was read as 07:00 and is written with its seconds. created_at and updated_at
  // are plain text, so "c" and "u" come back as they were.
  EXPECT_EQ(text,
            R"({"id": "t", "project_id": "p", "name": "n", "agent": "Codex", "model": null, "prompt": "go", )"
            R"("rule": {"Daily": "07:00:00"}, "auto_mode": false, "max_minutes": null, "enabled": true, )"
            R"("next_due": null, "paused": null, "runs": [], "created_at": "c", "updated_at": "u"})");
  EXPECT_EQ(read_one(base + "}", model::read_scheduled_task).error(), "missing field `runs`");
  // 4294967296 is 2 to the power of 32, one more than a u32 can hold, so it is refused and does
  // not wrap to 0.
  EXPECT_EQ(read_one(base + R"(, "runs": [], "max_minutes": 4294967296})", model::read_scheduled_task).error(),
            "invalid value: integer `4294967296`, expected u32");
  auto due = read_one(base + R"(, "runs": [], "next_due": "2025-03-01T10:00:00+02:00"})", model::read_scheduled_task);
  ASSERT_TRUE(due) << due.error();
  // Unlike created_at, next_due is read as an instant: 10:00 at +02:00 is 08:00 UTC.
  EXPECT_EQ(model::format_instant(*due->next_due), "2025-03-01T08:00:00Z");
}

// Weekdays are read as full or three-letter names in upper or lower case and written in one short
// form, but "Mo" is too short. Daily takes a time without seconds, while Once insists on them. A
// monthly day is checked here only for fitting a u8, so 0 reads and 256 does not.
TEST(ScheduleRule, StoredForms) {
  struct Case {
    std::string_view in, out, error;
  } cases[] = {
      {R"({"Weekly": {"days": ["monday", "TUE"], "at": "18:15"}})",
       R"({"Weekly": {"days": ["Mon", "Tue"], "at": "18:15:00"}})", ""},
      {R"({"Daily": "07:00"})", R"({"Daily": "07:00:00"})", ""},
      {R"({"Once": "2025-06-01T09:30:00.5"})", R"({"Once": "2025-06-01T09:30:00.500"})", ""},
      {R"({"Monthly": {"day": 0, "at": "08:00:00.000001"}})", R"({"Monthly": {"day": 0, "at": "08:00:00.000001"}})",
       ""},
      {R"("Daily")", "", "invalid type: unit variant, expected newtype variant"},
      {R"({"Hourly": "07:00"})", "", "unknown variant `Hourly`, expected one of `Once`, `Daily`, `Weekly`, `Monthly`"},
      {R"({"Once": "2025-06-01T09:30"})", "", "invalid value: string \"2025-06-01T09:30\", expected a local date and time"},
      {R"({"Weekly": {"days": ["Mo"], "at": "07:00"}})", "", "invalid value: string \"Mo\", expected a weekday"},
      {R"({"Monthly": {"day": 256, "at": "07:00"}})", "", "invalid value: integer `256`, expected u8"},
      {R"({"Monthly": {"at": "07:00"}})", "", "missing field `day`"},
  };
  for (const auto& c : cases) {
    auto rule = read_one(c.in, schedule::read_rule);
    if (c.error.empty()) {
      // The message is put together only when the assertion fails, so error() is not called on a
      // rule that was read.
      ASSERT_TRUE(rule) << c.in << ": " << rule.error();
      EXPECT_EQ(compact(write_one(schedule::write_rule, *rule)), c.out);
    } else {
      // A rule that reads by mistake gives an empty string here, which can't equal the expected
      // error, so the row fails as it should.
      EXPECT_EQ(rule ? "" : rule.error(), c.error) << c.in;
    }
  }
}
