// The worktree's tree in a temporary index, backup refs in the project's
// repository, and the checkpoint worker, all on real git repositories.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <platform/paths.hpp>
#include <tarnwick_core/checkpoint/checkpoint.hpp>
#include <tarnwick_core/checkpoint/checkpoint_worker.hpp>
#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/checkpoint/snapshot.hpp>
#include <tarnwick_core/checkpoint/transfer_tree.hpp>

namespace {

namespace fs = std::filesystem;
namespace git = tarnwick_core::git;
namespace snapshot = tarnwick_core::snapshot;
using namespace std::chrono_literals;

// Each test works on a git repository under a fresh temporary root and drives one layer: tree_from
// writes the worktree's tree, snapshot::save keeps the state as a commit under a session's ref,
// list and restore work from those refs, and the checkpoint worker records into a git folder of
// its own. Results are checked with git commands and raw file bytes. Several tests compare HEAD,
// the index or the status around a call, because a backup must leave the user's own git state as
// it was.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Everything a test writes lies under root_, which TearDown deletes whole; the repository is only
// one folder in it, so state and marker files can sit beside it without showing up in git status.
class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tw-backups-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // HOME moves to the temporary root and GIT_CONFIG_NOSYSTEM switches off the system file, so
    // that neither the user's ~/.gitconfig nor the machine's settings change a result. The
    // environment belongs to the whole process, so this has to happen before the first git command
    // of each test.
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    fs::create_directories(root_ / "run");
    // The XDG rules ask for a runtime folder that only its owner can enter, which is mode 0700.
    fs::permissions(root_ / "run", fs::perms::owner_all);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    repo_ = root_ / "repo";
    fs::create_directories(repo_);
    // The branch name is fixed because a later test names refs/heads/main. The identity is set in
    // the repository because git commit needs one and the new HOME has no configuration to supply
    // it.
    run({"init", "-q", "-b", "main"});
    run({"config", "user.email", "t@example.invalid"});
    run({"config", "user.name", "t"});
  }
  void TearDown() override { fs::remove_all(root_); }
  // Returns what git printed, final newline included, so callers compare with "\n" or cut an id
  // out. A failing command is reported as a test failure but does not stop the test; the result is
  // then an empty string.
  std::string run(const std::vector<std::string>& args) {
    auto out = git::git_in(repo_, args);
    EXPECT_TRUE(out) << args[0] << ": " << (out ? "" : out.error().text());
    return out ? *out : "";
  }
  void commit_all(const std::string& message) {
    run({"add", "-A"});
    run({"commit", "-qm", message});
  }
  // Temporary index files still lying in the private temp folder. Tests expect none after a
  // success and after a refusal alike.
  std::vector<std::string> temp_indexes() {
    std::vector<std::string> names;
    auto temp = platform::paths::private_temp();
    if (!temp) return names;
    for (const auto& e : fs::directory_iterator(*temp))
      if (e.path().filename().string().starts_with("tarnwick-index-")) names.push_back(e.path().string());
    return names;
  }
  fs::path root_;
  fs::path repo_;
};

TEST_F(Backups, TheTreeHoldsTrackedUntrackedAndForcedFilesAndLeavesTheIndexAlone) {
  write(repo_ / ".gitignore", "*.log\n");
  write(repo_ / "a.txt", "a\n");
  // kept.log and skip.log both match the ignore rule, but only kept.log gets tracked, through add
  // -f. The backup must hold the first and leave out the second.
  write(repo_ / "kept.log", "tracked although ignored\n");
  run({"add", ".gitignore", "a.txt"});
  run({"add", "-f", "kept.log"});
  run({"commit", "-qm", "one"});
  write(repo_ / "a.txt", "changed\n");
  write(repo_ / "new.txt", "untracked\n");
  write(repo_ / "skip.log", "ignored\n");
  const std::string index_before = read(repo_ / ".git" / "index");
  auto tree = tarnwick_core::transfer::tree_from(repo_, true);
  ASSERT_TRUE(tree) << tree.error().text();
  const std::string listed = run({"ls-tree", "-r", "--name-only", *tree});
  EXPECT_EQ(listed, ".gitignore\na.txt\nkept.log\nnew.txt\n");
  EXPECT_EQ(run({"cat-file", "-p", *tree + ":a.txt"}), "changed\n");
  // With false the ignore rule decides alone: kept.log drops out although it is tracked, while the
  // changed and the untracked file stay in.
  auto unseeded = tarnwick_core::transfer::tree_from(repo_, false);
  ASSERT_TRUE(unseeded);
  EXPECT_EQ(run({"ls-tree", "-r", "--name-only", *unseeded}), ".gitignore\na.txt\nnew.txt\n");
  EXPECT_EQ(read(repo_ / ".git" / "index"), index_before);
  EXPECT_TRUE(temp_indexes().empty());
}

TEST_F(Backups, AFilterDriverInTheRepositoryIsRefusedAndNeverRuns) {
  const fs::path marker = root_ / "ran";
  // A clean filter is a shell command that git runs while adding a file. This one would create the
  // marker and pass the content through, so a missing marker shows that the refusal came before
  // the command could run.
  run({"config", "filter.evil.clean", "touch " + marker.string() + "; cat"});
  write(repo_ / ".gitattributes", "* filter=evil\n");
  write(repo_ / "a.txt", "a\n");
  auto saved = snapshot::save(repo_, "s1");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().text().find("filter.evil.clean"), std::string::npos) << saved.error().text();
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(temp_indexes().empty());
}

TEST_F(Backups, SavingMakesOneRefPerChangeAndTouchesNoBranch) {
  write(repo_ / "a.txt", "a\n");
  auto first = snapshot::save(repo_, "s-1");  // no commit yet: a root commit
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->ref_name, "refs/tarnwick/backup/s-1/" + std::to_string((*first)->stamp));
  // rev-list --parents prints a commit followed by its parents, so the id alone on the line means
  // there are none.
  EXPECT_EQ(run({"rev-list", "--parents", "-n1", (*first)->commit}), (*first)->commit + "\n");
  // Saving an unchanged worktree succeeds but yields no backup. That is why callers check two
  // levels, the result and then the value inside it.
  auto same = snapshot::save(repo_, "s-1");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  commit_all("one");
  const std::string head = run({"rev-parse", "HEAD"});
  write(repo_ / "a.txt", "b\n");
  auto second = snapshot::save(repo_, "s-1");
  ASSERT_TRUE(second && *second);
  // Comparing with stamp - 1 allows equal stamps: the second save must not be stamped earlier than
  // the first, though both may fall in one second.
  EXPECT_GT((*second)->stamp, (*first)->stamp - 1);
  EXPECT_EQ(run({"rev-parse", (*second)->commit + "^"}), head);
  EXPECT_EQ(run({"log", "-1", "--format=%an <%ae> %s", (*second)->commit}),
            "tarnwick <backups@tarnwick.invalid> tarnwick backup s-1\n");
  EXPECT_EQ(run({"rev-parse", "HEAD"}), head);
  // The blank in the first column means that nothing is staged: the change is still only in the
  // worktree.
  EXPECT_EQ(run({"status", "--porcelain"}), " M a.txt\n");
  auto listed = snapshot::list(repo_, "s-1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The newest backup comes first in the list.
  EXPECT_EQ(listed->front(), **second);
  auto other = snapshot::list(repo_, "s");  // a prefix of another session's id
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_TRUE(other->empty());
}

// A change of the same size, made in the second the index was last written,
// looks unchanged by its size and times alone; git reads such a file again
// only because it is not older than the index. The backup must see it too.
// (Times are set back by hand and ctime is left out, so the test does not
// depend on two writes landing in one second.)
TEST_F(Backups, AChangeOfTheSameSizeInTheIndexsSecondIsSaved) {
  run({"config", "core.trustctime", "false"});
  const auto then = fs::file_time_type::clock::now() - 10s;
  write(repo_ / "a.txt", "a\n");
  fs::last_write_time(repo_ / "a.txt", then);
  commit_all("one");
  // The index gets the same time as the file, so the entry is not older than the index. The
  // rewrite then keeps the size at two bytes and the time at the same value, which leaves only the
  // content to tell "b" from "a".
  fs::last_write_time(repo_ / ".git" / "index", then);
  write(repo_ / "a.txt", "b\n");
  fs::last_write_time(repo_ / "a.txt", then);
  auto tree = tarnwick_core::transfer::tree_from(repo_, true);
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(run({"cat-file", "-p", *tree + ":a.txt"}), "b\n");
}

TEST_F(Backups, StampsOfOneSecondFollowEachOtherAndBadInputIsRefused) {
  write(repo_ / "a.txt", "a\n");
  commit_all("one");
  const std::string commit = run({"rev-parse", "HEAD"});
  // rev-parse ends its output with a newline, so only the 40 hex digits are taken.
  const std::string id = commit.substr(0, 40);
  auto a = snapshot::create_ref(repo_, "s", id, 1000);
  auto b = snapshot::create_ref(repo_, "s", id, 1000);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->second, 1000u);
  // Stamp 1000 is taken by the first ref, so the second moves on to 1001 instead of replacing it
  // or failing.
  EXPECT_EQ(b->second, 1001u);
  EXPECT_EQ(snapshot::save(repo_, "../x").error().kind, tarnwick_core::transfer::TransferErrorKind::BadSessionId);
  // A true result means the id is refused.
  EXPECT_TRUE(snapshot::check_session_id("-lead"));
  // The last part of this ref is no number, so it gives no stamp. One such ref makes the whole
  // list fail with its name, rather than being skipped.
  run({"update-ref", "refs/tarnwick/backup/s/x", id});
  auto broken = snapshot::list(repo_, "s");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().text().find("refs/tarnwick/backup/s/x"), std::string::npos);
}

TEST_F(Backups, RestorePutsTheBackupBackAfterSavingThePresentAndKeepsHeadIndexAndUntrackedFiles) {
  write(repo_ / "a.txt", "first\n");
  write(repo_ / "gone.txt", "tracked\n");
  commit_all("one");
  write(repo_ / "a.txt", "backed up\n");
  auto kept = snapshot::save(repo_, "s1");
  ASSERT_TRUE(kept && *kept) << (kept ? "" : kept.error().text());
  // Work after the backup: a change, a tracked file removed from it later, an untracked file.
  write(repo_ / "a.txt", "later\n");
  write(repo_ / "extra.txt", "untracked, not in the backup\n");
  // extra.txt becomes tracked only after the backup was made, while loose.txt is never added. This
  // difference decides which of the two the restore may delete.
  run({"add", "extra.txt"});
  run({"commit", "-qm", "two"});
  write(repo_ / "loose.txt", "untracked\n");
  const std::string head = run({"rev-parse", "HEAD"});
  const std::string index = read(repo_ / ".git" / "index");
  const std::string branch = run({"symbolic-ref", "HEAD"});

  auto safety = snapshot::restore(repo_, "s1", (*kept)->ref_name);
  ASSERT_TRUE(safety) << safety.error().text();
  ASSERT_TRUE(*safety) << "the present state differed, so it was saved";
  EXPECT_EQ(read(repo_ / "a.txt"), "backed up\n");
  EXPECT_EQ(read(repo_ / "gone.txt"), "tracked\n");
  EXPECT_FALSE(fs::exists(repo_ / "extra.txt")) << "a tracked file the backup lacks goes";
  EXPECT_EQ(read(repo_ / "loose.txt"), "untracked\n") << "an untracked file the backup lacks stays";
  EXPECT_EQ(run({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(run({"symbolic-ref", "HEAD"}), branch);
  EXPECT_EQ(read(repo_ / ".git" / "index"), index);
  // The safety backup holds the state before: restoring it brings "later" back.
  EXPECT_EQ(run({"cat-file", "-p", (*safety)->commit + ":a.txt"}), "later\n");
  auto listed = snapshot::list(repo_, "s1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);

  auto back = snapshot::restore(repo_, "s1", (*safety)->ref_name);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(read(repo_ / "a.txt"), "later\n");
  // A worktree equal to the newest backup needs no safety backup.
  auto present = snapshot::save(repo_, "s1");
  // The restore just above first saved the "backed up" state, so that is now the newest backup and
  // the present "later" differs from it. This save therefore makes a new one, and the restore that
  // follows has nothing left to save.
  ASSERT_TRUE(present && *present);
  auto again = snapshot::restore(repo_, "s1", (*present)->ref_name);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(*again);
  EXPECT_EQ(read(repo_ / "a.txt"), "later\n");
}

TEST_F(Backups, RestoreRefusesARefThatIsNotOneOfTheSessionsBackups) {
  write(repo_ / "a.txt", "one\n");
  commit_all("one");
  auto other = snapshot::save(repo_, "other");
  ASSERT_TRUE(other && *other);
  write(repo_ / "a.txt", "two\n");
  // The first name is a real backup, but of the session "other"; the second is a branch, the third
  // looks like a git option. All must be refused before anything is saved or restored for s1.
  for (const std::string& name : {(*other)->ref_name, std::string("refs/heads/main"), std::string("--help")}) {
    auto refused = snapshot::restore(repo_, "s1", name);
    ASSERT_FALSE(refused) << name;
    EXPECT_NE(refused.error().text().find("unknown backup"), std::string::npos) << refused.error().text();
  }
  EXPECT_EQ(read(repo_ / "a.txt"), "two\n") << "nothing restored";
  auto listed = snapshot::list(repo_, "s1");
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty()) << "nothing saved";
}

TEST_F(Backups, TheCheckpointWorkerRecordsEachStartedTurnAndLogsAMissingFolder) {
  const fs::path state = root_ / "state";
  write(repo_ / "a.txt", "a\n");
  // A missing folder comes back as an error text, and no checkpoint repository is left behind for
  // it.
  EXPECT_EQ(tarnwick_core::checkpoints::run_job(state, {"s1", root_ / "gone"}),
            "the folder of the session does not exist");
  EXPECT_FALSE(fs::exists(state / "checkpoints" / "s1.git"));
  // jobs starts out null and is set by the first send.
  tarnwick_core::checkpoints::Checkpoints checkpoints{nullptr, state};
  tarnwick_core::checkpoint::Shadow shadow{state / "checkpoints" / "s1.git", repo_};
  // The worker runs in the background, so the test polls: 250 tries, 20 ms apart, make about five
  // seconds. A list that fails counts as not ready yet.
  auto taken = [&](std::size_t n) {
    for (int i = 0; i < 250; ++i) {
      auto listed = shadow.list();
      if (listed && listed->size() == n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  checkpoints.send({"s1", repo_});
  ASSERT_TRUE(checkpoints.jobs);
  auto first_worker = checkpoints.jobs;
  // The first checkpoint must be finished before a.txt changes, or the first job could already
  // read the content meant for the second turn.
  ASSERT_TRUE(taken(1));
  write(repo_ / "a.txt", "b\n");
  checkpoints.send({"s1", repo_});
  EXPECT_EQ(checkpoints.jobs, first_worker);  // one worker serves every job
  EXPECT_TRUE(taken(2));
  EXPECT_EQ(run({"status", "--porcelain"}), "?? a.txt\n");  // the project's repository is untouched
}

}  // namespace
