// What an agent's launch reads from the project and the user's files: the
// Gemini settings that choose its sign-in, a custom agent as stored in the
// settings, the Claude Code settings whose status line the hook settings
// take over, the repository scripts file, and the browser package's manifest
// and lock file. The first byte picks the reader; the rest is its input
// (files of one case are cut at NUL bytes). No crash, no hang; the hook
// settings written are JSON, and an approved scripts file gives the commands
// it holds.

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_core/agent/agent_cli.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/agent_state/hook_settings.hpp>
#include <tarnwick_core/control/control.hpp>
#include <tarnwick_core/agent/gemini_auth.hpp>
#include <tarnwick_core/json/json.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/session/control.hpp>
#include <tarnwick_core/settings/settings.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

namespace tc = tarnwick_core;
namespace fs = std::filesystem;

namespace {

/// The project's ".gemini/settings.json" decides the sign-in.
void read_gemini(std::string_view text) {
  (void)tc::gemini_auth::read_type(text);
  fuzz_support::clear("gemini");
  fuzz_support::write("gemini/project/.gemini/settings.json", text);
  (void)tc::gemini_auth::uses_google_login(fuzz_support::folder() / "gemini/project");
}

/// A custom agent record as the settings hold it, checked and started as the
/// launch does.
void read_custom_agent(std::string_view text) {
  tc::json::Reader r(text);
  auto agent = tc::settings::read_custom_agent(r);
  r.finish();
  if (!r.ok()) return;
  (void)tc::agent_cli::first_word(agent.command);
  if (tc::settings::validate_custom_agent(agent)) return;
  (void)tc::agent::custom_launch_command(agent, "0b7c9a3e-1111-4aaa-8bbb-000000000001", "fix the build",
                                         "tarnwick rule: keep it short");
}

/// The hook settings of a Claude Code start, wrapping the project's (local,
/// shared) and the user's status line; what is written must be JSON.
void write_hook_settings(std::string_view text) {
  auto files = fuzz_support::pieces(text, 3);
  fuzz_support::clear("hooks");
  const char* names[] = {"hooks/project/.claude/settings.local.json", "hooks/project/.claude/settings.json",
                         "hooks/home/.claude/settings.json"};
  for (size_t i = 0; i < files.size(); ++i) fuzz_support::write(names[i], files[i]);
  const auto base = fuzz_support::folder() / "hooks";
  const auto dir = tc::agent_state::hook_dir(base / "state");
  auto written = tc::agent_state::ensure_hook_settings(
      dir, "s1", std::string("tarnwick rule: x"), tc::agent_state::StatusInput{base / "project", base / "home"}, {}, {},
      tc::agent_state::PermissionHook{}, fs::path("/usr/bin/tarnwick"), std::nullopt);
  if (!written) return;
  if (nlohmann::json::parse(fuzz_support::read(*written), nullptr, false).is_discarded())
    fuzz_support::fault("launch", "the hook settings written are not JSON", text);
}

/// The repository's ".tarnwick/config.json", approved by its hash, and the
/// lines a session's pane gets from it.
void read_repo_scripts(std::string_view text) {
  fuzz_support::clear("repo");
  fuzz_support::write(fs::path("repo") / tc::scripts::CONFIG_FILE, text);
  const auto folder = fuzz_support::folder() / "repo";
  auto file = tc::scripts::read_repo_file(folder);
  if (!file || !*file) return;
  auto approved = tc::scripts::read_approved_repo_file(folder, (*file)->hash);
  if (!approved || !*approved || **approved != **file)
    fuzz_support::fault("launch", "the approved scripts file reads otherwise than before", text);
  auto scripts = tc::scripts::effective(*approved, (*file)->hash, std::nullopt);
  if (scripts != (*file)->scripts) fuzz_support::fault("launch", "the approved scripts file does not apply", text);
  const tc::scripts::ScriptEnv env{"/home/ana/src/api", "/home/ana/src/api/.worktrees/fix", "fix", "Fix the build"};
  (void)tc::scripts::setup_line(scripts.setup, env, "claude");
  (void)tc::scripts::run_line(scripts.run, env);
}

/// The browser package's manifest and npm's lock file in the install folder.
void read_browser_package(std::string_view text) {
  auto files = fuzz_support::pieces(text, 2);
  (void)tc::control::installed_at_pin(files[0]);
  (void)tc::control::lock_at_pin(files.back());
  fuzz_support::clear("browser");
  auto prefix = fuzz_support::folder() / "browser";
  auto manifest = tc::control::playwright_package_json(prefix).lexically_relative(fuzz_support::folder());
  fuzz_support::write(manifest, files[0]);
  (void)tc::session::playwright_installed(prefix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (pick % 5) {
    case 0: read_gemini(text); break;
    case 1: read_custom_agent(text); break;
    case 2: write_hook_settings(text); break;
    case 3: read_repo_scripts(text); break;
    case 4: read_browser_package(text); break;
  }
  return 0;
}
