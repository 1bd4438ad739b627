/*
 * Looks up pills in a fixed table by id and works out the colour each one shows. A pop-out id
 * resolves to its base entry, and colours are looked up by the entry's id, so pop-outs share the
 * base pill's colour. A stored colour is checked only when it is about to be shown, and a bad one
 * gives way to the default.
 */
#include "PillCatalog.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

namespace pemma {

namespace {

constexpr std::array<PillDefinition, 11> AGENT_PILLS{{
    {"integration_claude", "Claude Code", "#D97706", AgentSource::claudeCode, PillCategory::workspace},
    {"agent_cursor", "Cursor", "#C0C4CC", AgentSource::agent, PillCategory::workspace},
    {"agent_antigravity", "Antigravity", "#E879F9", AgentSource::agent, PillCategory::workspace},
    {"agent_codex", "Codex", "#2DD4BF", AgentSource::agent, PillCategory::workspace},
    {"agent_gemini", "Gemini CLI", "#8AB4F8", AgentSource::agent},
    {"agent_copilot", "Copilot CLI", "#818CF8", AgentSource::agent},
    {"agent_muse", "Muse Code", "#38BDF8", AgentSource::agent},
    {"agent_opencode", "OpenCode", "#4ADE80", AgentSource::agent},
    {"agent_amp", "Amp", "#F59E0B", AgentSource::agent},
    {"agent_hermes", "Hermes", "#C084FC", AgentSource::agent},
    {"agent_claude-desktop", "Claude Desktop", "#D97757", AgentSource::agent},
}};

}  // namespace

std::span<const PillDefinition> PillCatalog::agents() { return AGENT_PILLS; }

const PillDefinition* PillCatalog::definition(std::string_view pillId) {
  // "agent_codex#2" becomes "agent_codex"; without a '#', find gives npos and substr keeps the
  // whole id. Table ids must therefore contain no '#'.
  const std::string_view base = pillId.substr(0, pillId.find('#'));
  auto it = std::find_if(AGENT_PILLS.begin(), AGENT_PILLS.end(), [&](const PillDefinition& d) { return d.id == base; });
  return it == AGENT_PILLS.end() ? nullptr : &*it;
}

bool PillCatalog::canBeMain(std::string_view pillId) {
  const PillDefinition* entry = definition(pillId);
  // The id comparison turns away pop-outs, which definition resolves to their base entry.
  return entry && entry->id == pillId && entry->category == PillCategory::workspace && !entry->comingSoon;
}

std::optional<std::string> PillColors::normalized(std::string_view color) {
  if (color.starts_with('#')) color.remove_prefix(1);
  // The length is checked after one '#' is dropped, so "d97706" gives "#D97706" while "#fff" gives
  // none.
  if (color.size() != 6 || !std::all_of(color.begin(), color.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return std::nullopt;
  std::string out = "#";
  for (unsigned char c : color) out += char(std::toupper(c));
  return out;
}

std::optional<std::string> PillColors::stored(const nlohmann::json& pillColors, std::string_view id) {
  if (!pillColors.is_object()) return std::nullopt;
  auto it = pillColors.find(std::string(id));
  // A value of another type counts as absent, since reading it as a string would throw.
  if (it == pillColors.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string PillColors::colorOf(const PillDefinition& definition, const nlohmann::json& pillColors) {
  if (auto color = stored(pillColors, definition.id))
    if (auto valid = normalized(*color)) return *valid;
  return std::string(definition.defaultColor);
}

}  // namespace pemma
