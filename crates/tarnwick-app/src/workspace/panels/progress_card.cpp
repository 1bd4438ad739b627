/*
 * Draws the card in two halves, the plan above and the compaction below, from readings it does not
 * change. Each half deals with waiting, failure and absence before it uses a value. A click does
 * nothing here by itself: it becomes an action returned to the caller, at most one a frame.
 * Whether the summary is unfolded is kept between frames in ImGui's own storage.
 */
#include <tarnwick_app/workspace/panels/progress_card.hpp>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <platform/window/widgets.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/card_text.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_actions.hpp>

namespace tarnwick::progress_card {
namespace {

using platform::lang::tr;
using tarnwick_core::progress::ItemState;
using tarnwick_core::model::Agent;

// A wrap position of 0 wraps at the right edge of the window's content. The text is passed by its
// two ends because a view need not end in a zero byte.
void wrapped(std::string_view text, const theme::Rgba& colour) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour.vec4());
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The item to show: the first in progress, else the first open one.
std::pair<std::string, bool> current_item(const panel_data::Readings& r) {
  if (!r.plan_file) return {std::string(tr("loading…", "cargando…")), false};
  if (!*r.plan_file) return {std::string(tr("could not read the plan", "no se pudo leer el plan")), false};
  if (!**r.plan_file || !r.plan) return {std::string(tr("no plan in docs/plans/", "sin plan en docs/plans/")), false};
  // One pass per state, so an item in progress late in the plan wins over an open one before it.
  // The flag returned is true for the plan's own text and false for a notice of the card.
  for (ItemState wanted : {ItemState::InProgress, ItemState::Open}) {
    for (const auto& item : r.plan->items)
      if (item.state == wanted) return {item.text, true};
  }
  return {std::string(tr("all the plan items are done", "todos los ítems del plan están hechos")), false};
}

bool text_button(const char* label, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const bool clicked = platform::window::widgets::button(label);
  ImGui::EndDisabled();
  return clicked && enabled;
}

}  // namespace

std::size_t line_count(std::string_view text) {
  // back() needs a character, so the empty text is answered first. "a\nb" has one break and no
  // final one, 1 + 1 = 2 lines; "a\nb\n" has two breaks, the last one final, 2 + 0 = 2 lines.
  if (text.empty()) return 0;
  // A last line break ends the last line; it starts no empty one.
  return std::size_t(std::count(text.begin(), text.end(), '\n')) + (text.back() == '\n' ? 0 : 1);
}

std::string preview(std::string_view summary) {
  std::string out;
  std::size_t lines = 0;
  while (lines < 6) {
    const std::size_t end = summary.find('\n');
    if (lines) out += '\n';
    // Without a further break, end is npos and substr takes the rest. "a\n" gives "a", then an
    // empty piece after the break, so it comes back unchanged; a sixth line loses its break
    // because the loop stops there.
    out.append(summary.substr(0, end));
    ++lines;
    if (end == std::string_view::npos) break;
    summary.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string> in_progress_line(std::size_t n) {
  if (n == 0) return std::nullopt;
  if (n == 1) return std::string(tr("1 item [~] in progress (does not count toward %)", "1 ítem [~] a medias (no suma al %)"));
  return fmt::format("{}{}", n, tr(" items [~] in progress (do not count toward %)", " ítems [~] a medias (no suman al %)"));
}

std::optional<card_action::CardAction> show(const panel_data::SummaryInput& in) {
  const theme::ThemeColors& c = theme::current();
  const panel_data::Readings& r = in.readings;
  std::optional<card_action::CardAction> open_plan, compact;
  // The plan half.
  bool has_plan = false;
  // An unset plan_file means no reply yet; then come an error and a reply that names no plan. Each
  // test makes one more dereference valid, up to the three at the path below.
  if (!r.plan_file) {
    metrics_panel::loading_line();
  } else if (!*r.plan_file) {
    const metrics_panel::Absent& absent = r.plan_file->error();
    wrapped(fmt::format("{}{}{}{}", tr("Error: ", "Error: "), absent.reason, ": ", absent.detail.value_or(absent.reason)),
            c.danger);
  } else if (!**r.plan_file || !r.plan) {
    wrapped(tr("No plan in docs/plans/", "Sin plan en docs/plans/"), c.text_muted);
  } else {
    has_plan = true;
    const auto& items = r.plan->items;
    block_body::show(panel_blocks::Block::Progress,
                     {block_body::Row{.text = progress_view::progress_label(items), .label = std::string(tr("Progress", "Avance"))}});
    // An empty checklist would divide zero by zero, so it gets no bar. Three done out of four fill
    // 0.75; an item in progress adds nothing.
    if (!items.empty()) {
      const auto done = std::count_if(items.begin(), items.end(), [](const auto& i) { return i.state == ItemState::Done; });
      metrics_panel::bar(float(done) / float(items.size()));
    }
    const auto doing = std::count_if(items.begin(), items.end(), [](const auto& i) { return i.state == ItemState::InProgress; });
    if (auto line = in_progress_line(std::size_t(doing))) metrics_panel::faint_small(*line);
    const std::filesystem::path& path = ***r.plan_file;
    // File names are bytes that need not be valid UTF-8, which ImGui expects. A path without a
    // last component is shown whole.
    const std::string name = platform::utf8::lossy(path.has_filename() ? path.filename().native() : path.native());
    ImGui::PushStyleColor(ImGuiCol_Text, c.text_faint.vec4());
    ImGui::TextUnformatted(fmt::format("{}{}", tr("Plan: ", "Plan: "), name).c_str());
    ImGui::PopStyleColor();
    // The hover and click tests apply to the last item drawn, so the plan's name must stay
    // directly above them.
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s%s", platform::utf8::lossy(path.native()).c_str(), std::string(tr(" · open the plan", " · abrir el plan")).c_str());
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) open_plan = card_action::OpenPlan{};
    const auto [item, own] = current_item(r);
    metrics_panel::labeled_value(tr("Item in progress:", "Ítem en curso:"), item, own);
  }
  // ImGui takes the id from "###" on, so it stays the same when the language changes the label.
  // Without a plan the button is drawn disabled.
  if (text_button(fmt::format("{}###view-plan", tr("View plan", "Ver plan")).c_str(), has_plan)) open_plan = card_action::OpenPlan{};
  ImGui::Dummy(ImVec2(0, 6));
  // The compaction half. A terminal keeps no conversation: nothing is read
  // for it, so it says so in place of a wait that would never end, and has
  // no Compact button.
  if (in.agent == Agent::Shell || in.agent == Agent::Custom) {
    wrapped(tr("A terminal keeps no conversation to summarise or compact",
               "Una terminal no guarda conversación que resumir o compactar"),
            c.text_muted);
    return open_plan;
  }
  // Tested before the metrics, so a failure is shown even if metrics are still held.
  if (r.agent_failed) {
    block_body::show(panel_blocks::Block::Progress, {block_body::absent_row("", *r.agent_failed)});
  } else if (!r.metrics) {
    metrics_panel::loading_line();
  } else if (const auto& summary = r.metrics->compaction_summary) {
    // The fold is kept in the current window's storage and starts closed; the key depends on the
    // id stack at this point.
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("compact-summary-unfolded");
    const bool unfolded = memory->GetBool(key, false);
    session_view::muted_line(tr("Last summary", "Último resumen"));
    // Taken before the child window is drawn, because that moves the cursor and the copy button is
    // placed from here.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The 18 subtracted is the copy button's strip. CalcTextSize does not wrap at a width of zero
    // or less, hence the floor of 1.
    const float width = std::max(ImGui::GetContentRegionAvail().x - 18, 1.0f);
    const std::string shown = unfolded ? *summary : preview(*summary);
    const float wrap_height = ImGui::CalcTextSize(shown.c_str(), nullptr, false, width).y;
    // Unfolded, a text 100 high gives 104 and one 500 high stops at 240 and scrolls inside the
    // child. The preview takes its full height.
    const float height = unfolded ? std::min(240.0f, wrap_height + 4) : wrap_height + 4;
    ImGui::BeginChild("compact-summary", ImVec2(width, height), false, ImGuiWindowFlags_NoBackground);
    wrapped(shown, c.text);
    ImGui::EndChild();
    // The button copies the whole summary, also while only the preview is on screen.
    if (!summary->empty()) {
      // The copy button in the 18-point strip the summary leaves at its right.
      const ImRect whole(at, ImVec2(at.x + width + 18, at.y + height));
      panel_actions::copy_button(whole, ImRect(ImVec2(at.x + width, at.y), ImVec2(at.x + width + 18, at.y + std::min(18.0f, height))),
                                 *summary);
    }
    // Seven is the first line count that the six-line preview cuts. The press takes effect in the
    // next frame, since the fold was read above.
    if (line_count(*summary) >= 7) {
      const std::string label = fmt::format("{}###summary-more", unfolded ? tr("Show less", "Ver menos") : tr("Show all", "Ver todo"));
      if (platform::window::widgets::button(label.c_str())) memory->SetBool(key, !unfolded);
    }
  } else {
    metrics_panel::faint_small(tr("No compaction summary", "Sin resumen de compactación"));
    const auto [item, own] = current_item(r);
    metrics_panel::labeled_value(tr("Item in progress:", "Ítem en curso:"), item, own);
    if (r.metrics->last_user_text) {
      metrics_panel::labeled_value(tr("Your last message:", "Tu último mensaje:"), *r.metrics->last_user_text, true);
    } else {
      metrics_panel::labeled_value(tr("Your last message:", "Tu último mensaje:"),
                                   tr("no message from you in the transcript", "sin mensaje tuyo en el transcript"), false);
    }
  }
  ImGui::Dummy(ImVec2(0, 6));
  if (in.facts.compacting) {
    if (in.facts.compacting->error) wrapped(*in.facts.compacting->error, c.danger);
    else wrapped(fmt::format("{}{}»…", tr("Compacting «", "Compactando «"), in.facts.compacting->name), c.text_muted);
  }
  const progress_view::SendGate gate = progress_view::compact_button(in.agent, in.facts.running, in.facts.working);
  ImGui::BeginDisabled(!gate.enabled);
  const bool clicked = platform::window::widgets::button(fmt::format("{}###compact", tr("Compact", "Compactar")).c_str());
  ImGui::EndDisabled();
  // A disabled item reports no hover by default; the flag lets the gate's text appear over a
  // button that cannot be pressed.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", gate.text.c_str());
  if (clicked && gate.enabled) compact = card_action::Compact{};
  return open_plan ? open_plan : compact;
}

}  // namespace tarnwick::progress_card
