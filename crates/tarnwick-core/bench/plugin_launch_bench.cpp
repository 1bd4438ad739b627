// What plug-ins add to a Claude Code launch: discovery, reading and hashing
// of every plug-in folder, and the private copies of the approved ones. With
// no plug-ins at all, and with four approved plug-ins of 250 files (2 MiB)
// each, their copies already in place as from an earlier launch.

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include <tarnwick_core/plugin/plugin.hpp>
#include <tarnwick_core/session/control.hpp>
#include <tarnwick_core/store/store.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core;

struct World {
  fs::path root;
  store::Store store;
  model::Session session;
  explicit World(int plugins) {
    std::string tmpl = (fs::temp_directory_path() / "tw-plugin-bench-XXXXXX").string();
    root = fs::path(mkdtemp(tmpl.data()));
    store.path = root / "state" / "state.json";
    model::Project p;
    p.id = "p1";
    p.path = root / "repo";
    fs::create_directories(p.path);
    for (int i = 0; i < plugins; ++i) {
      std::string name = "plugin-" + std::to_string(i);
      fs::path dir = root / "state" / "plugins" / name;
      fs::create_directories(dir / ".claude-plugin");
      std::ofstream(dir / ".claude-plugin" / "plugin.json") << "{\"name\":\"" << name << "\"}";
      fs::create_directories(dir / "commands");
      for (int f = 0; f < 250; ++f) std::ofstream(dir / "commands" / (std::to_string(f) + ".md")) << std::string(8192, 'x');
      auto loaded = plugin::load(dir, false);
      if (!loaded) std::abort();
      store.state.settings.plugins_trust[name] = loaded->hash;
    }
    store.state.projects.push_back(p);
    session.id = "s1";
    session.project_id = "p1";
    session.cwd = p.path;
    session.agent = model::Agent::ClaudeCode;
  }
  ~World() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }
};

void BM_WithPlugins(benchmark::State& state) {
  World world(static_cast<int>(state.range(0)));
  if (!session::with_plugins(world.store, world.session, {})) std::abort();  // the copies of an earlier launch
  for (auto _ : state) {
    auto r = session::with_plugins(world.store, world.session, {});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_WithPlugins)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
