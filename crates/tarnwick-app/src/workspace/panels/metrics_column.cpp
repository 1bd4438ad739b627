#include <tarnwick_app/workspace/panels/metrics_column.hpp>

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <platform/lang.hpp>
#include <platform/window/shape.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/workspace/panels/block_body.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>
#include <tarnwick_app/workspace/panels/panel_filter.hpp>
#include <tarnwick_app/workspace/panels/panel_summary.hpp>
#include <tarnwick_core/lang/agent_text.hpp>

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
};

// A card's header: its fold arrow, title and, folded, its summary.
HeaderUse card_header(Block block, bool open, const std::optional<panel_summary::Summary>& summary) {
  const theme::ThemeColors& c = theme::current();
  const std::string title(panel_blocks::title(block));
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const float height = ImGui::GetFrameHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  HeaderUse use{.min = at, .max = ImVec2(at.x + width, at.y + height)};
  ImGui::PushID(int(block));
  use.clicked = ImGui::InvisibleButton("card", ImVec2(width, height));
  use.held = ImGui::IsItemActive();
  use.released = ImGui::IsItemDeactivated();
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  platform::window::shape::rect_filled(draw, at, use.max, (hovered || use.held ? c.hover : c.field).u32(), 6);
  const float pad = ImGui::GetStyle().FramePadding.x;
  const float text_y = at.y + (height - ImGui::GetTextLineHeight()) / 2;
  ImGui::RenderArrow(draw, ImVec2(at.x + pad, text_y), c.text_muted.u32(), open ? ImGuiDir_Down : ImGuiDir_Right, 0.8f);
  const float title_x = at.x + pad + ImGui::GetFontSize();
  draw->AddText(ImVec2(title_x, text_y), c.text.u32(), title.c_str());
  if (summary) {
    const float left = title_x + ImGui::CalcTextSize(title.c_str()).x + 2 * pad;
    const Galley line = truncated_galley(summary->text, panel_summary::colour(summary->tone),
                                         std::max(at.x + width - pad - left, 0.0f));
    paint(draw, ImVec2(at.x + width - pad - line.size.x, text_y), line);
  }
  return use;
}

// True once the press on a header has moved the pointer past the toolkit's
// drag threshold: from then on it is a drag, and letting go drops the card
// instead of folding it.
bool dragging() {
  const ImGuiIO& io = ImGui::GetIO();
  return io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >= io.MouseDragThreshold * io.MouseDragThreshold;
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

panel_header::HeaderModel header_model(const SessionLook& look, const panel_data::SummaryInput& in) {
  const panel_data::Readings& r = in.readings;
  panel_header::HeaderModel model;
  model.title = look.agent_name;
  if (r.metrics && r.metrics->model) model.title += " · " + *r.metrics->model;
  model.agent = in.agent;
  model.state = header_state(look, in.agent);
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
    session_view::muted_line(fmt::format(fmt::runtime(tr("No block matches «{}».", "Ningún bloque coincide con «{}».")), trimmed));
    return std::nullopt;
  }
  std::optional<BlocksEvent> event;
  std::vector<std::pair<Block, HeaderUse>> headers;
  std::optional<Block> dragged;
  bool dropped = false;
  for (const auto& [block, open] : shown) {
    const std::optional<panel_summary::Summary> summary = open ? std::nullopt : panel_summary::block_summary(block, in);
    const HeaderUse use = card_header(block, open, summary);
    headers.emplace_back(block, use);
    if (open) {
      if (auto asked = block_body::body(block, in, filtering ? trimmed : std::string_view())) event = std::move(*asked);
    }
    if (!filtering && (use.held || use.released) && dragging()) {
      dragged = block;
      dropped = use.released;
    } else if (use.clicked && !filtering) {
      event = FoldBlock{block};
    }
    if (scroll_to == block) ImGui::SetScrollHereY(0.0f);
  }
  if (!dragged) return event;
  const Landing land = landing(headers, *dragged, ImGui::GetIO().MousePos.y);
  if (dropped) return MoveBlock{*dragged, land.before};
  const ImVec2 left(ImGui::GetWindowPos().x, land.line_y);
  ImGui::GetWindowDrawList()->AddLine(left, ImVec2(left.x + ImGui::GetWindowWidth(), left.y),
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
