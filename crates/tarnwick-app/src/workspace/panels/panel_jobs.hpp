#pragma once
// The metrics panel's one-shot jobs: opening the pull request's address in
// the browser, showing the session's folder in the file manager, and typing
// /context into the agent's pane once the user confirmed it. Each runs on
// its own thread; the frame takes its result without waiting.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <platform/window/task.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::panel_jobs {

/// A job's result: nothing, or the failure's text.
using Job = platform::window::task::Task<std::optional<std::string>>;

/// One /context request and how it went.
struct ContextSend {
  std::optional<Job> job;  ///< until its result is taken
  std::string session;     ///< the tarnwick session it was sent to
  std::string name;        ///< the session's shown name when it was sent
  std::optional<std::string> error;
};

/// One /compact request: sending, sent (waiting for the agent's new
/// summary), or failed. It ends once the agent's compaction summary differs
/// from the one known when it was sent.
struct Compacting {
  std::optional<Job> job;  ///< until its result is taken
  std::string session;
  std::string name;
  std::optional<std::string> summary_before;
  std::optional<std::string> error;
};

/// The jobs in flight and the failures the cards show. Of each kind only
/// the latest job is kept; an earlier one still runs, its result dropped.
struct Jobs {
  std::optional<Job> open_job, reveal_job;
  std::optional<ContextSend> context_send;
  std::optional<Compacting> compacting;
  std::optional<std::string> open_error, reveal_error;
};

/// "Error: could not open the PR: <error>", logged in English; returned in
/// the interface language.
std::string open_failed_text(std::string_view error);

/// Opens an https address on the thread "tarnwick-open-url"; any other
/// address is refused at once with the not-https text (logged, kept in
/// `open_error`) and nothing starts.
void start_open(Jobs& jobs, std::string address);

/// Shows `folder` in the file manager on the thread "tarnwick-reveal-cwd".
void start_reveal(Jobs& jobs, std::filesystem::path folder);

/// What the confirmed /context request is for, as the frame knows it now.
struct ContextAsk {
  std::string session_id;                 ///< the session the dialog was opened for
  std::optional<std::string> selected;    ///< the session selected now
  std::string name;                       ///< its shown name
  std::string tmux_name;                  ///< its tmux session
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  bool running = false;
  std::optional<bool> working;
};

/// Types /context into the session's pane on the thread "tarnwick-context",
/// after checking that the session is still the selected one, that it may
/// take the command now and that its tmux session is one of tarnwick's.
/// Fails, logged, with the text the dialog shows; nothing is sent then.
std::optional<std::string> start_context(Jobs& jobs, const ContextAsk& ask);

/// Types /compact into the session's pane on the thread "tarnwick-compact",
/// after the same checks as /context; `summary_before` is the agent's
/// compaction summary the panel knows for the session now.
std::optional<std::string> start_compact(Jobs& jobs, const ContextAsk& ask, std::optional<std::string> summary_before);

/// The compaction in progress for `session_id` has ended when the agent's
/// summary is known and differs from the one before (or there was none).
void compaction_end(Jobs& jobs, const std::string& session_id, const std::optional<std::string>& summary_now);

/// Takes the results of the jobs that ended (never waits): failures are
/// logged and kept for the cards; a /context sent is forgotten at once.
void take_results(Jobs& jobs);

/// What the cards of `session_id` show of the jobs.
void fill_facts(const Jobs& jobs, const std::string& session_id, panel_data::CardFacts& facts);

/// Another session was selected: its pull request is not this one's.
void forget_open(Jobs& jobs);

}  // namespace tarnwick::panel_jobs
