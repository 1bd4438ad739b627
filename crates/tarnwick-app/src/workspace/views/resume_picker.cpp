/*
 * Lists earlier conversations in a modal dialog and turns a click into an event for the caller to
 * act on. A task started by spawn_load reads the list; take_load polls it and replaces p.load with
 * rows or an error text; show draws whatever p.load holds at that moment. Rows are matched to
 * sessions when the load is taken, so a session opened later is not reflected until another load
 * is taken. While p.creating is set, the controls are disabled and the dialog cannot be dismissed.
 */
#include <tarnwick_app/workspace/views/resume_picker.hpp>

#include <utf8proc.h>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <platform/lang.hpp>
#include <platform/text.hpp>
#include <platform/utf8.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

namespace tarnwick::cloud {

// Division truncates, so 3599 gives "59 min ago". There is no day step: 90000 gives "25 h ago",
// and age_text handles days before calling this.
std::string ago_text(std::uint64_t s) {
  using platform::lang::tr;
  // The format is picked by language at run time, hence fmt::runtime; both translations must keep
  // exactly one placeholder.
  if (s < 60) return fmt::format(fmt::runtime(tr("{} s ago", "hace {} s")), s);
  if (s < 3600) return fmt::format(fmt::runtime(tr("{} min ago", "hace {} min")), s / 60);
  return fmt::format(fmt::runtime(tr("{} h ago", "hace {} h")), s / 3600);
}

}  // namespace tarnwick::cloud

namespace tarnwick::resume_picker {

namespace {

namespace fs = std::filesystem;
using platform::lang::tr;

std::string trimmed(std::string_view s) { return std::string(tarnwick_core::agent_text::trim(s)); }

void red(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().danger.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// The rows that pass the search; the clicked one's event.
std::optional<ResumeEvent> list_body(const ResumePicker& p, const std::vector<Row>& rows,
                                     std::chrono::system_clock::time_point now) {
  // Holds pointers into rows, which must stay unchanged until the drawing loop ends.
  std::vector<const Row*> shown;
  for (const auto& row : rows)
    if (matches(row, p.query)) shown.push_back(&row);
  // Tested before shown, which is empty here too, so that an empty project is not reported as a
  // failed search.
  if (rows.empty()) {
    control_ui::muted(tr("No previous conversations in this project", "No hay conversaciones anteriores en este proyecto"));
    return std::nullopt;
  }
  if (shown.empty()) {
    control_ui::muted(tr("No conversation matches the search", "Ninguna conversación coincide con la búsqueda"));
    return std::nullopt;
  }
  std::optional<ResumeEvent> event;
  float row_h = ImGui::GetFrameHeightWithSpacing();
  // The list grows with its rows up to 320, then scrolls: with a row height of 27, 3 rows take 85,
  // while 12 would need 328 and get 320.
  ImGui::BeginChild("##rows", ImVec2(0, std::min(320.0f, row_h * static_cast<float>(shown.size()) + 4)), false);
  ImGui::BeginDisabled(p.creating);
  ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, ImVec2(0, 0.5f));
  for (const Row* row : shown) {
    // Two rows can have the same label, so the conversation id keeps their widget ids apart.
    ImGui::PushID(row->conversation.id.c_str());
    if (platform::window::widgets::button(row_label(*row, now).c_str(), ImVec2(-1, 0))) {
      // A conversation already held by a session leads to that session; starting it again would
      // give it a second one.
      if (row->open_session) event = Select{*row->open_session};
      else event = Resume{row->conversation.id, display_title(*row)};
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row->conversation.id.c_str());
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
  ImGui::EndChild();
  return event;
}

bool footer(const ResumePicker& p) {
  ImGui::BeginDisabled(p.creating);
  // ImGui takes the id only from "###" onwards, so the button keeps its identity when the language
  // changes.
  bool clicked = platform::window::widgets::button(std::string(tr("Cancel", "Cancelar")).append("###resume-cancel").c_str());
  ImGui::EndDisabled();
  return clicked;
}

}  // namespace

std::string display_title(const Row& row) {
  if (row.conversation.title) {
    std::string t = trimmed(*row.conversation.title);
    if (!t.empty()) return t;
  }
  // An id shorter than 8 characters is used whole, since substr stops at the end.
  return fmt::format(fmt::runtime(tr("Untitled {}", "Sin título {}")), row.conversation.id.substr(0, 8));
}

// Substring search; a blank query passes every row. The generated "Untitled" text is not searched,
// so such rows are found only by id or by their raw title.
bool matches(const Row& row, std::string_view query) {
  std::string q = platform::text::lower(trimmed(query));
  if (q.empty()) return true;
  if (platform::text::lower(row.conversation.id).find(q) != std::string::npos) return true;
  return row.conversation.title && platform::text::lower(*row.conversation.title).find(q) != std::string::npos;
}

std::string age_text(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
  // A modification time ahead of the clock is clamped before the cast; a negative count would wrap
  // to an enormous unsigned age.
  std::uint64_t s = secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
  if (s >= 86400) return fmt::format(fmt::runtime(tr("{} d ago", "hace {} d")), s / 86400);
  return cloud::ago_text(s);
}

// KB is truncated while MB keeps one decimal: 1536 bytes give "1 KB", 1048575 give "1023 KB" and
// 1572864 give "1.5 MB".
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1048576) return fmt::format("{} KB", bytes / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::string row_label(const Row& row, std::chrono::system_clock::time_point now) {
  const fs::path& folder = row.conversation.folder;
  // A path ending in a separator has no filename. The root "/" has no relative part either, so it
  // keeps its full text.
  std::string name = folder.has_filename() ? folder.filename().string() : folder.string();
  if (!folder.has_filename() && folder.has_relative_path())
    name = folder.parent_path().filename().string();  // "a/b/" names b
  std::string label = fmt::format("{} · {} · {} · {}", display_title(row), age_text(row.conversation.modified, now),
                                  platform::utf8::lossy(name), size_text(row.conversation.size));
  if (row.open_session) label += fmt::format(" · {}", tr("open in Tarnwick", "abierta en Tarnwick"));
  return label;
}

std::vector<Row> rows_of(std::vector<Conversation> conversations,
                         const std::vector<tarnwick_core::model::Session>& sessions) {
  std::vector<Row> rows;
  rows.reserve(conversations.size());
  for (auto& c : conversations) {
    // c is moved from here, so the matching below must read the id from row.
    Row row{std::move(c), std::nullopt};
    for (const auto& s : sessions) {
      bool holds = s.agent_session_id == row.conversation.id;
      for (const auto& [kind, id] : s.agent_ids) holds = holds || id == row.conversation.id;
      if (holds) {
        row.open_session = s.id;
        // Stopping at the first match makes session order decide when several sessions hold the
        // same conversation.
        break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<LoadJob, platform::window::task::SpawnError> spawn_load(fs::path project,
                                                                      std::vector<fs::path> session_folders,
                                                                      fs::path claude_projects) {
  // The closure owns its paths, so the job does not depend on the caller's variables while it
  // runs.
  return LoadJob::spawn("conversations", [project = std::move(project), folders = std::move(session_folders),
                                          claude_projects = std::move(claude_projects)]() -> LoadResult {
    auto roots = tarnwick_core::conversations::project_roots(project);
    roots.insert(roots.end(), folders.begin(), folders.end());
    return tarnwick_core::conversations::list_claude_in(claude_projects, roots);
  });
}

// The polled value has three layers: whether the job has finished, whether the job itself
// succeeded, and whether the listing succeeded. Call it repeatedly until it returns true; with no
// job pending it returns false and leaves load alone.
bool take_load(ResumePicker& p, const std::vector<tarnwick_core::model::Session>& sessions) {
  if (!p.loading) return false;
  auto polled = p.loading->poll();
  if (!polled) return false;
  // The job is dropped on failure as well, so a result is taken only once.
  p.loading.reset();
  if (!*polled) {
    p.load = Failed{polled->error().text()};
  } else if (!**polled) {
    p.load = Failed{fmt::format(fmt::runtime(tr("Could not read the conversations: {}",
                                                "No se pudieron leer las conversaciones: {}")),
                                (**polled).error().text())};
  } else {
    p.load = rows_of(std::move(***polled), sessions);
  }
  return true;
}

// Heading, search field, body, busy and error lines, footer; the footer's
// Cancel wins over a row, a row over a close request.
std::optional<ResumeEvent> show(ResumePicker& p, std::chrono::system_clock::time_point now) {
  const char* id = "###resume-picker";
  std::string title = std::string(tr("Resume a conversation", "Reanudar una conversación")) + id;
  // Both strings hash to the same id because of "###". Calling show is what opens the popup, so
  // the caller must stop calling it after Cancel or it opens again.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(title.c_str());
  ImGui::SetNextWindowSize(ImVec2(444, 0));
  // EndPopup may only follow a successful begin, so this path returns directly and reports the
  // closed dialog as Cancel.
  if (!ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoTitleBar))
    return Cancel{};
  ImGui::TextUnformatted(std::string(tr("Resume a conversation", "Reanudar una conversación")).c_str());
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::SetNextItemWidth(-1);
  std::string hint(tr("Search by title or id", "Buscar por título o id"));
  platform::window::widgets::input_text_with_hint("##query", hint.c_str(), &p.query);
  ImGui::Dummy(ImVec2(0, 8));
  std::optional<ResumeEvent> event;
  if (std::holds_alternative<Loading>(p.load)) control_ui::muted(tr("Loading…", "Cargando…"));
  else if (const auto* f = std::get_if<Failed>(&p.load)) red(f->text);
  else event = list_body(p, std::get<std::vector<Row>>(p.load), now);
  if (p.creating) {
    ImGui::Dummy(ImVec2(0, 8));
    control_ui::muted(tr("Creating the session…", "Creando la sesión…"));
  }
  if (p.error) {
    ImGui::Dummy(ImVec2(0, 8));
    red(*p.error);
  }
  ImGui::Dummy(ImVec2(0, 12));
  if (footer(p)) event = Cancel{};
  // Child windows count as inside; otherwise a click in the "##rows" list would also be an outside
  // click.
  bool outside = ImGui::IsMouseClicked(0) && !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                                                      ImGuiHoveredFlags_AllowWhenBlockedByPopup);
  bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  if (!event && !p.creating && (outside || escape)) event = Cancel{};
  // Resume leaves the popup open, so later frames can show the creating line or an error in it.
  if (event && std::holds_alternative<Cancel>(*event)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return event;
}

}  // namespace tarnwick::resume_picker
