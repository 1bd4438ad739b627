// The canonical form of spoken text and the parser's preparation of its
// word lists.
#include "IntentParser.hpp"

#include <utf8proc.h>

#include <cstdlib>

#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include "VoiceWords.hpp"

namespace pemma::IntentParser {

using VoiceWords::in;

namespace {

// The tables here are compared with words `normalise` has already treated, so entries carry no
// capitals, accents, apostrophes or hyphens: "s'il te plaît" arrives as "s", "il", "te", "plait",
// and all four are dropped.
constexpr std::string_view FILLERS[] = {"un",   "peu",  "s",      "il",     "te",   "plait", "moi", "truc",
                                        "chose", "machin", "bidule", "pile", "piles", "aussi", "stp"};
constexpr std::pair<std::string_view, std::string_view> POSSESSIVES[] = {{"ma", "la"}, {"mon", "le"}, {"mes", "les"}};
// "l" is an entry of its own because "l'encoche" reaches the rules as the two words "l" and
// "encoche".
constexpr std::string_view LOCATION_ARTICLES[] = {"les", "la", "le", "l"};
constexpr std::string_view LOCATION_NOUNS[] = {"pilules", "pilule", "notch", "encoche", "barre", "liste"};
constexpr std::string_view TRAILING_INSTEAD[] = {"a la place", "a sa place", "instead"};
constexpr std::string_view INTERJECTIONS[] = {"merci", "ouais", "oui", "ok",   "okay", "bon",  "alors",
                                              "euh",   "bah",   "ben", "hein", "voila", "donc", "hey",
                                              "yeah",  "yes",   "so",  "well", "um",   "uh",   "thanks"};
// Matched after the fillers are gone, so "il faut que tu" has to be listed without its "il". The
// first match wins; no entry begins with another, and a shorter one placed ahead of a longer one
// would hide it.
constexpr std::string_view POLITENESS[] = {"je veux que tu", "je voudrais que tu",    "j aimerais que tu",
                                           "faut que tu",    "est ce que tu peux",    "est ce que tu pourrais",
                                           "tu peux",        "tu pourrais",           "peux tu",
                                           "could you",      "can you",               "please"};
// Looked up once for each word, wherever it stands in the command. The result is not looked up
// again, so the right side must already be the final form.
constexpr std::pair<std::string_view, std::string_view> INFINITIVES[] = {
    {"mettre", "mets"},         {"lancer", "lance"},       {"jouer", "joue"},         {"ajouter", "ajoute"},
    {"enlever", "enleve"},      {"retirer", "retire"},     {"supprimer", "supprime"}, {"activer", "active"},
    {"demarrer", "lance"},      {"demarres", "lance"},     {"desactiver", "desactive"}, {"remplacer", "remplace"},
    {"garder", "garde"},        {"passer", "passe"},       {"monter", "monte"},       {"baisser", "baisse"},
    {"couper", "coupe"},        {"arreter", "arrete"},     {"demarre", "lance"},      {"remplaces", "remplace"},
    {"ajoutes", "ajoute"},      {"rajoutes", "rajoute"},   {"enleves", "enleve"},     {"retires", "retire"},
    {"supprimes", "supprime"},  {"mettes", "mets"},        {"lances", "lance"},       {"actives", "active"},
    {"desactives", "desactive"},
};

bool isApostropheOrHyphen(char32_t c) { return c == U'\'' || c == U'\u2019' || c == U'-'; }

// Combining marks, punctuation, symbols and U+FFFD all fall to the default, so `normalise` drops
// them.
bool isLetterOrNumber(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Apostrophes and hyphen-minus as spaces; ill-formed bytes become U+FFFD.
std::string spacedOut(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // `next` moves `i` past what it read, which is why the loop has no increment of its own.
    const char32_t c = platform::utf8::next(text, i).value_or(U'\uFFFD');
    platform::utf8::append(out, isApostropheOrHyphen(c) ? U' ' : c);
  }
  return out;
}

// utf8proc decomposes the letters, drops the combining marks and composes the rest, so "é" becomes
// "e". If it reports an error the text comes back as it was, accents included.
std::string withoutMarks(const std::string& text) {
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()),
                   &folded, static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STRIPMARK));
  if (n < 0) return text;
  std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
  // utf8proc_map allocates the result with malloc and leaves it to the caller to free.
  std::free(folded);
  return out;
}

// Rejects pieces such as a lone "!", which `normalise` erases entirely; keeping them would shift
// the raw words against the normalised ones.
bool hasLetterOrNumber(std::string_view piece) {
  for (std::size_t i = 0; i < piece.size();)
    if (isLetterOrNumber(platform::utf8::next(piece, i).value_or(U'\uFFFD'))) return true;
  return false;
}

bool startsWith(const std::vector<std::string>& words, const std::vector<std::string>& phrase) {
  // The size test must come first, as std::equal would otherwise read past the end of `words`.
  return phrase.size() <= words.size() && std::equal(phrase.begin(), phrase.end(), words.begin());
}

// Rebuilds both lists together, cut to the shorter one, so they leave with equal lengths. "Mets un
// peu ma musique" gives the words "mets la musique", while the raw list keeps "ma" beside "la".
void defilter(Words& w) {
  Words out;
  const std::size_t n = std::min(w.words.size(), w.raw.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string word = w.words[i];
    bool replaced = false;
    for (auto [from, to] : POSSESSIVES)
      if (word == from) {
        word = to;
        replaced = true;
      }
    if (!replaced && in(FILLERS, word)) continue;
    out.words.push_back(std::move(word));
    out.raw.push_back(w.raw[i]);
  }
  w = std::move(out);
}

void stripTrailingLocation(Words& w) {
  const auto last = std::find(w.words.rbegin(), w.words.rend(), "dans");
  if (last == w.words.rend()) return;
  // Turns the reverse iterator into a forward index: in "ajoute stripe dans la barre" the distance
  // to `rend` is 3, so `at` is 2 and `after` is 2.
  const std::size_t at = static_cast<std::size_t>(w.words.rend() - last) - 1;
  // A text that begins with its last "dans" is left alone, since cutting there would leave no
  // word.
  if (at == 0) return;
  const std::size_t after = w.words.size() - at - 1;
  // The article may stand alone because `defilter` has already taken the noun in phrases such as
  // "dans la pile". Anything else after "dans", such as "dans 5 minutes", stays in the command.
  const bool place = (after == 2 && in(LOCATION_ARTICLES, w.words[at + 1]) && in(LOCATION_NOUNS, w.words[at + 2])) ||
                     (after == 1 && in(LOCATION_ARTICLES, w.words[at + 1]));
  if (!place) return;
  w.words.resize(at);
  if (w.raw.size() > at) w.raw.resize(at);
}

void stripTrailingInstead(Words& w) {
  for (std::string_view phrase : TRAILING_INSTEAD) {
    const auto p = VoiceWords::split(phrase);
    // The phrase must leave at least one word before it; this also keeps the backward comparison
    // within `w.words`.
    if (p.size() >= w.words.size()) continue;
    if (!std::equal(p.rbegin(), p.rend(), w.words.rbegin())) continue;
    w.words.resize(w.words.size() - p.size());
    if (w.raw.size() > w.words.size()) w.raw.resize(w.words.size());
    return;
  }
}

}  // namespace

std::string normalise(std::string_view text) {
  // Apostrophes and hyphens become spaces before the filter below, which would otherwise delete
  // them and glue "l'encoche" into "lencoche". Ill-formed bytes are replaced before utf8proc sees
  // the text.
  const std::string folded = withoutMarks(spacedOut(platform::text::lower(text)));
  std::string kept;
  kept.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size();) {
    const char32_t c = platform::utf8::next(folded, i).value_or(U'\uFFFD');
    if (c == U' ' || isLetterOrNumber(c)) platform::utf8::append(kept, c);
  }
  return VoiceWords::join(VoiceWords::split(kept));
}

std::vector<std::string> buildRawWords(std::string_view text) {
  std::vector<std::string> out;
  // Shares `spacedOut` with `normalise`, so both cut at the same apostrophes and hyphens. "3.5"
  // stays one piece here and becomes the one word "35" there.
  for (std::string& piece : VoiceWords::split(spacedOut(text)))
    if (hasLetterOrNumber(piece)) out.push_back(std::move(piece));
  return out;
}

std::optional<Words> prepare(std::string_view text) {
  Words w{VoiceWords::split(normalise(text)), buildRawWords(text)};
  // Runs first because the later steps match phrases without fillers and with "ma", "mon" and
  // "mes" already turned into articles.
  defilter(w);
  if (w.words.empty()) return std::nullopt;
  stripTrailingLocation(w);
  stripTrailingInstead(w);
  if (w.words.empty()) return std::nullopt;
  // Stops at the last word, so a bare "oui" or "merci" survives as the whole command.
  while (w.words.size() >= 2 && in(INTERJECTIONS, w.words.front())) {
    w.words.erase(w.words.begin());
    if (!w.raw.empty()) w.raw.erase(w.raw.begin());
  }
  for (std::string_view prefix : POLITENESS) {
    const auto p = VoiceWords::split(prefix);
    if (!startsWith(w.words, p)) continue;
    // This can take every word: "tu peux" alone leaves an empty list, which is still returned as a
    // value and not as none.
    w.words.erase(w.words.begin(), w.words.begin() + static_cast<std::ptrdiff_t>(p.size()));
    w.raw.erase(w.raw.begin(), w.raw.begin() + static_cast<std::ptrdiff_t>(std::min(p.size(), w.raw.size())));
    break;
  }
  // Only the normalised words change; the raw list keeps the verb as it was spoken. "tu peux
  // mettre stripe" ends as "mets stripe".
  for (std::string& word : w.words)
    for (auto [from, to] : INFINITIVES)
      if (word == from) {
        word = to;
        break;
      }
  return w;
}

}  // namespace pemma::IntentParser
