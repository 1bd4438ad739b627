/*
 * Draws the GitHub pill's cards from the pulse, stats and activity held in the app state, and
 * registers them under their routes. A tap on a pulse row stores the chosen section in the card
 * and opens the detail, which reads that section to pick either a list of rows or the grid of
 * contribution days. Addresses opened from here first pass through githubPage. Only the activity
 * grid keeps state of its own between frames; the registered conditions ensure that the data a
 * card dereferences is present.
 */
#include "GitHubCards.hpp"

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/WebAddress.hpp>
#include <OlvaneKit/Cards/GitHubCardTexts.hpp>

#include <cmath>

#include <OlvaneKit/Cards/CardTexts.hpp>

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/OpenTargets.hpp>

#include "CardHost.hpp"
#include "ServiceCards.hpp"

namespace pemma {

namespace {

enum class Sign { pull, eye, seal, octagon, star, stack };

/// The rows' small signs, drawn in a 14-point slot.
void drawSign(ImDrawList* dl, ImVec2 at, Sign sign, ImU32 ink) {
  // The signs are laid out around the slot's centre and reach about 5 points to each side, which
  // leaves a margin inside the 14.
  const ImVec2 c{at.x + 7, at.y + 7};
  switch (sign) {
    case Sign::pull:
      dl->AddCircle({c.x - 3, c.y - 3.5f}, 1.6f, ink, 8, 1.2f);
      dl->AddCircle({c.x - 3, c.y + 3.5f}, 1.6f, ink, 8, 1.2f);
      dl->AddLine({c.x - 3, c.y - 2}, {c.x - 3, c.y + 2}, ink, 1.2f);
      dl->AddCircle({c.x + 3, c.y + 3.5f}, 1.6f, ink, 8, 1.2f);
      dl->AddLine({c.x + 3, c.y + 2}, {c.x + 3, c.y - 3.5f}, ink, 1.2f);
      dl->AddLine({c.x + 3, c.y - 3.5f}, {c.x + 0.5f, c.y - 3.5f}, ink, 1.2f);
      break;
    case Sign::eye:
      dl->AddBezierQuadratic({c.x - 5, c.y}, {c.x, c.y - 5}, {c.x + 5, c.y}, ink, 1.2f);
      dl->AddBezierQuadratic({c.x - 5, c.y}, {c.x, c.y + 5}, {c.x + 5, c.y}, ink, 1.2f);
      dl->AddCircleFilled(c, 1.6f, ink);
      break;
    case Sign::seal:
      dl->AddCircleFilled(c, 5, ink, 12);
      // The tick, like the octagon's cross below, uses a fixed dark colour, because the shape
      // under it is already filled with `ink`.
      dl->AddLine({c.x - 2.2f, c.y}, {c.x - 0.5f, c.y + 1.8f}, IM_COL32(20, 21, 24, 255), 1.3f);
      dl->AddLine({c.x - 0.5f, c.y + 1.8f}, {c.x + 2.5f, c.y - 1.8f}, IM_COL32(20, 21, 24, 255), 1.3f);
      break;
    case Sign::octagon:
      dl->AddNgonFilled(c, 5, ink, 8);
      dl->AddLine({c.x - 2, c.y - 2}, {c.x + 2, c.y + 2}, IM_COL32(20, 21, 24, 255), 1.3f);
      dl->AddLine({c.x + 2, c.y - 2}, {c.x - 2, c.y + 2}, IM_COL32(20, 21, 24, 255), 1.3f);
      break;
    case Sign::star: {
      ImVec2 points[10];
      for (int i = 0; i < 10; ++i) {
        // Ten points, 36 degrees apart, alternate between tips at radius 5 and notches at 2.2. The
        // first angle is minus 90 degrees, which points up because y grows downwards.
        const float r = i % 2 ? 2.2f : 5.0f, angle = float(-M_PI / 2 + i * M_PI / 5);
        points[i] = {c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
      }
      // The inner pentagon and the five tips on it.
      ImVec2 inner[5];
      for (int i = 0; i < 5; ++i) inner[i] = points[2 * i + 1];
      // A star is not convex, so the convex fill cannot take all ten points at once; it gets only
      // the five notches.
      dl->AddConvexPolyFilled(inner, 5, ink);
      // Each tip is joined to the notches on both sides of it. For i = 0 these are points 9 and 1;
      // the modulo wraps the index round for that first tip.
      for (int i = 0; i < 5; ++i) dl->AddTriangleFilled(points[2 * i], points[(2 * i + 9) % 10], points[2 * i + 1], ink);
      break;
    }
    case Sign::stack:
      // Three bars, each 2 high and 3 below the last, lose a point on both sides per step: 8, 6
      // and 4 wide.
      for (int i = 0; i < 3; ++i) dl->AddRectFilled({c.x - 4 + i, c.y - 4 + i * 3}, {c.x + 4 - i, c.y - 2 + i * 3}, ink, 1);
      break;
  }
}

/// One row: sign, label, value at the right; true when tapped (`tappable`).
bool statRow(ImDrawList* dl, ImVec2 at, float right, Sign sign, std::string_view color, std::string_view label,
             std::string_view value, const char* id, bool tappable) {
  constexpr float h = 16;
  bool tapped = false;
  // Without `tappable` no button is made and `id` is not used, which is why the totals card can
  // pass an empty one for both of its rows.
  if (tappable) {
    ImGui::SetCursorScreenPos(at);
    tapped = ImGui::InvisibleButton(id, {right - at.x, h});
  }
  drawSign(dl, {at.x, at.y + 1}, sign, hexColor(color));
  drawText(dl, {at.x + 14 + 7, at.y + 2}, 11, hexColor("#6B7079"), label);
  // Measured with the same size and weight it is drawn in, so that the value ends exactly at
  // `right`.
  drawText(dl, {right - textWidth(value, 12, Weight::semibold), at.y + 1}, 12, hexColor("#C5C8CD"), value, Weight::semibold);
  return tapped;
}

// The section is stored before the detail opens, since drawDetail chooses what to show from it.
void openSection(CardFrame& f, GitHubDetailSection section) {
  f.card.githubSection = section;
  f.openDetail();
}

// Dereferences the pulse without a check, relying on the condition this card is registered with.
// Stats and activity may each be missing, and the heading adapts to that.
void drawPulse(CardFrame& f) {
  const GitHubPulse& pulse = *f.state.githubPulse;
  const auto& stats = f.state.githubStats;
  const auto& activity = f.state.githubActivity;
  const float left = f.left();
  float x = cardHeading(f.dl, {left, f.a.y + 10}, "#F4505E", "GitHub", "", f.b.x - 36);
  const float y = f.a.y + 10;
  if (stats || activity) {
    // The stars and, when known, the last week's squares open the activity.
    // The star is a drawn sign (the interface face has none) before the count.
    const std::string stars = stats ? starCount(stats->totalStars) : std::string();
    const auto days = activity ? activity->lastDays(7) : std::vector<ContributionDay>{};
    const float starsW = stars.empty() ? 0 : 12 + textWidth(stars, 11);
    // Seven days take 7 × 7 + 6 × 2 = 61 points. The empty case is handled first because size() -
    // 1 is unsigned and would wrap round to a huge number.
    const float stripW = days.empty() ? 0 : days.size() * 7 + (days.size() - 1) * 2.0f;
    ImGui::SetCursorScreenPos({x, y});
    // One button spans the stars and the squares, with the gap of 4 counted only when both are
    // there. The minimum of 1 matters when the activity has no days and no stars are known, as
    // ImGui does not accept a button of zero width.
    if (ImGui::InvisibleButton("##github-activity", {std::max(starsW + (stars.empty() || days.empty() ? 0 : 4) + stripW, 1.0f), 15}))
      openSection(f, GitHubDetailSection::activity);
    if (!stars.empty()) {
      drawSign(f.dl, {x - 2, y}, Sign::star, hexColor("#8E939C"));
      drawText(f.dl, {x + 12, y + 1}, 11, hexColor("#8E939C"), stars);
    }
    float sx = x + starsW + (stars.empty() ? 0 : 4);
    for (const ContributionDay& day : days) {
      const ContributionColor c = contributionColor(day.level);
      f.dl->AddRectFilled({sx, y + 3}, {sx + 7, y + 10}, hexColor(c.hex, c.alpha), 1.5f);
      // A square of 7 plus a gap of 2, the same figures the button's width was reckoned with.
      sx += 9;
    }
  } else {
    drawText(f.dl, {x, y + 1}, 11, hexColor("#8E939C"), "Overview");
  }
  float ry = f.a.y + 10 + 15 + 6;
  const float right = f.b.x - 12;
  const bool reviews = !pulse.toReview.empty();
  const MainCIRow main = mainCIRow(pulse.mainCI);
  // The sign takes the colour of the worst CI state among the user's pull requests, so one failing
  // request shows even when the others pass.
  if (statRow(f.dl, {left, ry}, right, Sign::pull, ciColor(ciWorstState(pulse.myPRs)), "My PRs", myPRsValue(pulse.myPRs),
              "##github-mine", true))
    openSection(f, GitHubDetailSection::myPRs);
  ry += 16 + 4;
  if (statRow(f.dl, {left, ry}, right, Sign::eye, reviews ? "#8AB4F8" : "#6B7079", "To review",
              std::to_string(pulse.toReview.size()), "##github-review", true))
    openSection(f, GitHubDetailSection::toReview);
  ry += 16 + 4;
  if (statRow(f.dl, {left, ry}, right, main.failing ? Sign::octagon : Sign::seal, main.color, "Default branch CI", main.value,
              "##github-main", true))
    openSection(f, GitHubDetailSection::mainCI);
}

// The activity section: the last weeks' squares, the hovered or chosen
// day's count in the header (else the year's total), and a link to the
// user's profile.
struct ActivityView {
  // The day named in the header, set by hovering or by a tap; empty shows the year's total.
  std::optional<ContributionDay> hovered;
  std::optional<std::string> under;  ///< the date under the pointer last frame
  // Starts far enough back that the first draw counts as coming on screen: even at frame 0 the
  // difference is 10, more than the 1 between neighbouring frames.
  int lastFrame = -10;
};

/// The back control of a detail section: a chevron and its title; true when
/// clicked or on Escape.
bool sectionBack(CardFrame& f, float left, float y, std::string_view title, const char* id) {
  ImGui::SetCursorScreenPos({left, y - 2});
  const bool back = ImGui::InvisibleButton(id, {8 + 3 + textWidth(title, 12, Weight::semibold), 16});
  f.dl->AddLine({left + 5, y + 2}, {left + 1.5f, y + 6}, hexColor("#F5F6F8"), 1.4f);
  f.dl->AddLine({left + 1.5f, y + 6}, {left + 5, y + 10}, hexColor("#F5F6F8"), 1.4f);
  drawText(f.dl, {left + 8 + 3, y}, 12, hexColor("#F5F6F8"), title, Weight::semibold);
  // Escape counts on every frame this control is drawn, wherever the pointer is.
  return back || keyPressed(ImGuiKey_Escape);
}

void drawActivity(CardFrame& f, const CardRegistry& cards) {
  // One view serves every call of this function and outlives the card, so it has to be reset
  // whenever the card comes into view.
  static ActivityView view;
  constexpr float SQUARE = 7, SPACING = 1.5f;
  const int frameNo = ImGui::GetFrameCount();
  // (A card that came into view is on screen anew even when the last frame
  // of another island, a test's, had the same number.)
  if (f.appeared || frameNo - view.lastFrame > 1) {
    // Coming on screen: nothing chosen, and the calendar read again when
    // it is older than five minutes.
    view = ActivityView{};
    if (cards.refreshGitHubActivityIfStale) cards.refreshGitHubActivityIfStale(300);
  }
  // Noted before the early returns below, so frames that only show the loading text count as on
  // screen too. Otherwise each of them would reset the view and ask for a refresh again.
  view.lastFrame = frameNo;
  const auto& activity = f.state.githubActivity;
  const float left = f.left(), right = f.b.x - 12;
  const float y = f.a.y + 4 + 6;
  // Leaves at once after closing, so nothing else of the detail is drawn or clicked in this frame.
  if (sectionBack(f, left, y, sectionTitle(GitHubDetailSection::activity), "##github-activity-back")) {
    f.closeDetail();
    return;
  }
  if (!activity) {
    drawText(f.dl, {left, y + 15 + 8}, 10.5f, hexColor("#6B7079"), "Loading…");
    return;
  }
  const float titleEnd = left + 8 + 3 + textWidth("Activity", 12, Weight::semibold) + 6;
  // The header gets only the room right of the title. It is cut first and measured afterwards, so
  // the button covers the text as drawn.
  const std::string header = fitText(activityHeaderRight(view.hovered, activity, f.state.githubStats), 11,
                                     std::max(0.0f, right - titleEnd));
  const float headerW = textWidth(header, 11);
  ImGui::SetCursorScreenPos({right - headerW, y});
  if (ImGui::InvisibleButton("##github-profile", {std::max(headerW, 1.0f), 14}))
    if (auto page = githubPage("https://github.com/" + f.state.githubPulse->login)) f.openWeb(*page);
  drawText(f.dl, {right - headerW, y + 1}, 11, hexColor("#8E939C"), header);

  const float top = y + 15 + 5;
  std::optional<std::string> under;
  float x = left;
  for (const auto& week : activity->lastWeeks(activityColumns(SQUARE, SPACING))) {
    const auto rows = activityColumn(week);
    for (int d = 0; d < 7; ++d) {
      if (!rows[d]) continue;  // a placeholder takes neither hover nor tap
      const ContributionDay& day = *rows[d];
      const ImVec2 at{x, top + d * (SQUARE + SPACING)};
      ImGui::SetCursorScreenPos(at);
      // All squares share the label "##day"; the date gives each its own id.
      ImGui::PushID(day.date.c_str());
      const bool tapped = ImGui::InvisibleButton("##day", {SQUARE, SQUARE});
      if (ImGui::IsItemHovered()) under = day.date;
      ImGui::PopID();
      const ContributionColor c = contributionColor(day.level);
      f.dl->AddRectFilled(at, {at.x + SQUARE, at.y + SQUARE}, hexColor(c.hex, c.alpha), 1.5f);
      if (tapped) {
        // Hovering has usually chosen this day already, so a first tap clears it and the header
        // returns to the total; a second tap chooses it again.
        if (view.hovered && view.hovered->date == day.date) view.hovered.reset();
        else view.hovered = day;
        // Marks the square as already entered. Without this, a tap on the frame the pointer
        // arrives would be undone by the hover step after the loop.
        view.under = under;
      }
    }
    x += SQUARE + SPACING;
  }
  // Entering a square names its day; leaving it clears the header.
  if (under != view.under) {
    // Cleared before the search, so a pointer resting in the gap between squares, or outside the
    // grid, leaves no day named. While the pointer stays on one square this block does not run,
    // and a tap's choice lasts.
    view.hovered.reset();
    if (under)
      for (const auto& week : activity->weeks)
        for (const auto& day : week)
          if (day.date == *under) view.hovered = day;
    view.under = under;
  }
}

// The detail of one section: a back header and the section's rows, which
// the keyboard can choose and open.
void drawDetail(CardFrame& f, const CardRegistry& cards) {
  // Relies on the registered condition for the pulse. The activity section goes its own way before
  // any rows are counted, so it does not set `items`.
  const GitHubPulse& pulse = *f.state.githubPulse;
  const GitHubDetailSection section = f.card.githubSection;
  if (section == GitHubDetailSection::activity) {
    drawActivity(f, cards);
    return;
  }
  const float left = f.left(), right = f.b.x - 8;
  float y = f.a.y + 10;
  if (sectionBack(f, left, y, sectionTitle(section), "##github-back")) {
    f.closeDetail();
    return;
  }
  y += 15 + 4;
  const bool repos = section == GitHubDetailSection::mainCI;
  // For the CI section this refers to the review list, but `repos` steers every later use to
  // mainCI instead.
  const std::vector<GitHubPR>& prs = section == GitHubDetailSection::myPRs ? pulse.myPRs : pulse.toReview;
  const std::size_t total = repos ? pulse.mainCI.size() : prs.size();
  // Set before the return for an empty list, so that a count of zero is passed on as well.
  f.items = int(total);
  auto open = [&](std::size_t index) {
    // The keyboard's index comes from outside and may lie beyond a list that has since become
    // shorter; such an index opens nothing.
    if (index >= total) return;
    // A repository leads to its actions page, a pull request to its own address. Either one is
    // dropped when githubPage refuses it.
    const std::string link = repos ? actionsLink(pulse.mainCI[index].url) : prs[index].url;
    if (auto page = githubPage(link)) f.openWeb(*page);
  };
  if (f.activate && *f.activate >= 0) open(std::size_t(*f.activate));
  if (total == 0) {
    drawText(f.dl, {left, y + 4}, 10.5f, hexColor("#6B7079"), "Nothing here");
    return;
  }
  constexpr float rowH = 20;
  ImGui::SetCursorScreenPos({left, y});
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // Without spacing the rows follow each other at exactly 20 points, which the child's height
  // counts on.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  // Shows at most three rows: two take 40 points, five are held to 60 and the rest is reached by
  // scrolling, with no scrollbar drawn.
  if (ImGui::BeginChild("##github-rows", {right - left, std::min(60.0f, rowH * float(total))}, false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground)) {
    // The child's own draw list clips the rows to the scrolled area; drawing into the frame's list
    // would let them spill out of it.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float w = ImGui::GetContentRegionAvail().x;
    for (std::size_t i = 0; i < total; ++i) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      ImGui::PushID(int(i));
      if (ImGui::InvisibleButton("##github-row", {w, rowH})) open(i);
      ImGui::PopID();
      // Drawn before the row's texts, so the highlight lies beneath them.
      if (f.state.cardSelection == int(i)) dl->AddRectFilled(at, {at.x + w, at.y + rowH}, hexColor("#FFFFFF", 0.12f), 4);
      const CIState ci = repos ? pulse.mainCI[i].ci : prs[i].ci;
      const bool dot = (repos || section == GitHubDetailSection::myPRs) && ci != CIState::unknown;
      if (dot) dl->AddCircleFilled({at.x + 2.5f, at.y + rowH / 2}, 2.5f, hexColor(ciColor(ci)));
      // The dot's room is kept even when there is no dot, so the names line up.
      float x = at.x + 5 + 5;
      const std::string name = repos ? cardText(shortRepo(pulse.mainCI[i].repo))
                                     : cardText(shortRepo(prs[i].repo)) + "#" + std::to_string(prs[i].number);
      drawText(dl, {x, at.y + 4}, 10.5f, hexColor("#9398A1"), name);
      x += textWidth(name, 10.5f) + 5;
      std::string_view word = repos ? ciWord(ci) : std::string_view(prs[i].isDraft ? "Draft" : "");
      const float wordW = word.empty() ? 0 : textWidth(word, repos ? 10 : 9.5f) + 4;
      // Takes off the trailing word and its gap first. With w = 300, the text starting 80 in and a
      // CI word 26 wide, wordW is 30 and 300 - 30 - 80 - 4 leaves 186 for the branch.
      const std::string text = fitText(cardText(repos ? pulse.mainCI[i].branch : prs[i].title), 11,
                                       std::max(at.x + w - wordW - x - (repos ? 4 : 5), 0.0f));
      drawText(dl, {x, at.y + 3}, 11, hexColor("#C5C8CD"), text);
      if (!word.empty()) {
        // The CI word sits at the right edge in its state's colour, while "Draft" follows directly
        // after the title.
        if (repos) drawText(dl, {at.x + w - textWidth(word, 10), at.y + 4}, 10, hexColor(ciColor(ci)), word);
        else drawText(dl, {x + textWidth(text, 11) + 5, at.y + 4.5f}, 9.5f, hexColor("#6B7079"), word);
      }
    }
  }
  // ImGui wants EndChild called even when BeginChild returned false, so it stands outside the if,
  // followed by one pop for each push.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

void drawStats(CardFrame& f) {
  const GitHubStats& stats = *f.state.githubStats;
  const float left = f.left(), right = f.b.x - 12;
  cardHeading(f.dl, {left, f.a.y + 10}, "#F4505E", "GitHub", "Overview", f.b.x - 36);
  float y = f.a.y + 10 + 15 + 8;
  statRow(f.dl, {left, y}, right, Sign::star, "#F5A524", "Total stars", starCount(stats.totalStars), "", false);
  y += 16 + 5;
  statRow(f.dl, {left, y}, right, Sign::stack, "#6B7079", "Repositories", std::to_string(stats.totalRepos), "", false);
}

}  // namespace

// The host must match exactly, so a subdomain is refused as well. An accepted address is returned
// unchanged.
std::optional<std::string> githubPage(std::string_view url) {
  if (!safeWebURL(url)) return std::nullopt;
  const auto address = webAddress(url);
  if (!address || address->host != "github.com") return std::nullopt;
  return std::string(url);
}

void addGitHubCards(CardRegistry& cards) {
  // These conditions are what allow the draw functions to dereference the pulse and the stats. The
  // detail captures the registry by reference to reach its refresh callback, so the registry must
  // stay in place as long as the card can be drawn.
  cards.add(CardRoute::githubDetail, {[](const AgentTask&, const AppState& s) { return s.githubPulse.has_value(); },
                                      [&cards](CardFrame& f) { drawDetail(f, cards); }});
  cards.add(CardRoute::githubPulse, {[](const AgentTask&, const AppState& s) { return s.githubPulse.has_value(); }, drawPulse});
  cards.add(CardRoute::githubStats, {[](const AgentTask&, const AppState& s) { return s.githubStats.has_value(); }, drawStats});
}

}  // namespace pemma
