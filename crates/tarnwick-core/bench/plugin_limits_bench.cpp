// Plug-ins at launch at their limits, felt as a slower session start: a
// Claude Code launch with three user plug-ins and one project plug-in of
// 2,000 files and 20 MiB each, all approved. Measured side by side with the
// anchor that reads and hashes the same bytes (find … -exec sha256sum), once
// with the private copies of an earlier launch in place and once for the
// first launch after an approval, which writes them (anchor: the same plus
// cp -r of the folders).

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include <platform/process.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include <tarnwick_core/session/control.hpp>
#include <tarnwick_core/store/store.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core;

// Times session::with_plugins for a Claude Code session with four approved plug-ins, and beside it
// command-line tools that read and copy the same folders. The benchmarks share one World, built at
// the first call of world(): make_plugin writes each folder, plugin::load yields its hash, and
// that hash goes into a trust map as the approval. Two benchmarks reset the disk before each
// iteration with the clock paused: one drops the cached copies, the other empties the target of
// cp.
constexpr int FILES = 2000;
constexpr std::size_t BYTES = 20 * 1024 * 1024;

void make_plugin(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir / ".claude-plugin");
  const std::string manifest = "{\"name\":\"" + name + "\"}";
  std::ofstream(dir / ".claude-plugin" / "plugin.json") << manifest;
  fs::create_directories(dir / "commands");
  // The manifest and the other 1,999 files share BYTES. For plugin-0 the manifest takes 19 bytes,
  // so each file gets 20,971,501 / 1,999 = 10,490 bytes. The division rounds down: the folder ends
  // 1,991 bytes below 20 MiB, never above it.
  const std::size_t each = (BYTES - manifest.size()) / (FILES - 1);
  for (int f = 0; f < FILES - 1; ++f) {
    std::string body(each, char('a' + f % 26));
    std::ofstream(dir / "commands" / (std::to_string(f) + ".md")) << body;
  }
}

struct World {
  fs::path root;
  store::Store store;
  model::Session session;
  std::vector<fs::path> folders;
  World() {
    std::string tmpl = (fs::temp_directory_path() / "tw-plugin-limits-XXXXXX").string();
    root = fs::path(mkdtemp(tmpl.data()));
    store.path = root / "state" / "state.json";
    model::Project p;
    p.id = "p1";
    p.path = root / "repo";
    for (int i = 0; i < 4; ++i) {
      const bool project = i == 3;
      std::string name = "plugin-" + std::to_string(i);
      fs::path dir = project ? p.path / ".tarnwick" / "plugins" / name : root / "state" / "plugins" / name;
      make_plugin(dir, name);
      folders.push_back(dir);
      auto loaded = plugin::load(dir, project);
      if (!loaded) std::abort();
      // The approval of the project's plug-in (i = 3) is kept in the project, those of the user's
      // three in the settings.
      if (project) p.plugins_trust[name] = loaded->hash;
      else store.state.settings.plugins_trust[name] = loaded->hash;
    }
    // push_back stores a copy of p, so it has to follow the loop: a hash added to p later would
    // not reach the store.
    store.state.projects.push_back(p);
    session.id = "s1";
    session.project_id = "p1";
    session.cwd = p.path;
    session.agent = model::Agent::ClaudeCode;
  }
  ~World() {
    std::error_code ec;
    // Entries cannot be deleted from a folder its owner may not write to, so the rights are added
    // first. Each folder is changed before the iterator descends into it.
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
  // Leaves the plug-ins and their approvals alone, so the next with_plugins has only the copies to
  // make again. Without a cache folder the loop has nothing to visit and nothing is removed.
  void drop_copies() {
    std::error_code ec;
    const fs::path cache = root / "state" / "plugin-cache";
    for (const auto& e : fs::recursive_directory_iterator(cache, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(cache, ec);
  }
  void run(std::vector<std::string> argv) const {
    platform::process::Command c;
    c.argv = std::move(argv);
    c.timeout = std::chrono::seconds(120);
    auto r = platform::process::run(c);
    // A failed command ends the program, so that its short run is not reported as the anchor's
    // time.
    if (!r || !r->ok()) std::abort();
  }
  std::vector<std::string> hash_all() const {
    std::vector<std::string> argv = {"find"};
    for (const auto& f : folders) argv.push_back(f.string());
    // With "+" find hands many files to one sha256sum, which keeps process starts out of the
    // anchor's time. No shell is involved, so "{}" needs no quoting.
    for (const char* a : {"-type", "f", "-exec", "sha256sum", "{}", "+"}) argv.emplace_back(a);
    return argv;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_WithPlugins_CopiesPresent(benchmark::State& state) {
  World& w = world();
  // Untimed call that puts the copies in place, whichever benchmark ran before on the shared
  // World.
  if (!session::with_plugins(w.store, w.session, {})) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(session::with_plugins(w.store, w.session, {}));
}
void BM_Anchor_Sha256sum(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) w.run(w.hash_all());
}
void BM_WithPlugins_FirstLaunch(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.drop_copies();
    state.ResumeTiming();
    benchmark::DoNotOptimize(session::with_plugins(w.store, w.session, {}));
  }
}
void BM_Anchor_Sha256sumAndCopy(benchmark::State& state) {
  World& w = world();
  const fs::path to = w.root / "anchor-copy";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(to);
    // cp with several sources needs an existing folder as its target; the four land in it side by
    // side under their own names.
    fs::create_directories(to);
    state.ResumeTiming();
    w.run(w.hash_all());
    std::vector<std::string> cp = {"cp", "-r"};
    for (const auto& f : w.folders) cp.push_back(f.string());
    cp.push_back(to.string());
    w.run(cp);
  }
}
BENCHMARK(BM_WithPlugins_CopiesPresent)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Anchor_Sha256sum)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_WithPlugins_FirstLaunch)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Anchor_Sha256sumAndCopy)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
