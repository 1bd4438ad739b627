#pragma once
// Fake agent programs for the session tests: each writes its arguments and
// its working folder to "$FAKE_AGENT_LOG/<name>.args" and ends. Also a hook
// writer that puts an empty settings file in place of the real one.

#include <stdlib.h>

#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include <tarnwick_core/session/launch_inputs.hpp>
#include "session_fixture.hpp"

namespace session_test {

inline constexpr const char* FAKE_AGENT = R"(#!/bin/sh
name=$(basename "$0")
printf '%s\n' "$@" > "$FAKE_AGENT_LOG/$name.args.tmp"
printf '%s\n' "$PWD" >> "$FAKE_AGENT_LOG/$name.args.tmp"
mv "$FAKE_AGENT_LOG/$name.args.tmp" "$FAKE_AGENT_LOG/$name.args"
)";

/// Writes the fakes `names` into `bin` and puts `bin` first on PATH before
/// `rest_of_path`, here and (through the home's profile, which the panes'
/// login shells read after /etc/profile) inside tmux; the fakes log into `log`.
inline void install_fake_agents(const fs::path& bin, const fs::path& log, const fs::path& home,
                                std::initializer_list<const char*> names, const std::string& rest_of_path) {
  fs::create_directories(bin);
  fs::create_directories(log);
  for (const char* name : names) {
    write_file(bin / name, FAKE_AGENT);
    fs::permissions(bin / name, fs::perms::owner_all);
  }
  setenv("PATH", (bin.string() + ":" + rest_of_path).c_str(), 1);
  setenv("FAKE_AGENT_LOG", log.c_str(), 1);
  write_file(home / ".profile", "PATH='" + bin.string() + "':$PATH\nexport PATH\n");
}

/// Replaces the hook settings writer with one that writes "{}".
inline void use_empty_hook_settings() {
  tarnwick_core::session::set_hook_writer(
      [](const tarnwick_core::session::HookRequest& r) -> std::expected<fs::path, std::pair<fs::path, std::string>> {
        fs::path p = r.state_dir / "hooks" / (r.session_id + ".json");
        write_file(p, "{}");
        return p;
      });
}

}  // namespace session_test
