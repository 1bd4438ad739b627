// Commands that chain several actions: cut at commas, before action verbs
// and at connector words, each clause parsed on its own.
#include "IntentParser.hpp"

#include <platform/text.hpp>

#include "VoiceWords.hpp"

namespace pemma::IntentParser {

using VoiceWords::in;

namespace {

constexpr std::string_view CONNECTORS[] = {"et", "puis", "ensuite", "and", "then"};
// Entries are written without accents and in lower case, because tokens are normalised before the
// lookup.
constexpr std::string_view SEGMENT_VERBS[] = {
    "ajoute", "ajouter", "rajoute", "rajouter", "mets",     "met",      "mettre",     "remets",     "remettre",
    "active", "activer", "enleve",  "enlever",  "retire",   "retirer",  "supprime",   "supprimer",  "vire",
    "virer",  "degage",  "degager", "desactive", "desactiver", "cache", "cacher",     "lance",      "lancer",
    "joue",   "jouer",   "add",     "remove",   "put",      "enable",   "disable",    "play"};
// A verb added or removed needs this count changed too, or the build stops here.
static_assert(std::size(SEGMENT_VERBS) == 35);

bool isConnector(std::string_view token) { return in(CONNECTORS, normalise(token)); }

}  // namespace

// Each action verb after the first opens a new chunk: "mets musique et lance météo" gives "mets
// musique" and "lance météo", the "et" being stripped from the end of the first chunk.
std::vector<std::string> splitOnActionVerbs(std::string_view piece) {
  std::vector<std::vector<std::string>> chunks(1);
  bool sawVerb = false;
  for (std::string& token : VoiceWords::split(piece)) {
    if (in(SEGMENT_VERBS, normalise(token))) {
      // The first verb does not cut, so words spoken before it stay in its clause.
      if (sawVerb && !chunks.back().empty()) chunks.emplace_back();
      sawVerb = true;
    }
    // The token itself is kept, not its normalised form, so a clause still has its accents and
    // capitals.
    chunks.back().push_back(std::move(token));
  }
  std::vector<std::string> clauses;
  for (auto& chunk : chunks) {
    while (!chunk.empty() && isConnector(chunk.back())) chunk.pop_back();
    std::size_t start = 0;
    while (start < chunk.size() && isConnector(chunk[start])) ++start;
    // A chunk made only of connectors leaves no clause.
    if (start < chunk.size()) clauses.push_back(VoiceWords::join(chunk, start));
  }
  return clauses;
}

std::optional<std::vector<VoiceIntent>> parseMultiAction(std::string_view text, std::span<const PillDefinition> pills) {
  std::vector<std::string> clauses;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view piece = platform::text::trim(text.substr(from, comma - from), platform::text::BLANK);
    if (!piece.empty())
      for (std::string& clause : splitOnActionVerbs(piece)) clauses.push_back(std::move(clause));
    from = comma + 1;
  }

  std::vector<VoiceIntent> intents;
  for (const std::string& clause : clauses) {
    std::vector<std::string> segments;
    std::vector<std::string> segment;
    for (std::string& word : VoiceWords::split(normalise(clause))) {
      if (in(CONNECTORS, word)) {
        if (!segment.empty()) segments.push_back(VoiceWords::join(segment));
        segment.clear();
      } else {
        segment.push_back(std::move(word));
      }
    }
    if (!segment.empty()) segments.push_back(VoiceWords::join(segment));

    // A connector may join two commands or belong to a single one. The split is kept only when
    // every segment parses to a known intent; otherwise the clause is parsed whole below.
    if (segments.size() >= 2) {
      std::vector<VoiceIntent> parsed;
      for (const std::string& s : segments) parsed.push_back(parse(s, pills));
      if (std::none_of(parsed.begin(), parsed.end(), [](const VoiceIntent& i) { return i.kind == VoiceIntent::Kind::unknown; })) {
        intents.insert(intents.end(), parsed.begin(), parsed.end());
        continue;
      }
    }
    VoiceIntent whole = parse(clause, pills);
    // One clause that is not understood rejects the entire command, so no partial list is
    // returned.
    if (whole.kind == VoiceIntent::Kind::unknown) return std::nullopt;
    intents.push_back(std::move(whole));
  }
  // A single intent is not a chain, and the caller gets none.
  if (intents.size() < 2) return std::nullopt;
  return intents;
}

}  // namespace pemma::IntentParser
