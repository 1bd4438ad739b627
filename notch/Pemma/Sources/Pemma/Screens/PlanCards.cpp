/*
 * Draws the Claude and Codex usage cards and words their ages, resets and percentages. Two times
 * run through the code. `real`, the moment of drawing, decides the bars, the percentages, the
 * level colours and which window the Codex row shows. `now`, taken from the card's clock, feeds
 * the age and reset texts, which therefore hold still between ticks. Each card asks its clock once
 * per drawing and hands the same `now` to its header and rows, so the texts agree with each other.
 */
#include "PlanCards.hpp"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "IslandControls.hpp"

namespace pemma {

namespace {

constexpr auto TICK = std::chrono::seconds(30);
constexpr const char* EM_DASH = "\xE2\x80\x94";

double secondsBetween(Instant from, Instant to) { return Seconds(to - from).count(); }

// A window whose reset time has come counts as 0, even though the stored reading still holds the
// old share until a new one arrives.
double livePct(const PlanWindow& w, Instant real) { return w.resetsAt <= real ? 0.0 : w.usedPct; }

std::string ageText(double seconds) {
  // Negative ages land here too: the card's clock can lag behind `real`, so a reading that came in
  // after the last tick lies in its future. Later values are rounded down: 119 s is "1 min ago"
  // and 7199 s is "1 h ago".
  if (seconds < 60) return "just now";
  const long long minutes = static_cast<long long>(seconds / 60);
  if (minutes <= 59) return fmt::format("{} min ago", minutes);
  return fmt::format("{} h ago", minutes / 60);
}

std::tm localTime(Instant at) {
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

void dot(ImDrawList* dl, ImVec2 centre, std::string_view color) { dl->AddCircleFilled(centre, 3.5f, hexColor(color)); }

}  // namespace

// The first call starts the clock, and later calls return the same instant until a tick is due. If
// `real` moves backwards, the shown instant stays where it is.
Instant PlanCardClock::at(Instant real) {
  if (!now) {
    now = real;
    nextTick = real + TICK;
  } else if (nextTick && real >= *nextTick) {
    // The shown time jumps to `real`, while the next tick moves on in whole steps and so keeps its
    // rhythm. Started at 0 s and next drawn at 95 s, the card shows 95 s and ticks again at 120 s,
    // not at 125 s.
    now = real;
    while (*nextTick <= real) *nextTick += TICK;
  }
  return *now;
}

std::string planSubtitleText(const std::optional<PlanUsage>& usage, Instant now) {
  if (!usage) return "Waiting for Claude Code\xE2\x80\xA6";
  return ageText(secondsBetween(usage->updatedAt, now));
}

std::string planResetLabel(const PlanWindow& window, Instant now, bool weekly) {
  const double left = secondsBetween(now, window.resetsAt);
  if (left <= 0) return "resetting";
  if (weekly) {
    const std::tm t = localTime(window.resetsAt);
    char day[16];
    std::strftime(day, sizeof day, "%a", &t);
    return fmt::format("{} {}:{:02}", day, t.tm_hour, t.tm_min);
  }
  // Whole units are cut, not rounded: 11250 s is 3 hours with 450 s over, giving "in 3 h 7 min".
  // Less than a minute left reads "in 0 min" until the reset time is reached.
  const long long r = static_cast<long long>(left);
  const long long hours = r / 3600, minutes = (r % 3600) / 60;
  if (hours >= 1) return fmt::format("in {} h {} min", hours, minutes);
  return fmt::format("in {} min", minutes);
}

std::optional<PlanWindow> codexDominantWindow(const std::optional<CodexPlanUsage>& usage, Instant now) {
  if (!usage) return std::nullopt;
  if (!usage->fiveHour) return usage->sevenDay;
  if (!usage->sevenDay) return usage->fiveHour;
  // Live shares are compared, so a five-hour window at 80% whose reset has passed counts as 0 and
  // loses to a weekly one at 30%. A tie goes to the five-hour window.
  return livePct(*usage->fiveHour, now) >= livePct(*usage->sevenDay, now) ? usage->fiveHour : usage->sevenDay;
}

std::string codexSubtitleText(const std::optional<CodexPlanUsage>& usage, Instant now) {
  if (!usage) return "Asking Codex\xE2\x80\xA6";
  std::string text = usage->planType ? *usage->planType + " \xC2\xB7 " : std::string();
  return text + ageText(secondsBetween(usage->updatedAt, now));
}

std::string codexResetText(const std::optional<CodexPlanUsage>& usage) {
  if (!usage || !usage->resetCredits) return EM_DASH;
  std::string text = fmt::format("{} available", *usage->resetCredits);
  // The expiry date is added only when there is a credit left to expire; with none, the text stays
  // "0 available" even if a date is stored.
  if (*usage->resetCredits > 0 && usage->resetCreditExpiresAt) {
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm t = localTime(*usage->resetCreditExpiresAt);
    text += fmt::format(" \xC2\xB7 until {} {}", MONTHS[t.tm_mon], t.tm_mday);
  }
  return text;
}

std::string planPercentText(double pct) { return fmt::format("{}%", static_cast<long long>(std::round(pct))); }

// The columns have fixed offsets from at.x: the label at 0, the bar at 53, the percentage
// right-aligned to end at 138, the reset mark at 143 and the reset text at 156. The bar follows
// `real` and the reset text `now`, so just after a reset the bar can be empty while the text still
// says "in 0 min", until the next tick.
void drawGaugeRow(ImDrawList* dl, ImVec2 at, float width, std::string_view label, const std::optional<PlanWindow>& window,
                  Instant now, Instant real, bool weekly) {
  const float mid = at.y + 9;
  drawText(dl, {at.x, mid - 7}, 11, hexColor("#6B7079"), fitText(label, 11, 48));
  float x = at.x + 48 + 5;
  if (!window) {
    drawText(dl, {x, mid - 7}, 11, hexColor("#6B7079"), EM_DASH);
    return;
  }
  const double pct = livePct(*window, real);
  const std::string_view level = ClaudePlanGauge::levelColor(pct);
  dl->AddRectFilled({x, mid - 2}, {x + 50, mid + 2}, IM_COL32(255, 255, 255, 20), 2);
  // The track is 50 wide, so 43% fills 21.5 of it. Negative shares are raised to 0, which leaves
  // the bare track.
  const float fill = float(std::max(0.0, pct) / 100 * 50);
  if (fill > 0) dl->AddRectFilled({x, mid - 2}, {x + fill, mid + 2}, hexColor(level), 2);
  x += 50 + 5;
  const std::string percent = planPercentText(pct);
  drawText(dl, {x + 30 - textWidth(percent, 11, Weight::semibold), mid - 7}, 11, hexColor("#C5C8CD"), percent, Weight::semibold);
  x += 30 + 5;
  // The reset mark: a clockwise arc open at the upper right, its head at
  // the top pointing on round the circle.
  const ImU32 grey = hexColor("#6B7079");
  {
    const ImVec2 c{x + 4, mid};
    // Angles are in radians and grow clockwise, as y points down: the arc runs from about -40
    // degrees, at the upper right, round to about 250, just left of the top, leaving a gap of some
    // 70 degrees.
    constexpr float r = 3.2f, from = -0.70f, to = 4.36f;
    dl->PathArcTo(c, r, from, to, 12);
    dl->PathStroke(grey, 0, 1.1f);
    const ImVec2 end{c.x + r * std::cos(to), c.y + r * std::sin(to)};
    // `along` is the direction of travel at the arc's end and `out` points away from the centre.
    // The arrowhead's tip lies 2.2 ahead on the first, and its base 0.4 behind, reaching 1.7 to
    // either side on the second.
    const ImVec2 along{-std::sin(to), std::cos(to)}, out{std::cos(to), std::sin(to)};
    dl->AddTriangleFilled({end.x + along.x * 2.2f, end.y + along.y * 2.2f},
                          {end.x - along.x * 0.4f + out.x * 1.7f, end.y - along.y * 0.4f + out.y * 1.7f},
                          {end.x - along.x * 0.4f - out.x * 1.7f, end.y - along.y * 0.4f - out.y * 1.7f}, grey);
  }
  x += 8 + 5;
  // A row 156 wide or narrower has no room for the reset text and leaves it out; in a wider one
  // the text is not cut to the width.
  if (x < at.x + width) drawText(dl, {x, mid - 6.5f}, 10, grey, planResetLabel(*window, now, weekly));
}

namespace {

void header(ImDrawList* dl, ImVec2 a, ImVec2 b, std::string_view color, std::string_view title, const std::string& subtitle) {
  const float y = a.y + 4 + 6;
  dot(dl, {a.x + 108 + 3.5f, y + 8}, color);
  float x = a.x + 108 + 7 + 6;
  drawText(dl, {x, y}, 12, hexColor("#F5F6F8"), title, Weight::semibold);
  x += textWidth(title, 12, Weight::semibold) + 6;
  // The subtitle is dropped when the title leaves it less than 36 points before the card's right
  // edge.
  if (x < b.x - 36) drawText(dl, {x, y + 1}, 11, hexColor("#8E939C"), subtitle);
}

}  // namespace

bool drawClaudePlanCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const ClaudePlanCardInput& input, PlanCardClock& clock,
                        Instant real) {
  const Instant now = clock.at(real);
  // Without a reading there is no percentage at all, which is passed on as such for the dot's
  // colour and is not the same as 0%.
  const auto pct = input.usage ? ClaudePlanGauge::dominantPct(*input.usage, real) : std::nullopt;
  header(dl, a, b, ClaudePlanGauge::levelColor(pct), "Claude plan", planSubtitleText(input.usage, now));
  const float left = a.x + 108, width = b.x - 12 - left;
  float y = a.y + 4 + 6 + 16 + 8;
  drawGaugeRow(dl, {left, y}, width, "5 hours", input.usage ? input.usage->fiveHour : std::nullopt, now, real, false);
  y += 18 + 5;
  drawGaugeRow(dl, {left, y}, width, "Week", input.usage ? input.usage->sevenDay : std::nullopt, now, real, true);
  if (!input.codexRow) return false;
  y += 18 + 5;
  const auto window = codexDominantWindow(input.codexUsage, real);
  // The chosen window is a copy that does not say which one it was, so it is compared with the
  // weekly one. The answer picks the reset text: a weekday and time for a weekly window, a
  // countdown otherwise.
  const bool weekly = window && input.codexUsage && input.codexUsage->sevenDay && *window == *input.codexUsage->sevenDay;
  drawGaugeRow(dl, {left, y}, width, "Codex", window, now, real, weekly);
  // The whole row is the button, its blank parts included.
  ImGui::SetCursorScreenPos({left, y});
  // ImGui does not accept a zero-sized invisible button, so the width is kept at 1 or more on a
  // very narrow card.
  return ImGui::InvisibleButton("plan-card-codex", {std::max(1.0f, width), 18});
}

void drawCodexPlanCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const std::optional<CodexPlanUsage>& usage, PlanCardClock& clock,
                       Instant real) {
  const Instant now = clock.at(real);
  header(dl, a, b, CodexPlanGauge::color(usage, real), "Codex plan", codexSubtitleText(usage, now));
  const float left = a.x + 108, width = b.x - 12 - left;
  float y = a.y + 4 + 6 + 16 + 8;
  // A missing five-hour window leaves out its row and the rows below move up by 23, from 57 to 34
  // under the card's top for the week. The weekly row is drawn in any case, with a dash when there
  // is nothing to show.
  if (usage && usage->fiveHour) {
    drawGaugeRow(dl, {left, y}, width, "5 hours", usage->fiveHour, now, real, false);
    y += 18 + 5;
  }
  drawGaugeRow(dl, {left, y}, width, "Week", usage ? usage->sevenDay : std::nullopt, now, real, true);
  y += 18 + 5;
  drawText(dl, {left, y + 2}, 11, hexColor("#6B7079"), "Resets");
  drawText(dl, {left + 40 + 5, y + 2}, 11, hexColor("#C5C8CD"), codexResetText(usage), Weight::semibold);
}

}  // namespace pemma
