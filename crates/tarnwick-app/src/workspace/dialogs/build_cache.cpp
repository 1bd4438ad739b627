// The Clean Build Files dialog: measuring and deleting on jobs, its drawing,
// and the Workspace's side (the rows of local session folders, opening the
// dialog, each frame's step, the deletion after a fresh look at the sessions).

#include <tarnwick_app/workspace/dialogs/build_cache.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <map>

#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <tarnwick_core/explorer/build_cache.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/look.hpp>
#include <tarnwick_app/workspace/job_texts.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::build_cache_dialog {
namespace {

using platform::lang::tr;
namespace core = tarnwick_core::build_cache;

std::string str(std::string_view text) { return std::string(text); }

void muted(const std::string& text, bool faint = false) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleColor(ImGuiCol_Text, (faint ? c.text_faint : c.text_muted).vec4());
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + app::look::WIDTH);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// None gives an empty text; entry_block asks for a text only when the folder is in use.
std::string in_use_text(InUse state) {
  switch (state) {
    case InUse::Working: return str(tr("In use: the agent is working", "En uso: el agente trabaja"));
    case InUse::Waiting: return str(tr("In use: the agent is waiting for you", "En uso: el agente te espera"));
    case InUse::Unknown:
      return str(tr("In use: the state of the session is unknown", "En uso: el estado de la sesión es desconocido"));
    case InUse::None: break;
  }
  return {};
}

// Counts the entries that pass the same test as the Clean button and start_build_clean, so the
// total shown matches what a click would submit.
std::uint64_t selected_bytes(const std::vector<Entry>& entries) {
  std::uint64_t total = 0;
  for (const Entry& e : entries) {
    if (e.checked && e.row.state == InUse::None) total += e.size;
  }
  return total;
}

void spinner_line(const std::string& text) {
  static constexpr const char* FRAMES[] = {"◐", "◓", "◑", "◒"};
  // Six steps a second over four glyphs: at 1.5 s the product is 9, and 9 % 4 picks the second
  // glyph.
  const int frame = int(ImGui::GetTime() * 6) % 4;
  muted(fmt::format("{} {}", FRAMES[frame], text));
}

void errors_of(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) app::look::danger_text(e);
}

// Joins the labels of the sessions sharing the folder, such as "a, b", into one checkbox. A folder
// in use is drawn unticked and disabled, with the reason in front of its path.
void entry_block(Entry& e, std::size_t index) {
  ImGui::PushID(int(index));
  const bool free = e.row.state == InUse::None;
  std::string label;
  for (const std::string& l : e.row.labels) label += (label.empty() ? "" : ", ") + l;
  ImGui::BeginDisabled(!free);
  bool checked = e.checked && free;
  if (ImGui::Checkbox(fmt::format("{}###check", label).c_str(), &checked)) e.checked = checked;
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::TextUnformatted(size_text(e.size).c_str());
  muted(free ? e.row.folder.string() : fmt::format("{} · {}", in_use_text(e.row.state), e.row.folder.string()), true);
  ImGui::PopID();
}

}  // namespace

std::string size_text(std::uint64_t bytes) {
  const double b = double(bytes);
  // The unit is chosen from the exact byte count and rounding comes after, so 999999999 is still
  // below the GB limit and shows as "1000 MB", while 1340000000 shows as "1.3 GB".
  if (bytes < 1000) return fmt::format("{} B", bytes);
  if (bytes < 1000000) return fmt::format("{:.0f} kB", b / 1e3);
  if (bytes < 1000000000) return fmt::format("{:.0f} MB", b / 1e6);
  return fmt::format("{:.1f} GB", b / 1e9);
}

// Runs on the scan job with its own copy of the rows. A folder that cannot be measured adds an
// error text and no entry, and the remaining rows are still measured.
Scanned scan(const std::vector<Row>& rows) {
  Scanned out;
  for (const Row& row : rows) {
    const auto target = core::cargo_target(row.folder);
    if (!target) continue;
    auto bytes = core::size(*target);
    if (!bytes) {
      out.errors.push_back(fmt::format(fmt::runtime(tr("Error: could not measure {}: {}", "Error: no se pudo medir {}: {}")),
                                       target->string(), bytes.error().text()));
      continue;
    }
    // The state here is the one seen when the dialog was opened; start_build_clean compares it
    // with a new one before deleting.
    out.entries.push_back(Entry{row, *bytes, row.state == InUse::None});
  }
  return out;
}

// Runs on the clean job. The bytes reported for a success are those measured by the scan, passed
// through unchanged, so the freed total does not reflect what a build wrote in between.
std::vector<Cleaned> clean_all(const std::vector<std::pair<fs::path, std::uint64_t>>& folders) {
  std::vector<Cleaned> out;
  for (const auto& [folder, bytes] : folders) {
    auto done = core::clean(folder);
    // The session's folder is what goes to the core call; the target path below it is kept for the
    // log and the error texts.
    Cleaned c{folder / "target", std::uint64_t(0)};
    if (done) c.outcome = bytes;
    else c.outcome = done.error().text();
    out.push_back(std::move(c));
  }
  return out;
}

// Shape: heading, what it does, the stage's body, the buttons.
std::optional<BuildCacheEvent> show(Stage& stage) {
  std::optional<BuildCacheEvent> event;
  app::look::heading(str(tr("Clean Build Files", "Limpiar archivos de compilación")));
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + app::look::WIDTH);
  ImGui::TextUnformatted(str(tr("These are the Cargo build folders (target) of your local sessions. Cargo creates them again "
                                "on the next build. Nothing else is deleted.",
                                "Estas son las carpetas de compilación de Cargo (target) de tus sesiones locales. Cargo las "
                                "crea otra vez en la próxima compilación. No se borra nada más."))
                             .c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 8));
  // Stays false in each stage but Ready, and there needs one checked free entry, so Clean cannot
  // be clicked while a job runs.
  bool can_clean = false;
  if (std::holds_alternative<Scanning>(stage)) {
    spinner_line(str(tr("Measuring the build folders…", "Midiendo las carpetas de compilación…")));
  } else if (auto* ready = std::get_if<Ready>(&stage)) {
    if (ready->entries.empty()) {
      muted(str(tr("No local session has a build folder.", "Ninguna sesión local tiene una carpeta de compilación.")));
    } else {
      // Each entry is given 2.6 text lines, enough for the checkbox and the path under it. With
      // 20-point lines one entry takes 52 points and five reach the cap of 260, after which the
      // list scrolls.
      const float height = std::min(260.0f, ImGui::GetTextLineHeightWithSpacing() * 2.6f * float(ready->entries.size()));
      ImGui::BeginChild("##build-entries", ImVec2(app::look::WIDTH, height));
      for (std::size_t i = 0; i < ready->entries.size(); ++i) entry_block(ready->entries[i], i);
      ImGui::EndChild();
      ImGui::Dummy(ImVec2(0, 6));
      const std::uint64_t total = selected_bytes(ready->entries);
      ImGui::TextUnformatted(
          fmt::format(fmt::runtime(tr("Selected: {}", "Seleccionado: {}")), size_text(total)).c_str());
      can_clean = std::any_of(ready->entries.begin(), ready->entries.end(),
                              [](const Entry& e) { return e.checked && e.row.state == InUse::None; });
    }
    // Drawn outside the branch above, so failed measurements show even when no entry was left to
    // list.
    errors_of(ready->errors);
  } else if (std::holds_alternative<Cleaning>(stage)) {
    spinner_line(str(tr("Deleting the checked build folders…", "Borrando las carpetas de compilación marcadas…")));
  } else if (auto* done = std::get_if<Done>(&stage)) {
    ImGui::TextUnformatted(fmt::format(fmt::runtime(tr("Freed {}.", "Se liberaron {}.")), size_text(done->freed)).c_str());
    for (const fs::path& f : done->skipped) {
      muted(fmt::format(fmt::runtime(tr("Skipped, the folder is in use now: {}", "Omitida, la carpeta está en uso ahora: {}")),
                        f.string()));
    }
    errors_of(done->errors);
  }
  ImGui::Dummy(ImVec2(0, app::look::GAP));
  // Nothing is left to confirm after the deletion, so this stage replaces Clean and Cancel with a
  // single Close and returns early.
  if (std::holds_alternative<Done>(stage)) {
    const theme::ThemeColors& c = theme::current();
    ImGui::PushStyleColor(ImGuiCol_Button, c.text.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.text.vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, c.panel.vec4());
    if (platform::window::widgets::button(fmt::format("{}###build-close", tr("Close", "Cerrar")).c_str())) event = BuildCacheEvent::Close;
    ImGui::PopStyleColor(3);
    return event;
  }
  const bool cleaning = std::holds_alternative<Cleaning>(stage);
  ImGui::BeginDisabled(!can_clean);
  // The label changes between the stages, but the ### suffix keeps one identity for the button.
  if (app::look::danger_button(fmt::format("{}###build-clean", cleaning ? tr("Cleaning…", "Limpiando…") : tr("Clean", "Limpiar")))) {
    event = BuildCacheEvent::Clean;
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  // A running deletion keeps the dialog open until its result is taken; run_build_cache ignores
  // Escape and backdrop clicks for the same time.
  ImGui::BeginDisabled(cleaning);
  if (platform::window::widgets::button(fmt::format("{}###build-cancel", tr("Cancel", "Cancelar")).c_str())) event = BuildCacheEvent::Close;
  ImGui::EndDisabled();
  return event;
}

}  // namespace tarnwick::build_cache_dialog

namespace tarnwick::app {
namespace {

using platform::lang::tr;
namespace bc = build_cache_dialog;
namespace applog = tarnwick_core::applog;
using tarnwick_core::agent_state::AgentState;

// A path compared component by component (repeated and trailing separators ignored).
std::string folder_key(const std::filesystem::path& path) {
  // Works on the text alone, without touching the disk. "/a/b//" normalizes to "/a/b/", loses its
  // last separator and gets one back, so it equals the key of "/a/b"; the size test keeps "/" from
  // being emptied.
  std::string key = path.lexically_normal().string();  // "/a/b/" stays "/a/b/"
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  if (key.empty() || key.back() != '/') key += '/';
  return key;
}

}  // namespace

// Groups the local sessions by the folder they work in, so sessions sharing a folder give one row.
// Rows follow the order in which folders are first met, and remote sessions are left out.
std::vector<bc::Row> Workspace::build_rows() const {
  std::vector<bc::Row> rows;
  std::map<std::string, std::size_t> at;
  const auto by_project = store.sessions_by_project();
  for (std::size_t i = 0; i < by_project.size(); ++i) {
    // The groups are matched to projects by position, so both lists must have the same order.
    const auto& project = store.state.projects[i];
    for (const auto* s : by_project[i]) {
      if (s->remote) continue;
      const std::filesystem::path folder = s->worktree ? s->worktree->path : project.path;
      // The map holds row indexes: a new folder is given the index its row is about to take, and a
      // known one returns the index stored earlier.
      auto [found, added] = at.try_emplace(folder_key(folder), rows.size());
      if (added) rows.push_back(bc::Row{.folder = folder});
      // Taken after the push_back, which may move the rows and would leave an earlier reference
      // dangling.
      bc::Row& row = rows[found->second];
      row.labels.push_back(titles::display_name(*s, titles));
      row.sessions.push_back(s->id);
      // Unknown blocks deletion, so missing information counts as in use: no status entry, or an
      // active session without an agent state. A session that is not active, or whose agent is in
      // none of the states tested below, leaves the folder free.
      bc::InUse state = bc::InUse::Unknown;
      if (auto life = status.statuses.find(s->id); life != status.statuses.end()) {
        state = bc::InUse::None;
        if (life->second == Status::Active) {
          auto agent = status.agent_states.find(s->id);
          if (agent == status.agent_states.end()) state = bc::InUse::Unknown;
          else if (agent->second == AgentState::Busy) state = bc::InUse::Working;
          else if (agent->second == AgentState::Permission || agent->second == AgentState::Question) state = bc::InUse::Waiting;
        }
      }
      // The first state other than None stays. Sessions that are free, waiting and working, in
      // that order, make the row Waiting, and one busy session is enough to block the folder.
      if (row.state == bc::InUse::None) row.state = state;
    }
  }
  return rows;
}

void Workspace::ask_build_cache() {
  if (dialog) return;
  // The rows are built here, before the job starts, and captured by value, so the job reads
  // neither the store nor the status maps.
  auto job = platform::window::task::Task<bc::Scanned>::spawn("build-scan", [rows = build_rows()] { return bc::scan(rows); });
  if (!job) {
    report(job_start_failure(job.error().text()));
    return;
  }
  dialog = BuildCacheDialog{bc::Scanning{std::move(*job)}};
}

// Shape: take a finished job's result, draw, then Close (unless deleting)
// or Clean (after a fresh look at the sessions).
bool Workspace::run_build_cache(BuildCacheDialog& d, bool close) {
  // At most one of the two jobs exists at a time, held by the stage itself. Polling comes before
  // drawing, so a finished job's result is shown in the same frame.
  if (auto* scanning = std::get_if<bc::Scanning>(&d.stage)) {
    if (auto polled = scanning->job.poll()) {
      bc::Ready ready;
      // A job that failed as a whole still leads to Ready, with no entries and its error as the
      // one line to show.
      if (*polled) ready = bc::Ready{std::move((*polled)->entries), std::move((*polled)->errors)};
      else ready.errors.push_back(polled->error().text());
      for (const std::string& e : ready.errors) app_log::line(applog::Level::Error, e);
      // Replacing the stage destroys the job that `scanning` points to, so the pointer must not be
      // used after this.
      d.stage = std::move(ready);
    }
  } else if (auto* cleaning = std::get_if<bc::Cleaning>(&d.stage)) {
    if (auto polled = cleaning->job.poll()) {
      // The skipped folders are moved out first, because the assignment to the stage below
      // destroys the Cleaning value that owns them.
      bc::Done done{.skipped = std::move(cleaning->skipped)};
      if (!*polled) done.errors.push_back(polled->error().text());
      // A failed job has no outcomes to walk, so an empty list stands in and only its error is
      // shown.
      for (const bc::Cleaned& c : *polled ? **polled : std::vector<bc::Cleaned>{}) {
        if (const auto* bytes = std::get_if<std::uint64_t>(&c.outcome)) {
          done.freed += *bytes;
          app_log::line(applog::Level::Info, fmt::format("Build files deleted: {} ({} bytes)", c.target.string(), *bytes));
        } else {
          const std::string& why = std::get<std::string>(c.outcome);
          app_log::line(applog::Level::Error, fmt::format("Error: could not delete {}: {}", c.target.string(), why));
          done.errors.push_back(fmt::format(fmt::runtime(tr("Error: could not delete {}: {}", "Error: no se pudo borrar {}: {}")),
                                            c.target.string(), why));
        }
      }
      d.stage = std::move(done);
    }
  }
  const auto event = bc::show(d.stage);
  // Looked up again after the poll, since the stage may have become Done in this frame and a close
  // request then counts.
  const bool cleaning = std::holds_alternative<bc::Cleaning>(d.stage);
  // A button click goes before a close request of the same frame: with Clean clicked, Escape does
  // not close the dialog.
  if (event == bc::BuildCacheEvent::Close || (!event && close && !cleaning)) {
    // The slot owns the dialog, so `d` is gone after the reset and the function has to return at
    // once.
    dialog.reset();
    return true;
  }
  // A close request while deleting is taken and ignored.
  if (event != bc::BuildCacheEvent::Clean) return close;
  auto* ready = std::get_if<bc::Ready>(&d.stage);
  if (!ready) return true;
  start_build_clean(d, *ready);
  return true;
}

// Looks at the sessions once more, because an agent may have started working since the scan.
// `ready` lives inside the stage of `d`, so everything needed from it is copied out before the
// stage is replaced.
void Workspace::start_build_clean(BuildCacheDialog& d, const bc::Ready& ready) {
  std::map<std::string, bc::InUse> now;
  // Keyed like the rows themselves, so a folder spelled differently now still finds its earlier
  // entry.
  for (const bc::Row& row : build_rows()) now[folder_key(row.folder)] = row.state;
  std::vector<std::pair<std::filesystem::path, std::uint64_t>> folders;
  std::vector<std::filesystem::path> skipped;
  for (const bc::Entry& e : ready.entries) {
    if (!e.checked || e.row.state != bc::InUse::None) continue;
    auto fresh = now.find(folder_key(e.row.folder));
    // Only a folder found in use is skipped. One that no local session uses any more is missing
    // from the map and is deleted like a free one.
    if (fresh != now.end() && fresh->second != bc::InUse::None) {
      skipped.push_back(e.row.folder);
      app_log::line(applog::Level::Info, fmt::format("Build files skipped, the folder became active: {}", e.row.folder.string()));
    } else {
      folders.emplace_back(e.row.folder, e.size);
    }
  }
  auto job = platform::window::task::Task<std::vector<bc::Cleaned>>::spawn(
      "build-clean", [folders = std::move(folders)] { return bc::clean_all(folders); });
  if (!job) {
    const std::string text = job_start_failure(job.error().text());
    app_log::line(applog::Level::Error, text);
    // Without a job there is nothing to poll, so the dialog goes straight to Done, where the error
    // and the skipped folders are shown with 0 bytes freed.
    d.stage = bc::Done{.skipped = std::move(skipped), .errors = {text}};
    return;
  }
  // The skipped folders wait in the stage while the job runs, and run_build_cache hands them on to
  // Done.
  d.stage = bc::Cleaning{std::move(*job), std::move(skipped)};
}

}  // namespace tarnwick::app
