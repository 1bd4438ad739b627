/*
 * Draws and edits the working list of user-defined agents, one frame at a time. Drawing walks the
 * list, shows each agent as a row or as a deletion question, and keeps the open draft and the
 * pending id in the section's state between frames. The editor changes a draft, which is turned
 * into a checked agent in each frame and reaches the list when Apply is pressed. Faces are not
 * stored as images: they are computed from a look's three numbers whenever they are drawn.
 */
#include <tarnwick_app/settings/custom_agents_section.hpp>

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include <fmt/format.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_app/control/control_ui.hpp>
#include <tarnwick_app/settings/fly_section.hpp>
#include <platform/lang.hpp>
#include <platform/window/shape.hpp>
#include <platform/window/widgets.hpp>

namespace tarnwick::custom_agents_section {

namespace at = tarnwick_core::agent_text;
using platform::lang::tr;

namespace {


// A face of 8 × 8 pixels, row by row (IM_COL32 values).
struct Face {
  std::uint32_t columns = 0, rows = 0;
  // The pixel at (x, y) is at `y * columns + x`; the vector must hold columns × rows values,
  // because painting does not check the index.
  std::vector<std::uint32_t> pixels;
};

// A small pixel face from the three look numbers: skin tone, hair colour and
// hair style.
Face face_of(const Look& look) {
  static constexpr ImU32 SKIN[] = {IM_COL32(255, 219, 172, 255), IM_COL32(224, 172, 105, 255),
                                   IM_COL32(198, 134, 66, 255), IM_COL32(141, 85, 36, 255)};
  static constexpr ImU32 HAIR[] = {IM_COL32(35, 35, 35, 255), IM_COL32(120, 72, 30, 255), IM_COL32(230, 190, 90, 255),
                                   IM_COL32(200, 70, 40, 255), IM_COL32(150, 150, 160, 255)};
  // The remainders keep any stored number inside its table: a skin of 6 uses entry 6 % 4 = 2.
  const ImU32 skin = SKIN[look.skin % 4], hair = HAIR[look.hair % 5], none = IM_COL32(0, 0, 0, 0),
              eye = IM_COL32(20, 20, 30, 255);
  Face face{8, 8, std::vector<std::uint32_t>(64, none)};
  // Skin covers rows 1 to 7 and columns 1 to 6. The outer columns stay transparent, and so does
  // row 0 until the hair is drawn.
  for (std::uint32_t y = 1; y < 8; ++y)
    for (std::uint32_t x = 1; x < 7; ++x) face.pixels[y * 8 + x] = skin;
  // One to three rows of hair from the top: style 4 gives 1 + 4 % 3 = 2. Hair is written after the
  // skin because it replaces it in the rows they share.
  const std::uint32_t hair_rows = 1 + look.style % 3;
  for (std::uint32_t y = 0; y < hair_rows; ++y)
    for (std::uint32_t x = 1; x < 7; ++x) face.pixels[y * 8 + x] = hair;
  // Hair reaches row 2 at most, so eyes in row 4 are not covered by any style.
  face.pixels[4 * 8 + 2] = eye;
  face.pixels[4 * 8 + 5] = eye;
  return face;
}

// Draws the face fitted and centred in the rectangle.
void paint_face(ImDrawList* draw, ImVec2 min, ImVec2 max, const Face& face) {
  // The smaller scale keeps the pixels square. A 40 × 24 rectangle gives min(5, 3) = 3, so the
  // face is 24 wide and the 16 left over are split into 8 on each side.
  const float px = std::min((max.x - min.x) / static_cast<float>(face.columns), (max.y - min.y) / static_cast<float>(face.rows));
  const ImVec2 origin(min.x + ((max.x - min.x) - px * static_cast<float>(face.columns)) / 2,
                      min.y + ((max.y - min.y) - px * static_cast<float>(face.rows)) / 2);
  for (std::uint32_t y = 0; y < face.rows; ++y)
    for (std::uint32_t x = 0; x < face.columns; ++x)
      if (auto c = face.pixels[y * face.columns + x]; (c & IM_COL32_A_MASK) != 0)
        platform::window::shape::rect_filled(draw, ImVec2(origin.x + px * static_cast<float>(x), origin.y + px * static_cast<float>(y)),
                            ImVec2(origin.x + px * static_cast<float>(x + 1), origin.y + px * static_cast<float>(y + 1)), c);
}

void paint(const Look& look, float side) {
  ImVec2 min = ImGui::GetCursorScreenPos();
  paint_face(ImGui::GetWindowDrawList(), min, ImVec2(min.x + side, min.y + side), face_of(look));
  // Drawing on the draw list does not move the cursor; the dummy reserves the square so that the
  // next item does not land on the face.
  ImGui::Dummy(ImVec2(side, side));
}

// Reports the press instead of acting on it, since the caller is iterating over the list. The
// button ids are the same in every row, so the caller must push an id for each agent.
RowAction row(const CustomAgent& a) {
  RowAction action = RowAction::None;
  paint(a.look, 20);
  ImGui::SameLine();
  ImGui::TextUnformatted(a.name.c_str());
  ImGui::SameLine();
  control_ui::muted(a.command);
  ImGui::SameLine();
  if (platform::window::widgets::small_button(fmt::format("{}###edit", tr("Edit", "Editar")).c_str())) action = RowAction::Edit;
  ImGui::SameLine();
  if (platform::window::widgets::small_button(fmt::format("{}###delete", tr("Delete", "Borrar")).c_str())) action = RowAction::Delete;
  return action;
}

void look_grid(Look& current) {
  const auto looks = grid_looks();
  const float cell = 28, gap = 4;
  const float width = ImGui::GetContentRegionAvail().x;
  // n cells need n × 28 + (n − 1) × 4 pixels, so one gap is added to the width before dividing:
  // 284 gives 288 / 32 = 9 cells. The minimum of 1 keeps a very narrow window from causing a
  // modulo by zero below.
  const int per_row = std::max(1, static_cast<int>((width + gap) / (cell + gap)));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (size_t i = 0; i < looks.size(); ++i) {
    if (i % static_cast<size_t>(per_row) != 0) ImGui::SameLine(0, gap);
    ImGui::PushID(static_cast<int>(i));
    ImVec2 min = ImGui::GetCursorScreenPos();
    ImVec2 max(min.x + cell, min.y + cell);
    // The click is applied before the comparison, so the chosen cell is highlighted in the same
    // frame. The highlight is drawn before the face, which would otherwise be covered by it.
    if (ImGui::InvisibleButton("##look", ImVec2(cell, cell))) current = looks[i];
    if (looks[i] == current) platform::window::shape::rect_filled(draw, min, max, ImGui::GetColorU32(ImGuiCol_Header), 4);
    else if (ImGui::IsItemHovered()) platform::window::shape::rect_filled(draw, min, max, ImGui::GetColorU32(ImGuiCol_HeaderHovered), 4);
    paint_face(draw, ImVec2(min.x + 2, min.y + 2), ImVec2(max.x - 2, max.y - 2), face_of(looks[i]));
    ImGui::PopID();
  }
}

void editor(CustomAgentsSection& s, std::vector<CustomAgent>& list) {
  // The caller must make sure a draft is open. `d` refers into `s.draft`, so the reset has to stay
  // at the end, after the last use.
  Draft& d = *s.draft;
  ImGui::PushID("editor");
  control_ui::muted(tr("Name", "Nombre"));
  platform::window::widgets::input_text("##name", &d.name);
  control_ui::muted(tr("Command", "Comando"));
  platform::window::widgets::input_text("##command", &d.command);
  fly_section::hint(tr("Tarnwick types it as written. The first word is the program that must be on the PATH.",
                       "Tarnwick lo escribe tal cual. La primera palabra es el programa que debe estar en el PATH."));
  control_ui::muted(tr("Prompt flag (optional)", "Flag del prompt (opcional)"));
  platform::window::widgets::input_text_with_hint("##flag", "-p", &d.prompt_flag);
  fly_section::hint(tr("Tarnwick passes its rule as the first prompt with this flag. Empty: no rule.",
                       "Tarnwick pasa su regla como primer prompt con este flag. Vacío: sin regla."));
  control_ui::muted(tr("Character", "Personaje"));
  look_grid(d.look);
  // The check runs in each frame, after the inputs, so the error line and the Apply button follow
  // the text as it is typed.
  auto agent = draft_agent(d);
  if (!agent) control_ui::error_line(agent.error());
  ImGui::BeginDisabled(!agent.has_value());
  bool applied = platform::window::widgets::button(fmt::format("{}###apply", tr("Apply", "Aplicar")).c_str());
  // The disabled block ends before Cancel, so an invalid draft can still be dropped.
  ImGui::EndDisabled();
  ImGui::SameLine();
  bool cancelled = platform::window::widgets::button(fmt::format("{}###cancel", tr("Cancel", "Cancelar")).c_str());
  ImGui::PopID();
  if (applied && agent) put_agent(list, *agent);
  if ((applied && agent) || cancelled) s.draft.reset();
}

}  // namespace

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Reading bytes as unsigned avoids sign extension: 0xC3 as a negative char would flip the upper
  // bits of `h` too. The multiplication wraps modulo 2^64, and an empty text returns the starting
  // value.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

Look look_for_id(std::string_view id) {
  const std::uint64_t h = fnv1a(id);
  // Each number starts from a different bit position of the hash. For h = 0x05000307 the results
  // are 7 % 4 = 3, 0x050003 % 5 = 3 and 5 % 3 = 2. The ranges are those of the grid, so a derived
  // look matches one of its cells.
  return Look{static_cast<std::uint8_t>(h % 4), static_cast<std::uint8_t>((h >> 8) % 5),
              static_cast<std::uint8_t>((h >> 24) % 3)};
}

Draft new_draft() {
  Draft d;
  d.id = at::format_uuid(at::new_uuid_v4());
  // The id must be set first: the same id gives the same look.
  d.look = look_for_id(d.id);
  return d;
}

// A missing flag becomes an empty text, and `draft_agent` turns an empty text back into none, so
// opening and applying without edits keeps it unset.
Draft draft_of(const CustomAgent& a) { return Draft{a.id, a.name, a.command, a.prompt_flag.value_or(""), a.look}; }

std::expected<CustomAgent, std::string> draft_agent(const Draft& d) {
  CustomAgent a;
  a.id = d.id;
  a.name = std::string(at::trim(d.name));
  a.command = std::string(at::trim(d.command));
  // A flag made of blanks counts as empty after trimming and stays unset.
  if (auto flag = at::trim(d.prompt_flag); !flag.empty()) a.prompt_flag = std::string(flag);
  a.look = d.look;
  if (auto problem = tarnwick_core::settings::validate_custom_agent(a))
    return std::unexpected(tarnwick_core::settings::problem_text(*problem));
  return a;
}

void put_agent(std::vector<CustomAgent>& list, const CustomAgent& agent) {
  // Replacing in place keeps the agent's position, so an edit does not reorder the rows.
  for (auto& a : list)
    if (a.id == agent.id) {
      a = agent;
      return;
    }
  list.push_back(agent);
}

void remove_agent(std::vector<CustomAgent>& list, std::string_view id) {
  // `id` must not point into an entry of this list, because entries are moved while the comparison
  // still reads it. `draw` passes its own copy.
  std::erase_if(list, [&](const CustomAgent& a) { return a.id == id; });
}

std::size_t sessions_using(const std::vector<tarnwick_core::model::Session>& sessions, std::string_view id) {
  return static_cast<std::size_t>(
      std::count_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.custom_agent == id; }));
}

// Three full sentences per language, because verb and noun change with the number; the count is
// inserted from 2 upwards.
std::string delete_question(std::string_view name, std::size_t n) {
  if (n == 0)
    return fmt::format(fmt::runtime(tr("Delete «{}»? No session uses this agent.",
                                       "¿Borrar «{}»? Ninguna sesión usa este agente.")),
                       name);
  if (n == 1)
    return fmt::format(fmt::runtime(tr("Delete «{}»? 1 session uses this agent. The session stays, but it cannot start again.",
                                       "¿Borrar «{}»? 1 sesión usa este agente. La sesión se queda, pero no puede arrancar de nuevo.")),
                       name);
  return fmt::format(
      fmt::runtime(tr("Delete «{}»? {} sessions use this agent. The sessions stay, but they cannot start again.",
                      "¿Borrar «{}»? {} sesiones usan este agente. Las sesiones se quedan, pero no pueden arrancar de nuevo.")),
      name, n);
}

std::vector<Look> grid_looks() {
  std::vector<Look> out;
  // 3 × 4 × 5 = 60 looks. A look sits at third × 20 + first × 5 + second, so (2, 3, 1) is at 20 +
  // 10 + 3 = 33.
  for (std::uint8_t third = 0; third < 3; ++third)
    for (std::uint8_t first = 0; first < 4; ++first)
      for (std::uint8_t second = 0; second < 5; ++second) out.push_back(Look{first, second, third});
  return out;
}

void draw(CustomAgentsSection& s, std::vector<CustomAgent>& list,
          const std::vector<tarnwick_core::model::Session>& sessions) {
  ImGui::PushID("custom-agents");
  control_ui::section_title(tr("Custom agents", "Agentes personalizados"));
  ImGui::PushTextWrapPos(0.0f);  // the page's width, in either language
  control_ui::muted(tr("Terminal CLIs that you add. They appear after the included agents. Save stores the changes.",
                       "CLIs de terminal que añades. Aparecen después de los agentes incluidos. Guardar aplica los cambios."));
  ImGui::PopTextWrapPos();
  if (list.empty()) control_ui::muted(tr("No custom agents.", "Sin agentes personalizados."));
  std::optional<std::string> remove_id;
  for (const auto& a : list) {
    // The agent's id separates the rows' buttons, whose own ids repeat, and stays valid when the
    // list order changes.
    ImGui::PushID(a.id.c_str());
    // One id can wait at a time: pressing Delete on another row moves the question there. With
    // nothing pending the comparison is false.
    if (s.pending_delete == a.id) {
      ImGui::TextWrapped("%s", delete_question(a.name, sessions_using(sessions, a.id)).c_str());
      if (platform::window::widgets::small_button(fmt::format("{}###confirm", tr("Delete", "Borrar")).c_str())) remove_id = a.id;
      ImGui::SameLine();
      if (platform::window::widgets::small_button(fmt::format("{}###keep", tr("Cancel", "Cancelar")).c_str())) s.pending_delete.reset();
    } else {
      switch (row(a)) {
        // There is one draft, so Edit on any row replaces the one that is open.
        case RowAction::Edit: s.draft = draft_of(a); break;
        case RowAction::Delete: s.pending_delete = a.id; break;
        case RowAction::None: break;
      }
    }
    ImGui::PopID();
  }
  // Changes to the list wait until the rows are drawn.
  if (remove_id) {
    remove_agent(list, *remove_id);
    s.pending_delete.reset();
  }
  // The add button is hidden while a draft is open. A press creates the draft, and the editor
  // below appears in the same frame.
  if (!s.draft && platform::window::widgets::button(fmt::format("{}###add", tr("Add agent", "Añadir agente")).c_str())) s.draft = new_draft();
  // The editor runs after the loop because applying may append to the list, which can invalidate
  // the loop's iterators.
  if (s.draft) editor(s, list);
  ImGui::PopID();
}

}  // namespace tarnwick::custom_agents_section
