/*
 * Draws the Vercel, Resend, n8n, Notion and Stripe cards and registers them, one route per view.
 * addServiceCards pairs each route with a drawing function and, except for n8n, a test on AppState
 * that says whether there is data to show. The drawing functions lay everything out by hand from
 * the frame's corners, read AppState or the task, and pass clicks on through openWeb, openDetail
 * and closeDetail. Resend and Stripe also keep animation state in function statics, which start
 * afresh when the card appears, and set `moving` while something animates.
 */
#include "ServiceCards.hpp"

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Cards/CardTexts.hpp>
#include <OlvaneKit/Feeds/CalcomPoller.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Feeds/StripePoller.hpp>

#include <algorithm>
#include <cmath>

#include <Pemma/Screens/IslandControls.hpp>

#include "CardHost.hpp"
#include "CardMotion.hpp"

namespace pemma {

namespace {

// Height of a listRow; the lists step by ROW_H + 3, which leaves a gap of 3 between the tints.
constexpr float ROW_H = 17;

/// Text cut at its end to `width`, from a service's own words.
std::string fitted(std::string_view text, float size, float width, Weight weight = Weight::regular) {
  // Callers subtract ages, badges and gaps from the row's width, which can go below zero on a
  // narrow card, hence the clamp to 0.
  return fitText(cardText(text), size, std::max(width, 0.0f), weight);
}

/// A list row: dot, name, age (and an optional trailing text), on a tint
/// when `tint` is set. Returns the row's right end of its texts.
float listRow(ImDrawList* dl, ImVec2 at, float right, std::string_view dot, std::string_view name, std::string_view nameColor,
              std::string_view age, const std::optional<std::string_view>& tint, std::string_view tail = {},
              float tailRoom = 0) {
  if (tint) dl->AddRectFilled(at, {right, at.y + ROW_H}, hexColor(*tint, 0.08f), 5);
  float x = at.x + 8;
  dl->AddCircleFilled({x + 2.5f, at.y + ROW_H / 2}, 2.5f, hexColor(dot));
  x += 5 + 5;
  const float ageW = textWidth(age, 10);
  // The name is the part that gives way: it gets what is left once the margin, the tail room, the
  // age and a gap are taken off. With `right` 300, x 118, an age 20 wide and a tail room of 23
  // that is 300 - 8 - 23 - 20 - 5 - 118 = 126.
  const std::string shown = fitted(name, 11, right - 8 - tailRoom - ageW - 5 - x, Weight::medium);
  drawText(dl, {x, at.y + 2}, 11, hexColor(nameColor), shown, Weight::medium);
  x += textWidth(shown, 11, Weight::medium) + 5;
  drawText(dl, {x, at.y + 3}, 10, hexColor("#6B7079"), age);
  x += ageW + 5;
  if (!tail.empty()) {
    // The tail takes only what the name and age have left, so a long name can squeeze it down to
    // nothing.
    const std::string t = fitted(tail, 10, right - 8 - x);
    drawText(dl, {x, at.y + 3}, 10, hexColor("#4D5159"), t);
    x += textWidth(t, 10);
  }
  return x;
}

// Vercel: the three newest deployments; the newest opens the detail.
void drawVercelList(CardFrame& f) {
  const auto& deployments = f.state.vercelDeployments;
  const float left = f.left();
  cardHeading(f.dl, {left, f.a.y + 10}, "#7C5CFF", "Vercel", "Deployments", f.b.x - 36);
  float y = f.a.y + 10 + 15 + 5;
  const float right = f.b.x - 12;
  const Instant now = f.now();
  // The list is drawn in its stored order, and index 0 is taken to be the newest; an empty list
  // leaves just the heading.
  for (std::size_t i = 0; i < std::min<std::size_t>(deployments.size(), 3); ++i) {
    const VercelDeployment& d = deployments[i];
    const std::string_view color = vercelStateColor(d.state);
    const bool newest = i == 0;
    // The newest row alone is tinted, and keeps 18 + 5 free at its right for the "more" button and
    // its gap, so a long project name stops before it.
    listRow(f.dl, {left, y}, right, color, d.projectName, newest ? "#C5C8CD" : "#9398A1", d.timeAgo(now),
            newest ? std::optional<std::string_view>(color) : std::nullopt, {}, newest ? 18 + 5 : 0);
    if (newest) {
      // The 18-point square is centred on the 17-point row, so it starts half a point above it
      // (8.5 - 9).
      const ImVec2 square{right - 8 - 18, y + ROW_H / 2 - 9};
      ImGui::SetCursorScreenPos(square);
      if (ImGui::InvisibleButton("##vercel-more", {18, 18})) f.openDetail();
      ellipsisSign(f.dl, {square.x + 9, square.y + 9}, "#6B7079");
    }
    y += ROW_H + 3;
  }
}

// front() needs a non-empty list, which is the condition addServiceCards registers with this
// route; keep the two together.
void drawVercelDetail(CardFrame& f) {
  const VercelDeployment& d = f.state.vercelDeployments.front();
  const float left = f.left(), right = f.b.x - 12;
  float y = f.a.y + 8;
  if (backChevron(f.dl, {left, y}, "##vercel-back")) f.closeDetail();
  const std::string_view color = vercelStateColor(d.state);
  float x = left + 28 + 7;
  f.dl->AddCircleFilled({x + 3, y + 14}, 3, hexColor(color));
  x += 6 + 7;
  const std::string_view label = vercelStateLabel(d.state);
  // Repeats the width stateBadge works out for itself (same size, weight and 12 of padding), so
  // that the name can end before the badge. Change both together.
  const float badgeW = textWidth(label, 10, Weight::medium) + 12;
  const std::string name = fitted(d.projectName, 11, right - badgeW - 4 - x, Weight::semibold);
  drawText(f.dl, {x, y + 7}, 11, hexColor("#F5F6F8"), name, Weight::semibold);
  stateBadge(f.dl, right, y + 6, label, color);
  y += 28 + 8 - 6;
  // The message and branch are optional and take up space only when present; what follows moves up
  // or left otherwise.
  if (d.commitMessage) {
    drawText(f.dl, {left, y}, 10.5f, hexColor("#C5C8CD"), fitted(*d.commitMessage, 10.5f, right - left));
    y += 14 + 4;
  }
  x = left;
  if (d.branch) {
    const std::string branch = "\xE2\x8E\x87 " + cardText(*d.branch);  // a branch sign, then its name
    // At most half the width goes to the branch, so that a long one leaves room for the age on the
    // same line.
    const std::string shown = fitText(branch, 10, (right - left) / 2);
    drawText(f.dl, {x, y}, 10, hexColor("#6B7079"), shown);
    x += textWidth(shown, 10) + 8;
  }
  drawText(f.dl, {x, y}, 10, hexColor("#6B7079"), agoText(d.timeAgo(f.now())));
  y += 13 + 4;
  const std::string url = fitText(cardText(d.url), 10, right - left);
  ImGui::SetCursorScreenPos({left, y});
  // ImGui does not accept a zero-sized button, so an empty address still gets a width of 1. The
  // link is built from the full d.url, not from the shortened text, and a click does nothing when
  // vercelLink gives no link.
  if (ImGui::InvisibleButton("##vercel-link", {std::max(textWidth(url, 10), 1.0f), 14}))
    if (auto link = vercelLink(d.url)) f.openWeb(*link);
  drawMonoText(f.dl, {left, y}, 10, hexColor("#7C5CFF", 0.85f), url);
}

// Resend: the total with its breathing dot, the latest e-mail and two more.
void drawResend(CardFrame& f) {
  const float left = f.left();
  float x = cardHeading(f.dl, {left, f.a.y + 10}, "#22C55E", "Resend", "Emails", f.b.x - 36);
  // The dot starts to breathe when it comes on screen.
  static double dotSince = 0;
  // Breathing is timed from this moment, so each appearance starts at the same phase whatever
  // f.seconds stands at.
  if (f.appeared) dotSince = f.seconds;
  if (f.state.resendTotal) {
    x += 6;
    f.dl->AddCircleFilled({x + 2, f.a.y + 10 + 7}, 2,
                          hexColor("#22C55E", float(breathingOpacity(RESEND_BREATH, f.seconds - dotSince, 0.2))));
    x += 4 + 6;
    drawText(f.dl, {x, f.a.y + 11}, 11, hexColor("#C5C8CD"), std::to_string(*f.state.resendTotal), Weight::medium);
    // The breathing has no end, so the card counts as moving for as long as a total is shown;
    // without a total nothing here animates.
    f.moving = true;
  }
  float y = f.a.y + 10 + 15 + 5;
  const float right = f.b.x - 12;
  const Instant now = f.now();
  const auto& emails = f.state.resendEmails;
  for (std::size_t i = 0; i < std::min<std::size_t>(emails.size(), 3); ++i) {
    const ResendEmail& e = emails[i];
    const std::string_view color = resendStatusColor(e.lastEvent);
    const bool latest = i == 0;
    // Only the latest e-mail gets the tint and its subject as the tail; the others pass an empty
    // tail, which listRow skips.
    listRow(f.dl, {left, y}, right, color, e.recipientShort(), latest ? "#C5C8CD" : "#9398A1", e.timeAgo(now),
            latest ? std::optional<std::string_view>(color) : std::nullopt, latest ? std::string_view(e.subject) : "");
    y += ROW_H + 3;
  }
}

// n8n: the run's workflow, its outcome and its detail text.
void drawN8nDetail(CardFrame& f) {
  const AgentTask& task = f.task;
  // Only `finished` counts as success; each other state takes the red "Failed" look. The first
  // step is read as the workflow's name and the second as the detail text.
  const bool success = task.state == BotState::finished;
  const std::string_view color = success ? "#22C55E" : "#F4505E";
  const float left = f.left(), right = f.b.x - 12;
  float y = f.a.y + 8;
  if (backChevron(f.dl, {left, y}, "##n8n-back")) f.closeDetail();
  float x = left + 28 + 7;
  f.dl->AddCircleFilled({x + 3, y + 14}, 3, hexColor(color));
  x += 6 + 7;
  const std::string_view label = success ? "Success" : "Failed";
  const float badgeW = textWidth(label, 10, Weight::medium) + 12;
  const std::string title = fitted(task.steps.empty() ? "Workflow" : task.steps.front(), 11, right - badgeW - 2 - x,
                                   Weight::semibold);
  drawText(f.dl, {x, y + 7}, 11, hexColor("#F5F6F8"), title, Weight::semibold);
  stateBadge(f.dl, right, y + 6, label, color);
  y += 28 + 8 - 6;
  if (task.steps.size() >= 2) {
    const std::string detail = cardText(task.steps[1], 4000, true);
    ImGui::SetCursorScreenPos({left, y});
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // The height is the room left above the card's bottom edge, held between 14 and 88: 120 left
    // gives 88, 50 gives 50, and 5 gives 14.
    if (ImGui::BeginChild("##n8n-detail", {right - left, std::min(88.0f, std::max(f.b.y - 4 - y, 14.0f))}, false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground)) {
      const ImVec2 at = ImGui::GetCursorScreenPos();
      drawMonoText(ImGui::GetWindowDrawList(), at, 10.5f, hexColor("#9398A1"), detail, right - left);
      const ImVec2 size = ImGui::CalcTextSize(detail.c_str(), nullptr, false, right - left);
      // Text drawn through the draw list does not advance ImGui's layout, so this dummy item gives
      // the child its content height and with it its scroll range. The height measured at the
      // current font size is scaled to 10.5: 56 at size 14 becomes 42, plus 2.
      ImGui::Dummy({right - left, size.y * 10.5f / std::max(ImGui::GetFontSize(), 1.0f) + 2});
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the `if`; the
    // pop then balances the pushed background colour.
    ImGui::EndChild();
    ImGui::PopStyleColor();
  } else {
    drawText(f.dl, {left, y}, 11, hexColor("#6B7079"), success ? "Completed successfully." : "No error details available.");
  }
}

// Notion: the three most recently edited pages; a row opens its page.
void drawNotion(CardFrame& f) {
  const float left = f.left();
  cardHeading(f.dl, {left, f.a.y + 10}, "#E8E8E8", "Notion", "Recent", f.b.x - 36);
  float y = f.a.y + 10 + 15 + 5;
  const float rowLeft = f.a.x + 102, right = f.b.x - 12;
  const Instant now = f.now();
  const auto& pages = f.state.notionPages;
  for (std::size_t i = 0; i < std::min<std::size_t>(pages.size(), 3); ++i) {
    const NotionPage& page = pages[i];
    constexpr float h = 11 + 8;
    // All rows use the same button label; the index on the ID stack keeps their ids apart, without
    // which ImGui would confuse their clicks.
    ImGui::PushID(int(i));
    ImGui::SetCursorScreenPos({rowLeft, y});
    if (ImGui::InvisibleButton("##notion-page", {right - rowLeft, h})) f.openWeb(page.url);
    ImGui::PopID();
    float x = rowLeft + 6;
    // Emoji and page sign share a slot 14 wide, so the titles line up whichever is drawn.
    if (page.emoji) drawText(f.dl, {x + 1, y + 4}, 10, IM_COL32_WHITE, fitText(cardText(*page.emoji, 8), 10, 14));
    else {
      // A page sign: a sheet with three lines.
      f.dl->AddRect({x + 3, y + 4}, {x + 11, y + 15}, hexColor("#6B7079"), 1.5f);
      for (int l = 0; l < 3; ++l) f.dl->AddLine({x + 5, y + 7 + l * 2.5f}, {x + 9, y + 7 + l * 2.5f}, hexColor("#6B7079"));
    }
    x += 14 + 6;
    const std::string age = page.timeAgo(now);
    const float ageW = textWidth(age, 9);
    // The age is set against the right edge, and the title is cut 4 short of it.
    drawText(f.dl, {x, y + 3}, 11, hexColor("#C5C8CD"), fitted(page.title, 11, right - 6 - ageW - 4 - x));
    drawText(f.dl, {right - 6 - ageW, y + 5}, 9, hexColor("#4B5563"), age);
    y += h + 2;
  }
}

// Stripe: the balance and the latest payments. The balance rolls to each
// new value; the payments slide when their ids change (a new one comes in
// at the top, the one pushed out leaves at the bottom).
struct StripeMotion {
  NumberRoll balance;
  ListMotion rows{PAYMENTS_SPRING, 3};
  // `shown` is the list as last drawn and `gone` the one before the latest change, kept so that a
  // leaving row still has its data to draw.
  std::vector<StripePayment> shown, gone;
};

// Laid out from the right: with `right` 300, an age 20 wide and an amount 40 wide, the age starts
// at 280, the amount at 235, and the title must end by 231.
void drawPayment(CardFrame& f, const StripePayment& p, float y, float left, float right, Instant now) {
  f.dl->AddCircleFilled({left + 2.5f, y + 7}, 2.5f, hexColor(stripeStatusColor(p.status)));
  const std::string amount = "+" + moneyText(p.amount);
  const std::string age = p.timeAgo(now);
  const float ageW = textWidth(age, 10), amountW = textWidth(amount, 11, Weight::medium);
  drawText(f.dl, {right - ageW, y + 1}, 10, hexColor("#6B7079"), age);
  drawText(f.dl, {right - ageW - 5 - amountW, y}, 11, hexColor("#22C55E"), amount, Weight::medium);
  const float titleRight = right - ageW - 5 - amountW - 4;
  drawText(f.dl, {left + 10, y}, 11, hexColor("#C5C8CD"), fitted(p.description.value_or("Payment"), 11, titleRight - left - 10));
}

void drawStripe(CardFrame& f) {
  static StripeMotion motion;
  // Drops any roll or slide left over from an earlier showing.
  if (f.appeared) motion = StripeMotion{};
  const float left = f.left();
  cardHeading(f.dl, {left, f.a.y + 10}, "#0570DE", "Stripe", "Payments", f.b.x - 36);
  float y = f.a.y + 10 + 15 + 4;
  // The payments can land before the balance: the card shows 0 until the
  // balance comes, and the first balance shows at once rather than rolling
  // up from that 0.
  if (motion.balance.started && motion.balance.to == 0 && !motion.balance.moving(f.seconds)) motion.balance = NumberRoll{};
  const std::string balance = moneyText(motion.balance.value(f.state.stripeDisplayBalance, f.seconds));
  drawMonoText(f.dl, {left, y}, 20, hexColor("#F5F6F8"), balance);
  // Drawn a second time 0.6 to the right to thicken the digits.
  drawMonoText(f.dl, {left + 0.6f, y}, 20, hexColor("#F5F6F8"), balance);
  std::string currency = cardText(f.state.stripeCurrency, 8);
  // std::toupper is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast.
  for (char& c : currency) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Counts bytes, so it fits the drawn width only while each byte is one glyph: "1,234.50" has 8
  // and gives 80.
  const float balanceW = float(balance.size()) * 20 * 0.5f;  // the monospaced face's advance
  drawText(f.dl, {left + balanceW + 3, y + 10}, 9, hexColor("#6B7079"), currency, Weight::semibold);
  y += 24 + 4;
  const float right = f.b.x - 12;
  const Instant now = f.now();
  const auto& payments = f.state.stripePayments;
  std::vector<std::string> ids;
  for (const StripePayment& p : payments) ids.push_back(p.id);
  // `gone` must take the old list before the next line overwrites `shown`. When a, b, c becomes d,
  // a, b, the leaving c is found in `gone`; with the two lines swapped it would be found nowhere
  // and vanish without sliding out.
  if (motion.rows.update(ids, f.seconds)) motion.gone = motion.shown;
  motion.shown = payments;
  constexpr float ROW = 14 + 2;
  // Rows slide within the list's own frame: in from its top edge, out
  // past the card's bottom.
  f.dl->PushClipRect({f.a.x, y}, f.b, true);
  for (const RowSlot& slot : motion.rows.slots(f.seconds)) {
    const auto& from = slot.leaving ? motion.gone : motion.shown;
    const auto p = std::find_if(from.begin(), from.end(), [&](const StripePayment& q) { return q.id == slot.id; });
    // `gone` reaches back one change only, so a slot whose payment is in neither list is skipped.
    if (p == from.end()) continue;
    // A row whose place lies below the card is not shown at rest.
    const int place = int(p - from.begin());
    // Judged by the row's final index, not its sliding position, so a row that would not fit stays
    // hidden during the slide too. With y 100 and a bottom edge at 140, rows end at 114, 130 and
    // 146, and the third is left out. Leaving rows are exempt, and the clip cuts them off.
    if (!slot.leaving && y + float(place) * ROW + 14 > f.b.y) continue;
    FadedContent faded(f.dl, slot.opacity);
    drawPayment(f, *p, y + slot.place * ROW, left, right, now);
  }
  f.dl->PopClipRect();
  // Once both the roll and the slide have settled, this function no longer asks for motion.
  if (motion.balance.moving(f.seconds) || motion.rows.moving(f.seconds)) f.moving = true;
}

}  // namespace

// `right` limits the subtitle alone; the title is drawn whole, and if it leaves no room the
// subtitle's width is clamped to 0. drawResend uses the returned end to place its dot and total.
float cardHeading(ImDrawList* dl, ImVec2 at, std::string_view dotColor, std::string_view title, std::string_view subtitle,
                  float right) {
  dl->AddCircleFilled({at.x + 3.5f, at.y + 6}, 3.5f, hexColor(dotColor));
  float x = at.x + 7 + 6;
  drawText(dl, {x, at.y}, 12, hexColor("#F5F6F8"), title, Weight::semibold);
  x += textWidth(title, 12, Weight::semibold) + 6;
  const std::string sub = fitText(subtitle, 11, std::max(right - x, 0.0f));
  drawText(dl, {x, at.y + 1}, 11, hexColor("#8E939C"), sub);
  return x + textWidth(sub, 11);
}

// The hover test refers to the last item submitted, so it must come straight after the button.
// Escape counts only while this window or one in the same root and child tree has the focus.
bool backChevron(ImDrawList* dl, ImVec2 at, const char* id, float size) {
  ImGui::SetCursorScreenPos(at);
  const bool tapped = ImGui::InvisibleButton(id, {size, size});
  const ImU32 ink = hexColor(ImGui::IsItemHovered() ? "#B0B5BE" : "#6B7079");
  const float c = size / 2;
  dl->AddLine({at.x + c + 2, at.y + c - 5}, {at.x + c - 3, at.y + c}, ink, 1.6f);
  dl->AddLine({at.x + c - 3, at.y + c}, {at.x + c + 2, at.y + c + 5}, ink, 1.6f);
  return tapped || (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && keyPressed(ImGuiKey_Escape));
}

// Height 16 with a corner radius of 8 gives the round ends. The width is the text plus 6 on each
// side; the detail views work out the same sum to keep their titles clear.
void stateBadge(ImDrawList* dl, float right, float y, std::string_view label, std::string_view color) {
  const float w = textWidth(label, 10, Weight::medium) + 12, h = 10 + 4 + 2;
  dl->AddRectFilled({right - w, y}, {right, y + h}, hexColor(color, 0.14f), h / 2);
  drawText(dl, {right - w + 6, y + 2}, 10, hexColor(color), label, Weight::medium);
}

// Centres lie 3 apart with radius 1, so the sign is 8 wide.
void ellipsisSign(ImDrawList* dl, ImVec2 centre, std::string_view color) {
  for (int i = -1; i <= 1; ++i) dl->AddCircleFilled({centre.x + i * 3.0f, centre.y}, 1.0f, hexColor(color));
}

// Besides the cards, this fills the registry's refresh hooks, which forward to the shared pollers;
// a Stripe refresh fetches the balance and the charges with the same key.
void addServiceCards(CardRegistry& cards) {
  cards.refreshStripe = [](const std::string& key) {
    StripePoller::shared().fetchBalance(key);
    StripePoller::shared().fetchCharges(key);
  };
  cards.refreshCalcom = [] { CalcomPoller::shared().poll(); };
  cards.refreshGitHubIfStale = [](double maxAge) { GithubPoller::shared().refreshIfStale(maxAge); };
  cards.refreshGitHubActivityIfStale = [](double maxAge) { GithubPoller::shared().refreshActivityIfStale(maxAge); };
  auto vercel = [](const AgentTask&, const AppState& s) { return !s.vercelDeployments.empty(); };
  cards.add(CardRoute::vercelList, {vercel, drawVercelList});
  cards.add(CardRoute::vercelDetail, {vercel, drawVercelDetail});
  cards.add(CardRoute::resend, {[](const AgentTask&, const AppState& s) { return !s.resendEmails.empty(); }, drawResend});
  // The n8n detail has no test because it draws from the task's own state and steps, not from
  // AppState.
  cards.add(CardRoute::n8nDetail, {{}, drawN8nDetail});
  // Notion and Stripe test a loaded flag rather than their lists, so an account with no pages or
  // payments still passes.
  cards.add(CardRoute::notion, {[](const AgentTask&, const AppState& s) { return s.notionLoaded; }, drawNotion});
  cards.add(CardRoute::stripe, {[](const AgentTask&, const AppState& s) { return s.stripeLoaded; }, drawStripe});
}

}  // namespace pemma
