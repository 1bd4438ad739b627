#pragma once
// Environment variables set for the length of a test and put back when it
// ends, also after a failed assertion: the tests of one program share its
// environment, and a later test must find what it started with. Changes go
// through the program's own environment lock, as the program's own do.

#include <platform/environment.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw_test {

class ScopedEnv {
 public:
  using Vars = std::vector<std::pair<std::string, std::string>>;

  ScopedEnv() = default;
  explicit ScopedEnv(const Vars& vars) { set(vars); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) platform::environment::set(it->first, *it->second);
      else platform::environment::unset(it->first);
    }
  }

  void set(const std::string& name, const std::string& value) {
    keep(name);
    platform::environment::set(name, value);
  }
  void set(const Vars& vars) {
    for (const auto& [name, value] : vars) set(name, value);
  }
  void unset(const std::string& name) {
    keep(name);
    platform::environment::unset(name);
  }
  /// Puts the variable back at the end without changing it now (for one the
  /// test itself changes later, such as PATH).
  void keep(const std::string& name) {
    for (const auto& saved : saved_)
      if (saved.first == name) return;
    saved_.emplace_back(name, platform::environment::get(name));
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// The window program's folders inside one temporary folder `home`: HOME,
/// the data, state and Tarnwick folders, tmux's socket folder, and the update
/// check sent to a closed port, which answers at once.
inline ScopedEnv::Vars window_folders(const std::filesystem::path& home) {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_STATE_HOME", (home / "state").string()},
          {"TARNWICK_HOME", (home / "tarnwick").string()},
          {"TMUX_TMPDIR", home.string()},
          {"TARNWICK_UPDATE_HOST", "127.0.0.1:9"}};
}

}  // namespace tw_test
