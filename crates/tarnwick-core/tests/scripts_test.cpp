/*
 * Checks how lists of project commands are parsed, approved by content hash, chosen and turned
 * into shell lines. The hash that read_repo_file returns is the one handed to
 * read_approved_repo_file and effective, so an approval holds for one exact file content. The text
 * from env_exports goes in front of setup and run lines, so its quoting is checked before those
 * lines are. The last tests start real shells in a temporary folder and need sh and the usual
 * small tools on the PATH.
 */
#include <tarnwick_core/scripts/scripts.hpp>

#include <platform/sha256.hpp>

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace {

using namespace session_test;
namespace scripts = tarnwick_core::scripts;
using scripts::ScriptsErrorKind;

struct ParseCase {
  const char* name;
  const char* json;
  // Without a value the text must parse. With one, the test compares the kind and leaves the
  // message text alone.
  std::optional<ScriptsErrorKind> error;
};

class ScriptsParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ScriptsParseTest, Parses) {
  auto r = scripts::parse(GetParam().json);
  if (GetParam().error) {
    // Stops the test here if parsing succeeded, so error() is not read from a result that holds a
    // value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, *GetParam().error);
  } else {
    EXPECT_TRUE(r) << r.error().text();
  }
}

// Empty text is broken JSON, while "[]" is good JSON with the wrong top level, hence two different
// kinds. A repeated key is refused even when both values are equal, and unknown keys are skipped.
// In "tab_command" the raw string holds a JSON escape, so the document parses and the tab appears
// after decoding, which makes it a bad command and not bad JSON.
INSTANTIATE_TEST_SUITE_P(Files, ScriptsParseTest,
                         ::testing::Values(ParseCase{"empty_object", "{}", std::nullopt},
                                           ParseCase{"zero_bytes", "", ScriptsErrorKind::Json},
                                           ParseCase{"array", "[]", ScriptsErrorKind::NotAnObject},
                                           ParseCase{"string_setup", R"({"setup":"make"})", ScriptsErrorKind::Json},
                                           ParseCase{"null_run", R"({"run":null})", ScriptsErrorKind::Json},
                                           ParseCase{"number_in_list", R"({"run":[1]})", ScriptsErrorKind::Json},
                                           ParseCase{"duplicate", R"({"run":[],"run":[]})", ScriptsErrorKind::Json},
                                           ParseCase{"other_keys", R"({"x":{"y":1},"run":["a"]})", std::nullopt},
                                           ParseCase{"blank_command", R"({"setup":["   "]})", ScriptsErrorKind::InvalidCommand},
                                           ParseCase{"tab_command", R"({"teardown":["a\tb"]})", ScriptsErrorKind::InvalidCommand},
                                           ParseCase{"trailing", R"({} x)", ScriptsErrorKind::Json}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Scripts, ParseKeepsOrderAndLeadingSpaces) {
  auto r = scripts::parse(R"({"setup":["  npm i","make"],"run":["go"],"teardown":["rm x"]})");
  ASSERT_TRUE(r);
  // The two spaces before "npm i" survive: a command of nothing but spaces is refused, yet an
  // accepted one is stored untrimmed.
  EXPECT_EQ(r->setup, (std::vector<std::string>{"  npm i", "make"}));
  EXPECT_EQ(r->run, std::vector<std::string>{"go"});
  EXPECT_EQ(r->teardown, std::vector<std::string>{"rm x"});
}

TEST(Scripts, InvalidCommandTextQuotesTheCommand) {
  // The second command holds a real tab. The message shows it as a backslash and a "t", so the
  // error text stays on one line.
  auto r = scripts::validate({"ok", "a\tb"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "a script command must be one non-empty line without control characters: \"a\\tb\"");
}

TEST(Scripts, ApprovalFollowsTheExactBytes) {
  TempDir d;
  std::string content = R"({"setup":["make"],"run":["serve"],"teardown":["clean"]})";
  write_file(d.path / ".tarnwick/config.json", content);
  auto file = scripts::read_repo_file(d.path);
  ASSERT_TRUE(file && *file);
  std::string hash = (*file)->hash;
  // The hash covers the raw bytes of the file, not the parsed scripts, which is why an added
  // newline is enough to end the approval.
  EXPECT_EQ(hash, platform::sha256::hex(content));
  auto approved = scripts::read_approved_repo_file(d.path, hash);
  // The outer check is for a failed read, the inner one for a file that is absent or not approved.
  ASSERT_TRUE(approved && *approved);
  EXPECT_EQ((*approved)->scripts.setup, std::vector<std::string>{"make"});
  // One more blank line: no longer approved, and no error.
  write_file(d.path / ".tarnwick/config.json", content + "\n");
  approved = scripts::read_approved_repo_file(d.path, hash);
  ASSERT_TRUE(approved);
  EXPECT_FALSE(*approved);
  // An unapproved broken file causes no error either.
  write_file(d.path / ".tarnwick/config.json", "not json");
  // The same content makes read_repo_file fail below. Here the hash mismatch decides first, so a
  // file nobody approved cannot block the caller with a parse error.
  approved = scripts::read_approved_repo_file(d.path, hash);
  ASSERT_TRUE(approved);
  EXPECT_FALSE(*approved);
  EXPECT_FALSE(scripts::read_repo_file(d.path));
}

TEST(Scripts, MissingFileIsNone) {
  TempDir d;
  EXPECT_FALSE(*scripts::read_repo_file(d.path));
  // Sixty-four hex digits have the length of a real SHA-256 text, so the empty result comes from
  // the missing file and not from an odd hash.
  EXPECT_FALSE(*scripts::read_approved_repo_file(d.path, std::string(64, 'a')));
}

TEST(Scripts, EffectivePicksOwnThenApprovedThenNothing) {
  // The braces fill setup, teardown and run in that order: "r" is expected in run further down.
  scripts::RepoFile file{{{"s"}, {"t"}, {"r"}}, "h"};
  EXPECT_EQ(scripts::effective(file, std::string("h"), std::nullopt), file.scripts);
  EXPECT_EQ(scripts::effective(file, std::string("other"), std::nullopt), scripts::Scripts{});
  scripts::ScriptsOverride own;
  // A list that is set but empty differs from one that is not set. Setup becomes empty, while run
  // and teardown still come from the approved file, so the choice is made for each list on its
  // own.
  own.setup = std::vector<std::string>{};
  auto s = scripts::effective(file, std::string("h"), own);
  EXPECT_TRUE(s.setup.empty());
  EXPECT_EQ(s.run, std::vector<std::string>{"r"});
  EXPECT_EQ(s.teardown, std::vector<std::string>{"t"});
}

TEST(Scripts, ExportsQuoteValuesAndRefuseControlCharacters) {
  scripts::ScriptEnv env{"/p", "/w", "b", "it's"};
  auto e = scripts::env_exports(env);
  ASSERT_TRUE(e);
  // The quote in "it's" closes the quoted text, adds an escaped quote and opens it again, giving
  // 'it'\''s'. The trailing "; " lets a command be appended directly.
  EXPECT_EQ(*e, "export TARNWICK_ROOT_PATH='/p' TARNWICK_WORKTREE_PATH='/w' TARNWICK_BRANCH='b' "
                "TARNWICK_SESSION_NAME='it'\\''s'; ");
  env.branch = "a\nb";
  auto bad = scripts::env_exports(env);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "the branch has a control character");
}

TEST(Scripts, Lines) {
  scripts::ScriptEnv env{"/p", "/w", "b", "n"};
  // With no setup commands the agent command stands alone, without exports. An empty run_line, in
  // contrast, still returns the exports.
  EXPECT_EQ(*scripts::setup_line({}, env, "claude"), "claude");
  // Each command gets its own sh, so an "exit" or "cd" in one does not reach the next, and "&&"
  // stops the chain at the first failure.
  EXPECT_EQ(scripts::each_in_sh({"a", "b'c"}), "sh -c 'a' && sh -c 'b'\\''c'");
  EXPECT_EQ(*scripts::setup_line({"make"}, env, "claude"), *scripts::env_exports(env) + "sh -c 'make' && claude");
  EXPECT_EQ(*scripts::run_line({}, env), *scripts::env_exports(env));
}

TEST(Scripts, SetupLineRunsInAShell) {
  TempDir d;
  scripts::ScriptEnv env{d.path, d.path / "w", "br", "name"};
  // The setup command creates "out" and the final command appends to it, so the expected text also
  // proves the order. The variables are expanded by the inner sh, which works because they are
  // exported.
  auto line = scripts::setup_line({"echo \"$TARNWICK_BRANCH $TARNWICK_SESSION_NAME\" > out"}, env, "echo done >> out");
  platform::process::Command c;
  c.argv = {"sh", "-c", *line};
  c.cwd = d.path;
  ASSERT_TRUE(platform::process::run(c)->ok());
  EXPECT_EQ(read_file(d.path / "out"), "br name\ndone\n");
}

TEST(Scripts, TeardownRunsInOrderAndStopsAtTheFirstFailure) {
  TempDir d;
  scripts::ScriptEnv env{d.path, d.path, "b", "s"};
  // The second command fails with code 2, so the file "three" must not appear, while the work of
  // the first command stays.
  auto r = scripts::run_teardown({"echo $TARNWICK_SESSION_NAME > one", "echo boom; exit 2", "touch three"}, env, d.path,
                                 std::chrono::seconds(30));
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(d.path / "one"), "s\n");
  EXPECT_FALSE(fs::exists(d.path / "three"));
  EXPECT_EQ(r.error().text(), "teardown command \"echo boom; exit 2\" failed (code Some(2)): boom\n");
}

TEST(Scripts, TeardownTimesOutAndMissingFolder) {
  TempDir d;
  scripts::ScriptEnv env{d.path, d.path, "b", "s"};
  auto r = scripts::run_teardown({"sleep 30"}, env, d.path, std::chrono::seconds(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "teardown command \"sleep 30\" did not end within 1 s");
  auto missing = scripts::run_teardown({"true"}, env, d.path / "gone", std::chrono::seconds(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ScriptsErrorKind::WorktreeMissing);
  // With nothing to run the missing folder does not matter, and the call succeeds.
  EXPECT_TRUE(scripts::run_teardown({}, env, d.path / "gone", std::chrono::seconds(1)));
}

TEST(Scripts, TeardownKeepsTheLast4096Bytes) {
  TempDir d;
  scripts::ScriptEnv env{d.path, d.path, "b", "s"};
  // The pipeline prints 10000 bytes and then fails, so the output comes back inside the error, cut
  // to 4096 bytes.
  auto r = scripts::run_teardown({"head -c 10000 /dev/zero | tr '\\0' a; exit 1"}, env, d.path, std::chrono::seconds(30));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().output.size(), 4096u);
}

}  // namespace
