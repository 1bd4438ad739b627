/*
 * Keeps the pill catalogue as compile-time tables and resolves the colour each pill shows. The
 * offered table is derived from the full one by leaving out a short list of ids, and the query
 * functions search one table or the other: definition looks through the full one, isAvailable and
 * canBeMain through the offered one. User colours live as one JSON object in the defaults. They
 * are checked again when read, so a bad stored value falls back to the pill's default colour.
 */
#include "PillCatalog.hpp"

#include "../Shared/Defaults.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include <platform/text.hpp>

namespace pemma {

namespace {

// Entries stand in the order of PillCategory: 4 workspace, 7 agent, 5 ai and 14 service, and every
// span handed out keeps that order. The two closing flags are comingSoon, then githubOnly. The
// array size has to follow an added or removed entry: too many do not compile, while too few leave
// blank entries with an empty id at the end. Colours must already be in the normalised upper-case
// form, because colorOf returns a default unchecked.
constexpr std::array<PillDefinition, 30> ALL_PILLS{{
    {"integration_claude", "Claude Code", "#D97706", PillCategory::workspace, "Integration", AgentSource::claudeCode, false, false},
    {"agent_cursor", "Cursor", "#C0C4CC", PillCategory::workspace, "Integration", AgentSource::agent, false, false},
    {"agent_antigravity", "Antigravity", "#E879F9", PillCategory::workspace, "Integration", AgentSource::agent, false, true},
    {"agent_codex", "Codex", "#2DD4BF", PillCategory::workspace, "Integration", AgentSource::agent, false, true},
    {"agent_gemini", "Gemini CLI", "#8AB4F8", PillCategory::agent, "Agent", AgentSource::agent, false, true},
    {"agent_copilot", "Copilot CLI", "#818CF8", PillCategory::agent, "Agent", AgentSource::agent, false, true},
    {"agent_muse", "Muse Code", "#38BDF8", PillCategory::agent, "Agent", AgentSource::agent, false, true},
    {"agent_opencode", "OpenCode", "#4ADE80", PillCategory::agent, "Agent", AgentSource::agent, false, true},
    {"agent_amp", "Amp", "#F59E0B", PillCategory::agent, "Agent", AgentSource::agent, false, true},
    {"agent_hermes", "Hermes", "#C084FC", PillCategory::agent, "Agent", AgentSource::agent, false, true},
    {"agent_claude-desktop", "Claude Desktop", "#D97757", PillCategory::agent, "Agent", AgentSource::agent, false, false},
    {"ai_anthropic", "Anthropic", "#E07950", PillCategory::ai, "Chat", AgentSource::n8n, false, false},
    {"ai_google", "Google AI", "#4285F4", PillCategory::ai, "Chat", AgentSource::n8n, false, false},
    {"ai_openai", "OpenAI", "#10A37F", PillCategory::ai, "Chat", AgentSource::n8n, false, false},
    {"ai_ollama", "Ollama", "#FACC15", PillCategory::ai, "Chat", AgentSource::n8n, false, false},
    {"ai_lmstudio", "LM Studio", "#A3E635", PillCategory::ai, "Chat", AgentSource::n8n, false, false},
    {"integration_resend", "Resend", "#22C55E", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_n8n", "n8n", "#F29B38", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_vercel", "Vercel", "#7C5CFF", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_github", "GitHub", "#F4505E", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_notion", "Notion", "#8C8C8C", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_calcom", "Cal.com", "#C9956A", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_stripe", "Stripe", "#0570DE", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_music", "Apple Music", "#FA2D48", PillCategory::service, "Integration", AgentSource::n8n, false, true},
    {"integration_spotify", "Spotify", "#1DB954", PillCategory::service, "Integration", AgentSource::n8n, false, true},
    {"integration_mail", "Mail", "#2F8CFF", PillCategory::service, "Integration", AgentSource::n8n, false, true},
    {"integration_whatsapp", "WhatsApp", "#25D366", PillCategory::service, "Integration", AgentSource::n8n, false, true},
    {"integration_crypto", "Crypto", "#F7931A", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_raruridida", "Raruridida", "#0EA5E9", PillCategory::service, "Integration", AgentSource::n8n, false, false},
    {"integration_portfolio", "Portfolio", "#FFD700", PillCategory::service, "Integration", AgentSource::n8n, false, true},
}};

/// The chat providers' pills, which this program does not offer.
constexpr std::array<std::string_view, 5> NOT_IN_TARNWICK{
    "ai_anthropic", "ai_google", "ai_openai", "ai_ollama", "ai_lmstudio",
};

// Compares the whole id, so a pop-out id such as "ai_openai#2" would not be recognised as excluded
// here.
constexpr bool offered(std::string_view id) {
  return std::find(NOT_IN_TARNWICK.begin(), NOT_IN_TARNWICK.end(), id) == NOT_IN_TARNWICK.end();
}

// An array needs its size as a constant, so the offered entries are counted before they are
// copied. The 30 entries less the 5 excluded ids give 25.
constexpr std::size_t AVAILABLE_COUNT =
    std::size_t(std::count_if(ALL_PILLS.begin(), ALL_PILLS.end(), [](const PillDefinition& d) { return offered(d.id); }));

// Copies the entries with the same test that produced the count, so n ends exactly at the array's
// size. A different test in either place would leave blank entries or write past the end, which a
// constant expression refuses to compile.
constexpr std::array<PillDefinition, AVAILABLE_COUNT> AVAILABLE_PILLS = [] {
  std::array<PillDefinition, AVAILABLE_COUNT> out{};
  std::size_t n = 0;
  for (const PillDefinition& d : ALL_PILLS)
    if (offered(d.id)) out[n++] = d;
  return out;
}();

}  // namespace

// The spans returned here and below view static tables, so they stay valid for the whole run and
// callers may keep them.
std::span<const PillDefinition> PillCatalog::all() { return ALL_PILLS; }

std::span<const std::string_view> PillCatalog::notInTarnwick() { return NOT_IN_TARNWICK; }

std::span<const PillDefinition> PillCatalog::available() { return AVAILABLE_PILLS; }

// No "#n" is stripped: "agent_codex" is available, "agent_codex#2" is not. Callers holding a
// pop-out's id have to cut it down first.
bool PillCatalog::isAvailable(std::string_view pillId) {
  return std::any_of(AVAILABLE_PILLS.begin(), AVAILABLE_PILLS.end(), [&](const PillDefinition& d) { return d.id == pillId; });
}

// The id is cut at the first "#", so "agent_codex#2" finds the entry of "agent_codex"; without a
// "#", find gives npos and substr keeps everything. The search covers the full table, so excluded
// pills are found too. The pointer leads into that static table and is not the caller's to free.
const PillDefinition* PillCatalog::definition(std::string_view pillId) {
  const std::string_view base = pillId.substr(0, pillId.find('#'));
  auto it = std::find_if(ALL_PILLS.begin(), ALL_PILLS.end(), [&](const PillDefinition& d) { return d.id == base; });
  return it == ALL_PILLS.end() ? nullptr : &*it;
}

// Of the offered entries, the four workspace ones pass as the table stands. githubOnly is not
// looked at, so Codex passes although it carries that flag.
bool PillCatalog::canBeMain(std::string_view pillId) {
  return std::any_of(AVAILABLE_PILLS.begin(), AVAILABLE_PILLS.end(), [&](const PillDefinition& d) {
    return d.id == pillId && d.category == PillCategory::workspace && !d.comingSoon;
  });
}

std::string_view title(PillCategory category) {
  switch (category) {
    case PillCategory::workspace: return "Where you code";
    case PillCategory::agent: return "Agents";
    case PillCategory::ai: return "AI for the chat";
    case PillCategory::service: return "Services";
  }
  // Reached only by a value that is none of the enumerators; a new category without a case would
  // also end up here with an empty title.
  return "";
}

// Being in the workspace group is not enough for a pill to show its own name: Antigravity is not
// in the list and gets "Agent". A new pill needs its id added here to show its name.
std::string_view sessionSubtitle(const PillDefinition& definition) {
  static constexpr std::string_view named[] = {"integration_claude", "agent_cursor", "agent_codex", "agent_hermes",
                                               "agent_claude-desktop"};
  for (std::string_view id : named)
    if (definition.id == id) return definition.name;
  return "Agent";
}

std::span<const std::string_view> PillColors::palette() {
  static constexpr std::string_view colors[] = {"#D97706", "#F87171", "#FBBF24", "#34D399",
                                                "#60A5FA", "#A78BFA", "#F472B6"};
  return colors;
}

// Bad entries are skipped one by one, so a single wrong colour does not cost the user the others.
// A missing value or one that is not an object gives an empty map.
std::map<std::string, std::string> PillColors::parsed(const std::optional<nlohmann::json>& value) {
  std::map<std::string, std::string> colors;
  if (!value || !value->is_object()) return colors;
  for (const auto& [id, color] : value->items()) {
    if (id.empty() || !color.is_string()) continue;
    if (auto valid = normalized(color.get<std::string>())) colors.emplace(id, *valid);
  }
  return colors;
}

std::map<std::string, std::string> PillColors::stored(const Defaults& defaults) {
  return parsed(defaults.value("pillColors"));
}

// Writes the whole object, so a pill absent from the map loses its stored colour. To change one
// colour, read the map with stored, edit it and pass all of it back.
void PillColors::setStored(Defaults& defaults, const std::map<std::string, std::string>& colors) {
  if (colors.empty()) {
    defaults.remove("pillColors");
    return;
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [id, color] : colors) object[id] = color;
  defaults.setValue("pillColors", object);
}

// Trimming comes first so that a "#" behind leading white space is still found. " #d97706 "
// becomes "#D97706", while "#FFF" and "##D97706" are refused because what remains is not six
// characters long.
std::optional<std::string> PillColors::normalized(std::string_view color) {
  color = platform::text::trim(color);
  if (color.starts_with('#')) color.remove_prefix(1);
  // The characters are taken as unsigned because isxdigit is undefined for negative values, which
  // bytes of non-ASCII text can be.
  if (color.size() != 6 || !std::all_of(color.begin(), color.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return std::nullopt;
  std::string out = "#";
  for (unsigned char c : color) out += char(std::toupper(c));
  return out;
}

// Gives the string as it was stored, without normalising it; colorOf does that. The id must match
// the key exactly.
std::optional<std::string> PillColors::stored(const nlohmann::json& pillColors, std::string_view id) {
  if (!pillColors.is_object()) return std::nullopt;
  auto it = pillColors.find(std::string(id));
  if (it == pillColors.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Two checks can lead to the default: no string is stored for the id, or the stored one does not
// normalise. A hand-edited "red" therefore shows the default colour.
std::string PillColors::colorOf(const PillDefinition& definition, const nlohmann::json& pillColors) {
  if (auto color = stored(pillColors, definition.id))
    if (auto valid = normalized(*color)) return *valid;
  return std::string(definition.defaultColor);
}

}  // namespace pemma
