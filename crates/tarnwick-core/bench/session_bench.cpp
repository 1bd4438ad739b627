// Session creation and opening against a repository of 10,000 files: the
// whole creation of a worktree session, the git part of it alone (refresh,
// base, worktree add with its checkout), and opening a live session.

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include <tarnwick_core/host/git.hpp>
#include <tarnwick_core/session/launch_inputs.hpp>
#include <platform/process.hpp>
#include <tarnwick_core/session/create.hpp>
#include <tarnwick_core/session/open.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core;

// Measures creating a worktree session, the git steps of such a creation alone, and opening a
// session that already runs. All three work on one World, built at the first call of world(),
// which sets the process environment, fills a repository and pushes it to a local bare origin.
// This helper runs the setup's git commands and aborts on the first failure, as no figure would
// mean anything without the repository. What an iteration of the two creating benchmarks makes is
// removed with the clock paused, so the next one starts from the same state.
void run(const fs::path& dir, std::vector<std::string> argv) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.cwd = dir;
  c.timeout = std::chrono::seconds(300);
  c.env_set = {{"GIT_AUTHOR_NAME", "b"}, {"GIT_AUTHOR_EMAIL", "b@e"}, {"GIT_COMMITTER_NAME", "b"}, {"GIT_COMMITTER_EMAIL", "b@e"}};
  auto r = platform::process::run(c);
  if (!r || !r->ok()) {
    fprintf(stderr, "setup failed: %s\n", c.argv[0].c_str());
    std::abort();
  }
}

// One world per process: a repository of 10,000 files with a bare origin,
// a private tmux socket and a fake agent.
struct World {
  fs::path root;
  fs::path repo;
  store::Store store;
  session::SessionEnv env;
  World() {
    std::string tmpl = (fs::temp_directory_path() / "tw-bench-XXXXXX").string();
    root = fs::path(mkdtemp(tmpl.data()));
    repo = root / "repo";
    fs::create_directories(root / "home");
    fs::create_directories(root / "sock");
    fs::create_directories(root / "bin");
    // Child programs inherit these variables, so they must be set before the first git or tmux
    // call. With an empty HOME and no system configuration, git does not pick up the settings of
    // the machine, which is also why run() supplies the commit's author.
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("TMUX_TMPDIR", (root / "sock").c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    unsetenv("TMUX");
    std::ofstream(root / "bin" / "claude") << "#!/bin/sh\nexit 0\n";
    fs::permissions(root / "bin" / "claude", fs::perms::owner_all);
    // Put in front of the old PATH, so a lookup of "claude" finds the script above, which exits at
    // once, before an installed agent.
    setenv("PATH", ((root / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
    run(root, {"git", "init", "-q", "--bare", "-b", "main", (root / "origin.git").string()});
    run(root, {"git", "clone", "-q", (root / "origin.git").string(), repo.string()});
    // Names the branch main whatever the clone of the still empty origin chose; the push below
    // relies on that name.
    run(repo, {"git", "checkout", "-q", "-B", "main"});
    for (int d = 0; d < 100; ++d) {
      fs::create_directories(repo / ("d" + std::to_string(d)));
      // Equal products give equal contents: d3/f4.txt and d4/f3.txt both hold 12. Git stores such
      // a content once, but a checkout still writes all 10,000 files.
      for (int f = 0; f < 100; ++f) std::ofstream(repo / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt")) << d * f << "\n";
    }
    run(repo, {"git", "add", "-A"});
    run(repo, {"git", "commit", "-q", "-m", "files"});
    // Creates main in the origin and makes it the upstream, so a later refresh finds both sides at
    // the same commit.
    run(repo, {"git", "push", "-q", "-u", "origin", "main"});
    // Stands in for the real hook writer: it stores an empty JSON object under the session's id
    // and never takes the error branch.
    session::set_hook_writer([](const session::HookRequest& r) -> std::expected<fs::path, std::pair<fs::path, std::string>> {
      fs::path p = r.state_dir / "hooks" / (r.session_id + ".json");
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "{}";
      return p;
    });
    model::Project p;
    p.id = "p1";
    p.name = "Bench";
    p.path = repo;
    p.default_branch = "main";
    store.path = root / "state" / "state.json";
    fs::create_directories(root / "state");
    store.state.projects.push_back(p);
    env.worktrees_root = root / "worktrees";
  }
  ~World() {
    platform::process::Command c;
    // Must come before the folder is removed: the server's socket lies under root, and without it
    // the client could not reach the server.
    c.argv = {"tmux", "-L", "tarnwick", "kill-server"};
    (void)platform::process::run(c);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

World& world() {
  static World w;
  return w;
}

// The project id has to match the one World puts into the store.
session::CreateParams request() {
  session::CreateParams r;
  r.project_id = "p1";
  r.name = "Bench session";
  r.worktree = true;
  return r;
}

void BM_CreateWorktreeSession(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto created = session::create(w.store, w.env, request(), std::nullopt);
    if (!created) {
      state.SkipWithError(created.error().text().c_str());
      return;
    }
    state.PauseTiming();
    // Filled by hand from the created session, so that Undo takes back the tmux session, the
    // worktree with its branch, and the stored entry. Reading worktree here relies on request()
    // asking for one.
    session::Undo undo;
    undo.tmux_name = created->session.tmux_name;
    undo.worktree = session::Undo::WorktreeMade{w.repo, created->session.worktree->path, created->session.worktree->branch};
    undo.session_id = created->session.id;
    undo.run(w.store);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateWorktreeSession)->Unit(benchmark::kMillisecond)->Iterations(10);

// The git share of a creation: refresh from origin, base, worktree add (checkout of 10,000 files).
void BM_GitPartOfCreation(benchmark::State& state) {
  World& w = world();
  int n = 0;
  for (auto _ : state) {
    std::string branch = "bench/" + std::to_string(n);
    // The number goes up only after branch and folder have both used it: bench/0 belongs to
    // gitonly/0, bench/1 to gitonly/1.
    fs::path folder = w.root / "gitonly" / std::to_string(n++);
    (void)git::refresh_current_branch(w.repo);
    auto base = git::worktree_base(w.repo);
    auto added = git::worktree_add(w.repo, branch, folder, *base);
    if (!added) {
      state.SkipWithError(added.error().text().c_str());
      return;
    }
    // The worktree goes first, because git refuses to delete a branch that is checked out in one.
    state.PauseTiming();
    (void)git::worktree_remove(w.repo, folder, true);
    (void)git::branch_delete_force(w.repo, branch);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GitPartOfCreation)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_OpenLiveSession(benchmark::State& state) {
  World& w = world();
  auto r = request();
  // The session works in the repository itself, so the setup needs no checkout. It is made once,
  // outside the timed loop, and is not undone here; its tmux server runs until World is destroyed.
  r.worktree = false;
  auto created = session::create(w.store, w.env, r, std::nullopt);
  if (!created) {
    state.SkipWithError(created.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto attached = session::open(w.store, created->session.id, std::nullopt);
    if (!attached) {
      state.SkipWithError(attached.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(attached);
  }
}
BENCHMARK(BM_OpenLiveSession)->Unit(benchmark::kMillisecond);

}  // namespace
