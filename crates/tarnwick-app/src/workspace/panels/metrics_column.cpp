#include <tarnwick_app/workspace/panels/metrics_column.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <platform/lang.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/motion.hpp>
#include <platform/window/shape.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_app/workspace/panels/panel_summary.hpp>
#include <tarnwick_app/workspace/panels/tool_cards.hpp>
#include <tarnwick_app/workspace/sidebar/header.hpp>
#include <tarnwick_app/workspace/sidebar/project_icons.hpp>
#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/usage/prs.hpp>

namespace tarnwick::metrics_panel {
namespace {

using panel_blocks::Block;
using panel_header::Chip;
using panel_header::HeaderState;
using panel_summary::Tone;
using platform::lang::tr;
using tarnwick_core::agent_state::AgentState;
using tarnwick_core::model::Agent;

std::string counted(std::size_t n, std::string_view one_en, std::string_view one_es, std::string_view many_en,
                    std::string_view many_es) {
  if (n == 1) return std::string(tr(one_en, one_es));
  return fmt::format(fmt::runtime(tr(many_en, many_es)), n);
}

std::vector<Chip> chips(const panel_data::SummaryInput& in) {
  const panel_data::Readings& r = in.readings;
  std::vector<Chip> out;
  if (r.git && !r.git->branch.empty()) out.push_back({r.git->branch, Tone::Muted, Block::Git});
  if (r.git && (r.git->branch_files > 0 || r.git->uncommitted > 0)) {
    out.push_back({fmt::format(fmt::runtime(tr("{} files · {} uncommitted", "{} archivos · {} sin commit")),
                               r.git->branch_files, r.git->uncommitted),
                   Tone::Muted, Block::Changes});
  }
  if (in.agent != Agent::Shell && in.agent != Agent::Custom && r.subagents) {
    const auto entry = r.subagents->find(in.session_id);
    if (entry != r.subagents->end() && entry->second) {
      const auto working = std::size_t(std::count_if(entry->second->begin(), entry->second->end(),
                                                      [](const panel_data::Subagent& s) { return s.working; }));
      if (working > 0) {
        out.push_back({counted(working, "1 subagent working", "1 subagente trabajando", "{} subagents working",
                               "{} subagentes trabajando"),
                       Tone::Muted, Block::Subagents});
      }
    }
  }
  if (const auto counts = panel_summary::connector_counts(in); counts && counts->second > 0) {
    out.push_back({counted(counts->second, "1 connector failing", "1 conector con fallo", "{} connectors failing",
                           "{} conectores con fallo"),
                   Tone::Bad, Block::Connectors});
  }
  if (r.pr) {
    const auto* pr = std::get_if<panel_data::PullRequest>(&*r.pr);
    if (auto summary = panel_summary::block_summary(Block::GitHub, in); pr && summary) {
      out.push_back({fmt::format("#{}", pr->number), summary->tone, Block::GitHub});
    }
  }
  if (auto summary = panel_summary::block_summary(Block::Progress, in)) {
    out.push_back({"plan " + summary->text, summary->tone, Block::Progress});
  }
  return out;
}

// What a card's header did this frame, and where it lies.
struct HeaderUse {
  bool clicked = false;
  bool held = false;      ///< pressed and not yet let go
  bool released = false;  ///< let go this frame
  ImVec2 min, max;
  float fold = 1;  ///< the fold spring: 0 folded, 1 open
};

// True once the press on a header has moved the pointer past the toolkit's
// drag threshold: from then on it is a drag, and letting go drops the card
// instead of folding it.
bool dragging() {
  const ImGuiIO& io = ImGui::GetIO();
  return io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >= io.MouseDragThreshold * io.MouseDragThreshold;
}

// A block's title in capitals, in the interface language: made once per
// language and block on the frame thread, not in every frame (the titles
// are fixed texts).
std::string_view title_in_capitals(Block block) {
  static std::array<std::array<std::string, panel_blocks::BLOCK_COUNT>, 2> made;
  static std::array<bool, 2> done{};
  const bool spanish = platform::lang::spanish();
  if (!done[spanish]) {
    for (Block b : panel_blocks::ALL_BLOCKS) made[spanish][std::size_t(b)] = sidebar::upper_case(panel_blocks::title(b, spanish));
    done[spanish] = true;
  }
  return made[spanish][std::size_t(block)];
}

// A card's header: its title in capitals at the left, the fold chevron at
// the right (turning with the card's fold spring) and, folded, its summary
// right-aligned before the chevron. While filtering it only senses the
// pointer, to say why it neither folds nor moves.
HeaderUse card_header(Block block, bool open, bool filtering, const std::optional<panel_summary::Summary>& summary) {
  const theme::ThemeColors& c = theme::current();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float height = ImGui::GetFrameHeight();
  const float body_size = ImGui::GetFontSize();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  HeaderUse use{.min = at, .max = ImVec2(at.x + width, at.y + height)};
  ImGui::PushID(int(block));
  use.clicked = ImGui::InvisibleButton("card", ImVec2(width, height));
  use.held = ImGui::IsItemActive();
  use.released = ImGui::IsItemDeactivated();
  if (filtering) use = HeaderUse{.min = use.min, .max = use.max};
  const bool hovered = ImGui::IsItemHovered();
  const bool dragged = use.held && dragging();
  const float t = platform::window::motion::spring_with(ImGui::GetID("fold"), open ? 1.0f : 0.0f, 0.26f, 0.001f);
  use.fold = t;
  ImGui::PopID();
  // The hint waits for the pointer to rest on the header for half a second.
  if (hovered && GImGui->HoveredIdTimer >= 0.5f) {
    ImGui::SetTooltip("%s", std::string(filtering ? tr("Clear the filter to fold or move blocks.",
                                                        "Borra el filtro para plegar o mover bloques.")
                                                     : tr("Click to fold or unfold. Drag to move.",
                                                          "Clic para plegar o desplegar. Arrastra para mover."))
                                .c_str());
  }
  if (hovered && !filtering && !dragged) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);  // the grab of a card to move
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const theme::Rgba title_colour = dragged || hovered ? c.text : c.text_muted;
  const std::string_view title = title_in_capitals(block);
  sidebar::push_font(platform::window::fonts::current().small);
  const ImVec2 title_size = ImGui::CalcTextSize(title.data(), title.data() + title.size());
  const float middle = at.y + height / 2;
  draw->AddText(ImVec2(at.x, middle - title_size.y / 2), title_colour.u32(), title.data(), title.data() + title.size());
  const float chevron = 0.62f * body_size;
  const float chevron_x = at.x + width - 1 - chevron / 2;
  platform::window::motion::chevron(draw, title_colour.u32(), ImVec2(chevron_x, middle), chevron, t);
  if (!open && summary) {
    const float right = chevron_x - chevron / 2 - 6;
    const float room = right - (at.x + title_size.x + 6) - 6;
    if (room > 0) {
      const Galley line = truncated_galley(summary->text, panel_summary::colour(summary->tone), room);
      paint(draw, ImVec2(right - line.size.x, middle - line.size.y / 2), line);
    }
  }
  ImGui::PopFont();
  return use;
}

// The frame of one card: 8 points below the card above, filled with the
// base colour (a dark veil in the glass theme) under a 1-point line in the
// surface colour, its content 12 points in from every side. The content is
// drawn first, on the draw list's upper channel, and the frame under it
// once its height is known.
class CardFrame {
 public:
  static constexpr float MARGIN = 12;
  CardFrame() {
    ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
    window_ = ImGui::GetCurrentWindow();
    min_ = ImGui::GetCursorScreenPos();
    width_ = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    window_->DrawList->ChannelsSplit(2);
    window_->DrawList->ChannelsSetCurrent(1);
    content_right_ = window_->ContentRegionRect.Max.x;
    work_right_ = window_->WorkRect.Max.x;
    window_->ContentRegionRect.Max.x = min_.x + width_ - MARGIN;
    window_->WorkRect.Max.x = min_.x + width_ - MARGIN;
    ImGui::Indent(MARGIN);
    ImGui::Dummy(ImVec2(0, MARGIN - ImGui::GetStyle().ItemSpacing.y));
  }
  ~CardFrame() {
    ImGui::Dummy(ImVec2(0, MARGIN - ImGui::GetStyle().ItemSpacing.y));
    ImGui::Unindent(MARGIN);
    window_->ContentRegionRect.Max.x = content_right_;
    window_->WorkRect.Max.x = work_right_;
    const theme::ThemeColors& c = theme::current();
    const ImVec2 max(min_.x + width_, std::max(ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y, min_.y + 1));
    ImDrawList* draw = window_->DrawList;
    draw->ChannelsSetCurrent(0);
    const float radius = c.glass ? 10.0f : 6.0f;
    platform::window::shape::rect_filled(draw, min_, max, (c.glass ? theme::Rgba{0, 0, 0, 56} : c.panel).u32(), radius);
    platform::window::shape::rect(draw, min_, max, c.border.u32(), radius, 0, 1.0f);
    draw->ChannelsMerge();
  }
  CardFrame(const CardFrame&) = delete;
  CardFrame& operator=(const CardFrame&) = delete;

 private:
  ImGuiWindow* window_ = nullptr;
  ImVec2 min_;
  float width_ = 0, content_right_ = 0, work_right_ = 0;
};

// A card's body under its header: not drawn once a folded card's spring
// is at rest; while the spring moves, cut to the share of its last drawn
// height that the spring has reached and faded with it; the height it
// drew kept for the next frame.
std::optional<card_action::CardAction> card_body(Block block, bool open, float fold, const panel_data::SummaryInput& in,
                                                 std::string_view filter) {
  if (!open && fold <= 0) return std::nullopt;
  ImGuiStorage* memory = ImGui::GetStateStorage();
  ImGui::PushID(int(block));
  const ImGuiID key = ImGui::GetID("body-height");
  ImGui::PopID();
  const float remembered = memory->GetFloat(key, 0);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const bool moving = fold < 1;
  if (moving) {
    ImGui::PushClipRect(ImVec2(top.x - CardFrame::MARGIN, top.y),
                        ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(), top.y + remembered * fold), true);
    const float fade = fold * fold;
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (std::isfinite(fade) ? std::min(1.0f, fade) : 1.0f));
  }
  auto asked = block_body::body(block, in, filter);
  const float drawn = ImGui::GetCursorScreenPos().y - top.y;
  memory->SetFloat(key, drawn);
  if (moving) {
    ImGui::PopStyleVar();
    ImGui::PopClipRect();
    ImGui::SetCursorScreenPos(ImVec2(top.x, top.y + std::max(std::min(remembered * fold, drawn), 0.0f)));
  }
  return asked;
}

// Where a card dragged to the pointer's height lands: before the first
// other card whose header middle is below the pointer, else at the end; and
// the height of the line that marks it.
struct Landing {
  std::optional<Block> before;
  float line_y = 0;
};
Landing landing(const std::vector<std::pair<Block, HeaderUse>>& headers, Block dragged, float pointer_y) {
  const float gap = ImGui::GetStyle().ItemSpacing.y / 2;
  Landing out;
  for (const auto& [block, use] : headers) {
    if (block == dragged) continue;
    if ((use.min.y + use.max.y) / 2 > pointer_y) {
      out.before = block;
      out.line_y = use.min.y - gap;
      return out;
    }
  }
  out.line_y = ImGui::GetCursorScreenPos().y - gap;
  return out;
}

}  // namespace

std::optional<HeaderState> header_state(const SessionLook& look, Agent agent) {
  if (!look.liveness) return std::nullopt;
  switch (*look.liveness) {
    case app::Status::Resumable: return HeaderState::Resumable;
    case app::Status::Stopped: return HeaderState::Stopped;
    case app::Status::Active: break;
  }
  if (agent == Agent::Shell || agent == Agent::Custom || !look.agent_state) return std::nullopt;
  switch (*look.agent_state) {
    case AgentState::Busy: return HeaderState::Working;
    case AgentState::Idle: return HeaderState::Finished;
    case AgentState::Permission:
    case AgentState::Question: return HeaderState::WaitingReply;
    case AgentState::Error: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> elapsed_text(std::string_view started, std::chrono::system_clock::time_point now) {
  const auto at = tarnwick_core::usage::prs::parse_rfc3339(started);
  if (!at || *at > now) return std::nullopt;
  return tool_cards::duration_text(std::chrono::duration_cast<std::chrono::seconds>(now - *at).count());
}

panel_header::HeaderModel header_model(const SessionLook& look, const panel_data::SummaryInput& in) {
  const panel_data::Readings& r = in.readings;
  panel_header::HeaderModel model;
  model.title = look.agent_name;
  if (r.metrics && r.metrics->model) model.title += " · " + *r.metrics->model;
  model.agent = in.agent;
  model.state = header_state(look, in.agent);
  if (model.state == HeaderState::Working && r.metrics && r.metrics->turn_started) {
    model.detail = elapsed_text(*r.metrics->turn_started, look.now);
  }
  model.finish = !look.branch_changes ? panel_header::FinishNote::Plain
                 : *look.branch_changes ? panel_header::FinishNote::AwaitsReview
                                        : panel_header::FinishNote::NoChanges;
  if (in.agent != Agent::Custom && r.metrics) {
    if (auto line = panel_summary::block_summary(Block::Context, in)) {
      panel_header::ContextLine context{.text = line->text};
      const auto window = panel_summary::context_window(in);
      if (window && *window > 0 && r.metrics->context_tokens) {
        context.fraction = std::min(1.0f, float(double(*r.metrics->context_tokens) / double(*window)));
      }
      model.context = std::move(context);
    }
  }
  model.chips = chips(in);
  return model;
}

std::optional<BlocksEvent> cards(const panel_blocks::Blocks& blocks, const std::string& filter,
                                 const panel_data::SummaryInput& in, const std::vector<std::string>& fleet,
                                 std::optional<Block> scroll_to) {
  const std::string_view trimmed = tarnwick_core::agent_text::trim(filter);
  const bool filtering = !trimmed.empty();
  const auto shown = panel_filter::shown_blocks(blocks, filter, filtering, in, fleet);
  if (shown.empty()) {
    // A note in the secondary colour, wrapped: the filter may be long.
    ImGui::PushStyleColor(ImGuiCol_Text, theme::current().text_muted.vec4());
    ImGui::TextWrapped("%s", fmt::format(fmt::runtime(tr("No block matches «{}».", "Ningún bloque coincide con «{}».")), trimmed).c_str());
    ImGui::PopStyleColor();
    return std::nullopt;
  }
  std::optional<BlocksEvent> event;
  std::vector<std::pair<Block, HeaderUse>> headers;
  std::optional<Block> dragged;
  bool dropped = false;
  for (const auto& [block, open] : shown) {
    const std::optional<panel_summary::Summary> summary = open ? std::nullopt : panel_summary::block_summary(block, in);
    HeaderUse use;
    const float card_top = ImGui::GetCursorScreenPos().y;
    {
      const CardFrame frame;
      use = card_header(block, open, filtering, summary);
      if (auto asked = card_body(block, open, use.fold, in, filtering ? trimmed : std::string_view())) event = std::move(*asked);
    }
    headers.emplace_back(block, use);
    if (!filtering && (use.held || use.released) && dragging()) {
      dragged = block;
      dropped = use.released;
    } else if (use.clicked && !filtering) {
      event = FoldBlock{block};
    }
    if (scroll_to == block) ImGui::SetScrollFromPosY(card_top - ImGui::GetWindowPos().y, 0.0f);  // the card's top at the top
  }
  if (!dragged) return event;
  // Escape ends the drag where it is: the card is let go without moving.
  if (const int escape = ImGui::GetKeyIndex(ImGuiKey_Escape); escape >= 0 && ImGui::IsKeyPressed(escape, false)) {
    ImGui::ClearActiveID();
    return event;
  }
  const float pointer = ImGui::GetIO().MousePos.y;
  const Landing land = landing(headers, *dragged, pointer);
  if (dropped) return MoveBlock{*dragged, land.before};
  ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
  app::request_repaint_after(std::chrono::milliseconds(0));
  // Near the column's top or bottom edge the column scrolls a third of the
  // way into its 24-point margin each frame.
  const float top = ImGui::GetWindowPos().y, bottom = top + ImGui::GetWindowHeight();
  const float up = std::clamp(top + 24 - pointer, 0.0f, 24.0f), down = std::clamp(pointer - bottom + 24, 0.0f, 24.0f);
  if (up > 0 || down > 0) ImGui::SetScrollY(ImGui::GetScrollY() - (up - down) / 3);
  // The drop line only where the card would land elsewhere than it is.
  const auto at = std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == *dragged; });
  const std::optional<Block> next = at != headers.end() && at + 1 != headers.end() ? std::optional((at + 1)->first) : std::nullopt;
  if (land.before == next) return event;
  const HeaderUse& first = headers.front().second;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(first.min.x, land.line_y), ImVec2(first.max.x, land.line_y),
                                      theme::current().accent.u32(), 2.0f);
  return event;
}

bool apply(panel_blocks::Blocks& blocks, const BlocksEvent& event, std::string& filter, std::optional<Block>& scroll_to) {
  auto& folded = blocks.collapsed;
  const auto unfold = [&](Block block) {
    const auto at = std::find(folded.begin(), folded.end(), block);
    if (at == folded.end()) return false;
    folded.erase(at);
    return true;
  };
  if (std::holds_alternative<card_action::CardAction>(event)) return false;
  if (const auto* move = std::get_if<MoveBlock>(&event)) return panel_blocks::move_before(blocks.order, move->block, move->before);
  if (const auto* fold = std::get_if<FoldBlock>(&event)) {
    if (!unfold(fold->block)) folded.push_back(fold->block);
    return true;
  }
  const auto& action = std::get<panel_header::HeaderAction>(event);
  if (const auto* show = std::get_if<panel_header::ShowBlock>(&action)) {
    filter.clear();
    scroll_to = show->block;
    return unfold(show->block);
  }
  if (std::holds_alternative<panel_header::Reset>(action)) {
    blocks = panel_blocks::Blocks::defaults();
    return true;
  }
  if (panel_blocks::Blocks::all_folded(folded)) folded.clear();
  else folded = blocks.order;
  return true;
}

}  // namespace tarnwick::metrics_panel
