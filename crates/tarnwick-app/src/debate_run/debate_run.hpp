#pragma once
// The Workspace's running debate: the debate record with its runner, the
// user's orders for the next step, the reviewer sessions still to close and
// the bar's bookkeeping; and the pure pieces of starting and stepping it
// (the debate folder, the debate grid's size, the plan of a session, what
// the frame observes of the debate's files).

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_app/debate_auto/debate_auto.hpp>
#include <tarnwick_app/debate_bar/debate_bar.hpp>
#include <tarnwick_app/debate_runner/debate_runner.hpp>
#include <tarnwick_core/debate/debate.hpp>
#include <tarnwick_core/model/grid.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::debate_run {

namespace db = tarnwick_core::debate;
using debate_runner::DebateRunner;

/// What the frame loop does once when a debate ends.
struct Finish {
  enum class Kind : std::uint8_t { OpenResolution, ReturnToAuthor };
  Kind kind = Kind::OpenResolution;
  bool grid_showing = false;  ///< ReturnToAuthor: the debate grid was showing
  bool operator==(const Finish&) const = default;
};

/// What the debate's files said in the latest scan, parsed once per scan
/// (and again only when the debate's own expectations change).
struct Files {
  std::vector<db::ReportSeen> reports;
  std::optional<db::ParseResult<db::Reply>> reply;
  std::optional<db::ParseResult<db::Resolution>> resolution;
  std::optional<std::string> topic;
  std::vector<std::string> problems;  ///< read failures and report names that cannot be made
  bool operator==(const Files&) const = default;
};

/// What the parsed files depend on besides the scan.
using debate_runner::FilesKey;
using debate_runner::files_key;

/// The one running debate.
struct DebateRun {
  db::Debate debate;
  std::unique_ptr<DebateRunner> runner;
  std::vector<db::Order> orders;        ///< given since the last step
  std::vector<std::string> to_close;    ///< reviewer sessions still to close
  std::optional<std::string> last_error;  ///< the runner's last problem already logged
  std::optional<Finish> open_request;
  std::chrono::steady_clock::time_point phase_since;
  bool show_grid = true;  ///< the central area shows the debate grid
  bool closing = false;   ///< a cancelled debate's reviewers were queued in `to_close`
  Files files;            ///< the latest scan, parsed
  std::optional<FilesKey> files_key;  ///< what `files` was parsed for; none: not yet
  debate_bar::Prepared bar;           ///< the bar as last drawn
};

/// The Workspace's debate feature: the running debate and the automatic offer.
struct Debates {
  std::optional<DebateRun> run;
  debate_auto::AutoDebate offer;
};

/// The debate grid's columns and rows for `members` sessions.
tarnwick_core::grid::GridSize grid_size(std::size_t members);

/// "docs/plans/debate-<id>" under `cwd` when free, else the first free
/// "debate-<id>-<n>" for n = 2, 3, …; only existence is tested.
std::string free_folder(const std::filesystem::path& cwd, const std::string& folder);

/// The plan a plan debate of session `session_id` uses: the plan file that
/// the metrics panel read for that same session, when its stem belongs to
/// the session and it lies under the session's folder; relative to it.
std::optional<std::string> debate_plan(const tarnwick_core::model::Session* session, const std::string& panel_session,
                                       const std::optional<std::filesystem::path>& plan_file);

/// Parses the debate's files from a scan: each report slot, the reply, the
/// resolution and, in the topic phase, "tema.md".
Files read_files(const db::Debate& debate, const debate_runner::Scan& scan);

/// "{list}; {tick}" of the problems, either part alone, or none.
std::optional<std::string> problem_text(const std::vector<std::string>& problems, const std::optional<std::string>& tick);

}  // namespace tarnwick::debate_run
