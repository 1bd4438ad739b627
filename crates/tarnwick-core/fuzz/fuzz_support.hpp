#pragma once
// What the fuzz targets share: the report of a broken property, the safety
// floor's environment of a made-up machine, and a private scratch folder for
// readers that take a path (the input is written to a file there first).

#include <tarnwick_core/safety/policy_floor.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

/// Reports a broken property with the start of the input and aborts, which
/// libFuzzer records as a crash.
[[noreturn]] inline void fault(const char* target, const char* what, std::string_view input) {
  std::fprintf(stderr, "%s: %s\ninput: %.*s\n", target, what, int(std::min<size_t>(input.size(), 2000)), input.data());
  std::abort();
}

/// The worktree the hooks and the floor are run for.
inline const std::filesystem::path WORKTREE = "/home/ana/src/api/.worktrees/fix";

/// Home "/home/ana", every folder on branch "main", the session's worktree
/// WORKTREE (no git is run).
inline const tarnwick_core::policy_floor::FloorEnv& floor_env() {
  static const tarnwick_core::policy_floor::FloorEnv env{
      .home = std::filesystem::path("/home/ana"),
      .current_branch = [](const std::filesystem::path&) -> std::optional<std::string> { return "main"; },
      .worktree = WORKTREE,
  };
  return env;
}

/// The scratch folder, made once per process under the temporary folder and
/// removed when the process exits normally (libFuzzer's fork mode starts a
/// process for every job).
inline const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string name = (std::filesystem::temp_directory_path() / "tarnwick-fuzz-XXXXXX").string();
    if (!::mkdtemp(name.data())) std::abort();
    return std::filesystem::path(name);
  }();
  // Registered after `dir` is made, so it runs before `dir` is destroyed.
  static const bool removed_at_exit = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder(), ec);
  }) == 0;
  (void)removed_at_exit;
  return dir;
}

/// Writes `bytes` to `path` (absolute, or relative to the scratch folder),
/// making its parents, and returns the absolute path.
inline std::filesystem::path write(const std::filesystem::path& path, std::string_view bytes) {
  auto full = folder() / path;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
  return full;
}

/// A whole file's bytes (none when it cannot be read).
inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The input cut at NUL bytes into at most `n` pieces (the last keeps the rest).
inline std::vector<std::string_view> pieces(std::string_view text, size_t n) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    auto nul = text.find('\0');
    if (nul == text.npos) break;
    out.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  out.push_back(text);
  return out;
}

/// Removes `rel` under the scratch folder with everything in it.
inline void clear(const std::filesystem::path& rel) {
  std::error_code ec;
  std::filesystem::remove_all(folder() / rel, ec);
}

}  // namespace fuzz_support
