// The runner's commands, its follow-up questions, the mail conversation and
// web answers.
#include "VoiceActionRunner.hpp"

#include <algorithm>
#include <unordered_set>

#include <platform/text.hpp>

#include "EntityResolver.hpp"
#include "IntentParser.hpp"
#include "VoiceQuery.hpp"
#include "VoiceStrings.hpp"
#include "VoiceText.hpp"
#include "VoiceWords.hpp"

namespace pemma {

using Kind = VoiceIntent::Kind;
using QKind = PendingVoiceQuestion::Kind;
using MailField = PendingVoiceQuestion::MailField;
using Result = VoiceActionResult;

namespace {

// Entries are written the way `IntentParser::normalise` leaves text, without accents or
// apostrophes ("d accord"). `containsPhrase` normalises only the heard text, so an entry spelled
// "d'accord" would not match.
constexpr std::string_view YES_WORDS[] = {"oui",   "ouais", "ouai",       "yes",        "yeah",     "yep",  "sure",
                                          "ok",    "okay",  "d accord",   "vas y",      "volontiers", "carrement",
                                          "please", "absolument", "bien sur", "go", "of course", "why not",
                                          "pourquoi pas", "allez"};
// These outrank the yes words: `isYes` gives false as soon as one of them occurs.
constexpr std::string_view NO_WORDS[] = {"non",  "no",     "nope",  "nah",                "pas besoin", "garde", "keep",
                                         "laisse", "c est bon comme ca", "stay", "reste", "don t", "dont"};
// Single words only, because `askIfIncomplete` compares the transcript word by word; a phrase of
// two words here would never be met.
constexpr std::string_view ADD_WORDS[] = {"ajoute",   "ajoutes", "ajouter", "rajoute", "rajoutes",
                                          "rajouter", "active",  "actives", "activer", "add"};
constexpr std::string_view REMOVE_WORDS[] = {"enleve",   "enleves",   "enlever",   "retire", "retires", "retirer",
                                             "supprime", "supprimes", "supprimer", "vire",   "virer",   "remove"};
// Lower case with a trailing space, so the whole word has to be there: "playlist jazz" loses its
// lead, a name such as "playlists" keeps it.
constexpr std::string_view PLAYLIST_LEADS[] = {"la playlist ", "ma playlist ", "playlist ", "the playlist "};
constexpr std::string_view CANCEL_PHRASES[] = {"annule",       "annuler", "annule le mail", "annule tout",
                                               "laisse tomber", "oublie", "stop",           "cancel",
                                               "cancel it",    "never mind", "forget it"};

// Matches whole words, not fragments. Both sides get a space at each end, so "no" is found in " no
// thanks " but not in " nord ". An empty text becomes two spaces and matches no entry.
bool containsPhrase(std::string_view text, std::span<const std::string_view> phrases) {
  const std::string padded = " " + IntentParser::normalise(text) + " ";
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return padded.find(" " + std::string(p) + " ") != std::string::npos; });
}

std::string joinedNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The volume sentence: the table's integer format, or the level and "%".
std::string volumeSentence(const std::string& format, int level) {
  // A text without any placeholder can't carry the level, so the bare number is the answer: 40
  // gives "40%".
  if (format.find('%') == std::string::npos) return std::to_string(level) + "%";
  std::string out;
  bool used = false;
  // Fills the placeholder by hand instead of handing a table text to printf. "Volume %d%%" with 40
  // gives "Volume 40%": `%d` becomes the number and `%%` a single sign.
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (format.compare(i, 2, "%%") == 0) {
      out += '%';
      ++i;
      continue;
    }
    // Steps over length modifiers, so `%ld` and `%zu` count as integer placeholders like `%d`.
    std::size_t j = i + 1;
    while (j < format.size() && (format[j] == 'l' || format[j] == 'z')) ++j;
    // Only the first integer placeholder takes the level. Setting `i` to `j` leaves the loop's own
    // increment to pass the conversion letter.
    if (!used && j < format.size() && (format[j] == 'd' || format[j] == 'i' || format[j] == 'u')) {
      out += std::to_string(level);
      used = true;
      i = j;
      continue;
    }
    // A sign that starts neither form is kept literally and the characters after it are copied in
    // the next rounds, so "%s" stays "%s".
    out += '%';
  }
  return out;
}

}  // namespace

// Holds a reference, so the controls must outlive the runner.
VoiceActionRunner::VoiceActionRunner(VoiceControls& c) : controls(c) {}

VoiceActionRunner& VoiceActionRunner::shared() {
  // Created on first use and never deleted, so no destructor runs at exit and a late callback that
  // captured `this` still finds the object.
  static VoiceActionRunner* runner = new VoiceActionRunner(VoiceControls::shared());
  return *runner;
}

std::string VoiceActionRunner::localizedString(std::string_view key, const std::optional<std::string>& locale) {
  return VoiceStrings::localized(key, locale);
}

std::string VoiceActionRunner::text(std::string_view key) const { return localizedString(key, commandLocale); }

// An id that is not in the list is returned as its own name, so a sentence never has a gap where
// the pill belongs.
std::string VoiceActionRunner::pillName(std::string_view id, Pills from) {
  for (const PillDefinition& d : from)
    if (d.id == id) return std::string(d.name);
  return std::string(id);
}

// False while no `commandLocale` is set; the sentences written directly in this file then come out
// in English.
bool VoiceActionRunner::answersFrench() const {
  return commandLocale && VoiceStrings::languageCode(*commandLocale) == "fr";
}

bool VoiceActionRunner::playerRunning() const {
  return controls.music->isMusicRunning() || controls.music->isSpotifyRunning();
}

bool VoiceActionRunner::isActive(const std::string& id) const { return controls.pills->activeIds().contains(id); }

// Four active pills are full: with three the test is false and a fourth may still be added.
// `handleAnswer` repeats this limit as `activeCount() <= 3`, so change both together.
bool VoiceActionRunner::slotsFull() const { return controls.pills->activeCount() > 3; }

// The text is copied out first because the question is moved into `pendingQuestion` on the next
// line. A question already waiting is replaced; there is room for one.
Result VoiceActionRunner::ask(PendingVoiceQuestion question) {
  std::string asked = question.text;
  pendingQuestion = std::move(question);
  return Result::question(std::move(asked));
}

// Each branch either calls `done` itself or hands it to the step that finishes later. Those later
// callbacks capture copies, since `intent` and `rawTranscript` are references that may be gone by
// then.
void VoiceActionRunner::run(const VoiceIntent& intent, Pills pills, const std::string& rawTranscript, Done done) {
  const auto say = [this](std::string_view key) { return text(key); };
  const auto about = [this](std::string_view key, std::vector<std::string> values, std::string fallback) {
    return VoiceStrings::filled(text(key), values, fallback);
  };
  const auto name = [pills](const std::string& id) { return pillName(id, pills); };
  MusicControlling& music = *controls.music;
  PillControlling& pillControl = *controls.pills;

  switch (intent.kind) {
    case Kind::musicPlay: {
      // Looks the text up when the callback runs, not now, so a change of answer language during a
      // launch is respected.
      const auto playing = [this, done] { done(Result::success(text("voice.music-playing"))); };
      // Without a named player, one that is already running is preferred; a launch happens only
      // when neither runs.
      if (!intent.target) {
        if (playerRunning()) {
          music.play();
          return done(Result::success(say("voice.music-playing")));
        }
        return music.launchAndPlay([this, done] { done(Result::success(text("voice.music-launch"))); });
      }
      if (*intent.target == MusicTarget::appleMusic) {
        if (music.isMusicRunning()) {
          music.play();
          return playing();
        }
        return music.launchAndPlay(playing);
      }
      if (music.isSpotifyRunning()) {
        music.play();
        return playing();
      }
      return music.launchSpotify(playing);
    }
    case Kind::musicPlaySearch: {
      const std::string query = intent.text;
      // Kept as a function value because it may run at once or only after the launch has finished.
      // It owns its copies of `query` and `done` for that reason.
      auto search = [this, query, done] {
        controls.music->playSearch(query, [this, query, done](bool found) {
          if (found) return done(Result::success(text("voice.music-playing")));
          // No direct hit still counts as success: the search is opened in the player and the
          // spoken text says so.
          controls.music->openSearch(query);
          done(Result::success(VoiceStrings::filled(text("voice.music-search-opened"), {query}, query)));
        });
      };
      if (!playerRunning()) return music.launchAndPlay(search);
      return search();
    }
    case Kind::musicPlayPlaylist: {
      // A blank name turns into a question. `handleAnswer` then comes back to this case with the
      // name it heard.
      if (VoiceText::trimmed(intent.text).empty()) {
        return done(ask(PendingVoiceQuestion{.kind = QKind::whichPlaylist, .text = say("voice.ask-which-playlist")}));
      }
      const std::string playlist = intent.text;
      auto play = [this, playlist, done] {
        controls.music->playPlaylist(playlist, [this, playlist, done](bool found) {
          if (found) return done(Result::success(text("voice.music-playing")));
          done(Result::failure(VoiceStrings::filled(text("voice.music-artist-err"), {playlist}, playlist)));
        });
      };
      if (!playerRunning()) return music.launchAndPlay(play);
      return play();
    }
    case Kind::musicSetVolume:
      if (!playerRunning()) return done(Result::failure(say("voice.no-music-app")));
      // Set after the player check, so a command that failed for want of a player leaves the flag
      // as it was.
      volumeCommandExecuted = true;
      music.setVolume(intent.volume);
      return done(Result::success(volumeSentence(say("voice.music-vol-set"), intent.volume)));
    case Kind::musicPause:
    case Kind::musicNext:
    case Kind::musicPrevious:
    case Kind::musicVolumeUp:
    case Kind::musicVolumeDown:
      // One check serves all five commands; the inner switch can then assume that a player is
      // running.
      if (!playerRunning()) return done(Result::failure(say("voice.no-music-app")));
      switch (intent.kind) {
        case Kind::musicPause: music.pause(); return done(Result::success(say("voice.music-paused")));
        case Kind::musicNext: music.nextTrack(); return done(Result::success(say("voice.music-next")));
        case Kind::musicPrevious: music.previousTrack(); return done(Result::success(say("voice.music-prev")));
        case Kind::musicVolumeUp:
          volumeCommandExecuted = true;
          music.volumeUp();
          return done(Result::success(say("voice.music-vol-up")));
        // Only `musicVolumeDown` can get here, the other four kinds being listed above.
        default:
          volumeCommandExecuted = true;
          music.volumeDown();
          return done(Result::success(say("voice.music-vol-down")));
      }
    case Kind::pillAdd:
      // Asking for a pill that is already shown is a success, and it must return here: the toggle
      // below would otherwise switch that pill off.
      if (isActive(intent.id)) return done(Result::success(say("voice.pill-already-active")));
      if (!slotsFull()) {
        pillControl.toggleIntegration(intent.id);
        return done(Result::success(about("voice.pill-added", {name(intent.id)}, name(intent.id))));
      }
      // All slots are taken, so the wanted id is parked in `value`. `handleAnswer` adds it once
      // the user has named a pill to give up.
      return done(ask(PendingVoiceQuestion{
          .kind = QKind::removeWhich, .value = intent.id, .text = say("voice.ask-which-remove")}));
    case Kind::pillAddMultiple: {
      std::vector<std::string> names;
      for (const std::string& id : intent.ids) {
        // The slots are checked again for each id. With three active and two new ids, the first
        // takes the last slot and the second is skipped, without a question. Only pills really
        // added are named in the answer.
        if (isActive(id) || slotsFull()) continue;
        pillControl.toggleIntegration(id);
        names.push_back(name(id));
      }
      if (names.empty()) return done(Result::failure(say("voice.unknown")));
      return done(Result::success(about("voice.pill-added", {joinedNames(names)}, joinedNames(names))));
    }
    case Kind::pillRemove:
      if (!isActive(intent.id)) return done(Result::failure(say("voice.pill-not-active")));
      pillControl.toggleIntegration(intent.id);
      return done(Result::success(about("voice.pill-removed", {name(intent.id)}, name(intent.id))));
    case Kind::pillRemoveMultiple: {
      std::vector<std::string> names;
      for (const std::string& id : intent.ids) {
        // Inactive ids are skipped because a toggle would add them; if none was active, the
        // command fails.
        if (!isActive(id)) continue;
        pillControl.toggleIntegration(id);
        names.push_back(name(id));
      }
      if (names.empty()) return done(Result::failure(say("voice.unknown")));
      return done(Result::success(about("voice.pill-removed", {joinedNames(names)}, joinedNames(names))));
    }
    case Kind::pillSetMain:
      pillControl.setMainPill(intent.id);
      return done(Result::success(about("voice.pill-main", {name(intent.id)}, name(intent.id))));
    case Kind::pillReplace: {
      // The old pill goes first, so its slot is free before the new one arrives. Each toggle has
      // its own check, since toggling a pill already in the wanted state would undo it.
      if (isActive(intent.oldId)) pillControl.toggleIntegration(intent.oldId);
      if (!isActive(intent.id)) pillControl.toggleIntegration(intent.id);
      const std::string a = name(intent.oldId), b = name(intent.id);
      return done(Result::success(about("voice.pill-replaced", {a, b}, a + " → " + b)));
    }
    case Kind::pillOnly: {
      // First pass switches off what is not wanted, the second switches on what is missing. With a
      // and b active and b and c asked for, a goes, b is untouched and c comes. The answer names b
      // and c alike.
      for (const std::string& id : pillControl.activeIds())
        if (std::find(intent.ids.begin(), intent.ids.end(), id) == intent.ids.end()) pillControl.toggleIntegration(id);
      std::vector<std::string> names;
      for (const std::string& id : intent.ids) {
        if (!isActive(id)) pillControl.toggleIntegration(id);
        names.push_back(name(id));
      }
      return done(Result::success(about("voice.pill-only", {joinedNames(names)}, joinedNames(names))));
    }
    case Kind::query:
      return info->answer(intent.topic, commandLocale, [this, done](std::string answer) {
        // An empty answer means there is nothing to say, so it is reported as a failure rather
        // than spoken as silence.
        if (answer.empty()) return done(Result::failure(text("voice.unknown")));
        done(Result::success(std::move(answer)));
      });
    case Kind::mail: return startMail(intent.mail, std::move(done));
    case Kind::openApp: return done(info->openApp(intent.text, commandLocale));
    case Kind::webSearch: return webSearch(intent.text, std::move(done));
    case Kind::unknown:
      // Follow-up answers run with an empty transcript; there is nothing to quote back then, so
      // the plain sentence is used.
      if (rawTranscript.empty()) return done(Result::failure(say("voice.unknown")));
      return done(Result::failure(about("voice.unknown-transcript", {rawTranscript}, rawTranscript)));
  }
}

// ---- follow-up questions

bool VoiceActionRunner::isNo(std::string_view text) { return containsPhrase(text, NO_WORDS); }

// A refusal wins over a yes word: "ok laisse" contains both "ok" and "laisse" and counts as no. A
// text with neither is no answer at all, which callers treat apart from a no.
bool VoiceActionRunner::isYes(std::string_view text) { return !isNo(text) && containsPhrase(text, YES_WORDS); }

// Tries the most reliable reading first: a full command ("enlève ..."), then the whole answer as a
// pill name, then fragments of it. Gives nothing when none of these names a pill.
std::optional<std::string> VoiceActionRunner::answerEntity(std::string_view answer, const std::set<std::string>& active,
                                                           Pills pills) {
  const VoiceIntent parsed = IntentParser::parse(answer, pills);
  if ((parsed.kind == Kind::pillAdd || parsed.kind == Kind::pillRemove) && !parsed.id.empty()) return parsed.id;
  if (parsed.kind == Kind::pillRemoveMultiple && !parsed.ids.empty()) return parsed.ids.front();
  const std::string normalised = IntentParser::normalise(answer);
  if (auto id = EntityResolver::resolve(normalised, pills)) return id;

  const auto words = VoiceWords::split(normalised);
  std::vector<std::string> found;
  // Longest fragments first, and the search stops at the first length that finds something. Five
  // words give three groups of three, then four pairs, then five single words. With no words `n`
  // starts at 0 and the loop is skipped, so the unsigned counter never wraps.
  for (std::size_t n = std::min<std::size_t>(3, words.size()); n >= 1 && found.empty(); --n) {
    for (std::size_t start = 0; start + n <= words.size(); ++start) {
      const std::string phrase = VoiceWords::join(words, start, start + n);
      // Fragments under three characters, such as "le" or "un", are too short to stand for a pill.
      if (VoiceText::length(phrase) < 3) continue;
      if (auto id = EntityResolver::resolve(phrase, pills);
          id && std::find(found.begin(), found.end(), *id) == found.end())
        found.push_back(*id);
    }
  }
  // When fragments name several pills, one that is active is chosen before the first one heard.
  // Ids found by the earlier steps return above without this preference.
  for (const std::string& id : found)
    if (active.contains(id)) return id;
  if (!found.empty()) return found.front();
  return std::nullopt;
}

// Repeats the question once. The copy keeps its kind, value and text, and `askedAgain` makes the
// next useless answer end in a failure with no question left waiting.
Result VoiceActionRunner::uselessAnswer(const PendingVoiceQuestion& pending) {
  if (pending.askedAgain) return Result::failure(text("voice.unknown"));
  PendingVoiceQuestion again = pending;
  again.askedAgain = true;
  return ask(std::move(again));
}

void VoiceActionRunner::handleAnswer(const std::string& answer, Pills pills, Done done) {
  if (!pendingQuestion) return done(Result::failure(text("voice.unknown")));
  const PendingVoiceQuestion pending = *pendingQuestion;
  // Cleared before any branch runs, because a branch may ask a new question; clearing afterwards
  // would wipe that one. The copy above keeps the old one readable.
  pendingQuestion.reset();
  // Mail steps leave before the blank test because silence has its own meaning there: no
  // attachment, or a cancelled mail.
  if (pending.kind == QKind::mailStep) return answerMail(pending.field, answer, pending, std::move(done));
  if (VoiceText::trimmedBlanks(answer).empty()) return done(Result::success(text("voice.question-cancelled")));

  switch (pending.kind) {
    case QKind::webQuery: return webSearch(answer, std::move(done));
    case QKind::whichPlaylist: {
      std::string playlist(VoiceText::trimmed(answer));
      // The user may answer with a whole command instead of a bare name; the name is then taken
      // from the parsed intent.
      const VoiceIntent parsed = IntentParser::parse(answer, pills);
      if (parsed.kind == Kind::musicPlayPlaylist && !parsed.text.empty()) playlist = parsed.text;
      // The lead is compared in lower case but cut from the original, so the name keeps its
      // capitals: "La playlist Jazz" loses 12 characters and leaves "Jazz".
      for (std::string_view lead : PLAYLIST_LEADS) {
        if (platform::text::lower(playlist).starts_with(lead))
          playlist = std::string(VoiceText::dropFirst(playlist, VoiceText::length(lead)));
      }
      return run(VoiceIntent::musicPlayPlaylist(playlist), pills, "", std::move(done));
    }
    case QKind::switchLanguage:
      if (isYes(answer)) {
        if (controls.onLanguageSwitch) controls.onLanguageSwitch(pending.value);
        // Any value other than "fr" selects English. The confirmation is already given in the new
        // language.
        const bool french = pending.value == "fr";
        commandLocale = french ? "fr-FR" : "en-US";
        return done(Result::success(french ? "D'accord, je te réponds en français maintenant."
                                           : "Sure, I'll answer in English from now on."));
      }
      if (isNo(answer)) {
        return done(Result::success(answersFrench() ? "OK, je continue en français."
                                                    : "Okay, I'll keep answering in English."));
      }
      return done(uselessAnswer(pending));
    case QKind::whichPill:
    case QKind::removeWhich: {
      const auto named = answerEntity(answer, controls.pills->activeIds(), pills);
      if (!named) return done(uselessAnswer(pending));
      if (pending.kind == QKind::whichPill) {
        // Goes back through `run` so the usual checks apply again. Adding a pill while four are
        // active therefore leads on to the question of which one to remove.
        return run(VoiceIntent::pill(pending.add ? Kind::pillAdd : Kind::pillRemove, *named), pills, "",
                   std::move(done));
      }
      if (isActive(*named)) controls.pills->toggleIntegration(*named);
      // The count is read after the removal: four active minus the named one is three, which
      // leaves room for the parked pill.
      if (!isActive(pending.value) && controls.pills->activeCount() <= 3)
        controls.pills->toggleIntegration(pending.value);
      const std::string a = pillName(*named, pills), b = pillName(pending.value, pills);
      return done(Result::success(VoiceStrings::filled(text("voice.pill-replaced"), {a, b}, a + " → " + b)));
    }
    // Already handled before the switch; listed so that every kind has a case.
    case QKind::mailStep: break;
  }
  done(Result::failure(text("voice.unknown")));
}

// For a command that has a verb but names no pill. A result here has also stored its question, so
// the next answer belongs to `handleAnswer`; without such a verb nothing is stored.
std::optional<Result> VoiceActionRunner::askIfIncomplete(std::string_view transcript) {
  const auto words = VoiceWords::split(IntentParser::normalise(transcript));
  const auto shares = [&](std::span<const std::string_view> set) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return VoiceWords::in(set, w); });
  };
  // Removal is tested first, so a sentence holding verbs of both sorts asks which pill to remove.
  if (shares(REMOVE_WORDS)) {
    return ask(PendingVoiceQuestion{.kind = QKind::whichPill, .add = false, .text = text("voice.ask-which-pill-remove")});
  }
  if (shares(ADD_WORDS)) {
    return ask(PendingVoiceQuestion{.kind = QKind::whichPill, .add = true, .text = text("voice.ask-which-pill-add")});
  }
  return std::nullopt;
}

// The question is put in the language in use now, not the offered one, and replaces any question
// already waiting. It returns plain text for the caller to speak, while `value` keeps the offered
// language for the yes.
std::string VoiceActionRunner::offerLanguageSwitch(const std::string& to) {
  const bool currentFrench = answersFrench();
  std::string question;
  if (to == "fr") {
    question = currentFrench ? "Tu veux que je te réponde en français ?"
                             : "By the way, you're speaking French. Want me to answer in French?";
  } else {
    question = currentFrench ? "Au fait, tu me parles en anglais. Tu veux que je te réponde en anglais ?"
                             : "Want me to answer in English?";
  }
  pendingQuestion = PendingVoiceQuestion{.kind = QKind::switchLanguage, .value = to, .text = question};
  return question;
}

// ---- the mail conversation

std::string VoiceActionRunner::inLanguage(std::string_view french, std::string_view english) const {
  return std::string(answersFrench() ? french : english);
}

// Clears everything left from an earlier mail. `continueMail` keeps the address and file after
// showing the card, so without this the new mail would inherit them.
void VoiceActionRunner::startMail(MailRequest request, Done done) {
  mail = std::move(request);
  mailAddress.reset();
  mailFile.reset();
  mailAttachmentAsked = false;
  continueMail(std::move(done));
}

// Works as a loop over the missing pieces: each call starts at the top, stops at the first gap,
// and is called again once that gap is filled. The order is address, named file, subject, body,
// attachment, then the card. A mail with recipient and subject given therefore asks for the body
// first.
void VoiceActionRunner::continueMail(Done done) {
  if (!mail) return done(Result::failure(text("voice.unknown")));
  const auto askMail = [this](MailField field, std::string question, bool again = false) {
    return ask(PendingVoiceQuestion{.kind = QKind::mailStep, .field = field, .text = std::move(question), .askedAgain = again});
  };

  if (!mailAddress) {
    const std::string spoken(VoiceText::trimmedBlanks(mail->recipient));
    if (spoken.empty()) {
      return done(askMail(MailField::recipient,
                          inLanguage("À qui j'envoie le mail ? Dis son nom ou son adresse.",
                                       "Who should I send it to? Say a name or an email address.")));
    }
    return info->resolveEmail(spoken, [this, spoken, done, askMail](std::optional<std::string> address) {
      if (!address) {
        // The name that failed is dropped, so if the conversation resumes by another way, such as
        // a dropped file, it asks for a recipient instead of looking up the same name again.
        // `mail` is tested because it may have been cancelled during the wait.
        if (mail) mail->recipient.clear();
        return done(askMail(MailField::recipient,
                            answersFrench() ? "Je ne trouve pas " + spoken + " dans tes contacts. Dis-moi son adresse mail."
                                            : "I can't find " + spoken + " in your contacts. What's the email address?"));
      }
      mailAddress = std::move(*address);
      continueMail(done);
    });
  }

  // The name is cleared before the lookup, so it is tried once. The attachment also counts as
  // asked, whether or not the file is found, which spares the user the general question further
  // down.
  if (mail->file && !mailFile) {
    mailAttachmentAsked = true;
    const std::string name = *mail->file;
    mail->file.reset();
    if (auto found = info->findFile(name, mail->folder)) {
      mailFile = std::move(*found);
    } else {
      return done(askMail(MailField::attachment,
                          answersFrench() ? "Je ne trouve pas « " + name + " ». Glisse-le sur le notch, ou dis non."
                                          : "I can't find “" + name + "”. Drop it on the notch, or say no."));
    }
  }

  // Tests whether a subject was given at all; one that is present but empty passes and is not
  // asked for again.
  if (!mail->subject) return done(askMail(MailField::subject, inLanguage("Quel est l'objet ?", "What's the subject?")));

  if (!mail->body) {
    if (!mail->instruction) {
      return done(askMail(MailField::body, inLanguage("Qu'est-ce que je lui dis ? Je l'écris pour toi.",
                                                        "What should the email say? I'll write it for you.")));
    }
    const std::string instruction = *mail->instruction;
    return info->draftBody(mail->recipient, instruction, [this, instruction, done](std::optional<std::string> body) {
      // Without a draft, a simple mail is built from the instruction. The body is thus set either
      // way and the next pass goes beyond this step instead of drafting again.
      if (mail) mail->body = body ? std::move(*body) : VoiceQuery::simpleMail(instruction);
      continueMail(done);
    });
  }

  if (!mailAttachmentAsked) {
    // Marked before the answer comes, so a "no" leads straight on to the card.
    mailAttachmentAsked = true;
    return done(askMail(MailField::attachment, inLanguage("Une pièce jointe ? Glisse-la sur le notch, ou dis non.",
                                                            "Any attachment? Drop it on the notch, or say no.")));
  }

  info->showMailCard(*mailAddress, *mail->subject, *mail->body, mailFile);
  // The mail is over once the card is shown; the user sends it from there. `mailFile` stays
  // because the sentence below still needs its name.
  mail.reset();
  std::string with;
  if (mailFile) with = (answersFrench() ? " avec " : " with ") + mailFile->filename().string();
  done(Result::success(answersFrench() ? "Voilà ton mail" + with + ". Relis-le et clique sur Envoyer."
                                       : "Here's your email" + with + ". Check it and click Send."));
}

void VoiceActionRunner::answerMail(MailField field, const std::string& answer, const PendingVoiceQuestion& pending,
                                   Done done) {
  if (!mail) return done(Result::failure(text("voice.unknown")));
  const std::string heard = VoiceQuery::collapseRepeat(VoiceText::trimmed(answer));
  // Takes `done` by reference, which holds only because it is called before this method returns
  // and before `done` is moved on.
  const auto cancel = [this, &done] {
    mail.reset();
    done(Result::success(inLanguage("OK, j'annule le mail.", "Okay, I cancelled the email.")));
  };
  // Silence at the attachment step means no file; at any other step it cancels the mail.
  if (heard.empty()) {
    if (field == MailField::attachment) return continueMail(std::move(done));
    return cancel();
  }
  // Checked before the field is looked at, so these phrases cancel at every step and "stop" cannot
  // be used as a subject.
  if (VoiceWords::in(CANCEL_PHRASES, IntentParser::normalise(heard))) return cancel();

  switch (field) {
    case MailField::recipient:
      mail->recipient = VoiceQuery::recipientAnswer(heard);
      // The address belonged to the previous name; clearing it makes `continueMail` look up the
      // new one.
      mailAddress.reset();
      break;
    case MailField::subject: mail->subject = VoiceQuery::subjectAnswer(heard); break;
    case MailField::body: {
      // The answer is either the text itself or a description of what to write. With only an
      // instruction set, `continueMail` has the body drafted from it.
      auto parts = VoiceQuery::bodyAnswer(heard);
      mail->body = std::move(parts.body);
      mail->instruction = std::move(parts.instruction);
      break;
    }
    case MailField::attachment: {
      // A refusal, or an answer without a file name, leaves the mail as it is and moves on.
      if (isNo(heard)) break;
      const auto name = VoiceQuery::attachmentAnswer(heard);
      if (!name) break;
      if (auto found = info->findFile(*name, std::nullopt)) {
        mailFile = std::move(*found);
      } else if (!pending.askedAgain) {
        return done(ask(PendingVoiceQuestion{
            .kind = QKind::mailStep,
            .field = MailField::attachment,
            .text = answersFrench() ? "Je ne trouve pas « " + *name + " ». Glisse-le sur le notch, ou dis non."
                                    : "I can't find “" + *name + "”. Drop it on the notch, or say no.",
            .askedAgain = true}));
      }
      break;
    }
  }
  continueMail(std::move(done));
}

// The drop itself answers the attachment question, whatever step the mail is at. If the subject
// was being asked, the file is kept and the subject is asked again; with no mail under way the
// result is a failure.
void VoiceActionRunner::attachDroppedFile(const std::filesystem::path& file, Done done) {
  pendingQuestion.reset();
  mailFile = file;
  mailAttachmentAsked = true;
  continueMail(std::move(done));
}

// ---- web answers

void VoiceActionRunner::webSearch(const std::string& query, Done done) {
  if (!info->webSearchEnabled() || !info->hasWebKey()) {
    // Tells the two obstacles apart. A missing key is reported first, even when the setting is off
    // too, as the setting alone would not help.
    if (info->hasWebKey()) {
      return done(Result::failure(inLanguage("La recherche web est coupée. Active-la dans Réglages, Voix.",
                                               "Web search is off. Turn it on in Settings, Voice.")));
    }
    return done(Result::failure(inLanguage(
        "Pour chercher sur internet, ajoute ta clé API Anthropic dans Réglages, puis active la recherche web dans Voix.",
        "To search the web, add your Anthropic API key in Settings, then turn on web search in Voice.")));
  }
  const std::string question(VoiceText::trimmed(query));
  // A blank query becomes a question, and the answer comes back here through `handleAnswer`.
  if (question.empty()) {
    return done(ask(PendingVoiceQuestion{.kind = QKind::webQuery,
                                         .text = inLanguage("Qu'est-ce que je cherche ?", "What should I look up?")}));
  }
  info->webAnswer(question, webHistory, answersFrench(), [this, question, done](std::optional<std::string> answer) {
    // Returns before the history is touched, so a failed search leaves no turn behind for later
    // questions.
    if (!answer || answer->empty()) {
      return done(Result::failure(inLanguage("Je n'arrive pas à chercher sur internet là, réessaie dans un instant.",
                                               "I can't reach the web right now, try again in a moment.")));
    }
    // The answer is copied into the history before the last line moves it away.
    webHistory.push_back(VoiceWebTurn{question, *answer});
    // Drops the oldest turns beyond six: a seventh entry makes the range one long and removes the
    // first.
    if (webHistory.size() > 6) webHistory.erase(webHistory.begin(), webHistory.end() - 6);
    done(Result::success(std::move(*answer)));
  });
}

// ---- the inert info's one live step

void NullInfo::resolveEmail(const std::string& spoken, std::function<void(std::optional<std::string>)> done) {
  // Works from the spoken text alone, with no contacts. It calls back before returning, so
  // `continueMail` is entered again from within its own call.
  done(VoiceQuery::spokenEmail(spoken));
}

}  // namespace pemma
