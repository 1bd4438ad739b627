/*
 * Checks against a git repository in a temporary folder how session worktrees are named, created
 * and compared, and how files are written into a project without following symlinks. The fixture
 * supplies a home, a repository and a project record; gtest builds it anew for each TEST_F, so one
 * test's folders do not reach the next. The handoff tests share it because writing a handoff also
 * adds a line to the repository's exclude file.
 */
#include <tarnwick_core/session/worktree.hpp>

#include <gtest/gtest.h>

#include <tarnwick_core/host/git.hpp>
#include "session_fixture.hpp"
#include <tarnwick_core/store/state.hpp>

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using namespace session_test;

class WorktreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A temporary HOME and no system configuration keep the machine's own git settings from
    // changing the results.
    setenv("HOME", home.path.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    project.id = "p1";
    project.name = "App";
    project.path = repo.work;
    project.default_branch = "main";
  }
  TempDir home;
  Repo repo;
  model::Project project;
  // Must stay declared after repo: members are initialised in declaration order and this one reads
  // repo.tmp.
  fs::path root = repo.tmp.path / "worktrees";
};

TEST_F(WorktreeTest, FolderAndBranchNames) {
  EXPECT_EQ(worktree_dir("/root", "p1", "0f3c9a1e"), fs::path("/root/p1/0f3c9a1e"));
  EXPECT_EQ(worktree_branch("Add Login Page", "0f3c9a1e"), "tarnwick/add-login-page-0f3c9a1e");
  // A name with no usable characters leaves only the id, without a hyphen before it.
  EXPECT_EQ(worktree_branch("!!!", "0f3c9a1e"), "tarnwick/0f3c9a1e");
}

TEST_F(WorktreeTest, AddsFromOriginWithoutWarning) {
  auto r = add_worktree(root, project, "tarnwick/a-0f3c9a1e", "0f3c9a1e");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->worktree.path, root / "p1" / "0f3c9a1e");
  EXPECT_EQ(r->worktree.branch, "tarnwick/a-0f3c9a1e");
  EXPECT_FALSE(r->warning);
  EXPECT_TRUE(fs::exists(r->worktree.path / "README.md"));
  EXPECT_EQ(session_test::git(r->worktree.path, {"rev-parse", "--abbrev-ref", "HEAD"}), "tarnwick/a-0f3c9a1e\n");
}

TEST_F(WorktreeTest, UnreachableOriginWarnsButStillMakesTheWorktree) {
  // The remote now names a missing path, so the refresh fails; the worktree must still be made
  // from what the repository already holds, with a warning instead of an error.
  session_test::git(repo.work, {"remote", "set-url", "origin", (repo.tmp.path / "gone.git").string()});
  auto r = add_worktree(root, project, "tarnwick/b-11111111", "11111111");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->warning, std::optional<std::string>(refresh_warning()));
  EXPECT_TRUE(fs::exists(r->worktree.path / "README.md"));
}

TEST_F(WorktreeTest, ExistingBranchFailsWithTheGitError) {
  session_test::git(repo.work, {"branch", "tarnwick/c-22222222"});
  auto r = add_worktree(root, project, "tarnwick/c-22222222", "22222222");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionErrorKind::Git);
  EXPECT_EQ(r.error().text(), "branch 'tarnwick/c-22222222' already exists in " + repo.work.string());
  EXPECT_FALSE(fs::exists(root / "p1" / "22222222"));
}

TEST_F(WorktreeTest, UsedByOther) {
  store::State st;
  st.projects.push_back(project);
  model::Session a, b;
  a.id = "a";
  a.project_id = "p1";
  a.worktree = model::Worktree{"/w/x", "b"};
  b.id = "b";
  b.project_id = "p1";
  // The same folder as /w/x in another spelling; comparing raw strings would call it unused.
  b.worktree = model::Worktree{"/w//x/", "b"};
  st.sessions = {a};
  EXPECT_FALSE(worktree_used_by_other(st, "a", "/w/x"));
  st.sessions = {a, b};
  EXPECT_TRUE(worktree_used_by_other(st, "a", "/w/x"));
  EXPECT_FALSE(worktree_used_by_other(st, "a", "/w/y"));
}

TEST_F(WorktreeTest, ExcludeLine) {
  fs::path ex = repo.tmp.path / "info" / "sub" / "exclude";
  ASSERT_TRUE(add_exclude_line(ex, ".tarnwick/"));
  EXPECT_EQ(read_file(ex), ".tarnwick/\n");
  ASSERT_TRUE(add_exclude_line(ex, ".tarnwick/"));
  EXPECT_EQ(read_file(ex), ".tarnwick/\n");
  // The stored line has blanks around it and the last line has no newline. Adding /a matches after
  // trimming and changes nothing; adding /b must first end the last line, or the two would join
  // into last/b.
  write_file(ex, "  /a  \nlast");
  ASSERT_TRUE(add_exclude_line(ex, "/a"));
  EXPECT_EQ(read_file(ex), "  /a  \nlast");
  ASSERT_TRUE(add_exclude_line(ex, "/b"));
  EXPECT_EQ(read_file(ex), "  /a  \nlast\n/b\n");
}

// An agent can replace the exclude file with a link; the line must not be
// appended to whatever the link points at.
TEST_F(WorktreeTest, ExcludeLineRefusesALink) {
  fs::path target = repo.tmp.path / "elsewhere.txt";
  write_file(target, "keep\n");
  fs::path ex = repo.tmp.path / "info" / "exclude";
  fs::create_directories(ex.parent_path());
  fs::create_symlink(target, ex);
  auto r = add_exclude_line(ex, ".tarnwick/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionErrorKind::Io);
  EXPECT_EQ(read_file(target), "keep\n");
}

TEST_F(WorktreeTest, NoSymlinkBelow) {
  fs::path r = repo.tmp.path / "s";
  fs::create_directories(r / "real");
  fs::create_directory_symlink(r / "real", r / "link");
  // A path outside the root passes, and so do parts that do not exist yet.
  EXPECT_TRUE(no_symlink_below(r, "/elsewhere/x"));
  EXPECT_TRUE(no_symlink_below(r, r / "missing" / "x"));
  EXPECT_TRUE(no_symlink_below(r, r / "real" / "x.json"));
  // The link sits midway in the path, and the error names the link itself, not the full path asked
  // about.
  auto bad = no_symlink_below(r, r / "link" / "deeper" / "x.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, SessionErrorKind::ControlSymlink);
  EXPECT_EQ(bad.error().path, r / "link");
}

}  // namespace

#include <tarnwick_core/session/switch_agent.hpp>

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::session;
using namespace session_test;

TEST_F(WorktreeTest, HandoffFileIsWrittenWithoutFollowingLinks) {
  auto rel = write_handoff(repo.work, model::Agent::Codex, "20250131-120000.000", "turns");
  ASSERT_TRUE(rel) << rel.error().text();
  EXPECT_EQ(*rel, ".tarnwick/handoff/codex-20250131-120000.000.md");
  EXPECT_EQ(read_file(repo.work / *rel), "turns");
  EXPECT_NE(read_file(repo.work / ".git/info/exclude").find(".tarnwick/\n"), std::string::npos);
  ASSERT_TRUE(write_handoff(repo.work, model::Agent::Codex, "b", "x"));
  std::string ex = read_file(repo.work / ".git/info/exclude");
  // Finding the same position from both ends proves that the second handoff did not add the line
  // again.
  EXPECT_EQ(ex.find(".tarnwick/"), ex.rfind(".tarnwick/"));
  // A planted link in place of the file is refused and its target untouched.
  write_file(repo.tmp.path / "victim", "keep");
  // The planted name has to equal the one write_handoff builds, claude- plus x plus .md, or the
  // refusal would not be exercised.
  fs::create_symlink(repo.tmp.path / "victim", repo.work / ".tarnwick/handoff/claude-x.md");
  auto refused = write_handoff(repo.work, model::Agent::ClaudeCode, "x", "evil");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SessionErrorKind::Io);
  EXPECT_EQ(read_file(repo.tmp.path / "victim"), "keep");
}

TEST_F(WorktreeTest, HandoffFolderMustBeAPlainFolder) {
  fs::path f = repo.tmp.path / "proj";
  fs::create_directories(repo.tmp.path / "elsewhere");
  fs::create_directories(f);
  // Here a parent folder is the link, which a check of the last path part alone would miss.
  fs::create_directory_symlink(repo.tmp.path / "elsewhere", f / ".tarnwick");
  auto r = write_handoff(f, model::Agent::Codex, "n", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SessionErrorKind::UnsafeHandoffDir);
  EXPECT_TRUE(fs::is_empty(repo.tmp.path / "elsewhere"));
  fs::remove(f / ".tarnwick");
  write_file(f / ".tarnwick/handoff", "file");
  EXPECT_EQ(check_handoff_dirs(f).error().kind, SessionErrorKind::UnsafeHandoffDir);
}

TEST(Handoff, TextsAndFence) {
  EXPECT_EQ(handoff_rel(model::Agent::Custom, "n"), ".tarnwick/handoff/shell-n.md");
  EXPECT_EQ(handoff_prompt(model::Agent::Codex, "p.md"),
            "tarnwick handoff: before continuing, read the file p.md . It holds the recent conversation of this session "
            "with Codex; continue the work from there.");
  // The closing delimiter inside the data is replaced, so the text cannot end its own fence early.
  std::string fenced = fence_data("a DATA>>> b");
  EXPECT_NE(fenced.find("<<<DATA\na [delimiter] b\nDATA>>>\n"), std::string::npos);
  // Date, hyphen, time, dot and milliseconds: 8 + 1 + 6 + 1 + 3 = 19, as in 20250131-120000.000.
  EXPECT_EQ(handoff_time_name(std::chrono::system_clock::now()).size(), 19u);
}

}  // namespace
