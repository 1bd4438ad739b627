// The session diff's snapshot beside git's own commands on the same
// worktree: a branch that changes 2,000 files by 200,000 lines, read with
// nothing expanded (anchor `git diff --stat <merge base>`), and the same
// worktree with one file of 5,000 changed lines expanded (anchor
// `git diff <merge base> -- <file>`; the expansion's cost is the expanded
// load less the collapsed one, shown again on a worktree where that file is
// the only change, and measured alone as the file's patch content). Goals:
// at most 1.5 times each anchor.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_core/metrics/diff.hpp>

namespace fs = std::filesystem;
namespace md = tarnwick_core::metrics::diff;

namespace {

std::string run_git(const fs::path& dir, std::vector<std::string> args) {
  platform::process::Command c;
  c.argv = {"git", "-c", "user.name=b", "-c", "user.email=b@example.invalid", "-c", "commit.gpgsign=false"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = dir;
  c.timeout = std::chrono::seconds(600);
  auto r = platform::process::run(c);
  return r && r->ok() ? r->out : std::string();
}

void write_lines(const fs::path& file, int count, const std::string& word) {
  std::ofstream out(file);
  for (int i = 0; i < count; ++i) out << fmt::format("line {} of {}: {}\n", i, file.filename().string(), word);
}

// 2,000 files of 100 lines on main; the branch rewrites every line, and one
// more file of 5,000 lines is rewritten too.
struct Worktree {
  fs::path root, repo, merge_base;
  std::string base;
  Worktree() {
    std::string tmpl = (fs::temp_directory_path() / "diff-load-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    repo = root / "repo";
    for (int d = 0; d < 20; ++d) {
      fs::create_directories(repo / fmt::format("src{:02}", d));
      for (int f = 0; f < 100; ++f) write_lines(repo / fmt::format("src{:02}/f{:03}.txt", d, f), 100, "before");
    }
    write_lines(repo / "big.txt", 5000, "before");
    run_git(repo, {"init", "-q", "-b", "main"});
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "base"});
    run_git(repo, {"checkout", "-q", "-b", "feat"});
    for (int d = 0; d < 20; ++d)
      for (int f = 0; f < 100; ++f) write_lines(repo / fmt::format("src{:02}/f{:03}.txt", d, f), 100, "after");
    write_lines(repo / "big.txt", 5000, "after");
    run_git(repo, {"commit", "-q", "-am", "change"});
    base = "main";
    std::string mb = run_git(repo, {"merge-base", "HEAD", "main"});
    while (!mb.empty() && mb.back() == '\n') mb.pop_back();
    merge_base = mb;
  }
  ~Worktree() { fs::remove_all(root); }
};

const Worktree& tree() {
  static const Worktree TREE;
  return TREE;
}

void BM_GitDiffStatAnchor(benchmark::State& state) {
  const Worktree& t = tree();
  for (auto _ : state) benchmark::DoNotOptimize(run_git(t.repo, {"diff", "--stat", t.merge_base.string()}));
}
BENCHMARK(BM_GitDiffStatAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_LoadCollapsed(benchmark::State& state) {
  const Worktree& t = tree();
  for (auto _ : state) {
    auto snap = md::load(t.repo, t.base, {});
    if (!snap || snap->files.size() != 2001) state.SkipWithError("the snapshot is not whole");
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_LoadCollapsed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_GitDiffFileAnchor(benchmark::State& state) {
  const Worktree& t = tree();
  for (auto _ : state)
    benchmark::DoNotOptimize(run_git(t.repo, {"diff", t.merge_base.string(), "--", "big.txt"}));
}
BENCHMARK(BM_GitDiffFileAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The load with the big file expanded; what it adds over the collapsed load
// is the file's own cost.
void BM_LoadExpanded(benchmark::State& state) {
  const Worktree& t = tree();
  for (auto _ : state) {
    auto snap = md::load(t.repo, t.base, {"big.txt"});
    if (!snap || !snap->patches.contains("big.txt")) state.SkipWithError("no patch for the big file");
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_LoadExpanded)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same file on a worktree where it is the only change, so that the
// difference of the two loads is not lost in the noise of the big list.
struct OneFile {
  fs::path root, repo, merge_base;
  OneFile() {
    std::string tmpl = (fs::temp_directory_path() / "diff-load-one-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    repo = root / "repo";
    fs::create_directories(repo);
    write_lines(repo / "big.txt", 5000, "before");
    run_git(repo, {"init", "-q", "-b", "main"});
    run_git(repo, {"add", "-A"});
    run_git(repo, {"commit", "-q", "-m", "base"});
    write_lines(repo / "big.txt", 5000, "after");
    std::string mb = run_git(repo, {"rev-parse", "HEAD"});
    while (!mb.empty() && mb.back() == '\n') mb.pop_back();
    merge_base = mb;
  }
  ~OneFile() { fs::remove_all(root); }
};

const OneFile& one_file() {
  static const OneFile ONE;
  return ONE;
}

void BM_OneFileDiffAnchor(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(run_git(one_file().repo, {"diff", one_file().merge_base.string(), "--", "big.txt"}));
}
void BM_OneFileCollapsed(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(md::load(one_file().repo, "main", {}));
}
void BM_OneFileExpanded(benchmark::State& state) {
  for (auto _ : state) {
    auto snap = md::load(one_file().repo, "main", {"big.txt"});
    if (!snap || !snap->patches.contains("big.txt")) state.SkipWithError("no patch for the file");
    benchmark::DoNotOptimize(snap);
  }
}
// The expansion alone: the patch content of the big file (its size check
// and its patch), beside git's diff of it.
void BM_ExpandOneFile(benchmark::State& state) {
  const OneFile& t = one_file();
  const md::DiffFile big{"big.txt", md::Tracked{}, 5000, 5000};
  for (auto _ : state) {
    md::PatchContent content = md::file_patch(t.repo, t.merge_base.string(), big);
    const auto* text = std::get_if<md::Text>(&content);
    if (!text || text->lines.size() != md::MAX_PATCH_LINES) state.SkipWithError("the patch is not whole");
    benchmark::DoNotOptimize(content);
  }
}
BENCHMARK(BM_OneFileDiffAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ExpandOneFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OneFileCollapsed)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_OneFileExpanded)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
