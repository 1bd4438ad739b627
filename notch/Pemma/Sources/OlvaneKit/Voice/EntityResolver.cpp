/*
 * Maps a spoken name to a pill id in stages that grow more lenient: alias table, exact name, whole
 * words within a name, then edit distance. Both sides are normalised first, so the stages compare
 * like with like. The first stage that decides ends the search, and an ambiguous whole-word match
 * gives none at once and never reaches the edit distance. Only pills passed in, and of the asked
 * category, can be returned.
 */
#include "EntityResolver.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <climits>

#include <platform/utf8.hpp>

#include "../Pills/PillCatalog.hpp"
#include "IntentParser.hpp"
#include "VoiceWords.hpp"

namespace pemma::EntityResolver {

namespace {

// Keys must be written as normalise leaves text, since they are compared with the normalised name
// for equality.
constexpr std::pair<std::string_view, std::string_view> ALIASES[] = {
    {"claude", "integration_claude"},    {"claude code", "integration_claude"}, {"vi s code", "integration_claude"},
    {"vsco", "integration_claude"},      {"gemini", "agent_gemini"},          {"copilot", "agent_copilot"},
    {"muse", "agent_muse"},              {"hermes", "agent_hermes"},          {"amp", "agent_amp"},
    {"opencode", "agent_opencode"},      {"antigravity", "agent_antigravity"}, {"codex", "agent_codex"},
    {"claude desktop", "agent_claude-desktop"}, {"google", "ai_google"},      {"openai", "ai_openai"},
    {"open ai", "ai_openai"},            {"ollama", "ai_ollama"},             {"lmstudio", "ai_lmstudio"},
    {"anthropic", "ai_anthropic"},       {"github", "integration_github"},    {"gt", "integration_github"},
    {"g t", "integration_github"},       {"git hub", "integration_github"},   {"jit hub", "integration_github"},
    {"guitare hub", "integration_github"}, {"guitar hub", "integration_github"}, {"gitub", "integration_github"},
    {"guit hub", "integration_github"},  {"vercel", "integration_vercel"},    {"notion", "integration_notion"},
    {"stripe", "integration_stripe"},    {"resend", "integration_resend"},    {"n8n", "integration_n8n"},
    {"calcom", "integration_calcom"},    {"cal", "integration_calcom"},       {"spotify", "integration_spotify"},
    {"apple music", "integration_music"}, {"music", "integration_music"},     {"musique", "integration_music"},
};
// Adding or removing an alias means changing this count as well.
static_assert(std::size(ALIASES) == 39);

// The text cut into user-perceived characters.
std::vector<std::string> graphemes(std::string_view text) {
  std::vector<std::string> out;
  utf8proc_int32_t previous = -1;
  utf8proc_int32_t state = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // A code point that cannot be decoded counts as U+FFFD for the break rules, but its own bytes
    // are what is kept.
    const auto cp = static_cast<utf8proc_int32_t>(platform::utf8::next(text, i).value_or(U'\uFFFD'));
    // The state carries over between code points, which sequences such as flags and joined emoji
    // need to stay whole.
    if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) out.emplace_back();
    out.back().append(text.substr(start, i - start));
    previous = cp;
  }
  return out;
}

}  // namespace

// Keeps a single row of the distance table and overwrites it for each character of the first text.
// "gitub" against "github" gives 1, for the one missing letter.
int levenshtein(std::string_view a, std::string_view b) {
  const auto x = graphemes(a);
  const auto y = graphemes(b);
  std::vector<int> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = static_cast<int>(j);
  for (std::size_t i = 1; i <= x.size(); ++i) {
    int diagonal = row[0];
    row[0] = static_cast<int>(i);
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // The old value is saved before it is overwritten, because it is the next column's diagonal.
      const int above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

std::optional<std::string> resolve(std::string_view spoken, std::span<const PillDefinition> pills,
                                   std::optional<PillCategory> category) {
  const std::string q = IntentParser::normalise(spoken);
  std::vector<const PillDefinition*> candidates;
  for (const PillDefinition& p : pills)
    if (!category || p.category == *category) candidates.push_back(&p);
  if (candidates.empty() || q.empty()) return std::nullopt;

  for (const auto& alias : ALIASES) {
    const auto& id = alias.second;
    // An alias whose pill is not among the candidates is passed over, so the name can still match
    // in a later stage.
    if (alias.first == q && std::any_of(candidates.begin(), candidates.end(), [&](auto* c) { return c->id == id; }))
      return std::string(id);
  }

  std::vector<std::string> names;
  for (const PillDefinition* c : candidates) names.push_back(IntentParser::normalise(c->name));
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (names[i] == q) return std::string(candidates[i]->id);

  std::optional<std::size_t> wholeWord;
  int wholeWordCount = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i)
    if (VoiceWords::contains(VoiceWords::split(names[i]), q)) {
      if (wholeWordCount++ == 0) wholeWord = i;
    }
  if (wholeWordCount == 1) return std::string(candidates[*wholeWord]->id);
  // Guessing by spelling would not settle which of several matching pills was meant.
  if (wholeWordCount > 1) return std::nullopt;

  std::size_t best = 0;
  int bestDistance = INT_MAX;
  int runnerUp = INT_MAX;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const int d = levenshtein(q, names[i]);
    if (d < bestDistance) {
      // The former best becomes the runner-up; an equal distance lands in the branch below, so two
      // pills with the same distance leave both values equal.
      runnerUp = bestDistance;
      bestDistance = d;
      best = i;
    } else if (d < runnerUp) {
      runnerUp = d;
    }
  }
  // Names of five characters or more may be off by 2, shorter ones by 1. "notoin" is 2 away from
  // "notion" and passes, unless a second name is also within 2. With one candidate the runner-up
  // stays INT_MAX and never blocks.
  const int threshold = graphemes(q).size() >= 5 ? 2 : 1;
  if (bestDistance > threshold || runnerUp <= threshold) return std::nullopt;
  return std::string(candidates[best]->id);
}

}  // namespace pemma::EntityResolver
