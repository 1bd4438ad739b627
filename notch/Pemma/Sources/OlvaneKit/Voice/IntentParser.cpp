// The command parser's word rules, tried in a fixed order; the first rule
// that answers ends the parse.
#include "IntentParser.hpp"

#include <charconv>

#include <platform/text.hpp>

#include "../Pills/PillCatalog.hpp"
#include "EntityResolver.hpp"
#include "VoiceQuery.hpp"
#include "VoiceWords.hpp"

namespace pemma::IntentParser {

using Kind = VoiceIntent::Kind;
using VoiceWords::contains;
using VoiceWords::in;
using VoiceWords::join;
using VoiceWords::split;
using WordList = std::vector<std::string>;
using Phrases = std::span<const std::string_view>;
using Pills = std::span<const PillDefinition>;

namespace {

// Dropped only from the front of a name, and one word at a time, so entries must be single words.
constexpr std::string_view ARTICLES[] = {"du", "de", "la", "le", "les", "des", "l", "some", "the", "a", "an",
                                         "pilule", "pill", "pile", "piles", "ma", "mon", "mes"};
constexpr std::string_view LISTEN_FILLERS[] = {"du", "de", "des", "la", "le", "les", "l", "d", "un", "une"};
constexpr std::string_view MUSIC_GENERIC[] = {"musique", "son", "music", "audio", "chanson", "chansons"};
constexpr std::string_view BARE_MUSIC_VERBS[] = {"joue", "lance", "lecture", "play", "start", "balance", "reprends", "resume"};
constexpr std::string_view MAIN_MARKERS[] = {"pour", "c est", "est"};
// Unlike ARTICLES, these are dropped wherever they stand in the sentence.
constexpr std::string_view MAIN_PILL_FILLERS[] = {"make", "set", "as", "my",  "the",    "main",   "pill", "to",  "switch",
                                                  "change", "use", "put", "is", "be", "should", "please", "now"};
constexpr std::string_view PLAYLIST_VERBS[] = {"lance", "mets", "met", "joue", "balance", "play", "start"};
constexpr std::string_view PLAYLIST_FILLERS[] = {"my", "the", "a", "la", "le", "les", "ma", "mon", "une", "un"};
constexpr std::string_view TARGET_CONNECTORS[] = {"sur", "on"};
// In the pairs built from these rules the words after the marker name the pill that goes, the
// words before it the one that comes.
constexpr std::string_view INSTEAD_MARKERS[] = {"a la place de", "a la place du", "au lieu de", "au lieu du", "instead of"};
constexpr std::string_view INSTEAD_VERBS[] = {"mets", "met", "remets", "ajoute", "rajoute", "active",
                                              "affiche", "put", "add", "use", "utilise", "prends"};
constexpr std::string_view INSTEAD_FILLERS[] = {"la", "le", "les", "l", "pilule", "pilules", "the", "pill", "me", "moi"};
constexpr std::string_view REPLACE_VERBS[] = {"remplace", "replace", "echange", "swap", "change"};
constexpr std::string_view REPLACE_CONNECTORS[] = {"par", "for", "contre", "with", "by"};
constexpr std::string_view ONLY_TRIGGERS[] = {"garde seulement", "keep only", "garder seulement"};
constexpr std::string_view CONJUNCTIONS[] = {"et", "and"};
constexpr std::string_view MAIN_WORDS[] = {"principale", "principal"};

// Entries of this and the next four lists match as consecutive words anywhere in the sentence, so
// a single word such as "stop" answers whatever surrounds it.
constexpr std::string_view PAUSE[] = {"pause", "stop", "stoppe", "coupe", "stop la musique", "stop la chanson",
                                      "mets en pause", "met en pause", "arrete la musique", "arrete la chanson",
                                      "arrete la lecture", "arrete", "coupe la musique"};
constexpr std::string_view NEXT[] = {"morceau suivant", "chanson suivante", "suivant", "prochain", "next track",
                                     "next song", "next", "skip", "chanson d apres", "d apres", "passe a la suivante"};
constexpr std::string_view PREVIOUS[] = {"morceau precedent", "chanson precedente", "precedent", "en arriere",
                                         "previous track", "previous song", "previous", "back",
                                         "remets la chanson d avant", "chanson d avant", "reviens en arriere"};
constexpr std::string_view VOLUME_UP[] = {"monte le son", "monte le volume", "augmente le son", "augmente le volume",
                                          "plus fort", "volume up", "louder", "turn up"};
constexpr std::string_view VOLUME_DOWN[] = {"baisse le son", "baisse le volume", "diminue le son", "diminue le volume",
                                            "moins fort", "volume down", "quieter", "turn down"};
constexpr std::string_view PLAYLIST_TRIGGERS[] = {"joue la playlist", "lance la playlist", "mets la playlist",
                                                  "play playlist", "start playlist", "balance la playlist"};
constexpr std::string_view MAIN_TRIGGERS[] = {"passe sur", "change pour", "met sur", "mets sur", "switch to",
                                              "set main to", "change to", "utilise", "use"};
// These verbs serve both music and pills; musicPillRule decides by what follows them.
constexpr std::string_view MUSIC_PILL_TRIGGERS[] = {"joue", "play",  "mets",  "met",      "lance",
                                                    "start", "balance", "envoie", "reprends", "resume"};
// The order within a trigger list does not decide between long and short entries: extractAfter
// tries longer ones first.
constexpr std::string_view REMOVE_TRIGGERS[] = {"enleve", "supprime", "desactive", "cache",  "retire",
                                                "efface", "remove",   "disable",   "hide",   "delete",
                                                "vire",   "degage",   "enleve moi", "plus besoin de"};
constexpr std::string_view ADD_ONLY_TRIGGERS[] = {"active", "affiche", "montre", "rajoute", "ajoute", "add",
                                                  "enable", "show",    "activate", "je veux", "me faut"};
// Despite the name, matched anywhere in the sentence and not just at its start.
constexpr std::string_view PLAY_PREFIXES[] = {"lance la musique", "lance la chanson", "reprends la musique", "reprends",
                                              "play music",       "start music",      "resume music",        "resume",
                                              "play some music",  "balance de la musique", "balance la musique",
                                              "envoie de la musique", "mets de la musique", "mets du son"};

// What the rules share. The members refer to the caller's lists and pills, which must outlive the
// context. The rules use one index for both lists, raw[i] being taken as the spelling of words[i],
// and guard against a shorter raw list.
struct Context {
  const WordList& words;
  const WordList& raw;
  Pills pills;
  std::optional<std::string> resolve(std::string_view name) const { return EntityResolver::resolve(name, pills); }
  std::optional<std::string> resolveWorkspace(std::string_view name) const {
    return EntityResolver::resolve(name, pills, PillCategory::workspace);
  }
};

// Position of the first place where the whole phrase stands as consecutive words; an empty phrase
// matches nowhere.
std::optional<std::size_t> indexOfSequence(const WordList& phrase, std::span<const std::string> words) {
  if (phrase.empty() || phrase.size() > words.size()) return std::nullopt;
  for (std::size_t i = 0; i + phrase.size() <= words.size(); ++i)
    if (std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(i))) return i;
  return std::nullopt;
}

bool matchesAny(const WordList& words, Phrases phrases) {
  for (std::string_view p : phrases)
    if (indexOfSequence(split(p), words)) return true;
  return false;
}

std::optional<std::size_t> firstIndex(std::span<const std::string> words, std::string_view word) {
  const auto it = std::find(words.begin(), words.end(), word);
  if (it == words.end()) return std::nullopt;
  return static_cast<std::size_t>(it - words.begin());
}

// Removes leading articles only: "la pilule codex" becomes "codex". A text made of nothing but
// articles becomes empty, which callers must check.
std::string stripArticles(std::string_view text) {
  WordList words = split(text);
  std::size_t start = 0;
  while (start < words.size() && in(ARTICLES, words[start])) ++start;
  return join(words, start);
}

// Same cut on the original spelling: words are lowered for the test alone, so the result keeps its
// capitals.
std::string stripArticlesRaw(std::string_view text) {
  WordList words = split(text);
  std::size_t start = 0;
  while (start < words.size() && in(ARTICLES, platform::text::lower(words[start]))) ++start;
  return join(words, start);
}

// Cuts a list at "et" and "and". A conjunction at either end or a doubled one leaves no empty
// group: "codex et gemini et" gives two.
std::vector<std::string> splitByConjunction(std::string_view text) {
  std::vector<std::string> groups;
  WordList group;
  for (std::string& w : split(text)) {
    if (in(CONJUNCTIONS, w)) {
      if (!group.empty()) groups.push_back(join(group));
      group.clear();
    } else {
      group.push_back(std::move(w));
    }
  }
  if (!group.empty()) groups.push_back(join(group));
  return groups;
}

// What follows a trigger, in normalised and in original spelling.
struct Rest {
  std::string words;
  std::string raw;
};

// Finds the first place of a trigger that has at least one word after it, so Rest::words is not
// empty on success. A sentence that ends with the trigger does not count, which leaves a lone verb
// to later rules.
std::optional<Rest> extractAfter(const Context& c, Phrases triggers) {
  std::vector<WordList> ordered;
  for (std::string_view t : triggers) ordered.push_back(split(t));
  // Longer triggers go first, so "enleve moi codex" yields "codex" and not "moi codex"; the stable
  // sort keeps the table's order among equals.
  std::stable_sort(ordered.begin(), ordered.end(), [](const WordList& a, const WordList& b) { return a.size() > b.size(); });
  for (const WordList& t : ordered) {
    if (t.size() >= c.words.size()) continue;
    for (std::size_t i = 0; i + t.size() < c.words.size(); ++i)
      if (std::equal(t.begin(), t.end(), c.words.begin() + static_cast<std::ptrdiff_t>(i))) {
        const std::size_t from = i + t.size();
        // Empty when the original list is shorter; callers then fall back on the normalised words.
        return Rest{join(c.words, from), from < c.raw.size() ? join(c.raw, from) : std::string()};
      }
  }
  return std::nullopt;
}

// Takes the last word that is entirely a number, provided "volume" stands before it: "mets le
// volume a 40" gives 40. A number outside 0 to 100 gives none.
std::optional<int> extractVolume(const WordList& words) {
  const auto volume = firstIndex(words, "volume");
  if (!volume) return std::nullopt;
  for (std::size_t i = words.size(); i-- > 0;) {
    const std::string& w = words[i];
    int value = 0;
    const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value);
    // Words that are not numbers to their last character are skipped, but a number too big for int
    // ends the search instead of letting an earlier one count.
    if (ec != std::errc() || end != w.data() + w.size()) {
      if (ec == std::errc::result_out_of_range && end == w.data() + w.size()) return std::nullopt;
      continue;
    }
    if (value < 0 || value > 100) return std::nullopt;
    return *volume < i ? std::optional<int>(value) : std::nullopt;
  }
  return std::nullopt;
}

// Looks at what follows the last "sur" or "on": "joue sur spotify" gives Spotify. A name that
// means some other pill gives none, so the rules for the main pill can still claim it.
std::optional<MusicTarget> extractMusicPlayTarget(const Context& c) {
  for (std::string_view connector : TARGET_CONNECTORS) {
    const auto last = std::find(c.words.rbegin(), c.words.rend(), connector);
    if (last == c.words.rend()) continue;
    // Turns the reverse iterator into a forward index: a match on the third word is 3 from rend,
    // so index 2.
    const std::size_t at = static_cast<std::size_t>(c.words.rend() - last) - 1;
    if (at + 1 >= c.words.size()) continue;
    const auto id = c.resolve(join(c.words, at + 1));
    if (id == "integration_spotify") return MusicTarget::spotify;
    if (id == "integration_music") return MusicTarget::appleMusic;
  }
  return std::nullopt;
}

WordList without(std::span<const std::string> words, Phrases drop1, Phrases drop2 = {}) {
  WordList out;
  for (const std::string& w : words)
    if (!in(drop1, w) && !in(drop2, w)) out.push_back(w);
  return out;
}

// Returns the old pill first, then the new one. For "mets codex a la place de gemini" the marker
// stands at index 2, "mets" is dropped before it, and the pair is Gemini's id, then Codex's.
std::optional<std::pair<std::string, std::string>> extractInsteadOf(const Context& c) {
  const std::span<const std::string> words = c.words;
  for (std::string_view marker : INSTEAD_MARKERS) {
    const WordList m = split(marker);
    const auto at = indexOfSequence(m, words);
    // Both sides need at least one word, or there is nothing to resolve.
    if (!at || *at == 0 || *at + m.size() >= words.size()) continue;
    const WordList newPart = without(words.first(*at), INSTEAD_VERBS, INSTEAD_FILLERS);
    const WordList oldPart = without(words.subspan(*at + m.size()), INSTEAD_FILLERS);
    if (newPart.empty() || oldPart.empty()) continue;
    const auto newId = c.resolve(join(newPart));
    if (!newId) continue;
    const auto oldId = c.resolve(join(oldPart));
    // Replacing a pill with itself is no replacement.
    if (!oldId || *oldId == *newId) continue;
    return std::pair{*oldId, *newId};
  }
  return std::nullopt;
}

// Reads verb, old name, connector, new name: in "remplace gemini par codex" the connector is at 1
// of the words after the verb. Returns old, then new, as extractInsteadOf does. Each verb is tried
// with each connector until both names resolve.
std::optional<std::pair<std::string, std::string>> extractReplace(const Context& c) {
  for (std::string_view verb : REPLACE_VERBS) {
    const auto v = firstIndex(c.words, verb);
    if (!v) continue;
    const std::span<const std::string> after = std::span<const std::string>(c.words).subspan(*v + 1);
    for (std::string_view connector : REPLACE_CONNECTORS) {
      const auto k = firstIndex(after, connector);
      if (!k || *k == 0 || *k + 1 >= after.size()) continue;
      const auto oldId = c.resolve(stripArticles(join(after, 0, *k)));
      const auto newId = c.resolve(stripArticles(join(after, *k + 1)));
      if (oldId && newId) return std::pair{*oldId, *newId};
    }
  }
  return std::nullopt;
}

// Ids in spoken order; names that mean no pill are left out without failing the rest, so callers
// look at how many came back.
std::vector<std::string> resolvedGroups(const Context& c, const std::vector<std::string>& groups) {
  std::vector<std::string> ids;
  for (const std::string& g : groups) {
    const std::string name = stripArticles(g);
    if (name.empty()) continue;
    if (auto id = c.resolve(name)) ids.push_back(std::move(*id));
  }
  return ids;
}

// One recognised pill is enough; when none is recognised the rule does not apply and the parse
// goes on.
std::optional<std::vector<std::string>> extractOnly(const Context& c) {
  for (std::string_view trigger : ONLY_TRIGGERS) {
    const WordList t = split(trigger);
    const auto at = indexOfSequence(t, c.words);
    if (!at) continue;
    auto ids = resolvedGroups(c, splitByConjunction(join(c.words, *at + t.size())));
    if (!ids.empty()) return ids;
  }
  return std::nullopt;
}

// Only workspace pills can become the main one; none lets the caller try its next form.
std::optional<VoiceIntent> setMain(const Context& c, std::string_view words) {
  const std::string name = stripArticles(words);
  if (name.empty()) return std::nullopt;
  if (auto id = c.resolveWorkspace(name)) return VoiceIntent::pill(Kind::pillSetMain, *id);
  return std::nullopt;
}

// Handles "ecoute" and "ecouter", counting from the last one said: a generic word plays music,
// anything else is searched for in its original spelling. The verb alone is left to later rules.
std::optional<VoiceIntent> listenRule(const Context& c) {
  const auto& words = c.words;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == "ecoute" || words[i] == "ecouter") at = i;
  if (!at || words.size() == 1) return std::nullopt;
  WordList tail(words.begin() + static_cast<std::ptrdiff_t>(*at + 1), words.end());
  WordList rawTail;
  if (c.raw.size() > *at + 1) rawTail.assign(c.raw.begin() + static_cast<std::ptrdiff_t>(*at + 1), c.raw.end());
  while (!tail.empty() && in(LISTEN_FILLERS, tail.front())) {
    tail.erase(tail.begin());
    // Both tails lose the same word so that they stay aligned.
    if (!rawTail.empty()) rawTail.erase(rawTail.begin());
  }
  if (tail.empty()) return std::nullopt;
  const std::string joined = join(tail);
  if (in(MUSIC_GENERIC, joined)) return VoiceIntent::musicPlay();
  // "ecoute moi" and "ecoute ca" address the assistant or point at something, so they are not
  // searched for.
  if (joined == "ca" || joined == "moi") return std::nullopt;
  return VoiceIntent::musicPlaySearch(rawTail.empty() ? joined : join(rawTail));
}

// Tries the places where the name can stand around a "main" word: after "sur", after a marker,
// between the verb and "en principale", and before "comme". Each must resolve to a workspace pill,
// otherwise the next form gets its turn.
std::optional<VoiceIntent> mainPillRules(const Context& c) {
  const auto& words = c.words;
  const bool mainWord = contains(words, "principale") || contains(words, "principal");
  if (mainWord) {
    if (const auto sur = firstIndex(words, "sur"); sur && *sur + 1 < words.size())
      if (auto i = setMain(c, join(words, *sur + 1))) return i;
    for (std::string_view marker : MAIN_MARKERS) {
      const WordList m = split(marker);
      if (const auto at = indexOfSequence(m, words))
        if (auto i = setMain(c, join(words, *at + m.size()))) return i;
    }
  }
  for (std::size_t i = 0; i + 1 < words.size(); ++i)
    if (words[i] == "en" && in(MAIN_WORDS, words[i + 1])) {
      // The first word is taken as the verb: "mets claude en principale" has "en" at 2, so the
      // name is word 1.
      if (i >= 1)
        if (auto intent = setMain(c, join(words, 1, i))) return intent;
      break;
    }
  if (mainWord)
    if (const auto comme = firstIndex(words, "comme"); comme && *comme > 0)
      if (auto i = setMain(c, join(words, 0, *comme))) return i;
  return std::nullopt;
}

// Two word orders. With a trigger the name follows: "joue la playlist chill". Otherwise "playlist"
// must close the sentence and the name lies between verb and end: "play my chill playlist" also
// gives "chill". A playlist without a name is still an answer, with an empty name.
std::optional<VoiceIntent> playlistRules(const Context& c) {
  if (auto rest = extractAfter(c, PLAYLIST_TRIGGERS)) {
    const std::string name = stripArticles(rest->words);
    if (name.empty()) return VoiceIntent::musicPlayPlaylist("");
    const std::string raw = stripArticlesRaw(rest->raw);
    return VoiceIntent::musicPlayPlaylist(raw.empty() ? name : raw);
  }
  const auto& words = c.words;
  if (words.empty() || (words.back() != "playlist" && words.back() != "playlists")) return std::nullopt;
  std::optional<std::size_t> verb;
  for (std::size_t i = 0; i < words.size() && !verb; ++i)
    if (in(PLAYLIST_VERBS, words[i])) verb = i;
  if (!verb) return std::nullopt;
  WordList name;
  // Stops before the final word, which is "playlist" itself.
  for (std::size_t i = *verb + 1; i + 1 < words.size(); ++i)
    if (!in(PLAYLIST_FILLERS, words[i])) name.push_back(i < c.raw.size() ? c.raw[i] : words[i]);
  return VoiceIntent::musicPlayPlaylist(join(name));
}

// Sorts out the verbs that music and pills share. Several pills are added together; a generic word
// or a player's name starts playback; any other single pill becomes the main one or is added, and
// what is no pill becomes a music search, unless a word for "pill" was said.
std::optional<VoiceIntent> musicPillRule(const Context& c) {
  const auto rest = extractAfter(c, MUSIC_PILL_TRIGGERS);
  if (!rest) return std::nullopt;
  const bool noPillWord = !contains(c.words, "pilule") && !contains(c.words, "pill");
  const bool mainWord = contains(c.words, "principale") || contains(c.words, "principal");
  const std::string name = stripArticles(rest->words);
  const std::string rawName = stripArticlesRaw(rest->raw);
  if (name.empty()) return std::nullopt;
  if (const auto groups = splitByConjunction(name); groups.size() >= 2) {
    auto ids = resolvedGroups(c, groups);
    // With fewer than two known pills the conjunction is taken as part of the name, so a title
    // holding "et" can still be searched for whole.
    if (ids.size() >= 2) return VoiceIntent::pills(Kind::pillAddMultiple, std::move(ids));
  }
  // Must precede resolve: "musique" is also an alias of the Apple Music pill and would otherwise
  // pick that player.
  if (in(MUSIC_GENERIC, name)) return VoiceIntent::musicPlay();
  const auto id = c.resolve(name);
  if (id == "integration_spotify") return VoiceIntent::musicPlay(MusicTarget::spotify);
  if (id == "integration_music") return VoiceIntent::musicPlay(MusicTarget::appleMusic);
  // The workspace lookup goes first because it sees only that category, whereas id may be a pill
  // of another one.
  if (noPillWord || mainWord) {
    if (auto main = c.resolveWorkspace(name)) return VoiceIntent::pill(Kind::pillSetMain, *main);
    if (id) return VoiceIntent::pill(Kind::pillAdd, *id);
    return VoiceIntent::musicPlaySearch(rawName.empty() ? name : rawName);
  }
  if (id) return VoiceIntent::pill(Kind::pillAdd, *id);
  // A pill was asked for by that word, so an unknown name is not turned into a music search.
  return VoiceIntent::of(Kind::unknown);
}

// Shared by removing and adding. Once a trigger is followed by a name, the rule answers even if no
// pill is found: unknown then ends the parse, so no later rule reinterprets the sentence.
std::optional<VoiceIntent> pillListRule(const Context& c, Phrases triggers, Kind several, Kind one) {
  const auto rest = extractAfter(c, triggers);
  if (!rest) return std::nullopt;
  const std::string name = stripArticles(rest->words);
  if (name.empty()) return std::nullopt;
  if (const auto groups = splitByConjunction(name); groups.size() >= 2) {
    auto ids = resolvedGroups(c, groups);
    if (ids.size() >= 2) return VoiceIntent::pills(several, std::move(ids));
  }
  if (auto id = c.resolve(name)) return VoiceIntent::pill(one, *id);
  return VoiceIntent::of(Kind::unknown);
}

// Specific phrasings stand before the rules with broad verbs, and moving one changes what
// sentences mean. "mets en pause", "mets le volume a 40" and "joue la playlist chill" all hold a
// trigger of musicPillRule, which would take them for a name to add or search for.
VoiceIntent parseWords(const Context& c) {
  const auto& words = c.words;
  // First because "mets codex a la place de gemini" also begins with a verb of musicPillRule,
  // which would read everything after it as one name.
  if (auto r = extractInsteadOf(c)) return VoiceIntent::pillReplace(r->first, r->second);
  if (auto i = listenRule(c)) return *i;
  if (matchesAny(words, PAUSE)) return VoiceIntent::of(Kind::musicPause);
  if (matchesAny(words, NEXT)) return VoiceIntent::of(Kind::musicNext);
  if (matchesAny(words, PREVIOUS)) return VoiceIntent::of(Kind::musicPrevious);
  if (matchesAny(words, VOLUME_UP)) return VoiceIntent::of(Kind::musicVolumeUp);
  if (matchesAny(words, VOLUME_DOWN)) return VoiceIntent::of(Kind::musicVolumeDown);
  if (auto v = extractVolume(words)) return VoiceIntent::musicSetVolume(*v);
  // Ahead of MAIN_TRIGGERS, where "mets sur spotify" would match "mets sur" and be taken for a
  // main pill.
  if (auto t = extractMusicPlayTarget(c)) return VoiceIntent::musicPlay(*t);
  if (auto i = mainPillRules(c)) return *i;
  if (auto r = extractReplace(c)) return VoiceIntent::pillReplace(r->first, r->second);
  if (auto ids = extractOnly(c)) return VoiceIntent::pills(Kind::pillOnly, std::move(*ids));
  if (auto i = playlistRules(c)) return *i;
  if (contains(words, "main") && (contains(words, "pill") || contains(words, "pilule"))) {
    // "make claude the main pill" leaves just "claude".
    const std::string name = join(without(words, MAIN_PILL_FILLERS));
    if (!name.empty())
      if (auto id = c.resolveWorkspace(name)) return VoiceIntent::pill(Kind::pillSetMain, *id);
  }
  if (auto rest = extractAfter(c, MAIN_TRIGGERS)) {
    const std::string name = stripArticles(rest->words);
    if (!name.empty()) {
      if (auto id = c.resolveWorkspace(name)) return VoiceIntent::pill(Kind::pillSetMain, *id);
      // The sentence clearly asked for a main pill, so a name that is no workspace pill ends here
      // and does not fall through to music.
      return VoiceIntent::of(Kind::unknown);
    }
  }
  if (auto i = musicPillRule(c)) return *i;
  if (auto i = pillListRule(c, REMOVE_TRIGGERS, Kind::pillRemoveMultiple, Kind::pillRemove)) return *i;
  if (auto i = pillListRule(c, ADD_ONLY_TRIGGERS, Kind::pillAddMultiple, Kind::pillAdd)) return *i;
  if (matchesAny(words, PLAY_PREFIXES)) return VoiceIntent::musicPlay();
  // A lone "joue" arrives here because extractAfter wants a word after its trigger.
  if (words.size() == 1 && in(BARE_MUSIC_VERBS, words[0])) return VoiceIntent::musicPlay();
  return VoiceIntent::of(Kind::unknown);
}

}  // namespace

// Always gives an intent, with Kind::unknown for empty text or a sentence no rule claims. Mail,
// web search, topics and apps are tried on the text as given; only then is it prepared into word
// lists for parseWords.
VoiceIntent parse(std::string_view text, std::span<const PillDefinition> pills) {
  if (normalise(text).empty()) return VoiceIntent::of(Kind::unknown);
  if (auto m = VoiceQuery::mail(text)) return VoiceIntent::mailing(std::move(*m));
  if (auto q = VoiceQuery::webQuery(text)) return VoiceIntent::webSearch(std::move(*q));
  if (auto t = VoiceQuery::topic(text)) return VoiceIntent::query(*t);
  if (auto a = VoiceQuery::appToOpen(text)) return VoiceIntent::openApp(std::move(*a));
  const auto prepared = prepare(text);
  if (!prepared) return VoiceIntent::of(Kind::unknown);
  // The context lives for this call only, while prepared still holds the lists it refers to.
  return parseWords(Context{prepared->words, prepared->raw, pills});
}

}  // namespace pemma::IntentParser
