/*
 * Checks a JSON state store against real files: where the file lives, how damaged content is
 * reported, how writes, backups, pruning and restores behave, and how in-memory changes, jobs and
 * error texts work. Most tests start from a fixture that has already written a state file, change
 * the store, and then compare its memory with the bytes on disk. Failures are provoked through the
 * file system itself: a folder where the temporary file goes, a plain file where a folder belongs,
 * or a full tmpfs. Some tests set environment variables or the language for the whole process, so
 * they count on running one after another.
 */
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/store/state_file.hpp>

#include <sys/wait.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <tarnwick_core/lang/lang.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core;
using namespace tarnwick_core::store;

namespace {

// Owns a uniquely named folder for as long as the object lives. A copy would delete the same
// folder a second time, so pass it by reference.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string and not
    // a literal.
    std::string tmpl = (fs::temp_directory_path() / "store-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Reads in binary so that comparisons are byte for byte. A file that is missing or cannot be
// opened yields an empty string, just like an empty file, so a test that cares about the
// difference has to check existence separately.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates missing parent folders and truncates a file that is already there. The stream closes
// when the function returns, so the bytes are in the file before the caller's next step.
void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Leaves default_branch unset, which lets add_project accept the plain folders made by the tests.
model::Project project(const std::string& id, const fs::path& dir) {
  model::Project p;
  p.id = id;
  p.name = "Project " + id;
  p.path = dir;
  return p;
}

// Uses constant timestamps instead of the clock, so two sessions built from the same ids can be
// compared and the expected state does not depend on when the test runs.
model::Session session(const std::string& id, const std::string& project_id) {
  model::Session s;
  s.id = id;
  s.project_id = project_id;
  s.name = "Session " + id;
  s.cwd = "/tmp";
  s.tmux_name = model::tmux_name_for(id);
  s.created_at = "2025-03-04T09:08:07.065000000Z";
  s.updated_at = s.created_at;
  return s;
}

model::ScheduledTask task(const std::string& id, const std::string& project_id) {
  model::ScheduledTask t;
  t.id = id;
  t.project_id = project_id;
  t.name = "Task " + id;
  t.prompt = "do it";
  t.created_at = "2025-03-04T09:08:07.065000000Z";
  t.updated_at = t.created_at;
  return t;
}

// A store in a fresh state folder with two projects (folders that exist),
// one session of the first and a written state.json.
class StoreTest : public ::testing::Test {
 protected:
  // The order matters: the project folders must exist before add_project, which refuses a path
  // that is not a directory, and store.path must be set before write_state. The state folder
  // itself is not created here; the first write makes it. A fatal assertion in SetUp keeps the
  // test body from running on a half-built store.
  void SetUp() override {
    home = tmp.path / "state";
    fs::create_directories(tmp.path / "a");
    fs::create_directories(tmp.path / "b");
    store.path = home / "state.json";
    ASSERT_TRUE(store.add_project(project("pa", tmp.path / "a")));
    ASSERT_TRUE(store.add_project(project("pb", tmp.path / "b")));
    ASSERT_TRUE(store.add_session(session("s1", "pa")));
    // The grid holds a session that exists, so tests of pruning and removal have a member that
    // should stay or go.
    store.state.grid.add("s1");
    ASSERT_TRUE(store.write_state(false));
  }

  // Makes every later write fail at the temporary file (works as root too).
  void break_writes() { fs::create_directories(temp_path(store.path) / "blocker"); }
  // Removes the blocking folder together with its content, after which the temporary file can be
  // created again.
  void mend_writes() { fs::remove_all(temp_path(store.path)); }

  // A failed listing gives 999, a count no test expects, so it cannot pass for an empty backup
  // folder.
  size_t backup_count() {
    auto files = backup_files(home / "backups");
    return files ? files->size() : 999;
  }

  // Declared first and so destroyed last: the folder outlives the store that points into it. The
  // test library builds a new fixture for each test, so no test sees another's files.
  TempDir tmp;
  fs::path home;
  Store store;
};

}  // namespace

// ---- location ---------------------------------------------------------------

TEST(StorePath, TarnwickHomeWinsUnlessEmpty) {
  const char* saved_home = std::getenv("TARNWICK_HOME");
  setenv("TARNWICK_HOME", "rel/dir", 1);
  // The value is used as given: a relative path stays relative and no application folder is added,
  // unlike the XDG case below.
  EXPECT_EQ(default_path(), fs::path("rel/dir/state.json"));
  // An empty value counts as not set, so the lookup goes on to XDG_DATA_HOME and appends
  // tarnwick/state.json there.
  setenv("TARNWICK_HOME", "", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(default_path(), fs::path("/x/data/tarnwick/state.json"));
  unsetenv("XDG_DATA_HOME");
  if (saved_home) setenv("TARNWICK_HOME", saved_home, 1);
  else unsetenv("TARNWICK_HOME");
}

TEST(StorePath, LoadUsesTarnwickHome) {
  TempDir tmp;
  setenv("TARNWICK_HOME", tmp.path.c_str(), 1);
  auto loaded = Store::load();
  // Unset before the first assertion, because ASSERT_TRUE returns from the test on failure and
  // would leave the variable set for later tests.
  unsetenv("TARNWICK_HOME");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->path, tmp.path / "state.json");
  // A folder without a state file is not an error; it loads as a default state.
  EXPECT_EQ(loaded->state, State{});
  EXPECT_TRUE(fs::is_empty(tmp.path));  // loading never writes
}

// ---- loading bad files --------------------------------------------------------

TEST_F(StoreTest, DamagedFilesAreReportedWithPositionAndLeftAlone) {
  std::string good = slurp(store.path);
  std::string unknown_enum = std::regex_replace(good, std::regex("\"ClaudeCode\""), "\"Nope\"");
  // Guards the test data: if the written file no longer spelled the agent this way, the
  // replacement would match nothing and the case would feed in a valid file.
  ASSERT_NE(unknown_enum, good);
  // Pairs of file content and a fragment of the expected reason. An empty fragment is found in any
  // text, which suits the half file: what the parser complains about depends on where the cut
  // falls.
  const std::pair<std::string, std::string> cases[] = {
      {"", "EOF while parsing"},
      {good.substr(0, good.size() / 2), ""},
      {"{\n  \"projects\": [],\n  \"projects\": [],\n  \"sessions\": []\n}", "duplicate field `projects`"},
      {unknown_enum, "unknown variant `Nope`"},
      {good + "x", "trailing characters"},
      {"{\"sessions\": []}", "missing field `projects`"},
  };
  for (const auto& [bytes, message] : cases) {
    put(store.path, bytes);
    struct stat before {};
    ASSERT_EQ(::stat(store.path.c_str(), &before), 0);
    auto loaded = Store::load_from(store.path);
    ASSERT_FALSE(loaded.has_value()) << bytes;
    const StoreError& e = loaded.error();
    EXPECT_EQ(e.kind, StoreErrorKind::Json);
    EXPECT_EQ(e.path, store.path);
    ASSERT_TRUE(e.parse.has_value());
    // Lines count from 1, even for an empty file.
    EXPECT_GE(e.parse->line, 1u);
    EXPECT_NE(e.reason.find(message), std::string::npos) << e.reason;
    EXPECT_NE(e.text().find(" at line "), std::string::npos) << e.text();
    EXPECT_TRUE(e.text().starts_with("invalid JSON in " + store.path.string() + ": "));
    EXPECT_EQ(slurp(store.path), bytes);
    struct stat after {};
    ASSERT_EQ(::stat(store.path.c_str(), &after), 0);
    // Equal bytes alone would not reveal a rewrite with the same content. Writing in place would
    // move the modification time, and replacing the file by a rename would change the inode.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(fs::exists(home / "backups"));
    EXPECT_FALSE(fs::exists(temp_path(store.path)));
  }
}

TEST_F(StoreTest, JobChangeRefusesADamagedFileAndKeepsItsBytes) {
  put(store.path, "{\"projects\": [");
  // The change itself succeeds, so the refusal can come only from reading the file. Treating
  // unreadable content as an empty state would replace the user's data with nearly nothing.
  auto applied = apply_to_file(store.path, [](State&) -> std::expected<void, StoreError> { return {}; }, true);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().kind, StoreErrorKind::Json);
  EXPECT_EQ(slurp(store.path), "{\"projects\": [");
}

// A folder at the path is neither a missing file, which would load as an empty state, nor bad
// JSON, so it has its own error kind and stays in place.
TEST_F(StoreTest, AFolderInPlaceOfTheFileIsAnIoError) {
  fs::remove(store.path);
  fs::create_directories(store.path);
  auto loaded = Store::load_from(store.path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, StoreErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(store.path));
}

// Loading drops grid members whose session does not exist and clears a project id that matches no
// project. Here "gone" goes, "s1" stays and the project becomes nullopt, while the file keeps its
// bytes until something is written.
TEST_F(StoreTest, LoadPrunesTheGridInMemoryOnly) {
  store.state.grid.add("gone");
  store.state.grid.project = "no-such-project";
  ASSERT_TRUE(store.write_state(false));
  std::string bytes = slurp(store.path);
  auto loaded = Store::load_from(store.path);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->state.grid.members.size(), 1u);
  EXPECT_EQ(loaded->state.grid.members[0].session_id, "s1");
  EXPECT_EQ(loaded->state.grid.project, std::nullopt);
  EXPECT_EQ(slurp(store.path), bytes);
}

TEST_F(StoreTest, RoundTripsThroughTheFile) {
  auto loaded = Store::load_from(store.path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->state, store.state);
}

// ---- writing ----------------------------------------------------------------

// What a writer killed between its write and its rename leaves beside the
// state file is removed at start; what a live writer may still rename, links
// and other names stay.
TEST(StoreWrite, TemporaryFilesOfDeadWritersAreRemoved) {
  TempDir tmp;
  const fs::path state = tmp.path / "state.json";
  // A child that exits at once gives a process id that was real and is now free. It has to be
  // reaped by waitpid first, since a zombie still holds its id. _exit skips the exit handlers and
  // stream buffers copied from the test process.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string gone = std::to_string(dead);
  const std::string live = std::to_string(::getpid());
  std::ofstream(tmp.path / "victim") << "keep";
  // Only the first name qualifies for removal. The others carry the id of this running process, a
  // suffix that is not a number, no suffix, another file's base name, and 0, which is not an id a
  // writer can have.
  for (const std::string& name : {"state.json.tmp." + gone, "state.json.tmp." + live, "state.json.tmp.x" + gone,
                                  std::string("state.json.tmp."), "other.json.tmp." + gone, std::string("state.json.tmp.0")})
    std::ofstream(tmp.path / name) << "{";
  fs::create_directory(tmp.path / "sub");
  // Named exactly like a dead writer's file, so that only its being a link can save it from
  // removal.
  fs::create_symlink(tmp.path / "victim", tmp.path / "sub" / ("state.json.tmp." + gone));
  auto removed = remove_stale_temps(state);
  EXPECT_EQ(removed, std::vector<fs::path>{tmp.path / ("state.json.tmp." + gone)});
  EXPECT_FALSE(fs::exists(tmp.path / ("state.json.tmp." + gone)));
  for (const std::string& name : {"state.json.tmp." + live, "state.json.tmp.x" + gone, std::string("state.json.tmp."),
                                  "other.json.tmp." + gone, std::string("state.json.tmp.0"), std::string("victim")})
    EXPECT_TRUE(fs::exists(tmp.path / name)) << name;
  // Beside a linked state file, the temporary files are those of its target,
  // and a link in a temporary file's place is never removed.
  fs::create_symlink(tmp.path / "sub" / "state.json", tmp.path / "linked.json");
  // The target sub/state.json does not exist, yet the search still goes to its folder. The one
  // candidate there is a link, so nothing is removed.
  EXPECT_TRUE(remove_stale_temps(tmp.path / "linked.json").empty());
  // symlink_status looks at the link itself; a plain existence check would follow it to the victim
  // file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(tmp.path / "sub" / ("state.json.tmp." + gone))));
}

TEST(StoreWrite, FirstWriteMakesAPrivateFolderAndFileAndNoBackup) {
  TempDir tmp;
  // Two folder levels are missing, so the write has to create the whole chain.
  Store store{tmp.path / "deep" / "state" / "state.json", State{}};
  ASSERT_TRUE(store.write_state(true));
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path / "deep" / "state").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
  // folder and read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(store.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A backup was asked for, but there was no earlier file to keep.
  EXPECT_FALSE(fs::exists(tmp.path / "deep" / "state" / "backups"));
  EXPECT_FALSE(fs::exists(temp_path(store.path)));
  EXPECT_NE(slurp(store.path).back(), '\n');
}

TEST_F(StoreTest, BackupsOnlyForChangedContentAndOnlyWhenAsked) {
  std::string first = slurp(store.path);
  ASSERT_TRUE(store.write_state(true));
  EXPECT_EQ(backup_count(), 0u);  // same bytes
  store.state.projects[0].name = "Renamed";
  // Writes changed content with the flag off. The old content is replaced without a copy, so the
  // next backup can hold only this second version.
  ASSERT_TRUE(store.write_state(false));
  EXPECT_EQ(backup_count(), 0u);
  std::string second = slurp(store.path);
  store.state.projects[0].name = "Renamed again";
  ASSERT_TRUE(store.write_state(true));
  auto files = backup_files(home / "backups");
  ASSERT_TRUE(files && files->size() == 1u);
  EXPECT_EQ(slurp(files->front().first), second);  // the file as it stood, not the first
  struct stat st {};
  ASSERT_EQ(::stat(files->front().first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Proves that the two versions really differ; otherwise finding the second in the backup would
  // say nothing about which one was copied.
  EXPECT_NE(second, first);
}

// A state many write pieces long lands whole, and the backup is made
// exactly when the file held other bytes: anywhere in them, or only more or
// fewer of them.
TEST_F(StoreTest, ALongStateIsWrittenWholeAndBackedUpOnlyWhenTheFileDiffers) {
  // Odd numbers go to pa and even ones to pb. The sessions are pushed straight into the state.
  for (int i = 0; i < 3000; ++i) store.state.sessions.push_back(session(fmt::format("long-{:04}", i), i % 2 ? "pa" : "pb"));
  const std::string text = *serialise(store.state);
  // 20 << 16 is 1,310,720 bytes, which 3000 sessions reach at about 437 bytes each. If sessions
  // ever get shorter, raise the count rather than lower this bound.
  ASSERT_GT(text.size(), std::size_t(20) << 16);  // many pieces
  std::string early = text;
  // Picks x or y depending on what is there, so the byte changes whatever the text holds at that
  // place.
  early[40] = early[40] == 'x' ? 'y' : 'x';
  std::string late = text;
  // Changes the byte just before the last one and keeps the length. The case relies on that byte
  // not being a space already.
  late[text.size() - 2] = ' ';
  // Texts of megabytes are compared by their first difference: a failure
  // printed whole (and diffed by the test library) would take gigabytes.
  auto difference = [](const std::string& got, const std::string& want) -> std::string {
    if (got == want) return "";
    // With both ends given, mismatch stops at the end of the shorter text. If one text is a prefix
    // of the other, the position reported is the shorter length: "ab" against "abc" gives byte 2.
    const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return fmt::format("{} bytes, {} wanted, the first difference at byte {}", got.size(), want.size(),
                       at.first - got.begin());
  };
  // old is what the file holds before the write; backed_up says whether that content must turn up
  // in a backup.
  struct Case {
    std::string name;
    std::string old;
    bool backed_up;
  };
  // The cases cover the ways a comparison done piece by piece can go wrong: a difference in an
  // early or a late piece, equal beginnings with more or fewer bytes, and a file that exists but
  // is empty, which still earns a backup.
  const std::vector<Case> cases = {
      {"the same text", text, false},
      {"a byte changed near the start", early, true},
      {"a byte changed near the end", late, true},
      {"the text and more", text + "\n ", true},
      {"the text cut short", text.substr(0, text.size() - 1), true},
      {"the text cut at half", text.substr(0, text.size() / 2), true},
      {"an empty file", "", true},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so that the count afterwards is exactly 0 or 1 and the one file found
    // belongs to this case.
    fs::remove_all(home / "backups");
    // Goes round the store and replaces the file's content directly, while the store's memory
    // keeps the long state.
    put(store.path, c.old);
    ASSERT_TRUE(store.write_state(true)) << c.name;
    EXPECT_EQ(difference(slurp(store.path), text), "") << c.name;
    auto files = backup_files(home / "backups");
    ASSERT_TRUE(files) << c.name;
    ASSERT_EQ(files->size(), c.backed_up ? 1u : 0u) << c.name;
    if (c.backed_up) EXPECT_EQ(difference(slurp(files->front().first), c.old), "") << c.name;
    EXPECT_FALSE(fs::exists(temp_path(store.path))) << c.name;
  }
}

// A writer killed at any moment of its backup copy leaves no cut backup:
// every file under a backup's name holds the whole old state.
TEST_F(StoreTest, AKillDuringTheBackupCopyLeavesNoCutBackup) {
  // 24 << 20 is 25,165,824 bytes, which makes the copy last long enough for a kill to land inside
  // it.
  const std::string old(24 << 20, 'o');
  // A constant seed repeats the same sequence of delays in each run.
  std::srand(7);
  for (int kill = 0; kill < 16; ++kill) {
    put(store.path, old);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child stays in this loop until it is killed. Leaving it would run the rest of the
      // test, and the fixture's cleanup, in a second process.
      for (;;) {
        // The big content has to be put back on each pass: write_state has just replaced it with
        // the small fixture state, and an unchanged file would get no backup.
        put(store.path, old);
        (void)store.write_state(true);
      }
    }
    // Waits between 20 and 139 milliseconds, so the kills fall at different points of the copy and
    // of the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + std::rand() % 120));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone before the folder is listed, and leaves no
    // zombie behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto files = backup_files(home / "backups");
    ASSERT_TRUE(files);
    for (const auto& [file, stamp] : *files) {
      std::error_code ec;
      // A half-finished copy may exist only under a name that backup_files does not list. On an
      // error file_size returns the largest value, which fails the comparison too.
      EXPECT_EQ(fs::file_size(file, ec), old.size()) << file << " after kill " << kill;
    }
  }
}

TEST_F(StoreTest, BackupsInTheSameMillisecondGetNumberedNames) {
  // Each write backs up what the one before it left. Backup 0 therefore holds the fixture's
  // "Project pa" and backup 4 holds "v3", while "v4" is in the state file alone.
  for (int i = 0; i < 5; ++i) {
    store.state.projects[0].name = "v" + std::to_string(i);
    ASSERT_TRUE(store.write_state(true));
  }
  auto files = backup_files(home / "backups");
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 5u);
  // The second string of each pair is the part of the file name between "state-" and ".json". Its
  // optional number starts at 1 and has no leading zeros.
  std::regex stem(R"(\d{8}T\d{6}\.\d{3}(-[1-9]\d*)?)");
  for (const auto& [path, s] : *files) EXPECT_TRUE(std::regex_match(s, stem)) << s;
  // Oldest first: the contents follow the order of the writes.
  EXPECT_NE(slurp((*files)[0].first).find("\"name\": \"Project pa\""), std::string::npos);
  EXPECT_NE(slurp((*files)[4].first).find("\"name\": \"v3\""), std::string::npos);
}

TEST_F(StoreTest, PrunedToTwentyAndOtherFilesUntouched) {
  fs::path dir = home / "backups";
  // Fills the folder up to the limit of 20, so the backup made by the write below is the 21st and
  // exactly one file has to go.
  for (int n = 1; n <= 20; ++n) put(dir / fmt::format("state-20200101T000000.000-{}.json", n), "old");
  put(dir / "state-.json", "empty stem");
  put(dir / "notes.txt", "keep");
  // The folder and the link match the name pattern but are not regular files, so they count
  // neither towards the limit nor as something to delete.
  fs::create_directories(dir / "state-x.json");
  fs::create_symlink(dir / "notes.txt", dir / "state-y.json");
  store.state.projects[0].name = "changed";
  ASSERT_TRUE(store.write_state(true));
  auto files = backup_files(dir);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 20u);
  // Oldness follows the number, not the text: compared as text, -10 would come before -2.
  EXPECT_EQ(files->front().second, "20200101T000000.000-2");  // -1 was the oldest
  // The newest entry is the backup just made, stamped with the current time.
  EXPECT_FALSE(files->back().second.starts_with("2020"));
  EXPECT_TRUE(fs::exists(dir / "state-.json"));
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "state-x.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "state-y.json"));
}

TEST(StoreBackups, PruneKeepsTheNewBackupEvenWhenItSortsOldest) {
  TempDir tmp;
  // With the 1999 file below there are 22 backups, two over the limit.
  for (int n = 0; n < 21; ++n) put(tmp.path / fmt::format("state-20250101T000000.000-{}.json", n + 1), "x");
  put(tmp.path / "state-19991231T000000.000.json", "made after the clock went back");
  // The second argument names the backup just made and protects it. Without that, a clock set back
  // would get the new copy deleted at once. Here -1 and -2 go instead, which leaves -3 as the
  // oldest of the others.
  ASSERT_TRUE(prune_backups(tmp.path, tmp.path / "state-19991231T000000.000.json"));
  auto files = backup_files(tmp.path);
  ASSERT_TRUE(files && files->size() == 20u);
  EXPECT_EQ(files->front().second, "19991231T000000.000");
  EXPECT_EQ((*files)[1].second, "20250101T000000.000-3");
}

// The sort key splits a stamp into its text and the number after the dash. When what follows the
// dash does not parse as a 32-bit number, the whole stamp stays as the text and the number is 0.
TEST(StoreBackups, StampOrderKeys) {
  using Key = std::pair<std::string, std::uint32_t>;
  EXPECT_EQ(stamp_order_key("20250304T050607.089"), (Key{"20250304T050607.089", 0}));
  EXPECT_EQ(stamp_order_key("20250304T050607.089-2"), (Key{"20250304T050607.089", 2}));
  // A leading plus sign is accepted by the number parser, so this sorts as 7.
  EXPECT_EQ(stamp_order_key("20250304T050607.089-+7"), (Key{"20250304T050607.089", 7}));
  EXPECT_EQ(stamp_order_key("20250304T050607.089-x"), (Key{"20250304T050607.089-x", 0}));
  // 4294967296 is 2^32, one more than the largest 32-bit value, so it is not taken as a number.
  EXPECT_EQ(stamp_order_key("a-4294967296"), (Key{"a-4294967296", 0}));
  EXPECT_EQ(stamp_order_key("a-"), (Key{"a-", 0}));
  EXPECT_LT(stamp_order_key("s"), stamp_order_key("s-1"));
  // The reason for a numeric key: as plain text, "s-10" would sort before "s-9".
  EXPECT_LT(stamp_order_key("s-9"), stamp_order_key("s-10"));
}

TEST(StoreBackups, StampForm) {
  // The argument is milliseconds since the epoch and the stamp is in UTC. The last three digits,
  // 089, become the fraction.
  EXPECT_EQ(backup_stamp(1741064767089), "20250304T050607.089");
  EXPECT_EQ(backup_stamp(0), "19700101T000000.000");
}

// Before the first backup there is no folder, so listing gives an empty result and pruning
// succeeds without work; neither reports an error. nullopt means there is no new backup to
// protect.
TEST(StoreBackups, MissingFolderListsNothing) {
  TempDir tmp;
  auto files = backup_files(tmp.path / "none");
  ASSERT_TRUE(files.has_value());
  EXPECT_TRUE(files->empty());
  EXPECT_TRUE(prune_backups(tmp.path / "none", std::nullopt));
}

TEST_F(StoreTest, ListNewestFirstWithSummaries) {
  ASSERT_TRUE(store.add_session(session("s2", "pa")));
  ASSERT_TRUE(store.write_state(true));  // backs up the 2-project, 1-session file
  store.state.projects.pop_back();
  ASSERT_TRUE(store.write_state(true));  // backs up 2 projects, 2 sessions
  // A stamp of nines sorts after any real date, so the broken file has to come first in the list.
  put(home / "backups" / "state-99999999T999999.999.json", "{broken");
  auto list = store.list_backups();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].stamp, "99999999T999999.999");
  // An unreadable backup stays in the list, with the error in place of its counts, so one bad file
  // does not hide the others.
  ASSERT_FALSE((*list)[0].summary.has_value());
  EXPECT_TRUE((*list)[0].summary.error().starts_with("invalid JSON in "));
  EXPECT_EQ((*list)[1].summary, (BackupInfo::Counts{2, 2}));
  EXPECT_EQ((*list)[2].summary, (BackupInfo::Counts{2, 1}));
}

TEST_F(StoreTest, RestoreKeepsTheUndoLogAndBacksUpThePresent) {
  // The content has not changed, so this makes no backup; the single backup expected below comes
  // from the second write.
  ASSERT_TRUE(store.write_state(true));
  std::string original = slurp(store.path);
  State original_state = store.state;
  ASSERT_TRUE(store.remove_session("s1"));
  // Pushed after the original was saved, so the log in memory differs from the one in the backup
  // and the test can tell which of them the restore keeps.
  store.state.undo.push("/r", undo::UndoOp{undo::UndoOp::Created{"/r/new.txt", {}}});
  ASSERT_TRUE(store.write_state(true));
  std::string present = slurp(store.path);
  auto list = store.list_backups();
  ASSERT_TRUE(list && list->size() == 1u);
  EXPECT_EQ(slurp(list->front().path), original);
  // Copied before the restore, as the value the log must still have afterwards.
  undo::UndoLog undo_now = store.state.undo;

  ASSERT_TRUE(store.restore_backup(list->front().path));
  EXPECT_EQ(store.state.sessions, original_state.sessions);
  EXPECT_EQ(store.state.undo, undo_now);
  auto after = store.list_backups();
  ASSERT_TRUE(after && after->size() == 2u);
  // The newest backup is the state as it stood just before the restore, so a restore can itself be
  // undone.
  EXPECT_EQ(slurp(after->front().path), present);
  auto reloaded = Store::load_from(store.path);
  ASSERT_TRUE(reloaded.has_value());
  // The file holds the restored data together with the present undo log. It is the merged state
  // that gets written, not a plain copy of the backup.
  EXPECT_EQ(reloaded->state, store.state);
}

TEST_F(StoreTest, RestoreRefusesPathsThatAreNotThisStoresBackups) {
  // A genuine backup with the same file name as two of the bad paths, so a check that compared
  // names alone would accept them.
  put(home / "backups" / "state-20250101T000000.000.json", slurp(store.path));
  put(tmp.path / "elsewhere" / "state-20250101T000000.000.json", slurp(store.path));
  put(home / "backups" / "other-20250101T000000.000.json", slurp(store.path));
  // In turn: the right name in the wrong folder, the wrong prefix in the right folder, an empty
  // stem, and a bare name without its folder.
  const fs::path bad[] = {tmp.path / "elsewhere" / "state-20250101T000000.000.json",
                          home / "backups" / "other-20250101T000000.000.json", home / "backups" / "state-.json",
                          "state-20250101T000000.000.json"};
  State before = store.state;
  for (const fs::path& p : bad) {
    auto restored = store.restore_backup(p);
    ASSERT_FALSE(restored.has_value()) << p;
    EXPECT_EQ(restored.error().kind, StoreErrorKind::InvalidBackupPath);
    EXPECT_EQ(restored.error().path, p);
  }
  // The path is acceptable this time but the content is not, so the error is Json, and the state
  // in memory has to stay as it was.
  put(home / "backups" / "state-20250101T000000.001.json", "[");
  auto broken = store.restore_backup(home / "backups" / "state-20250101T000000.001.json");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, StoreErrorKind::Json);
  EXPECT_EQ(store.state, before);
}

TEST_F(StoreTest, FailedRestoreWritePutsTheOldStateBack) {
  // Valid but empty, so a restore that forgot to roll back would show up as lost projects and
  // sessions.
  put(home / "backups" / "state-20250101T000000.000.json", "{\"projects\": [], \"sessions\": []}");
  State before = store.state;
  std::string bytes = slurp(store.path);
  break_writes();
  auto restored = store.restore_backup(home / "backups" / "state-20250101T000000.000.json");
  ASSERT_FALSE(restored.has_value());
  EXPECT_EQ(store.state, before);
  EXPECT_EQ(slurp(store.path), bytes);
}

// ---- failed writes ------------------------------------------------------------

TEST_F(StoreTest, FailedWriteLeavesTheOldFileWholeAndNamesTheTemporaryFile) {
  std::string bytes = slurp(store.path);
  break_writes();
  store.state.projects[0].name = "lost";
  auto written = store.write_state(false);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, StoreErrorKind::Io);
  // The error names the file that could not be written, which is the temporary one and not the
  // state file.
  EXPECT_EQ(written.error().path, temp_path(store.path));
  EXPECT_EQ(slurp(store.path), bytes);
}

TEST_F(StoreTest, StateFolderThatIsAFileFailsNamingIt) {
  Store elsewhere{tmp.path / "a-file" / "state.json", State{}};
  put(tmp.path / "a-file", "x");
  auto written = elsewhere.write_state(true);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, StoreErrorKind::Io);
  // The parent folder cannot be made because a plain file has its name, so the error points at
  // that file rather than at state.json inside it.
  EXPECT_EQ(written.error().path, tmp.path / "a-file");
}

// If the backup cannot be made, the write must not go ahead: it would replace the only copy of the
// old content.
TEST_F(StoreTest, BackupFolderThatIsAFileStopsTheWrite) {
  std::string bytes = slurp(store.path);
  put(home / "backups", "not a folder");
  store.state.projects[0].name = "changed";
  auto written = store.write_state(true);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().path, home / "backups");
  EXPECT_EQ(slurp(store.path), bytes);
}

TEST_F(StoreTest, PathsThatAreNotUtf8FailAsJsonAndWriteNothing) {
  std::string bytes = slurp(store.path);
  // File names on Linux may hold any bytes, but JSON text must be UTF-8, and 0xFF cannot occur in
  // UTF-8. The state fails to serialise before any file is touched, and the error carries the
  // state file's path.
  store.state.projects[0].path = "/tmp/\xff\xfe";
  auto written = store.write_state(true);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, StoreErrorKind::Json);
  EXPECT_EQ(written.error().path, store.path);
  EXPECT_EQ(slurp(store.path), bytes);
}

// One store operation that saves by itself, with a name for failure messages. The tests below run
// each entry both with working and with failing writes.
struct WriteAtOnce {
  const char* name;
  std::function<std::expected<void, StoreError>(Store&)> run;
  bool backup = false;  ///< the backup flag of its write
};

// Every change that writes at once, on the fixture's store.
std::vector<WriteAtOnce> write_at_once_ops() {
  // The values prepared here must differ from what the fixture holds, because the callers check
  // that each operation changes the state.
  grid::Grid other_grid;
  other_grid.add("s1");
  other_grid.size.cols = 4;
  layout::PanelWidths wide;
  wide.sidebar = 400;
  explorer_state::ExplorerState shown;
  shown.show_hidden = true;
  undo::UndoLog log;
  log.push("/r", undo::UndoOp{undo::UndoOp::Created{"/r/x", {}}});
  // Lambdas that use the locals above capture them by value, since the list outlives this
  // function. Entries without a third value keep the default and write without a backup.
  return {
      {"icon", [](Store& s) { return s.set_project_icon("pa", fs::path("/icon.png")); }, true},
      {"color", [](Store& s) { return s.set_project_color("pa", project_color::ProjectColor::Red); }, true},
      {"hidden", [](Store& s) { return s.set_project_hidden("pa", true); }, true},
      {"kb agent", [](Store& s) { return s.set_project_kb_docs_agent("pa", model::Agent::Codex); }, true},
      {"scripts", [](Store& s) { return s.set_project_scripts("pa", scripts::ScriptsOverride{}); }, true},
      {"scripts trust", [](Store& s) { return s.set_project_scripts_trust("pa", std::string("abc")); }, true},
      {"plugins trust",
       [](Store& s) {
         return s.replace_project_field("pa", &model::Project::plugins_trust,
                                        std::map<std::string, std::string>{{"p", "h"}});
       },
       true},
      {"session order", [](Store& s) { return s.save_session_order("pa", {"s1", "s9"}); }},
      {"move", [](Store& s) { return s.move_project("pa", 2); }},
      {"layout", [=](Store& s) { return s.save_layout(wide); }},
      {"grid", [=](Store& s) { return s.save_grid(other_grid); }},
      {"undo", [=](Store& s) { return s.save_undo(log); }},
      {"explorer", [=](Store& s) { return s.save_explorer(shown); }},
      {"apply", [](Store& s) {
         return s.apply([](State& st) -> std::expected<void, StoreError> {
           st.projects.clear();
           return {};
         }, true);
       }, true},
  };
}

// Runs each operation twice from the same state. With writes blocked, memory and file must stay as
// they were; once mended, both must change and agree. An operation that changed memory and forgot
// to roll back would fail the first half.
TEST_F(StoreTest, EveryWriteAtOnceChangeRollsBackWhenTheWriteFails) {
  const std::vector<WriteAtOnce> ops = write_at_once_ops();
  std::string bytes = slurp(store.path);
  State before = store.state;
  for (const WriteAtOnce& op : ops) {
    break_writes();
    auto failed = op.run(store);
    ASSERT_FALSE(failed.has_value()) << op.name;
    EXPECT_EQ(failed.error().kind, StoreErrorKind::Io) << op.name;
    EXPECT_EQ(store.state, before) << op.name;
    EXPECT_EQ(slurp(store.path), bytes) << op.name;
    mend_writes();
    ASSERT_TRUE(op.run(store)) << op.name;
    EXPECT_NE(store.state, before) << op.name;
    auto reloaded = Store::load_from(store.path);
    ASSERT_TRUE(reloaded.has_value());
    reloaded->state.grid = store.state.grid;  // loading tidies the grid
    EXPECT_EQ(reloaded->state, store.state) << op.name;
    // Back to the common start, in memory and on disk, so that one operation's change does not
    // leak into the next.
    store.state = before;
    ASSERT_TRUE(store.write_state(false));
    bytes = slurp(store.path);
  }
}

// The window's copy hands every write over and touches no file itself; every
// change, written or in memory only, gives the store a new generation, and
// lookups and refusals keep it.
TEST_F(StoreTest, AHandOffTakesEveryWriteAndEveryChangeMovesTheGeneration) {
  const std::string bytes = slurp(store.path);
  std::vector<std::pair<State, bool>> handed;
  // The state arrives by reference and is copied here, so the record stays as it was handed over
  // while the store goes on changing.
  store.hand_off.to = [&](const State& state, bool backup) { handed.emplace_back(state, backup); };
  const State before = store.state;
  for (const WriteAtOnce& op : write_at_once_ops()) {
    const std::uint64_t generation = store.generation(), content = store.content_generation();
    handed.clear();
    ASSERT_TRUE(op.run(store)) << op.name;
    EXPECT_NE(store.generation(), generation) << op.name;
    EXPECT_NE(store.content_generation(), content) << op.name;
    // After a change of content both counters hold the same number.
    EXPECT_EQ(store.content_generation(), store.generation()) << op.name;
    ASSERT_EQ(handed.size(), 1u) << op.name;
    EXPECT_EQ(handed[0].first, store.state) << op.name;
    EXPECT_EQ(handed[0].second, op.backup) << op.name;
    // Set directly, without a write, so the next operation starts from the fixture's state and has
    // a real change to make.
    store.state = before;
  }
  handed.clear();
  ASSERT_TRUE(store.remove_project("pb"));
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_TRUE(handed[0].second);
  // After all the operations above, the file still has its first bytes.
  EXPECT_EQ(slurp(store.path), bytes);

  handed.clear();
  // The order matters, since later entries use what earlier ones add: s2 is renamed and then
  // removed, and t1 is moved to pc, recorded and then removed. None of them may hand over a write.
  const std::pair<const char*, std::function<bool(Store&)>> in_memory[] = {
      {"add project", [&](Store& s) { return s.add_project(project("pc", tmp.path / "b")).has_value(); }},
      {"add session", [](Store& s) { return s.add_session(session("s2", "pa")).has_value(); }},
      {"update session",
       [](Store& s) {
         model::Session renamed = session("s2", "pa");
         renamed.name = "renamed";
         return s.update_session(renamed).has_value();
       }},
      {"remove session", [](Store& s) { return s.remove_session("s2").has_value(); }},
      {"add task", [](Store& s) { return s.add_task(task("t1", "pa")).has_value(); }},
      {"update task", [](Store& s) { return s.update_task(task("t1", "pc")).has_value(); }},
      {"record run", [](Store& s) { return s.record_run("t1", model::TaskRun{}).has_value(); }},
      {"remove task", [](Store& s) { return s.remove_task("t1").has_value(); }},
      {"touch", [](Store& s) { s.touch(); return true; }},
  };
  for (const auto& [name, run] : in_memory) {
    const std::uint64_t generation = store.generation(), content = store.content_generation();
    ASSERT_TRUE(run(store)) << name;
    EXPECT_NE(store.generation(), generation) << name;
    EXPECT_NE(store.content_generation(), content) << name;
  }
  EXPECT_TRUE(handed.empty());
  // A change of the arrangement alone makes a new generation and keeps the
  // content's; the next change of anything else moves both again.
  {
    const std::uint64_t generation = store.generation(), content = store.content_generation();
    store.touch_arrangement();
    EXPECT_NE(store.generation(), generation);
    EXPECT_EQ(store.content_generation(), content);
    ASSERT_TRUE(store.add_session(session("s3", "pa")));
    EXPECT_NE(store.content_generation(), content);
    EXPECT_EQ(store.content_generation(), store.generation());
    // Takes s3 out again, so the block leaves the sessions as it found them.
    ASSERT_TRUE(store.remove_session("s3"));
  }
  // Lookups and refused changes from here on must leave this number alone, or whoever watches it
  // would see a change that did not happen.
  const std::uint64_t generation = store.generation();
  (void)store.session("s1");
  (void)store.sessions_by_project();
  EXPECT_FALSE(store.set_project_hidden("nope", true));
  EXPECT_FALSE(store.add_session(session("s1", "pa")));
  EXPECT_FALSE(store.move_project("nope", 0));
  EXPECT_EQ(store.generation(), generation);
  EXPECT_TRUE(handed.empty());

  // A copy writes for itself; an assignment keeps the target's hand-off.
  Store copy = store;
  EXPECT_FALSE(copy.hand_off.to);
  // The copy starts with the same generation because its content is the same.
  EXPECT_EQ(copy.generation(), store.generation());
  ASSERT_TRUE(copy.write_state(false));
  // The copy has no hand-off, so its write goes to the file, which differs from the first bytes
  // because of the changes kept in memory above.
  EXPECT_NE(slurp(store.path), bytes);
  EXPECT_TRUE(handed.empty());
  store = copy;
  ASSERT_TRUE(store.write_state(false));
  // The assignment brought in the copy's state but not its empty hand-off, so this write is handed
  // over and the count goes from 0 to 1.
  EXPECT_EQ(handed.size(), 1u);
  // Unlike a copy, a move takes the hand-off along, so the next write is the second one handed
  // over.
  Store moved = std::move(store);
  ASSERT_TRUE(moved.write_state(false));
  EXPECT_EQ(handed.size(), 2u);
}

TEST_F(StoreTest, UnknownProjectIsRefusedWithoutWriting) {
  break_writes();  // a write would fail, so success or Io would show one
  auto hidden = store.set_project_hidden("nope", true);
  ASSERT_FALSE(hidden.has_value());
  // Compares the whole error, so the id that was asked for has to be in it, not just the right
  // kind.
  EXPECT_EQ(hidden.error(), StoreError::with_id(StoreErrorKind::ProjectNotFound, "nope"));
  EXPECT_EQ(store.move_project("nope", 0).error().kind, StoreErrorKind::ProjectNotFound);
  EXPECT_EQ(store.remove_project("nope").error().kind, StoreErrorKind::ProjectNotFound);
}

// The target is a gap in the order before the move: 0 lies before the first project and 3 after
// the last of three. Moving pa to gap 2 of "abc" puts it between b and c and gives "bac", although
// its new index is 1. A gap beyond the end, such as 99, means the end.
TEST_F(StoreTest, MoveProjectGapRule) {
  fs::create_directories(tmp.path / "c");
  ASSERT_TRUE(store.add_project(project("pc", tmp.path / "c")));
  ASSERT_TRUE(store.write_state(false));
  auto order = [&] {
    std::string ids;
    // Drops the leading p of each id, so the order reads as "abc".
    for (const auto& p : store.state.projects) ids += p.id.substr(1);
    return ids;
  };
  struct Move {
    const char* id;
    size_t to;
    const char* result;
  };
  const Move moves[] = {{"pa", 2, "bac"}, {"pa", 3, "bca"}, {"pa", 99, "bca"}, {"pc", 0, "cab"}};
  for (const Move& m : moves) {
    // These two moves bring any order of the three back to "abc": from "cab", moving pa to 0 gives
    // "acb", and moving pb to gap 1 gives "abc".
    ASSERT_TRUE(store.move_project("pa", 0));
    ASSERT_TRUE(store.move_project("pb", 1));
    ASSERT_EQ(order(), "abc");
    ASSERT_TRUE(store.move_project(m.id, m.to));
    EXPECT_EQ(order(), m.result) << m.id << " to " << m.to;
    ASSERT_TRUE(store.move_project("pa", 0));
    ASSERT_TRUE(store.move_project("pb", 1));
  }
  // No change: nothing is written, so a broken write still succeeds.
  ASSERT_EQ(order(), "abc");
  break_writes();
  // pb sits between gaps 1 and 2, so either target leaves it where it is.
  EXPECT_TRUE(store.move_project("pb", 1));
  EXPECT_TRUE(store.move_project("pb", 2));
  EXPECT_EQ(order(), "abc");
}

TEST_F(StoreTest, RemoveProjectCascadesAndRollsBack) {
  ASSERT_TRUE(store.add_task(task("t1", "pb")));
  ASSERT_TRUE(store.add_task(task("t2", "pa")));
  // Points the grid at the project about to be removed, so the cascade has a reference to clear.
  store.state.grid.project = "pb";
  ASSERT_TRUE(store.write_state(false));

  // pa still owns session s1. Removal does not cascade to sessions; it is refused while there are
  // some.
  auto refused = store.remove_project("pa");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreErrorKind::ProjectHasSessions);

  State before = store.state;
  break_writes();
  ASSERT_FALSE(store.remove_project("pb").has_value());
  EXPECT_EQ(store.state, before);
  mend_writes();

  auto removed = store.remove_project("pb");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->id, "pb");
  // The task of pb went with its project, while the task of pa stays.
  ASSERT_EQ(store.state.scheduled.size(), 1u);
  EXPECT_EQ(store.state.scheduled[0].id, "t2");
  EXPECT_EQ(store.state.grid.project, std::nullopt);
  // The failed attempt had already kept a backup before its temporary file failed.
  EXPECT_EQ(backup_count(), 2u);
}

// ---- in-memory operations -------------------------------------------------------

TEST_F(StoreTest, AddProjectChecksTheFolderFirst) {
  put(tmp.path / "file", "x");
  fs::create_directories(tmp.path / "wt");
  // A linked worktree or submodule has a .git file instead of a folder, and that counts as a
  // repository too.
  put(tmp.path / "wt" / ".git", "gitdir: /elsewhere");
  fs::create_directories(tmp.path / "nogit");
  // Setting default_branch marks the project as a git one, and add_project then demands a .git
  // entry in its folder.
  auto git = [&](const std::string& id, const fs::path& dir) {
    auto p = project(id, dir);
    p.default_branch = "main";
    return p;
  };
  EXPECT_EQ(store.add_project(project("x1", tmp.path / "file")).error(),
            StoreError::with_path(StoreErrorKind::NotADirectory, tmp.path / "file"));
  EXPECT_EQ(store.add_project(project("x2", tmp.path / "missing")).error().kind, StoreErrorKind::NotADirectory);
  EXPECT_EQ(store.add_project(git("x3", tmp.path / "nogit")).error(),
            StoreError::with_path(StoreErrorKind::NotAGitRepo, tmp.path / "nogit"));
  // The id is taken and the folder is missing. The folder is checked first, so NotADirectory wins;
  // with an existing folder, the next line gets DuplicateProject.
  EXPECT_EQ(store.add_project(project("pa", tmp.path / "missing")).error().kind, StoreErrorKind::NotADirectory);
  EXPECT_EQ(store.add_project(project("pa", tmp.path / "a")).error().kind, StoreErrorKind::DuplicateProject);
  EXPECT_TRUE(store.add_project(git("x4", tmp.path / "wt")));
  // pa and pb from the fixture plus x4; the refused ones left nothing behind.
  EXPECT_EQ(store.state.projects.size(), 3u);
}

// The one-pass grouping gives each project what `sessions(id)` gives it,
// whatever the order of the sessions, a project without any, a session whose
// project is gone, and two projects that share an id (a damaged file).
TEST_F(StoreTest, SessionsByProjectMatchesTheLookupPerProject) {
  ASSERT_TRUE(store.add_session(session("s2", "pb")));
  ASSERT_TRUE(store.add_session(session("s3", "pa")));
  store.state.sessions.push_back(session("s4", "gone"));
  store.state.sessions.push_back(session("s5", "pb"));
  store.state.projects.push_back(project("pc", tmp.path / "c"));
  // Pushed straight into the state, because add_project would refuse both the missing folder and
  // the repeated id.
  store.state.projects.push_back(project("pa", tmp.path / "a2"));
  const auto grouped = store.sessions_by_project();
  ASSERT_EQ(grouped.size(), store.state.projects.size());
  for (std::size_t i = 0; i < grouped.size(); ++i) {
    // Entries match the projects by index. The vectors hold pointers, so this compares addresses:
    // the same session objects in the same order, not merely equal ones. Adding or removing
    // sessions may invalidate those pointers.
    EXPECT_EQ(grouped[i], store.sessions(store.state.projects[i].id)) << store.state.projects[i].id;
  }
  auto ids = [](const std::vector<const model::Session*>& sessions) {
    std::vector<std::string> out;
    for (const auto* s : sessions) out.push_back(s->id);
    return out;
  };
  EXPECT_EQ(ids(grouped[0]), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(ids(grouped[1]), (std::vector<std::string>{"s2", "s5"}));
  EXPECT_TRUE(grouped[2].empty());
  EXPECT_EQ(ids(grouped[3]), (std::vector<std::string>{"s1", "s3"}));
  store.state.projects.clear();
  EXPECT_TRUE(store.sessions_by_project().empty());
}

TEST_F(StoreTest, SessionsAndTasks) {
  // Session ids are unique across projects: s1 is refused under pb although it belongs to pa.
  EXPECT_EQ(store.add_session(session("s1", "pb")).error().kind, StoreErrorKind::DuplicateSession);
  EXPECT_EQ(store.update_session(session("s9", "pa")).error().kind, StoreErrorKind::SessionNotFound);
  auto renamed = session("s1", "pa");
  renamed.name = "Renamed";
  ASSERT_TRUE(store.update_session(renamed));
  EXPECT_EQ(store.session("s1")->name, "Renamed");
  ASSERT_TRUE(store.add_session(session("s2", "pb")));
  ASSERT_EQ(store.sessions("pa").size(), 1u);
  EXPECT_TRUE(store.sessions("none").empty());

  store.state.grid.add("s2");
  // Adds a second entry for s1, so the grid holds s1, s2, s1. Removing the session must take out
  // both entries and leave s2.
  store.state.grid.members.push_back({"s1", grid::CardSpan::Wide});
  auto removed = store.remove_session("s1");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->name, "Renamed");
  ASSERT_EQ(store.state.grid.members.size(), 1u);
  EXPECT_EQ(store.state.grid.members[0].session_id, "s2");
  EXPECT_EQ(store.session("s1"), nullptr);
  EXPECT_EQ(store.remove_session("s1").error().kind, StoreErrorKind::SessionNotFound);

  ASSERT_TRUE(store.add_task(task("t1", "pa")));
  EXPECT_EQ(store.add_task(task("t1", "pa")).error().kind, StoreErrorKind::DuplicateTask);
  EXPECT_EQ(store.update_task(task("t9", "pa")).error().kind, StoreErrorKind::TaskNotFound);
  EXPECT_EQ(store.remove_task("t9").error().kind, StoreErrorKind::TaskNotFound);
  EXPECT_EQ(store.record_run("t9", {}).error().kind, StoreErrorKind::TaskNotFound);
  ASSERT_TRUE(store.remove_task("t1"));
  EXPECT_TRUE(store.state.scheduled.empty());
}

TEST_F(StoreTest, RunHistoryKeepsTheNewestTwenty) {
  auto t = task("t1", "pa");
  auto run = [](std::string id) {
    model::TaskRun r;
    r.session_id = std::move(id);
    return r;
  };
  // Runs "0" to "24" and then "new" make 26. Keeping the newest 20 drops "0" to "5", so the first
  // one left is "6".
  for (int i = 0; i < 25; ++i) t.runs.push_back(run(std::to_string(i)));
  ASSERT_TRUE(store.add_task(t));
  ASSERT_TRUE(store.record_run("t1", run("new")));
  const auto& runs = store.state.scheduled[0].runs;
  ASSERT_EQ(runs.size(), 20u);
  EXPECT_EQ(runs.front().session_id, "6");
  EXPECT_EQ(runs.back().session_id, "new");
}

// ---- jobs -----------------------------------------------------------------------

TEST_F(StoreTest, AJobChangeKeepsWhatTheWindowWroteMeanwhile) {
  Store job_copy = store;  // what a job took when it started
  ASSERT_TRUE(store.set_project_hidden("pb", true));  // the window, meanwhile
  auto add_session = [](State& st) -> std::expected<void, StoreError> {
    st.sessions.push_back(session("s-job", "pa"));
    return {};
  };
  // Reads the file afresh, changes what it finds and writes that, so the job's stale copy plays no
  // part and the window's hidden flag survives. The returned state is the one that was written.
  auto written = apply_to_file(store.path, add_session, true);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_TRUE(written->projects[1].hidden);
  auto on_disk = Store::load_from(store.path);
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_TRUE(on_disk->state.projects[1].hidden);
  EXPECT_NE(on_disk->session("s-job"), nullptr);
  EXPECT_FALSE(job_copy.state.projects[1].hidden);  // the stale copy was never written

  // The window takes the same change into its copy; both changes stay.
  ASSERT_TRUE(store.apply(add_session, true));
  auto after = Store::load_from(store.path);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->state, store.state);
}

TEST_F(StoreTest, ARefusedChangeWritesNothing) {
  std::string bytes = slurp(store.path);
  State before = store.state;
  auto refuse = [](State& st) -> std::expected<void, StoreError> {
    // Changes the state before refusing, so an implementation that kept the half-made change would
    // show up as lost projects.
    st.projects.clear();
    return std::unexpected(StoreError::with_id(StoreErrorKind::DuplicateSession, "s1"));
  };
  EXPECT_EQ(store.apply(refuse, true).error().kind, StoreErrorKind::DuplicateSession);
  EXPECT_EQ(store.state, before);
  EXPECT_EQ(apply_to_file(store.path, refuse, true).error().kind, StoreErrorKind::DuplicateSession);
  EXPECT_EQ(slurp(store.path), bytes);
}

TEST_F(StoreTest, ConcurrentJobChangesAreAllKept) {
  std::vector<std::thread> jobs;
  // i is captured by value, because the loop moves on while the threads run.
  for (int i = 0; i < 8; ++i)
    jobs.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        std::string id = fmt::format("job-{}-{}", i, k);
        // Reading, changing and writing must form one exclusive step. Two threads reading the same
        // state would otherwise each write it back with only their own session added. The threads
        // also share one temporary file name, since that name carries the process id.
        auto done = apply_to_file(store.path, [&](State& st) -> std::expected<void, StoreError> {
          st.sessions.push_back(session(id, "pa"));
          return {};
        }, false);
        EXPECT_TRUE(done.has_value());
      }
    });
  for (auto& j : jobs) j.join();
  auto loaded = Store::load_from(store.path);
  ASSERT_TRUE(loaded.has_value());
  // 8 threads with 5 sessions each, plus the fixture's s1.
  EXPECT_EQ(loaded->state.sessions.size(), 41u);
}

// ---- texts ------------------------------------------------------------------------

// ---- faults met on real machines ----------------------------------------------

namespace {

// A small tmpfs of its own, for a disk that fills up; unmounted at the end.
// Empty when this machine refuses the mount (not root, no tmpfs).
struct SmallDisk {
  fs::path path;
  // False when the mount was refused. The test then skips, and the destructor does not try to
  // unmount.
  bool mounted = false;
  explicit SmallDisk(const fs::path& where, const char* size) : path(where) {
    fs::create_directories(path);
    // The path is put between single quotes for the shell, so it must not contain one itself.
    std::string command = fmt::format("mount -t tmpfs -o size={},mode=0700 tarnwick-test '{}' 2>/dev/null", size,
                                      path.string());
    mounted = std::system(command.c_str()) == 0;
  }
  // Has to run before the folder around it is deleted, since a mount point cannot be removed.
  // Declare the disk after its TempDir, so that it is destroyed first.
  ~SmallDisk() {
    if (mounted) (void)std::system(fmt::format("umount '{}'", path.string()).c_str());
  }
  // Writes a filler file until the disk is full.
  void fill() const {
    std::ofstream out(path / "filler", std::ios::binary);
    // Each block is flushed at once, so a full disk surfaces as a stream error and ends the loop
    // instead of waiting in the buffer.
    std::string block(4096, 'f');
    while (out.write(block.data(), std::streamsize(block.size()))) out.flush();
  }
  void free_space() const { fs::remove(path / "filler"); }
};

}  // namespace

TEST(StoreFullDisk, FailedSavesLeaveNoBackupAndTheGoodOnesStay) {
  TempDir tmp;
  SmallDisk disk(tmp.path / "disk", "256k");
  if (!disk.mounted) GTEST_SKIP() << "this machine refuses to mount a tmpfs";
  Store store{disk.path / "state.json", State{}};
  store.state.projects.push_back(project("pa", tmp.path));
  ASSERT_TRUE(store.write_state(true));
  // The first write above had no earlier file to keep, so these three writes make exactly three
  // backups.
  for (int i = 0; i < 3; ++i) {
    store.state.projects[0].name = fmt::format("good {}", i);
    ASSERT_TRUE(store.write_state(true));
  }
  auto good = backup_files(disk.path / "backups");
  ASSERT_TRUE(good && good->size() == 3u);
  const std::string last = slurp(store.path);
  disk.fill();
  // 23 is more than the limit of 20. If each failed save left even an empty backup, pruning would
  // soon have pushed out the three good ones.
  for (int i = 0; i < 23; ++i) {
    store.state.projects[0].name = fmt::format("failed {}", i);
    auto written = store.write_state(true);
    ASSERT_FALSE(written) << i;
    EXPECT_EQ(written.error().kind, StoreErrorKind::Io);
  }
  auto after = backup_files(disk.path / "backups");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size(), 3u) << "a failed save left a backup behind";
  EXPECT_EQ(slurp(store.path), last);
  EXPECT_FALSE(fs::exists(temp_path(store.path)));
  disk.free_space();
  store.state.projects[0].name = "saved again";
  ASSERT_TRUE(store.write_state(true));
  auto listed = store.list_backups();
  // The three good backups plus the one made by the save that worked once there was room.
  ASSERT_TRUE(listed && listed->size() == 4u);
  for (const BackupInfo& b : *listed) EXPECT_TRUE(b.summary.has_value()) << b.stamp;
  for (const auto& [file, stem] : *good) EXPECT_TRUE(fs::exists(file)) << stem;
}

TEST_F(StoreTest, PruningDropsUnreadableBackupsBeforeReadableOnes) {
  // Three good backups, then twenty empty ones that a full disk left behind.
  fs::path dir = home / "backups";
  // Taken from the fixture's file, so that files 1 to 3 parse as backups although they are the
  // oldest.
  const std::string good = slurp(store.path);
  for (int n = 1; n <= 3; ++n) put(dir / fmt::format("state-20200101T000000.000-{}.json", n), good);
  put(dir / "state-20200101T000000.000-4.json", "{\"projects\": [");  // cut short
  // Files 4 to 23 are unreadable, 23 in total. The write below adds one more, so four must go, and
  // they come from the unreadable ones even though files 1 to 3 are older.
  for (int n = 5; n <= 23; ++n) put(dir / fmt::format("state-20200101T000000.000-{}.json", n), "");
  store.state.projects[0].name = "changed";
  ASSERT_TRUE(store.write_state(true));
  auto files = backup_files(dir);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 20u);
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(fs::exists(dir / fmt::format("state-20200101T000000.000-{}.json", n))) << n;
  EXPECT_FALSE(fs::exists(dir / "state-20200101T000000.000-4.json"));
  // With only readable backups left beyond the limit, the oldest go.
  for (int i = 0; i < 17; ++i) {
    store.state.projects[0].name = fmt::format("change {}", i);
    ASSERT_TRUE(store.write_state(true));
  }
  files = backup_files(dir);
  ASSERT_TRUE(files && files->size() == 20u);
  // After the first prune, 16 unreadable files and 4 readable ones were left. The first 16 of the
  // 17 writes push out the unreadable ones, and the last pushes out the oldest readable one.
  EXPECT_FALSE(fs::exists(dir / "state-20200101T000000.000-1.json"));
  auto listed = store.list_backups();
  ASSERT_TRUE(listed.has_value());
  for (const BackupInfo& b : *listed) EXPECT_TRUE(b.summary.has_value()) << b.stamp;
}

TEST_F(StoreTest, ASymlinkedStateFileIsWrittenThroughAndStaysALink) {
  const fs::path real_dir = tmp.path / "dotfiles";
  fs::create_directories(real_dir);
  fs::rename(store.path, real_dir / "tarnwick-state.json");
  // The target is relative to the link's own folder, so it leads from the state folder to dotfiles
  // beside it.
  fs::create_symlink("../dotfiles/tarnwick-state.json", store.path);
  const std::string before = slurp(store.path);
  store.state.projects[0].name = "through the link";
  ASSERT_TRUE(store.write_state(true));
  // Renaming a new file onto this path would replace the link by a plain file, so the write has to
  // resolve the link first and replace its target.
  EXPECT_TRUE(fs::is_symlink(store.path));
  EXPECT_EQ(fs::read_symlink(store.path), "../dotfiles/tarnwick-state.json");
  auto loaded = Store::load_from(store.path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->state.projects[0].name, "through the link");
  // The previous content went to the backups beside the link; no temporary file stays.
  auto files = backup_files(home / "backups");
  ASSERT_TRUE(files && files->size() == 1u);
  EXPECT_EQ(slurp(files->front().first), before);
  EXPECT_FALSE(fs::exists(temp_path(store.path)));
  EXPECT_FALSE(fs::exists(temp_path(real_dir / "tarnwick-state.json")));
  // A link whose file is gone yet is written through as well.
  fs::remove(real_dir / "tarnwick-state.json");
  // With the target missing, the write must create the file where the link points, and not treat
  // the link as absent and replace it.
  ASSERT_TRUE(store.write_state(false));
  EXPECT_TRUE(fs::is_symlink(store.path));
  EXPECT_TRUE(fs::is_regular_file(real_dir / "tarnwick-state.json"));
}

TEST_F(StoreTest, EachProcessWritesThroughATemporaryFileOfItsOwn) {
  // The process id in the name keeps two running copies from writing into the same temporary file.
  EXPECT_EQ(temp_path(store.path), home / fmt::format("state.json.tmp.{}", ::getpid()));
  // Another copy's write in progress (its temporary file) does not touch ours.
  put(home / "state.json.tmp", "another copy, half written");
  store.state.projects[0].name = "mine";
  ASSERT_TRUE(store.write_state(false));
  EXPECT_EQ(slurp(home / "state.json.tmp"), "another copy, half written");
  EXPECT_FALSE(fs::exists(temp_path(store.path)));
}

TEST_F(StoreTest, ASnapshotNeverOvertakesAWriteAskedForLater) {
  // Taken before write_state below, so the snapshot counts as asked for earlier although it
  // arrives later.
  const std::uint64_t earlier = take_write_ticket();
  State snapshot = store.state;
  snapshot.projects[0].name = "asked for first";
  store.state.projects[0].name = "asked for later";
  ASSERT_TRUE(store.write_state(false));
  auto written = write_snapshot(store.path, snapshot, false, earlier);
  ASSERT_TRUE(written.has_value());
  // Being overtaken is not an error: the call succeeds, and false says that nothing was written
  // because a newer request had already reached the file.
  EXPECT_FALSE(*written);
  EXPECT_EQ(read_state(store.path)->projects[0].name, "asked for later");
  // A snapshot asked for after the last write is written.
  snapshot.projects[0].name = "newest";
  // A fresh ticket is later than the last write, so this snapshot goes through.
  written = write_snapshot(store.path, snapshot, false, take_write_ticket());
  ASSERT_TRUE(written.has_value());
  EXPECT_TRUE(*written);
  EXPECT_EQ(read_state(store.path)->projects[0].name, "newest");
}

TEST(StoreErrorText, EnglishAndSpanish) {
  // One error with its text in both languages. Messages that come from the system, such as
  // "Permission denied", stay the same in both.
  struct Case {
    StoreError error;
    const char* en;
    const char* es;
  };
  const Case cases[] = {
      {StoreError::with_id(StoreErrorKind::NoConfigDir, ""), "could not determine the system configuration directory",
       "no se pudo determinar el directorio de configuración del sistema"},
      {io_err("/s/state.json", std::make_error_code(std::errc::permission_denied)),
       "I/O error in /s/state.json: Permission denied", "error de E/S en /s/state.json: Permission denied"},
      {StoreError::with_path(StoreErrorKind::NotAGitRepo, "/p"), "path /p is not a git repository (.git is missing)",
       "la ruta /p no es un repositorio git (falta .git)"},
      {StoreError::with_path(StoreErrorKind::NotADirectory, "/p"), "path /p is not a directory",
       "la ruta /p no es un directorio"},
      {StoreError::with_id(StoreErrorKind::DuplicateProject, "x"), "a project with id x already exists",
       "ya existe un proyecto con id x"},
      {StoreError::with_id(StoreErrorKind::DuplicateSession, "x"), "a session with id x already exists",
       "ya existe una sesión con id x"},
      {StoreError::with_id(StoreErrorKind::SessionNotFound, "x"), "session with id x does not exist",
       "no existe la sesión con id x"},
      {StoreError::with_id(StoreErrorKind::ProjectNotFound, "x"), "project with id x does not exist",
       "no existe el proyecto con id x"},
      {StoreError::with_id(StoreErrorKind::ProjectHasSessions, "x"), "project with id x still has sessions",
       "el proyecto con id x todavía tiene sesiones"},
      {StoreError::with_path(StoreErrorKind::InvalidBackupPath, "/b"),
       "path /b is not a tarnwick backup (backups/state-*.json)",
       "la ruta /b no es un backup de tarnwick (backups/state-*.json)"},
      {StoreError::with_id(StoreErrorKind::DuplicateTask, "x"), "a scheduled task with id x already exists",
       "ya existe una tarea programada con id x"},
      {StoreError::with_id(StoreErrorKind::TaskNotFound, "x"), "scheduled task with id x does not exist",
       "no existe la tarea programada con id x"},
  };
  // The text is made when text() is called, so one error object can give both languages.
  for (const Case& c : cases) {
    {
      // The inner block ends this override before the Spanish one begins, so the two do not
      // overlap.
      lang::OverrideGuard en(lang::Lang::En);
      EXPECT_EQ(c.error.text(), c.en);
    }
    lang::OverrideGuard es(lang::Lang::Es);
    EXPECT_EQ(c.error.text(), c.es);
  }
}

TEST(StoreErrorText, JsonAndDebugForms) {
  TempDir tmp;
  put(tmp.path / "state.json", "{\n  \"projects\": [],\n  \"sessions\": [],\n  \"ui\": 5\n}");
  auto loaded = Store::load_from(tmp.path / "state.json");
  ASSERT_FALSE(loaded.has_value());
  lang::OverrideGuard en(lang::Lang::En);
  EXPECT_TRUE(std::regex_match(loaded.error().text(),
                               std::regex("invalid JSON in .*state\\.json: .* at line 4 column \\d+")))
      << loaded.error().text();
  // The debug form is the kind's name with its data in brackets, or the bare name when the kind
  // carries none.
  EXPECT_EQ(StoreError::with_id(StoreErrorKind::ProjectNotFound, "p1").debug_text(), "ProjectNotFound(\"p1\")");
  EXPECT_EQ(StoreError::with_id(StoreErrorKind::NoConfigDir, "").debug_text(), "NoConfigDir");
  // Compares only the start of the text, up to the path.
  EXPECT_TRUE(io_err("/x", std::make_error_code(std::errc::io_error)).debug_text().starts_with("Io { path: \"/x\""));
}
