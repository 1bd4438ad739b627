/*
 * Draws the weekly recap inside the island's card and reports which button was pressed.
 * recapFigures turns a WeeklySummary into pairs of value and label, and drawRecapCard sets them
 * from left to right under a heading, or draws a single line when the card holds no summary.
 * Wording is looked up through recapText, which the share picture and the share window use too. No
 * state is kept between draws: positions are worked out again each time, and the caller acts on
 * the returned RecapCardAction.
 */
#include "RecapCard.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "../Screens/IslandControls.hpp"

namespace pemma {

namespace {

// The count is part of the type, so raise it when adding an entry; one entry too many does not
// compile.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> texts{{
    {"recap.no-activity", "No coding activity last week"},
    {"recap.title", "Your week in code"},
    {"recap.share-image", "Share image"},
    {"recap.coding", "coding"},
    {"recap.session", "session"},
    {"recap.sessions", "sessions"},
    {"recap.file", "file"},
    {"recap.files", "files"},
    {"recap.commands", "commands"},
    {"OK", "OK"},
    {"tarnwick", "tarnwick"},
    {"recap.image.time-coding", "TIME CODING"},
    {"recap.image.sessions", "SESSIONS"},
    {"recap.image.files", "FILES"},
    {"recap.image.commands", "COMMANDS"},
    {"recap.image.top-agent", "Top agent"},
    {"recap.image.top-project", "Top project"},
    {"recap.image.busiest-day", "Busiest day"},
    {"recap.image.longest-session", "Longest session"},
    {"recap.image.approved", "Approved"},
    {"recap.image.denied", "Denied"},
    {"Copy image", "Copy image"},
    {"Copied!", "Copied!"},
    {"Save\u2026", "Save\u2026"},
}};

constexpr const char* primary = "#F1F2F4";
constexpr const char* titleColor = "#818CF8";
constexpr const char* secondary = "#8E939C";

// buttonHeight (26.5) only reserves room when the block is centred; capsuleButton is not given it,
// so the two have to be kept in step.
constexpr float leadingInset = 116, trailingInset = 16, rowGap = 5;
constexpr float headerSize = 11, rangeSize = 10, valueSize = 17, labelSize = 9, emptySize = 14;
constexpr float figureGap = 14, buttonGap = 8, buttonHeight = 12.5f + 14;

}  // namespace

// The result views either a literal of the table or the caller's own key, so for an unknown key it
// lives only as long as that key does.
std::string_view recapText(std::string_view key) {
  for (const auto& [k, text] : texts)
    if (k == key) return text;
  return key;
}

std::vector<RecapFigure> recapFigures(const WeeklySummary& s) {
  // Only exactly 1 takes the singular, so an idle count reads "0 files".
  auto counted = [](std::int64_t n, std::string_view one, std::string_view many) {
    return std::string(recapText(n == 1 ? one : many));
  };
  std::vector<RecapFigure> figures{
      {Recap::formatDuration(s.totalMinutes), std::string(recapText("recap.coding"))},
      {fmt::format("{}", s.sessionCount), counted(s.sessionCount, "recap.session", "recap.sessions")},
      {fmt::format("{}", s.filesChanged), counted(s.filesChanged, "recap.file", "recap.files")},
  };
  if (s.commandsRun >= 1) figures.push_back({fmt::format("{}", s.commandsRun), std::string(recapText("recap.commands"))});
  // Either side alone is enough: 0 added and 12 removed gives "+0 / -12".
  if (s.linesAdded + s.linesRemoved >= 1)
    figures.push_back({fmt::format("+{} / -{}", s.linesAdded, s.linesRemoved), "lines"});
  if (s.questionsAnswered >= 1)
    figures.push_back({fmt::format("{}", s.questionsAnswered), s.questionsAnswered == 1 ? "question" : "questions"});
  return figures;
}

RecapCardAction drawRecapCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const RecapCard& card) {
  cardBackground(dl, a, b, Wash::indigo);
  const float left = a.x + leadingInset, right = b.x - trailingInset;
  RecapCardAction action = RecapCardAction::none;
  // Shared by both layouts; it writes to the one action that each of them returns.
  auto ok = [&](ImVec2 at) {
    if (capsuleButton(dl, "recap.ok", at, recapText("OK"), ButtonLook::secondary)) action = RecapCardAction::ok;
  };
  if (!card.summary) {
    const float height = emptySize + rowGap + buttonHeight;
    // Centres the block but keeps it 4 below the top edge. The height is 14 + 5 + 26.5 = 45.5, so
    // a card from 0 to 100 starts it at 27.25, while one from 0 to 40 would give -2.75 and uses 4.
    const float top = std::max(a.y + 4, (a.y + b.y - height) / 2);
    drawText(dl, {left, top}, emptySize, hexColor(primary), recapText("recap.no-activity"), Weight::semibold);
    ok({left, top + emptySize + rowGap});
    return action;
  }
  const WeeklySummary& s = *card.summary;
  const float figureHeight = valueSize + 1 + labelSize;
  const float height = headerSize + rowGap + figureHeight + rowGap + buttonHeight;
  float y = std::max(a.y + 4, (a.y + b.y - height) / 2);

  const std::string_view heading = recapText("recap.title");
  drawText(dl, {left, y}, headerSize, hexColor(titleColor), heading, Weight::semibold);
  const float rangeLeft = left + textWidth(heading, headerSize, Weight::semibold) + 6;
  // The week gets what the heading leaves and is cut to fit; the lower bound of 0 covers a heading
  // that already reaches the right edge.
  const std::string range = fitText(Recap::weekRangeLabel(s), rangeSize, std::max(0.0f, right - rangeLeft));
  drawText(dl, {std::max(rangeLeft, right - textWidth(range, rangeSize)), y + 0.5f}, rangeSize, hexColor(secondary), range);
  y += headerSize + rowGap;

  float x = left;
  for (const RecapFigure& f : recapFigures(s)) {
    drawText(dl, {x, y}, valueSize, hexColor(primary), f.value, Weight::semibold);
    drawText(dl, {x, y + valueSize + 1}, labelSize, hexColor(secondary), f.label);
    // The wider of value and label sets the step, so neither runs into the next figure.
    x += std::max(textWidth(f.value, valueSize, Weight::semibold), textWidth(f.label, labelSize)) + figureGap;
  }
  y += figureHeight + rowGap;

  float shareWidth = 0;
  // When sharing is not offered the button is skipped altogether, shareWidth stays 0 and OK moves
  // to the left edge.
  if (card.canShare &&
      capsuleButton(dl, "recap.share", {left, y}, recapText("recap.share-image"), ButtonLook::primary, true, &shareWidth))
    action = RecapCardAction::share;
  ok({left + (card.canShare ? shareWidth + buttonGap : 0), y});
  return action;
}

}  // namespace pemma
