/*
 * Turns each provider's slot into short text labels and draws them as a right-aligned strip with a
 * refresh button. items() does the wording without touching the toolkit, while show() measures the
 * labels, shifts the cursor and then draws. Because the width is summed before anything is drawn,
 * each element added to the strip must also be added to that sum. A click is only returned to the
 * caller; nothing is read here.
 */
#include <tarnwick_app/usage/quota_bar.hpp>

#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/agent_logo.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::quota_bar {

namespace {

using platform::lang::tr;
using tarnwick_core::quota::Provider;
using namespace std::chrono;

// LOGO is the logo's width and GAP the space closing each provider's group; show() uses both for
// measuring and drawing.
constexpr float LOGO = 13;
constexpr float GAP = 6;

std::string tr_fmt(std::string_view en, std::string_view es, auto&&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
}

// Names the window by its largest whole unit, testing days before hours because whole days are
// whole hours too. 604800 s is 10080 minutes and gives "7-day window", 18000 s gives "5-hour
// window" and 5400 s gives "90-minute window". A missing or zero length falls back to the window's
// name.
std::string window_kind(const tarnwick_core::quota::QuotaWindow& w) {
  if (w.window && w.window->count() != 0) {
    std::int64_t s = w.window->count(), m = s / 60;
    // Under 60 s `m` is 0 and would pass both remainder tests, so the `s >= 60` guard sends it to
    // the minute wording instead.
    if (s >= 60 && m % 1440 == 0) return tr_fmt("{}-day window", "Ventana de {} días", s / 86400);
    if (s >= 60 && m % 60 == 0) return tr_fmt("{}-hour window", "Ventana de {} horas", s / 3600);
    return tr_fmt("{}-minute window", "Ventana de {} minutos", m);
  }
  return tr_fmt("Window {}", "Ventana {}", w.name);
}

/// The refresh button. Its glyph (U+1F504, clockwise arrows) is in no font
/// the toolkit can draw here, so the two arrows are painted in the text colour.
bool refresh_button(const theme::ThemeColors& c, float side) {
  // The invisible button supplies the click, the hover state and the rectangle; everything after
  // it is only painted over that rectangle.
  const bool clicked = ImGui::InvisibleButton("quota-refresh", ImVec2(side, side));
  const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (ImGui::IsItemHovered()) draw->AddRectFilled(min, max, c.hover.u32(), 4);
  const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
  const float r = side * 0.28f;
  const ImU32 ink = c.text.u32();
  constexpr float PI = 3.14159265f;
  // Two arcs start half a turn apart and each sweeps 0.72 of a half turn, about 130 degrees,
  // leaving gaps of about 50 degrees for the arrowheads. Screen y grows downwards, so rising
  // angles run clockwise.
  for (float start : {-PI * 0.9f, PI * 0.1f}) {
    draw->PathArcTo(centre, r, start, start + PI * 0.72f, 12);
    draw->PathStroke(ink, 0, 1.4f);
    const float end = start + PI * 0.72f;
    const ImVec2 tip(centre.x + r * std::cos(end), centre.y + r * std::sin(end));
    const ImVec2 along(-std::sin(end), std::cos(end));  // the arc's direction at its end
    const ImVec2 out(std::cos(end), std::sin(end));
    const float a = side * 0.14f;
    // The head points `a` beyond the arc's end, with a base reaching 0.7 of `a` to either side of
    // it. For a side of 20 that is 2.8 forward and 1.96 each way.
    draw->AddTriangleFilled(ImVec2(tip.x + along.x * a, tip.y + along.y * a), ImVec2(tip.x + out.x * a * 0.7f, tip.y + out.y * a * 0.7f),
                            ImVec2(tip.x - out.x * a * 0.7f, tip.y - out.y * a * 0.7f), ink);
  }
  return clicked;
}

std::string_view provider_label(Provider p) { return p == Provider::Claude ? "Claude" : "Codex"; }

}  // namespace

// Truncates rather than rounds and shows at most two units: 190800 s is 2 days with 18000 s over,
// so "2d 5h". Anything below 60, negative values included, gives "<1m".
std::string short_duration(std::int64_t s) {
  if (s >= 86400) return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
  if (s >= 3600) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  if (s >= 60) return fmt::format("{}m", s / 60);
  return "<1m";
}

// An empty `outcome` means that no read has finished yet, which is kept apart from NoData, a read
// that found nothing. A quota without windows gives an empty list, so only the logo is drawn.
std::vector<Item> items(const quota_loader::Slot& slot, Provider provider, system_clock::time_point now) {
  const std::string dash = "\u2014";
  if (!slot.outcome) return {Item{dash, std::string(tr("Reading…", "Leyendo…")), Tone::Secondary}};
  if (std::holds_alternative<quota_loader::NoData>(*slot.outcome)) {
    std::string hover = provider == Provider::Claude
                            ? std::string(tr("Open a Claude session and send one message", "Abre una sesión de Claude y envía un mensaje"))
                            : std::string(tr("No Codex session found", "No se encontró una sesión de Codex"));
    return {Item{dash, std::move(hover), Tone::Secondary}};
  }
  if (const auto* failed = std::get_if<quota_loader::Failed>(&*slot.outcome))
    return {Item{dash,
                 tr_fmt("Could not read the {} quota: {}", "No se pudo leer la cuota de {}: {}", provider_label(provider),
                        failed->text),
                 Tone::Danger}};
  const auto& quota = std::get<tarnwick_core::quota::ProviderQuota>(*slot.outcome);
  const auto now_s = floor<seconds>(now);
  // A read stamped later than `now` counts as just made, instead of giving a negative age.
  const std::int64_t ago = quota.updated > now ? 0 : duration_cast<seconds>(now - quota.updated).count();
  const std::string read = tr_fmt("Read {} ago", "Leído hace {}", short_duration(ago));
  std::vector<Item> out;
  for (const auto& w : quota.windows) {
    std::string text;
    // Once the reset time has passed, the stored percentage belongs to the previous window, so it
    // is not shown.
    if (w.resets_at > now_s) {
      // 41.6 percent with 11100 s left reads "42% · 3h 5m". std::round takes halves away from
      // zero, whereas the format alone would turn 42.5 into 42.
      text = fmt::format("{:.0f}% \u00b7 {}", std::round(w.used_percent), short_duration((w.resets_at - now_s).count()));
    } else {
      text = std::string(tr("reset", "reiniciado"));
    }
    out.push_back(Item{std::move(text), window_kind(w) + " \u00b7 " + read, Tone::Secondary});
  }
  return out;
}

std::optional<QuotaBarAction> show(const quota_loader::Slot& claude, const quota_loader::Slot& codex,
                                   system_clock::time_point now) {
  const theme::ThemeColors& c = theme::current();
  const auto claude_items = items(claude, Provider::Claude, now);
  const auto codex_items = items(codex, Provider::Codex, now);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = style.ItemSpacing.x;
  const std::string used(tr("Used", "Uso"));
  const float button_w = ImGui::GetFrameHeight();
  auto items_width = [&](const std::vector<Item>& list) {
    float w = 0;
    for (const auto& it : list) w += ImGui::CalcTextSize(it.text.c_str()).x + spacing;
    return w;
  };
  // SameLine() puts one `spacing` between neighbours, so everything but the last element, the
  // button, is counted with one. With a spacing of 8 the fixed part for both providers is 2 * (13
  // + 8 + 6 + 8) = 70.
  const float total = ImGui::CalcTextSize(used.c_str()).x + spacing + 2 * (LOGO + spacing + GAP + spacing) +
                      items_width(claude_items) + items_width(codex_items) + button_w;
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 start = ImGui::GetCursorPos();
  // If the strip is wider than the space, the offset stays 0 and the content starts at the left
  // edge.
  ImGui::SetCursorPos(ImVec2(start.x + std::max(avail - total, 0.0f), start.y));
  const float line = ImGui::GetFrameHeight();

  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(c.text_faint.vec4(), "%s", used.c_str());
  auto provider = [&](Provider p, const std::vector<Item>& list) {
    ImGui::SameLine();
    // Both providers use the item id "logo"; the pushed id keeps them distinct.
    ImGui::PushID(int(p));
    // Taken before the button, which moves the cursor; the logo is painted at this spot
    // afterwards.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("logo", ImVec2(LOGO, line));
    agent_logo::show(ImGui::GetWindowDrawList(),
                     p == Provider::Claude ? tarnwick_core::model::Agent::ClaudeCode : tarnwick_core::model::Agent::Codex,
                     ImVec2(at.x + LOGO / 2, at.y + line / 2), LOGO);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p == Provider::Claude ? "Claude" : "Codex");
    for (std::size_t i = 0; i < list.size(); ++i) {
      ImGui::SameLine();
      // The labels contain percent signs, so they go through "%s" and are never used as the format
      // themselves.
      ImGui::TextColored(list[i].tone == Tone::Danger ? c.danger.vec4() : c.text_muted.vec4(), "%s", list[i].text.c_str());
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", list[i].hover.c_str());
    }
    ImGui::SameLine();
    ImGui::Dummy(ImVec2(GAP, line));
    ImGui::PopID();
  };
  provider(Provider::Codex, codex_items);
  provider(Provider::Claude, claude_items);
  ImGui::SameLine();
  const bool clicked = refresh_button(c, button_w);
  // Still refers to the refresh button, since its arrows go straight to the draw list and add no
  // item.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(tr("Refresh the quota", "Actualizar la cuota")).c_str());
  if (clicked) return QuotaBarAction::Refresh;
  return std::nullopt;
}

}  // namespace tarnwick::quota_bar
