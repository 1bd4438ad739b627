// "Create link" and "Import from Link…" for a worktree of 300 MB in 20,000
// files with 2,000 of them changed, against the local relay, beside the sum
// of their anchors run on the same data and relay:
// - create: `git bundle create` of a snapshot of the change, `tar czf` of the
//   package, the bare seal loop, and `curl -T` of each part (with the
//   reservation and completion calls);
// - import: `curl` GET of the blob, the bare open loop, `bsdtar -xzf`,
//   `sha256sum` of the members and `git fetch` of the bundle.
// Goal: each at most 1.3 times its anchors. TW_LINK_BENCH_MB and
// TW_LINK_BENCH_FILES scale the worktree down for a quick look.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <tarnwick_app/share/link_loader.hpp>
#include <tarnwick_core/share/import.hpp>
#include <tarnwick_core/share/manifest.hpp>
#include <tarnwick_core/share/snapshot.hpp>

#include "../../tarnwick-core/bench/bare_seal.hpp"
#include "../tests/share_relay_fixture.hpp"

namespace fs = std::filesystem;
namespace ll = tarnwick::link_loader;

namespace {

// The variable wins whenever it is set, and the fallback serves only when it is absent. The text
// is read as a plain decimal number, so TW_LINK_BENCH_MB=30 gives 30.
std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::size_t(std::atoll(v)) : fallback;
}

// Runs a shell script for the anchors and the setup and returns its standard output. A failure to
// start, a timeout or a failing script prints the script with its error and returns an empty
// string, so a caller that needs the result has to look at the text.
std::string sh(const std::string& script, const std::vector<std::string>& args = {}) {
  platform::process::Command c;
  // With -e the script stops at its first failing command. The last "sh" fills $0, so that args
  // start at $1 and paths reach the script without being quoted into it.
  c.argv = {"sh", "-ec", script, "sh"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.timeout = std::chrono::seconds(1200);
  auto r = platform::process::run(c);
  if (!r || !r->ok()) {
    fmt::print(stderr, "anchor failed: {}\n{}\n", script, r ? r->err : r.error().text());
    return {};
  }
  return r->out;
}

// Fills a text from a xorshift generator, so the same size and seed give the same bytes on every
// run and each file index gets its own content. The added constant keeps the state from being zero
// for seed 0, where the shifts would yield zero for ever.
std::string text_of(std::size_t size, std::uint64_t seed) {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 \n";
  std::string s(size, ' ');
  std::uint64_t x = seed * 2654435761u + 88172645463325252ull;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // The alphabet has 26 + 26 + 10 letters and digits plus a space and a newline, 64 in all, so
    // the index never reaches the closing NUL. Each byte thus carries about 6 bits, which leaves
    // gzip something to compress.
    c = ALPHABET[x % 64];
  }
  return s;
}

// The data all four benchmarks share: a bare origin, the sender's clone with its uncommitted
// change, the receiver's clone and a scratch folder, all below one temporary root, and the relay
// both sides talk to.
struct World {
  share_test::ShareRelay relay;
  fs::path root, origin, work, recv, scratch;
  std::string base_sha;
  // The order matters: the base is committed and pushed before the files change, so origin/main is
  // the state without the change, and the receiver is cloned after the push, so it holds the base
  // commit that the bundle builds on.
  World() {
    relay.use();
    std::string tmpl = (fs::temp_directory_path() / "share-link-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    origin = root / "origin.git";
    work = root / "work";
    recv = root / "recv";
    scratch = root / "scratch";
    fs::create_directories(scratch);
    const std::size_t files = env_size("TW_LINK_BENCH_FILES", 20000);
    // Megabytes become bytes by the shift and are shared out evenly, the remainder dropped: 300 <<
    // 20 is 314,572,800, which over 20,000 files gives 15,728 bytes each.
    const std::size_t each = (env_size("TW_LINK_BENCH_MB", 300) << 20) / files;
    sh("git init -q --bare -b main \"$1\"; git clone -q \"$1\" \"$2\"", {origin.string(), work.string()});
    for (std::size_t i = 0; i < files; ++i) {
      // Fifty files go to a module and twenty modules to a package: file 12345 lands in
      // pkg12/mod006, as 12345 / 50 is 246 and 246 % 20 is 6. The loop that changes files must
      // build the same paths.
      const fs::path p = work / fmt::format("pkg{:02}/mod{:03}/f{:05}.txt", i / 1000, (i / 50) % 20, i);
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text_of(each, i);
    }
    sh("cd \"$1\"; git checkout -q -B main; git add -A; git -c user.name=b -c user.email=b@b commit -q -m base;"
       "git push -q -u origin main; git checkout -q -b feat",
       {work.string()});
    // Steps evenly through the files: 20,000 files give a step of 10 and 2,000 changes. Below
    // 2,000 files the quotient is 0, and the step of 1 changes every file.
    for (std::size_t i = 0; i < files; i += files / 2000 ? files / 2000 : 1) {
      const fs::path p = work / fmt::format("pkg{:02}/mod{:03}/f{:05}.txt", i / 1000, (i / 50) % 20, i);
      std::ofstream(p, std::ios::binary | std::ios::app) << "changed by the session\n";
    }
    sh("git clone -q \"$1\" \"$2\"", {origin.string(), recv.string()});
    // Both sides start alike: the index no longer racy (its entries older
    // than itself by more than a second) and the files in the page cache.
    sh("sleep 2; cd \"$1\"; git update-index -q --refresh || true; git ls-files -z | xargs -0 cat > /dev/null",
       {work.string()});
    base_sha = sh("git -C \"$1\" rev-parse origin/main", {work.string()});
  }
  // The body runs before the members are destroyed, so the folder goes while the relay object
  // still exists.
  ~World() { fs::remove_all(root); }

  /// A fresh clone to import into, so that every fetch brings the objects.
  void fresh_recv() const {
    // The old clone has to go first, since git refuses to clone into a folder that is not empty.
    fs::remove_all(recv);
    sh("git clone -q \"$1\" \"$2\"", {origin.string(), recv.string()});
  }

  // The job for one link: a two-turn conversation and the worktree's change on feat against
  // origin/main. Its links file must be the one drop_link names.
  ll::UploadJob upload() const {
    ll::UploadJob job;
    job.request.session_name = "Bench";
    job.request.created_at = "2026-05-01T09:30:00Z";
    job.request.turns = {{tarnwick_core::handoff::Role::User, "change the files"}, {tarnwick_core::handoff::Role::Agent, "done"}};
    job.request.git = tarnwick_core::share::exporting::GitSource{work.string(), "origin/main", "feat"};
    job.name = "Bench";
    job.links = root / "links.json";
    return job;
  }
  ll::Context context() const {
    ll::Context c;
    c.scratch_base = scratch;
    return c;
  }
};

// Built at the first call, which each benchmark makes before its timed loop, so making the files
// costs once and is never measured.
World& world() {
  static World W;
  return W;
}

const std::atomic<bool> NEVER{false};

// Turns the error into text for SkipWithError. An upload job has to yield the Uploaded
// alternative, as std::get throws on another one.
std::expected<ll::Uploaded, std::string> create_link(World& w) {
  auto made = ll::run(w.upload(), NEVER, [](const ll::Progress&) {}, w.context());
  if (!made) return std::unexpected(made.error().to_string());
  return std::get<ll::Uploaded>(*made);
}

void drop_link(World& w, const std::string& id) {
  (void)ll::run(ll::DeleteJob{id, w.root / "links.json"}, NEVER, [](const ll::Progress&) {}, w.context());
}

// The snapshot's objects are written by whichever side runs first; one
// link made before either is measured puts both on the same footing.
void warm_up(World& w) {
  // The static's initializer makes the link once per process, whichever create benchmark comes
  // first. A failure here is passed over, and the measured run then reports its own.
  static const bool DONE = [&] {
    if (auto up = create_link(w)) drop_link(w, up->link.id);
    return true;
  }();
  (void)DONE;
}

void BM_CreateLink(benchmark::State& state) {
  World& w = world();
  warm_up(w);
  for (auto _ : state) {
    auto up = create_link(w);
    // Deleting the link stays out of the timing, and each link is gone before the next one is
    // made.
    state.PauseTiming();
    if (!up) state.SkipWithError(up.error().c_str());
    else drop_link(w, up->link.id);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The relay's calls as curl makes them.
constexpr const char* CURL_UPLOAD = R"SH(
host="$1"; ca="$2"; sealed="$3"; parts="$4"
size=$(stat -c %s "$sealed")
answer=$(curl -sS --cacert "$ca" -X POST -H 'Content-Type: application/json' -d "{\"size\":$size}" "https://$host/v1/shares")
id=$(printf '%s' "$answer" | sed 's/.*"id": *"\([^"]*\)".*/\1/')
token=$(printf '%s' "$answer" | sed 's/.*"owner_token": *"\([^"]*\)".*/\1/')
rm -rf "$parts"; mkdir "$parts"
split -b 5242880 -d -a 5 "$sealed" "$parts/p"
n=1
for p in "$parts"/p*; do
  curl -sS --cacert "$ca" -T "$p" -H "Authorization: Bearer $token" "https://$host/v1/shares/$id/parts/$n" > /dev/null
  n=$((n+1))
done
curl -sS --cacert "$ca" -X POST -H "Authorization: Bearer $token" "https://$host/v1/shares/$id/complete" > /dev/null
rm -rf "$parts"
printf '%s %s' "$id" "$token"
)SH";

// Does the create steps with plain tools, one after the other: snapshot and bundle, tar, seal,
// upload. Reading the id and token back and deleting the share are not timed.
void BM_CreateLinkAnchors(benchmark::State& state) {
  World& w = world();
  warm_up(w);
  const fs::path a = w.root / "anchor";
  const auto key = tarnwick_core::share::link::ShareKey::generate();
  for (auto _ : state) {
    fs::create_directories(a);
    // git stash create makes a commit of the uncommitted change and leaves the worktree alone. The
    // bundle needs a named ref, hence the temporary one, and ^origin/main keeps the base's objects
    // out.
    sh("cd \"$1\"; snap=$(git stash create); git update-ref refs/bench/snap \"$snap\";"
       "git bundle create -q \"$2/code.bundle\" refs/bench/snap ^origin/main; git update-ref -d refs/bench/snap;"
       "printf 'conversation' > \"$2/context.md\"; printf '{}' > \"$2/manifest.json\";"
       "tar czf \"$2/package.tar.gz\" -C \"$2\" manifest.json context.md code.bundle",
       {w.work.string(), a.string()});
    bare_seal::seal_file(a / "package.tar.gz", a / "sealed", key->bytes.data());
    // The script cuts the sealed file into parts of 5,242,880 bytes, so 12 MiB go up as parts 1 to
    // 3, and prints the id and the token with one space between them.
    const std::string made = sh(CURL_UPLOAD, {w.relay.host(), w.relay.cert().string(), (a / "sealed").string(), (a / "parts").string()});
    state.PauseTiming();
    const auto space = made.find(' ');
    // No space means sh returned nothing. Otherwise "abc tok" has its space at 3, so the id is the
    // first 3 characters and the token starts at 4.
    if (space == std::string::npos) state.SkipWithError("the anchor upload failed");
    else
      sh("curl -sS --cacert \"$2\" -X DELETE -H \"Authorization: Bearer $4\" \"https://$1/v1/shares/$3\" > /dev/null",
         {w.relay.host(), w.relay.cert().string(), made.substr(0, space), made.substr(space + 1)});
    fs::remove_all(a);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateLinkAnchors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The link the import benchmarks download, made once.
const ll::Uploaded& shared_link() {
  // Stays on the relay for both import benchmarks. Without it neither has anything to download, so
  // a failure ends the program.
  static const ll::Uploaded UP = [] {
    auto up = create_link(world());
    if (!up) {
      fmt::print(stderr, "no link: {}\n", up.error());
      std::abort();
    }
    return *up;
  }();
  return UP;
}

// Times the whole way in: download, opening the package, verifying the bundle and fetching it into
// a clone that has only the base.
void BM_ImportFromLink(benchmark::State& state) {
  World& w = world();
  const ll::Uploaded& up = shared_link();
  for (auto _ : state) {
    state.PauseTiming();
    w.fresh_recv();
    state.ResumeTiming();
    auto got = ll::run(ll::DownloadJob{up.link}, NEVER, [](const ll::Progress&) {}, w.context());
    if (!got) {
      state.SkipWithError(got.error().to_string().c_str());
      break;
    }
    const auto& downloaded = std::get<ll::Downloaded>(*got);
    auto inspected = tarnwick_core::share::importing::inspect(downloaded.package);
    if (!inspected || !inspected->manifest.git) {
      state.SkipWithError("the package did not open");
      break;
    }
    const std::string& ref = inspected->manifest.git->bundle_ref;
    // A copy, which outlives the move of inspected below. The reference ref points into the
    // manifest and does not.
    const std::string id = ref.substr(tarnwick_core::share::manifest::SHARE_REF_PREFIX.size());
    const fs::path bundle = inspected->staging->path() / tarnwick_core::share::manifest::BUNDLE;
    namespace snap = tarnwick_core::share::snapshot;
    // The fetch runs only if the bundle verifies. The bundle lies in the staging folder, so
    // inspected has to live until the fetch is done.
    if (!snap::bundle_verify(w.recv, bundle) || !snap::bundle_fetch(w.recv, bundle, ref, id))
      state.SkipWithError("the bundle did not come in");
    state.PauseTiming();
    (void)snap::delete_import_ref(w.recv, id);
    { auto gone = std::move(*inspected); }  // its staging folder goes
    // Each pass downloads anew, so its folder goes before the next one, outside the timing.
    fs::remove_all(downloaded.folder);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ImportFromLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The curl download and the opening use two files: the relay's blob is only fetched, while the
// bare loop opens its own sealing of the same package, made once before the timing.
void BM_ImportFromLinkAnchors(benchmark::State& state) {
  World& w = world();
  const fs::path a = w.root / "anchor-in";
  const auto key = tarnwick_core::share::link::ShareKey::generate();
  // The same package as the link carries, sealed by the bare loop.
  fs::create_directories(a);
  {
    auto got = ll::run(ll::DownloadJob{shared_link().link}, NEVER, [](const ll::Progress&) {}, w.context());
    if (!got) {
      state.SkipWithError("no package to measure with");
      return;
    }
    // Sealed with the key that open_file gets in the loop; another key would not open it.
    bare_seal::seal_file(std::get<ll::Downloaded>(*got).package, a / "bare-sealed", key->bytes.data());
    fs::remove_all(std::get<ll::Downloaded>(*got).folder);
  }
  const std::string id = shared_link().link.id;
  for (auto _ : state) {
    state.PauseTiming();
    w.fresh_recv();
    state.ResumeTiming();
    sh("curl -sS --cacert \"$2\" -o \"$4/blob\" \"https://$1/v1/shares/$3/blob\"", {w.relay.host(), w.relay.cert().string(), id, a.string()});
    if (!bare_seal::open_file(a / "bare-sealed", a / "package", key->bytes.data())) state.SkipWithError("did not open");
    // Hashes the unpacked members, then fetches the bundle into refs of the benchmark's own.
    // fetch.fsckObjects makes git check the objects as they arrive.
    sh("mkdir -p \"$1/x\"; bsdtar -xzf \"$1/package\" -C \"$1/x\"; sha256sum \"$1\"/x/* > /dev/null;"
       "git -C \"$2\" -c fetch.fsckObjects=true fetch -q --no-tags \"$1/x/code.bundle\" \"+refs/tarnwick/share/*:refs/bench/in/*\"",
       {a.string(), w.recv.string()});
    state.PauseTiming();
    // Clears what a pass wrote and keeps bare-sealed, which the next pass opens again.
    sh("rm -rf \"$1/x\" \"$1/blob\" \"$1/package\"", {a.string()});
    state.ResumeTiming();
  }
  fs::remove_all(a);
}
BENCHMARK(BM_ImportFromLinkAnchors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
