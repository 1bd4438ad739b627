// The usage window's body: the sections in their order, the model palette,
// the two day charts and the activity grid by weekday and hour.

#include <tarnwick_app/usage/usage_window.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::usage_window {

namespace {

using platform::lang::tr;
using namespace std::chrono;

constexpr float SECTION_GAP = 16;
constexpr float CHART_HEIGHT = 172;
constexpr float FONT_SMALL = 11;

// Linear search, fine for a handful of models. A model that `model_palette` left out for having no
// tokens falls back to the faint text colour.
ImU32 colour_of(std::span<const std::pair<std::string, ImU32>> palette, const std::string& model) {
  for (const auto& [name, colour] : palette)
    if (name == model) return colour;
  return theme::current().text_faint.u32();
}

// Draws straight into the draw list at a fixed size, so it adds no layout item and leaves the
// cursor and the last item as they were. `cost_bars` and `activity_grid` rely on that for their
// hover tests.
void text_at(ImDrawList* draw, ImVec2 at, ImU32 colour, const std::string& text) {
  draw->AddText(ImGui::GetFont(), FONT_SMALL, at, colour, text.c_str());
}

// Measures with the same font and size as `text_at`, so text placed by this width lands where it
// should. The zero means no wrapping.
ImVec2 small_size(const std::string& text) {
  return ImGui::GetFont()->CalcTextSizeA(FONT_SMALL, FLT_MAX, 0, text.c_str());
}

void gap() { ImGui::Dummy(ImVec2(0, SECTION_GAP)); }

/// Reserves a chart's space, draws its frame and labels; the plot rectangle.
ImRect chart_area(const std::string& top_label) {
  const theme::ThemeColors& c = theme::current();
  // InvisibleButton asserts on a zero size, hence at least one pixel of width.
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  // The button makes the chart a real item: it advances the layout and lets the caller ask
  // IsItemHovered. Its id is fixed, so each caller wraps the call in its own PushID.
  ImGui::InvisibleButton("chart", ImVec2(width, CHART_HEIGHT), ImGuiButtonFlags_None);
  const ImVec2 max(min.x + width, min.y + CHART_HEIGHT);
  // The margins hold the labels: 48 px on the left for the scale, 16 px on top for the value over
  // a full-height bar, 16 px below for the day names. The plot is thus 172 - 32 = 140 px high.
  const ImRect plot(ImVec2(min.x + 48, min.y + 16), ImVec2(max.x, max.y - 16));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = small_size(top_label);
  text_at(draw, ImVec2(plot.Min.x - 6 - top.x, plot.Min.y), c.text_faint.u32(), top_label);
  const ImVec2 zero = small_size("0");
  text_at(draw, ImVec2(plot.Min.x - 6 - zero.x, plot.Max.y - zero.y), c.text_faint.u32(), "0");
  draw->AddLine(ImVec2(plot.Min.x, plot.Min.y), ImVec2(max.x, plot.Min.y), c.border.u32(), 1);
  draw->AddLine(ImVec2(plot.Min.x, plot.Max.y), ImVec2(max.x, plot.Max.y), c.border.u32(), 1);
  return plot;
}

float slot_width(const ImRect& plot) { return plot.GetWidth() / 7; }
// A bar fills the middle 0.6 of its day's slot, with 0.2 free on each side. In a plot 700 px wide
// a slot is 100 px, so day 2 runs from 220 to 280 and its centre, 0.3 of a slot further in, is
// 250.
float bar_left(const ImRect& plot, int day) { return plot.Min.x + float(day) * slot_width(plot) + 0.2f * slot_width(plot); }

void day_axis(const ImRect& plot, Date monday) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 colour = theme::current().text_muted.u32();
  for (int i = 0; i < 7; ++i) {
    const Date d = monday + days(i);
    const std::string label = weekday_abbrev(unsigned(i)) + " " + std::to_string(unsigned(year_month_day{d}.day()));
    const float centre = bar_left(plot, i) + 0.3f * slot_width(plot);
    text_at(draw, ImVec2(centre - small_size(label).x / 2, plot.Max.y + 2), colour, label);
  }
}

// `top_y` is the top edge of the bar; the text is centred on the bar and ends 2 px above that
// edge.
void value_label(const ImRect& plot, int day, float top_y, const std::string& text) {
  const ImVec2 size = small_size(text);
  const float centre = bar_left(plot, day) + 0.3f * slot_width(plot);
  text_at(ImGui::GetWindowDrawList(), ImVec2(centre - size.x / 2, top_y - 2 - size.y), theme::current().text_muted.u32(), text);
}

// One stacked bar per day, a segment per model, scaled so that the rounded-up largest day fills
// the plot.
void token_chart(const agg::WeekReport& r, std::span<const std::pair<std::string, ImU32>> palette) {
  section_title(std::string(tr("Tokens per day", "Tokens por día")).c_str());
  std::uint64_t largest = 0;
  for (const auto& d : r.days) largest = std::max(largest, d.total());
  const double top = scale_top(double(largest));
  ImGui::PushID("tokens");
  const ImRect plot = chart_area(format_tokens(std::uint64_t(top)));
  ImGui::PopID();
  // Pixels per token. A week without tokens gives a top of 0, and the scale is then 0 rather than
  // a division by zero.
  const double scale = top > 0 ? plot.GetHeight() / top : 0;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int i = 0; i < 7; ++i) {
    // `y` climbs from the baseline as segments are stacked and ends at the top of the bar, where
    // the label goes. With a top of 200 the scale is 0.7, so models of 100 and 50 tokens take 70
    // and 35 px and the label sits above 105 px.
    float y = plot.Max.y;
    const float left = bar_left(plot, i), right = left + 0.6f * slot_width(plot);
    for (const auto& [model, tokens] : r.day_models[i]) {
      const float h = float(double(tokens.total()) * scale);
      if (h <= 0) continue;
      draw->AddRectFilled(ImVec2(left, y - h), ImVec2(right, y), colour_of(palette, model));
      y -= h;
    }
    if (r.days[i].total() > 0) value_label(plot, i, y, format_tokens(r.days[i].total()));
  }
  day_axis(plot, r.monday);
  legend(palette);
}

// Draws the cost per day, or only a "no price" text when no day has a priced model. The section
// title is left to `charts`.
void cost_bars(const agg::WeekReport& r, const Prices* prices) {
  const theme::ThemeColors& c = theme::current();
  std::vector<CostSum> sums;
  // Sums are pushed in day order, so `sums[i]` belongs to day `i` in the loops below.
  for (const auto& day : r.day_models) sums.push_back(sum_costs(prices, day));
  const bool any = std::any_of(sums.begin(), sums.end(), [](const CostSum& s) { return s.priced; });
  if (!any) {
    ImGui::TextColored(c.text_faint.vec4(), "%s", std::string(tr("no price", "sin precio")).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", sums_tooltip(sums).c_str());
    return;
  }
  double largest = 0;
  for (const auto& s : sums) largest = std::max(largest, s.total);
  const double top = scale_top(largest);
  ImGui::PushID("cost");
  const ImRect plot = chart_area(dollars(top));
  // IsItemHovered speaks of the last item, which is still the chart's button here. The answer is
  // kept because the tooltip is set only after the bars are drawn.
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  const double scale = top > 0 ? plot.GetHeight() / top : 0;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  for (int i = 0; i < 7; ++i) {
    const float h = float(sums[i].total * scale);
    const float left = bar_left(plot, i), right = left + 0.6f * slot_width(plot);
    if (h > 0) draw->AddRectFilled(ImVec2(left, plot.Max.y - h), ImVec2(right, plot.Max.y), c.accent.u32());
    // A day whose models all lack a price has no bar but still gets a label, set just above the
    // baseline, so that it does not look like a day without use.
    if (sums[i].priced || !sums[i].unpriced.empty()) value_label(plot, i, plot.Max.y - std::max(h, 0.0f), sums[i].display());
  }
  day_axis(plot, r.monday);
  if (hovered) ImGui::SetTooltip("%s", sums_tooltip(sums).c_str());
}

void charts(const agg::WeekReport& r, const Prices* prices, std::span<const std::pair<std::string, ImU32>> palette) {
  const std::string cost_title(tr("Cost per day", "Costo por día"));
  // From 900 px of free width the two charts stand side by side in equal columns; below that they
  // are stacked.
  if (ImGui::GetContentRegionAvail().x >= 900) {
    if (ImGui::BeginTable("usage-charts", 2, ImGuiTableFlags_SizingStretchSame)) {
      ImGui::TableNextColumn();
      token_chart(r, palette);
      ImGui::TableNextColumn();
      section_title(cost_title.c_str());
      cost_bars(r, prices);
      ImGui::EndTable();
    }
    return;
  }
  token_chart(r, palette);
  gap();
  section_title(cost_title.c_str());
  cost_bars(r, prices);
}

void activity_grid(const agg::WeekReport& r) {
  const theme::ThemeColors& c = theme::current();
  std::uint32_t max = 0;
  for (const auto& row : r.hours)
    for (std::uint32_t v : row) max = std::max(max, v);
  // Leaving here also keeps `max` above zero for the division in the cell colour.
  if (max == 0) {
    no_data();
    return;
  }
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The height covers 16 px of hour labels and seven rows of 14 px, 114 px in all, with 6 px to
  // spare.
  ImGui::InvisibleButton("activity", ImVec2(width, 120));
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float column = (width - 32) / 24, row_h = 14;
  const float left = origin.x + 32, top = origin.y + 16;
  for (int h : {0, 6, 12, 18}) text_at(draw, ImVec2(left + float(h) * column, origin.y), c.text_faint.u32(), fmt::format("{}h", h));
  for (int d = 0; d < 7; ++d) {
    const std::string day = weekday_abbrev(unsigned(d));
    text_at(draw, ImVec2(origin.x, top + (float(d) + 0.5f) * row_h - small_size(day).y / 2), c.text_muted.u32(), day);
  }
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  std::optional<std::pair<int, int>> under;
  for (int d = 0; d < 7; ++d)
    for (int h = 0; h < 24; ++h) {
      const ImVec2 cell_min(left + float(h) * column, top + float(d) * row_h);
      const ImVec2 cell_max(cell_min.x + column, cell_min.y + row_h);
      const std::uint32_t count = r.hours[d][h];
      // An empty hour gets the hover colour; others get the accent at a factor from 0.25 to 1, so
      // that a single event still shows. With a maximum of 40, a count of 10 gives 0.25 + 0.75 *
      // 0.25 = 0.4375.
      const ImU32 fill = count == 0 ? c.hover.u32() : c.accent.times(0.25f + 0.75f * float(count) / float(max)).u32();
      draw->AddRectFilled(ImVec2(cell_min.x + 1, cell_min.y + 1), ImVec2(cell_max.x - 1, cell_max.y - 1), fill, 2);
      // Both edges count as inside, so a mouse on a shared border matches two cells; `!under`
      // keeps the first.
      if (!under && mouse.x >= cell_min.x && mouse.x <= cell_max.x && mouse.y >= cell_min.y && mouse.y <= cell_max.y)
        under = std::pair{d, h};
    }
  // The cell test is pure geometry. `hovered` adds that the grid itself is under the mouse, not
  // another window lying over it.
  if (hovered && under) {
    auto [d, h] = *under;
    ImGui::SetTooltip("%s", fmt::format(fmt::runtime(tr("{} {}:00 \u2014 {} events", "{} {}:00 \u2014 {} eventos")),
                                        weekday_abbrev(unsigned(d)), h, r.hours[d][h])
                                .c_str());
  }
}

}  // namespace

// Rounds up to the next 1, 2 or 5 times a power of ten for a readable axis: 3400 has m = 1000,
// 1000 and 2000 are too small, so the top is 5000. The negated test also sends NaN to 0.
double scale_top(double x) {
  if (!(x > 0) || !std::isfinite(x)) return 0;
  const double m = std::pow(10.0, std::floor(std::log10(x)));
  // The slight shrink absorbs rounding noise: a sum a hair above 2000 keeps 2000 as its top
  // instead of jumping to 5000.
  const double t = 0.999999999999 * x;
  for (double k : {1.0, 2.0, 5.0, 10.0})
    if (k * m >= t) return k * m;
  return 10 * m;
}

// Gives colours by rank in tokens, largest first. The token chart, its legend and the model table
// all use this one list, so a model looks the same in each.
std::vector<std::pair<std::string, ImU32>> model_palette(const std::map<std::string, Tokens>& by_model) {
  const theme::ThemeColors& c = theme::current();
  std::vector<std::pair<std::string, std::uint64_t>> ranked;
  for (const auto& [name, tokens] : by_model)
    if (tokens.total() > 0) ranked.emplace_back(name, tokens.total());
  // Stable, so models with equal totals keep the map's name order and their colours do not swap
  // between frames.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  const theme::Rgba base[] = {c.accent, c.success, c.text_muted};
  std::vector<std::pair<std::string, ImU32>> out;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    // Ranks 0 to 2 take the base colours, ranks 3 to 5 the same ones at factor 0.5 (rank 4 is half
    // of `success`), and the rest share the faint colour.
    ImU32 colour = i < 3 ? base[i].u32() : i < 6 ? base[i - 3].times(0.5f).u32() : c.text_faint.u32();
    out.emplace_back(ranked[i].first, colour);
  }
  return out;
}

// Draws the sections from top to bottom and passes on what `prs_section` returns: the address of a
// pull request clicked in this frame, if there is one. Nothing is opened here.
std::optional<std::string> body(const UsageView& view, const Cache& cache, std::span<const tarnwick_core::model::Project> projects) {
  const auto palette = model_palette(cache.report.breakdown.by_model);
  section_title(std::string(tr("All time", "Histórico")).c_str());
  if (cache.totals.all.total.total() == 0) no_data();
  else stat_grid(all_time_stats(cache.totals, view.prices));
  gap();
  section_title(std::string(tr("Week", "Semana")).c_str());
  // An empty week drops the project, chart and model sections. The activity grid and the pull
  // requests stay, as they handle having nothing to show themselves.
  if (cache.report.breakdown.total.total() == 0) {
    no_data();
  } else {
    stat_grid(week_stats(cache.report, view.prices));
    gap();
    section_title(std::string(tr("By project", "Por proyecto")).c_str());
    const auto rows = project_rows(projects, cache.by_project, std::string(tr("Others", "Otros")));
    project_table(rows, view.prices);
    gap();
    charts(cache.report, view.prices, palette);
    gap();
    section_title(std::string(tr("By model", "Por modelo")).c_str());
    if (cache.report.breakdown.by_model.empty()) no_data();
    else model_table(cache.report.breakdown.by_model, palette, view.prices);
  }
  gap();
  section_title(std::string(tr("Activity by hour", "Actividad por hora")).c_str());
  activity_grid(cache.report);
  gap();
  return prs_section(view.prs);
}

}  // namespace tarnwick::usage_window
