/*
 * Draws the backups of one session and runs their listing and restoring as background tasks, so a
 * frame never waits for either. start spawns the listing and begins in Loading; poll, called
 * repeatedly, takes a finished task's answer and sets the next phase. show picks the body from the
 * phase: a spinner while busy, the question in Confirm, otherwise the list. It only reports the
 * user's choice as an event, and restoring begins when the caller passes the chosen backup to
 * start_restore. Tasks work on copies of the dialog's values and share no state with it.
 */
#include <tarnwick_app/workspace/dialogs/snapshot_dialog.hpp>

#include <time.h>

#include <algorithm>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>

namespace tarnwick::snapshot_dialog {

namespace {

namespace fs = std::filesystem;
namespace snapshot = tarnwick_core::snapshot;
using platform::lang::tr;
using platform::window::task::Task;

std::string str(std::string_view s) { return std::string(s); }

void spinner_line() {
  static constexpr const char* FRAMES[] = {"◐", "◓", "◑", "◒"};
  // Six glyphs a second, whatever the frame rate: at 1.5 s the product is 9, and 9 % 4 = 1 picks
  // the second one.
  control_ui::muted(FRAMES[int(ImGui::GetTime() * 6) % 4]);
}

// The list, each row with its Restore button; the Close button.
std::optional<SnapshotEvent> list_body(SnapshotDialog& d) {
  if (d.backups.empty()) {
    control_ui::muted(tr("No backups yet", "Aún no hay copias"));
  } else {
    const float row = ImGui::GetFrameHeightWithSpacing();
    // The area grows by one row per backup up to 260, after which the rows scroll inside it and
    // Close stays in place.
    ImGui::BeginChild("##backups", ImVec2(app::look::WIDTH, std::min(260.0f, row * float(d.backups.size()) + 4)));
    for (const Snapshot& s : d.backups) {
      // Every row's button has the same "###restore" ID, so the ref name on the ID stack is what
      // tells them apart.
      ImGui::PushID(s.ref_name.c_str());
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted(row_text(s.stamp).c_str());
      ImGui::SameLine();
      if (platform::window::widgets::button(fmt::format("{}###restore", tr("Restore", "Restaurar")).c_str())) {
        // The rest of the list is still drawn this frame; the question appears on the next one,
        // when show looks at the phase again.
        d.phase = Confirm{s};
        d.error.reset();
      }
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  ImGui::Dummy(ImVec2(0, app::look::GAP));
  if (platform::window::widgets::button(fmt::format("{}###backups-close", tr("Close", "Cerrar")).c_str())) return Close{};
  return std::nullopt;
}

// The chosen backup, the question, Restore and Back.
std::optional<SnapshotEvent> confirm_body(SnapshotDialog& d, const Snapshot& chosen) {
  ImGui::TextUnformatted(row_text(chosen.stamp).c_str());
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::TextWrapped("%s", str(tr("Restore this backup? Tarnwick saves the current state first.",
                                  "¿Restaurar esta copia? Tarnwick guarda primero el estado actual."))
                               .c_str());
  ImGui::Dummy(ImVec2(0, app::look::GAP));
  std::optional<SnapshotEvent> event;
  // The phase stays Confirm here. If start_restore then gets no thread, the question is still on
  // screen and can be answered again.
  if (app::look::danger_button(fmt::format("{}###backup-restore", tr("Restore", "Restaurar")))) event = Restore{chosen};
  ImGui::SameLine();
  if (platform::window::widgets::button(fmt::format("{}###backup-back", tr("Back", "Volver")).c_str())) d.phase = Idle{};
  return event;
}

}  // namespace

std::expected<SnapshotDialog, platform::window::task::SpawnError> SnapshotDialog::start(std::string session_id,
                                                                                        fs::path worktree) {
  // The task captures copies, which leaves the parameters free to be moved into the dialog below.
  auto job = Task<ListResult>::spawn("backup-list", [worktree, session_id]() -> ListResult {
    auto listed = snapshot::list(worktree, session_id);
    if (!listed) return std::unexpected(listed.error().text());
    return std::move(*listed);
  });
  if (!job) return std::unexpected(job.error());
  SnapshotDialog d;
  d.session_id = std::move(session_id);
  d.worktree = std::move(worktree);
  d.phase = Loading{std::move(*job)};
  return d;
}

std::expected<void, platform::window::task::SpawnError> SnapshotDialog::start_restore(const Snapshot& chosen) {
  auto job = Task<RestoreResult>::spawn(
      "backup-restore", [worktree = worktree, id = session_id, ref = chosen.ref_name]() -> RestoreResult {
        auto safety = snapshot::restore(worktree, id, ref);
        if (!safety) return std::unexpected(safety.error().text());
        return std::move(*safety);
      });
  if (!job) return std::unexpected(job.error());
  // Replaced only after the last use of `chosen`, which may refer to the Confirm that this
  // assignment destroys.
  phase = Restoring{std::move(*job)};
  error.reset();
  return {};
}

std::optional<Finished> SnapshotDialog::poll() {
  if (auto* loading = std::get_if<Loading>(&phase)) {
    auto polled = loading->job.poll();
    // The answer has three layers: no value while the task runs, an outer error when it ended
    // without a result, and an inner error when the listing itself failed.
    if (!polled) return std::nullopt;
    std::string failure = *polled ? std::string() : polled->error().text();
    if (*polled && **polled) backups = std::move(***polled);
    else if (*polled) failure = (**polled).error();
    phase = Idle{};
    // An empty text stands for success: the list is in place and there is nothing to report.
    if (failure.empty()) return std::nullopt;
    // The dialog shows a general sentence, while the detailed text goes to the caller in the
    // event.
    error = str(tr("Could not read the backups. See the log.", "No se pudieron leer las copias. Mira el log."));
    return ListFailed{std::move(failure)};
  }
  if (auto* restoring = std::get_if<Restoring>(&phase)) {
    auto polled = restoring->job.poll();
    if (!polled) return std::nullopt;
    // Success leaves the phase at Restoring, so busy() stays true and show keeps ignoring close
    // requests; ending the dialog is up to the caller.
    if (*polled && **polled) return Restored{std::move(***polled)};
    std::string failure = *polled ? (**polled).error() : polled->error().text();
    phase = Idle{};
    error = str(tr("Could not restore the backup. See the log.", "No se pudo restaurar la copia. Mira el log."));
    return RestoreFailed{std::move(failure)};
  }
  return std::nullopt;
}

bool SnapshotDialog::busy() const {
  return std::holds_alternative<Loading>(phase) || std::holds_alternative<Restoring>(phase);
}

std::string row_text(std::uint64_t stamp) {
  const auto seconds = static_cast<time_t>(stamp);
  std::tm local{};
  // The range test comes first, so a stamp too large for time_t never reaches localtime_r, which
  // can itself fail on a year that does not fit.
  if (stamp > std::uint64_t(std::numeric_limits<time_t>::max()) || !::localtime_r(&seconds, &local))
    return std::to_string(stamp);
  char out[64];
  if (std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0) return std::to_string(stamp);
  return out;
}

// Heading; a spinner while busy; else the confirmation or the list; the
// error last. A close request counts only while idle and with no other event.
std::optional<SnapshotEvent> show(SnapshotDialog& d, bool close) {
  app::look::heading(str(tr("Backups", "Copias de seguridad")));
  std::optional<SnapshotEvent> event;
  if (d.busy()) {
    spinner_line();
  } else if (const auto* confirm = std::get_if<Confirm>(&d.phase)) {
    // A copy, because Back assigns Idle to the phase and so destroys the Confirm that holds the
    // original.
    const Snapshot chosen = confirm->chosen;
    event = confirm_body(d, chosen);
  } else {
    event = list_body(d);
  }
  if (d.error) app::look::danger_text(*d.error);
  // busy() is false in Confirm too, so a close request there closes the whole dialog instead of
  // going back to the list.
  if (!event && close && !d.busy()) event = Close{};
  return event;
}

}  // namespace tarnwick::snapshot_dialog
