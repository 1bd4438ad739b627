/*
 * Turns the state of a debate into a card and draws it. card() does all the reading of the debate:
 * it makes text rows for filed reports, the reply, participants still writing and the resolution,
 * and counts the findings per reviewer. show() paints that plain data on each frame and returns
 * the document to open when a linked row is clicked. height() computes the room needed from the
 * same line height and gap that show() uses, so a change to the layout has to be made in both.
 */
#include <tarnwick_app/office/office_debate_card.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/office/office_view/screen.hpp>
#include <tarnwick_core/debate/files.hpp>

namespace tarnwick::office_debate_card {
namespace {

using platform::lang::tr;

constexpr float LINE = 24;
constexpr float GAP = 2;
constexpr float LABEL_WIDTH = 92;

std::string author_word() { return std::string(tr("Author", "Autor")); }

std::size_t important_count(const db::Report& report) {
  return std::size_t(std::count_if(report.findings.begin(), report.findings.end(),
                                   [](const db::Finding& f) { return f.label == db::Label::Important; }));
}

/// The row of one participant the debate still waits on.
Row writing_row(const db::Debate& debate, const db::Participant& who) {
  const db::Phase::Kind kind = debate.phase.kind();
  if (who.reviewer) {
    // The phase's round counts from 0 and is read only while reviewing, so round 1 appears as
    // "round 2"; in other phases a reviewer is shown with round 1.
    const unsigned round = kind == db::Phase::Kind::Reviewing ? unsigned(debate.phase.round()) + 1 : 1;
    return {fmt::format(fmt::runtime(tr("{} · round {} · writing…", "{} · ronda {} · escribiendo…")),
                        who.reviewer->label(), round),
            std::nullopt, false};
  }
  const std::string what = kind == db::Phase::Kind::Resolving ? std::string(tr("resolution", "resolución"))
                                                               : std::string(tr("reply", "respuesta"));
  return {fmt::format(fmt::runtime(tr("{} · {} · writing…", "{} · {} · escribiendo…")), author_word(), what),
          std::nullopt, false};
}

// Counts a finding number once per reviewer and goes through round 0 before round 1 whatever the
// filing order, so the first label seen decides. With findings 1 and 2 in round 0 and 2 and 3 in
// round 1, the reviewer gets three, not four.
std::vector<Tally> tallies(const db::Debate& debate) {
  std::vector<Tally> out;
  // Tallies are identified by index here, because an iterator into out would become invalid when a
  // new reviewer makes it grow.
  std::set<std::pair<std::size_t, std::uint32_t>> counted;  // (tally, finding number)
  for (db::Round round : {db::Round(0), db::Round(1)})
    for (const db::Filed& filed : debate.filed) {
      if (filed.round != round) continue;
      auto found = std::find_if(out.begin(), out.end(), [&](const Tally& t) { return t.reviewer == filed.reviewer; });
      if (found == out.end()) found = out.insert(out.end(), Tally{filed.reviewer, 0, 0});
      const std::size_t index = std::size_t(found - out.begin());
      for (const db::Finding& f : filed.report.findings) {
        if (!counted.insert({index, f.number}).second) continue;
        if (f.label == db::Label::Nit) ++found->nits;
        else ++found->important;
      }
    }
  return out;
}

// Falls back to ImGui's current font when no body font is set, so callers can use the result
// without a null check.
ImFont* body_font() {
  ImFont* f = platform::window::fonts::current().body;
  return f ? f : ImGui::GetFont();
}

ImFont* mono_font() {
  ImFont* f = platform::window::fonts::current().mono;
  return f ? f : ImGui::GetFont();
}

float text_width(ImFont* font, const std::string& text) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str()).x;
}

/// The next full-width line of the card.
ImRect next_line() {
  // Only computes the rectangle. The cursor moves when the caller submits an item of that size, so
  // two calls in a row give the same line.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  return ImRect(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x, at.y + LINE));
}

void legend(ImDrawList* draw, const ImRect& line) {
  const auto p = office_view::palette();
  ImFont* font = body_font();
  const float mid = (line.Min.y + line.Max.y) / 2;
  float x = line.Min.x;
  auto entry = [&](theme::Rgba colour, const std::string& word) {
    draw->AddRectFilled(ImVec2(x, mid - 4), ImVec2(x + 8, mid + 4), colour.u32(), 2);
    x += 8 + 4;
    draw->AddText(font, font->FontSize, ImVec2(x, mid - font->FontSize / 2), p.text2.u32(), word.c_str());
    x += text_width(font, word);
  };
  entry(p.text, "Important");
  x += 12;
  entry(p.text3, "Nit");
  ImGui::Dummy(line.GetSize());
}

void tally_line(ImDrawList* draw, const ImRect& line, const Tally& tally, std::uint64_t largest) {
  const auto p = office_view::palette();
  const float mid = (line.Min.y + line.Max.y) / 2;
  paint_text(draw, line, tally.reviewer.label(), body_font(), p.text2, line.Min.x + LABEL_WIDTH - 6);
  const float start = line.Min.x + LABEL_WIDTH;
  // Bars share the scale set by the largest tally, so their lengths can be compared. On a line
  // from 0 to 320 with a largest of 10, 320 - 28 - 92 = 200 pixels give 20 per finding, so 3
  // important and 2 nits end at 152 and 192. A largest of 0 skips the division and leaves no bar.
  const float scale = largest == 0 ? 0.0f : std::max(0.0f, line.Max.x - 28 - start) / float(largest);
  const float split = start + scale * float(tally.important);
  const float end = split + scale * float(tally.nits);
  if (split > start) draw->AddRectFilled(ImVec2(start, mid - 5), ImVec2(split, mid + 5), p.text.u32(), 2);
  if (end > split) draw->AddRectFilled(ImVec2(split, mid - 5), ImVec2(end, mid + 5), p.text3.u32(), 2);
  ImFont* mono = mono_font();
  const std::string total = fmt::format("{}", tally.important + tally.nits);
  draw->AddText(mono, mono->FontSize, ImVec2(line.Max.x - 4 - text_width(mono, total), mid - mono->FontSize / 2),
                p.text.u32(), total.c_str());
  ImGui::PushID(&tally);
  ImGui::Dummy(line.GetSize());
  ImGui::PopID();
  // The hover test refers to the empty item submitted just before, because the painted bar and
  // number are not items themselves.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", fmt::format("{} Important · {} Nit", tally.important, tally.nits).c_str());
}

}  // namespace

bool shown(const db::Debate& debate) { return debate.phase.kind() != HIDDEN_PHASE; }

Row report_row(const std::string& folder, const db::Filed& report) {
  Row row;
  row.line = fmt::format(fmt::runtime(tr("{} · round {} · {} findings ({} Important)",
                                         "{} · ronda {} · {} hallazgos ({} Important)")),
                         report.reviewer.label(), unsigned(report.round) + 1, report.report.findings.size(),
                         important_count(report.report));
  // Without a file the link stays empty, and show() then draws the row as dimmer text that cannot
  // be clicked.
  if (auto file = db::report_file(folder, report.round, report.reviewer)) row.link = std::move(*file);
  return row;
}

// Rows follow the course of the debate: first-round reports, the author's reply, second-round
// reports, those still writing, then the resolution. The filed reports are walked twice so that
// the reply stands between the rounds whatever order they were filed in.
DebateCard card(const db::Debate& debate) {
  DebateCard out;
  for (const db::Filed& filed : debate.filed)
    if (filed.round == 0) out.rows.push_back(report_row(debate.folder, filed));
  if (debate.answers) {
    const auto rejected = std::count_if(debate.answers->begin(), debate.answers->end(),
                                        [](const db::Answer& a) { return a.verdict == db::Verdict::Rejected; });
    out.rows.push_back({fmt::format(fmt::runtime(tr("{} · reply · {} verdicts ({} rejected)",
                                                    "{} · respuesta · {} veredictos ({} rechazados)")),
                                    author_word(), debate.answers->size(), rejected),
                        db::reply_file(debate.folder), false});
  }
  for (const db::Filed& filed : debate.filed)
    if (filed.round == 1) out.rows.push_back(report_row(debate.folder, filed));
  for (const db::Participant& who : debate.waiting_on()) out.rows.push_back(writing_row(debate, who));
  if (debate.tally) {
    out.rows.push_back({fmt::format(fmt::runtime(tr("{} · {} accepted, {} rejected, {} disputed",
                                                    "{} · {} aceptados, {} rechazados, {} en disputa")),
                                    std::string(tr("Resolution", "Resolución")), debate.tally->accepted,
                                    debate.tally->rejected, debate.tally->disputed),
                        db::resolution_file(debate.folder), true});
  }
  out.tallies = tallies(debate);
  return out;
}

std::size_t lines(const DebateCard& card) {
  return card.rows.size() + 1 + (card.tallies.empty() ? 0 : card.tallies.size() + 1);
}

// The title makes the line count at least 1, so the gap term is never negative. With 3 rows and 2
// tallies there are 3 + 1 + 3 = 7 lines, the last 3 including the legend, and the height is 24 * 7
// + 18 + 2 * 6 = 198.
float height(const DebateCard& card) {
  const float k = float(lines(card));
  return LINE * k + 18 + GAP * (k - 1);
}

// The right limit is a screen position, not a width. Text starts 4 pixels inside the rectangle and
// is cut to the space up to that limit, which is taken as 0 if the limit lies further left. A null
// font selects ImGui's current one.
void paint_text(ImDrawList* draw, const ImRect& rect, const std::string& text, ImFont* font, theme::Rgba colour,
                float right) {
  ImFont* f = font ? font : ImGui::GetFont();
  const float left = rect.Min.x + 4;
  const std::string cut = office_view::truncated(text, f, std::max(0.0f, right - left));
  draw->AddText(f, f->FontSize, ImVec2(left, (rect.Min.y + rect.Max.y) / 2 - f->FontSize / 2), colour.u32(), cut.c_str());
}

// Places the button at the right end of a line that is already laid out, then puts the cursor back
// so that the following rows do not shift. The left edge is returned so that the row's text can
// stop short of the button.
std::pair<bool, float> row_line(const ImRect& line) {
  const auto p = office_view::palette();
  const std::string label(tr("View resolution", "Ver resolución"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::CalcTextSize(label.c_str()).x + 2 * style.FramePadding.x;
  const float left = line.Max.x - width;
  const ImVec2 back = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(left, line.Min.y + (LINE - ImGui::GetFrameHeight()) / 2));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, p.text.vec4());
  const bool clicked = platform::window::widgets::button(label.c_str());
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar();
  ImGui::SetCursorScreenPos(back);
  return {clicked, left};
}

// Shape: title; rows (a link senses clicks, the resolution row has its
// button); legend and one bar per reviewer; the last click wins.
std::optional<office_view::OfficeAction> show(const DebateCard& card) {
  const auto p = office_view::palette();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, GAP));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImFont* font = body_font();
  std::optional<office_view::OfficeAction> action;

  const ImRect title = next_line();
  paint_text(draw, title, std::string(tr("Model debate", "Debate de modelos")), font, p.text, title.Max.x - 4);
  ImGui::Dummy(title.GetSize());

  for (std::size_t i = 0; i < card.rows.size(); ++i) {
    const Row& row = card.rows[i];
    const ImRect line = next_line();
    ImGui::PushID(int(i));
    bool clicked = false, hovered = false;
    if (row.link) {
      clicked = ImGui::InvisibleButton("debate-row", ImVec2(std::max(line.GetWidth(), 1.0f), LINE));
      hovered = ImGui::IsItemHovered();
      // The row's own button is submitted first and would otherwise keep the mouse to itself, so
      // the resolution button on top of it could not be clicked.
      ImGui::SetItemAllowOverlap();
    } else {
      ImGui::Dummy(line.GetSize());
    }
    const ImVec2 after = ImGui::GetCursorScreenPos();
    // The background is added before the button and the text, so it lies beneath them without
    // separate draw channels.
    if (hovered) {
      draw->AddRectFilled(line.Min, line.Max, p.surface2.u32(), 6);
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    float right = line.Max.x - 4;
    if (row.resolution) {
      auto [pressed, left] = row_line(line);
      clicked = clicked || pressed;
      right = left - 6;
    }
    paint_text(draw, line, row.line, font, row.link ? p.text : p.text2, right);
    ImGui::SetCursorScreenPos(after);
    ImGui::PopID();
    // The row and its resolution button open the same document. A row without a link yields no
    // action, even when its button is pressed.
    if (clicked && row.link) action = office_view::OpenDoc{*row.link};
  }

  if (!card.tallies.empty()) {
    legend(draw, next_line());
    // The largest total has to be known before the first bar is drawn, hence two passes over the
    // tallies.
    std::uint64_t largest = 0;
    for (const Tally& t : card.tallies) largest = std::max(largest, t.important + t.nits);
    for (const Tally& t : card.tallies) tally_line(draw, next_line(), t, largest);
  }
  ImGui::PopStyleVar();
  return action;
}

}  // namespace tarnwick::office_debate_card
