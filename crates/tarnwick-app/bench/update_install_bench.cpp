// Installing a release archive of the three programs (this build's own
// tarnwick, tarnwick-window and pemma, the window with its debug
// information: some hundreds of MB zipped) once it is in the cache: the
// digest and signature check, the zip's check, the unpacking and the swap
// with the old programs kept, beside the anchor run the same way, one after
// the other: `sha256sum`, `openssl pkeyutl -verify -rawin` and `unzip -q -d`
// of the same archive. Goal: at most 1.3 x the anchor.
// TW_UPDATE_BENCH_SMALL=1 zips three copies of `tarnwick` instead (about a
// tenth of the size), for a machine short of disk.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include <platform/process.hpp>
#include <platform/sha256.hpp>
#include <tarnwick_app/update/install.hpp>

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

constexpr const char* VERSION = "9.9.9";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

bool run(std::vector<std::string> argv) {
  platform::process::Command c;
  c.argv = std::move(argv);
  c.timeout = std::chrono::seconds(600);
  auto r = platform::process::run(c);
  return r && r->ok();
}

/// The release, its keys and the installed copy it replaces, made once.
struct World {
  fs::path root, archive, cache, sig, pem, anchor_out;
  updater::Programs programs;
  updater::InstallConfig config;
  tarnwick_core::update::Manifest manifest;
  std::string zip;
  fs::path sources[3];
  bool ok = false;

  World() {
    std::string tmpl = (fs::temp_directory_path() / "update-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    const fs::path built = fs::path(TW_BINARY_DIR);
    const fs::path tarnwick = built / "crates/tarnwick-app/tarnwick";
    const bool small = std::getenv("TW_UPDATE_BENCH_SMALL") != nullptr;
    const fs::path window = small ? tarnwick : built / "crates/tarnwick-app/tarnwick-window";
    const fs::path pemma = small ? tarnwick : built / "notch/Pemma/pemma";
    sources[0] = tarnwick;
    sources[1] = window;
    sources[2] = pemma;
    archive = root / "release.zip";
    // Python's zipfile, deflated, as a release is made.
    if (!run({"python3", "-c",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
              "    z.writestr('tarnwick/VERSION', sys.argv[2] + '\\n')\n"
              "    for name, path in zip(['tarnwick', 'tarnwick-window', 'pemma'], sys.argv[3:]):\n"
              "        z.write(path, 'tarnwick/' + name)\n",
              archive.string(), VERSION, tarnwick.string(), window.string(), pemma.string()}))
      return;
    zip = slurp(archive);
    if (sodium_init() < 0) return;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], signature[crypto_sign_BYTES];
    crypto_sign_keypair(pk, sk);
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(zip.data()), zip.size(), sk);
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, signature, sizeof signature, sodium_base64_VARIANT_ORIGINAL);
    sig = root / "release.sig";
    put(sig, std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
    // The public key as openssl reads it: the SubjectPublicKeyInfo of Ed25519.
    std::string der("\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00", 12);
    der.append(reinterpret_cast<const char*>(pk), sizeof pk);
    char der64[sodium_base64_ENCODED_LEN(44, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(der64, sizeof der64, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    pem = root / "release.pem";
    put(pem, fmt::format("-----BEGIN PUBLIC KEY-----\n{}\n-----END PUBLIC KEY-----\n", der64));
    manifest.version = VERSION;
    manifest.zip_url = "https://example.invalid/release.zip";
    manifest.zip_sha256 = platform::sha256::hex(zip);
    manifest.signature = b64;
    tarnwick_core::update::PublicKey key{};
    std::copy(std::begin(pk), std::end(pk), key.begin());
    config.key = key;
    config.cache = root / "cache";
    config.version = "1.0.0";
    const fs::path installed = root / "installed";
    programs = {installed, installed / "tarnwick", installed / "tarnwick-window", installed / "pemma"};
    anchor_out = root / "anchor";
    ok = true;
  }
  ~World() { fs::remove_all(root); }

  /// The copy as before an update: the old programs (as large as the new
  /// ones: links to the same files) in place, the cache as the download
  /// leaves it (the archive only).
  void reset() {
    fs::remove_all(config.cache);
    fs::remove_all(programs.folder);
    fs::create_directories(programs.folder);
    for (std::size_t i = 0; i < 3; ++i) {
      const fs::path& to = i == 0 ? programs.tarnwick : i == 1 ? programs.window : programs.pemma;
      std::error_code ec;
      fs::create_hard_link(sources[i], to, ec);
      if (ec) fs::copy_file(sources[i], to, ec);
    }
    put(updater::install_paths(config.cache, VERSION).archive, zip);
  }
};

World& world() {
  static World w;
  return w;
}

void BM_InstallDownloaded(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("the release could not be made");
  for (auto _ : state) {
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
    auto r = updater::install_downloaded(w.manifest, w.programs, w.config);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  state.counters["archive_mb"] = double(w.zip.size()) / 1e6;
}

void BM_ShaOpensslUnzipAnchor(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("the release could not be made");
  const std::string z = w.archive.string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(w.anchor_out);
    state.ResumeTiming();
    bool done = run({"sha256sum", z}) &&
                run({"openssl", "pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", w.pem.string(), "-sigfile",
                     w.sig.string(), "-in", z}) &&
                run({"unzip", "-q", "-d", w.anchor_out.string(), z});
    if (!done) state.SkipWithError("the anchor failed");
  }
}

}  // namespace

BENCHMARK(BM_ShaOpensslUnzipAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_InstallDownloaded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
