/*
 * Checks the search for merged pull requests that is made by running the GitHub command line tool,
 * gh. Pure tests cover the arguments built from two time bounds and the reading of the JSON
 * answer. A second group puts a shell script named gh first on PATH, so that the whole run, its
 * failures and its time limit can be driven from files. The last test runs the real gh with no
 * account. Expected messages are compared word for word, so a language guard has to be in force
 * wherever a text is read.
 */
#include <tarnwick_core/usage/prs.hpp>

#include <stdlib.h>

#include <gtest/gtest.h>

#include <platform/lang.hpp>

#include "usage_fixture.hpp"

namespace {

using namespace tarnwick_core::usage::prs;
using namespace tarnwick_core::test::usage;
using namespace std::chrono;
namespace fs = std::filesystem;

// Takes a local wall time and its offset, and subtracts the offset to get the UTC instant:
// midnight on 6 January at +1 is 23:00 UTC on the 5th. The offset is kept beside it, so that the
// local time can be written out again.
Bound bound(int y, unsigned m, unsigned d, int h, int mi, int s, int offset_hours) {
  auto local = sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s);
  return Bound{sys_seconds(local - hours(offset_hours)), hours(offset_hours)};
}

// Builds one pull request of the answer. The title and date are pasted in unescaped, so they must
// hold no quotes, and `extra` must start with a comma because it follows the last member.
std::string node(const std::string& title, const std::string& merged = "2025-01-07T10:00:00Z", const std::string& extra = "") {
  return R"({"title":")" + title + R"(","url":"https://github.com/o/r/pull/1","mergedAt":")" + merged +
         R"(","additions":10,"deletions":2,"changedFiles":3,"repository":{"nameWithOwner":"o/r"})" + extra + "}";
}

TEST(UsagePrs, ArgumentsAreTheSixOfTheQuery) {
  // Pins the length of the query text, so an edit that changes its length has to be confirmed
  // here.
  EXPECT_EQ(QUERY.size(), 194u);
  auto args = gh_args(bound(2025, 1, 6, 0, 0, 0, 1), bound(2025, 1, 12, 23, 59, 59, 1));
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "api");
  EXPECT_EQ(args[1], "graphql");
  EXPECT_EQ(args[2], "-f");
  EXPECT_EQ(args[3], "query=" + std::string(QUERY));
  EXPECT_EQ(args[4], "-f");
  EXPECT_EQ(args[5], "q=is:pr is:merged author:@me merged:2025-01-06T00:00:00+01:00..2025-01-12T23:59:59+01:00");
  // A week across the spring clock change: each bound is written with its own offset, +01:00 at
  // the start and +02:00 at the end.
  auto spanning = gh_args(bound(2025, 3, 24, 0, 0, 0, 1), bound(2025, 3, 30, 23, 59, 59, 2));
  EXPECT_EQ(spanning[5], "q=is:pr is:merged author:@me merged:2025-03-24T00:00:00+01:00..2025-03-30T23:59:59+02:00");
  // Negative offsets keep two digits, and a zero offset is written as +00:00, not as Z.
  EXPECT_EQ(gh_args(bound(2025, 1, 6, 0, 0, 0, -5), bound(2025, 1, 6, 0, 0, 0, 0))[5],
            "q=is:pr is:merged author:@me merged:2025-01-06T00:00:00-05:00..2025-01-06T00:00:00+00:00");
}

TEST(UsagePrs, Answers) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  // No pull requests is a good answer, not a failure.
  auto empty = parse_gh_output(R"({"data":{"search":{"issueCount":0,"nodes":[]}}})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->prs.empty());
  EXPECT_EQ(empty->total, 0u);

  std::string nodes;
  for (int i = 0; i < 100; ++i) nodes += (i ? "," : "") + node("t" + std::to_string(i));
  // The total comes from issueCount and the list from nodes, so the total can be larger, as with
  // 130 found and 100 returned.
  auto many = parse_gh_output(R"({"data":{"search":{"issueCount":130,"nodes":[)" + nodes + "]}}}");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->prs.size(), 100u);
  EXPECT_EQ(many->total, 130u);

  // Unknown members at several levels and blanks around the document are accepted.
  auto one = parse_gh_output(R"( {"extensions":{},"data":{"search":{"issueCount":1,"nodes":[)" +
                             node("T", "2025-01-07T10:00:00+02:00", R"(,"extra":[1])") + R"(],"more":1}}} )" "\n");
  ASSERT_TRUE(one) << one.error().text();
  // 10:00 at +02:00 is stored as 08:00 UTC.
  EXPECT_EQ(one->prs[0].merged_at, sys_seconds(sys_days(2025y / 1 / 7) + 8h));
  EXPECT_EQ(one->prs[0].repository, "o/r");
  EXPECT_EQ(one->prs[0].changed_files, 3u);

  // Errors win even when usable data came with them, as the second case shows. An empty error list
  // does not count as an error, so the third case goes on to complain about the missing data. A
  // date needs both its "T" and its offset.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"data":null,"errors":[{"message":"a","type":"X"},{"message":"b"}]})", "GitHub returned errors: a; b"},
      {R"({"data":{"search":{"issueCount":0,"nodes":[]}},"errors":[{"message":"a"}]})", "GitHub returned errors: a"},
      {R"({"errors":[]})", "invalid gh response: missing `data`"},
      {R"({"data":{"search":{"issueCount":1,"nodes":[)" + node("x", "2025-01-07 10:00") + "]}}}",
       "invalid gh response: mergedAt `2025-01-07 10:00`: not an RFC 3339 date and time"},
      {R"({"data":{"search":{"issueCount":1,"nodes":[)" + node("x", "2025-01-07T10:00:00") + "]}}}",
       "invalid gh response: mergedAt `2025-01-07T10:00:00`: not an RFC 3339 date and time"},
  };
  for (const auto& [text, message] : failures) {
    auto r = parse_gh_output(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), message) << text;
  }
  // Wrong shapes are told apart from GitHub's own errors and carry a position: no text at all, a
  // second document, a negative or fractional count, a missing or repeated member, an incomplete
  // node.
  for (const char* text : {"", R"({"data":{"search":{"issueCount":0,"nodes":[]}}} {})", R"({"data":{"search":{"issueCount":-1,"nodes":[]}}})",
                           R"({"data":{"search":{"issueCount":1.5,"nodes":[]}}})", R"({"data":{"search":{"nodes":[]}}})",
                           R"({"data":{},"data":{}})", R"({"data":{"search":{"issueCount":1,"nodes":[{"title":"x"}]}}})"}) {
    auto r = parse_gh_output(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, PrsError::Kind::BadResponse) << text;
    EXPECT_NE(r.error().text().find(" at line "), std::string::npos) << r.error().text();
  }
  // Blank error output says nothing useful, so the exit code is named instead. When gh did write
  // something, its trimmed text is used.
  auto quiet = interpret_output(4, 0, "", "  \n");
  EXPECT_EQ(quiet.error().text(), "gh failed: exit code 4");
  auto said = interpret_output(1, 0, "", "  not signed in\n");
  EXPECT_EQ(said.error().text(), "gh failed: not signed in");
  platform::lang::OverrideGuard es(platform::lang::Lang::Es);
  // The same error value now reads in Spanish, because the text is made when text() is called and
  // not when the failure happens.
  EXPECT_EQ(quiet.error().text(), "gh falló: código de salida 4");
}

/// A stand-in gh first on PATH: records its arguments, answers from files.
class UsagePrsGh : public ::testing::Test {
 protected:
  UsageDir dir;
  fs::path bin = dir.path / "bin";
  std::string saved_path = ::getenv("PATH") ? ::getenv("PATH") : "";
  void SetUp() override {
    // The script writes its arguments to "args", one per line, before anything else, hangs if
    // "hang" exists, then copies "out" and "err" and exits with the number in "code". Missing
    // files mean no output and exit code 0, so a test sets up a case just by adding or removing
    // files.
    put(bin / "gh",
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + (dir.path / "args").string() + "\"\n"
        "[ -f \"" + (dir.path / "hang").string() + "\" ] && sleep 300\n"
        "cat \"" + (dir.path / "out").string() + "\" 2>/dev/null\n"
        "cat \"" + (dir.path / "err").string() + "\" >&2 2>/dev/null\n"
        "exit $(cat \"" + (dir.path / "code").string() + "\" 2>/dev/null || echo 0)\n");
    // Without the execute bit the lookup on PATH would pass over this script.
    fs::permissions(bin / "gh", fs::perms(0755));
    ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", saved_path.c_str(), 1); }
};

TEST_F(UsagePrsGh, RunsGhWithTheSixArguments) {
  put(dir.path / "out", R"({"data":{"search":{"issueCount":1,"nodes":[)" + node("Fix") + "]}}}");
  auto from = bound(2025, 1, 6, 0, 0, 0, 0), to = bound(2025, 1, 12, 23, 59, 59, 0);
  auto r = merged_prs(from, to);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->prs.at(0).title, "Fix");
  std::string expected;
  // The expected text is built from gh_args itself, so this checks that the arguments reach the
  // process unchanged and in order. Their wording is checked above.
  for (const auto& a : gh_args(from, to)) expected += a + "\n";
  std::ifstream in(dir.path / "args");
  std::string recorded((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(recorded, expected);
}

TEST_F(UsagePrsGh, FailuresAndAHungGh) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  put(dir.path / "code", "1");
  put(dir.path / "err", "HTTP 502: Bad Gateway\n");
  EXPECT_EQ(merged_prs({}, {}).error().text(), "gh failed: HTTP 502: Bad Gateway");
  // Offline: said as such, gh's own words after.
  put(dir.path / "err", "error connecting to api.github.com\ncheck your internet connection or https://githubstatus.com\n");
  EXPECT_EQ(merged_prs({}, {}).error().text(),
            "GitHub cannot be reached (is this computer offline?): error connecting to api.github.com\ncheck your internet "
            "connection or https://githubstatus.com");
  // Without these two files the script succeeds, and its empty output is then a bad response, not
  // a failed run.
  fs::remove(dir.path / "code");
  fs::remove(dir.path / "err");
  put(dir.path / "out", "");
  EXPECT_EQ(merged_prs({}, {}).error().kind, PrsError::Kind::BadResponse);
  put(dir.path / "hang", "");
  // The script would sleep for 300 seconds, so a result with this message shows that the
  // one-second limit cut it off.
  auto hung = merged_prs({}, {}, seconds(1));
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().text(), "gh failed: timed out after 1 s");
  platform::lang::OverrideGuard es(platform::lang::Lang::Es);
  EXPECT_EQ(hung.error().text(), "gh falló: se agotó el tiempo tras 1 s");
  ::setenv("PATH", (dir.path / "nothing").c_str(), 1);
  // A missing gh is named, with how to get it and sign in.
  EXPECT_EQ(merged_prs({}, {}).error().text(),
            "La línea de comandos de GitHub (gh) no está instalada: instala el paquete gh, inicia sesión con "
            "\"gh auth login\" y vuelve a abrir el panel para ver tus pull requests fusionados");
}

TEST(UsagePrsRealGh, NotSignedInIsAFailureWithItsMessage) {
  // A missing gh fails the test and does not skip it, so the check cannot drop out unnoticed.
  if (!fs::exists("/usr/bin/gh")) FAIL() << "gh is missing (scripts/deps installs gh)";
  UsageDir dir;
  // Holds a record for each variable changed below, with an empty optional for one that was not
  // set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // gh answers otherwise when it believes it runs in automation (CI set).
  for (const char* name : {"HOME", "GH_CONFIG_DIR", "GH_TOKEN", "GITHUB_TOKEN", "GH_HOST", "PATH", "CI", "BUILD_NUMBER",
                           "RUN_ID", "GITHUB_ACTIONS"}) {
    const char* v = ::getenv(name);
    saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("HOME", dir.path.c_str(), 1);
  ::setenv("GH_CONFIG_DIR", (dir.path / "gh").c_str(), 1);
  ::unsetenv("GH_TOKEN");
  ::unsetenv("GITHUB_TOKEN");
  ::unsetenv("GH_HOST");
  for (const char* name : {"CI", "BUILD_NUMBER", "RUN_ID", "GITHUB_ACTIONS"}) ::unsetenv(name);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  // The home and configuration folders are new and the token variables are cleared, so gh finds no
  // account to use.
  auto r = merged_prs(bound(2025, 1, 6, 0, 0, 0, 0), bound(2025, 1, 12, 23, 59, 59, 0));
  // The environment is put back before the checks, because a failed ASSERT returns at once and
  // would leave the changed HOME and PATH to later tests.
  for (const auto& [name, value] : saved) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PrsError::Kind::Failed);
  EXPECT_EQ(r.error().text(), "Not signed in to GitHub: run \"gh auth login\" in a terminal, then open the dashboard again");
}

}  // namespace
