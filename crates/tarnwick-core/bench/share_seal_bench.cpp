// Sealing and opening a share package against the bare loop it is measured
// by: the same file read in 1 MiB pieces, each sealed (or opened) with
// libsodium's XChaCha20-Poly1305 and written. Run side by side; the ratio
// is what counts. TW_SEAL_BENCH_MIB sets the size (1024 by default).

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <platform/files.hpp>
#include <tarnwick_core/share/seal.hpp>

#include "bare_seal.hpp"

namespace {

namespace fs = std::filesystem;
namespace seal = tarnwick_core::share::seal;

struct Files {
  fs::path dir;
  fs::path plain, sealed, out;
  std::size_t size = 0;
  Files() {
    const char* mib = std::getenv("TW_SEAL_BENCH_MIB");
    size = std::size_t(mib ? std::atoi(mib) : 1024) << 20;
    dir = fs::temp_directory_path() / ("tw-seal-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    plain = dir / "plain";
    sealed = dir / "sealed";
    out = dir / "out";
    platform::files::UniqueFd fd(::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    std::string piece(1 << 20, '\0');
    for (std::size_t done = 0; done < size; done += piece.size()) {
      randombytes_buf(piece.data(), piece.size());
      (void)platform::files::write_all(fd.get(), piece);
    }
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Files& files() {
  static Files f;
  return f;
}

tarnwick_core::share::link::ShareKey key() {
  tarnwick_core::share::link::ShareKey k;
  k.bytes.fill(7);
  return k;
}

void BM_Seal(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) {
    platform::files::UniqueFd in(::open(f.plain.c_str(), O_RDONLY));
    platform::files::UniqueFd out(::open(f.sealed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    benchmark::DoNotOptimize(seal::seal(in.get(), out.get(), key()));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
}

// The anchor: read, seal each piece, write.
void BM_BareSealLoop(benchmark::State& state) {
  Files& f = files();
  const auto k = key();
  for (auto _ : state) bare_seal::seal_file(f.plain, f.dir / "bare", k.bytes.data());
  state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
}

void BM_Open(benchmark::State& state) {
  Files& f = files();
  {
    platform::files::UniqueFd in(::open(f.plain.c_str(), O_RDONLY));
    platform::files::UniqueFd out(::open(f.sealed.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    (void)seal::seal(in.get(), out.get(), key());
  }
  for (auto _ : state) {
    platform::files::UniqueFd in(::open(f.sealed.c_str(), O_RDONLY));
    platform::files::UniqueFd out(::open(f.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    benchmark::DoNotOptimize(seal::open(in.get(), out.get(), key()));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
}

// The anchor: read each sealed chunk, open it, write the plaintext.
void BM_BareOpenLoop(benchmark::State& state) {
  Files& f = files();
  const auto k = key();
  bare_seal::seal_file(f.plain, f.dir / "bare", k.bytes.data());
  for (auto _ : state)
    if (!bare_seal::open_file(f.dir / "bare", f.dir / "bare-out", k.bytes.data())) state.SkipWithError("a chunk did not open");
  state.SetBytesProcessed(std::int64_t(state.iterations() * f.size));
}

BENCHMARK(BM_BareSealLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Seal)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareOpenLoop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
