/*
 * Does the share window's slow jobs on worker threads. A request moves its job into a task, where
 * run works from the job alone and touches no loader state. A load gathers turns, secrets and code
 * facts into one shared object, while an export answers with the path it wrote. Results wait in
 * the pending list until take collects them.
 */
#include <tarnwick_app/share/share_loader.hpp>

#include <system_error>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_core/share/snapshot.hpp>

namespace tarnwick::share_loader {

namespace {
using platform::lang::tr;
namespace scan = tarnwick_core::share::scan;
}  // namespace

std::vector<std::vector<SecretKind>> secrets_of(const std::vector<tarnwick_core::handoff::Turn>& turns) {
  // One slot per turn, filled by the scan's turn index: a turn without matches keeps an empty
  // slot, so entry i of the result belongs to turn i.
  std::vector<std::vector<scan::Match>> per_turn(turns.size());
  for (auto& [index, match] : scan::scan_turns(turns)) per_turn[index].push_back(match);
  std::vector<std::vector<SecretKind>> out;
  out.reserve(turns.size());
  for (const auto& matches : per_turn) out.push_back(scan::kinds_of(matches));
  return out;
}

Code code_of(const CodeSource& source) {
  if (std::holds_alternative<NoGit>(source))
    return std::string(tr("The project has no git: only the conversation travels.",
                          "El proyecto no tiene git: solo viaja la conversación."));
  if (std::holds_alternative<NoWorktree>(source))
    return std::string(tr("The session has no worktree: only the conversation travels.",
                          "La sesión no tiene worktree: solo viaja la conversación."));
  const Worktree& w = std::get<Worktree>(source);
  // With an error code the check does not throw; a path that cannot be examined gets the same note
  // as a missing one.
  std::error_code ec;
  if (!fs::is_directory(w.path, ec))
    return fmt::format(fmt::runtime(tr("The worktree {} does not exist.", "El worktree {} no existe.")), w.path.string());
  auto url = tarnwick_core::share::snapshot::remote_url(w.path);
  // A failed look at the remote is a note too, so it does not fail the load.
  if (!url) return url.error().text();
  if (!*url)
    return fmt::format(fmt::runtime(tr("The project has no remote «origin»: the code needs origin/{} as its base.",
                                       "El proyecto no tiene el remoto «origin»: el código necesita origin/{} como base.")),
                       w.base);
  // A base of "main" gives the base ref "origin/main".
  return CodeFacts{.folder = w.path.string(), .branch = w.branch, .base_ref = "origin/" + w.base};
}

Result run(const Job& job) {
  if (const auto* load = std::get_if<Load>(&job)) {
    auto read = prompts_loader::read_transcript(load->transcript);
    if (!read) return std::unexpected(read.error());
    auto loaded = std::make_shared<Loaded>();
    loaded->turns = std::move(read->second);
    // Scans the turns in their final place, after the move out of the read result.
    loaded->secrets = secrets_of(loaded->turns);
    loaded->code = code_of(load->code);
    return Outcome(std::move(loaded));
  }
  const auto& exp = std::get<Export>(job);
  auto written = tarnwick_core::share::exporting::export_package(*exp.request);
  if (!written) return std::unexpected(written.error().text());
  return Outcome(Exported{exp.request->dest});
}

std::expected<void, std::string> ShareLoader::request(Job job) {
  // The tag that exporting() tests, taken before the job moves into the task.
  const bool exp = std::holds_alternative<Export>(job);
  auto task = platform::window::task::Task<Result>::spawn_named("share", [job = std::move(job)] { return run(job); });
  if (!task) return std::unexpected(task.error().text());
  pending.add(std::move(*task), exp);
  return {};
}

std::vector<Result> ShareLoader::take() {
  return pending.take([](const std::string& text) { return std::unexpected(text); });
}

}  // namespace tarnwick::share_loader
