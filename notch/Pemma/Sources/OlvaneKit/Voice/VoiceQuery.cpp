// The transcript reader's rules. Every comparison of words is made on the
// canonical form of spoken text (`IntentParser::normalise`); markers and
// lead-ins are found in the text as heard, without regard to case or accents,
// so that what is cut out keeps the user's own wording.
#include "VoiceQuery.hpp"

#include <algorithm>
#include <array>
#include <regex>
#include <unordered_set>

#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include "IntentParser.hpp"
#include "VoiceText.hpp"
#include "VoiceWords.hpp"

namespace pemma {

// The strings are the other half of `mailFolder`, which finds a folder by comparing against them,
// so changing one here changes what that function accepts. A value outside the four enumerators
// falls through the switch and reads as "documents".
std::string_view rawValue(MailRequest::Folder folder) {
  switch (folder) {
    case MailRequest::Folder::downloads: return "downloads";
    case MailRequest::Folder::desktop: return "desktop";
    case MailRequest::Folder::documents: return "documents";
    case MailRequest::Folder::pictures: return "pictures";
  }
  return "documents";
}

// Inverts `rawValue` by trying the listed folders in turn, so the spelling lives in one place. The
// comparison is exact, case included: "Desktop" gives none. A folder added to the enum must be
// added to this list as well, or its name will not be read back.
std::optional<MailRequest::Folder> mailFolder(std::string_view raw) {
  for (auto f : {MailRequest::Folder::downloads, MailRequest::Folder::desktop, MailRequest::Folder::documents,
                 MailRequest::Folder::pictures})
    if (rawValue(f) == raw) return f;
  return std::nullopt;
}

namespace {
// The position of a name is the numeric value of its topic: `rawValue` indexes the array with the
// enumerator and `voiceTopic` casts an index back. Reordering the enum or this table alone would
// silently pair topics with the wrong names.
constexpr std::array<std::string_view, 14> TOPIC_NAMES = {
    "stripe", "github", "vercel", "resend", "n8n", "notion", "calcom", "agents", "claudePlan", "codexPlan",
    "music", "pills", "weatherToday", "weatherTomorrow"};
}

// The index is not checked, so the topic must be one of the declared enumerators.
std::string_view rawValue(VoiceTopic topic) { return TOPIC_NAMES[static_cast<std::size_t>(topic)]; }

std::optional<VoiceTopic> voiceTopic(std::string_view raw) {
  for (std::size_t i = 0; i < TOPIC_NAMES.size(); ++i)
    if (TOPIC_NAMES[i] == raw) return static_cast<VoiceTopic>(i);
  return std::nullopt;
}

namespace VoiceQuery {

using VoiceWords::in;
using Set = std::unordered_set<std::string_view>;
using List = std::vector<std::string_view>;

namespace {

// Tables that are compared with this form have to be written in it themselves: lower case, no
// accents, a space where the apostrophe was ("enleve", "c est quoi"). An entry spelled with an
// accent would never match there.
std::string N(std::string_view text) { return IntentParser::normalise(text); }
std::vector<std::string> wordsOf(std::string_view text) { return VoiceWords::split(N(text)); }

// Padding both sides with a space turns a plain substring search into a whole-word one, and lets a
// phrase match at the very start or end. "plan" is found in "quel plan" but not in "planning", and
// a phrase of several words works the same way.
bool occurs(const std::string& normalised, std::string_view phrase) {
  const std::string hay = " " + normalised + " ";
  return hay.find(" " + std::string(phrase) + " ") != std::string::npos;
}

bool occursAny(const std::string& normalised, std::initializer_list<std::string_view> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view p) { return occurs(normalised, p); });
}

// Looks up one word at a time, so a set used here must hold single words; a phrase of two words in
// it could not match. The sets store views, which is sound because their entries are string
// literals.
bool anyIn(const std::vector<std::string>& words, const Set& set) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return set.contains(w); });
}

// ---- tables of the general reader

const Set& actionVerbs() {
  // `topic` gives up as soon as one of these words appears anywhere, so that an order such as
  // "ajoute une pilule" is not answered as a question about pills.
  static const Set s{"ajoute", "ajouter", "ajoutes", "rajoute", "enleve", "enlever", "enleves", "retire", "retirer",
                     "supprime", "supprimer", "mets", "mettre", "met", "lance", "lancer", "joue", "jouer", "remplace",
                     "remplacer", "active", "activer", "desactive", "vire", "virer", "envoie", "envoyer", "envoies",
                     "ecris", "ecrire", "redige", "rediger", "ouvre", "ouvrir", "add", "remove", "play", "open",
                     "send", "write", "compose", "draft", "email"};
  return s;
}

// One of these anywhere in the sentence makes it a question for `topic`, since a transcript often
// comes without a question mark. `looksLikeQuestion` has stricter tables of its own, which are
// matched at the start of the sentence.
constexpr std::string_view QUESTION_MARKERS[] = {
    "combien", "quel", "quelle", "quels", "quelles", "est ce", "c est quoi", "qu est ce", "ou en", "comment", "dis moi",
    "donne moi", "montre moi", "y a t il", "il y a", "how", "what", "whats", "did", "is", "are", "any", "tell me",
    "show me", "statut", "status", "etat", "est il", "est elle", "a t il", "a t elle"};

// These need no question marker: `topic` tests them before it asks whether the sentence is a
// question, so "meteo demain" is enough.
constexpr std::string_view WEATHER_PHRASES[] = {
    "meteo", "weather", "quel temps", "il pleut", "va pleuvoir", "pleuvoir", "temperature", "il fait chaud",
    "il fait froid", "fait il beau", "il fait beau", "forecast", "rain", "parapluie", "umbrella"};

constexpr std::string_view QUESTION_FILLERS[] = {"ok", "okay", "olvane", "hey", "alors", "bon",
                                                 "euh", "et", "and", "so", "mais", "but"};
// Openings that ask for something to be done. `looksLikeQuestion` tests them before the question
// mark, so "can you open the door?" is not taken as a question.
constexpr std::string_view REQUEST_OPENERS[] = {"tu peux", "peux tu", "est ce que tu peux", "est ce que tu pourrais",
                                                "tu pourrais", "pourrais tu", "can you", "could you", "would you",
                                                "will you", "please"};
constexpr std::string_view QUESTION_WORDS[] = {
    "what", "who", "when", "where", "why", "how", "which", "whose", "is", "are", "was", "were", "does", "did",
    "qui", "quoi", "quand", "pourquoi", "comment", "combien", "quel", "quelle", "quels", "quelles", "explain",
    "explique", "raconte"};
constexpr std::string_view QUESTION_OPENERS[] = {"qu est ce", "c est quoi", "c est qui", "est ce que",
                                                 "est ce qu", "tell me", "dis moi", "parle moi",
                                                 "ou est", "ou sont", "ou se", "ou en est"};

// Single letters such as "l" and "c" are here because an elided article or pronoun becomes a word
// of its own once the apostrophe is gone.
const Set& frenchMarkers() {
  static const Set s{"le", "la", "les", "l", "que", "qu", "est", "sont", "de", "des", "du", "pour", "je",
                     "tu", "il", "elle", "nous", "vous", "un", "une", "et", "a", "au", "avec", "pas", "prete",
                     "pret", "merci", "demain", "hier", "bien", "c", "ce", "sa", "son", "ton", "ta", "mon", "ma"};
  return s;
}
const Set& englishMarkers() {
  static const Set s{"the", "is", "are", "that", "to", "of", "for", "i", "you", "he", "she", "we",
                     "and", "with", "not", "ready", "thanks", "thank", "tomorrow", "yesterday", "it", "my", "your"};
  return s;
}

constexpr std::string_view WEB_MARKERS[] = {"internet", "web", "google", "googler", "en ligne", "online", "look up",
                                            "look it up"};
const Set& searchVerbs() {
  static const Set s{"cherche", "cherches", "chercher", "recherche", "recherches", "rechercher", "regarde", "regardes",
                     "regarder", "trouve", "trouves", "trouver", "search", "look", "find", "check", "fais", "faire"};
  return s;
}
// Order matters, as `webQuery` removes the first phrase that fits: a phrase has to stand before a
// shorter one that begins it. With "find" ahead of "find out", the word "out" would stay at the
// front of the query.
constexpr std::string_view WEB_LEADING[] = {
    "est ce que tu pourrais", "est ce que tu peux", "je veux que tu", "i want you to", "tu pourrais", "pourrais tu",
    "tu peux", "peux tu", "can you", "could you", "would you", "ok", "okay", "olvane", "hey", "dis", "alors", "bon",
    "euh", "please", "stp", "fais moi une recherche", "fais une recherche", "faire une recherche",
    "fais des recherches", "do a web search", "do a search", "recherche internet", "recherche", "recherches",
    "rechercher", "cherche moi", "cherche", "cherches", "chercher", "regarde", "regardes", "regarder", "trouve moi",
    "trouve", "trouver", "search", "look it up", "look up", "google", "googler", "find out", "find", "check",
    "sur internet", "sur le web", "sur google", "en ligne", "internet", "on the internet", "on the web",
    "the internet", "the web", "online", "on google", "le web", "des informations sur", "des infos sur", "infos sur",
    "information about", "info about", "info on", "for me", "pour moi", "moi", "me", "for", "about", "sur"};
// Here a phrase has to stand before a shorter one that ends it. If "internet" came before "sur
// internet", removing it would leave a stray "sur" at the end of the query.
constexpr std::string_view WEB_TRAILING[] = {
    "sur internet", "sur le web", "sur google", "en ligne", "on the internet", "on the web", "on internet",
    "on google", "online", "internet", "s il te plait", "s il vous plait", "stp", "please", "pour moi", "for me",
    "merci", "thanks", "thank you"};

constexpr std::string_view OPEN_VERBS[] = {"ouvre", "ouvrir", "open"};
constexpr std::string_view OPEN_SKIPPED[] = {"moi", "l", "la", "le", "app", "application", "the", "appli"};

// ---- tables of the mail reader

const Set& sendVerbs() {
  static const Set s{"envoie", "envoyer", "envoies", "envoyes", "ecris", "ecrire", "ecrit", "redige",
                     "rediger", "send", "email", "mail", "write", "compose", "draft"};
  return s;
}
const Set& mailWords() {
  static const Set s{"mail", "email", "mel", "courriel", "emails", "mails"};
  return s;
}
const Set& fileWords() {
  static const Set s{"fichier", "image", "photo", "document", "pdf", "file", "picture", "screenshot", "capture", "video"};
  return s;
}
// Written as people write them, accents and apostrophes included, because `firstMarker` folds each
// marker before it searches. The order in the list does not decide which marker wins, except
// between two of equal length at the same place.
const List SUBJECT_MARKERS = {"en objet", "comme objet", "avec l'objet", "avec pour objet", "objet",
                              "en titre",  "sujet",       "with the subject", "subject", "titled"};
const List BODY_MARKERS = {"en description", "description", "corps du mail", "en texte", "avec le texte",
                           "pour lui dire que", "pour lui dire", "pour dire que", "en disant que", "en disant",
                           "qui dit", "with the text", "body", "saying that", "saying", "that says",
                           "to say that", "to say", "telling"};
// The body markers after which the user tells what to say rather than dictating the text. `mail`
// looks up the marker it found by its exact spelling, so each entry must be written just as in
// `BODY_MARKERS`.
const Set& instructionMarkers() {
  static const Set s{"pour lui dire que", "pour lui dire", "pour dire que", "en disant que", "en disant",
                     "saying that", "saying", "to say that", "to say", "telling"};
  return s;
}
// Words skipped between the file word and the name, so that in "fichier qui s'appelle rapport" the
// name starts at "rapport".
const Set& fileLeadWords() {
  static const Set s{"qui", "s", "appelle", "appellent", "appelee", "appele", "nommee", "nomme", "called", "named",
                     "la", "le", "l", "the", "mon", "ma", "my", "intitule", "intitulee"};
  return s;
}
// The first of these ends the file name in `mail`. They are mostly the small words that introduce
// the recipient, the folder or the message, together with the folder names themselves.
const Set& fileStopWords() {
  static const Set s{"des", "du", "de", "dans", "from", "in", "par", "en", "a", "to", "et", "and", "pour", "que", "qu",
                     "j", "je", "sur", "on", "mes", "my", "telechargements", "telechargement", "downloads", "bureau",
                     "desktop", "documents", "photos", "pictures"};
  return s;
}
constexpr std::string_view EXTENSIONS[] = {"png", "jpg", "jpeg", "pdf", "heic", "gif", "mov", "mp4", "docx", "zip", "txt"};
// Compared with lower-cased text whose accents are kept, unlike the lead-ins given to `stripLead`;
// hence both "écris" and "ecris".
constexpr std::string_view FREE_TEXT_LEADS[] = {"tu écris", "tu ecris", "tu mets", "écris", "ecris", "mets",
                                                "write",    "put",      "it's",    "is",    "c'est", "ce sera"};
// The spaces are part of each spoken form: they keep "at" from being replaced inside a longer
// word, and they vanish with the replacement, so "nom tiret prenom" becomes "nom-prenom".
constexpr std::pair<std::string_view, std::string_view> ADDRESS_WORDS[] = {
    {" arobase ", "@"}, {" at ", "@"}, {" point ", "."}, {" dot ", "."},
    {" tiret ", "-"},   {" underscore ", "_"}, {" dash ", "-"}};
const Set& contactStopWords() {
  static const Set s{"le", "la", "les", "l", "de", "du", "des", "mon", "ma", "mes", "ami", "amie", "pote", "c", "est",
                     "il", "elle", "s", "appelle", "the", "my", "friend", "is", "name", "his", "her", "a", "à", "et",
                     "and"};
  return s;
}

// `stripLead` sorts its lead-ins by length, so the order here is free. Very short entries such as
// "a" and "le" are harmless to longer words, because a lead-in must not be followed by a letter.
const List RECIPIENT_LEADS = {
    "envoie le à", "envoie-le à", "envoie la à", "envoie-la à", "send it to", "it's for", "il s'appelle",
    "elle s'appelle", "ils s'appellent", "elles s'appellent", "s'appelle", "son nom c'est", "son nom est",
    "son prénom c'est", "son prénom est", "son mail c'est", "son adresse c'est", "son adresse mail c'est",
    "son email c'est", "mon ami", "mon amie", "mon pote", "ma pote", "mon frère", "ma sœur", "ma soeur",
    "his name is", "her name is", "their name is", "the name is", "name is", "his email is", "her email is",
    "it's called", "called", "c'est pour", "c'est", "c est", "it's", "its", "to", "à", "a", "pour", "for", "the",
    "le", "la"};
// Compared with the whole normalised answer, not its beginning: "rien" means no subject, while
// "rien de neuf" stays a subject.
constexpr std::string_view NO_SUBJECT[] = {"pas d objet", "aucun objet", "sans objet", "no subject",
                                           "none",        "rien",        "nothing",    "pas d objet merci"};
const List SUBJECT_LEADS = {"l'objet c'est", "l'objet est", "l'objet", "objet", "en objet", "the subject is",
                            "subject is", "subject", "c'est", "it's", "mets", "put", "write"};
const List INSTRUCTION_LEADS = {
    "il faut lui dire que", "il faut dire que", "faut lui dire que", "faut dire que", "faut lui dire", "faut dire",
    "il faut dire", "écris-lui un message pour lui dire que", "écris-lui un message pour lui dire",
    "écris-lui pour lui dire que", "écris-lui pour lui dire", "écris-lui que", "écris-lui", "écris lui",
    "écris un message pour lui dire que", "écris un message pour lui dire", "écris que", "écris", "ecris",
    "rédige-lui", "rédige", "dis-lui que", "dis-lui", "dis lui que", "dis lui", "dites-lui que", "pour lui dire que",
    "pour lui dire", "pour dire que", "dire que", "que", "préviens-la que", "préviens-le que", "préviens-la",
    "préviens-le", "le message c'est", "le message", "c'est", "write her that", "write him that", "write them that",
    "write that", "write", "tell her that", "tell him that", "tell them that", "tell her", "tell him", "tell them",
    "say that", "say", "let her know that", "let him know that", "let them know that", "draft", "the message is",
    "that"};
const List VERBATIM_MARKERS = {"mot pour mot", "texte exact", "le texte exact c'est", "écris exactement",
                               "ecris exactement", "exactement", "word for word", "verbatim", "exactly",
                               "write exactly", "the exact text is"};
const List ATTACHMENT_LEADS = {"oui", "ouais", "yes", "yeah", "c'est", "it's", "le fichier qui s'appelle",
                               "l'image qui s'appelle", "le fichier", "l'image", "la photo", "the file called",
                               "the image called", "the file", "the image", "attach", "joins", "joint"};

constexpr std::u32string_view FREE_TEXT_EDGES = U" :,;-\u2013\u2014\"\u00AB\u00BB\u201C\u201D";
constexpr std::u32string_view FREE_TEXT_TAIL = U" .,;\"\u00AB\u00BB\u201C\u201D";
constexpr std::u32string_view LEAD_EDGES = U" ,:;-\u2013\u2014";
// Leaves out the period, the exclamation mark and the question mark, so the end of the user's
// sentence survives; `simpleMail` looks for one of them before it adds a period.
constexpr std::u32string_view INSTRUCTION_EDGES = U" :;\"\u00AB\u00BB\u201C\u201D";
constexpr std::u32string_view SUBJECT_EDGES = U" .,;:!?\"\u00AB\u00BB\u201C\u201D";

// `at` is a copy, so the advance made by the decoder does not reach the caller. Bytes that do not
// decode give U+FFFD.
char32_t codePointAt(std::string_view text, std::size_t at) {
  return platform::utf8::next(text, at).value_or(U'\uFFFD');
}

// Needs `at` above zero, since `at - 1` would wrap otherwise; `firstMarker` checks this before
// calling.
char32_t codePointBefore(std::string_view text, std::size_t at) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so stepping back over them reaches the lead
  // byte of the character. For "é", two bytes long, this takes one step.
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return codePointAt(text, start);
}

// A half-open byte range in the text that was searched, so `substr` can cut there directly.
// `marker` views the table's entry, not the text found, which lets `mail` ask which kind of marker
// it was.
struct Marker {
  std::size_t begin = 0, end = 0;
  std::string_view marker;
};

// The earliest occurrence of any marker at word edges; the longer at the
// same start, then the earlier in the table.
std::optional<Marker> firstMarker(std::string_view text, const List& markers) {
  // The search runs on the folded text, whose byte positions can differ from those of the
  // original; `origin` leads back to offsets in `text`, and those are what the result holds.
  const VoiceText::Folded folded = VoiceText::Folded::of(text);
  std::optional<Marker> best;
  for (std::string_view m : markers) {
    const std::string fm = VoiceText::fold(m);
    if (fm.empty()) continue;
    for (std::size_t p = folded.text.find(fm); p != std::string::npos; p = folded.text.find(fm, p + 1)) {
      // Both arrays are read at the position just past the match too, so they need an entry for
      // the end of the folded text.
      if (!folded.boundary[p] || !folded.boundary[p + fm.size()]) continue;
      const std::size_t b = folded.origin[p], e = folded.origin[p + fm.size()];
      // A letter on either side means the marker is part of a longer word: "body" is not found in
      // "nobody". The neighbours are read from the original text, not the folded one.
      if (b > 0 && VoiceText::isLetter(codePointBefore(text, b))) continue;
      if (e < text.size() && VoiceText::isLetter(codePointAt(text, e))) continue;
      // In "mail en objet facture", "objet" is found at 8 and "en objet" at 5, so the earlier
      // start wins and "en" does not leak into the text before it. At an equal start length
      // decides: "en disant que" beats "en disant", which would leave "que" in the message.
      if (!best || b < best->begin || (b == best->begin && e - b > best->end - best->begin)) best = Marker{b, e, m};
      // Later occurrences of the same marker cannot start earlier, so the first valid one is
      // enough.
      break;
    }
  }
  return best;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Tidies the text after a marker: each round trims the edges and drops one lead-in, until none is
// left. "c'est : facture" loses "c'est", then the colon at the next trim, and ends as "facture".
// Text made up of lead-ins alone gives none, so the field counts as not given.
std::optional<std::string> cleanFreeText(std::string_view text) {
  std::string_view s = VoiceText::trimmed(text);
  for (;;) {
    s = VoiceText::trimmedHorizontal(s, FREE_TEXT_EDGES);
    const std::string lower = platform::text::lower(s);
    bool dropped = false;
    for (std::string_view lead : FREE_TEXT_LEADS) {
      const bool exact = lower == lead;
      // The lead-in must be followed by a space or a colon, so that "is" is not cut from "issue".
      const bool before = lower.size() > lead.size() && lower.compare(0, lead.size(), lead) == 0 &&
                          (lower[lead.size()] == ' ' || lower[lead.size()] == ':');
      if (exact || before) {
        s = VoiceText::dropFirst(s, VoiceText::length(lead));
        dropped = true;
        break;
      }
    }
    if (!dropped) break;
  }
  s = VoiceText::trimmed(s, FREE_TEXT_TAIL);
  // Removes the conjunction left hanging when another marker follows: in "en objet facture et en
  // description ..." the subject is cut as "facture et" and becomes "facture". The space in each
  // joiner keeps words that merely end in these letters whole.
  for (std::string_view joiner : {" et", " and", " puis"}) {
    if (endsWith(platform::text::lower(s), joiner)) s.remove_suffix(joiner.size());
  }
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// "arobase" is proof enough by itself, but "at" is also an ordinary English word and counts only
// together with "dot" or "point". The words come in as heard, and one of them may normalise to
// several, so each is split again.
bool isSpelledEmail(const std::vector<std::string>& words) {
  std::vector<std::string> norm;
  for (const auto& w : words)
    for (auto& piece : wordsOf(w)) norm.push_back(std::move(piece));
  const auto has = [&](std::string_view w) { return VoiceWords::contains(norm, w); };
  return has("arobase") || (has("at") && (has("dot") || has("point")));
}

std::string joined(const std::vector<std::string>& words, std::size_t from = 0, std::size_t to = std::string::npos) {
  return VoiceWords::join(words, from, to);
}

// `end` is exclusive and the phrase must fit before it, which lets `webQuery` test inside its
// shrinking range. An empty phrase is refused: it would match without consuming a word, and the
// loop there would never finish.
bool phraseAt(const std::vector<std::string>& words, std::size_t at, std::size_t end,
              const std::vector<std::string>& phrase) {
  if (phrase.empty() || at + phrase.size() > end) return false;
  return std::equal(phrase.begin(), phrase.end(), words.begin() + static_cast<std::ptrdiff_t>(at));
}

// The space after the phrase keeps the match on whole words: "please" leads "please wait" but not
// "pleased".
bool equalsOrLeads(const std::string& joinedWords, std::string_view phrase) {
  return joinedWords == phrase ||
         (joinedWords.size() > phrase.size() && joinedWords.compare(0, phrase.size(), phrase) == 0 &&
          joinedWords[phrase.size()] == ' ');
}

}  // namespace

// Splits the transcript and keeps, beside each normalised word, the byte range it came from, so
// that `webQuery` can decide on the plain form and cut from the original. Apostrophes, straight or
// curly, and hyphens separate words just as spaces and line breaks do.
std::vector<Token> tokens(std::string_view transcript) {
  std::vector<Token> out;
  const auto separator = [](char32_t c) {
    return c == U' ' || c == U'\'' || c == U'\u2019' || c == U'-' || (c >= U'\n' && c <= U'\r') || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
  };
  std::size_t i = 0, runStart = std::string_view::npos;
  const auto flush = [&](std::size_t end) {
    if (runStart == std::string_view::npos) return;
    std::string norm = N(transcript.substr(runStart, end - runStart));
    // A run that normalises to nothing yields no token, so the list can be empty for a transcript
    // that is not.
    if (!norm.empty()) out.push_back(Token{std::move(norm), runStart, end});
    runStart = std::string_view::npos;
  };
  while (i < transcript.size()) {
    const std::size_t at = i;
    const char32_t c = platform::utf8::next(transcript, i).value_or(U'\uFFFD');
    if (separator(c)) {
      flush(at);
    } else if (runStart == std::string_view::npos) {
      runStart = at;
    }
  }
  // The last word has no separator after it and is closed here.
  flush(transcript.size());
  return out;
}

std::vector<std::string> rawWords(std::string_view transcript) { return IntentParser::buildRawWords(transcript); }

// The stages are ordered: an action verb rules the topic out, weather needs no question, and the
// rest does. After that the first matching group wins, so the order of the tests below is the
// priority between topics.
std::optional<VoiceTopic> topic(std::string_view transcript) {
  const std::string T = N(transcript);
  if (T.empty()) return std::nullopt;
  const auto words = VoiceWords::split(T);
  if (anyIn(words, actionVerbs())) return std::nullopt;

  // The question mark is looked for in the transcript itself, since `T` is the normalised form and
  // is meant for comparing words.
  const std::string_view asReceived = VoiceText::trimIf(transcript, VoiceText::isHorizontalSpace);
  const bool question = endsWith(asReceived, "?") ||
                        std::any_of(std::begin(QUESTION_MARKERS), std::end(QUESTION_MARKERS),
                                    [&](std::string_view p) { return occurs(T, p); });

  if (std::any_of(std::begin(WEATHER_PHRASES), std::end(WEATHER_PHRASES), [&](std::string_view p) { return occurs(T, p); }))
    return occursAny(T, {"demain", "tomorrow"}) ? VoiceTopic::weatherTomorrow : VoiceTopic::weatherToday;
  if (!question) return std::nullopt;

  // Services called by name come before the groups of general words: "quel est le plan notion" is
  // about notion, although "plan" alone would lead to the quota topics.
  if (occurs(T, "stripe")) return VoiceTopic::stripe;
  if (occursAny(T, {"github", "git hub", "gt"})) return VoiceTopic::github;
  if (occurs(T, "vercel")) return VoiceTopic::vercel;
  if (occurs(T, "resend")) return VoiceTopic::resend;
  if (occursAny(T, {"n8n", "n 8 n", "workflow", "workflows", "automatisation", "automatisations"})) return VoiceTopic::n8n;
  if (occurs(T, "notion")) return VoiceTopic::notion;
  if (occursAny(T, {"cal com", "calcom", "rendez vous", "rdv", "agenda", "reunion", "reunions", "meeting", "meetings",
                    "booking", "bookings", "reservation", "reservations"}))
    return VoiceTopic::calcom;
  // Must stay ahead of the agents group, which also contains "claude" and "codex": "quelle limite
  // codex" is to give the codex plan, not the agents. Without "codex" the answer is the claude
  // plan.
  if (occursAny(T, {"quota", "limite", "limites", "forfait", "usage", "plan"}))
    return occurs(T, "codex") ? VoiceTopic::codexPlan : VoiceTopic::claudePlan;

  if (occursAny(T, {"claude", "codex", "cursor", "gemini", "copilot", "agent", "agents", "session", "sessions",
                    "qu est ce qui se passe", "ou en est", "il fait quoi", "what s happening", "whats happening"}))
    return VoiceTopic::agents;
  if (occursAny(T, {"argent", "vendu", "vente", "ventes", "chiffre", "revenu", "revenus", "gagne", "encaisse",
                    "paiement", "paiements", "solde", "money", "sales", "revenue", "earned", "payments", "balance"}))
    return VoiceTopic::stripe;
  if (occursAny(T, {"etoile", "etoiles", "star", "stars", "pull request", "pull requests", "pr", "prs", "repo", "repos",
                    "ci"}))
    return VoiceTopic::github;
  if (occursAny(T, {"deploiement", "deploiements", "deploy", "deploye", "deployment", "push", "pousse"}))
    return VoiceTopic::vercel;
  // A mail word alone is too vague, so a word of counting or delivery is needed as well: "combien
  // de mails envoyes" qualifies.
  if (occursAny(T, {"mail", "mails", "email", "emails"}) &&
      occursAny(T, {"combien", "how many", "derniers", "dernier", "last", "envoyes", "envoye", "sent", "delivres",
                    "delivered"}))
    return VoiceTopic::resend;
  if (occursAny(T, {"chanson", "musique", "titre", "morceau", "song", "track", "playing", "ecoute"})) return VoiceTopic::music;
  if (occursAny(T, {"pilule", "pilules", "pill", "pills"})) return VoiceTopic::pills;
  return std::nullopt;
}

// Leading fillers are skipped first, then request openers veto, and only then do a question mark,
// a question word or a question opener say yes. "hey olvane what time is it" is judged from "what"
// on.
bool looksLikeQuestion(std::string_view transcript) {
  const std::string_view t = VoiceText::trimmed(transcript);
  auto words = wordsOf(t);
  // One word is always left, so "ok" alone is still judged as a word. Only a transcript without
  // words reaches the return below.
  std::size_t first = 0;
  while (words.size() - first > 1 && in(QUESTION_FILLERS, words[first])) ++first;
  if (first >= words.size()) return false;
  const std::string J = joined(words, first);
  for (std::string_view opener : REQUEST_OPENERS)
    if (equalsOrLeads(J, opener)) return false;
  // U+FF1F is the full-width question mark.
  if (endsWith(t, "?") || endsWith(t, "\uFF1F")) return true;
  if (in(QUESTION_WORDS, words[first])) return true;
  for (std::string_view opener : QUESTION_OPENERS)
    if (equalsOrLeads(J, opener)) return true;
  return false;
}

// Counts marker words of each language, repeats included. A tie is not French, and that covers a
// text with no marker at all, so `simpleMail` then writes in English.
bool looksFrench(std::string_view text) {
  int french = 0, english = 0;
  for (const std::string& w : wordsOf(text)) {
    if (frenchMarkers().contains(w)) ++french;
    if (englishMarkers().contains(w)) ++english;
  }
  return french > english;
}

// Three results to tell apart: none when this is not a web request, an empty string when it is one
// but nothing is left to search for, and otherwise the query in the user's wording.
std::optional<std::string> webQuery(std::string_view transcript) {
  const std::vector<Token> toks = tokens(transcript);
  if (toks.empty()) return std::nullopt;
  std::vector<std::string> W;
  for (const Token& t : toks) W.push_back(t.norm);
  const std::string T = joined(W);
  if (std::none_of(std::begin(WEB_MARKERS), std::end(WEB_MARKERS), [&](std::string_view m) { return occurs(T, m); }))
    return std::nullopt;
  // Naming the web is not enough, as "internet est lent" does that too; a search verb is required,
  // or "google" or "googler" as the first word.
  if (!anyIn(W, searchVerbs()) && W.front() != "google" && W.front() != "googler") return std::nullopt;

  static const auto leading = [] {
    std::vector<std::vector<std::string>> out;
    for (std::string_view p : WEB_LEADING) out.push_back(VoiceWords::split(p));
    return out;
  }();
  static const auto trailing = [] {
    std::vector<std::vector<std::string>> out;
    for (std::string_view p : WEB_TRAILING) out.push_back(VoiceWords::split(p));
    return out;
  }();

  // [g, h) is the range of words still kept. Each round takes at most one phrase off the front and
  // one off the back, until neither end gives. "cherche sur internet la recette du flan s'il te
  // plaît" has 11 words: "cherche" makes g 1, the closing courtesy makes h 7, then "sur internet"
  // makes g 3, leaving "la recette du flan".
  std::size_t g = 0, h = W.size();
  while (g < h) {
    bool removedLead = false;
    for (const auto& p : leading) {
      if (phraseAt(W, g, h, p)) {
        g += p.size();
        removedLead = true;
        break;
      }
    }
    // The lead-ins may have used up the range, in which case there is no tail to test.
    if (g >= h) break;
    bool removedTail = false;
    for (const auto& p : trailing) {
      if (p.size() <= h - g && phraseAt(W, h - p.size(), h, p)) {
        h -= p.size();
        removedTail = true;
        break;
      }
    }
    if (!removedTail && !removedLead) break;
  }
  if (g >= h) return std::string();
  // Cuts one slice of the transcript from the first kept word to the last, so accents, capitals
  // and the punctuation between them stay as heard.
  return std::string(VoiceText::trimmedPunctuation(transcript.substr(toks[g].begin, toks[h - 1].end - toks[g].begin)));
}

// Finds the verb in the normalised words and takes the name from the raw ones: "ouvre moi le
// Calendrier" skips "moi" and "le" and returns "Calendrier". None when no opening verb is there or
// nothing follows it.
std::optional<std::string> appToOpen(std::string_view transcript) {
  const auto W = wordsOf(transcript);
  const auto R = rawWords(transcript);
  // The two lists are used with the same indices, so they must run in step; when their lengths
  // differ, index i could point to another word and the sentence is refused.
  if (W.empty() || R.size() != W.size()) return std::nullopt;
  std::size_t i = 0;
  while (i < W.size() && !in(OPEN_VERBS, W[i])) ++i;
  if (i == W.size()) return std::nullopt;
  ++i;
  while (i < W.size() && in(OPEN_SKIPPED, W[i])) ++i;
  if (i == W.size()) return std::nullopt;
  std::string name(VoiceText::trimmedPunctuation(joined(R, i)));
  if (name.empty()) return std::nullopt;
  return name;
}

// Removes lead-ins again and again, since people chain them: "c'est pour le comptable" loses
// "c'est pour", then "le". The result can be empty when the answer was nothing but lead-ins.
std::string stripLead(std::string_view text, const std::vector<std::string_view>& leadIns) {
  std::vector<std::string_view> ordered = leadIns;
  // The longest lead-in is tried first, otherwise "dis-lui" would win over "dis-lui que" and leave
  // "que" behind. `foldedLeads` is built after the sort and keeps this order.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](std::string_view a, std::string_view b) { return VoiceText::length(a) > VoiceText::length(b); });
  std::vector<std::string> foldedLeads;
  for (std::string_view p : ordered) foldedLeads.push_back(VoiceText::fold(p));

  std::string_view s = VoiceText::trimmed(text);
  for (;;) {
    s = VoiceText::trimmedHorizontal(s, LEAD_EDGES);
    const VoiceText::Folded folded = VoiceText::Folded::of(s);
    bool cut = false;
    for (const std::string& p : foldedLeads) {
      // When the folded text is shorter than the lead-in, the comparison already fails, so
      // `boundary` is not read past its end. An empty lead-in is skipped because it would cut
      // nothing and repeat forever.
      if (p.empty() || folded.text.compare(0, p.size(), p) != 0 || !folded.boundary[p.size()]) continue;
      const std::size_t end = folded.origin[p.size()];
      // Keeps a short lead-in from eating the start of a word, as "le" would in "lettre".
      if (end < s.size() && VoiceText::isLetter(codePointAt(s, end))) continue;
      s = s.substr(end);
      cut = true;
      break;
    }
    if (!cut) return std::string(VoiceText::trimmed(s));
  }
}

// Undoes an answer heard twice in a row: "facture mars facture mars" becomes "facture mars". The
// halves are compared in normalised form, so "Oui oui" collapses too, and the first half's
// spelling is kept. An odd number of words, or halves that differ, returns the text untouched.
std::string collapseRepeat(std::string_view text) {
  const auto words = VoiceWords::split(text);
  if (words.size() < 2 || words.size() % 2 != 0) return std::string(text);
  const std::size_t half = words.size() / 2;
  const std::string first = joined(words, 0, half), second = joined(words, half);
  const std::string n = N(first);
  if (n.empty() || n != N(second)) return std::string(text);
  return first;
}

// Splits the transcript at the first subject and body markers. The head before them must hold a
// sending verb and a mail or file word, and is searched for recipient, folder and file; the parts
// after the markers become subject, body or instruction. None means that this is not a request to
// send something.
std::optional<MailRequest> mail(std::string_view transcript) {
  const auto s = firstMarker(transcript, SUBJECT_MARKERS);
  const auto b = firstMarker(transcript, BODY_MARKERS);
  std::size_t headEnd = transcript.size();
  if (s) headEnd = std::min(headEnd, s->begin);
  if (b) headEnd = std::min(headEnd, b->begin);
  const std::string_view head = transcript.substr(0, headEnd);

  // Cuts the text after marker `x`, up to the other marker if that one comes later, else to the
  // end. This way subject and body may be spoken in either order.
  const auto segment = [&](const std::optional<Marker>& x, const std::optional<Marker>& y) -> std::optional<std::string> {
    if (!x) return std::nullopt;
    const std::size_t end = (y && y->begin >= x->end) ? y->begin : transcript.size();
    return cleanFreeText(transcript.substr(x->end, end - x->end));
  };
  MailRequest request;
  request.subject = segment(s, b);
  request.body = segment(b, s);
  if (b && instructionMarkers().contains(b->marker)) {
    request.instruction = std::move(request.body);
    // Moving out of an optional leaves it engaged, so without the reset the request would still
    // claim to have a body.
    request.body.reset();
  }

  const auto W = wordsOf(head);
  const auto R = rawWords(head);
  // Words are recognised in `W` and copied out of `R` at the same index, so both must have the
  // same length.
  if (W.empty() || R.size() != W.size()) return std::nullopt;
  const auto verb = std::find_if(W.begin(), W.end(), [](const std::string& w) { return sendVerbs().contains(w); });
  if (verb == W.end()) return std::nullopt;
  const std::size_t verbAt = static_cast<std::size_t>(verb - W.begin());
  const bool mailFlag = anyIn(W, mailWords()) || *verb == "email" || *verb == "mail";
  // A sending verb can mean many things; without a mail word the sentence must at least name a
  // kind of file.
  if (!mailFlag && !anyIn(W, fileWords())) return std::nullopt;

  std::optional<std::size_t> to;
  // Searches from the end, so the last "a" or "to" introduces the recipient. The decrement inside
  // the condition lets the unsigned index reach 0 without wrapping.
  for (std::size_t i = W.size(); i-- > 0;)
    if (W[i] == "a" || W[i] == "to") {
      to = i;
      break;
    }
  // No usable recipient: none found, one placed before the verb, or nothing after it. A mail
  // request still goes back with the subject and text gathered so far, while one that only names a
  // file is dropped.
  if (!to || *to <= verbAt || *to + 1 == W.size()) {
    if (!mailFlag) return std::nullopt;
    return request;
  }

  const std::vector<std::string> after(R.begin() + static_cast<std::ptrdiff_t>(*to + 1), R.end());
  // An address, written or spelled out, takes all the remaining words. A name takes the first
  // word, whatever its case, and the capitalised ones after it: in "à Service Client que la
  // facture est prête", `taken` is 2 and the rest is left for the instruction.
  std::size_t taken = after.size();
  if (after.front().find('@') == std::string::npos && !isSpelledEmail(after)) {
    taken = 1;
    while (taken < after.size() && VoiceText::isUpper(codePointAt(after[taken], 0))) ++taken;
  }
  std::string recipient(VoiceText::trimmedPunctuationHorizontal(joined(after, 0, taken)));
  if (auto address = spokenEmail(recipient)) recipient = *address;
  if (recipient.empty()) return std::nullopt;
  request.recipient = std::move(recipient);

  const auto hasWord = [&](std::initializer_list<std::string_view> set) {
    return std::any_of(W.begin(), W.end(), [&](const std::string& w) { return in(set, w); });
  };
  // The folder word may stand anywhere in the head, and the first test that matches wins when
  // several are named.
  if (hasWord({"telechargements", "telechargement", "downloads"})) request.folder = MailRequest::Folder::downloads;
  else if (hasWord({"bureau", "desktop"})) request.folder = MailRequest::Folder::desktop;
  else if (hasWord({"documents"})) request.folder = MailRequest::Folder::documents;
  else if (hasWord({"photos", "images", "pictures"})) request.folder = MailRequest::Folder::pictures;

  // The name starts after the first file word and its lead words, and runs to a stop word or the
  // end of the head.
  const auto fileWord = std::find_if(W.begin(), W.end(), [](const std::string& w) { return fileWords().contains(w); });
  if (fileWord != W.end()) {
    std::size_t j = static_cast<std::size_t>(fileWord - W.begin()) + 1;
    while (j < W.size() && fileLeadWords().contains(W[j])) ++j;
    std::vector<std::string> parts;
    while (j < W.size()) {
      if (fileStopWords().contains(W[j])) break;
      // A spoken extension is joined to the word before it: "rapport point pdf" gives
      // "rapport.pdf", and both words are consumed. Without a word before it there is nothing to
      // attach to, and the pair is skipped.
      if ((W[j] == "point" || W[j] == "dot") && j + 1 < W.size() && in(EXTENSIONS, W[j + 1])) {
        if (!parts.empty()) parts.back() += "." + W[j + 1];
        j += 2;
        continue;
      }
      std::string part(VoiceText::trimmed(R[j], U".,;:!?"));
      if (!part.empty()) parts.push_back(std::move(part));
      ++j;
    }
    // With no name given, "pdf" still says something about the file and is kept as its name; words
    // such as "fichier" do not.
    if (!parts.empty()) request.file = joined(parts);
    else if (*fileWord == "pdf") request.file = "pdf";
  }

  // Words left after the recipient are taken as what to say, unless a marker already supplied the
  // text.
  if (!request.instruction && !request.body) {
    std::string rest(VoiceText::trimmedPunctuationHorizontal(joined(after, taken)));
    if (!rest.empty()) request.instruction = std::move(rest);
  }
  return request;
}

// Replaces the spoken signs one table entry at a time, each pass working on the result of the one
// before, then removes the spaces and tests the whole. The text is lower-cased and so is the
// address returned. None when the whole does not have the shape of an address.
std::optional<std::string> spokenEmail(std::string_view text) {
  // The added spaces let a spoken sign match at either end of the text, as the table's entries
  // carry a space on both sides.
  std::string s = " " + platform::text::lower(text) + " ";
  for (auto [spoken, written] : ADDRESS_WORDS) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t p = s.find(spoken); p != std::string::npos; p = s.find(spoken, from)) {
      out.append(s, from, p - from);
      out += written;
      from = p + spoken.size();
    }
    out.append(s, from);
    s = std::move(out);
  }
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  const std::string_view t = platform::text::trim(s, ".,;:!?");
  // Static, so the expression is compiled once. It asks for a domain ending in a period and at
  // least two letters.
  static const std::regex address(R"(^[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}$)");
  if (!std::regex_match(t.begin(), t.end(), address)) return std::nullopt;
  // `t` views the local string, so the result has to be a copy.
  return std::string(t);
}

// Lists what to look up in the contacts, the fullest guess first: the whole text, then its
// capitalised words together, then single words from last to first. "le Service Client" gives "le
// Service Client", "Service Client", "Client" and "Service". Stop words and single characters are
// left out of the single words.
std::vector<std::string> contactCandidates(std::string_view text) {
  const std::string t(VoiceText::trimmedPunctuation(text));
  if (t.empty()) return {};
  std::vector<std::string> candidates{t};
  const auto words = VoiceWords::split(t);
  const auto stop = [](const std::string& w) { return contactStopWords().contains(N(w)); };
  std::vector<std::string> capitals;
  for (const auto& w : words)
    if (VoiceText::isUpper(codePointAt(w, 0)) && !stop(w)) capitals.push_back(w);
  if (!capitals.empty()) candidates.push_back(joined(capitals));
  for (auto w = words.rbegin(); w != words.rend(); ++w)
    if (VoiceText::length(*w) >= 2 && !stop(*w)) candidates.push_back(*w);

  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // Duplicates are dropped without regard to case and the first one stays, so the order of
  // preference is kept.
  for (auto& c : candidates)
    if (seen.insert(platform::text::lower(c)).second) out.push_back(std::move(c));
  return out;
}

// Builds a plain mail from the instruction: "dis-lui que la facture est prête" becomes the
// sentence "La facture est prête." between a greeting and a closing. The language is judged on the
// full instruction, as the lead-in words help to tell it.
std::string simpleMail(std::string_view instruction) {
  std::string s(VoiceText::trimmed(instructionText(instruction)));
  // Nothing but lead-ins was said, so the instruction goes back as it is, without greeting or
  // closing.
  if (s.empty()) return std::string(instruction);
  s = VoiceText::capitalised(s);
  if (!endsWith(s, ".") && !endsWith(s, "!") && !endsWith(s, "?")) s += ".";
  if (looksFrench(instruction)) return "Bonjour,\n\n" + s + "\n\nBonne journée !";
  return "Hi,\n\n" + s + "\n\nBest,";
}

// The lead-ins go first, because `spokenEmail` tests the whole text and words such as "son adresse
// c'est" would spoil it. Text that is not an address is returned as a name, and may be empty.
std::string recipientAnswer(std::string_view answer) {
  const std::string stripped = stripLead(answer, RECIPIENT_LEADS);
  std::string text(platform::text::trim(stripped, " .,;:!?"));
  if (auto address = spokenEmail(text)) return *address;
  return text;
}

// An empty result stands for no subject, whether the user declined one or said nothing beyond
// lead-ins.
std::string subjectAnswer(std::string_view answer) {
  if (in(NO_SUBJECT, N(answer))) return {};
  return std::string(VoiceText::trimIf(stripLead(answer, SUBJECT_LEADS), [](char32_t c) {
    return SUBJECT_EDGES.find(c) != std::u32string_view::npos;
  }));
}

std::string instructionText(std::string_view text) {
  return std::string(VoiceText::trimIf(stripLead(text, INSTRUCTION_LEADS), [](char32_t c) {
    return INSTRUCTION_EDGES.find(c) != std::u32string_view::npos;
  }));
}

// Fills exactly one of the two fields. An answer that opens with a verbatim marker is dictated
// text, so "mot pour mot je serai en retard" gives the body "je serai en retard"; other answers
// become an instruction.
BodyAnswer bodyAnswer(std::string_view answer) {
  const std::string v = stripLead(answer, VERBATIM_MARKERS);
  // `stripLead` does not report whether it cut something, so a result shorter than the trimmed
  // answer is the sign.
  if (VoiceText::length(v) < VoiceText::length(VoiceText::trimmed(answer))) {
    return BodyAnswer{.body = std::string(VoiceText::trimIf(v, [](char32_t c) {
                        return INSTRUCTION_EDGES.find(c) != std::u32string_view::npos;
                      })),
                      .instruction = std::nullopt};
  }
  std::string instruction = instructionText(answer);
  // An answer made only of lead-ins, such as "écris-lui", is kept whole rather than passed on
  // empty.
  if (instruction.empty()) instruction = std::string(answer);
  return BodyAnswer{.body = std::nullopt, .instruction = std::move(instruction)};
}

std::optional<std::string> attachmentAnswer(std::string_view answer) {
  std::string s(platform::text::trim(stripLead(answer, ATTACHMENT_LEADS), " ,;:!?"));
  // The trim above spares the period, as it may belong to a file name. A single one at the very
  // end is taken as the end of the sentence. This has to come before the extensions are rewritten:
  // "photo point png." would otherwise hold two periods and keep the last.
  if (endsWith(s, ".") && std::count(s.begin(), s.end(), '.') == 1) s.pop_back();
  for (std::string_view ext : EXTENSIONS) {
    for (std::string_view sep : {" point ", " dot "}) {
      const std::string spoken = std::string(sep) + std::string(ext);
      // Finds the spoken extension in an ASCII-lowered copy, whose offsets hold for `s` because
      // ASCII lowering keeps the length. "rapport point PDF" becomes "rapport.pdf". The copy is
      // made anew for each search, since the replacement has shortened `s`.
      for (std::size_t p = platform::text::ascii_lower(s).find(spoken); p != std::string::npos;
           p = platform::text::ascii_lower(s).find(spoken, p + 1)) {
        s.replace(p, spoken.size(), "." + std::string(ext));
      }
    }
  }
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace VoiceQuery
}  // namespace pemma
