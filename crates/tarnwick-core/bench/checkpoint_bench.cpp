// Checkpoints of a 10,000-file worktree beside `git add -A && git commit` on
// a copy of the same tree: the first checkpoint, one changed file, an
// unchanged folder, and a checkpoint at the 50-checkpoint limit with its
// pruning. The shadow repository's size is reported (plumbing never packs).
// Goals: first and one-changed at most 1.2 times git's; unchanged at most
// git's one-changed time and no commit; at the limit at most 2 times.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_core/checkpoint/checkpoint.hpp>

namespace fs = std::filesystem;
using namespace tarnwick_core;

namespace {

void run_git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-c", "user.name=b", "-c", "user.email=b@example.invalid", "-c", "commit.gpgsign=false"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.timeout = std::chrono::seconds(300);
  (void)platform::process::run(c);
}

std::uintmax_t folder_bytes(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

struct Tree {
  fs::path root;
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "checkpoint-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
  }
  ~Tree() { fs::remove_all(root); }
  // 100 folders of 100 files of a few hundred bytes each.
  fs::path make(const std::string& name) const {
    fs::path dir = root / name;
    for (int d = 0; d < 100; ++d) {
      fs::create_directories(dir / fmt::format("src{:03}", d));
      for (int f = 0; f < 100; ++f)
        std::ofstream(dir / fmt::format("src{:03}/file{:03}.txt", d, f))
            << fmt::format("folder {} file {}\n{}\n", d, f, std::string(300, char('a' + (d + f) % 26)));
    }
    return dir;
  }
};

checkpoint::Shadow shadow_of(const Tree& t, const fs::path& work, const std::string& id) {
  return {t.root / "state" / "checkpoints" / (id + ".git"), work};
}

void BM_GitAddCommitFirst(benchmark::State& state) {
  Tree t;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = t.make("git");
    run_git(work, {"init", "-q"});
    state.ResumeTiming();
    run_git(work, {"add", "-A"});
    run_git(work, {"commit", "-q", "-m", "x"});
    state.PauseTiming();
    fs::remove_all(work);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GitAddCommitFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CheckpointFirst(benchmark::State& state) {
  Tree t;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::path work = t.make("cp");
    auto shadow = shadow_of(t, work, fmt::format("first{}", n++));
    state.ResumeTiming();
    benchmark::DoNotOptimize(shadow.snapshot());
    state.PauseTiming();
    state.counters["shadow_MB"] = double(folder_bytes(shadow.git_dir)) / 1e6;
    fs::remove_all(work);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CheckpointFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GitAddCommitOneChanged(benchmark::State& state) {
  Tree t;
  fs::path work = t.make("git");
  run_git(work, {"init", "-q"});
  run_git(work, {"add", "-A"});
  run_git(work, {"commit", "-q", "-m", "x"});
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(work / "src050/file050.txt") << n++ << "\n";
    state.ResumeTiming();
    run_git(work, {"add", "-A"});
    run_git(work, {"commit", "-q", "-m", "x"});
  }
}
BENCHMARK(BM_GitAddCommitOneChanged)->Unit(benchmark::kMillisecond);

// Checkpoints after one file changed, timed one by one.
void one_changed_each_time(benchmark::State& state, const checkpoint::Shadow& shadow) {
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(shadow.work_tree / "src050/file050.txt") << n++ << "\n";
    state.ResumeTiming();
    benchmark::DoNotOptimize(shadow.snapshot());
  }
}

void BM_CheckpointOneChanged(benchmark::State& state) {
  Tree t;
  fs::path work = t.make("cp");
  auto shadow = shadow_of(t, work, "changed");
  (void)shadow.snapshot();
  one_changed_each_time(state, shadow);
}
BENCHMARK(BM_CheckpointOneChanged)->Unit(benchmark::kMillisecond);

void BM_CheckpointUnchanged(benchmark::State& state) {
  Tree t;
  fs::path work = t.make("cp");
  auto shadow = shadow_of(t, work, "same");
  (void)shadow.snapshot();
  for (auto _ : state) benchmark::DoNotOptimize(shadow.snapshot());
  state.counters["checkpoints"] = double(shadow.list()->size());
}
BENCHMARK(BM_CheckpointUnchanged)->Unit(benchmark::kMillisecond);

// Every iteration is past the limit: each new checkpoint prunes the oldest.
void BM_CheckpointAtTheLimit(benchmark::State& state) {
  Tree t;
  fs::path work = t.make("cp");
  auto shadow = shadow_of(t, work, "limit");
  for (int i = 0; i < 50; ++i) {
    std::ofstream(work / "src010/file010.txt") << "fill " << i << "\n";
    (void)shadow.snapshot();
  }
  one_changed_each_time(state, shadow);
  state.counters["shadow_MB"] = double(folder_bytes(shadow.git_dir)) / 1e6;
}
BENCHMARK(BM_CheckpointAtTheLimit)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
