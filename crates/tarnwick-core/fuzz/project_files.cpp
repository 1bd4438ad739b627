// Files in a project's folder that a launch, or a session's progress, reads:
// the computer-control files a launch overwrites only when they carry our
// marker (and sweeps when they name the session), git's exclude file it adds
// lines to, the session's plan files, and plug-in folders as they lie on the
// disk. The first byte picks the case; the rest is its input, cut at NUL
// bytes where a case takes several pieces. No crash, no hang; an exclude line
// is added once, a marked file is removed exactly when it names the session,
// and a plan written from typed items reads back as those items.

#include <tarnwick_core/control/control.hpp>
#include <tarnwick_core/plugin/plugin.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/session/remove.hpp>
#include <tarnwick_core/session/worktree.hpp>

#include <platform/utf8.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

namespace tc = tarnwick_core;
namespace fs = std::filesystem;

namespace {

const std::string SESSION = "0b7c9a3e-1111-4aaa-8bbb-000000000001";

/// A control file in the project: ours or not, removed by the sweep exactly
/// when its marker names this session.
void sweep_control_file(std::string_view text, unsigned which) {
  (void)tc::control::is_ours(text);
  fuzz_support::clear("control");
  const auto project = fuzz_support::folder() / "control";
  const auto files = tc::control::project_files(project);
  const auto& file = files[which % files.size()];
  fuzz_support::write(file.lexically_relative(fuzz_support::folder()), text);
  auto mark = tc::control::mark_text(platform::utf8::lossy(text));
  auto owner = mark ? tc::control::marked_session(*mark) : std::nullopt;
  bool expect_removed = owner && *owner == SESSION;
  if (!tc::session::remove_marked_files(project, SESSION, {}))
    fuzz_support::fault("project_files", "the sweep of marked files failed", text);
  std::error_code ec;
  if (fs::exists(file, ec) == expect_removed)
    fuzz_support::fault("project_files", "the sweep removed a file not marked for the session, or kept one", text);
}

/// git's exclude file: a line is added once, whatever the file held.
void add_exclude(std::string_view text) {
  auto parts = fuzz_support::pieces(text, 2);
  std::string_view line = parts.size() == 2 ? parts[1] : "/.cursor/mcp.json";
  // The lines a launch adds: one path pattern, no line break, no white space
  // at either end (the file's lines are compared without it).
  constexpr std::string_view blank = " \t\r\n\v\f";
  if (line.empty() || line.find('\n') != line.npos || blank.find(line.front()) != blank.npos ||
      blank.find(line.back()) != blank.npos)
    return;
  fuzz_support::clear("exclude");
  auto file = fuzz_support::write("exclude/info/exclude", parts[0]);
  if (!tc::session::add_exclude_line(file, line)) return;
  std::string once = fuzz_support::read(file);
  if (!tc::session::add_exclude_line(file, line) || fuzz_support::read(file) != once)
    fuzz_support::fault("project_files", "an exclude line is added twice", text);
}

/// The plans folder of a session: its own plan and another one.
void read_plans(std::string_view text) {
  auto files = fuzz_support::pieces(text, 2);
  (void)tc::progress::parse_checklist(files[0]);
  fuzz_support::clear("plans");
  fuzz_support::write("plans/docs/plans/fix-build-" + SESSION.substr(0, 8) + ".md", files[0]);
  if (files.size() == 2) fuzz_support::write("plans/docs/plans/older.md", files[1]);
  (void)tc::progress::pick_plan(fuzz_support::folder() / "plans/docs/plans", SESSION);
  // A new session's plan from the lines the user typed reads back as them.
  auto items = tc::progress::normalize_items(files.back());
  auto plan = tc::progress::parse_checklist(tc::progress::plan_file("Fix the build", items, "2026-01-01"));
  bool same = plan.items.size() == items.size();
  for (size_t i = 0; same && i < items.size(); ++i) same = plan.items[i].text == items[i];
  if (!same) fuzz_support::fault("project_files", "a new plan does not read back as its items", text);
}

/// Plug-in folders in the user's and the project's plug-ins folders, as
/// pieces "path", "content", ...; the first path part names the plug-in and
/// its first byte chooses the folder (odd: the project's).
void load_plugins(std::string_view text) {
  fuzz_support::clear("plugins");
  const auto base = fuzz_support::folder() / "plugins";
  const auto user = base / "user", project = base / "project";
  auto parts = fuzz_support::pieces(text, 64);
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    const fs::path rel{std::string(parts[i])};
    bool usable = !parts[i].empty() && rel.is_relative();
    for (const auto& c : rel) usable = usable && !c.empty() && c != "." && c != "..";
    if (!usable) continue;
    const bool in_project = static_cast<unsigned char>(parts[i][0]) % 2;
    fs::path full = (in_project ? project / ".tarnwick" : user) / "plugins" / rel;
    std::error_code ec;
    fs::create_directories(full.parent_path(), ec);
    if (ec) continue;
    std::ofstream(full, std::ios::binary | std::ios::trunc).write(parts[i + 1].data(), std::streamsize(parts[i + 1].size()));
    if (!parts[i + 1].empty() && parts[i + 1][0] == '#') ::chmod(full.c_str(), 0755);
  }
  auto found = tc::plugin::discover(user, project);
  tc::plugin::Trust user_trust, project_trust;
  for (const auto& p : found.plugins) (p.from_project ? project_trust : user_trust)[p.name] = p.hash;
  std::vector<tc::plugin::Plugin> copies;
  for (const auto& p : found.plugins) {
    (void)tc::plugin::review(p);
    auto copy = tc::plugin::cached_copy(p, base / "cache");
    if (copy && *copy) copies.push_back(std::move(**copy));
  }
  for (auto agent : {tc::model::Agent::ClaudeCode, tc::model::Agent::Codex}) {
    (void)tc::plugin::for_launch(agent, found, user_trust, project_trust);
    (void)tc::plugin::launch_parts(agent, copies);
  }
  // The cache's copies are read-only; make them removable again.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(base / "cache", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (pick % 4) {
    case 0: sweep_control_file(text, pick / 4); break;
    case 1: add_exclude(text); break;
    case 2: read_plans(text); break;
    case 3: load_plugins(text); break;
  }
  return 0;
}
