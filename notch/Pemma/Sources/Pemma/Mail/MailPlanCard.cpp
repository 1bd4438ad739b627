/*
 * Lays out and draws the card of a mail plan's run and lets the user start, test or cancel it.
 * mailPlanCard asks the agent to show the plan, fetches the run of the message and walks a Card
 * over it twice: first with no draw list to learn the height, then with one to paint the backdrop
 * and the content on top. The Card methods move the shared y by the same amount in both passes, so
 * measuring and drawing must be changed together. Clicks are taken only in the drawing pass and go
 * straight to the agent.
 */
#include "MailPlanCard.hpp"

#include <OlvaneKit/Mail/MailPlan.hpp>
#include <OlvaneKit/Mail/MailPlanAgent.hpp>

#include <algorithm>
#include <cfloat>
#include <filesystem>

#include "../Screens/IslandControls.hpp"
#include "MailCardView.hpp"

namespace pemma {

namespace {

constexpr std::string_view BLUE = "#2F8CFF";
constexpr float PAD_X = 9, PAD_Y = 7, GAP = 5;
constexpr float STEP = 10.5f, SMALL = 10, TITLE = 11.5f;
// LIST_LINE is the least height of a row in the mail list, LIST_MAX the greatest height of the
// whole list; a longer list scrolls inside it.
constexpr float LIST_LINE = 15, LIST_MAX = 90;

// Height of the text when wrapped at `width`. The layout adds it to y, so size and width must be
// the ones given to drawText for the same text, or the rows below overlap or drift.
float wrapped(std::string_view text, float size, float width) {
  return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, width, text.data(), text.data() + text.size()).y;
}

// Cuts the sender at the first " <" and drops one surrounding pair of quotes: "Ann Lee" <…>
// becomes Ann Lee. A sender without " <" is kept whole.
std::string senderName(const MailMessage& m) {
  const auto lt = m.sender.find(" <");
  std::string name = lt == std::string::npos ? m.sender : m.sender.substr(0, lt);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// The title: at most two lines, the rest cut with "…".
std::vector<std::string> titleLines(const std::string& title, float width) {
  std::vector<std::string> out;
  std::string_view rest = title;
  ImFont* f = ImGui::GetFont();
  // Drawn semibold: wrapped a little short of the width.
  const float wrap = width * 0.94f;
  while (!rest.empty() && out.size() < 2) {
    // The wrap function wants a scale, not a size, hence the division by the font's own size.
    const char* end = f->CalcWordWrapPositionA(TITLE / f->FontSize, rest.data(), rest.data() + rest.size(), wrap);
    // When not even one character fits, one is taken anyway; without this the loop would not
    // advance.
    if (end == rest.data()) end = rest.data() + 1;
    std::string_view line(rest.data(), static_cast<std::size_t>(end - rest.data()));
    // The wrap position can lie beyond a line break, so the line is cut there and the break itself
    // is consumed too: "Sort\nReply" gives "Sort", removes 5 characters and leaves "Reply".
    const auto nl = line.find('\n');
    if (nl != std::string_view::npos) line = line.substr(0, nl);
    rest.remove_prefix(std::min(rest.size(), line.size() + (nl != std::string_view::npos ? 1 : 0)));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // This is the second line and text remains after it: both are joined again so that fitText
    // sees the overflow and shortens it to one line. It measures with the full width and the real
    // weight, so no margin is needed here.
    if (out.size() == 1 && !rest.empty()) {
      out.push_back(fitText(std::string(line) + " " + std::string(rest), TITLE, width, Weight::semibold));
      return out;
    }
    out.emplace_back(line);
  }
  return out;
}

// One mail of the list: its recipients, subject and problem, then every
// file it sends by its full path.
struct MailLines {
  std::string recipients, subject;
  std::vector<std::string> files;
};

// Measuring and drawing both take their texts from here, which keeps their wrapped heights equal.
MailLines mailLines(const PreparedMail& m) {
  MailLines out{joined(m.to), m.subject, {}};
  if (!m.cc.empty()) out.recipients += " \xC2\xB7 cc " + joined(m.cc);
  for (const auto& a : m.attachments) out.files.push_back(a);
  return out;
}

// Must add up exactly what Card::mails advances for one mail: the recipients, one subject line,
// each file, then 2 of space. With recipients on one line and one short file that is 15 + 15 + 15
// + 2 = 47.
float mailHeight(const PreparedMail& m, float width) {
  const MailLines l = mailLines(m);
  float h = std::max(LIST_LINE, wrapped(l.recipients, SMALL, width) + 3);
  h += LIST_LINE;
  for (const auto& f : l.files) h += std::max(LIST_LINE, wrapped(f, SMALL, width - 10) + 3);
  return h + 2;
}

// A button of the card: a capsule, filled blue when primary; drawn at 0.7
// while held. True on a click.
bool planButton(ImDrawList* dl, const char* id, ImVec2 at, const std::string& label, bool primary, float* width) {
  const float w = textWidth(label, STEP, Weight::semibold) + 18, h = STEP + 8;
  // The width is reported before the null check, so the measuring pass can still place what
  // follows the button.
  if (width) *width = w;
  if (!dl) return false;
  ImGui::SetCursorScreenPos(at);
  const bool clicked = ImGui::InvisibleButton(id, {w, h});
  const float alpha = ImGui::IsItemActive() ? 0.7f : 1.0f;
  dl->AddRectFilled(at, {at.x + w, at.y + h}, primary ? hexColor(BLUE, alpha) : IM_COL32(255, 255, 255, int(20 * alpha)), h / 2);
  drawText(dl, {at.x + 9, at.y + 4}, STEP, primary ? hexColor("#FFFFFF", alpha) : hexColor("#C5C8CD", alpha), label,
           Weight::semibold);
  return clicked;
}

// An outline with its flap and a filled dot on the upper right corner.
void envelope(ImDrawList* dl, ImVec2 at, ImU32 color) {
  const ImVec2 a{at.x, at.y + 2}, b{at.x + 12, at.y + 10};
  dl->AddRect(a, b, color, 1.5f, 0, 1.4f);
  dl->AddLine(a, {at.x + 6, at.y + 6.5f}, color, 1.3f);
  dl->AddLine({at.x + 6, at.y + 6.5f}, {b.x, a.y}, color, 1.3f);
  dl->AddCircleFilled({b.x, a.y}, 2.6f, color);
}

// The step mark: an arrow pointing right.
void arrow(ImDrawList* dl, ImVec2 at, ImU32 color) {
  dl->AddLine({at.x, at.y}, {at.x + 9, at.y}, color, 1.3f);
  dl->AddLine({at.x + 5.5f, at.y - 3.5f}, {at.x + 9.3f, at.y}, color, 1.3f);
  dl->AddLine({at.x + 5.5f, at.y + 3.5f}, {at.x + 9.3f, at.y}, color, 1.3f);
}

// A file sent along: a small paper clip.
void paperclip(ImDrawList* dl, ImVec2 at, ImU32 color) {
  dl->AddRect({at.x, at.y}, {at.x + 4, at.y + 10}, color, 2, 0, 1.1f);
  dl->AddLine({at.x + 2, at.y + 3}, {at.x + 2, at.y + 8}, color, 1.1f);
}

void check(ImDrawList* dl, ImVec2 c, bool failed) {
  if (failed) {
    const ImU32 amber = hexColor("#F5A524");
    dl->AddTriangleFilled({c.x, c.y - 5.5f}, {c.x - 6, c.y + 5}, {c.x + 6, c.y + 5}, amber);
    dl->AddLine({c.x, c.y - 2}, {c.x, c.y + 1.5f}, IM_COL32(0, 0, 0, 255), 1.4f);
    dl->AddCircleFilled({c.x, c.y + 3.2f}, 0.8f, IM_COL32(0, 0, 0, 255));
  } else {
    dl->AddCircleFilled(c, 5.5f, hexColor("#34D399"));
    dl->AddLine({c.x - 2.6f, c.y}, {c.x - 0.6f, c.y + 2}, IM_COL32(0, 0, 0, 255), 1.4f);
    dl->AddLine({c.x - 0.6f, c.y + 2}, {c.x + 2.8f, c.y - 2.2f}, IM_COL32(0, 0, 0, 255), 1.4f);
  }
}

// The card laid out once: measured with no draw list, drawn with one.
struct Card {
  // Null while measuring; the methods then only move y.
  ImDrawList* dl;
  // `y` is the top of the next row, in screen coordinates.
  float left, width, y;
  // May be null, but controls is reached only with a run, and a run comes only from an agent.
  MailPlanAgent* agent;

  // One step of the plan, wrapped beside its arrow; the 14 taken from the width is the arrow's
  // column.
  void line(const std::string& text) {
    const float inner = width - 14;
    if (dl) {
      arrow(dl, {left, y + STEP * 0.62f}, hexColor(BLUE));
      drawText(dl, {left + 14, y}, STEP, hexColor("#C5C8CD"), text, inner);
    }
    y += wrapped(text, STEP, inner) + GAP;
  }

  // The list of mails in a child window of its own, at most LIST_MAX high. Two mails of 47 each
  // make 94, so the window is 90 high and the rest is reached by scrolling.
  void mails(const std::vector<PreparedMail>& list) {
    float content = 0;
    for (const auto& m : list) content += mailHeight(m, width);
    const float h = std::min(content, LIST_MAX);
    if (dl) {
      ImGui::SetCursorScreenPos({left, y});
      ImGui::BeginChild("##plan-mails", {width, h}, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground);
      // The child's own draw list clips the rows to the window; `dl` would paint them over the
      // rest of the card.
      ImDrawList* cdl = ImGui::GetWindowDrawList();
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      float my = origin.y;
      for (const auto& m : list) {
        const MailLines l = mailLines(m);
        const bool bad = m.problem.has_value();
        drawText(cdl, {origin.x, my}, SMALL, hexColor(bad ? "#F4505E" : "#C5C8CD"), l.recipients, width);
        my += std::max(LIST_LINE, wrapped(l.recipients, SMALL, width) + 3);
        float sx = origin.x;
        if (bad) {
          // The problem stands at the right edge in full and the subject gets what is left: at
          // width 300 with a problem 80 wide, 300 - 80 - 6 = 214.
          const float pw = textWidth(*m.problem, SMALL);
          drawText(cdl, {origin.x + width - pw, my}, SMALL, hexColor("#F4505E"), *m.problem);
          drawText(cdl, {sx, my}, SMALL, hexColor("#8E939C"), fitText(l.subject, SMALL, width - pw - 6));
        } else {
          drawText(cdl, {sx, my}, SMALL, hexColor("#8E939C"), fitText(l.subject, SMALL, width));
        }
        my += LIST_LINE;
        for (const auto& f : l.files) {
          paperclip(cdl, {origin.x + 3, my + 1}, hexColor("#8E939C"));
          drawText(cdl, {origin.x + 10, my}, SMALL, hexColor("#8E939C"), f, width - 10);
          my += std::max(LIST_LINE, wrapped(f, SMALL, width - 10) + 3);
        }
        my += 2;
      }
      // Text put on a draw list does not count as content for ImGui; this dummy gives the child
      // the list's full height, without which it would not scroll.
      ImGui::Dummy({width, std::max(1.0f, my - origin.y)});
      ImGui::EndChild();
    }
    y += h + GAP;
  }

  // The last row: buttons and state by the run's phase. `text` and `button` move x from left to
  // right, and the row adds the same height in each phase, so the card does not jump when the
  // phase changes.
  void controls(const MailPlanRun& run, const std::string& id) {
    using Kind = MailPlanPhase::Kind;
    y += 2;
    const float h = STEP + 8;
    float x = left;
    auto text = [&](const std::string& t, std::string_view color, Weight weight = Weight::regular) {
      if (dl) drawText(dl, {x, y + 4}, STEP, hexColor(color), t, weight);
      x += textWidth(t, STEP, weight) + 10;
    };
    auto button = [&](const char* bid, const std::string& label, bool primary) {
      float w = 0;
      const bool clicked = planButton(dl, bid, {x, y}, label, primary, &w);
      x += w + 10;
      return clicked;
    };
    const auto& phase = run.phase;
    switch (phase.kind) {
      case Kind::preparing:
        if (dl) mailSpinner(dl, {x - 1, y + 3});
        x += 14;
        text(std::string(MailPlanText::text("mail.plan.preparing")), "#8E939C");
        break;
      case Kind::ready:
      // A cancelled run offers the same buttons as a ready one, so it can be started again.
      case Kind::cancelled: {
        const std::int64_t steps = run.stepCount();
        if (steps >= 1 && button("##plan-run", MailPlanText::format("mail.plan.run %lld", steps), true))
          agent->start(id);
        // The test needs at least one mail and an address of the user's own to send it to.
        if (!run.mails.empty() && agent && agent->myAddress() &&
            button("##plan-test", std::string(MailPlanText::text("mail.plan.test")), false))
          agent->sendTest(id);
        if (phase.kind == Kind::cancelled) text(std::string(MailPlanText::text("mail.plan.cancelled")), "#8E939C");
        else if (run.testSentTo) text(MailPlanText::format("mail.plan.test-sent %@", *run.testSentTo), "#34D399");
        break;
      }
      case Kind::countdown:
        text(MailPlanText::format("mail.plan.countdown %lld", phase.first), "#F5A524", Weight::semibold);
        if (button("##plan-cancel", std::string(MailPlanText::text("mail.plan.cancel")), false)) agent->cancel(id);
        break;
      case Kind::running: {
        if (dl) {
          const float barY = y + h / 2 - 2;
          dl->AddRectFilled({x, barY}, {x + 140, barY + 4}, IM_COL32(255, 255, 255, 30), 2);
          // The total is taken as at least 1 to avoid dividing by zero. 3 of 12 gives 0.25, a bar
          // 35 wide out of 140.
          const float share = float(phase.first) / float(std::max<std::int64_t>(phase.second, 1));
          if (share > 0) dl->AddRectFilled({x, barY}, {x + 140 * std::min(1.0f, share), barY + 4}, hexColor(BLUE), 2);
        }
        x += 150;
        text(std::to_string(phase.first) + "/" + std::to_string(phase.second), "#8E939C");
        if (button("##plan-cancel", std::string(MailPlanText::text("mail.plan.cancel")), false)) agent->cancel(id);
        break;
      }
      case Kind::done:
        // A second count other than zero turns the green tick into the amber warning.
        if (dl) check(dl, {x + 6, y + h / 2}, phase.second != 0);
        x += 18;
        text(MailPlanText::format("mail.plan.done %lld %lld", phase.first, phase.second), "#C5C8CD");
        break;
    }
    y += h;
  }
};

}  // namespace

float mailPlanCard(ImDrawList* dl, ImVec2 at, float width, const MailPlan& plan, const std::string& messageId,
                   MailPlanAgent* agent) {
  // Comes before the run is fetched, and is skipped when only measuring, so measuring does not
  // prepare a plan.
  if (dl && agent) agent->show(plan, messageId);
  const MailPlanRun* run = agent ? agent->run(messageId) : nullptr;
  const float inner = width - 2 * PAD_X;
  // The buttons have fixed ids; the message id keeps those of two cards in one window apart.
  if (dl) ImGui::PushID(messageId.c_str());
  // Measured first: the backdrop goes under the content.
  float height = 0;
  // The first round leaves the height for the backdrop of the second, which has to be painted
  // before the content to lie beneath it.
  for (int round = 0; round < (dl ? 2 : 1); ++round) {
    ImDrawList* pass = round == 0 ? nullptr : dl;
    Card card{pass, at.x + PAD_X, inner, at.y + PAD_Y, agent};
    if (pass) {
      dl->AddRectFilled(at, {at.x + width, at.y + height}, hexColor(BLUE, 0.08f), 8);
      dl->AddRect({at.x + 0.5f, at.y + 0.5f}, {at.x + width - 0.5f, at.y + height - 0.5f}, hexColor(BLUE, 0.25f), 8, 0, 1);
      envelope(dl, {card.left, card.y + 1.5f}, hexColor(BLUE));
    }
    const std::string title = plan.summary.empty() ? std::string(MailPlanText::text("mail.plan.title")) : plan.summary;
    for (const auto& t : titleLines(title, inner - 18)) {
      if (pass) drawText(dl, {card.left + 18, card.y}, TITLE, hexColor("#F1F2F4"), t, Weight::semibold);
      card.y += TITLE + 3;
    }
    // Each title line already added 3 below itself, so only the rest of GAP is added.
    card.y += GAP - 3;
    if (run) {
      for (const auto& s : run->sorts)
        card.line(MailPlanText::format("mail.plan.sort %@ %lld",
                                       std::vector{ruleLine(s.action), std::to_string(s.messages.size())}));
      for (const auto& r : run->replies) card.line(MailPlanText::format("mail.plan.reply %@", senderName(r.message)));
      for (const auto& s : run->saves)
        card.line(MailPlanText::format("mail.plan.save %@ %@", std::vector{senderName(s.message), s.folder}));
      if (!run->mails.empty()) {
        // Only mails without a problem count as sendable; the others still appear in the list, in
        // red.
        const auto sendable = std::count_if(run->mails.begin(), run->mails.end(), [](const PreparedMail& m) { return !m.problem; });
        card.line(MailPlanText::format("mail.plan.mails %lld", std::int64_t(sendable)));
        card.mails(run->mails);
      }
      for (const auto& note : run->notes) {
        if (pass) drawText(dl, {card.left, card.y}, SMALL, hexColor("#F5A524"), note, inner);
        card.y += wrapped(note, SMALL, inner) + GAP;
      }
      card.controls(*run, messageId);
      card.y += PAD_Y;
    } else {
      card.y += PAD_Y - GAP;
    }
    height = card.y - at.y;
  }
  if (dl) ImGui::PopID();
  return height;
}

}  // namespace pemma
