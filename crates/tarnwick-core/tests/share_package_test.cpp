// Share packages end to end with real git: a sharer's clone with a commit,
// uncommitted changes, an untracked and an ignored file is exported, the
// package is inspected without trust and imported into the user's own
// clone of the same remote, where a fake agent starts in real tmux. Hostile
// archives made with Python's tarfile and GNU tar are refused with their
// texts, and nothing half-made is left behind.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <platform/paths.hpp>
#include <tarnwick_core/archive/libarchive.hpp>
#include <tarnwick_core/share/export.hpp>
#include <tarnwick_core/share/import.hpp>
#include <tarnwick_core/share/snapshot.hpp>
#include <tarnwick_core/store/store.hpp>

#include "fake_agents.hpp"
#include "session_fixture.hpp"

namespace {

using namespace tarnwick_core;
using namespace session_test;
using session_test::git;
namespace ex = tarnwick_core::share::exporting;
namespace im = tarnwick_core::share::importing;
namespace mf = tarnwick_core::share::manifest;

// Strips newlines and spaces from the end only, so that a line printed by git can be compared with
// a bare hash. Text at the front is kept, and an empty string comes back empty.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Waits for the command and returns its standard output. A failure is recorded with EXPECT, so the
// calling test carries on: a command that could not be run gives an empty string, one that ended
// badly still gives what it printed.
std::string run(std::vector<std::string> argv, const fs::path& cwd = {}) {
  platform::process::Command c;
  c.argv = std::move(argv);
  if (!cwd.empty()) c.cwd = cwd;
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  // The arguments were moved into the command above, so the message has to read c.argv and not
  // argv. The result is tested before its error output is read, because a failed run holds an
  // error and no output.
  EXPECT_TRUE(r && r->ok()) << c.argv[0] << ": " << (r ? r->err : r.error().text());
  return r ? r->out : std::string();
}

// The private temporary folder's import staging folders.
std::size_t staging_folders() {
  auto temp = platform::paths::private_temp();
  // Without a temporary folder there is nothing to count. Callers take one count before a step and
  // compare it with one taken later, so folders that were already there do not matter.
  if (!temp) return 0;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(*temp))
    if (e.path().filename().string().starts_with("tarnwick-import-")) ++n;
  return n;
}

// Sets up two people around one origin: repo.work is the receiving user's clone, registered in the
// store as project p1, and sharer is a second clone whose work is exported. Each test starts with
// one commit on feature/login and uncommitted changes on top of it.
class SharePackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null when PATH is not set, so a fixed search path stands in for it.
    install_fake_agents(bin, log, world.home, {"claude", "codex"},
                        std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    use_empty_hook_settings();
    model::Project project;
    project.id = "p1";
    project.name = "App";
    // Imports that name p1 work on this clone, not on the sharer's.
    project.path = repo.work;
    project.default_branch = "main";
    store.path = world.state / "state.json";
    store.state.projects.push_back(project);
    // Cloning from the origin gives the sharer the remote URL that the manifest must record, and
    // the origin/main that the export request uses as its base.
    git(repo.tmp.path, {"clone", "-q", repo.origin.string(), sharer.string()});
    git(sharer, {"checkout", "-q", "-b", "feature/login"});
    // The ignore rule goes into the commit before secret.env is written, so git already ignores
    // that file when it appears.
    write_file(sharer / ".gitignore", "secret.env\n");
    write_file(sharer / "login.txt", "form\n");
    git(sharer, {"add", "-A"});
    git(sharer, {"commit", "-q", "-m", "login"});
    write_file(sharer / "login.txt", "form with password\n");
    write_file(sharer / "notes/todo.txt", "finish\n");
    write_file(sharer / "secret.env", "TOKEN=1\n");
    fs::remove(sharer / "README.md");
  }

  // Builds the same request on each call, so a test can call it again to get the expected turns,
  // or change the destination or the overwrite flag before exporting. Without code r.git stays
  // empty, and the package then holds only the manifest and the conversation.
  ex::ExportRequest request(bool with_code) {
    ex::ExportRequest r;
    r.session_name = "Shared login";
    r.created_at = "2026-05-01T09:30:00Z";
    r.agent = model::Agent::ClaudeCode;
    // The word "done" ends up in context.md, where a later test looks for it in order to change
    // it.
    r.turns = {{handoff::Role::User, "make a login form"}, {handoff::Role::Agent, "done"}};
    r.dest = out / "login.tarnwick";
    if (with_code) r.git = ex::GitSource{.repo = sharer.string(), .base = "origin/main", .branch = "feature/login"};
    return r;
  }

  // Members are initialised in the order they are declared, and the paths below are built from
  // world and repo, so these two must stay first. For the same reason worktrees has to come before
  // env.
  TmuxWorld world;
  Repo repo;
  fs::path sharer = repo.tmp.path / "sharer";
  fs::path out = repo.tmp.path / "out";
  fs::path bin = world.tmp.path / "bin";
  fs::path log = world.tmp.path / "log";
  fs::path worktrees = world.tmp.path / "worktrees";
  store::Store store;
  session::SessionEnv env{worktrees, {}, {}, {}, {}, {}};

 public:
  // Export does not create the folder it writes to, as the missing-folder case below shows, so it
  // has to exist before a test runs.
  SharePackage() { fs::create_directories(out); }
};

TEST_F(SharePackage, TheSharersWorkArrivesInAWorktreeOfItsOwnAndTheirRepositoryIsUntouched) {
  const std::string status_before = git(sharer, {"status", "--porcelain"});
  // git status may itself rewrite the index to refresh the file times cached in it, so it runs
  // first and the bytes are read afterwards.
  const std::string index_before = read_file(sharer / ".git/index");
  auto written = ex::export_package(request(true));
  ASSERT_TRUE(written) << written.error().text();
  // The sharer's index, status and refs are as they were; no temporary index is left.
  EXPECT_EQ(git(sharer, {"status", "--porcelain"}), status_before);
  EXPECT_EQ(read_file(sharer / ".git/index"), index_before);
  EXPECT_EQ(git(sharer, {"for-each-ref", "refs/tarnwick"}), "");
  for (const auto& e : fs::directory_iterator(sharer / ".git"))
    EXPECT_EQ(e.path().filename().string().find("tarnwick-share"), std::string::npos) << e.path();
  // GNU tar reads the package: three bare members in order, nothing else beside it.
  EXPECT_EQ(run({"tar", "-tzf", (out / "login.tarnwick").string()}), "manifest.json\ncontext.md\ncode.bundle\n");
  std::size_t files = 0;
  // The package counts 1 and anything else counts 100, so the sum is 1 only when the package is
  // alone in the folder. One leftover beside it would give 101.
  for (const auto& e : fs::directory_iterator(out)) files += e.path().filename() == "login.tarnwick" ? 1 : 100;
  EXPECT_EQ(files, 1u);
  ASSERT_TRUE(written->git);
  // This is the sharer's last commit. The uncommitted changes travel under a hash of their own,
  // snapshot_sha.
  EXPECT_EQ(written->git->head_sha, trim(git(sharer, {"rev-parse", "HEAD"})));
  EXPECT_EQ(written->git->remote_url, repo.origin.string());

  const std::size_t staged = staging_folders();
  auto package = im::inspect(out / "login.tarnwick");
  ASSERT_TRUE(package) << package.error().text();
  // Comparing whole manifests shows that what export returned survives being written to the
  // archive and parsed again.
  EXPECT_EQ(package->manifest, *written);
  EXPECT_EQ(package->context, handoff::render(model::Agent::ClaudeCode, request(true).turns, 2));
  struct stat st {};
  ASSERT_EQ(::stat(package->staging->path().c_str(), &st), 0);
  // The mask drops the file type bits. The staging folder holds someone's unpacked conversation
  // and code, so only its owner may enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Inspecting leaves exactly one folder behind, and it stays for as long as the package holds its
  // staging handle, because the import that follows still needs the files.
  EXPECT_EQ(staging_folders(), staged + 1);
  EXPECT_EQ(im::matching_projects(store, *package), std::vector<std::string>{"p1"});

  auto created = im::import_package(store, env, *package, "p1");
  ASSERT_TRUE(created) << created.error().text();
  const fs::path tree = created->session.worktree->path;
  EXPECT_EQ(created->session.name, "Shared login");
  EXPECT_EQ(created->session.worktree->branch, "feature/login");
  // The receiving worktree reads as the sharer's, and the ignored file stayed home.
  EXPECT_EQ(git(tree, {"status", "--porcelain", "--", ".", ":!.tarnwick"}), status_before);
  EXPECT_EQ(read_file(tree / "login.txt"), "form with password\n");
  EXPECT_FALSE(fs::exists(tree / "secret.env"));
  // This looks at the receiving clone: a ref left under refs/tarnwick would keep the imported
  // commits reachable there for good.
  EXPECT_EQ(git(repo.work, {"for-each-ref", "refs/tarnwick"}), "");
  EXPECT_FALSE(created->warning);
  package->staging.reset();
  // Releasing the handle is what removes the folder, so the count is back at the value taken
  // before the inspection.
  EXPECT_EQ(staging_folders(), staged);
}

// Leaving out the git part shortens the package to two members and gives a session without a
// worktree, even though a project is named for the import.
TEST_F(SharePackage, AConversationOnlyPackageImportsWithoutGit) {
  auto written = ex::export_package(request(false));
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(run({"tar", "-tzf", (out / "login.tarnwick").string()}), "manifest.json\ncontext.md\n");
  auto package = im::inspect(out / "login.tarnwick");
  ASSERT_TRUE(package) << package.error().text();
  EXPECT_FALSE(package->manifest.git);
  // A package without code carries no remote that could point to a project, so the list is empty
  // although the store holds p1.
  EXPECT_TRUE(im::matching_projects(store, *package).empty());
  auto created = im::import_package(store, env, *package, "p1");
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_FALSE(created->session.worktree);
}

// Goes through the destinations one by one, using a single request whose overwrite flag stays on
// once it has been set.
TEST_F(SharePackage, ExportRefusesADestinationItMayNotReplaceAndLeavesNothing) {
  write_file(out / "login.tarnwick", "keep me");
  auto refused = ex::export_package(request(false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "path " + (out / "login.tarnwick").string() + " already exists: choose another name");
  EXPECT_EQ(read_file(out / "login.tarnwick"), "keep me");
  auto r = request(false);
  r.overwrite = true;
  ASSERT_TRUE(ex::export_package(r));
  EXPECT_NE(read_file(out / "login.tarnwick"), "keep me");
  // A folder or a link is never replaced.
  fs::create_directories(out / "dir.tarnwick");
  // Overwrite is still on here, so the refusal shows that the flag covers regular files only.
  r.dest = out / "dir.tarnwick";
  EXPECT_EQ(ex::export_package(r).error().kind, ex::ExportErrorKind::Exists);
  // The link leads to a package that could itself be replaced, yet the link is refused and not
  // followed.
  fs::create_symlink(out / "login.tarnwick", out / "link.tarnwick");
  r.dest = out / "link.tarnwick";
  EXPECT_EQ(ex::export_package(r).error().kind, ex::ExportErrorKind::Exists);
  // A missing folder names the staging folder; nothing is left next to it.
  r.dest = out / "missing/x.tarnwick";
  auto io = ex::export_package(r);
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind, ex::ExportErrorKind::Io);
  // The package is put together next to its destination, so a missing parent folder already fails
  // at that step and the error names the staging path instead of the final one.
  EXPECT_NE(io.error().path.find("x.tarnwick.staging-"), std::string::npos);
  for (const auto& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.find(".staging-") == std::string::npos && name.find(".partial-") == std::string::npos) << name;
  }
}

TEST_F(SharePackage, NoCodeWhenHeadIsTheBaseAndTheTreeIsClean) {
  // The new branch has no commit of its own, so HEAD is still the commit that origin/main names.
  git(repo.work, {"checkout", "-q", "-b", "idle"});
  auto r = request(true);
  r.git->repo = repo.work.string();
  auto refused = ex::export_package(r);
  ASSERT_FALSE(refused);
  const std::string base = trim(git(repo.work, {"rev-parse", "HEAD"}));
  EXPECT_EQ(refused.error().text(), "no code to package: HEAD is the base commit " + base + " and the tree has no changes");
  write_file(repo.work / "new.txt", "x\n");
  // One untracked file is enough to make the same request succeed. Overwrite is off, so this also
  // shows that the refused export left no file at the destination.
  EXPECT_TRUE(ex::export_package(r));
}

TEST_F(SharePackage, AChangedMemberOrSnapshotIsRefusedAndTheImportRefIsGone) {
  ASSERT_TRUE(ex::export_package(request(true)));
  // A context.md changed after the manifest was written, its size kept.
  const fs::path unpacked = out / "unpacked";
  fs::create_directories(unpacked);
  run({"tar", "-xzf", (out / "login.tarnwick").string(), "-C", unpacked.string()});
  std::string context = read_file(unpacked / "context.md");
  const std::size_t at = context.find("done");
  // Stops the test if the word is missing, since replacing at npos would throw.
  ASSERT_NE(at, std::string::npos);
  // Four bytes replace four, so the size in the manifest still fits and only the hash can reveal
  // the change.
  context.replace(at, 4, "DONE");
  write_file(unpacked / "context.md", context);
  // Naming the members keeps their order and their bare names. Packing "." instead would store
  // "./manifest.json", which is refused as a forbidden entry before any hash is compared.
  run({"tar", "-czf", (out / "changed.tarnwick").string(), "-C", unpacked.string(), "manifest.json", "context.md",
       "code.bundle"});
  const std::size_t staged = staging_folders();
  auto changed = im::inspect(out / "changed.tarnwick");
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().text().starts_with("entry \"context.md\" has SHA-256 ")) << changed.error().text();
  EXPECT_NE(changed.error().text().find(", the manifest says "), std::string::npos);
  EXPECT_EQ(staging_folders(), staged);
  // A manifest whose snapshot is not the bundle's commit.
  auto package = im::inspect(out / "login.tarnwick");
  ASSERT_TRUE(package) << package.error().text();
  package->manifest.git->snapshot_sha = package->manifest.git->head_sha;
  // The manifest was altered in memory after a successful inspection, so the hash checks are
  // already over. Both hashes name real commits of the bundle, and only the import's own
  // comparison can notice that they are not the same one.
  auto mismatch = im::import_package(store, env, *package, "p1");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(), "the code in the package does not match its manifest: the commits differ");
  // The refused import must leave the user's clone without a temporary ref and the store without a
  // session.
  EXPECT_EQ(git(repo.work, {"for-each-ref", "refs/tarnwick"}), "");
  EXPECT_TRUE(store.state.sessions.empty());
}

// Archives built by Python's tarfile: each with the refusal it must get.
struct Hostile {
  // Labels the case in failures and names its script and archive, so it must be unique and usable
  // as a file name.
  std::string name;
  std::string script;  ///< Python that writes the archive to sys.argv[1]
  // The whole error text, compared exactly.
  std::string text;
};

TEST(ShareImportHostile, ArchivesOutsideTheRulesAreRefusedBeforeAnythingIsWritten) {
  TempDir tmp;
  // Start of each generated script. Only regular files get a size and data; links and folders are
  // stored as a header alone.
  const std::string head = R"(import io, sys, tarfile
t = tarfile.open(sys.argv[1], "w:gz")
def add(name, data=b"x", kind=tarfile.REGTYPE, link=""):
    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data) if kind == tarfile.REGTYPE else 0
    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
)";
  // The members hold a single "x", which is not a JSON manifest, so these texts can only appear if
  // entries are checked before the manifest is parsed. In the folder case tarfile adds a slash to
  // a directory's name, which is why the text shows "code.bundle/". The too-large manifest is one
  // byte over the limit: 1048576 + 1 = 1048577.
  const std::vector<Hostile> cases = {
      {"dot-slash", "add('./manifest.json')\nadd('context.md')\n",
       "the package holds a forbidden entry: \"./manifest.json\""},
      {"parent", "add('manifest.json')\nadd('../x')\n", "the package holds a forbidden entry: \"../x\""},
      {"absolute", "add('/etc/manifest.json')\n", "the package holds a forbidden entry: \"/etc/manifest.json\""},
      {"folder", "add('manifest.json')\nadd('code.bundle', kind=tarfile.DIRTYPE)\n",
       "the package holds a forbidden entry: \"code.bundle/\""},
      {"symlink", "add('manifest.json')\nadd('context.md', kind=tarfile.SYMTYPE, link='/etc/passwd')\n",
       "the entry \"context.md\" is not a regular file"},
      {"hardlink", "add('manifest.json')\nadd('context.md', kind=tarfile.LNKTYPE, link='manifest.json')\n",
       "the entry \"context.md\" is not a regular file"},
      {"duplicate", "add('manifest.json')\nadd('manifest.json')\nadd('context.md')\n",
       "the package holds the entry \"manifest.json\" twice"},
      {"too-large", "add('manifest.json', b'{' * 1048577)\nadd('context.md')\n",
       "the entry \"manifest.json\" has 1048577 bytes; the limit is 1048576"},
      {"no-context", "add('manifest.json')\n", "the package does not hold the entry \"context.md\""},
      {"other-file", "add('manifest.json')\nadd('context.md')\nadd('run.sh')\n",
       "the package holds a forbidden entry: \"run.sh\""},
  };
  const std::size_t staged = staging_folders();
  for (const Hostile& h : cases) {
    const fs::path script = tmp.path / (h.name + ".py");
    // Closing the archive writes the end of the tar and of the gzip stream; without it the file
    // would be cut short and could fail for that reason instead.
    write_file(script, head + h.script + "t.close()\n");
    const fs::path archive = tmp.path / (h.name + ".tarnwick");
    run({"python3", script.string(), archive.string()});
    auto inspected = im::inspect(archive);
    ASSERT_FALSE(inspected) << h.name;
    EXPECT_EQ(inspected.error().text(), h.text) << h.name;
  }
  // One comparison after the loop covers all the refusals, as each leftover folder would raise the
  // count.
  EXPECT_EQ(staging_folders(), staged);
  // A link to a package is not a package file.
  fs::create_symlink(tmp.path / "parent.tarnwick", tmp.path / "link.tarnwick");
  // The link leads to an archive that exists, so the error is about the link itself and not about
  // a missing file or the entries behind it.
  EXPECT_EQ(im::inspect(tmp.path / "link.tarnwick").error().kind, im::ImportErrorKind::NotAFile);
  // A manifest of exactly the limit passes the size checks (and fails as JSON).
  write_file(tmp.path / "edge.py", head + "add('manifest.json', b' ' * 1048576)\nadd('context.md')\nt.close()\n");
  run({"python3", (tmp.path / "edge.py").string(), (tmp.path / "edge.tarnwick").string()});
  EXPECT_EQ(im::inspect(tmp.path / "edge.tarnwick").error().kind, im::ImportErrorKind::Manifest);
}

/// Bytes this process has written so far (to files, pipes and sockets).
std::uint64_t bytes_written() {
  // Linux lists these counters as a name and a number per line, so the stream can be read in pairs
  // until "wchar:" turns up. That counter covers bytes handed to write calls, whether or not they
  // reached a disk. If the file cannot be read, the result is 0.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// A small package whose bundle unpacks to far more than its manifest says (a
// quarter of a gibibyte of zeros in a few hundred kilobytes) is refused from
// its headers and manifest alone: nothing of it is written, nothing is left.
TEST(ShareImportHostile, AMemberLargerThanItsManifestSaysIsRefusedBeforeItIsWritten) {
  TempDir tmp;
  // 256 shifted by 20 bits is 268435456. The same string goes into the script and the expected
  // error, so the two cannot drift apart.
  const std::string zeros = std::to_string(256u << 20);
  // The manifest is well formed and its size for context.md is right, which leaves the size of
  // code.bundle as the first thing wrong: it says 10 where the tar header says 268435456. The
  // hashes are only repeated characters, so a size check that came after hashing would give
  // another error.
  const std::string script = R"(import io, sys, tarfile
manifest = b'{"format_version": 1, "session_name": "S", "agent": "ClaudeCode", "created_at": "c", "exported_at": "e", "git": {"remote_url": null, "branch": "b", "base_sha": "' + b'1' * 40 + b'", "head_sha": "' + b'2' * 40 + b'", "snapshot_sha": "' + b'3' * 40 + b'", "bundle_ref": "refs/tarnwick/share/x"}, "entries": [{"name": "context.md", "sha256": "' + b'a' * 64 + b'", "size": 1}, {"name": "code.bundle", "sha256": "' + b'b' * 64 + b'", "size": 10}]}'
t = tarfile.open(sys.argv[1], "w:gz", compresslevel=1)
def add(name, size, data):
    i = tarfile.TarInfo(name); i.size = size
    t.addfile(i, data)
add('manifest.json', len(manifest), io.BytesIO(manifest))
add('context.md', 1, io.BytesIO(b'x'))
add('code.bundle', )" + zeros + R"(, open('/dev/zero', 'rb'))
t.close()
)";
  write_file(tmp.path / "bomb.py", script);
  const fs::path archive = tmp.path / "bomb.tarnwick";
  run({"python3", (tmp.path / "bomb.py").string(), archive.string()});
  ASSERT_LT(fs::file_size(archive), std::uintmax_t(8u << 20));
  const std::size_t staged = staging_folders();
  // Taken right before the inspection, so that whatever was written earlier drops out of the
  // difference.
  const std::uint64_t before = bytes_written();
  auto inspected = im::inspect(archive);
  const std::uint64_t written = bytes_written() - before;
  ASSERT_FALSE(inspected);
  EXPECT_EQ(inspected.error().text(), "entry \"code.bundle\" has " + zeros + " bytes, the manifest says 10");
  // The limit of 8 MiB leaves room for small writes but is far below the 256 MiB that unpacking
  // the bundle would take.
  EXPECT_LT(written, std::uint64_t(8u << 20)) << "the bundle was written out before it was refused";
  EXPECT_EQ(staging_folders(), staged);
}

TEST(ShareImportBranch, TheBranchRuleOfAPackage) {
  for (std::string_view ok : {"feature/x", "a.b", "main", "fix-1/ñandú"}) EXPECT_TRUE(im::is_branch_name(ok)) << ok;
  // These follow git's rules for ref names, such as no "..", no "@{", no part that starts with a
  // dot and no ".lock" at the end. "HEAD" would be ambiguous, and git could read a name with a
  // leading dash as an option.
  for (std::string_view bad : {"", "@", "HEAD", "-x", "x.", "a..b", "a@{b", "a b", "a~1", "refs/heads/", "a//b", ".hidden/x",
                               "x.lock", "a:b", "a\tb", "a\\b"})
    EXPECT_FALSE(im::is_branch_name(bad)) << bad;
}


// libarchive is loaded by the first step that reads or writes a package; a
// library that cannot be opened, or one without the functions, becomes that
// step's error text rather than a crash.
TEST(ShareArchiveLibrary, AMissingOrWrongLibraryIsNamedInTheStepsError) {
  namespace la = tarnwick_core::libarchive;
  struct Case {
    const char* soname;
    std::string error;  // empty when it loads
  };
  // The second case opens a real library that lacks the functions, so the error names the missing
  // function instead of a missing file. The last one uses the name the program itself loads.
  const Case cases[] = {
      {"libarchive-missing.so.13",
       "libarchive-missing.so.13 could not be loaded: cannot open shared object file: No such file or directory"},
      {"libc.so.6", "libc.so.6 has no archive_entry_filetype"},
      {la::SONAME, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    auto loaded = la::load(c.soname);
    // Success is turned into an empty string, so one comparison serves both outcomes.
    EXPECT_EQ(loaded ? std::string() : loaded.error(), c.error);
    // The loader's text travels in the error's name field and has to come out unchanged behind the
    // fixed prefix.
    if (!loaded)
      EXPECT_EQ((im::ImportError{.kind = im::ImportErrorKind::Tar, .name = loaded.error()}.text()),
                "tar could not read the package: " + c.error);
  }
  // The table kept for the process is the installed library's.
  ASSERT_TRUE(la::lib().has_value()) << la::lib().error();
  EXPECT_NE(la::lib()->read_new, nullptr);
}

}  // namespace
