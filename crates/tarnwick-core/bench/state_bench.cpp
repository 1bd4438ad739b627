// Speed of writing and reading a large state.json (1,000 projects and 5,000
// sessions, about 6 MB), beside nlohmann's bare SAX pass over the same bytes.
// Goals: serialise at most 20 ms, parse at most 50 ms.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <tarnwick_core/store/state.hpp>

using namespace tarnwick_core;

namespace {

std::string uuid_like(unsigned n, char tag) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-8%03x-%012x", n * 2654435761u, n & 0xffff, n & 0xfff,
                (n * 7) & 0xfff, n);
  buf[0] = tag;
  return buf;
}

store::State big_state() {
  store::State st;
  for (unsigned i = 0; i < 1000; ++i) {
    model::Project p;
    p.id = uuid_like(i, 'a');
    p.name = "project-" + std::to_string(i);
    p.path = "/home/user/src/project-" + std::to_string(i);
    p.default_branch = "main";
    if (i % 3 == 0) p.color = project_color::ProjectColor(i % 8);
    p.plugins_trust = {{"lint", std::string(64, 'f')}};
    st.projects.push_back(std::move(p));
  }
  for (unsigned i = 0; i < 5000; ++i) {
    const auto& p = st.projects[i % 1000];
    model::Session s;
    s.id = uuid_like(i, 'b');
    s.project_id = p.id;
    s.name = "Fix flaky test " + std::to_string(i) + " «q» \"n\"";
    s.agent = model::Agent(i % 9);
    s.agent_session_id = uuid_like(i * 31, 'c');
    s.cwd = "/home/user/.local/share/tarnwick/wt/" + s.id;
    if (i % 2 == 0) s.worktree = model::Worktree{s.cwd, "tarnwick/feature-" + std::to_string(i)};
    s.tmux_name = model::tmux_name_for(s.id);
    s.auto_mode = i % 2;
    s.name_auto = true;
    if (i % 5 == 1) s.depends_on = uuid_like(i - 1, 'b');
    if (i % 4 == 0) s.agent_started_at = "2025-01-31T09:15:02.123456789Z";
    s.agent_ids = {{model::Agent::ClaudeCode, uuid_like(i * 3, 'd')}};
    if (i % 10 == 0) s.remote = model::Remote{"host-1", "/srv/work/" + s.id, s.tmux_name};
    s.model = "claude-opus-4";
    s.effort = model::Effort::High;
    s.control.browser = i % 4 == 0;
    s.created_at = "2025-01-31T09:15:02.123456789Z";
    s.updated_at = "2025-02-01T10:00:00.000000001Z";
    st.sessions.push_back(std::move(s));
  }
  for (unsigned i = 0; i < 6; ++i) st.grid.add(st.sessions[i].id);
  st.ui.doc_ratio = 0.5f;
  return st;
}

const store::State& shared_state() {
  static const store::State st = big_state();
  return st;
}

const std::string& shared_document() {
  static const std::string doc = *store::serialise(shared_state());
  return doc;
}

// Accepts every event: the bare cost of nlohmann's lexer and parser.
struct NullSax : nlohmann::json_sax<nlohmann::json> {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

void BM_Serialise(benchmark::State& state) {
  const auto& st = shared_state();
  for (auto _ : state) {
    auto doc = store::serialise(st);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(shared_document().size()));
  state.counters["doc_bytes"] = double(shared_document().size());
}

void BM_Parse(benchmark::State& state) {
  const auto& doc = shared_document();
  for (auto _ : state) {
    auto st = store::parse(doc);
    if (!st) state.SkipWithError(st.error().text().c_str());
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}

void BM_NlohmannSaxPass(benchmark::State& state) {
  const auto& doc = shared_document();
  for (auto _ : state) {
    NullSax sax;
    bool ok = nlohmann::json::sax_parse(doc, &sax);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(doc.size()));
}

}  // namespace

BENCHMARK(BM_Serialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannSaxPass)->Unit(benchmark::kMillisecond);
