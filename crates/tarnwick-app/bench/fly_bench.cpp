// Speed of the Fly.io machines, each beside its anchor in the same program,
// against the local Machines API server and a real sshd as the machine (see
// tests/fly_host.hpp; needs root). Each result carries "median_us".
//
// - A whole creation with no retry needed (the token check, the app, its
//   secret, the volume, the address, the machine, the wait, the host key;
//   ssh-keygen; an ssh probe over a new connection) against the same eight
//   requests sent by the curl program to the same server with the same CA,
//   one ssh-keygen and one `ssh … true`. Goal: at most 1.5 x the anchor.
// - A cloud status pass over 10 sessions on one host (two ssh commands
//   each: the terminal and state read, the work summary) against the 20
//   bare `ssh … true` it stands for, over the same shared connection.
//   Goal: at most 1.2 x the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/fly/fly_create.hpp>
#include <tarnwick_app/workspace/status_workers.hpp>
#include <tarnwick_core/host/remote.hpp>
#include <tarnwick_core/session/session.hpp>
#include <tarnwick_core/store/store.hpp>

#include "../tests/fly_host.hpp"

namespace fc = tarnwick::fly_create;
namespace fs = std::filesystem;

namespace {

// The same token goes to the local server when it is built, to the creation under test and to
// curl's Authorization header, so a change here reaches all three together.
constexpr const char* TOKEN = "FlyV1 fm2_benchtoken";

// Built on the first call and kept until the process ends: the pointer is never deleted, so the
// benchmarks share one server and one machine and no destructor runs for them at exit.
tw_test::FlyHost& host() {
  static tw_test::FlyHost* made = [] {
    auto* h = new tw_test::FlyHost(TOKEN);
    // The order matters: why_not is asked before start, and the two variables are set only once
    // the server has started and its address and certificate file are known.
    if (!tw_test::FlyHost::why_not() && h->start()) {
      setenv("TARNWICK_FLY_HOST", h->server().host().c_str(), 1);
      setenv("TARNWICK_FLY_CA_FILE", h->server().cert().c_str(), 1);
    }
    return h;
  }();
  return *made;
}

// Each benchmark calls this before its loop. It either skips the benchmark with the reason, in
// which case the caller must return at once, or makes the host now, so that starting the server
// does not fall into the first sample.
bool usable(benchmark::State& state) {
  if (auto missing = tw_test::FlyHost::why_not()) {
    state.SkipWithError(missing->c_str());
    return false;
  }
  host();
  return true;
}

// Sorts the caller's samples in place and takes the element at half the count: with 10 samples
// that is us[5], the sixth smallest. Without samples the counter is left out, since there is no
// element to read.
void report_median(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
}

// A command that could not be run at all comes back as a default Output, so callers look only at
// the Output and never at a separate error.
platform::process::Output run(std::vector<std::string> argv, std::string input = "") {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.stdin_data = std::move(input);
  c.timeout = std::chrono::seconds(60);
  auto out = platform::process::run(c);
  return out ? *out : platform::process::Output{};
}

// One sequence for creations, anchors and Pass alike, so no two of them use the same app name on
// the shared server.
int counter = 0;

// Counts up before formatting, in six hex digits: the first name ends in 000001 and the tenth in
// 00000a.
std::string next_app() { return fmt::format("tarnwick-{:06x}", ++counter); }

void BM_Creation(benchmark::State& state) {
  if (!usable(state)) return;
  tw_test::TempHome local;
  auto paths = fc::Paths::for_cloud_dir(local.path() / "cloud");
  fc::System system;
  std::vector<double> us;
  for (auto _ : state) {
    // The inputs, with a fresh app name each round, are put together before the clock starts.
    fc::CreateInputs in{*paths, "test-org", next_app(), "iad", "2026-12-28T08:00:00Z", "registry.example/o/tarnwick-cloud:1"};
    const auto start = std::chrono::steady_clock::now();
    auto outcome = fc::create_with(system, system, in, TOKEN, nullptr);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // The sample is already stored here; the pause also keeps closing the connection out of the
    // time the library reports itself.
    state.PauseTiming();
    if (auto* made = std::get_if<fc::CloudHost>(&outcome)) fc::end_shared_connection(*made, paths->ssh);
    else state.SkipWithError(std::get<fc::Failed>(outcome).message.c_str());
    state.ResumeTiming();
  }
  report_median(state, us);
}

void BM_CreationAnchor(benchmark::State& state) {
  if (!usable(state)) return;
  tw_test::TempHome local;
  const std::string base = "https://" + host().server().host() + "/v1";
  const std::string cert = host().server().cert().string();
  // Sends one request with a new curl process and returns the body. The -q must stay the first
  // argument, or curl would still read the user's own configuration file.
  auto curl = [&](const std::string& method, const std::string& path, const std::string& body) {
    std::vector<std::string> argv = {"curl", "-q", "-sS", "--cacert", cert, "--max-time", "30", "-H",
                                     std::string("Authorization: Bearer ") + TOKEN, "--write-out", "\n%{http_code}"};
    if (method != "GET") argv.insert(argv.end(), {"-X", method});
    if (!body.empty()) argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    argv.push_back(base + path);
    auto out = run(argv);
    // The --write-out text puts the status on a last line of its own, and this cuts it off: a body
    // followed by a newline and 200 becomes the body alone.
    return out.out.substr(0, out.out.rfind('\n'));
  };
  // Finds a string member by plain text search, first match, with exactly one space after the
  // colon. The 5 stands for the key's two quotes, the colon, the space and the opening quote: in
  // {"id": "vol_1"} the match is at 1, the value starts at 1 + 2 + 5 = 8 and runs to the next
  // quote. A missing key gives an empty string.
  auto member = [](const std::string& json, const std::string& key) {
    auto at = json.find("\"" + key + "\": \"");
    if (at == std::string::npos) return std::string();
    at += key.size() + 5;
    return json.substr(at, json.find('"', at) - at);
  };
  std::vector<double> us;
  for (auto _ : state) {
    const std::string app = next_app();
    // A key file per app: ssh-keygen asks before it overwrites an existing file.
    const fs::path key = local.path() / app;
    const auto start = std::chrono::steady_clock::now();
    // The steps run strictly in turn because later ones need earlier results: the public key goes
    // into the secret, the volume's id into the machine's mount, and the machine's id into the
    // wait and exec paths.
    curl("GET", "/tokens/current", "");
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tarnwick-" + app, "-f", key.string()});
    std::ifstream pub_in(key.string() + ".pub");
    std::string pub((std::istreambuf_iterator<char>(pub_in)), {});
    // The key is pasted into a JSON string, where a raw line break is not allowed. For an empty
    // file npos + 1 wraps to 0 and the text stays empty.
    pub.erase(pub.find_last_not_of("\n") + 1);
    curl("POST", "/apps", fmt::format(R"({{"name":"{}","org_slug":"test-org"}})", app));
    curl("POST", "/apps/" + app + "/secrets", fmt::format(R"({{"values":{{"TARNWICK_AUTHORIZED_KEY":"{}"}}}})", pub));
    const std::string volume = member(curl("POST", "/apps/" + app + "/volumes", R"({"name":"tarnwick_data","region":"iad","size_gb":10})"), "id");
    curl("POST", "/apps/" + app + "/ip_assignments", R"({"type":"v4"})");
    const std::string machine =
        member(curl("POST", "/apps/" + app + "/machines", fmt::format(R"({{"region":"iad","config":{{"image":"i","mounts":[{{"volume":"{}","path":"/data"}}]}}}})", volume)), "id");
    curl("GET", "/apps/" + app + "/machines/" + machine + "/wait?state=started&timeout=60", "");
    curl("POST", "/apps/" + app + "/machines/" + machine + "/exec", R"({"command":["cat","/data/ssh/ssh_host_ed25519_key.pub"],"timeout":20})");
    // BatchMode makes ssh fail rather than prompt, the known-hosts file stays in the temporary
    // home, and IdentitiesOnly keeps keys from an agent out of the login.
    auto probe = run({"ssh", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                      "UserKnownHostsFile=" + (local.path() / "known").string(), "-o", "IdentitiesOnly=yes", "-i", key.string(),
                      "-p", "22", "tarnwick@" + host().address(), "true"});
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!probe.ok()) state.SkipWithError(("anchor ssh failed: " + probe.err).c_str());
  }
  report_median(state, us);
}

// Ten sessions on the machine, each with a conversation id and a sent base.
struct Pass {
  tw_test::TempHome local;
  tarnwick_core::store::Store store;
  tarnwick_core::session::SessionEnv env;
  fc::CloudHost machine;
  std::vector<std::string> ids;
  // Stays false when the constructor returns early; check it before using the machine or the ids.
  bool ready = false;

  Pass() {
    auto paths = fc::Paths::for_cloud_dir(local.path() / "cloud");
    fc::System system;
    fc::CreateInputs in{*paths, "test-org", next_app(), "iad", "2026-12-28T08:00:00Z", "registry.example/o/tarnwick-cloud:1"};
    auto outcome = fc::create_with(system, system, in, TOKEN, nullptr);
    if (!std::holds_alternative<fc::CloudHost>(outcome)) return;
    machine = std::get<fc::CloudHost>(outcome);
    // The folder the creation's paths were made from, so the sessions' commands look where this
    // machine's files are.
    env.cloud_dir = local.path() / "cloud";
    store.state.settings.cloud_hosts.push_back(machine);
    const fs::path repo = local.path() / "repo";
    // The identity is given on the command line, so the commits do not depend on the user's git
    // configuration.
    const std::string git = "git -C " + repo.string() + " -c user.name=t -c user.email=t@e ";
    if (!tw_test::fly_host_detail::sh("git init -q " + repo.string() + " && " + git + "commit -q --allow-empty -m a && " + git +
                                      "commit -q --allow-empty -m b"))
      return;
    for (int i = 0; i < 10; ++i) {
      tarnwick_core::model::Session s;
      // The counter fills the first eight digits, the part the tmux name is cut from, so session 0
      // gets tarnwick-00000001 and no two names collide.
      s.id = fmt::format("{:08x}-4f50-4a6b-8c7d-9e0f1a2b3c4d", i + 1);
      s.name = "s";
      s.tmux_name = "tarnwick-" + s.id.substr(0, 8);
      s.cwd = repo;
      s.agent_session_id = "conversation-" + std::to_string(i);
      // Ties the session to the machine by the id of the entry added to cloud_hosts above.
      s.remote = tarnwick_core::model::Remote{machine.id, repo, s.tmux_name};
      tw_test::fly_host_detail::sh(git + "update-ref refs/tarnwick/sent/" + s.id + " HEAD");
      // The id is copied before the session is moved into the store, which leaves s unusable for
      // reading.
      ids.push_back(s.id);
      store.state.sessions.push_back(std::move(s));
    }
    ready = true;
  }
};

void BM_StatusPass(benchmark::State& state) {
  if (!usable(state)) return;
  // Makes the machine and the ten sessions before the loop, so none of that is in the samples.
  Pass pass;
  if (!pass.ready) return state.SkipWithError("the machine could not be made");
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = tarnwick::app::cloud_pass({pass.store, pass.env, pass.ids});
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!reply.begin()->second) state.SkipWithError(reply.begin()->second.error().c_str());
  }
  report_median(state, us);
}

void BM_StatusPassAnchor(benchmark::State& state) {
  if (!usable(state)) return;
  Pass pass;
  if (!pass.ready) return state.SkipWithError("the machine could not be made");
  // Built from the same machine and ssh folder as the pass uses, with the command reduced to true.
  auto args = tarnwick_core::remote::exec_args(pass.machine, pass.env.cloud_dir / "ssh", {"true"});
  std::vector<std::string> argv = {"ssh"};
  argv.insert(argv.end(), args->begin(), args->end());
  run(argv);  // the shared connection, as the pass finds it after its first pass
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // One sample covers all 20 commands, run one after the other, to compare with one whole pass.
    for (int i = 0; i < 20; ++i) run(argv);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report_median(state, us);
}

}  // namespace

// The fixed count gives each benchmark ten samples instead of letting the library choose. Its own
// times print in milliseconds, while median_us is in microseconds.
BENCHMARK(BM_CreationAnchor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Creation)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StatusPassAnchor)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StatusPass)->Unit(benchmark::kMillisecond)->Iterations(10);
