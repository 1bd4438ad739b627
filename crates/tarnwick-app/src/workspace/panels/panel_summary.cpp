/*
 * Boils the panel's readings down to one short text and a tone for each block. block_summary()
 * chooses by block, leaning on connector_counts(), context_window() and context() where a value
 * has to be worked out first. A reading that is missing generally gives no summary instead of a
 * zero, so unknown and none stay apart. Nothing is stored or fetched here; the texts are
 * translated at each call, and a tone becomes a real colour only in colour().
 */
#include <tarnwick_app/workspace/panels/panel_summary.hpp>

#include <fmt/format.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <tarnwick_app/workspace/panels/metrics_text.hpp>

namespace tarnwick::panel_summary {
namespace {

using panel_blocks::Block;
using platform::lang::tr;
using tarnwick_core::model::Agent;
using tarnwick_core::metrics::connectors::ConnectorState;

// The language picks one of the two texts at run time, so both need the same placeholders; a
// mismatch throws while drawing instead of failing the build.
std::string format(std::string_view en, std::string_view es, auto&&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
}

// Shell and custom sessions have no agent readings to sum up.
bool agent_only(Agent agent) { return agent != Agent::Shell && agent != Agent::Custom; }

std::optional<Summary> knowledge(const panel_data::SummaryInput& in) {
  if (!in.kb_shown) return std::nullopt;
  // The block is shown but there is no reading of the map: this gets a text, while a block that
  // isn't shown gets no summary.
  if (!in.kb) return Summary{std::string(tr("no map yet", "aún sin mapa")), Tone::Muted};
  if (std::holds_alternative<panel_data::KbBuilding>(*in.kb)) {
    return Summary{std::string(tr("Building…", "Construyendo…")), Tone::Muted};
  }
  if (const auto* ready = std::get_if<panel_data::KbReady>(&*in.kb)) {
    return Summary{format("{} symbols", "{} símbolos", metrics_panel::format_tokens(ready->symbols)), Tone::Muted};
  }
  // Whatever is neither building nor ready ends here. The word is the same in both languages.
  return Summary{"error", Tone::Bad};
}

std::optional<Summary> github(const panel_data::SummaryInput& in) {
  const auto& pr = in.readings.pr;
  // No reading and Absent both stay silent; only NoPullRequest says that there is none.
  if (!pr || std::holds_alternative<panel_data::Absent>(*pr)) return std::nullopt;
  if (std::holds_alternative<panel_data::NoPullRequest>(*pr)) return Summary{std::string(tr("no PR", "sin PR")), Tone::Muted};
  // Throws for any alternative not handled above, so a new one needs its own branch before this
  // line.
  const auto& found = std::get<panel_data::PullRequest>(*pr);
  // One failure outranks the rest: number 12 with 2 failing and 5 passing reads "#12 · 2 failing".
  if (found.failing > 0) {
    return Summary{format("#{} · {} failing", "#{} · {} con fallo", found.number, found.failing), Tone::Bad};
  }
  // Good needs at least one pass and nothing pending: 3 passing with 1 pending stays muted, and so
  // does a request with no counts at all.
  const bool green = found.passing > 0 && found.pending == 0;
  return Summary{fmt::format("#{}", found.number), green ? Tone::Good : Tone::Muted};
}

}  // namespace

// Reads the current theme at each call, so a change of theme shows the next time the tone is
// drawn.
theme::Rgba colour(Tone tone) {
  const theme::ThemeColors& c = theme::current();
  switch (tone) {
    case Tone::Muted: return c.text_muted;
    case Tone::Good: return c.success;
    case Tone::Strong: return c.text;
    case Tone::Bad: return c.danger;
    case Tone::Faint: return c.text_faint;
  }
  return c.text_muted;
}

// The first number is all merged connectors, the second those in trouble.
std::optional<std::pair<std::size_t, std::size_t>> connector_counts(const panel_data::SummaryInput& in) {
  const auto& reading = in.readings.connectors;
  // Without a live reading there is no count, even when configured names are known.
  if (in.agent != Agent::ClaudeCode || !reading || !reading->live) return std::nullopt;
  static const std::vector<std::string> none;
  static const std::vector<panel_data::McpUse> no_uses;
  // Configured names and metrics may be missing; an empty list then takes their place and the live
  // ones still count.
  const auto merged = tarnwick_core::metrics::connectors::merge(
      reading->configured ? *reading->configured : none, *reading->live,
      in.readings.metrics ? in.readings.metrics->mcp : no_uses);
  // A connector that needs a sign-in or has a warning counts like a failed one: 5 merged with one
  // NeedsAuth and one Failed give {5, 2}, shown as "5 · 2 failed".
  const auto failing = std::size_t(std::count_if(merged.begin(), merged.end(), [](const auto& c) {
    return c.state == ConnectorState::NeedsAuth || c.state == ConnectorState::Warning || c.state == ConnectorState::Failed;
  }));
  return std::pair{merged.size(), failing};
}

std::string context(std::uint64_t tokens, std::optional<std::uint64_t> window) {
  // A percentage is preferred; the bare token count is used when none can be formed.
  if (auto percent = metrics_panel::context_percent(tokens, window)) return *percent;
  return fmt::format("{} tokens", metrics_panel::format_tokens(tokens));
}

// The size has two sources: for Claude Code a table looked up by the exact model name, for Codex
// the metrics themselves. Other agents, and models not in the table, have none.
std::optional<std::uint64_t> context_window(const panel_data::SummaryInput& in) {
  const auto& metrics = in.readings.metrics;
  if (!metrics) return std::nullopt;
  if (in.agent == Agent::ClaudeCode) {
    if (!metrics->model) return std::nullopt;
    const auto entry = in.context_windows.find(*metrics->model);
    return entry == in.context_windows.end() ? std::nullopt : std::optional(entry->second);
  }
  if (in.agent == Agent::Codex) return metrics->context_window;
  return std::nullopt;
}

// `agent` holds back the blocks that only an agent's readings can fill; Changes, Git and GitHub
// don't ask for it, so shell and custom sessions get them as well.
std::optional<Summary> block_summary(Block block, const panel_data::SummaryInput& in) {
  const panel_data::Readings& r = in.readings;
  const bool agent = agent_only(in.agent);
  switch (block) {
    case Block::Status:
    case Block::Activity:
      return std::nullopt;
    case Block::Environment:
      if (!agent || !r.metrics || !r.metrics->model) return std::nullopt;
      return Summary{*r.metrics->model, Tone::Muted};
    case Block::Context:
      if (!agent || !r.metrics || !r.metrics->context_tokens) return std::nullopt;
      return Summary{context(*r.metrics->context_tokens, context_window(in)), Tone::Muted};
    case Block::Connectors: {
      const auto counts = connector_counts(in);
      if (!counts) return std::nullopt;
      if (counts->second == 0) return Summary{std::to_string(counts->first), Tone::Muted};
      return Summary{format("{} · {} failed", "{} · {} con fallo", counts->first, counts->second), Tone::Bad};
    }
    case Block::Changes:
      if (!r.git) return std::nullopt;
      return Summary{format("{} files in branch · {} uncommitted", "{} archivos en la rama · {} sin commit",
                            r.git->branch_files, r.git->uncommitted),
                     Tone::Muted};
    case Block::KnowledgeBase:
      return knowledge(in);
    case Block::Progress: {
      // An empty plan is left out; it would otherwise read "0/0" and, with done equal to total,
      // count as finished.
      if (!r.plan || r.plan->items.empty()) return std::nullopt;
      const std::size_t done = r.plan->done(), total = r.plan->items.size();
      return Summary{fmt::format("{}/{}", done, total), done == total ? Tone::Good : Tone::Muted};
    }
    case Block::Git: {
      if (!r.git) return std::nullopt;
      const std::string text = format("{} unpushed", "{} sin subir", r.git->unpushed);
      if (r.git->unpushed == 0) return Summary{text, Tone::Muted};
      return Summary{"⚠ " + text, Tone::Strong};
    }
    case Block::GitHub:
      return github(in);
    case Block::Subagents: {
      if (!agent || !r.subagents) return std::nullopt;
      const auto entry = r.subagents->find(in.session_id);
      // The session may be missing from the map or be there without a value; both mean not known,
      // while an empty list gives "0 working".
      if (entry == r.subagents->end() || !entry->second) return std::nullopt;
      const auto working = std::count_if(entry->second->begin(), entry->second->end(), [](const auto& s) { return s.working; });
      return Summary{format("{} working", "{} trabajando", working), Tone::Muted};
    }
    case Block::McpServers:
      if (!agent || !r.metrics) return std::nullopt;
      return Summary{format("{} servers", "{} servidores", r.metrics->mcp.size()), Tone::Muted};
    case Block::Skills:
      // `skills_known` separates "not known" from a true count of 0.
      if (!agent || !r.metrics || !r.metrics->skills_known) return std::nullopt;
      // The same list is worded in two ways: as skills read when `skills_read` is set, else as a
      // plain count of skills.
      if (r.metrics->skills_read) return Summary{format("{} read", "{} leídos", r.metrics->skills.size()), Tone::Muted};
      return Summary{fmt::format("{} skills", r.metrics->skills.size()), Tone::Muted};
    case Block::Commands: {
      // Both the reading and the value inside it have to be there; an empty list still gives "0
      // running".
      if (!agent || !r.commands || !*r.commands) return std::nullopt;
      const auto running = std::count_if((*r.commands)->begin(), (*r.commands)->end(), [](const auto& c) { return c.running; });
      return Summary{format("{} running", "{} corriendo", running), Tone::Muted};
    }
  }
  return std::nullopt;
}

}  // namespace tarnwick::panel_summary
