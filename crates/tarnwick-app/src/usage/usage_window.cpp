/*
 * Computes the numbers and texts of the usage modal and draws it. `show` first lets
 * `refresh_cache` rebuild the sums if the scan generation or the week changed, then draws header,
 * status lines and scrolling body, and last hands the header's request to `apply`. A new week
 * therefore reaches the cache in the next frame. `open_on` has to come first, because it sets the
 * week, the projects and the worktrees root that `build_cache` reads. The stat functions turn
 * aggregates into cards, which `stat_grid` lays out.
 */
#include <tarnwick_app/usage/usage_window.hpp>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <imgui_internal.h>

#include <platform/window/fonts.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::usage_window {

namespace {

using platform::lang::tr;
using namespace std::chrono;

// The format is chosen at run time, so fmt cannot check it while compiling and throws on a
// mismatch. Both texts must take the same arguments in the same order.
std::string tr_fmt(std::string_view en, std::string_view es, auto&&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
}

std::string day_month(Date d) {
  year_month_day ymd{d};
  return fmt::format("{} {}", unsigned(ymd.day()), month_abbrev(unsigned(ymd.month())));
}

/// Dollars with two decimals, halves away from zero.
std::string two_decimals(double amount) {
  // 0.125 becomes 12.5, rounds to 13 and prints as 0.13.
  double cents = std::round(amount * 100.0);
  return fmt::format("{:.2f}", cents / 100.0);
}

/// One of the window's fonts for the life of the scope (the context's default
/// when the font is not in this context's atlas, as in headless tests).
struct FontScope {
  // Pushing null selects the default font and still adds to the font stack, so the destructor's
  // pop has its match either way.
  explicit FontScope(ImFont* font) { ImGui::PushFont(font && font->ContainerAtlas == ImGui::GetIO().Fonts ? font : nullptr); }
  ~FontScope() { ImGui::PopFont(); }
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

ImFont* heading_font() { return platform::window::fonts::current().heading; }
ImFont* small_font() { return platform::window::fonts::current().small; }

/// A text button in the text colour; disabled ones are dimmed by the toolkit.
bool text_button(const char* label, bool enabled, const std::string& hover) {
  const theme::ThemeColors& c = theme::current();
  ImGui::BeginDisabled(!enabled);
  ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
  const bool clicked = ImGui::Button(label);
  ImGui::PopStyleColor();
  ImGui::EndDisabled();
  // Without the flag a disabled button would not count as hovered, and its tip would stay hidden.
  if (!hover.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover.c_str());
  return clicked;
}

}  // namespace

std::string weekday_abbrev(unsigned i) {
  static constexpr std::string_view EN[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view ES[] = {"lun", "mar", "mié", "jue", "vie", "sáb", "dom"};
  return std::string(tr(EN[i % 7], ES[i % 7]));
}

// Adding 11 before the modulo gives a table index without going below zero: 1 becomes 12 % 12 = 0,
// and 12 becomes 23 % 12 = 11.
std::string month_abbrev(unsigned m) {
  static constexpr std::string_view EN[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static constexpr std::string_view ES[] = {"ene", "feb", "mar", "abr", "may", "jun",
                                            "jul", "ago", "sep", "oct", "nov", "dic"};
  return std::string(tr(EN[(m + 11) % 12], ES[(m + 11) % 12]));
}

std::string dollars(double amount) { return "$" + two_decimals(amount); }

std::string format_tokens(std::uint64_t n) {
  if (n < 1000) return std::to_string(n);
  static constexpr std::pair<double, const char*> UNITS[] = {{1e3, "K"}, {1e6, "M"}, {1e9, "B"}};
  std::size_t u = n < 1'000'000 ? 0 : n < 1'000'000'000 ? 1 : 2;
  double v = 0;
  while (true) {
    v = std::round(double(n) / UNITS[u].first * 10.0) / 10.0;
    // Rounding can reach 1000 in the smaller unit, so the value is worked out again in the next:
    // 999,999 gives 1000.0 K, then 1.0 M, and shows as "1M".
    if (v >= 1000 && u < 2) {
      ++u;
      continue;
    }
    break;
  }
  std::string text = fmt::format("{:.1f}", v);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + UNITS[u].second;
}

CostSum sum_costs(const Prices* prices, const std::map<std::string, Tokens>& by_model) {
  CostSum sum;
  for (const auto& [model, tokens] : by_model) {
    // A model without tokens costs nothing, and listing it as unpriced would mark a complete sum
    // as partial.
    if (tokens.total() == 0) continue;
    auto cost = tarnwick_core::usage::pricing::model_cost(prices, model, tokens);
    if (cost) {
      sum.total += *cost;
      sum.priced = true;
    } else {
      sum.unpriced.push_back(model);
    }
  }
  return sum;
}

// `priced` is tested rather than `total`, so a known cost of zero shows as "$0.00" and not as
// missing data.
std::string CostSum::display() const {
  if (priced) return dollars(total) + (unpriced.empty() ? "" : std::string(tr(" partial", " parcial")));
  if (!unpriced.empty()) return std::string(tr("no price", "sin precio"));
  return std::string(tr("no data", "sin datos"));
}

std::string CostSum::tooltip(const std::vector<std::string>& unpriced) {
  std::string out(tr("API-equivalent cost (OpenRouter)", "costo equivalente API (OpenRouter)"));
  if (!unpriced.empty()) {
    out += "\n";
    out += tr("No price (not counted): ", "Sin precio (no suman): ");
    for (std::size_t i = 0; i < unpriced.size(); ++i) out += (i ? ", " : "") + unpriced[i];
  }
  out += "\n";
  out += tr("OpenRouter has a single cache write price (5 min); the Claude cost can be understated",
            "OpenRouter tiene un solo precio de escritura de caché (5 min); el costo de Claude puede quedar por debajo");
  return out;
}

// Names a model once even if several sums lack its price, in sorted order whichever sum met it
// first.
std::string sums_tooltip(std::span<const CostSum> sums) {
  std::vector<std::string> names;
  for (const CostSum& s : sums) {
    for (const auto& n : s.unpriced)
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    std::sort(names.begin(), names.end());
  }
  return CostSum::tooltip(names);
}

std::string week_range(Date monday) {
  // The year is taken from Sunday, so a week from 29 Dec to 4 Jan shows the new year.
  Date sunday = monday + days(6);
  return fmt::format("{} \u2013 {} {}", day_month(monday), day_month(sunday), int(year_month_day{sunday}.year()));
}

// Minutes are rounded down: 59,999 ms gives "0 min", and 3,900,000 ms, or 65 minutes, gives "1 h
// 05 min".
std::string agent_time(std::uint64_t ms) {
  if (ms < 3'600'000) return fmt::format("{} min", ms / 60'000);
  return fmt::format("{} h {:02} min", ms / 3'600'000, (ms / 60'000) % 60);
}

std::string peak_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& peak) {
  if (!peak) return std::string(tr("no data", "sin datos"));
  // The end is three hours after the start and wraps at midnight: 22 gives 25 % 24 = 1, so
  // "22:00–01:00".
  return fmt::format("{:02}:00\u2013{:02}:00", peak->first, (peak->first + 3) % 24);
}

std::string top_day_text(const std::optional<Date>& day) {
  if (!day) return std::string(tr("no data", "sin datos"));
  weekday w{*day};
  // ISO weekdays run from Monday as 1 to Sunday as 7, while `weekday_abbrev` starts at 0.
  return weekday_abbrev(w.iso_encoding() - 1) + " " + day_month(*day);
}

std::string skipped_label(std::size_t n) {
  if (n == 1) return "\u26a0 " + std::string(tr("1 file skipped", "1 archivo omitido"));
  return "\u26a0 " + tr_fmt("{} files skipped", "{} archivos omitidos", n);
}

// Lists at most 20 files and counts the rest: with 23 skipped, the last line says 3 more.
std::string skipped_tooltip(std::span<const std::pair<fs::path, std::string>> skipped) {
  std::string out;
  for (std::size_t i = 0; i < skipped.size() && i < 20; ++i) {
    if (i) out += "\n";
    out += platform::utf8::lossy(skipped[i].first.native()) + ": " + skipped[i].second;
  }
  if (skipped.size() > 20) out += "\n" + tr_fmt("… and {} more", "… y {} más", skipped.size() - 20);
  return out;
}

std::vector<Stat> all_time_stats(const agg::Totals& totals, const Prices* prices) {
  const theme::ThemeColors& c = theme::current();
  std::vector<Stat> out;
  const std::pair<const char*, const agg::Breakdown*> rows[] = {
      {"Total", &totals.all}, {"Claude", &totals.claude}, {"Codex", &totals.codex}};
  for (auto [label, b] : rows) {
    CostSum cost = sum_costs(prices, b->by_model);
    // The muted colour marks a sum that leaves models out; with no price at all the text already
    // says so.
    const bool partial = cost.priced && !cost.unpriced.empty();
    out.push_back(Stat{label, format_tokens(b->total.total()) + " tokens", cost.display(),
                       partial ? c.text_muted.u32() : c.text.u32(), CostSum::tooltip(cost.unpriced), c.text.u32()});
  }
  return out;
}

// The cost is a card's main value here, not its detail as in `all_time_stats`, so a partial sum
// mutes `value_color`.
std::vector<Stat> week_stats(const agg::WeekReport& r, const Prices* prices) {
  const theme::ThemeColors& c = theme::current();
  const ImU32 text = c.text.u32();
  std::vector<Stat> out;
  out.push_back(Stat{std::string(tr("Agent time", "Tiempo de agente")), agent_time(r.agent_ms), {}, text, {}, text});
  out.push_back(Stat{std::string(tr("Sessions", "Sesiones")), std::to_string(r.sessions), {}, text, {}, text});
  out.push_back(Stat{"Tokens", format_tokens(r.breakdown.total.total()), {}, text, {}, text});
  CostSum cost = sum_costs(prices, r.breakdown.by_model);
  const bool partial = cost.priced && !cost.unpriced.empty();
  out.push_back(Stat{std::string(tr("Cost", "Costo")), cost.display(), {}, text, CostSum::tooltip(cost.unpriced),
                     partial ? c.text_muted.u32() : text});
  out.push_back(Stat{std::string(tr("Peak window", "Ventana pico")), peak_text(r.peak), {}, text, {}, text});
  Stat top{std::string(tr("Top project", "Proyecto top")), std::string(tr("no data", "sin datos")), {}, text, {}, text};
  if (r.top_project) {
    const std::string whole = platform::utf8::lossy(r.top_project->native());
    const fs::path name = r.top_project->filename();
    // "/" and paths ending in a slash have an empty file name, and "." or ".." would tell the
    // reader nothing, so those show the whole path.
    const bool plain = !name.empty() && name != "." && name != "..";
    top.value = plain ? platform::utf8::lossy(name.native()) : whole;
    top.tooltip = whole;
  }
  out.push_back(std::move(top));
  out.push_back(Stat{std::string(tr("Top day", "Día top")), top_day_text(r.top_day), {}, text, {}, text});
  return out;
}

// Events are deduplicated once, and the totals, the week report and the project split share that
// list, so they agree on what counts. One zone gives both week sums the same day limits.
Cache build_cache(std::span<const FileUsage> files, std::uint64_t generation, Date week,
                  std::span<const tarnwick_core::model::Project> projects, const fs::path& worktrees_root) {
  const agg::LocalZone zone;
  const auto counted = agg::dedup_indexed(files);
  Cache cache;
  cache.generation = generation;
  cache.week = week;
  for (const auto& c : counted) {
    cache.totals.all.add(*c.event);
    (c.file->source == tarnwick_core::usage::event::Source::Claude ? cache.totals.claude : cache.totals.codex).add(*c.event);
  }
  cache.report = agg::week_report(files, counted, week, zone);
  cache.by_project = agg::week_by_project(files, counted, week, projects, worktrees_root, zone);
  return cache;
}

void UsageWindow::open_on(Date today, std::vector<tarnwick_core::model::Project> projects_now, fs::path root) {
  const Date monday = agg::monday_of(today);
  // The record is filled by position, in the order of the struct's fields. Projects and root are
  // stored afterwards, since this assignment would wipe them.
  if (week != monday) *this = UsageWindow{false, monday, monday, {}, {}, std::nullopt};
  projects = std::move(projects_now);
  worktrees_root = std::move(root);
  // Needed even when the week stays: `refresh_cache` compares just generation and week, so it
  // would keep a project split made from the old projects and root.
  cache.reset();
  open = true;
}

void UsageWindow::refresh_cache(const UsageView& view) {
  if (cache && cache->generation == view.generation && cache->week == week) return;
  cache = build_cache(view.files, view.generation, week, projects, worktrees_root);
}

// The week step returns before the close test, so a frame that asks for both leaves the window
// open.
UsageOutcome UsageWindow::apply(Header header, bool close) {
  if (header.kind == Header::Kind::Shift) {
    // A week outside the calendar's range leaves the week as it is.
    const auto shift = days(7 * header.weeks);
    const std::int64_t base = week.time_since_epoch().count();
    const std::int64_t target = base + shift.count();
    constexpr std::int64_t LIMIT = 2'000'000'000;
    if (target < -LIMIT || target > LIMIT) return {};
    // Later weeks are cut back to the current one, so a step forward from there changes nothing
    // and reports no `WeekChanged`.
    Date next = std::min(Date(days(target)), current_week);
    if (next == week) return {};
    week = next;
    return {UsageOutcome::Kind::WeekChanged, week};
  }
  if (header.kind == Header::Kind::Close || close) {
    open = false;
    return {UsageOutcome::Kind::Closed, week};
  }
  return {};
}

// Clicks are collected in `header` and take effect after drawing, so the title, the week and the
// body of one frame belong together.
UsageOutcome UsageWindow::show(const UsageView& view, bool close) {
  if (!open) return {};
  refresh_cache(view);
  const theme::ThemeColors& c = theme::current();
  const ImVec2 area = ImGui::GetMainViewport()->WorkSize;
  const float width = std::min(area.x - 80, 1200.0f);
  // An area 900 high leaves 710. The floor matters because `BeginChild` reads zero or a negative
  // height as relative to the space left.
  const float scroll_height = std::max(area.y - 80 - 110, 100.0f);

  // Header: title, ‹ week ›, Close at the right end.
  Header header;
  ImGui::Dummy(ImVec2(width, 0));
  {
    FontScope heading(heading_font());
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(c.text.vec4(), "%s", std::string(tr("Usage", "Consumo")).c_str());
  }
  ImGui::SameLine(0, 12);
  // ImGui takes the ID from "###" on, so the visible part, such as the translated Close label, can
  // change without making another button.
  if (text_button("\u2039###usage-prev", true, std::string(tr("Previous week", "Semana anterior")))) header = {Header::Kind::Shift, -1};
  ImGui::SameLine();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(c.text.vec4(), "%s", week_range(week).c_str());
  ImGui::SameLine();
  if (text_button("\u203a###usage-next", week < current_week, std::string(tr("Next week", "Semana siguiente"))) &&
      header.kind == Header::Kind::Stay)
    header = {Header::Kind::Shift, +1};
  const std::string close_label = std::string(tr("Close", "Cerrar")) + "###usage-close";
  const float close_width = ImGui::CalcTextSize(tr("Close", "Cerrar").data()).x + 2 * ImGui::GetStyle().FramePadding.x;
  // The offset counts from the window's edge, so the padding is added: with width 920, a button 60
  // wide and padding 8, it starts at 868 and ends at 928, the content's right edge.
  ImGui::SameLine(std::max(width - close_width + ImGui::GetStyle().WindowPadding.x, ImGui::GetCursorPosX()));
  if (text_button(close_label.c_str(), true, {})) header = {Header::Kind::Close, 0};

  if (view.progress) {
    auto [done, total] = *view.progress;
    // The test for zero avoids 0 / 0, and the cap holds the bar at full if `done` passes `total`.
    const float fraction = total == 0 ? 0.0f : std::min(1.0f, float(double(done) / double(total)));
    const std::string label = tr_fmt("{} / {} files", "{} / {} archivos", done, total);
    ImGui::ProgressBar(fraction, ImVec2(width, 0), label.c_str());
  }
  if (view.error) ImGui::TextColored(c.danger.vec4(), "%s", view.error->c_str());
  if (!view.skipped.empty()) {
    ImGui::TextColored(c.text.vec4(), "%s", skipped_label(view.skipped.size()).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", skipped_tooltip(view.skipped).c_str());
  }
  if (!view.prices && view.prices_loading) {
    ImGui::TextColored(c.text_muted.vec4(), "%s", view.prices_note.c_str());
  } else if (!view.prices) {
    // What is missing and how to get it; the load's own error under the pointer.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(c.text.vec4(), "%s",
                       std::string(tr("Costs are not shown: the OpenRouter price list could not be loaded. "
                                      "Check the internet connection and start Tarnwick again.",
                                      "Los costos no se muestran: no se pudo cargar la lista de precios de OpenRouter. "
                                      "Revisa la conexión a internet y vuelve a abrir Tarnwick."))
                           .c_str());
    ImGui::PopTextWrapPos();
    // Popping the wrap position adds no item, so the hover test still refers to the message.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr_fmt("Prices: {}", "Precios: {}", view.prices_note).c_str());
  }
  ImGui::Dummy(ImVec2(0, 8));
  // ImGui requires the matching `EndChild` whatever `BeginChild` returns.
  ImGui::BeginChild("usage-scroll", ImVec2(width, scroll_height), false);
  std::optional<std::string> link;
  if (cache) link = body(view, *cache, projects);
  ImGui::EndChild();
  UsageOutcome outcome = apply(header, close);
  // `apply` returns a new outcome, so the link is added afterwards and can come with the kind
  // `Nothing`.
  outcome.open_link = std::move(link);
  return outcome;
}

void section_title(const char* text) {
  {
    FontScope strong(heading_font());
    ImGui::TextColored(theme::current().text.vec4(), "%s", text);
  }
  ImGui::Dummy(ImVec2(0, 4));
}

void no_data() { ImGui::TextColored(theme::current().text_faint.vec4(), "%s", std::string(tr("no data", "sin datos")).c_str()); }

void legend(std::span<const std::pair<std::string, ImU32>> entries) {
  const theme::ThemeColors& c = theme::current();
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, colour] = entries[i];
    const float item = 10 + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(name.c_str()).x + 8;
    if (i > 0) {
      ImGui::SameLine();
      // After `SameLine` the cursor stands where the entry would begin; if it would cross the
      // right edge, `NewLine` moves it down a line.
      if (ImGui::GetCursorScreenPos().x + item > right) ImGui::NewLine();
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeight();
    ImGui::Dummy(ImVec2(10, line));
    const float top = at.y + (line - 10) / 2;
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x, top), ImVec2(at.x + 10, top + 10), colour, 2);
    ImGui::SameLine();
    ImGui::TextColored(c.text_muted.vec4(), "%s", name.c_str());
    ImGui::SameLine(0, 0);
    ImGui::Dummy(ImVec2(8, line));
  }
}

void stat_grid(std::span<const Stat> stats) {
  // The clamp below needs an upper bound of at least 1.
  if (stats.empty()) return;
  const theme::ThemeColors& c = theme::current();
  const std::size_t n = stats.size();
  const float avail = ImGui::GetContentRegionAvail().x;
  // A card needs 220 plus a gap of 12, except that the last has no gap. Seven cards in 1200 units:
  // 1212 / 232 allows 5 columns, so 2 rows, which are then evened out to 4 cards per row, (1200 -
  // 36) / 4 = 291 wide each.
  std::size_t columns = std::clamp<std::size_t>(std::size_t(std::max(0.0f, std::floor((avail + 12) / 232))), 1, n);
  const std::size_t rows = (n + columns - 1) / columns;
  const std::size_t per_row = (n + rows - 1) / rows;
  const float card = (avail - float(per_row - 1) * 12) / float(per_row);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % per_row != 0) ImGui::SameLine(0, 12);
    else if (i > 0) ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
    const Stat& s = stats[i];
    ImGui::PushID(int(i));
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const float inner = std::max(card - 26, 1.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The card's height is known only after its text is laid out, yet the background must lie
    // beneath. Text goes into channel 1 first, the background into channel 0 later, and the merge
    // orders them.
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(ImVec2(min.x + 12, min.y + 12));
    ImGui::BeginGroup();
    {
      FontScope small(small_font());
      ImGui::TextColored(c.text_muted.vec4(), "%s", s.label.c_str());
    }
    {
      // One line, cut with an ellipsis when too long.
      FontScope heading(heading_font());
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float h = ImGui::GetTextLineHeight();
      ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(s.value_color));
      ImGui::RenderTextEllipsis(draw, at, ImVec2(at.x + inner, at.y + h), at.x + inner, at.x + inner, s.value.c_str(), nullptr,
                                nullptr);
      ImGui::PopStyleColor();
      // `RenderTextEllipsis` paints without adding an item, so the line's space is reserved here.
      ImGui::Dummy(ImVec2(inner, h));
    }
    if (s.detail) ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(s.detail_color), "%s", s.detail->c_str());
    ImGui::EndGroup();
    // Read before the outer `EndGroup`, which replaces the last item. Content 40 high counts as
    // 52, and the 24 added for the margins makes a card of 76.
    const float content_h = std::max(ImGui::GetItemRectSize().y, 52.0f);
    ImGui::EndGroup();
    const ImVec2 max(min.x + card, min.y + content_h + 24);
    draw->ChannelsSetCurrent(0);
    const float radius = float(c.radius);
    if (c.glass) {
      // Six faint rectangles, growing by one unit per step and moved down by 10, overlap into a
      // shadow that fades outwards.
      for (int k = 0; k < 6; ++k)
        draw->AddRectFilled(ImVec2(min.x - k, min.y + 10 - k), ImVec2(max.x + k, max.y + 10 + k), IM_COL32(0, 0, 0, 70 / 6), radius + k);
    }
    draw->AddRectFilled(min, max, c.surface.u32(), radius);
    draw->AddRect(min, max, c.border.u32(), radius);
    draw->ChannelsMerge();
    // One item over the whole card lets the next `SameLine` start at the card's edge and the
    // tooltip answer anywhere on it.
    ImGui::SetCursorScreenPos(min);
    ImGui::Dummy(ImVec2(card, max.y - min.y));
    if (s.tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", s.tooltip->c_str());
    ImGui::PopID();
  }
}

}  // namespace tarnwick::usage_window
