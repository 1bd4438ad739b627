// Saving and loading the whole state file through the store (1,000 projects,
// 5,000 sessions, about 6 MB). The window saves on its own thread, so a save
// is a frame hitch: goal 20 ms without the device flush, which the tmpfs
// cases leave out (fsync on tmpfs costs nothing); the disk case includes it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <tarnwick_core/store/store.hpp>

using namespace tarnwick_core;
namespace fs = std::filesystem;

namespace {

std::string id_for(unsigned n, char tag) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%c%07x-%04x-4%03x-8%03x-%012x", tag, n * 2654435761u & 0xfffffff, n & 0xffff,
                n & 0xfff, (n * 7) & 0xfff, n);
  return buf;
}

store::State big_state() {
  store::State st;
  for (unsigned i = 0; i < 1000; ++i) {
    model::Project p;
    p.id = id_for(i, 'a');
    p.name = "project-" + std::to_string(i);
    p.path = "/home/user/src/project-" + std::to_string(i);
    p.default_branch = "main";
    p.plugins_trust = {{"lint", std::string(64, 'f')}};
    st.projects.push_back(std::move(p));
  }
  for (unsigned i = 0; i < 5000; ++i) {
    model::Session s;
    s.id = id_for(i, 'b');
    s.project_id = st.projects[i % 1000].id;
    s.name = "Fix flaky test " + std::to_string(i) + " «q»";
    s.agent = model::Agent(i % 9);
    s.agent_session_id = id_for(i * 31, 'c');
    s.cwd = "/home/user/.local/share/tarnwick/wt/" + s.id;
    if (i % 2 == 0) s.worktree = model::Worktree{s.cwd, "tarnwick/feature-" + std::to_string(i)};
    s.tmux_name = model::tmux_name_for(s.id);
    s.agent_ids = {{model::Agent::ClaudeCode, id_for(i * 3, 'd')}};
    s.model = "claude-opus-4";
    s.created_at = "2025-01-31T09:15:02.123456789Z";
    s.updated_at = "2025-02-01T10:00:00.000000001Z";
    st.sessions.push_back(std::move(s));
  }
  return st;
}

struct Folder {
  fs::path path;
  explicit Folder(const fs::path& base) {
    std::string tmpl = (base / "store-bench-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

fs::path tmpfs_base() { return fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path(); }

// Saves with or without a backup; every save changes one name so the backup
// path really copies the old bytes.
void save(benchmark::State& bench, const fs::path& base, bool backup) {
  Folder folder(base);
  store::Store store{folder.path / "state.json", big_state()};
  if (!store.write_state(false)) bench.SkipWithError("first write failed");
  unsigned n = 0;
  for (auto _ : bench) {
    store.state.sessions[0].name = "rename " + std::to_string(n++);
    auto written = store.write_state(backup);
    if (!written) bench.SkipWithError(written.error().text().c_str());
  }
}

void BM_SaveTmpfs(benchmark::State& bench) { save(bench, tmpfs_base(), false); }
BENCHMARK(BM_SaveTmpfs)->Unit(benchmark::kMillisecond);

void BM_SaveWithBackupTmpfs(benchmark::State& bench) { save(bench, tmpfs_base(), true); }
BENCHMARK(BM_SaveWithBackupTmpfs)->Unit(benchmark::kMillisecond);

void BM_SaveWithFlushDisk(benchmark::State& bench) { save(bench, fs::temp_directory_path(), false); }
BENCHMARK(BM_SaveWithFlushDisk)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& bench) {
  Folder folder(tmpfs_base());
  store::Store store{folder.path / "state.json", big_state()};
  if (!store.write_state(false)) bench.SkipWithError("write failed");
  for (auto _ : bench) {
    auto loaded = store::Store::load_from(store.path);
    if (!loaded) bench.SkipWithError(loaded.error().text().c_str());
    benchmark::DoNotOptimize(loaded);
  }
  bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) *
                          static_cast<int64_t>(fs::file_size(store.path)));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace
