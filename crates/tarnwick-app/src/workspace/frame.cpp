// One frame of the Workspace: its phases in their fixed order, one line
// each, timed when TARNWICK_PERF is "1". A phase with nothing to do costs
// one non-blocking check; the phases' bodies live in phases/.

#include <tarnwick_app/workspace/frame.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <string>

#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs/mode_chooser.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

using Clock = std::chrono::steady_clock;

// Runs one phase, timed when phase timing is on.
template <typename F>
void phase(PhaseTimes* times, std::string_view name, F&& run) {
  // Without a times object the phase runs directly and the clock is never read.
  if (!times) {
    run();
    return;
  }
  Clock::time_point start = Clock::now();
  run();
  add_phase_time(*times, name, Clock::now() - start);
}

double ms(std::chrono::nanoseconds spent) { return std::chrono::duration<double, std::milli>(spent).count(); }

}  // namespace

std::unique_ptr<PhaseTimes> phase_times_from_environment() {
  const char* perf = std::getenv("TARNWICK_PERF");
  // Only the exact text "1" turns timing on; an unset variable, "true" or "01" gives null, which
  // phase() takes as off.
  if (perf == nullptr || std::string_view(perf) != "1") return nullptr;
  return std::make_unique<PhaseTimes>();
}

void add_phase_time(PhaseTimes& times, std::string_view phase, std::chrono::nanoseconds spent) {
  // The first use of a name creates a zeroed entry. The map keeps only a view of the name, so its
  // text must outlive the map, as the string literals passed by ui() do.
  PhaseTimes::Spent& s = times.phases[phase];
  s.total += spent;
  // Runs of 2, 5 and 3 ms leave a total of 10 ms and a max of 5 ms.
  s.max = std::max(s.max, spent);
}

void end_frame_times(PhaseTimes& times, Clock::time_point now) {
  // Counted before the time check, so the division by frames below never meets zero.
  ++times.frames;
  std::chrono::duration<double> elapsed = now - times.window_start;
  // The window closes at the first frame that ends five seconds or more after its start, so a slow
  // frame makes it longer; the logged line carries the real length.
  if (elapsed.count() < 5.0) return;
  std::string line = fmt::format("perf phases: {} frames in {:.1f} s", times.frames, elapsed.count());
  for (const auto& [name, s] : times.phases) {
    // The mean is taken over all frames of the window: 600 ms in total over 300 frames gives 2.000
    // ms.
    line += fmt::format("; {} mean {:.3f} ms, max {:.3f} ms", name, ms(s.total) / times.frames, ms(s.max));
  }
  app_log::info(line);
  // Replacing the whole object drops the counts, totals and maxima together, so a peak shows up in
  // one window's line only.
  times = PhaseTimes{.window_start = now};
}

// The phases of the frame in their fixed order. Phases whose features come
// with later work (scheduled tasks, Fly.io, the knowledge base and
// its documents, quota, computer control, trajectories, voice, telemetry, the
// editor, the file explorer and the feature windows) take their places here
// as they land.
void Workspace::ui(bool, std::optional<std::string> release_version, bool update_offer) {
  // Stored before the first phase, so every phase of this frame sees the same release version.
  update_version = std::move(release_version);
  PhaseTimes* t = phase_times_.get();
  phase(t, "Close request", [&] { close_request(); });
  phase(t, "Terminal events", [&] { terminal_events(); });
  phase(t, "Opened sessions", [&] { opened_sessions(); });
  phase(t, "Status exchange", [&] { status_exchange(); });
  phase(t, "Stuck check", [&] { stuck_check(); });
  phase(t, "Debate step", [&] { debate_step(); });
  phase(t, "Automatic debate offer", [&] { auto_debate_offer(); });
  phase(t, "Notification clicks", [&] { notification_clicks(); });
  phase(t, "Dock badge", [&] { dock_badge(); });
  phase(t, "Notch feed", [&] { notch_feed(); });
  phase(t, "Agent titles", [&] { title_exchange(); });
  phase(t, "Scheduled tasks", [&] { scheduled_tasks(); });
  // Calls sharing one phase are timed as one entry, so a slow one among them can't be told apart
  // in the log line.
  phase(t, "Added projects and finished jobs", [&] { poll_adding(); mode_view::open_when_unset(*this); finished_jobs(); });
  phase(t, "Project run scripts", [&] { run_scripts(); });
  phase(t, "Installed agents and agent ids", [&] { agent_ids(); });
  phase(t, "Agent switch", [&] { agent_switch(); });
  phase(t, "Cloud transfers", [&] { cloud_transfers(); });
  phase(t, "Session removals", [&] { session_removals(); });
  phase(t, "Fly.io jobs", [&] { fly_jobs::receive_fly(*this); });
  phase(t, "Cloud closes and cloud status", [&] { cloud_closes(); cloud_status(); });
  phase(t, "Knowledge base", [&] { kb_host::replies(*this); });
  phase(t, "Documents", [&] { kb_host::docs_replies(*this); });
  phase(t, "Cloud host checks", [&] { cloud_host_checks(); });
  phase(t, "Wheel repair run", [&] { wheel_repair_run(); });
  phase(t, "Quota results", [&] { quota_results(); });
  phase(t, "Turn judge", [&] { turn_verdicts(); });
  phase(t, "Chat reads", [&] { chat_reads(); });
  phase(t, "Trajectory and turn diff reads", [&] { trajectory_reads(); });
  // Comes before the unsaved-changes question, so a file the explorer asks to open over unsaved
  // text raises the question in this same frame.
  phase(t, "File explorer", [&] { explorer_step(); });
  phase(t, "Telemetry jobs", [&] { tick_telemetry(); });
  phase(t, "Selection follow-up and shortcuts", [&] { selection_follow_up(); keyboard_shortcuts(update_offer); });
  phase(t, "Voice", [&] { voice_phase(); });
  // The keyboard claims are taken after the side panels and before the central panel, so the
  // terminals' block is up to date when that phase starts.
  phase(t, "Strips and side panels", [&] { show_telemetry_notice(); side_panels(); explorer_keyboard_claims(); });
  phase(t, "Central panel, title bar and dialog", [&] { central_and_dialog(); });
  phase(t, "Unsaved-changes question and wheel alert", [&] { editor_question(); wheel_alert(); });
  phase(t, "Usage window", [&] { usage_window(); });
  phase(t, "Prompt library", [&] { prompt_library(); });
  phase(t, "Scheduled Tasks window", [&] { show_scheduled(); });
  phase(t, "Feedback window", [&] { feedback_phase(); });
  phase(t, "Review window", [&] { review_frame(); });
  phase(t, "Share window", [&] { show_share(); });
  phase(t, "Import window and link window", [&] { import_phase(); link_phase(); });
  phase(t, "Session view clean-ups", [&] { diff_clean_up(); plan_clean_up(); viewer_clean_up(); });
  phase(t, "Panes out of view", [&] { release_panes(); });
  // Last of the phases, so what the earlier ones changed in this frame is already in place.
  phase(t, "End-of-frame saves", [&] { end_of_frame_saves(); });
  if (t) end_frame_times(*t, Clock::now());
}

// Takes in the results of background work without running a whole frame. The calls keep the
// relative order they have in ui(), so a step that builds on an earlier one finds the same state;
// keep both lists in step when reordering. None of this is timed.
void Workspace::poll_jobs() {
  terminal_events();
  opened_sessions();
  poll_adding();
  finished_jobs();
  run_scripts();
  agent_ids();
  agent_switch();
  cloud_transfers();
  session_removals();
  cloud_closes();
  cloud_host_checks();
}

}  // namespace tarnwick::app
