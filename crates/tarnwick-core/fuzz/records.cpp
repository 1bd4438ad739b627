// Files that reach the program from outside and are read as records: a
// plug-in folder's manifests and content, a project's scripts file, the
// settings files that hold a status line (read at an agent's launch),
// permission-request files, the incident log and the backups list. The first
// byte picks the reader; the rest is its input. No crash, no hang.

#include <tarnwick_core/store/incidents.hpp>
#include <tarnwick_core/hooks/permission.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include <tarnwick_core/quota/statusline.hpp>
#include <tarnwick_core/scripts/scripts.hpp>
#include <tarnwick_core/store/state.hpp>
#include <tarnwick_core/store/store.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

namespace tc = tarnwick_core;

namespace {

/// The input cut at NUL bytes into the files of a plug-in folder.
tc::plugin::FileMap plugin_files(std::string_view text) {
  static constexpr std::string_view NAMES[] = {
      ".claude-plugin/plugin.json", ".mcp.json", "hooks/hooks.json", "skills/review/SKILL.md",
      "commands/fix.md",            "agents/helper.md", "README.md"};
  tc::plugin::FileMap files;
  for (std::string_view name : NAMES) {
    auto nul = text.find('\0');
    files.emplace(std::string(name), std::string(text.substr(0, nul)));
    if (nul == text.npos) break;
    text.remove_prefix(nul + 1);
  }
  return files;
}

void read_plugin(std::string_view text, bool from_project) {
  auto plugin = tc::plugin::parse_plugin("/home/ana/.tarnwick/plugins/demo", from_project, plugin_files(text));
  if (plugin) (void)tc::plugin::review(*plugin);
}

void read_permission(std::string_view text) {
  const auto hooks = fuzz_support::folder() / "permission";
  const std::string session = "s1", id = "0123456789abcdef";
  fuzz_support::clear("permission");
  auto rel = [&](const std::filesystem::path& p) { return p.lexically_relative(fuzz_support::folder()); };
  fuzz_support::write(rel(tc::permission::request_path(hooks, session, id)), text);
  fuzz_support::write(rel(tc::permission::alive_path(hooks, session, id)), "");
  if (auto queue = tc::permission::read_queue(hooks, session, std::chrono::system_clock::now()))
    for (const auto& request : queue->requests) (void)tc::permission::describe_parts(request);
}

void read_incidents(std::string_view text) {
  auto path = fuzz_support::write("incidents.jsonl", text);
  (void)tc::incidents::newest_lines(path, 5);
  (void)tc::incidents::report(path, 5);
  (void)tc::incidents::sanitize(text, std::string("/home/ana"));
  (void)tc::incidents::strip_ansi(text);
}

void read_backups(std::string_view text) {
  fuzz_support::clear("store");
  static const std::string empty_state = *tc::store::serialise(tc::store::State{});
  auto state = fuzz_support::write("store/state.json", empty_state);
  fuzz_support::write("store/backups/state-20260101T000000.000.json", text);
  fuzz_support::write("store/backups/state-20260101T000000.000-2.json", empty_state);
  if (auto store = tc::store::Store::load_from(state)) (void)store->list_backups();
  (void)tc::store::stamp_order_key(text);
}

void read_status_line(std::string_view text) {
  fuzz_support::clear("launch");
  auto cwd = fuzz_support::folder() / "launch/project";
  fuzz_support::write("launch/home/.claude/settings.json", text);
  auto line = tc::quota::statusline::effective_status_line(cwd, fuzz_support::folder() / "launch/home");
  if (line) (void)tc::quota::statusline::wrapped_status_line(*line, "/x/statusline.sh", "/x/quota.json");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (pick % 7) {
    case 0: read_plugin(text, false); break;
    case 1: read_plugin(text, true); break;
    case 2: (void)tc::scripts::parse(text); break;
    case 3: read_status_line(text); break;
    case 4: read_permission(text); break;
    case 5: read_incidents(text); break;
    case 6: read_backups(text); break;
  }
  return 0;
}
