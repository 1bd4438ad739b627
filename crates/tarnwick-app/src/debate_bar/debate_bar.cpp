/*
 * Turns a debate into one row of text and buttons and hands back the button that was clicked,
 * leaving the action itself to the caller. `bar_of` chooses text and buttons by phase, and
 * `prepared` keeps its result in the caller's `Prepared`, building again only when the key
 * differs. `show` draws the margins and the bottom line around `content`, which draws the row; a
 * click travels back from `draw_button` through both. Texts are fixed in the current language when
 * the bar is built, so the language is part of the key.
 */
#include <tarnwick_app/debate_bar/debate_bar.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>

namespace tarnwick::debate_bar {
namespace {

using platform::lang::tr;
using tarnwick_core::debate::Participant;
using K = Phase::Kind;

constexpr float MARGIN_X = 14, MARGIN_Y = 8, RADIUS = 6;

std::string text(std::string_view en, std::string_view es) { return std::string(tr(en, es)); }

// For actions that name no reviewer: the action's reviewer stays default-constructed and the
// button is not filled with the accent.
BarButton plain(std::string label, BarAction::Kind kind) { return {std::move(label), {kind, {}}, false}; }

// The awaited participants, the author as "the author" / "el autor".
std::string awaited(const Debate& debate) {
  std::string out;
  for (const Participant& p : debate.waiting_on()) {
    if (!out.empty()) out += ", ";
    out += tarnwick_core::debate::name(p);
  }
  return out;
}

// Measures a button before it is drawn, so that `content` can place the row. It has to agree with
// what `draw_button` draws: the label plus the frame padding on both sides, without the "###bar"
// suffix, which ImGui does not display.
float button_width(const BarButton& b) {
  return ImGui::CalcTextSize(b.label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool draw_button(const BarButton& b, std::size_t index) {
  const theme::ThemeColors& c = theme::current();
  // ImGui takes the ID from "###bar" alone, whatever label stands before it, so the pushed index
  // is what keeps the buttons of one row apart.
  ImGui::PushID(int(index));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, RADIUS);
  bool clicked = false;
  if (b.strong) {
    // Rest, hover and pressed share one colour, so the filled button looks the same under the
    // pointer.
    ImGui::PushStyleColor(ImGuiCol_Button, c.accent.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, c.accent.vec4());
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, c.accent.vec4());
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    clicked = platform::window::widgets::button(fmt::format("{}###bar", b.label).c_str());
    // The count must equal the four colours pushed above, or ImGui's style stack is left
    // unbalanced.
    ImGui::PopStyleColor(4);
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
    clicked = platform::window::widgets::button(fmt::format("{}###bar", b.label).c_str());
    ImGui::PopStyleColor();
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  return clicked;
}

}  // namespace

// Two units at most, and the seconds are dropped from one hour on: 3725 s gives 3725 / 3600 = 1
// and 62 % 60 = 2, so "1h 2m". Hours do not roll over into days, and a negative time reads "0s".
std::string elapsed_text(std::chrono::seconds elapsed) {
  const long long s = std::max<long long>(elapsed.count(), 0);
  if (s >= 3600) return fmt::format("{}h {}m", s / 3600, (s / 60) % 60);
  if (s / 60 != 0) return fmt::format("{}m {}s", s / 60, s % 60);
  return fmt::format("{}s", s);
}

std::string phase_label(const Phase& phase) {
  switch (phase.kind()) {
    case K::Topic: return text("Topic", "Tema");
    case K::Starting: return text("Starting", "Iniciando");
    // Rounds count from zero in the phase and from one on screen: round 0 is "Round 1".
    case K::Reviewing: return fmt::format(fmt::runtime(tr("Round {}", "Ronda {}")), int(phase.round()) + 1);
    case K::Replying: return text("Author's reply", "Respuesta del autor");
    default: return text("Resolution", "Resolución");
  }
}

std::vector<BarButton> continue_buttons(const Debate& debate, const Phase& phase) {
  std::vector<BarButton> out;
  // Dropping the only reviewer would leave the debate with none.
  if (debate.reviewers.size() < 2) return out;
  // The debate as if in `phase`: only what `waiting_on` reads, and no copy
  // at all for the phase it stands in (the bar is built every frame).
  std::optional<Debate> as_if;
  if (!(phase == debate.phase)) {
    as_if.emplace();
    as_if->reviewers = debate.reviewers;
    as_if->phase = phase;
    // For the other kinds the filed reports and answers stay empty in `as_if`. If `waiting_on`
    // comes to read another field, it has to be copied here too.
    if (phase.kind() == Phase::Kind::Reviewing) {
      as_if->filed = debate.filed;
      as_if->answers = debate.answers;
    }
  }
  for (const Participant& p : (as_if ? *as_if : debate).waiting_on()) {
    // The author can be among the awaited and carries no reviewer, so there is nobody to drop.
    if (!p.reviewer) continue;
    out.push_back({fmt::format(fmt::runtime(tr("Continue without {}", "Continuar sin {}")), p.reviewer->label()),
                   {BarAction::Kind::ContinueWithout, *p.reviewer},
                   false});
  }
  return out;
}

std::optional<Bar> bar_of(const Debate& debate, std::chrono::nanoseconds since_phase) {
  using A = BarAction::Kind;
  // Done returns from inside the switch and so gets no cancel button; a halt and the running
  // phases leave the switch and receive it last, at the right end.
  const Phase& phase = debate.phase;
  Bar bar;
  switch (phase.kind()) {
    case K::Cancelled: return std::nullopt;
    case K::Done:
      bar.text = debate.tally ? fmt::format(fmt::runtime(tr("Resolved: {} accepted, {} rejected, {} disputed",
                                                            "Resuelto: {} aceptados, {} rechazados, {} en disputa")),
                                            debate.tally->accepted, debate.tally->rejected, debate.tally->disputed)
                              : text("Resolved", "Resuelto");
      bar.buttons = {plain(text("View resolution", "Ver resolución"), A::ViewResolution),
                     plain(text("Apply to plan", "Aplicar al plan"), A::ApplyToPlan),
                     plain(text("Discard", "Descartar"), A::Discard)};
      return bar;
    case K::Halted:
      // The reason may carry words an agent wrote: no control character reaches the screen.
      bar.text = fmt::format(fmt::runtime(tr("Blocked: {}", "Bloqueado: {}")),
                             tarnwick_core::debate::printable(phase.reason()));
      // The reviewers are looked up in the phase the halt carries in `resume()`, since the halt
      // itself is not a phase that waits for reports.
      bar.buttons = continue_buttons(debate, phase.resume());
      bar.buttons.push_back(plain(text("Retry", "Reintentar"), A::Retry));
      break;
    default: {
      // Clamped before the cast, so a clock reading earlier than the phase's start shows "0s". The
      // cast cuts fractions: 61.9 s becomes 61 and reads "1m 1s".
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::max(since_phase, std::chrono::nanoseconds(0)));
      bar.text = fmt::format(fmt::runtime(tr("{} · speaks: {} · waiting {}", "{} · habla: {} · esperando {}")),
                             phase_label(phase), tarnwick_core::debate::printable(awaited(debate)), elapsed_text(seconds));
      bar.buttons.push_back(plain(text("Show grid", "Ver cuadrícula"), A::ShowGrid));
      for (BarButton& b : continue_buttons(debate, phase)) bar.buttons.push_back(std::move(b));
    }
  }
  bar.buttons.push_back({text("Cancel debate", "Cancelar debate"), {A::Cancel, {}}, true});
  return bar;
}

// The returned reference points into `kept`, so it holds only as long as `kept` does, and the next
// rebuild overwrites the bar behind it.
const std::optional<Bar>& prepared(Prepared& kept, const Debate& debate, std::chrono::nanoseconds since_phase) {
  // Must round as `bar_of` does, so that the key changes in the same frame as the seconds on
  // screen. Frames within one second reuse the bar.
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::max(since_phase, std::chrono::nanoseconds(0))).count();
  const bool spanish = platform::lang::spanish();
  // Compared in place: the phase (with a halt's reason) is copied only when it changed.
  const Prepared::Key* k = kept.key ? &*kept.key : nullptr;
  // Reviewers and filed reports are compared by count, the reply and tally by presence. Anything
  // new that `bar_of` shows needs its own part in the key, or the old bar stays on screen.
  if (k && k->phase == debate.phase && k->reviewers == debate.reviewers.size() && k->filed == debate.filed.size() &&
      k->answers == debate.answers.has_value() && k->tally == debate.tally.has_value() && k->seconds == seconds &&
      k->spanish == spanish) {
    return kept.bar;
  }
  kept.bar = bar_of(debate, since_phase);
  kept.key = Prepared::Key{debate.phase,           debate.reviewers.size(), debate.filed.size(), debate.answers.has_value(),
                           debate.tally.has_value(), seconds,               spanish};
  return kept.bar;
}

// The buttons stand right-aligned in list order: their total width is taken
// from the right edge, then they are drawn left to right.
std::optional<BarAction> content(const Bar& bar, float width) {
  const theme::ThemeColors& c = theme::current();
  std::optional<BarAction> clicked;
  const float start = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, c.text.vec4());
  ImGui::TextUnformatted(bar.text.c_str(), bar.text.c_str() + bar.text.size());
  ImGui::PopStyleColor();
  float buttons = 0;
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  // Each button brings one gap and the last gap is taken off again: three buttons of 80 with a gap
  // of 8 make 3 * 88 - 8 = 256.
  for (const BarButton& b : bar.buttons) buttons += button_width(b) + gap;
  if (!bar.buttons.empty()) buttons -= gap;
  // Read before any other item is drawn, because ImGui reports the rectangle of the last one. It
  // is in screen coordinates, while the cursor is set relative to the window's scrolled content,
  // hence the conversion.
  const float text_end = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX();
  ImGui::SameLine();
  // The text wins over the alignment: with start 14, width 600 and buttons of 256 the row begins
  // at 358, but after a text ending at 400 it begins at 408 and runs past the right edge.
  ImGui::SetCursorPosX(std::max(start + width - buttons, text_end + gap));
  for (std::size_t i = 0; i < bar.buttons.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    if (draw_button(bar.buttons[i], i)) clicked = bar.buttons[i].action;
  }
  return clicked;
}

std::optional<BarAction> show(const Bar& bar, float width) {
  const theme::ThemeColors& c = theme::current();
  ImGui::PushID("debate-bar");
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(top.x + MARGIN_X, top.y + MARGIN_Y));
  const std::optional<BarAction> clicked = content(bar, std::max(width - 2 * MARGIN_X, 1.0f));
  // The last item is the last button, or the text when there are no buttons, so the line follows
  // the row's real height.
  const float bottom = ImGui::GetItemRectMax().y + MARGIN_Y;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(top.x, bottom), ImVec2(top.x + width, bottom), ImGui::GetColorU32(c.border.vec4()),
                                      1.0f);
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 1));
  // An empty item makes ImGui count the moved cursor and the full width as window content; setting
  // the cursor alone does not.
  ImGui::Dummy(ImVec2(width, 0));
  ImGui::PopID();
  return clicked;
}

}  // namespace tarnwick::debate_bar
