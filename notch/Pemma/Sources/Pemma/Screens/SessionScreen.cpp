/*
 * Draws the focused session and the diff card of one changed file, and turns their clicks and
 * Escape into events for the caller. Step lines that begin with a marker character are parsed here
 * into a file name, counts and a diff id. The session view shows either its session lines or the
 * step ticker, and a diff id coming back from the ticker becomes a request to open that diff. The
 * diff card closes itself or asks for an editor through events too, while the command for that
 * editor is built separately, without running it.
 */
#include "SessionScreen.hpp"

#include <imgui.h>

#include <algorithm>
#include <charconv>
#include <chrono>

#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <Pemma/Island/IslandContent.hpp>

#include "IslandControls.hpp"
#include "Ticker.hpp"

namespace pemma {

namespace {

// Three bytes in UTF-8, which is why parsing strips the mark by its size and not by one character.
constexpr std::string_view DIFF_MARK = "\xEE\x80\x81";  // U+E001

// Accepts only a whole, non-negative decimal number. "12" gives 12, while "", "12a" and a value
// too large for `int` give nothing. The leading minus is refused up front because "-0" would
// otherwise parse as 0.
std::optional<int> count(std::string_view text) {
  if (text.empty() || text.front() == '-') return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

// There is no default case, so a compiler can warn when a new source is not handled; a value
// without its own label falls to the last return.
std::string_view sourceLabel(AgentSource source) {
  switch (source) {
    case AgentSource::claudeCode: return "Claude Code";
    case AgentSource::n8n: return "n8n";
    case AgentSource::agent: break;
  }
  return "Agent";
}

std::string_view sessionCardSubtitle(const AgentTask& task) {
  const PillDefinition* definition = PillCatalog::definition(task.id);
  return definition ? sessionSubtitle(*definition) : std::string_view("Agent");
}

std::optional<std::string> stepCounter(const AgentTask& task) {
  const int steps = int(task.steps.size());
  if (steps < 2 || !task.sessionLines.empty()) return std::nullopt;
  // `stepIndex` counts from 0, so index 2 of 5 shows "3/5". The clamp keeps an index outside the
  // list readable: 7 of 5 shows "5/5" and -1 shows "1/5".
  return std::to_string(std::clamp(task.stepIndex + 1, 1, steps)) + "/" + std::to_string(steps);
}

bool isDiffStep(std::string_view step) { return step.starts_with(DIFF_MARK); }

// After the mark, `main.cpp`, a tab and `12:3:7` give the file main.cpp, 12 added, 3 removed and
// the id "7". One malformed part rejects the whole line, so a caller never gets a half-filled
// step.
std::optional<DiffStep> parseDiffStep(std::string_view step) {
  if (!isDiffStep(step)) return std::nullopt;
  step.remove_prefix(DIFF_MARK.size());
  const auto tab = step.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  DiffStep out;
  out.file = std::string(step.substr(0, tab));
  const std::string_view rest = step.substr(tab + 1);
  const auto first = rest.find(':');
  // When the first colon is missing the second search is skipped, since `npos + 1` wraps to 0 and
  // would start again at the front.
  const auto second = first == std::string_view::npos ? first : rest.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto added = count(rest.substr(0, first));
  const auto removed = count(rest.substr(first + 1, second - first - 1));
  // The id is parsed only to check it; its text is kept as written. A further colon ends up in
  // this part and fails the check.
  const auto id = count(rest.substr(second + 1));
  if (!added || !removed || !id) return std::nullopt;
  out.added = *added;
  out.removed = *removed;
  out.id = std::string(rest.substr(second + 1));
  return out;
}

// Returns a view into `path`, valid only as long as that text. "src/app/main.cpp" gives
// "main.cpp"; a path without a slash comes back whole.
std::string_view diffFileName(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> diffNotice(const DiffCard& card) {
  // Checked first, so a diff that is too large says so even when it carries no lines.
  if (card.tooLarge) return "Diff too large";
  if (card.lines.empty()) return "No changes";
  return std::nullopt;
}

std::vector<std::string> editorCandidates(std::string_view home) {
  return {"/opt/homebrew/bin/code", "/usr/local/bin/code", "/usr/bin/code", std::string(home) + "/.nvm/current/bin/code"};
}

// Candidates are tried in order and the first hit ends the search. Each argument is its own
// element, so a space in the path does not split it.
std::optional<std::vector<std::string>> editorCommand(const DiffCard& card, const std::vector<std::string>& candidates,
                                                      bool (*exists)(const std::string&)) {
  if (!card.path.starts_with('/')) return std::nullopt;
  for (const auto& launcher : candidates) {
    if (!exists(launcher)) continue;
    if (card.isNewFile) return std::vector<std::string>{launcher, "-g", card.path + ":1"};
    return std::vector<std::string>{launcher, card.path};
  }
  return std::vector<std::string>{"xdg-open", card.path};
}

// The header is laid out left to right, with the counter's width set aside beforehand so that name
// and subtitle are cut before they reach it.
std::optional<ScreenEvent> drawSession(ImDrawList* dl, ImVec2 a, ImVec2 b, const AgentTask* task, const Ticker& ticker) {
  cardBackground(dl, a, b, Wash::none);
  if (task == nullptr) return std::nullopt;
  std::optional<ScreenEvent> event;
  // Header: dot, name, source, step counter.
  const float left = a.x + 108;
  const float right = b.x - 36;
  const float y = a.y + 10;
  dl->AddCircleFilled({left + 3.5f, y + 6}, 3.5f, hexColor(task->color));
  float x = left + 7 + 6;
  const auto counter = stepCounter(*task);
  const float counterWidth = counter ? textWidth(*counter, 11) + 6 : 0;
  // Keeps 60 for the subtitle but gives the name at least 20. With 200 left of `right` and a
  // counter taking 30, the name may use 110.
  const std::string name = fitText(task->name, 12, std::max(right - counterWidth - x - 60, 20.0f));
  drawText(dl, {x, y}, 12, hexColor("#F5F6F8"), name);
  drawText(dl, {x + 0.5f, y}, 12, hexColor("#F5F6F8"), name);
  x += textWidth(name, 12) + 6;
  drawText(dl, {x, y + 1}, 11, hexColor("#8E939C"),
           fitText(sessionCardSubtitle(*task), 11, std::max(right - counterWidth - x, 0.0f)));
  if (counter) drawText(dl, {right - textWidth(*counter, 11), y + 1}, 11, hexColor("#6B7079"), *counter);

  // Activity: the session lines, else the step ticker.
  const ImVec2 area{left, y + 12 + 12};
  const float width = b.x - 12 - left;
  // Session lines take the place of the ticker, so this path never yields an event.
  if (!task->sessionLines.empty()) {
    drawSessionLines(dl, area, width, task->sessionLines);
    return event;
  }
  // Scopes the ticker's ImGui ids to this task, so another session's ticker does not share their
  // state.
  ImGui::PushID(task->id.c_str());
  const double wallTime = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The diff's id travels in `text`; `id` stays empty because no request or question is being
  // answered.
  if (auto id = drawTicker(dl, area, width, ticker, task, wallTime, islandViewActive())) event = ScreenEvent{ScreenEvent::Kind::openDiff, *id, std::nullopt};
  ImGui::PopID();
  return event;
}

// Each input overwrites the event of an earlier one, so Escape, read last, wins over a click in
// the same frame.
std::optional<ScreenEvent> drawDiffCard(ImDrawList* dl, ImVec2 a, ImVec2 b, const DiffCard& card) {
  cardBackground(dl, a, b, Wash::none);
  std::optional<ScreenEvent> event;
  const float left = a.x + 108;
  const float right = b.x - 10;
  const float y = a.y + 4 + 6;
  // Back button: chevron and file name.
  const std::string name = fitText(diffFileName(card.path), 12, right - left - 120);
  ImGui::SetCursorScreenPos({left, y - 2});
  if (ImGui::InvisibleButton("##diff-back", {10 + textWidth(name, 12), 16})) event = ScreenEvent{ScreenEvent::Kind::closeDiff, {}, card.id};
  dl->AddLine({left + 5, y + 2}, {left + 1, y + 6}, hexColor("#F5F6F8"), 1.5f);
  dl->AddLine({left + 1, y + 6}, {left + 5, y + 10}, hexColor("#F5F6F8"), 1.5f);
  drawText(dl, {left + 10, y}, 12, hexColor("#F5F6F8"), name);
  drawText(dl, {left + 10.5f, y}, 12, hexColor("#F5F6F8"), name);
  // Counts and the open button on the right.
  float x = right - 14;
  ImGui::SetCursorScreenPos({x, y - 1});
  if (ImGui::InvisibleButton("##diff-open", {14, 14})) event = ScreenEvent{ScreenEvent::Kind::openInEditor, card.path, card.id};
  dl->AddCircleFilled({x + 7, y + 6}, 7, IM_COL32(255, 255, 255, 18));
  dl->AddLine({x + 4.5f, y + 8.5f}, {x + 9.5f, y + 3.5f}, hexColor("#5F646D"), 1.2f);
  dl->AddLine({x + 6, y + 3.5f}, {x + 9.5f, y + 3.5f}, hexColor("#5F646D"), 1.2f);
  dl->AddLine({x + 9.5f, y + 3.5f}, {x + 9.5f, y + 7}, hexColor("#5F646D"), 1.2f);
  x -= 6;
  if (card.removed >= 1) {
    const std::string minus = std::string(minusSign()) + std::to_string(card.removed);
    x -= textWidth(minus, 10);
    drawText(dl, {x, y + 1}, 10, hexColor("#F4505E"), minus);
    x -= 6;
  }
  if (card.added >= 1) {
    const std::string plus = "+" + std::to_string(card.added);
    x -= textWidth(plus, 10);
    drawText(dl, {x, y + 1}, 10, hexColor("#22C55E"), plus);
  }
  if (keyPressed(ImGuiKey_Escape)) event = ScreenEvent{ScreenEvent::Kind::closeDiff, {}, card.id};

  const ImVec2 body{left, y + 12 + 3 + 4};
  // Returns before the child window and the style changes begin, so nothing has to be closed or
  // popped here.
  if (const auto notice = diffNotice(card)) {
    drawText(dl, body, 10.5f, hexColor("#6B7079"), *notice);
    return event;
  }
  // The lines: only the visible rows are drawn, whatever the diff's length.
  constexpr float rowHeight = 14;
  ImGui::SetCursorScreenPos(body);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  // Without spacing, rows lie exactly `rowHeight` apart, as the clipper is told; otherwise its
  // visible range would drift from the drawn rows.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
  // At least one row high, however little room the card leaves.
  if (ImGui::BeginChild("##diff-lines", {right - left, std::max(b.y - 4 - body.y, rowHeight)}, false,
                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground)) {
    ImDrawList* rows = ImGui::GetWindowDrawList();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGuiListClipper clipper;
    // With a fixed row height the clipper works out the visible range from the scroll position,
    // without measuring each line.
    clipper.Begin(int(card.lines.size()), rowHeight);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
        const DiffLine& line = card.lines[std::size_t(i)];
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const char* sign = " ";
        const char* signColor = "#454850";
        const char* textColor = "#6B7079";
        if (line.kind == DiffLine::Kind::added) {
          sign = "+", signColor = "#22C55E", textColor = "#86EFAC";
          rows->AddRectFilled(at, {at.x + w, at.y + rowHeight}, hexColor("#22C55E", 0.12f));
        } else if (line.kind == DiffLine::Kind::removed) {
          sign = minusSign().data(), signColor = "#F4505E", textColor = "#FCA5A5";
          rows->AddRectFilled(at, {at.x + w, at.y + rowHeight}, hexColor("#F4505E", 0.12f));
        }
        drawText(rows, {at.x + 1, at.y + 1}, 10.5f, hexColor(signColor), sign);
        // Long lines are cut at the row's edges rather than wrapped, which keeps every row the
        // same height.
        rows->PushClipRect(at, {at.x + w, at.y + rowHeight}, true);
        drawText(rows, {at.x + 12, at.y + 1}, 10.5f, hexColor(textColor), line.text);
        rows->PopClipRect();
        // The draw list calls do not move ImGui's cursor; this empty item does, and so places the
        // next row.
        ImGui::Dummy({w, rowHeight});
      }
    }
  }
  // ImGui wants this call even when `BeginChild` returned false, so it stands outside the
  // condition.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  return event;
}

}  // namespace pemma
