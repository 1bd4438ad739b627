#pragma once
// What the tests of Pemma's link to Tarnwick share: the golden link files
// both programs' tests read, a file's bytes, a link key and files signed with
// it as Tarnwick signs them, a stand-in for Tarnwick, and the start of the
// real Pemma with the key on its standard input.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <platform/process.hpp>
#include <tarnwick_core/notch_link/notch_link.hpp>

namespace link_test {

// TW_TEST_DATA is "<source>/notch/Pemma/tests/data": four levels up is the source tree.
inline const std::filesystem::path GOLDEN =
    std::filesystem::path(TW_TEST_DATA).parent_path().parent_path().parent_path().parent_path() /
    "crates/tarnwick-core/tests/data/notch_link";

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// The link key of the tests' own Tarnwick.
inline const tarnwick_core::notch_link::LinkKey KEY = [] {
  tarnwick_core::notch_link::LinkKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0xa0 + i);
  return key;
}();

/// Writes `json` into `folder` as Tarnwick writes a feed file: signed with `key`.
inline bool putSigned(const std::filesystem::path& folder, std::string_view name, std::string_view json,
                      const tarnwick_core::notch_link::LinkKey& key = KEY) {
  return tarnwick_core::notch_link::write_signed(key, folder, name, json).has_value();
}

/// A golden file of the link put into `folder`, signed with `KEY`.
inline bool putGolden(const std::filesystem::path& folder, std::string_view name) {
  return putSigned(folder, name, slurp(GOLDEN / name));
}

/// Starts the real Pemma as Tarnwick does: beside `parent` with the feed and
/// inbox folders in `env` and "-AppleLanguages" `lang`, `key` written on its
/// standard input, which is then closed.
inline std::expected<pid_t, platform::process::Error> startLinked(
    std::vector<std::pair<std::string, std::string>> env, pid_t parent, const std::filesystem::path& feed,
    const std::filesystem::path& inbox, const char* lang = "(en)", const tarnwick_core::notch_link::LinkKey& key = KEY) {
  env.emplace_back("TARNWICK_PID", std::to_string(parent));
  env.emplace_back("TARNWICK_PEMMA_FEED", feed.string());
  env.emplace_back("TARNWICK_PEMMA_INBOX", inbox.string());
  platform::process::Command command{.argv = {PEMMA_EXE, "-AppleLanguages", lang}, .env_set = std::move(env)};
  auto child = platform::process::spawn_piped(command, true, false, false);
  if (!child) return std::unexpected(child.error());
  (void)!::write(child->in, key.data(), key.size());
  ::close(child->in);
  return child->pid;
}

/// A stand-in for Tarnwick: a child that sleeps until killed.
struct StandInParent {
  pid_t pid = ::fork();
  StandInParent() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  void kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~StandInParent() {
    if (pid > 0) kill();
  }
};

}  // namespace link_test
