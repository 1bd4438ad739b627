/*
 * Builds the requests sent to a language model about a note, and turns its replies into a summary
 * or corrected lines. Each request body goes through ask, which tries a second model when the
 * first gives nothing. For a summary, summaryUser wraps the transcript and applySummary writes the
 * parsed answer into the note. For a correction, batches cuts the lines into ranges,
 * correctionUser prints one range, and parseCorrection and applying bring the reply back. The
 * number printed before a line is its index in the note, so the lines must keep their order
 * between the request and applying.
 */
#include "NoteClaude.hpp"

#include <algorithm>
#include <charconv>
#include <memory>

#include <nlohmann/json.hpp>
#include <tarnwick_core/json/json.hpp>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <OlvaneKit/Notes/NoteBuilder.hpp>

namespace pemma::NoteClaude {

namespace {

// The key names in this shape are the ones parseSummary looks up; a key renamed here alone would
// simply be dropped from the result.
constexpr std::string_view SUMMARY_INSTRUCTIONS =
    "You write the notes of a meeting from its transcript. Each line is \"Name: words\".\n"
    "Write in the language of the transcript. Invent nothing that was not said.\n"
    "The transcript comes from speech recognition: a word that makes no sense was probably misheard, understand it from the context.\n"
    "Reply ONLY with JSON, no code block, in this exact shape:\n"
    "{\"title\": \"a short title, 6 words at most\", \"summary\": \"2 to 4 sentences: what was decided and why\", \"key_points\": [\"up to 6 short points\"], \"todos\": [{\"text\": \"the task\", \"owner\": \"the person's name as written in the transcript, or null\", \"due\": \"the deadline as said, or null\"}]}";
// The "[n]" prefix is written by numberedTranscript, and the "lines" and "speakers" keys are read
// by parseCorrection, so the three change together. A line absent from the reply keeps its text.
constexpr std::string_view CORRECTION_INSTRUCTIONS =
    "You fix the speech-recognition errors in the transcript of a call. The recognizer often mishears names, brands, technical terms, numbers, and accented or non-native speech: \"UG charging\" for \"EV charging\", \"elemental codes\" for \"Elementor shortcodes\".\n"
    "Each line is \"[n] Speaker: words\". For each line that needs it, write it as the person actually said it:\n"
    "- fix the misheard words, using the whole conversation, its topic and the vocabulary given;\n"
    "- remove hesitations (uh, um, euh) and words repeated by accident (the the);\n"
    "- keep the speaker's own words, grammar and language, even when imperfect or mixed: never rephrase, translate, shorten, complete or tidy up a sentence;\n"
    "- never invent a name, number, address or link: when one is unclear, keep what was heard;\n"
    "- when a passage stays impossible to understand, keep it and add [?] after it.\n"
    "Also give the real name of a speaker when the call makes it certain (they say their own name, or are called by it); otherwise leave them out.\n"
    "Reply ONLY with JSON, no code block, in this shape: {\"lines\": {\"n\": \"the corrected words, without the speaker\"}, \"speakers\": {\"Speaker as written\": \"Name\"}}\n"
    "Put only the lines you changed.";
constexpr std::string_view PART_INSTRUCTIONS =
    "Write short notes of this part of a meeting transcript: who said what, decisions, tasks. Keep the "
    "transcript's language and the people's names. Invent nothing.";

/// Code points of white space and line breaks at both ends removed.
std::string trimWhite(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t length = std::int32_t(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // Ill-formed UTF-8 gives a negative code point, which ends the trim and keeps those bytes.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stopping at begin matters for text made of white space alone: the first loop has already
  // reached the end, so the result is empty instead of a negative length.
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, 0, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return std::string(text.substr(std::size_t(begin), std::size_t(end - begin)));
}

// Goes through ICU so that accented letters fold as well ("É" to "é"), which a byte-wise
// lower-casing would miss. The byte length can change.
std::string lowerText(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
  s.toLower();
  std::string out;
  s.toUTF8String(out);
  return out;
}

/// The JSON object between the first "{" and the last "}" of a text.
std::optional<nlohmann::json> braced(std::string_view text) {
  // Tolerates a code fence or a sentence around the object: "Sure: {"a":1} done" yields {"a":1}. A
  // stray brace in the surrounding prose widens the piece, and the parse then fails.
  const std::size_t open = text.find('{');
  const std::size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  const std::string_view piece = text.substr(open, close - open + 1);
  if (tarnwick_core::json::too_deep(piece)) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // tests.
  nlohmann::json doc = nlohmann::json::parse(piece, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

/// A member counted when it is a non-empty text other than "null".
std::optional<std::string> presentText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  // A model may write the word "null" in quotes instead of the JSON value; in any letter case it
  // counts as absent.
  if (value.empty() || lowerText(value) == "null") return std::nullopt;
  return value;
}

/// The first `limit` user-perceived characters of a text.
std::string firstCharacters(std::string_view text, std::size_t limit) {
  // A text has at least as many bytes as characters, so this test spares short texts the costly
  // split.
  if (text.size() <= limit) return std::string(text);
  const std::vector<std::string> all = characters(text);
  // Text within the limit is returned with its own bytes; a cut text is rebuilt from the NFC
  // pieces that characters() gives.
  if (all.size() <= limit) return std::string(text);
  std::string out;
  for (std::size_t i = 0; i < limit; ++i) out += all[i];
  return out;
}

}  // namespace

std::string_view summaryInstructions() { return SUMMARY_INSTRUCTIONS; }
std::string_view partInstructions() { return PART_INSTRUCTIONS; }
std::string_view correctionInstructions() { return CORRECTION_INSTRUCTIONS; }

std::string modelOr(std::string_view chosen) { return chosen.empty() ? std::string(DEFAULT_MODEL) : std::string(chosen); }

// A transcript beyond TRANSCRIPT_LIMIT characters loses its end, without any mark in the prompt.
std::string summaryUser(std::string_view transcript) {
  return "<transcript>\n" + firstCharacters(transcript, TRANSCRIPT_LIMIT) + "\n</transcript>";
}

std::string messagesBody(std::string_view model, std::int64_t maxTokens, std::string_view system, std::string_view user) {
  // The ordered variant writes the keys in the order they are set here; plain nlohmann::json would
  // sort them by name.
  nlohmann::ordered_json body;
  body["model"] = std::string(model);
  body["max_tokens"] = maxTokens;
  body["system"] = std::string(system);
  // The outer braces are the array's list and the next pair is the message object. With one level
  // fewer, the result would be two arrays of two strings.
  body["messages"] = nlohmann::ordered_json::array({{{"role", "user"}, {"content", std::string(user)}}});
  // Compact output with accents left as they are. The replace handler writes U+FFFD for ill-formed
  // UTF-8, where the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> messagesText(long status, std::string_view body) {
  if (status != 200 || tarnwick_core::json::too_deep(body)) return std::nullopt;
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto content = doc.find("content");
  if (content == doc.end() || !content->is_array()) return std::nullopt;
  // One block that is not an object rejects the whole reply, whereas an object without a "text"
  // string is merely skipped below.
  if (!std::all_of(content->begin(), content->end(), [](const nlohmann::json& b) { return b.is_object(); }))
    return std::nullopt;
  std::string text;
  for (const nlohmann::json& block : *content) {
    auto t = block.find("text");
    if (t != block.end() && t->is_string()) text += t->get<std::string>();
  }
  // An empty text counts as no answer, so a caller need not tell the two apart.
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> ask(const SendOne& send, std::string_view system, std::string_view user,
                               std::string_view model, std::int64_t maxTokens) {
  // An empty result for whatever reason leads to the second try. The body is built again because
  // the model name is inside it.
  if (auto text = send(std::string(model), messagesBody(model, maxTokens, system, user))) return text;
  // The fallback model is not asked twice with the same request.
  if (model == FALLBACK_MODEL) return std::nullopt;
  return send(std::string(FALLBACK_MODEL), messagesBody(FALLBACK_MODEL, maxTokens, system, user));
}

// ---- summary ----------------------------------------------------------------

std::optional<Summary> parseSummary(std::string_view answer) {
  // A field that is missing or of the wrong type keeps its default and does not reject the answer;
  // the check after the lists decides whether enough was found.
  auto doc = braced(answer);
  if (!doc) return std::nullopt;
  Summary out;
  if (auto s = doc->find("summary"); s != doc->end() && s->is_string()) out.summary = trimWhite(s->get<std::string>());
  if (auto points = doc->find("key_points"); points != doc->end() && points->is_array())
    for (const nlohmann::json& p : *points)
      if (p.is_string() && !p.get<std::string>().empty()) out.keyPoints.push_back(p.get<std::string>());
  if (auto todos = doc->find("todos"); todos != doc->end() && todos->is_array())
    for (const nlohmann::json& t : *todos) {
      // A task may be a bare string or an object. An empty string, or an object without usable
      // text, adds nothing.
      NoteTodo todo;
      if (t.is_string() && !t.get<std::string>().empty()) {
        todo.text = t.get<std::string>();
      } else if (t.is_object()) {
        auto text = t.find("text");
        if (text == t.end() || !text->is_string() || text->get<std::string>().empty()) continue;
        todo.text = text->get<std::string>();
        todo.owner = presentText(t, "owner");
        todo.due = presentText(t, "due");
      } else {
        continue;
      }
      out.todos.push_back(std::move(todo));
    }
  // A title alone is not a summary: {"title": "Budget"} returns nothing, and applySummary then
  // stores the raw answer.
  if (out.summary.empty() && out.keyPoints.empty() && out.todos.empty()) return std::nullopt;
  if (auto title = doc->find("title"); title != doc->end() && title->is_string()) {
    std::string t = trimWhite(title->get<std::string>());
    // A blank title stays unset, so applySummary leaves the note's title as it was.
    if (!t.empty()) out.title = std::move(t);
  }
  return out;
}

void applySummary(Note& note, std::string_view answer) {
  auto summary = parseSummary(answer);
  if (!summary) {
    // An answer that is not the expected JSON is kept as the summary text; title, key points and
    // tasks stay untouched.
    note.summary = trimWhite(answer);
    return;
  }
  if (summary->title && note.titleEdited != true) note.title = *summary->title;
  // A parsed answer replaces these three fields even where it is empty: {"summary": "x"} clears
  // earlier key points and tasks.
  note.summary = summary->summary;
  note.keyPoints = summary->keyPoints;
  note.todos = summary->todos;
}

// ---- correction -------------------------------------------------------------

namespace {
// Counts runs of characters other than the plain space, so "a  b" is 2, and a tab or line feed
// does not separate words.
std::int64_t spaceWords(std::string_view text) {
  std::int64_t n = 0;
  bool inWord = false;
  for (char c : text) {
    if (c == ' ') inWord = false;
    else if (!inWord) inWord = true, ++n;
  }
  return n;
}
}  // namespace

// Returns half-open index ranges that together cover the lines in order. A batch closes once it
// reaches the target, so it can exceed it by part of its last line: with a target of 100, lines of
// 60, 50 and 30 words give (0, 2) and (2, 3).
std::vector<std::pair<std::size_t, std::size_t>> batches(const std::vector<NoteLine>& lines, std::int64_t words) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::int64_t count = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    count += spaceWords(lines[i].text);
    if (count >= words) {
      out.emplace_back(start, i + 1);
      start = i + 1;
      count = 0;
    }
  }
  if (start < lines.size()) out.emplace_back(start, lines.size());
  return out;
}

std::string numberedTranscript(const Note& note, std::pair<std::size_t, std::size_t> range) {
  std::string out;
  for (std::size_t i = range.first; i < range.second && i < note.lines.size(); ++i) {
    const NoteLine& line = note.lines[i];
    if (i != range.first) out += '\n';
    const NoteSpeaker* s = note.speaker(line.speaker);
    // The number is the index in the whole note, not in the batch: range (2, 3) prints "[2]". A
    // speaker id without an entry is printed as it stands.
    out += "[" + std::to_string(i) + "] " + (s ? s->name : line.speaker) + ": " + line.text;
  }
  return out;
}

// Duplicates are found without regard to case and the first spelling wins: "Elementor" from the
// note hides "elementor" from dictation. Note words come first, so the cut at VOCABULARY_LIMIT in
// correctionUser reaches dictation words first.
std::vector<std::string> mergedVocabulary(const std::vector<std::string>& noteWords,
                                          const std::vector<std::string>& dictationWords) {
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto* list : {&noteWords, &dictationWords})
    for (const std::string& word : *list) {
      std::string key = lowerText(word);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      out.push_back(word);
    }
  return out;
}

std::string correctionUser(const std::vector<std::string>& vocabulary, const Note& note,
                           std::pair<std::size_t, std::size_t> range) {
  std::string out;
  if (!vocabulary.empty()) {
    out += "<vocabulary>\n";
    for (std::size_t i = 0; i < vocabulary.size() && i < VOCABULARY_LIMIT; ++i) {
      if (i) out += ", ";
      out += vocabulary[i];
    }
    out += "\n</vocabulary>\n";
  }
  out += "<transcript>\n" + numberedTranscript(note, range) + "\n</transcript>";
  return out;
}

std::optional<Correction> parseCorrection(std::string_view reply) {
  auto doc = braced(reply);
  // A valid object without either key gives an empty Correction, not a failure.
  if (!doc) return std::nullopt;
  Correction out;
  if (auto lines = doc->find("lines"); lines != doc->end() && lines->is_object())
    for (auto it = lines->begin(); it != lines->end(); ++it) {
      // the numeric characters of the name, the rest dropped
      const std::string& name = it.key();
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
      const std::int32_t length = std::int32_t(name.size());
      // Accepts keys that copy the brackets of the prompt: "[12]" gives "12".
      std::string number;
      bool ascii = true;
      for (std::int32_t at = 0; at < length;) {
        const std::int32_t from = at;
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        if (c < 0 || !(U_GET_GC_MASK(c) & U_GC_N_MASK)) continue;
        // ICU's number category also holds digits of other scripts, which from_chars cannot read;
        // one of them discards the whole key.
        if (c < '0' || c > '9') ascii = false;
        number.append(name, std::size_t(from), std::size_t(at - from));
      }
      if (number.empty() || !ascii || !it.value().is_string()) continue;
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      // Also drops a number too large for 64 bits.
      if (ec != std::errc() || end != number.data() + number.size()) continue;
      std::string text = trimWhite(it.value().get<std::string>());
      if (text.empty()) continue;
      out.lines[n] = std::move(text);
    }
  if (auto speakers = doc->find("speakers"); speakers != doc->end() && speakers->is_object())
    for (auto it = speakers->begin(); it != speakers->end(); ++it) {
      if (!it.value().is_string()) continue;
      std::string name = trimWhite(it.value().get<std::string>());
      if (name.empty()) continue;
      out.speakers[it.key()] = std::move(name);
    }
  return out;
}

// Composes to NFC first, so "e" plus a combining accent equals the single "é" when editDistance
// compares pieces.
std::vector<std::string> characters(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())));
  if (const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status); U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(s, status);
    if (U_SUCCESS(status)) s = composed;
  }
  // ICU calls return at once when handed a failed status, so a normalisation error must be cleared
  // before the iterator is created.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::vector<std::string> out;
  if (U_FAILURE(status) || !it) {
    for (std::int32_t i = 0; i < s.length();) {
      // Without an iterator the text is split by code point; moveIndex32 keeps surrogate pairs
      // whole.
      const std::int32_t next = s.moveIndex32(i, 1);
      std::string piece;
      s.tempSubStringBetween(i, next).toUTF8String(piece);
      out.push_back(std::move(piece));
      i = next;
    }
    return out;
  }
  it->setText(s);
  for (std::int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    std::string piece;
    s.tempSubStringBetween(start, end).toUTF8String(piece);
    out.push_back(std::move(piece));
  }
  return out;
}

// Levenshtein distance in characters, holding two rows of the table instead of the full grid:
// "cat" to "cut" is 1.
std::size_t editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  std::vector<std::size_t> previous(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    // The finished row becomes previous, which is why the result is read from there after the
    // loop.
    std::swap(previous, row);
  }
  return previous[b.size()];
}

// Compares the tokens of both texts, so case and punctuation cost nothing. Fillers are dropped
// from the heard side alone: removing one is free, while adding one counts as edits.
bool plausibleFix(std::string_view heard, std::string_view proposed) {
  const auto joined = [](const std::vector<std::string>& tokens, bool dropFillers) {
    std::string out;
    for (const std::string& t : tokens) {
      if (dropFillers && NoteBuilder::fillers().count(t)) continue;
      if (!out.empty()) out += ' ';
      out += t;
    }
    return characters(out);
  };
  const std::vector<std::string> a = joined(NoteBuilder::tokens(heard), true);
  const std::vector<std::string> b = joined(NoteBuilder::tokens(proposed), false);
  if (b.empty()) return false;
  // When the heard line held nothing but fillers there is nothing to compare, so a replacement of
  // up to 12 characters passes.
  if (a.empty()) return b.size() <= 12;
  const double d = double(editDistance(a, b));
  const double longest = double(std::max(a.size(), b.size()));
  // Short lines get a fixed allowance of 6 edits, since 45% would be too strict: "UG charging" to
  // "EV charging" is 2 edits over 11 characters. At 40 characters the allowance is 18.
  return d <= std::max(0.45 * longest, 6.0);
}

Applied applying(const Correction& correction, const Note& to, const std::function<std::string(std::int64_t)>& personName) {
  // Works on a copy; the note passed in stays unchanged.
  Applied out{to, 0};
  Note& note = out.note;
  for (const auto& [n, text] : correction.lines) {
    if (n < 0 || n >= std::int64_t(note.lines.size())) continue;
    NoteLine& line = note.lines[std::size_t(n)];
    if (text == line.text || !plausibleFix(line.text, text)) continue;
    // Set on the first fix alone, so a second correction still leaves the words first heard in
    // raw.
    if (!line.raw) line.raw = line.text;
    line.text = text;
    ++out.fixed;
  }
  // Built after the line fixes, so a name counts as spoken whether it was in the heard words or
  // appears only once a line is corrected.
  std::string heardText, currentText;
  for (std::size_t i = 0; i < note.lines.size(); ++i) {
    if (i) heardText += ' ', currentText += ' ';
    heardText += note.lines[i].raw ? *note.lines[i].raw : note.lines[i].text;
    currentText += note.lines[i].text;
  }
  const std::string search = lowerText(heardText) + " " + lowerText(currentText);
  for (const auto& [label, name] : correction.speakers) {
    if (characters(name).size() > 40) continue;
    if (spaceWords(name) > 3) continue;
    const std::string lowerName = lowerText(name);
    if (search.find(lowerName) == std::string::npos) continue;
    // Keeps names distinct regardless of case. Renames are made in place, so this also stops two
    // labels of one reply from taking the same name.
    if (std::any_of(note.speakers.begin(), note.speakers.end(),
                    [&](const NoteSpeaker& s) { return lowerText(s.name) == lowerName; }))
      continue;
    const std::string& speakerLabel = label;  // a binding cannot be captured before C++20's clang
    auto speaker = std::find_if(note.speakers.begin(), note.speakers.end(),
                                [&](const NoteSpeaker& s) { return s.name == speakerLabel && !s.isMe; });
    // The id is read as one leading character followed by a number, so a shorter one has no number
    // to read.
    if (speaker == note.speakers.end() || speaker->id.size() < 2) continue;
    std::int64_t number = 0;
    const char* first = speaker->id.data() + 1;
    const char* last = speaker->id.data() + speaker->id.size();
    auto [end, ec] = std::from_chars(first, last, number);
    if (ec != std::errc() || end != last || *first == '-' || *first == '+') continue;
    // Renames a speaker still bearing the generated name for that number; a name already changed,
    // by an earlier correction for instance, is kept.
    if (speaker->name != personName(number)) continue;
    speaker->name = name;
  }
  return out;
}

}  // namespace pemma::NoteClaude
