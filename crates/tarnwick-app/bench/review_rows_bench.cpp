// The review window's rows for 50 worktree sessions of two projects (each a
// clone of a bare origin, its sessions' worktrees made by `git worktree add`
// on their own branches, each with a commit and an uncommitted change),
// beside a bare loop that runs `git status --porcelain` and
// `git diff --numstat <base>` in every worktree, one after the other.
// Goal: every row within 1.5 times the loop.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/review/review_loader.hpp>

namespace fs = std::filesystem;
namespace rl = tarnwick::review_loader;

namespace {

bool run_git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-c", "user.name=b", "-c", "user.email=b@example.invalid", "-c", "commit.gpgsign=false"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.timeout = std::chrono::seconds(300);
  auto r = platform::process::run(c);
  return r && r->ok();
}

void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

struct Projects {
  fs::path root;
  std::vector<rl::ReviewTarget> targets;
  Projects() {
    std::string tmpl = (fs::temp_directory_path() / "review-rows-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    for (int p = 0; p < 2; ++p) {
      const std::string name = fmt::format("project{}", p);
      const fs::path seed = root / (name + "-seed"), origin = root / (name + ".git"), checkout = root / name;
      for (int d = 0; d < 10; ++d)
        for (int f = 0; f < 50; ++f)
          write_file(seed / fmt::format("src{}/file{:02}.txt", d, f), fmt::format("{} {} {}\n", name, d, f));
      run_git(seed, {"init", "-q", "-b", "main"});
      run_git(seed, {"add", "-A"});
      run_git(seed, {"commit", "-q", "-m", "base"});
      run_git(root, {"clone", "-q", "--bare", seed.string(), origin.string()});
      run_git(root, {"clone", "-q", origin.string(), checkout.string()});
      for (int s = 0; s < 25; ++s) {
        const std::string branch = fmt::format("feat/s{:02}", s);
        const fs::path wt = root / "worktrees" / name / fmt::format("s{:02}", s);
        run_git(checkout, {"worktree", "add", "-q", "-b", branch, wt.string(), "origin/main"});
        write_file(wt / fmt::format("src{}/file{:02}.txt", s % 10, s), "changed on the branch\n");
        run_git(wt, {"commit", "-q", "-am", "work"});
        write_file(wt / "src0/file00.txt", "not committed yet\n");
        targets.push_back({name, branch, wt, checkout, "main", true});
      }
    }
  }
  ~Projects() { fs::remove_all(root); }
};

const Projects& projects() {
  static const Projects P;
  return P;
}

void BM_BareStatusNumstatLoop(benchmark::State& state) {
  const Projects& p = projects();
  for (auto _ : state)
    for (const rl::ReviewTarget& t : p.targets) {
      benchmark::DoNotOptimize(run_git(t.dir, {"status", "--porcelain"}));
      benchmark::DoNotOptimize(run_git(t.dir, {"diff", "--numstat", "origin/main"}));
    }
}
BENCHMARK(BM_BareStatusNumstatLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_ReadRows(benchmark::State& state) {
  const Projects& p = projects();
  for (auto _ : state) {
    auto rows = rl::read_rows(p.targets);
    for (const rl::ReviewRow& r : rows)
      if (!r.changes || r.changes->files.empty()) state.SkipWithError("a row could not be read");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ReadRows)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
