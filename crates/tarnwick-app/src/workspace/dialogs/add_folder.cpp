/*
 * Draws the dialog offered for a folder that is not a git repository, and turns at most one click
 * per frame into an event for the caller. The plain choice comes first, then the repositories
 * found inside, then Cancel; a later button reports nothing once an event is set. Ticks live in
 * the caller's dialog and change in place, while adding and closing are left to whoever receives
 * the event.
 */
#include <tarnwick_app/workspace/dialogs/add_folder.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::add_folder {
namespace {

using platform::lang::tr;

constexpr float WIDTH = 420;
constexpr float GAP = 12;
constexpr float LIST_HEIGHT = 280;

std::string str(std::string_view s) { return std::string(s); }

void muted(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// One checkbox per repository; one already in the list cannot be ticked.
void repo_rows(AddFolderDialog& dialog) {
  // The two vectors are separate fields, so the shorter one bounds the loop and neither is read
  // past its end.
  const std::size_t count = std::min(dialog.repos.size(), dialog.ticks.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& repo = dialog.repos[i];
    // The index keeps checkboxes apart when two repositories share a name.
    ImGui::PushID(static_cast<int>(i));
    // ImGui needs a real bool to write to, which a std::vector<bool> element is not, so a copy is
    // edited and stored back on a change.
    bool ticked = dialog.ticks[i] && !repo.already;
    ImGui::BeginDisabled(repo.already);
    if (ImGui::Checkbox(repo.name.c_str(), &ticked) && !repo.already) dialog.ticks[i] = ticked;
    ImGui::EndDisabled();
    if (repo.already) {
      ImGui::SameLine();
      muted(str(tr("already in the list", "ya está en la lista")));
    }
    ImGui::PopID();
  }
}

std::optional<AddFolderEvent> repos_option(AddFolderDialog& dialog) {
  ImGui::Dummy(ImVec2(0, GAP));
  muted(fmt::format(fmt::runtime(tr("Or choose the repositories inside ({})", "O elige los repositorios de dentro ({})")),
                    dialog.repos.size()));
  const float row = ImGui::GetFrameHeightWithSpacing();
  // The list grows with its rows up to the cap and scrolls beyond it: at 27 points a row, 3
  // repositories take 85 points, while 11 would need 301 and get 280.
  const float height = std::min(LIST_HEIGHT, row * static_cast<float>(dialog.repos.size()) + 4);
  ImGui::BeginChild("repos", ImVec2(WIDTH, height));
  repo_rows(dialog);
  ImGui::EndChild();
  if (platform::window::widgets::button(str(tr("Select all", "Seleccionar todos")).c_str())) select_all(dialog);
  ImGui::SameLine();
  // Read after "Select all" has run, so the count and the event already include ticks set in this
  // frame.
  auto chosen = dialog.selected();
  const std::string label = fmt::format(fmt::runtime(tr("Add {} selected", "Añadir {} seleccionados")), chosen.size());
  // The part after ### fixes the button's identity, which would otherwise change with the count in
  // the label.
  if (theme::accent_button(label + "###add-selected", !chosen.empty())) return Add{std::move(chosen)};
  return std::nullopt;
}

}  // namespace

std::vector<add_project::Pair> AddFolderDialog::selected() const {
  std::vector<add_project::Pair> pairs;
  const std::size_t count = std::min(repos.size(), ticks.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (ticks[i] && !repos[i].already) pairs.emplace_back(repos[i].path, repos[i].name);
  }
  return pairs;
}

void select_all(AddFolderDialog& dialog) {
  const std::size_t count = std::min(dialog.repos.size(), dialog.ticks.size());
  for (std::size_t i = 0; i < count; ++i) dialog.ticks[i] = !dialog.repos[i].already;
}

std::optional<AddFolderEvent> show(AddFolderDialog& dialog) {
  std::optional<AddFolderEvent> event;
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + WIDTH);
  ImGui::TextUnformatted(tr("The folder is not a git repository", "La carpeta no es un repositorio git").data());
  muted(dialog.path.string());
  ImGui::Dummy(ImVec2(WIDTH, GAP));
  const std::string plain =
      fmt::format(fmt::runtime(tr("Add «{}» without git", "Añadir «{}» sin git")), dialog.name) + "###plain";
  if (theme::accent_button(plain)) event = Plain{};
  ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
  ImGui::TextWrapped("%s", tr("Sessions run in the folder, without a branch or worktree.",
                              "Las sesiones corren en la carpeta, sin rama ni worktree.")
                               .data());
  ImGui::PopStyleColor();
  if (!dialog.repos.empty()) {
    if (auto added = repos_option(dialog); added && !event) event = std::move(added);
  }
  ImGui::Dummy(ImVec2(0, GAP));
  // The button call stands before the test of the event, so Cancel is drawn even in a frame where
  // another button was clicked.
  if (platform::window::widgets::button(str(tr("Cancel", "Cancelar")).c_str()) && !event) event = Cancel{};
  ImGui::PopTextWrapPos();
  ImGui::EndGroup();
  return event;
}

}  // namespace tarnwick::add_folder
