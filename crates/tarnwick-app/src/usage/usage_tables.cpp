// The usage window's tables: the week per project, per model with its cost,
// and the pull requests merged in the week.

#include <tarnwick_app/usage/usage_window.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/project/project_color.hpp>

namespace tarnwick::usage_window {

namespace {

using platform::lang::tr;
namespace pricing = tarnwick_core::usage::pricing;
namespace pc = tarnwick_core::project_color;

constexpr ImGuiTableFlags STRIPED = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;

// Fills one ordinary row with muted titles. The table must already be open, and the number of
// names must match its columns, since a further TableNextColumn would wrap into a new row.
void header_cells(std::initializer_list<std::string> names) {
  const theme::ThemeColors& c = theme::current();
  ImGui::TableNextRow();
  for (const auto& n : names) {
    ImGui::TableNextColumn();
    ImGui::TextColored(c.text_muted.vec4(), "%s", n.c_str());
  }
}

// Reserves a full text line but paints only a 10 px square, centred in height: a line of 16 px
// puts it 3 px down. SameLine then lets the name follow on the same row.
void swatch(ImU32 colour) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float line = ImGui::GetTextLineHeight();
  ImGui::Dummy(ImVec2(10, line));
  const float top = at.y + (line - 10) / 2;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + 10, top + 10), colour, 2);
  ImGui::SameLine();
}

// The text goes through "%s", so a percent sign in a name is not read as a format. The text is the
// last item afterwards, which lets a caller test it for hovering.
void cell(const std::string& text, ImU32 colour) {
  ImGui::TableNextColumn();
  ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(colour), "%s", text.c_str());
}

// The remainder keeps any colour value inside the table. In the light theme the hue is dropped for
// a grey of the same brightness, scaled to at most 110 so that it stays dark on a light ground:
// the first entry weighs 154.06, and 154.06 / 255 * 110 gives grey 66.
ImU32 rgb_of(pc::ProjectColor colour) {
  static constexpr std::uint8_t RGB[8][3] = {{96, 165, 250},  {52, 211, 153},  {251, 191, 36}, {248, 113, 113},
                                             {167, 139, 250}, {244, 114, 182}, {34, 211, 238}, {163, 230, 53}};
  const auto& v = RGB[std::size_t(colour) % 8];
  if (theme::current().light) {
    const double grey = std::clamp((0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]) / 255.0 * 110.0, 0.0, 255.0);
    const auto g = std::uint8_t(grey);
    return IM_COL32(g, g, g, 255);
  }
  return IM_COL32(v[0], v[1], v[2], 255);
}

/// A model's cost and its price's origin (none without a price).
std::pair<std::optional<double>, std::optional<pricing::PriceOrigin>> priced_with_origin(const Prices* prices, const std::string& model,
                                                                                const Tokens& tokens) {
  // Without a price table, or without an entry for the model, both values stay empty; a cost thus
  // never comes without its origin.
  if (!prices) return {};
  auto found = pricing::lookup_with_origin(*prices, model);
  if (!found) return {};
  return {pricing::cost_with(*found->first, tokens), found->second};
}

// Draws into the current cell, so the caller must have moved to the column already.
void model_cost_cell(std::optional<double> cost, std::optional<pricing::PriceOrigin> origin) {
  const theme::ThemeColors& c = theme::current();
  if (cost) ImGui::TextColored(c.text.vec4(), "%s", dollars(*cost).c_str());
  else ImGui::TextColored(c.text_faint.vec4(), "%s", std::string(tr("no price", "sin precio")).c_str());
  // This test has to come before the "precios.json" mark is drawn, since it speaks of the last
  // item. It covers the "no price" text as well.
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s\n%s", std::string(tr("API-equivalent cost (OpenRouter)", "costo equivalente API (OpenRouter)")).c_str(),
                      std::string(tr("OpenRouter has a single cache write price (5 min); the Claude cost can be understated",
                                     "OpenRouter tiene un solo precio de escritura de caché (5 min); el costo de Claude puede "
                                     "quedar por debajo"))
                          .c_str());
  // An empty origin compares unequal, so a model without a price gets no mark.
  if (origin == pricing::PriceOrigin::User) {
    ImGui::SameLine();
    ImGui::TextColored(c.text_muted.vec4(), "precios.json");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", std::string(tr("User price: precios.json overrides OpenRouter",
                                             "Precio del usuario: precios.json manda sobre OpenRouter"))
                                  .c_str());
  }
}

}  // namespace

// The second share is 100 minus the rounded first, so the two always add up to 100: 1 and 2 tokens
// give 33.3, shown as "33% / 67%". With no tokens at all a dash avoids dividing by zero.
std::string source_split(std::uint64_t claude, std::uint64_t codex) {
  if (claude + codex == 0) return "-";
  const double s = std::round(double(claude) * 100.0 / double(claude + codex));
  const auto share = std::int64_t(s);
  return fmt::format("{}% / {}%", share, 100 - share);
}

// Two numbers appear only when fewer rows are listed than were found: 100 rows of 250 read "100 of
// 250", while 8 of 8 read just "8".
std::string prs_title(std::size_t rows, std::uint64_t total) {
  if (total <= rows) return fmt::format(fmt::runtime(tr("Merged PRs ({})", "PRs fusionados ({})")), total);
  return fmt::format(fmt::runtime(tr("Merged PRs ({} of {})", "PRs fusionados ({} de {})")), rows, total);
}

// The rows hold pointers to the names and usage in `projects` and `by_project`, so both must
// outlive the returned rows.
std::vector<ProjectRow> project_rows(std::span<const tarnwick_core::model::Project> projects, const agg::ByProject& by_project,
                                     const std::string& others_name) {
  const auto colours = pc::resolve_colors(projects);
  std::vector<ProjectRow> rows;
  for (const auto& p : projects) {
    auto colour = colours.find(p.id);
    auto usage = by_project.by_project.find(p.id);
    // A project without usage in the week, or without a resolved colour, gets no row.
    if (colour == colours.end() || usage == by_project.by_project.end()) continue;
    rows.push_back(ProjectRow{&p.name, &usage->second, rgb_of(colour->second)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const ProjectRow& a, const ProjectRow& b) {
    return a.usage->breakdown.total.total() > b.usage->breakdown.total.total();
  });
  if (by_project.others.breakdown.total.total() > 0) {
    // The row needs a string that outlives this call, hence the static one. The next call on the
    // same thread overwrites it, so rows should be drawn before new ones are made.
    static thread_local std::string others;
    others = others_name;
    // Added after the sort, so this row stays last however large it is.
    rows.push_back(ProjectRow{&others, &by_project.others, theme::current().text_faint.u32()});
  }
  return rows;
}

void project_table(std::span<const ProjectRow> rows, const Prices* prices) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  // EndTable may only follow a BeginTable that returned true, but the pushed padding must be
  // popped on both paths.
  if (!ImGui::BeginTable("usage-projects", 6, STRIPED)) {
    ImGui::PopStyleVar();
    return;
  }
  header_cells({std::string(tr("Project", "Proyecto")), "Tokens", std::string(tr("Cost", "Costo")),
                std::string(tr("Sessions", "Sesiones")), std::string(tr("Turns", "Turnos")), "Claude / Codex"});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ProjectRow& row = rows[i];
    ImGui::PushID(int(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    swatch(row.colour);
    ImGui::TextColored(c.text.vec4(), "%s", row.name->c_str());
    cell(format_tokens(row.usage->breakdown.total.total()), c.text.u32());
    const CostSum cost = sum_costs(prices, row.usage->breakdown.by_model);
    // A muted figure marks a partial sum: some models had a price and others did not. The tooltip
    // below is given the models without one.
    cell(cost.display(), cost.priced && !cost.unpriced.empty() ? c.text_muted.u32() : c.text.u32());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", CostSum::tooltip(cost.unpriced).c_str());
    cell(std::to_string(row.usage->sessions), c.text.u32());
    cell(std::to_string(row.usage->turns), c.text.u32());
    // Index 0 is Claude and 1 is Codex, in the order of the column title.
    cell(source_split(row.usage->by_source[0], row.usage->by_source[1]), c.text.u32());
    ImGui::PopID();
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// One row per model with tokens, largest first, with its cost, the four token kinds and a bar
// against the largest model.
void model_table(const std::map<std::string, Tokens>& by_model, std::span<const std::pair<std::string, ImU32>> palette,
                 const Prices* prices) {
  const theme::ThemeColors& c = theme::current();
  std::uint64_t largest = 0;
  std::vector<std::pair<const std::string*, const Tokens*>> rows;
  for (const auto& [name, tokens] : by_model) {
    largest = std::max(largest, tokens.total());
    if (tokens.total() > 0) rows.emplace_back(&name, &tokens);
  }
  // The map is already in name order, and the stable sort keeps that order between equal totals.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second->total() > b.second->total(); });
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (!ImGui::BeginTable("usage-models", 7, STRIPED)) {
    ImGui::PopStyleVar();
    return;
  }
  header_cells({std::string(tr("Model", "Modelo")), std::string(tr("Cost", "Costo")), std::string(tr("Input", "Entrada")),
                std::string(tr("Output", "Salida")), std::string(tr("Cache write", "Caché escr.")),
                std::string(tr("Cache read", "Caché lect.")), ""});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& [name, tokens] = rows[i];
    // Faint unless the palette names the model; both the swatch and the bar use this colour.
    ImU32 colour = c.text_faint.u32();
    for (const auto& [model, col] : palette)
      if (model == *name) colour = col;
    ImGui::PushID(int(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    swatch(colour);
    ImGui::TextColored(c.text.vec4(), "%s", name->c_str());
    ImGui::TableNextColumn();
    auto [cost, origin] = priced_with_origin(prices, *name, *tokens);
    model_cost_cell(cost, origin);
    cell(format_tokens(tokens->input), c.text.u32());
    cell(format_tokens(tokens->output), c.text.u32());
    cell(format_tokens(tokens->cache_write), c.text.u32());
    cell(format_tokens(tokens->cache_read), c.text.u32());
    ImGui::TableNextColumn();
    // Taken before the button moves the cursor, since both rectangles start here.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("bar", ImVec2(220, 8));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + 220, at.y + 8), c.hover.u32(), 2);
    // The bar compares with the largest model, not with the week's sum: 100k tokens beside a
    // largest of 400k fill 55 of the 220 px. The floor of 1 keeps the divisor from being zero.
    const float filled = 220.0f * float(double(tokens->total()) / double(std::max<std::uint64_t>(largest, 1)));
    draw->AddRectFilled(at, ImVec2(at.x + filled, at.y + 8), colour, 2);
    ImGui::PopID();
  }
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

// Shows one of three states: still loading (no pointer or no outcome yet), the error text, or the
// list. It returns an address only in the frame in which a title is clicked.
std::optional<std::string> prs_section(const std::optional<usage_loader::PrsOutcome>* prs) {
  const theme::ThemeColors& c = theme::current();
  const std::string plain_title(tr("Merged PRs", "PRs fusionados"));
  if (!prs || !*prs) {
    section_title(plain_title.c_str());
    // The box is 2 px wider than the circle, which leaves room for the 2 px stroke: a line of 16
    // px gives a radius of 7 and a box of 16.
    const float r = ImGui::GetTextLineHeight() / 2 - 1;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(2 * r + 2, 2 * r + 2));
    // The toolkit has no spinner: an arc that turns with the time.
    const float start = float(ImGui::GetTime()) * 6.0f;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The arc spans 4.5 of the 6.28 radians in a circle, so the gap makes the turning visible. At
    // 6 radians a second it goes round about once a second.
    draw->PathArcTo(ImVec2(at.x + r + 1, at.y + r + 1), r, start, start + 4.5f, 16);
    draw->PathStroke(c.text_muted.u32(), 0, 2);
    ImGui::SameLine();
    ImGui::TextColored(c.text_muted.vec4(), "%s", std::string(tr("loading…", "cargando…")).c_str());
    return std::nullopt;
  }
  const usage_loader::PrsOutcome& outcome = **prs;
  if (!outcome) {
    section_title(plain_title.c_str());
    // Wraps at the right edge of the content, so a long error message is not cut off.
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(c.danger.vec4(), "%s", outcome.error().c_str());
    ImGui::PopTextWrapPos();
    return std::nullopt;
  }
  section_title(prs_title(outcome->prs.size(), outcome->total).c_str());
  if (outcome->prs.empty()) no_data();
  std::optional<std::string> clicked;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("usage-prs", 5, ImGuiTableFlags_SizingFixedFit)) {
    for (std::size_t i = 0; i < outcome->prs.size(); ++i) {
      const auto& pr = outcome->prs[i];
      ImGui::PushID(int(i));
      ImGui::TableNextRow();
      cell(pr.repository, c.text_muted.u32());
      ImGui::TableNextColumn();
      ImGui::TextColored(c.accent.vec4(), "%s", pr.title.c_str());
      // Plain text has no link behaviour, so the underline, the hand cursor and the click are done
      // here by hand while the title is hovered.
      if (ImGui::IsItemHovered()) {
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, c.accent.u32());
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        ImGui::SetTooltip("%s", pr.url.c_str());
        // True only in the frame in which the left button goes down, so holding it does not report
        // the address again.
        if (ImGui::IsMouseClicked(0)) clicked = pr.url;
      }
      cell(fmt::format("+{}", pr.additions), c.success.u32());
      // Uses the true minus sign, which matches the plus sign better than a hyphen does.
      cell(fmt::format("\u2212{}", pr.deletions), c.danger.u32());
      cell(fmt::format(fmt::runtime(tr("{} files", "{} archivos")), pr.changed_files), c.text_muted.u32());
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  return clicked;
}

}  // namespace tarnwick::usage_window
