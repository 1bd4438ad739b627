/*
 * Turns a queued question into a card drawn every frame and reports at most one event per frame to
 * the caller. A frame first lines the card's state up with the feed, then draws one item. Clicks,
 * digits and typed text go through helpers that either change that state or, on the last item,
 * build the event holding all answers. Picks, free texts and open rows sit in vectors indexed by
 * item and sized together on a reset, so an index is checked against them before use. The feed and
 * the task list are only read.
 */
#include "QuestionScreen.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "IslandControls.hpp"

namespace pemma {

namespace {

// An empty queue gives no id, which compares unequal to any real head, so the queue filling or
// emptying also counts as a change of head.
std::optional<std::string> headId(const QuestionFeed& feed) {
  if (feed.waiting.empty()) return std::nullopt;
  return feed.waiting.front().id.text();
}

// Pairs the items with the picks by building one answers object, and `dump()` without arguments
// writes it as compact JSON. The event goes to `shownId`, recorded at the last reset, so the
// answers stay tied to the question they were picked for.
std::optional<ScreenEvent> sendAnswers(const QuestionCard& card, const std::vector<AskQuestionItem>& items) {
  return ScreenEvent{ScreenEvent::Kind::questionAnswers, AskQuestion::buildAnswers(items, card.selections).dump(), card.shownId};
}

// Shared last step of the pick and Next/Send paths. It does not check that the item has an answer;
// the callers do that. With three items, leaving item 0 sets the index to 1 and gives no event,
// while leaving item 2 sends and keeps the index.
std::optional<ScreenEvent> moveOn(QuestionCard& card, const std::vector<AskQuestionItem>& items, std::size_t qi, bool isLast) {
  if (isLast) return sendAnswers(card, items);
  card.questionIndex = qi + 1;
  return std::nullopt;
}

// Measures text wrapped at `wrap`. The huge maximum width leaves wrapping as the only limit, and
// passing both ends of the view means the text needs no terminating null.
float textHeight(std::string_view text, float size, float wrap) {
  return ImGui::GetFont()->CalcTextSizeA(size, 1e9f, wrap, text.data(), text.data() + text.size()).y;
}

}  // namespace

// Drops all picks and typed text and starts at the first item. Without a pending question the
// vectors become empty, which makes the index checks in the helpers refuse any item.
void resetQuestionCard(QuestionCard& card, const QuestionFeed& feed) {
  card.shownId = headId(feed);
  card.questionIndex = 0;
  const std::size_t n = feed.pending ? feed.pending->questions.size() : 0;
  card.selections.assign(n, {});
  card.otherTexts.assign(n, {});
  card.showOther.assign(n, false);
  card.focusOther = false;
  // Remembers what this reset was made for; `followQuestion` compares the feed with these two
  // values in later frames.
  card.seenQuestion = feed.pending;
  card.seenHead = card.shownId;
}

// Compares the parsed question by value as well as the head's id, so two questions with the same
// content but different ids still start afresh. A new card has `inView` false, so its first call
// resets; the reset leaves that flag alone, hence the assignment afterwards.
void followQuestion(QuestionCard& card, const QuestionFeed& feed) {
  if (!card.inView || card.seenQuestion != feed.pending || card.seenHead != headId(feed)) resetQuestionCard(card, feed);
  card.inView = true;
}

// A label already picked is removed, any other is appended. Picking A, then B, then A twice more
// leaves B, A, because the pick that comes back goes to the end.
void toggleSelection(QuestionCard& card, std::size_t qi, const std::string& label) {
  if (qi >= card.selections.size()) return;
  auto& picked = card.selections[qi];
  const auto it = std::find(picked.begin(), picked.end(), label);
  if (it != picked.end()) picked.erase(it);
  else picked.push_back(label);
}

std::optional<ScreenEvent> selectAndProceed(QuestionCard& card, const std::vector<AskQuestionItem>& items, std::size_t qi,
                                            const std::string& label, bool isLast) {
  if (qi >= card.selections.size()) return std::nullopt;
  // Replaces the whole list, so going over a single-choice item leaves exactly one pick.
  card.selections[qi] = {label};
  return moveOn(card, items, qi, isLast);
}

std::optional<ScreenEvent> proceedFromQuestion(QuestionCard& card, const std::vector<AskQuestionItem>& items, std::size_t qi,
                                               bool isLast) {
  return moveOn(card, items, qi, isLast);
}

// Works on a copy of the text and stops on an empty one before anything changes. The text becomes
// the item's only pick, replacing earlier ones, and so travels in the answers like an option's
// label.
std::optional<ScreenEvent> commitOtherAndProceed(QuestionCard& card, const std::vector<AskQuestionItem>& items,
                                                 std::size_t qi, bool isLast) {
  const std::string text = qi < card.otherTexts.size() ? card.otherTexts[qi] : std::string();
  if (text.empty()) return std::nullopt;
  if (qi < card.selections.size()) card.selections[qi] = {text};
  // The last item returns before the row is closed, so the card keeps its look until the feed
  // changes.
  if (isLast) return sendAnswers(card, items);
  if (qi < card.showOther.size()) card.showOther[qi] = false;
  card.questionIndex = qi + 1;
  return std::nullopt;
}

// Each vector is checked against its own length, so an index past the end means no answer.
bool hasAnswer(const QuestionCard& card, std::size_t qi) {
  if (qi < card.selections.size() && !card.selections[qi].empty()) return true;
  return qi < card.showOther.size() && card.showOther[qi] && qi < card.otherTexts.size() && !card.otherTexts[qi].empty();
}

// Finds the task by the head's `shownPill`, or by its `pillId` when there is none. A head with no
// matching task gives nothing, and the header row is then drawn without an asker.
std::optional<AgentTask> questionAsker(const QuestionFeed& feed, const std::vector<AgentTask>& tasks) {
  if (feed.waiting.size() < 2) return std::nullopt;
  const QueuedQuestion& head = feed.waiting.front();
  const std::string& key = head.shownPill ? *head.shownPill : head.pillId;
  const auto it = std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == key; });
  if (it == tasks.end()) return std::nullopt;
  // The copy lets the project name replace the task's name for display without touching the list.
  AgentTask asker = *it;
  if (!head.projectName.empty()) asker.name = head.projectName;
  return asker;
}

// Input is handled while drawing: each button is placed, drawn and acted on in turn. `qi`,
// `isLast` and `otherOpen` are read once at the top, so the whole frame shows one item even if a
// click moves the card on; the next item appears in the next frame.
std::optional<ScreenEvent> drawQuestion(ImDrawList* dl, ImVec2 a, ImVec2 b, QuestionCard& card, const QuestionFeed& feed,
                                        const std::vector<AgentTask>& tasks) {
  cardBackground(dl, a, b, Wash::cyan);
  followQuestion(card, feed);
  // Comes after the reset, so the state is cleared even when there is nothing to draw. It also
  // keeps `n - 1` below from wrapping around at zero.
  if (!feed.pending || feed.pending->questions.empty()) return std::nullopt;
  const auto& items = feed.pending->questions;
  const std::size_t n = items.size();
  const std::size_t qi = std::min(card.questionIndex, n - 1);
  const AskQuestionItem& item = items[qi];
  const bool isLast = card.questionIndex + 1 >= n;
  const bool otherOpen = qi < card.showOther.size() && card.showOther[qi];
  const auto picked = [&](const std::string& label) {
    return qi < card.selections.size() &&
           std::find(card.selections[qi].begin(), card.selections[qi].end(), label) != card.selections[qi].end();
  };
  std::optional<ScreenEvent> event;
  // The first event of a frame wins; a later one in the same frame is dropped.
  const auto take = [&](std::optional<ScreenEvent> e) {
    if (e && !event) event = std::move(e);
  };

  const float left = a.x + 116;
  const float right = b.x - 16;
  const float width = right - left;
  float y = a.y + 8;

  // Header row.
  const auto asker = questionAsker(feed, tasks);
  float x = left + agentWho(dl, {left, y}, asker ? &*asker : nullptr, "Claude Code is asking") + 4;
  // Counts the questions behind the head: three waiting show "+2".
  if (feed.waiting.size() >= 2) drawText(dl, {x, y + 1}, 10, hexColor("#6B7079"), "+" + std::to_string(feed.waiting.size() - 1));
  const std::string_view reply = "Reply in terminal";
  float r = right - textWidth(reply, 10);
  ImGui::SetCursorScreenPos({r, y});
  if (ImGui::InvisibleButton("##question-terminal", {textWidth(reply, 10), 13}))
    take(ScreenEvent{ScreenEvent::Kind::questionInTerminal, {}, card.shownId});
  drawText(dl, {r, y + 1}, 10, hexColor("#6B7079"), reply);
  dl->AddLine({r, y + 12}, {right, y + 12}, hexColor("#6B7079"));
  if (n >= 2) {
    const std::string page = std::to_string(qi + 1) + "/" + std::to_string(n);
    // The page counter is placed leftwards from the reply link, by its own width and a gap of 4.
    r -= 4 + textWidth(page, 10);
    drawText(dl, {r, y + 1}, 10, hexColor("#6B7079"), page);
  }
  y += 12 + 4;

  if (!item.header.empty()) {
    drawText(dl, {left, y}, 10, hexColor("#6B7079"), item.header);
    y += 10 + 4;
  }
  drawText(dl, {left, y}, 13, hexColor("#F5F6F8"), item.question, width);
  // The second pass, half a pixel to the right, thickens the strokes.
  drawText(dl, {left + 0.5f, y}, 13, hexColor("#F5F6F8"), item.question, width);
  y += textHeight(item.question, 13, width) + 4;

  // Gives each item its own ImGui ids, so the text field and buttons of one item do not share
  // state with those of the next.
  ImGui::PushID(int(qi));
  if (otherOpen) {
    // The free-text row: Return commits, Escape and "✕" bring the options back.
    const std::string_view action = isLast ? "Send" : "Next";
    const float buttonW = textWidth(action, 11) + 16;
    // The field gets what is left after the send button, a gap of 6 and 20 for the close mark.
    const float fieldW = width - buttonW - 6 - 20;
    std::string& text = card.otherTexts[qi];
    if (keyPressed(ImGuiKey_Escape)) {
      card.showOther[qi] = false;
    } else {
      dl->AddRectFilled({left, y}, {left + fieldW, y + 24}, IM_COL32(255, 255, 255, 18), 8);
      ImGui::SetCursorScreenPos({left + 8, y + 5});
      ImGui::PushItemWidth(fieldW - 16);
      ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
      ImGui::PushStyleColor(ImGuiCol_Text, hexColor("#F5F6F8"));
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {0, 0});
      // Focus goes to the widget submitted next, so this has to stand right before the input. The
      // flag is cleared at once; otherwise the field would grab the keyboard in every frame.
      if (card.focusOther) ImGui::SetKeyboardFocusHere();
      card.focusOther = false;
      const bool entered = ImGui::InputTextWithHint("##other", "Your answer…", &text, ImGuiInputTextFlags_EnterReturnsTrue);
      ImGui::PopStyleVar();
      ImGui::PopStyleColor(2);
      ImGui::PopItemWidth();
      if (entered) take(commitOtherAndProceed(card, items, qi, isLast));
      float bx = left + fieldW + 6;
      // Read after the input has run, so the button's look and its click follow what was typed in
      // this very frame.
      const bool empty = text.empty();
      ImGui::SetCursorScreenPos({bx, y + 2});
      if (ImGui::InvisibleButton("##other-send", {buttonW, 20}) && !empty) take(commitOtherAndProceed(card, items, qi, isLast));
      dl->AddRectFilled({bx, y + 2}, {bx + buttonW, y + 22}, IM_COL32(255, 255, 255, empty ? 13 : 38), 10);
      drawText(dl, {bx + 8, y + 6}, 11, hexColor(empty ? "#6B7079" : "#F5F6F8"), action);
      bx += buttonW + 6;
      ImGui::SetCursorScreenPos({bx, y + 2});
      if (ImGui::InvisibleButton("##other-close", {16, 20}) && qi < card.showOther.size()) card.showOther[qi] = false;
      drawText(dl, {bx + 3, y + 7}, 9, hexColor("#6B7079"), "✕");
    }
  } else {
    // Clicks and digits share this path: a multiple-choice item only toggles, a single-choice one
    // answers and moves on.
    const auto choose = [&](const AskQuestionOption& option) {
      if (item.multiSelect) toggleSelection(card, qi, option.label);
      else take(selectAndProceed(card, items, qi, option.label, isLast));
    };
    float otherX = left;
    if (item.hasDescriptions()) {
      for (std::size_t i = 0; i < item.options.size(); ++i) {
        const AskQuestionOption& option = item.options[i];
        const bool on = picked(option.label);
        const float textW = width - 20;
        // A row is 24 high with its label alone; a description adds a gap of 2 and its wrapped
        // height.
        float h = 6 + 12 + 6;
        if (!option.description.empty()) h += 2 + textHeight(option.description, 11, textW);
        ImGui::PushID(int(i));
        ImGui::SetCursorScreenPos({left, y});
        const bool clicked = ImGui::InvisibleButton("##row", {width, h});
        ImGui::PopID();
        dl->AddRectFilled({left, y}, {right, y + h}, on ? hexColor("#22D3EE", 0.22f) : IM_COL32(255, 255, 255, 18), 8);
        dl->AddRect({left, y}, {right, y + h}, on ? hexColor("#22D3EE", 0.55f) : IM_COL32(255, 255, 255, 26), 8);
        drawText(dl, {left + 10, y + 6}, 12, hexColor(on ? "#67E8F9" : "#F5F6F8"), option.label);
        if (!option.description.empty())
          drawText(dl, {left + 10, y + 6 + 12 + 2}, 11, hexColor("#9AA0A8"), option.description, textW);
        if (clicked) choose(option);
        y += h + 6;
      }
    } else {
      // The chips flow left to right, wrapping at the card's edge; "Other…" follows them.
      std::vector<ImVec2> sizes;
      for (const AskQuestionOption& option : item.options)
        sizes.push_back(item.multiSelect ? ImVec2{textWidth(option.label, 12) + 16, 20}
                                         : ImVec2{capsuleWidth(option.label), 26});
      // "Other…" is laid out as one more chip, so its place is the last one and exists even when
      // there are no options.
      sizes.push_back({capsuleWidth("Other…"), 26});
      const ChipFlow flow = chipFlowRows(right - left, sizes, 6);
      for (std::size_t i = 0; i < item.options.size(); ++i) {
        const AskQuestionOption& option = item.options[i];
        const bool on = picked(option.label);
        const float w = sizes[i].x;
        const float cx = left + flow.places[i].x, cy = y + flow.places[i].y;
        bool clicked = false;
        ImGui::PushID(int(i));
        if (item.multiSelect) {
          ImGui::SetCursorScreenPos({cx, cy});
          clicked = ImGui::InvisibleButton("##chip", {w, 20});
          dl->AddRectFilled({cx, cy}, {cx + w, cy + 20}, on ? hexColor("#22D3EE", 0.22f) : IM_COL32(255, 255, 255, 18), 7);
          dl->AddRect({cx, cy}, {cx + w, cy + 20}, on ? hexColor("#22D3EE", 0.55f) : IM_COL32(255, 255, 255, 26), 7);
          drawText(dl, {cx + 8, cy + 4}, 12, hexColor(on ? "#67E8F9" : "#C5C8CD"), option.label);
        } else {
          clicked = capsuleButton(dl, "chip", {cx, cy}, option.label, ButtonLook::secondary);
        }
        ImGui::PopID();
        if (clicked) choose(option);
      }
      otherX = left + flow.places.back().x;
      // Moves down to the row holding "Other…", which may be shared with the last options.
      y += flow.places.back().y;
    }
    // Digits pick in the order typed, even when several come in one frame;
    // the first one answers a question of one choice.
    for (int digit : digitsTyped()) {
      // A digit past the options is ignored: with three options, 2 picks the second and 5 does
      // nothing.
      if (digit > int(item.options.size())) continue;
      choose(item.options[std::size_t(digit - 1)]);
      if (!item.multiSelect) break;
    }
    // The free-text row shows from the next frame on, since `otherOpen` was read earlier;
    // `focusOther` carries the keyboard request over to it.
    if (capsuleButton(dl, "other", {otherX, y}, "Other…", ButtonLook::secondary) && qi < card.showOther.size()) {
      card.showOther[qi] = true;
      card.focusOther = true;
    }
    y += 26 + 6;
    if (item.multiSelect) {
      // Checked after the clicks and digits above, so a pick enables the button in the same frame.
      const bool ready = hasAnswer(card, qi);
      if (capsuleButton(dl, "proceed", {left, y}, isLast ? "Send" : "Next", ButtonLook::primary, ready) && ready)
        take(proceedFromQuestion(card, items, qi, isLast));
    }
  }
  ImGui::PopID();
  return event;
}

}  // namespace pemma
