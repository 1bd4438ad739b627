// GitHub through gh: the signed-in account in the forms gh prints it, the
// pull request of a branch with its checks counted, and the runs themselves
// against a stand-in gh on the PATH that records its arguments.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarnwick_core/metrics/github.hpp>

namespace {

namespace fs = std::filesystem;
namespace gh = tarnwick_core::metrics::github;

// The account marked active wins wherever it stands in the text, as bo does here in second place.
// A single account needs no mark, but two without marks are an error, since choosing the first
// would be a guess.
TEST(GithubAccount, TheActiveAccountOfWhatGhPrints) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> want;  ///< none: an error
  };
  const std::vector<Case> cases = {
      {"two accounts, the second active",
       "github.com\n  ✓ Logged in to github.com account ana (keyring)\n  - Active account: false\n"
       "  ✓ Logged in to github.com account bo (GH_TOKEN)\n  - Active account: true\n",
       "bo"},
      {"one account without marks", "  ✓ Logged in to github.com account ana (keyring)\n", "ana"},
      {"the older form", "github.com\n  ✓ Logged in to github.com as cy (oauth_token)\n", "cy"},
      {"two accounts without marks",
       "✓ Logged in to github.com account ana (keyring)\n✓ Logged in to ghe.io account bo (keyring)\n", std::nullopt},
      {"no account", "You are not logged into any GitHub hosts. To log in, run: gh auth login\n", std::nullopt},
      {"a line that does not fit", "✓ Logged in to github.com with a token\n", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = gh::parse_auth_account(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_FALSE(got) << c.name;
    }
  }
  // Empty output gives an error that names the command, so the user can tell which program had
  // nothing to say.
  EXPECT_EQ(gh::parse_auth_account("").error().text(), "could not parse the output: gh auth status shows no account");
}

// Nine items go in and nine are counted. Passed are the two SUCCESS items and SKIPPED, failed are
// FAILURE and ERROR, and pending are IN_PROGRESS, PENDING, the completed check without a
// conclusion and the bare number 7. An item that cannot be read is therefore held as pending and
// not dropped, which would make the pull request look further along.
TEST(GithubChecks, EachCheckCountsOnceByItsStatusConclusionOrState) {
  const auto rollup = nlohmann::json::parse(R"([
      {"status":"COMPLETED","conclusion":"SUCCESS"},
      {"status":"COMPLETED","conclusion":"FAILURE"},
      {"status":"IN_PROGRESS","conclusion":""},
      {"state":"PENDING"},
      {"state":"SUCCESS"},
      {"status":"COMPLETED"},
      {"status":"COMPLETED","conclusion":"SKIPPED"},
      {"state":"ERROR"},
      7])");
  EXPECT_EQ(gh::checks(rollup), (gh::CheckCounts{.passed = 3, .failed = 2, .pending = 4}));
  // A null list means no checks and gives zero counts, while an object in its place is an error.
  EXPECT_EQ(gh::checks(nlohmann::json()), gh::CheckCounts{});
  EXPECT_FALSE(gh::checks(nlohmann::json::object()));
}

// A field of the wrong type is reported like a missing one: -1, 1.5 and the text "no" all fail
// this way. When several fields are absent the first in the parser's order is named, so the case
// with neither url, isDraft nor statusCheckRollup reports url. A null statusCheckRollup is
// accepted, but leaving the field out is not.
TEST(GithubPrView, ThePullRequestOrTheFirstMissingField) {
  const auto pr = gh::parse_pr_view(
      R"({"number":12,"title":"Fix it","state":"OPEN","url":"https://github.com/o/r/pull/12","isDraft":true,"statusCheckRollup":null})");
  ASSERT_TRUE(pr) << pr.error().text();
  EXPECT_EQ(*pr, (gh::PrInfo{.number = 12, .title = "Fix it", .state = "OPEN", .url = "https://github.com/o/r/pull/12",
                             .is_draft = true}));
  struct Case {
    const char* text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"number":-1})", "could not parse the output: gh pr view is missing the field number"},
      {R"({"number":1.5})", "could not parse the output: gh pr view is missing the field number"},
      {R"({"number":1,"title":"t","state":"OPEN"})", "could not parse the output: gh pr view is missing the field url"},
      {R"({"number":1,"title":"t","state":"OPEN","url":"u","isDraft":"no"})", "could not parse the output: gh pr view is missing the field isDraft"},
      {R"({"number":1,"title":"t","state":"OPEN","url":"u","isDraft":false})", "could not parse the output: gh pr view is missing the field statusCheckRollup"},
      {R"({"number":1,"title":"t","state":"OPEN","url":"u","isDraft":false,"statusCheckRollup":{}})", "could not parse the output: statusCheckRollup is not a list"},
      {R"([])", "could not parse the output: gh pr view is missing the field number"},
  };
  for (const Case& c : cases) {
    const auto got = gh::parse_pr_view(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
  const auto broken = gh::parse_pr_view("{");
  ASSERT_FALSE(broken);
  // Only the start is compared, because the rest of the message comes from the JSON library and
  // its wording may change.
  EXPECT_TRUE(broken.error().text().starts_with("could not parse the output: gh pr view did not return JSON: ")) << broken.error().text();
}

// A stand-in gh first on the PATH: it writes its arguments, one a line, to
// args.txt and answers with the given output, error and status.
class FakeGh : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tw-gh-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    // The new folder goes in front so that its gh is found first. The old PATH stays behind it
    // because the script itself needs cat.
    setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    // With an error code, remove_all reports a failed cleanup without throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Must be called before the code under test, and may be called again to change the reply. The
  // text goes through files and not into the script, so quotes and line breaks in it need no
  // escaping. The temporary streams close at the end of their statements, so the script is
  // complete on disk before it is made executable.
  void answer(const std::string& out, const std::string& err, int status) {
    std::ofstream(dir_ / "out.txt") << out;
    std::ofstream(dir_ / "err.txt") << err;
    const fs::path script = dir_ / "gh";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir_ / "args.txt").string()
                          << "'\necho \"$LC_ALL\" > '" << (dir_ / "locale.txt").string() << "'\ncat '"
                          << (dir_ / "out.txt").string() << "'\ncat '" << (dir_ / "err.txt").string() << "' >&2\nexit "
                          << status << "\n";
    ::chmod(script.c_str(), 0755);
  }
  // Gives an empty string when the file does not exist, as args.txt does not until gh has run.
  std::string file(const char* name) const {
    std::ifstream in(dir_ / name);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  fs::path dir_;
  std::string saved_path_;
};

TEST_F(FakeGh, AskingForThePullRequestOfABranch) {
  // The state is MERGED: a pull request that is no longer open is still returned.
  answer(R"({"number":3,"title":"t","state":"MERGED","url":"https://x/3","isDraft":false,"statusCheckRollup":[]})", "", 0);
  auto pr = gh::pr_for_branch(dir_, "feature/a b");
  ASSERT_TRUE(pr) << pr.error().text();
  // Two layers are checked: the outer one says that gh could be asked, the inner one that the
  // branch has a pull request.
  ASSERT_TRUE(*pr);
  EXPECT_EQ((*pr)->number, 3u);
  // One argument stands on each line, so the branch name with a slash and a space is shown to
  // arrive as a single argument.
  EXPECT_EQ(file("args.txt"), "pr\nview\nfeature/a b\n--json\nnumber,title,state,isDraft,url,statusCheckRollup\n");
  // LC_ALL=C asks programs for untranslated messages, and the next case depends on the words that
  // gh prints.
  EXPECT_EQ(file("locale.txt"), "C\n");
  // The exit status is 1 here and in the case of bad credentials below, so only the text on
  // standard error can tell "none found" from a failure.
  answer("", "no pull requests found for branch \"feature\"\n", 1);
  pr = gh::pr_for_branch(dir_, "feature");
  ASSERT_TRUE(pr) << pr.error().text();
  EXPECT_FALSE(*pr) << "no pull request is an answer, not a failure";
  // The spaces around the message and its line break are gone from the error text, which quotes
  // the full command first.
  answer("", "  HTTP 401: Bad credentials  \n", 1);
  pr = gh::pr_for_branch(dir_, "feature");
  ASSERT_FALSE(pr);
  EXPECT_EQ(pr.error().text(),
            "`gh pr view feature --json number,title,state,isDraft,url,statusCheckRollup` failed: HTTP 401: Bad credentials");
  EXPECT_FALSE(gh::pr_for_branch(dir_, "--web")) << "a name gh would read as an option is not passed";
}

// The account text arrives on standard error with standard output empty, and still has to be
// found.
TEST_F(FakeGh, TheAccountFromEitherStreamAndAFailedStatus) {
  answer("", "github.com\n  ✓ Logged in to github.com account ana (keyring)\n  - Active account: true\n", 0);
  auto account = gh::auth_account();
  ASSERT_TRUE(account) << account.error().text();
  EXPECT_EQ(*account, "ana");
  EXPECT_EQ(file("args.txt"), "auth\nstatus\n");
  // A non-zero status gives the failure text of gh itself and not a complaint about output that
  // cannot be parsed.
  answer("", "You are not logged into any GitHub hosts.\n", 1);
  account = gh::auth_account();
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error().text(), "`gh auth status` failed: You are not logged into any GitHub hosts.");
}

// Stands outside the FakeGh fixture, which would put a gh on the PATH. The old value is restored
// before the assertions, since a failed ASSERT returns at once and would leave later tests without
// their programs.
TEST(GithubWithoutGh, AMissingGhSaysSo) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  const auto account = gh::auth_account();
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(account);
  EXPECT_NE(account.error().text().find("gh is not in the PATH"), std::string::npos) << account.error().text();
}

}  // namespace
