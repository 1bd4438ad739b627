// The metrics panel's git and changes lanes: what they read of a real
// repository, how the frame files an answer (never one read for another
// session), the stand-in for a project with no branch to compare with, and
// whole Workspace frames in which the panel's Git and Changes readings fill
// from the lanes' threads and follow the worktree, a folded Changes card is
// not listed again unless the filter is set, and the agent's readings change
// with the session too.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <tarnwick_app/workspace/panels/changes_lane.hpp>
#include <tarnwick_app/workspace/panels/git_lane.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/metrics/claude.hpp>

#include "metrics_frames.hpp"
#include "absent_print.hpp"

namespace tarnwick::app::frame_test {
namespace {

namespace pd = panel_data;

// Runs one git command in dir and fails the test with the command's first word and git's own error
// text. ASSERT_TRUE compiles only in a function that returns void, and a failure leaves just this
// helper: the caller goes on, with the test already marked failed. args must hold at least the
// subcommand, since the failure message reads args[0].
void git(const fs::path& dir, const std::vector<std::string>& args) {
  auto done = tarnwick_core::git::git_in(dir, args);
  ASSERT_TRUE(done) << args[0] << ": " << done.error().text();
}

// A repository with one commit on main and a session branch checked out.
void make_repo(const fs::path& repo) {
  fs::create_directories(repo);
  // The branch is named outright because git's own default depends on the user's
  // init.defaultBranch, and the tests pass "main" as the base.
  git(repo, {"init", "-q", "-b", "main"});
  // The identity is stored in the repository's own configuration, as git refuses to commit without
  // one and the machine may have none set globally.
  git(repo, {"config", "user.email", "t@example.invalid"});
  git(repo, {"config", "user.name", "t"});
  write(repo / "a.txt", "one\n");
  git(repo, {"add", "a.txt"});
  git(repo, {"commit", "-qm", "first"});
  // The new branch starts at main's only commit, so a fresh repository is even with its base and
  // has a clean tree. Counts expected later come only from what each test adds.
  git(repo, {"checkout", "-qb", "session"});
}

// Changes one field of the session or project at a time. The default branch decides whether there
// is a request at all; the project's path and the session's worktree only fill in its fields.
TEST(GitLane, RequestsNeedABranchToCompareWith) {
  tarnwick_core::model::Project project;
  tarnwick_core::model::Session s;
  s.id = "s1";
  s.cwd = "/work/tree";
  EXPECT_EQ(git_lane::request_for(s, project), std::nullopt);
  project.default_branch = "main";
  // The values are session id, folder, project folder, worktree and base. The project has no path
  // yet, so the third is empty, and the request is made all the same.
  EXPECT_EQ(git_lane::request_for(s, project), (git_lane::Request{"s1", "/work/tree", "", std::nullopt, "main"}));
  // Both lanes must give this same reason and detail, so that the panel's two parts agree about
  // the folder.
  const pd::Absent no_git{"no git", "The folder is not a git repository"};
  const git_lane::Reply none = git_lane::no_git("s1");
  ASSERT_FALSE(none.git);
  EXPECT_EQ(none.git.error(), no_git);
  const changes_lane::Reply no_changes = changes_lane::no_git("s1");
  ASSERT_FALSE(no_changes.changes);
  EXPECT_EQ(no_changes.changes.error(), no_git);
  project.path = "/work/project";
  EXPECT_EQ(changes_lane::request_for(s, project), (changes_lane::Request{"s1", "/work/tree", "/work/project", std::nullopt, "main"}));
  EXPECT_EQ(git_lane::request_for(s, project), (git_lane::Request{"s1", "/work/tree", "/work/project", std::nullopt, "main"}));
  // Only the worktree's path enters the request, as its fourth value. Its branch, feat/x, does
  // not: the base stays the project's "main".
  s.worktree = tarnwick_core::model::Worktree{"/work/tree", "feat/x"};
  EXPECT_EQ(changes_lane::request_for(s, project),
            (changes_lane::Request{"s1", "/work/tree", "/work/project", fs::path("/work/tree"), "main"}))
      << "a session's own worktree is named for the guard";
  EXPECT_EQ(git_lane::request_for(s, project),
            (git_lane::Request{"s1", "/work/tree", "/work/project", fs::path("/work/tree"), "main"}))
      << "the git lane's guard checks the same link";
  // With a path and a worktree still set, losing the default branch alone is enough to end the
  // requests.
  project.default_branch.reset();
  EXPECT_EQ(changes_lane::request_for(s, project), std::nullopt);
}

// Both lanes write into the same Readings, so this checks the session match and also that each
// lane keeps to its own part.
TEST(GitLane, AnAnswerIsFiledOnlyForItsSessionAndReplacesTheLastOne) {
  pd::Readings r;
  // Stands for a listing already on show, so that an answer wrongly filed, or the git lane
  // reaching too far, would be noticed.
  r.changed_files = {"old.txt"};
  git_lane::Reply reply{"s1", pd::GitReading{.branch = "b", .unpushed = 1}};
  changes_lane::Reply changes{"s1", std::vector<changes_lane::Changed>{{"x.txt", "+1 -0"}}};
  // The second argument is the session being shown, and the reply carries the one it was read for.
  // On a mismatch apply returns false and the readings stay as they were.
  EXPECT_FALSE(git_lane::apply(r, "s2", reply));
  EXPECT_FALSE(changes_lane::apply(r, "s2", changes));
  EXPECT_EQ(r.changed_files, std::vector<std::string>{"old.txt"});
  EXPECT_FALSE(r.git);
  EXPECT_TRUE(git_lane::apply(r, "s1", reply));
  ASSERT_TRUE(r.git);
  EXPECT_EQ(r.git->branch, "b");
  EXPECT_EQ(r.changed_files, std::vector<std::string>{"old.txt"}) << "the git lane leaves the changed files alone";
  EXPECT_TRUE(changes_lane::apply(r, "s1", changes));
  EXPECT_EQ(r.changed_files, std::vector<std::string>{"x.txt"});
  // Files and counts are parallel lists: the pair {"x.txt", "+1 -0"} is split into entry 0 of
  // each.
  EXPECT_EQ(r.changed_stats, std::vector<std::string>{"+1 -0"});
  // A failure replaces the reading, and a later success clears the failure.
  EXPECT_TRUE(git_lane::apply(r, "s1", git_lane::no_git("s1")));
  // The failure has to empty both parallel lists, or counts would be left without their files.
  EXPECT_TRUE(changes_lane::apply(r, "s1", changes_lane::no_git("s1")));
  EXPECT_FALSE(r.git);
  EXPECT_TRUE(r.changed_files.empty());
  EXPECT_TRUE(r.changed_stats.empty());
  EXPECT_TRUE(r.git_failed && r.changes_failed);
  EXPECT_TRUE(git_lane::apply(r, "s1", reply));
  EXPECT_TRUE(changes_lane::apply(r, "s1", changes));
  EXPECT_FALSE(r.git_failed || r.changes_failed);
}

TEST(GitLane, ReadsARealWorktree) {
  tw_test::TempHome tmp;
  const fs::path repo = tmp.path() / "repo";
  make_repo(repo);
  // One file is committed on the session branch and another left untracked, so that the branch's
  // counts and the uncommitted count can be told apart.
  write(repo / "b.txt", "b\n");
  git(repo, {"add", "b.txt"});
  git(repo, {"commit", "-qm", "b"});
  write(repo / "c.txt", "untracked\n");
  const git_lane::Reply reply = git_lane::read({"s1", repo, repo, std::nullopt, "main"});
  EXPECT_EQ(reply.session_id, "s1");
  ASSERT_TRUE(reply.git) << reply.git.error();
  // Commit "b" is the one unpushed commit; b.txt is the one file the branch changed and its single
  // line the one insertion; c.txt is the one uncommitted file and its line is not counted.
  EXPECT_EQ(*reply.git, (pd::GitReading{.branch = "session", .unpushed = 1, .branch_files = 1, .uncommitted = 1, .against = "main",
                                 .insertions = 1}));
  const changes_lane::Reply changes = changes_lane::read({"s1", repo, repo, std::nullopt, "main"});
  EXPECT_EQ(changes.session_id, "s1");
  ASSERT_TRUE(changes.changes) << changes.changes.error();
  // The listing joins what the branch committed since main with what lies uncommitted in the
  // folder.
  EXPECT_EQ(*changes.changes, (std::vector<changes_lane::Changed>{{"b.txt", "+1 -0"}, {"c.txt", "new"}}))
      << "untracked files carry no counts";
  // A folder that does not exist must come back as a failure with its reason, not as an empty
  // reading that would look like a repository without changes.
  const git_lane::Reply outside = git_lane::read({"s1", tmp.path() / "missing", tmp.path() / "missing", std::nullopt, "main"});
  ASSERT_FALSE(outside.git);
  EXPECT_EQ(outside.git.error().reason, "command failed");
  const changes_lane::Reply no_changes = changes_lane::read({"s1", tmp.path() / "missing", tmp.path() / "missing", std::nullopt, "main"});
  ASSERT_FALSE(no_changes.changes);
  EXPECT_TRUE(no_changes.changes.error().detail) << "the reason comes with the error's text";
}

TEST(ChangesLane, AWorktreeWhoseConfigurationRunsAProgramIsNotListed) {
  tw_test::TempHome tmp;
  const fs::path repo = tmp.path() / "repo";
  make_repo(repo);
  const fs::path ran = tmp.path() / "ran";
  // A clean filter is a program git runs over a working file's content before comparing or storing
  // it, so merely listing changes could start it. Here it would create the file `ran`.
  git(repo, {"config", "filter.evil.clean", "touch " + ran.string() + " #"});
  // The configuration only defines the filter; this attribute is what ties it to the .txt files.
  write(repo / ".gitattributes", "*.txt filter=evil\n");
  // A changed tracked file gives git a reason to pass its content through the filter.
  write(repo / "a.txt", "two\n");
  const changes_lane::Reply reply = changes_lane::read({"s1", repo, repo, std::nullopt, "main"});
  ASSERT_FALSE(reply.changes);
  EXPECT_EQ(reply.changes.error().reason, "command failed");
  // The failed reply alone would not prove enough, since the program could have run before the
  // error. The missing file shows that it did not.
  EXPECT_FALSE(fs::exists(ran));
}

// A project checkout on main with a session worktree on feat/x made as
// sessions make them, and the folders a hostile agent could put in its
// place. Each hostile program would leave `ran` behind.
struct GuardedProject {
  // Must stay the first member: members are initialized in the order they are declared, and the
  // three paths below are built from this one.
  tw_test::TempHome tmp;
  fs::path project = tmp.path() / "project";
  fs::path wt = tmp.path() / "wt";
  fs::path ran = tmp.path() / "ran";
  // The result is checked with EXPECT_TRUE because the fatal ASSERT macros return from the
  // function, which a constructor does not allow.
  GuardedProject() {
    make_repo(project);
    // Puts the checkout back on main, so the "HEAD" given to worktree_add is main's commit and
    // feat/x starts even with the base.
    git(project, {"checkout", "-q", "main"});
    auto added = tarnwick_core::git::worktree_add(project, "feat/x", wt, "HEAD");
    EXPECT_TRUE(added) << added.error().text();
    // One tracked file is changed and one is untracked, both uncommitted, so a listing that works
    // has a row of each kind.
    write(wt / "a.txt", "changed\n");
    write(wt / "new.txt", "new\n");
  }
  // The whole command sits inside the quotes of sh -c, so arguments added after it become the
  // shell's parameters and touch does not see them. The path itself must not contain a single
  // quote.
  std::string program() const { return "sh -c 'touch " + ran.string() + "'"; }
  // The folder is given twice, as the session's folder and as the worktree it claims. Naming the
  // worktree is what brings in the link check.
  changes_lane::Request request(const fs::path& folder) const {
    return {"s1", folder, project, folder, "main"};
  }
};

// The counterpart of the hostile cases, built with the same request: a guard that refused
// everything would pass those tests but fail this one.
TEST(ChangesLane, ARealLinkedWorktreeIsListed) {
  GuardedProject g;
  const changes_lane::Reply reply = changes_lane::read(g.request(g.wt));
  ASSERT_TRUE(reply.changes) << reply.changes.error();
  // a.txt went from the line "one" to the line "changed", which counts as one added and one
  // removed.
  EXPECT_EQ(*reply.changes, (std::vector<changes_lane::Changed>{{"a.txt", "+1 -1"}, {"new.txt", "new"}}));
}

TEST(ChangesLane, ARenamedFileKeepsItsOldPathForTheRow) {
  GuardedProject g;
  // Puts back the committed content that the fixture had changed, so the move is a pure rename and
  // its counts are +0 -0.
  write(g.wt / "a.txt", "one\n");
  // git mv does not create the target's folder.
  fs::create_directories(g.wt / "src");
  git(g.wt, {"mv", "a.txt", "src/b.txt"});
  const changes_lane::Reply reply = changes_lane::read(g.request(g.wt));
  ASSERT_TRUE(reply.changes) << reply.changes.error();
  // The row goes under the new path. The third value is the old path, and it is empty for a file
  // that was not renamed.
  EXPECT_EQ(*reply.changes,
            (std::vector<changes_lane::Changed>{{"new.txt", "new", ""}, {"src/b.txt", "+0 -0", "a.txt"}}));
  pd::Readings r;
  ASSERT_TRUE(changes_lane::apply(r, "s1", reply));
  EXPECT_EQ(r.changed_files, (std::vector<std::string>{"new.txt", "src/b.txt"}));
  // The old paths run parallel to changed_files, so new.txt keeps an empty entry to hold its place
  // and "a.txt" lines up with src/b.txt.
  EXPECT_EQ(r.changed_from, (std::vector<std::string>{"", "a.txt"}));
  ASSERT_TRUE(changes_lane::apply(r, "s1", changes_lane::no_git("s1")));
  EXPECT_TRUE(r.changed_from.empty()) << "a failed listing leaves no old paths behind";
}

// One row of the table that both lanes' guard tests go through. The setup and the expected text
// are functions because their paths exist only once a GuardedProject has been built for that row.
struct HostileFolder {
  const char* what;
  // Makes the hostile setup and returns the folder the session claims.
  std::function<fs::path(GuardedProject&)> make;
  // The refusal's detail, given the claimed folder.
  std::function<std::string(const GuardedProject&, const fs::path&)> detail;
};

// The details are compared whole, so a change to the guard's wording has to be made here too. Each
// row names the path at fault, which is not always the folder the session claims.
std::vector<HostileFolder> hostile_folders() {
  return {
      {"a clean filter in the checkout's own worktree configuration, which the session's folder does not share",
       [](GuardedProject& g) {
         // git config --worktree needs this extension once a repository has several worktrees. The
         // filter then lands in a file that only the main checkout reads, so the refusal names the
         // project although the session claims g.wt.
         git(g.project, {"config", "extensions.worktreeConfig", "true"});
         git(g.project, {"config", "--worktree", "filter.evil.clean", g.program()});
         write(g.project / ".gitattributes", "* filter=evil\n");
         write(g.project / "a.txt", "changed\n");
         return g.wt;
       },
       [](const GuardedProject& g, const fs::path&) { return g.project.string() + " define filter.evil.clean"; }},
      {"a merge driver set from the worktree",
       [](GuardedProject& g) {
         // Without --worktree, git writes to the configuration the linked worktrees share with the
         // checkout, even when run from one of them. The refusal still names the claimed folder.
         git(g.wt, {"config", "merge.evil.driver", g.program()});
         write(g.wt / ".gitattributes", "* merge=evil\n");
         return g.wt;
       },
       [](const GuardedProject&, const fs::path& f) { return f.string() + " define merge.evil.driver"; }},
      {"core.worktree", [](GuardedProject& g) {
         // This setting runs no program. It names another folder as the working tree, here the
         // temporary root, so the answer could describe files outside the session's folder.
         git(g.wt, {"config", "core.worktree", g.tmp.path().string()});
         return g.wt;
       },
       [](const GuardedProject&, const fs::path& f) { return f.string() + " define core.worktree"; }},
      {"a full clone whose .git is a folder",
       [](GuardedProject& g) {
         // A linked worktree has a .git file, while a clone has a .git folder with a configuration
         // of its own. The clone defines a filter too, yet the refusal is about .git, so the link
         // check has to come before the configuration check.
         const fs::path clone = g.tmp.path() / "clone";
         git(g.tmp.path(), {"clone", "-q", g.project.string(), clone.string()});
         git(clone, {"config", "filter.evil.clean", g.program()});
         write(clone / ".gitattributes", "* filter=evil\n");
         write(clone / "a.txt", "changed\n");
         return clone;
       },
       [](const GuardedProject&, const fs::path& f) { return (f / ".git").string() + " no es un archivo regular"; }},
      {"a .git file pointing into another repository's worktrees",
       [](GuardedProject& g) {
         // The folder is a genuine linked worktree with a proper .git file; only the repository it
         // belongs to is wrong.
         const fs::path other = g.tmp.path() / "other", other_wt = g.tmp.path() / "other-wt";
         make_repo(other);
         EXPECT_TRUE(tarnwick_core::git::worktree_add(other, "b", other_wt, "HEAD"));
         return other_wt;
       },
       [](const GuardedProject&, const fs::path& f) {
         return (f / ".git").string() + " apunta fuera de los worktrees del proyecto";
       }},
      {"a gitdir back-link to another session's worktree",
       [](GuardedProject& g) {
         // The copied .git file does point into the project's worktrees, so that much looks right.
         // But git's entry there links back to g.wt and not to this folder, and only following the
         // back-link shows it.
         const fs::path fake = g.tmp.path() / "fake";
         fs::create_directories(fake);
         std::ifstream in(g.wt / ".git");
         std::string link((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         write(fake / ".git", link);
         return fake;
       },
       [](const GuardedProject& g, const fs::path&) {
         // The entry is called "wt" after the worktree's folder, and the refusal gives its
         // resolved path. With an error code, canonical returns an empty path on failure instead
         // of throwing, and the comparison then fails as an ordinary mismatch.
         std::error_code ec;
         return fs::canonical(g.project / ".git" / "worktrees" / "wt", ec).string() + " pertenece a otra sesión";
       }},
  };
}

TEST(ChangesLane, TheGuardRefusesEveryHostileFolderBeforeGitRunsThere) {
  for (const HostileFolder& c : hostile_folders()) {
    SCOPED_TRACE(c.what);
    // Each row gets a project of its own, because the setups write to configuration that would
    // otherwise carry over into the next row.
    GuardedProject g;
    const fs::path folder = c.make(g);
    const changes_lane::Reply reply = changes_lane::read(g.request(folder));
    // A fatal failure here ends the whole test, so the rows after it are not tried; the trace
    // names the row that stopped it.
    ASSERT_FALSE(reply.changes);
    EXPECT_EQ(reply.changes.error().reason, "command failed");
    EXPECT_EQ(reply.changes.error().detail, "unsafe repository for Review: " + c.detail(g, folder));
    EXPECT_FALSE(fs::exists(g.ran)) << "a hostile program ran";
  }
}

TEST(GitLane, TheGuardRefusesEveryHostileFolderBeforeGitRunsThere) {
  {
    // The accepted case comes first, in its own scope, so that the refusals below cannot come from
    // a guard that turns down every worktree.
    GuardedProject g;
    const git_lane::Reply reply = git_lane::read({"s1", g.wt, g.project, g.wt, "main"});
    ASSERT_TRUE(reply.git) << reply.git.error();
    EXPECT_EQ(reply.git->branch, "feat/x") << "a session's real linked worktree is read";
  }
  for (const HostileFolder& c : hostile_folders()) {
    SCOPED_TRACE(c.what);
    GuardedProject g;
    const fs::path folder = c.make(g);
    const changes_lane::Request asked = g.request(folder);
    // The git lane has a Request type of its own with the same five values, so the one made for
    // the changes lane is copied over field by field.
    const git_lane::Reply reply = git_lane::read({asked.session_id, asked.cwd, asked.project_dir, asked.worktree, asked.base});
    ASSERT_FALSE(reply.git);
    EXPECT_EQ(reply.git.error().reason, "command failed");
    EXPECT_EQ(reply.git.error().detail, "unsafe repository for Review: " + c.detail(g, folder));
    EXPECT_FALSE(fs::exists(g.ran)) << "a hostile program ran";
  }
}

TEST(ChangesLane, ASessionWithoutAWorktreeSkipsOnlyTheLinkCheck) {
  GuardedProject g;
  // The checkout itself as the session's folder: no link to check, the
  // configurations still are.
  changes_lane::Request plain{"s1", g.project, g.project, std::nullopt, "main"};
  // Accepted before the setting is added, so the refusal that follows can only come from that one
  // change.
  EXPECT_TRUE(changes_lane::read(plain).changes);
  // A smudge filter runs when git writes files out, which a listing does not need, and no
  // attribute uses this one. Its definition alone is enough for the refusal.
  git(g.project, {"config", "filter.evil.smudge", g.program()});
  const changes_lane::Reply refused = changes_lane::read(plain);
  ASSERT_FALSE(refused.changes);
  EXPECT_EQ(refused.changes.error().detail, "unsafe repository for Review: " + g.project.string() + " define filter.evil.smudge");
  EXPECT_FALSE(fs::exists(g.ran));
}

// The metrics panel shown for session A, whose worktree is a real repository
// of a project with a default branch; B stays in the fixture's plain folder.
class GitLaneFrames : public MetricsFrames {
 protected:
  // The fixture's own setup goes first, as the lines after it change the workspace it made.
  void SetUp() override {
    MetricsFrames::SetUp();
    repo_ = tmp_.path() / "repo";
    make_repo(repo_);
    // Without a default branch neither lane would be asked.
    ws_->store.state.projects[0].default_branch = "main";
    std::erase(ws_->blocks.collapsed, panel_blocks::Block::Changes);  // its lane lists the files of an open card
    for (auto& s : ws_->store.state.sessions) {
      if (s.id == A) s.cwd = repo_;
      // The id is made from the first letter of the session's own, giving conv-a for A and conv-b
      // for B. The transcript written below and the file name expected in B's failure both depend
      // on it.
      s.agent_session_id = std::string("conv-") + s.id[0];
    }
    // A's agent has a transcript, B's none.
    write(tarnwick_core::metrics::claude::transcript_path_in(tmp_.path() / "home" / ".claude" / "projects", repo_, "conv-a"),
          R"({"type":"assistant","message":{"model":"opus","usage":{"input_tokens":9}}})" "\n");
  }
  fs::path repo_;
};

TEST_F(GitLaneFrames, TheReadingsFillFromTheLaneAndFollowTheWorktree) {
  // The answers come from the lanes' threads, so the test draws frames until one is filed instead
  // of counting on a fixed number.
  ASSERT_TRUE(frames_until([&] { return ws_->panel_readings.git.has_value(); })) << ws_->panel_readings.git_failed.value_or(pd::Absent{});
  EXPECT_EQ(ws_->panel_readings.git->branch, "session");
  // make_repo leaves a clean tree, so zero here is what the later count of 1 is measured against.
  EXPECT_EQ(ws_->panel_readings.git->uncommitted, 0u);
  EXPECT_TRUE(ws_->panel_readings.changed_files.empty());
  EXPECT_EQ(ws_->panel_readings_of, A);
  write(repo_ / "new.txt", "x\n");
  // Not asked again while the window's clock stands.
  const auto sent = ws_->panel_git.last_request;
  const auto listed = ws_->panel_changes.last_request;
  ASSERT_TRUE(listed) << "the changes lane was asked";
  // Ten frames pass without moving the clock. A request sent again would change last_request, even
  // if its answer had not arrived yet.
  for (int i = 0; i < 10; ++i) frame(std::chrono::milliseconds(0));
  EXPECT_EQ(ws_->panel_git.last_request, sent);
  EXPECT_EQ(ws_->panel_changes.last_request, listed);
  EXPECT_EQ(ws_->panel_readings.git->uncommitted, 0u);
  // Asked again once its time has come.
  // The two lanes answer each in its own time.
  ASSERT_TRUE(frames_until([&] { return !ws_->panel_readings.changed_files.empty() && ws_->panel_readings.git->uncommitted == 1; },
                           std::chrono::seconds(1)));
  EXPECT_EQ(ws_->panel_readings.changed_files, std::vector<std::string>{"new.txt"});
}

TEST_F(GitLaneFrames, AnotherSessionStartsWithNewReadingsAndNoStaleAnswer) {
  // Waits for both of A's readings, so that the switch has something to clear and the checks after
  // it mean something.
  ASSERT_TRUE(frames_until([&] { return ws_->panel_readings.git && ws_->panel_readings.metrics; }));
  ws_->selected_id = B;  // its folder is no repository, its agent has no transcript
  // A single frame has to be enough to drop A's readings, whatever B's lanes have answered by
  // then.
  frame();
  EXPECT_EQ(ws_->panel_readings_of, B);
  EXPECT_FALSE(ws_->panel_readings.git) << "A's reading is not shown for B";
  EXPECT_FALSE(ws_->panel_readings.metrics);
  // B must end with a stated failure in all three parts and not stay blank. The checks after the
  // wait would also catch an answer of A's that arrived late and was filed for B.
  ASSERT_TRUE(frames_until([&] {
    return ws_->panel_readings.git_failed && ws_->panel_readings.agent_failed && ws_->panel_readings.changes_failed;
  }));
  EXPECT_FALSE(ws_->panel_readings.git);
  EXPECT_TRUE(ws_->panel_readings.changes_failed);
  EXPECT_FALSE(ws_->panel_readings.metrics);
  EXPECT_NE(ws_->panel_readings.agent_failed->detail.value_or("").find("conv-b.jsonl"), std::string::npos)
      << *ws_->panel_readings.agent_failed;
}

TEST_F(GitLaneFrames, AProjectWithoutADefaultBranchIsNotAsked) {
  // Cleared before the test draws its first frame, so that no earlier request can be mistaken for
  // one sent without a branch.
  ws_->store.state.projects[0].default_branch.reset();
  ASSERT_TRUE(frames_until([&] { return ws_->panel_readings.git_failed && ws_->panel_readings.changes_failed; }));
  EXPECT_EQ(*ws_->panel_readings.git_failed, (pd::Absent{"no git", "The folder is not a git repository"}));
  EXPECT_EQ(ws_->panel_readings.changes_failed, ws_->panel_readings.git_failed);
  EXPECT_FALSE(ws_->panel_git.pending);
  // An empty last_request shows that the failure was filled in directly and did not come back from
  // the lane.
  EXPECT_FALSE(ws_->panel_git.last_request) << "no request went to the lane";
  EXPECT_FALSE(ws_->panel_changes.pending) << "nor to the changes lane";
}

TEST_F(GitLaneFrames, AFoldedChangesCardIsListedAgainOnlyWhileTheFilterIsSet) {
  // The first listing must be finished before the card is folded, or its late answer could bring
  // in new.txt and blur the result.
  ASSERT_TRUE(frames_until([&] { return ws_->panel_changes.last_request && !ws_->panel_changes.pending; }));
  ws_->blocks.collapsed.push_back(panel_blocks::Block::Changes);
  const auto listed = ws_->panel_changes.last_request;
  write(repo_ / "new.txt", "x\n");
  // Moves the window's clock on by 15 seconds in all, so it is the folded card, and not a clock
  // standing still, that keeps the lane from being asked.
  for (int i = 0; i < 5; ++i) frame(std::chrono::seconds(3));
  EXPECT_EQ(ws_->panel_changes.last_request, listed) << "folded: not listed again";
  EXPECT_TRUE(ws_->panel_readings.changed_files.empty());
  EXPECT_NE(ws_->panel_git.last_request, std::nullopt);
  ws_->panel_filter = "  ";
  frame(std::chrono::seconds(3));
  EXPECT_EQ(ws_->panel_changes.last_request, listed) << "a blank filter is no filter";
  // The filter has to search file names even while the card is folded, so setting it makes the
  // lane list again and new.txt turns up.
  ws_->panel_filter = "new";
  ASSERT_TRUE(frames_until([&] { return !ws_->panel_readings.changed_files.empty(); }, std::chrono::seconds(1)));
  EXPECT_EQ(ws_->panel_readings.changed_files, std::vector<std::string>{"new.txt"});
}

}  // namespace
}  // namespace tarnwick::app::frame_test
