// The git state the metrics panel shows of a worktree: the parsers of git's
// counts and summaries, and the branch, unpushed commits, committed work,
// uncommitted files and changed paths read from real repositories with a
// real remote.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/metrics/git.hpp>

namespace {

namespace fs = std::filesystem;
namespace mgit = tarnwick_core::metrics::git;
using tarnwick_core::metrics::MetricsErrorKind;

TEST(GitMetricsParse, Counts) {
  struct Case {
    std::string text;
    std::optional<std::uint32_t> want;
  };
  // An empty want means the text must be refused. 4294967295 is the largest 32-bit count and the
  // next number fails; one plus sign and outer blanks are allowed, a sign alone in front of
  // another is not.
  const std::vector<Case> cases = {
      {" 12\n", 12},       {"+7", 7},        {"0", 0},          {"4294967295", 4294967295u},
      {"4294967296", {}},  {"-1", {}},       {"", {}},          {"1 2", {}},
      {"twelve", {}},      {"++1", {}},      {"0x10", {}},
  };
  for (const Case& c : cases) {
    const auto got = mgit::parse_count(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().kind, MetricsErrorKind::Parse);
    }
  }
  const auto bad = mgit::parse_count("  -3 \n");
  ASSERT_FALSE(bad);
  // The message quotes the output after trimming, so "  -3 \n" appears as -3.
  EXPECT_EQ(bad.error().text(), "could not parse the output: git rev-list --count returned \"-3\"");
}

TEST(GitMetricsParse, ShortStat) {
  struct Case {
    std::string text;
    std::optional<mgit::ShortStat> want;
  };
  // Git prints nothing when there are no changes, so blank output means zeros and not an error. It
  // also leaves out the insertions or deletions when there are none, and the missing number reads
  // as 0.
  const std::vector<Case> cases = {
      {"", mgit::ShortStat{0, 0, 0}},
      {"\n", mgit::ShortStat{0, 0, 0}},
      {" 1 file changed, 1 insertion(+)\n", mgit::ShortStat{1, 1, 0}},
      {" 2 files changed, 3 deletions(-)\n", mgit::ShortStat{2, 0, 3}},
      {" 3 files changed, 10 insertions(+), 2 deletions(-)\n", mgit::ShortStat{3, 10, 2}},
      {" 3 files changed, 7 lines\n", std::nullopt},
      {"files", std::nullopt},
      {"x files changed", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = mgit::parse_shortstat(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  const auto bad = mgit::parse_shortstat(" 3 files changed, 7 lines\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "could not parse the output: git diff --shortstat returned \"3 files changed, 7 lines\"");
}

TEST(GitMetricsParse, DirtyFiles) {
  EXPECT_EQ(mgit::count_dirty_files(""), 0u);
  EXPECT_EQ(mgit::count_dirty_files(" M a.txt\nA  b.txt\n?? c.txt\n"), 3u);
  // Blank lines do not count, whether they end in \r\n or \n, and the last entry counts without a
  // line end: two files remain.
  EXPECT_EQ(mgit::count_dirty_files(" M a.txt\r\n\r\n\n?? c.txt"), 2u);
}

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tw-gitmetrics-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // next git command. Existing content is replaced.
  std::ofstream(p, std::ios::binary) << text;
}

// A bare "origin" with main, and a clone of it on a session branch.
class GitMetricsRepo : public ::testing::Test {
 protected:
  // The environment comes first: git reads its settings from HOME, so the user's own configuration
  // cannot affect the results.
  void SetUp() override {
    ::setenv("HOME", tmp_.path.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    // Commits need a name and an email, and this file supplies them for each repository under the
    // fixture.
    write(tmp_.path / ".gitconfig", "[user]\n\temail = t@example.invalid\n\tname = t\n[init]\n\tdefaultBranch = main\n");
    origin_ = tmp_.path / "origin.git";
    repo_ = tmp_.path / "repo";
    fs::create_directories(origin_);
    // A bare repository has no checked-out branch, so pushes to main are accepted.
    git(origin_, {"init", "-q", "--bare", "-b", "main"});
    fs::create_directories(repo_);
    git(repo_, {"init", "-q", "-b", "main"});
    write(repo_ / "a.txt", "one\ntwo\n");
    git(repo_, {"add", "a.txt"});
    git(repo_, {"commit", "-qm", "first"});
    git(repo_, {"remote", "add", "origin", origin_.string()});
    // Pushed without -u, so no upstream is set, but the clone now has a refs/remotes/origin/main
    // to compare with.
    git(repo_, {"push", "-q", "origin", "main"});
    git(repo_, {"checkout", "-qb", "session"});
  }
  // A failed ASSERT leaves this helper only; the calling test carries on.
  void git(const fs::path& dir, const std::vector<std::string>& args) {
    auto done = tarnwick_core::git::git_in(dir, args);
    ASSERT_TRUE(done) << args[0] << ": " << done.error().text();
  }
  void commit(const std::string& file, const std::string& text) {
    write(repo_ / file, text);
    git(repo_, {"add", file});
    git(repo_, {"commit", "-qm", "change " + file});
  }
  // On failure the test is marked as failed and default metrics are returned, so the caller never
  // dereferences an error.
  mgit::GitMetrics read() {
    auto m = mgit::git_metrics(repo_, "main");
    EXPECT_TRUE(m) << m.error().text();
    return m ? *m : mgit::GitMetrics{};
  }
  TempDir tmp_;
  fs::path origin_, repo_;
};

TEST_F(GitMetricsRepo, FreshBranchWithoutUpstreamCountsAgainstTheBase) {
  // Members not named here keep their defaults, so this comparison also checks that there are no
  // changes and no upstream.
  EXPECT_EQ(read(), (mgit::GitMetrics{.branch = "session", .unpushed_base = "main"}));
}

TEST_F(GitMetricsRepo, CommittedAndUncommittedWork) {
  commit("a.txt", "one\nTWO\nthree\n");  // 2 insertions, 1 deletion
  commit("b.txt", "b\n");
  // Three kinds of uncommitted file follow: one modified, one untracked and one staged. Together
  // they make the dirty count of 3 and leave the committed numbers alone.
  write(repo_ / "a.txt", "changed again\n");
  write(repo_ / "new.txt", "untracked\n");
  write(repo_ / "staged.txt", "s\n");
  git(repo_, {"add", "staged.txt"});
  const mgit::GitMetrics m = read();
  EXPECT_EQ(m.branch, "session");
  EXPECT_EQ(m.unpushed, 2u);
  EXPECT_EQ(m.unpushed_base, "main");
  EXPECT_EQ(m.files_changed, 2u);
  // Two lines from a.txt and one from b.txt; the later edit of a.txt is not committed and adds
  // nothing.
  EXPECT_EQ(m.insertions, 3u);
  EXPECT_EQ(m.deletions, 1u);
  EXPECT_EQ(m.dirty_files, 3u);
}

TEST_F(GitMetricsRepo, UpstreamCountsOnlyWhatIsNotPushed) {
  commit("b.txt", "b\n");
  // -u records origin/session as the upstream, so afterwards only the commit of c.txt is unpushed.
  git(repo_, {"push", "-q", "-u", "origin", "session"});
  commit("c.txt", "c\n");
  const mgit::GitMetrics m = read();
  EXPECT_EQ(m.unpushed, 1u);
  EXPECT_EQ(m.unpushed_base, std::nullopt);
  EXPECT_EQ(m.upstream, "origin/session");
  EXPECT_EQ(m.files_changed, 2u) << "the committed work still counts from the base";
}

TEST_F(GitMetricsRepo, GoneUpstreamFallsBackToTheBase) {
  commit("b.txt", "b\n");
  git(repo_, {"push", "-q", "-u", "origin", "session"});
  git(repo_, {"push", "-q", "origin", "--delete", "session"});
  // No origin/session ref is left after this, while the branch configuration still names it as
  // upstream. That is the state under test.
  git(repo_, {"fetch", "-q", "--prune", "origin"});
  const mgit::GitMetrics m = read();
  EXPECT_EQ(m.unpushed, 1u);
  EXPECT_EQ(m.unpushed_base, "main");
  EXPECT_EQ(m.upstream, std::nullopt) << "a gone upstream is not what the count is against";
}

TEST_F(GitMetricsRepo, DetachedHead) {
  commit("b.txt", "b\n");
  git(repo_, {"checkout", "-q", "--detach"});
  const mgit::GitMetrics m = read();
  // A detached checkout has no branch name, so HEAD stands in its place.
  EXPECT_EQ(m.branch, "HEAD");
  EXPECT_EQ(m.unpushed, 1u);
  EXPECT_EQ(m.unpushed_base, "main");
}

TEST_F(GitMetricsRepo, LocalBaseBehindItsRemoteComparesWithTheRemote) {
  // origin/main moves on from elsewhere; the local main stays behind.
  const fs::path other = tmp_.path / "other";
  git(tmp_.path, {"clone", "-q", origin_.string(), other.string()});
  write(other / "z.txt", "z\n");
  git(other, {"add", "z.txt"});
  git(other, {"commit", "-qm", "z"});
  git(other, {"push", "-q", "origin", "main"});
  // The fetch moves origin/main but not the local main. The merge below then brings z.txt into the
  // session branch, which would count as one unpushed commit against the local main.
  git(repo_, {"fetch", "-q", "origin"});
  git(repo_, {"merge", "-q", "origin/main"});  // the session branch takes it in
  const mgit::GitMetrics m = read();
  EXPECT_EQ(m.unpushed, 0u) << "against refs/remotes/origin/main, not the stale local main";
  EXPECT_EQ(m.files_changed, 0u);
}

TEST_F(GitMetricsRepo, FailuresAreWhole) {
  // This directory does not exist; the call must return an error, which is checked at the end.
  auto plain = mgit::git_metrics(tmp_.path / "not-a-repo-parent", "main");
  fs::create_directories(tmp_.path / "plain");
  auto not_repo = mgit::git_metrics(tmp_.path / "plain", "main");
  ASSERT_FALSE(not_repo);
  EXPECT_EQ(not_repo.error().kind, MetricsErrorKind::CommandFailed);
  // The text names the git command that failed, so a reader can tell which step it was.
  EXPECT_NE(not_repo.error().text().find("rev-parse"), std::string::npos) << not_repo.error().text();
  auto missing_base = mgit::git_metrics(repo_, "nowhere");
  ASSERT_FALSE(missing_base);
  EXPECT_EQ(missing_base.error().kind, MetricsErrorKind::CommandFailed);
  auto option = mgit::git_metrics(repo_, "--output=/tmp/x");
  EXPECT_FALSE(option) << "a base that git would read as an option is refused";
  EXPECT_FALSE(plain);
}

TEST_F(GitMetricsRepo, ChangedFilesAgainstTheMergeBase) {
  auto none = mgit::changed_files(repo_, "main");
  ASSERT_TRUE(none) << none.error().text();
  // No changes is a success with an empty list, unlike an unknown base, which is an error.
  EXPECT_TRUE(none->empty());
  // main moves on by itself: its own change is not the branch's.
  git(repo_, {"checkout", "-q", "main"});
  commit("main-only.txt", "m\n");
  git(repo_, {"checkout", "-q", "session"});
  commit("src/b.txt", "b\n");
  commit("a.txt", "edited\n");
  write(repo_ / "src/b.txt", "edited, not committed\n");  // committed and changed again: once
  write(repo_ / "z new.txt", "untracked\n");
  write(repo_ / ".gitignore", "*.log\n");
  write(repo_ / "build.log", "ignored\n");
  auto changed = mgit::changed_files(repo_, "main");
  ASSERT_TRUE(changed) << changed.error().text();
  // Tracked changes come first and untracked files after them, each group in its own order, which
  // is why .gitignore follows src/b.txt. The ignored build.log and the file committed on main are
  // absent.
  EXPECT_EQ(*changed, (std::vector<std::string>{"a.txt", "src/b.txt", ".gitignore", "z new.txt"}));
  EXPECT_FALSE(mgit::changed_files(repo_, "nowhere"));
}

}  // namespace
