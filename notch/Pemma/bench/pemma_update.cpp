// Installing a 120 MB release archive that is already downloaded: the
// signature checked, the program unpacked from it and swapped in, beside
// `openssl pkeyutl -verify -rawin` of the same archive and signature plus
// `unzip -q` of it. The install goes over an old program of the installed
// one's size (308 MB), which it keeps in previous/. The install should cost
// at most 1.3x the two tools.

#include <Pemma/Updater/UpdateInstall.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <platform/process.hpp>
#include <platform/text.hpp>

#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;

// 120 << 20 is 125,829,120 bytes, a multiple of 8, so the eight-byte fill in Release leaves no
// tail unwritten.
constexpr std::size_t PROGRAM_BYTES = 120u << 20;
constexpr std::size_t OLD_PROGRAM_BYTES = 308u << 20;

// Packs `program` into the zip uncompressed, then writes one signature in two forms: base64 text
// in the .sig file for installArchive, raw bytes in sig.bin for openssl. Standard output carries
// just the public key in hex, which Release reads back, so any extra print here would corrupt the
// key.
constexpr const char* MAKE = R"PY(
import base64, os, stat, sys, zipfile
import nacl.signing
folder = sys.argv[1]
key = nacl.signing.SigningKey(bytes.fromhex("11" * 31 + "2a"))
path = os.path.join(folder, "pemma-linux-x86_64.zip")
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    z.writestr("pemma/VERSION", "9.9.9\n")
    info = zipfile.ZipInfo("pemma/pemma")
    info.external_attr = (stat.S_IFREG | 0o755) << 16
    z.write(os.path.join(folder, "program"), "pemma/pemma")
data = open(path, "rb").read()
signature = key.sign(data).signature
open(path + ".sig", "w").write(base64.b64encode(signature).decode() + "\n")
open(os.path.join(folder, "sig.bin"), "wb").write(signature)
public = key.verify_key.encode()
der = bytes.fromhex("302a300506032b6570032100") + public
open(os.path.join(folder, "pub.pem"), "w").write(
    "-----BEGIN PUBLIC KEY-----\n" + base64.b64encode(der).decode() + "\n-----END PUBLIC KEY-----\n")
print(public.hex())
)PY";

// The files both benchmarks work on, in a temporary home. An empty publicKey means the script
// failed, and each benchmark checks for that before it starts.
struct Release {
  tw_test::TempHome dir;
  std::string publicKey;
  fs::path zip() const { return dir.path() / "pemma-linux-x86_64.zip"; }

  Release() {
    std::vector<char> program(PROGRAM_BYTES);
    // The fixed seed gives the same program bytes on every run.
    std::mt19937_64 random(11);
    for (std::size_t i = 0; i + 8 <= program.size(); i += 8) {
      const auto v = random();
      std::memcpy(program.data() + i, &v, 8);
    }
    // The unnamed stream closes at the end of this statement, so the whole program is on disk
    // before the script reads it.
    std::ofstream(dir.path() / "program", std::ios::binary).write(program.data(), std::streamsize(program.size()));
    std::ofstream old(dir.path() / "old-program", std::ios::binary);
    // Repeats the program's bytes until the old size is reached: two full writes of 120 MB, then
    // the remaining 68 MB.
    for (std::size_t done = 0; done < OLD_PROGRAM_BYTES; done += program.size())
      old.write(program.data(), std::streamsize(std::min(program.size(), OLD_PROGRAM_BYTES - done)));
    std::ofstream(dir.path() / "make.py") << MAKE;
    auto made = platform::process::run({.argv = {"/usr/bin/python3", (dir.path() / "make.py").string(), dir.path().string()},
                                        .timeout = std::chrono::seconds(300)});
    if (made && made->ok()) publicKey = std::string(platform::text::trim(made->out));
    // copy_file creates no folders, so the install's target folder has to exist beforehand.
    fs::create_directories(dir.path() / "prefix/bin");
  }
};

const Release& release() {
  static Release r;
  return r;
}

std::string slurp(const fs::path& p) {
  // Opening at the end makes tellg the file's size. A file that won't open gives -1, which is
  // raised to 0, so the result is an empty string.
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  std::string bytes(std::size_t(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), std::streamsize(bytes.size()));
  return bytes;
}

void PemmaInstall(benchmark::State& state) {
  const Release& r = release();
  if (r.publicKey.empty()) return state.SkipWithError("the release could not be made");
  pemma::UpdateInstallSetup setup;
  setup.program = r.dir.path() / "prefix/bin/pemma";
  setup.cache = r.dir.path() / "cache";
  setup.publicKeyHex = r.publicKey;
  const std::string signature = slurp(r.zip().string() + ".sig");
  for (auto _ : state) {
    // Putting the old program back copies 308 MB, which is kept out of the measured time.
    state.PauseTiming();
    // copy_file refuses an existing target, so the program left by the previous pass goes first;
    // on the first pass there is nothing to remove and that is no error.
    fs::remove(setup.program);
    fs::copy_file(r.dir.path() / "old-program", setup.program);
    state.ResumeTiming();
    // Read inside the timed part, since openssl and unzip also read the archive from disk.
    const std::string archive = slurp(r.zip());
    // The version equals the text the script puts in pemma/VERSION.
    auto done = pemma::installArchive(archive, signature, "9.9.9", setup);
    if (!done) return state.SkipWithError(done.error().detail.c_str());
  }
}
BENCHMARK(PemmaInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void OpensslVerifyAndUnzip(benchmark::State& state) {
  const Release& r = release();
  if (r.publicKey.empty()) return state.SkipWithError("the release could not be made");
  const fs::path out = r.dir.path() / "unzipped";
  for (auto _ : state) {
    auto verified = platform::process::run(
        {.argv = {"openssl", "pkeyutl", "-verify", "-pubin", "-inkey", (r.dir.path() / "pub.pem").string(), "-rawin",
                  "-in", r.zip().string(), "-sigfile", (r.dir.path() / "sig.bin").string()},
         .timeout = std::chrono::seconds(300)});
    if (!verified || !verified->ok()) return state.SkipWithError("openssl did not verify");
    // From the second pass on the files already exist; -o overwrites them without asking.
    auto unzipped = platform::process::run(
        {.argv = {"unzip", "-q", "-o", r.zip().string(), "-d", out.string()}, .timeout = std::chrono::seconds(300)});
    if (!unzipped || !unzipped->ok()) return state.SkipWithError("unzip failed");
  }
}
// Wall time is what counts here: the work happens in child processes, outside this process's own
// CPU time.
BENCHMARK(OpensslVerifyAndUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
