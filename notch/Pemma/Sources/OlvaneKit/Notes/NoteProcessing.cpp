// What happens to a recording after its stop: both channels recognised
// with word times, the others' echo taken out of the microphone, lines
// built per speaker, the note saved ready and its audio deleted; then
// Claude's corrections and the summary, and the pill's announcement.

#include <OlvaneKit/Notes/NoteTaker.hpp>

#include <algorithm>
#include <map>
#include <memory>

#include <platform/lang.hpp>

#include <OlvaneKit/Notes/NoteBuilder.hpp>
#include <OlvaneKit/Notes/NoteClaude.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>

namespace pemma {

namespace fs = std::filesystem;
using platform::lang::tr;

namespace {

// Compared with the recognised words of system.wav. Below this count the system sound is not
// treated as other people talking, and neither echo removal nor its speaker separation is run.
constexpr std::size_t CALL_WORDS = 5;   // system words that make a call
constexpr std::size_t ROOM_WORDS = 20;  // microphone words worth separating
constexpr double ECHO_WINDOW = 1.2;
constexpr std::int64_t ECHO_RUN = 3;

/// What the background part of the processing gives back.
struct Transcribed {
  // Looked at after stopped, which takes precedence.
  std::string error;  ///< empty on success
  bool stopped = false;  ///< the program is quitting: the note waits for the next start
  NoteBuilder::Built built;
  std::optional<std::string> echoLine;
};

// Does the slow work without touching any note, so it can run away from the main thread; results
// and failures alike travel in the returned value. The word counts choose the path: 5 or more
// system words make a call, otherwise 20 or more microphone words make a room, otherwise the lines
// are built without separating voices. With 4 system and 30 microphone words it is a room.
Transcribed transcribe(const fs::path& folder, const NoteTakerServices& services, const std::string& meName) {
  Transcribed out;
  const fs::path mic = folder / "mic.wav", sys = folder / "system.wav";
  std::error_code ec;
  // The microphone file is required, while a missing system.wav further down merely leaves others
  // empty.
  if (!fs::exists(mic, ec)) {
    out.error = NoteTexts::noAudio();
    return out;
  }
  // A recogniser that was never provided is turned into the same kind of failure as one that could
  // not be made, so a single check handles both.
  auto asr = services.recogniser ? services.recogniser()
                                 : std::expected<std::shared_ptr<SpeechRecogniser>, std::string>(
                                       std::unexpected(std::string("no speech recogniser")));
  if (!asr) {
    out.error = asr.error();
    return out;
  }
  const auto stopped = [&] { return services.stopping && services.stopping(); };
  auto mine = NoteTaker::words(mic, **asr, services.stopping);
  // Asked before looking at the result, because the recognition was given the same stopping
  // callback: once the program is quitting, its words or its error must not be taken as final and
  // mark the note failed.
  if (stopped()) {
    out.stopped = true;
    return out;
  }
  if (!mine) {
    out.error = mine.error();
    return out;
  }
  std::vector<TimedWord> others;
  if (fs::exists(sys, ec)) {
    auto heard = NoteTaker::words(sys, **asr, services.stopping);
    if (stopped()) {
      out.stopped = true;
      return out;
    }
    if (!heard) {
      out.error = heard.error();
      return out;
    }
    others = std::move(*heard);
  }
  // Without a diarizer the answer is an empty list of turns, not an error, so a transcript is
  // still built.
  const auto diarize = [&](const fs::path& file) -> std::expected<std::vector<SpeakerTurn>, std::string> {
    if (!services.diarize) return std::vector<SpeakerTurn>{};
    return services.diarize(file);
  };
  const NoteBuilder::PersonName person = NoteTexts::personName;
  if (others.size() >= CALL_WORDS) {
    // Echo is removed in two passes: first by comparing the loudness levels of both recordings,
    // then by matching the remaining words against what the others said. The second pass works on
    // the result of the first.
    auto cleaned = NoteEcho::removing(*mine, NoteTaker::levels(mic), NoteTaker::levels(sys)).words;
    cleaned = NoteBuilder::removingEchoWords(cleaned, others, ECHO_WINDOW, ECHO_RUN);
    // Counts both passes together: 200 microphone words with 150 left are logged as 50 of 200.
    out.echoLine = "[Notetaker] echo: " + std::to_string(mine->size() - cleaned.size()) + " of " +
                   std::to_string(mine->size()) + " microphone words were the others";
    auto turns = diarize(sys);
    if (!turns) {
      out.error = turns.error();
      return out;
    }
    out.built = NoteBuilder::build(cleaned, others, NoteBuilder::mergingFragments(*turns), meName, person);
  } else if (mine->size() >= ROOM_WORDS) {
    auto turns = diarize(mic);
    if (!turns) {
      out.error = turns.error();
      return out;
    }
    // Voices are counted after merging fragments, so stray pieces that the merge absorbs do not
    // turn one person into a room. With a single voice the turns are dropped and the words go
    // through build like an ordinary recording.
    const auto merged = NoteBuilder::mergingFragments(*turns);
    std::vector<std::string> voices;
    for (const SpeakerTurn& t : merged)
      if (std::find(voices.begin(), voices.end(), t.speaker) == voices.end()) voices.push_back(t.speaker);
    out.built = voices.size() > 1 ? NoteBuilder::buildRoom(*mine, merged, person)
                                  : NoteBuilder::build(*mine, {}, {}, meName, person);
  } else {
    // The few system words, at most four, are still handed over here rather than discarded.
    out.built = NoteBuilder::build(*mine, others, {}, meName, person);
  }
  return out;
}

}  // namespace

std::string NoteTexts::me() { return std::string(tr("Me", "Yo")); }

std::string NoteTexts::ready(const std::string& title) {
  return std::string(tr("Note ready: ", "Nota lista: ")) + title;
}

// Handles the notes one after another: the callback of each one starts the rest. An id that is
// unknown or already being worked on calls back at once and the chain continues, but a stopped run
// never calls back, so nothing further is started while quitting.
void NoteTaker::processAll(std::vector<Uuid> ids) {
  if (ids.empty()) return;
  const Uuid first = ids.front();
  ids.erase(ids.begin());
  process(first, [this, rest = std::move(ids)]() mutable { processAll(std::move(rest)); });
}

// Runs transcribe through the background service when there is one, then afterwards on the main
// thread, where notes are changed: save, delete audio, correct, summarize, announce. The done
// callback runs on success and on failure, but not when the run was stopped.
void NoteTaker::process(const Uuid& id, std::function<void()> done) {
  const auto finish = [done] {
    if (done) done();
  };
  auto found = note(id);
  // An id in working_ is being processed already; a second run would compete for the same
  // recordings.
  if (!found || working_.count(id)) return finish();
  working_.insert(id);
  const std::string keptTitle = found->title;
  const fs::path folder = folder_ / id.text();
  // Shared by the two closures: work fills it in, and afterwards reads it once work has finished.
  auto result = std::make_shared<Transcribed>();
  const auto afterwards = [this, id, folder, keptTitle, result, finish] {
    if (result->stopped) {
      // Left as it is on disk: processing, with both recordings.
      if (services_.log) services_.log("[Notetaker] processing stopped; it resumes at the next start");
      working_.erase(id);
      return;
    }
    if (!result->error.empty()) {
      if (services_.log) services_.log("[Notetaker] transcript failed: " + result->error);
      // Fetched again instead of reusing found, because the note may have been edited or removed
      // during the long recognition. The same goes for the lookups below.
      if (auto n = note(id)) {
        n->status = NoteStatus::failed;
        n->error = result->error;
        replace(*n);
      }
      working_.erase(id);
      return finish();
    }
    if (result->echoLine && services_.log) services_.log(*result->echoLine);
    auto n = note(id);
    if (!n) {
      working_.erase(id);
      return finish();
    }
    n->speakers = result->built.speakers;
    n->lines = result->built.lines;
    n->status = NoteStatus::ready;
    n->error.reset();
    // The save must succeed before the audio is removed, since until then the recordings are the
    // sole source of the transcript.
    if (auto saved = replace(*n); !saved) {
      // Nothing on disk holds the transcript: the recordings stay, the note
      // on disk stays unprocessed for the next start, and the pill says so.
      n->status = NoteStatus::failed;
      n->error = NoteTexts::notSaved(saved.error());
      // Changes the copy in memory directly; going through replace would attempt the save that has
      // just failed.
      if (auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& x) { return x.id == id; }); it != notes_.end())
        *it = *n;
      if (services_.announce) services_.announce("exclamationmark.circle.fill", "#FF6B6B", *n->error, 8);
      working_.erase(id);
      return finish();
    }
    // With an error code the removal does not throw, and a file that cannot be deleted does not
    // spoil a finished note.
    std::error_code ignored;
    fs::remove(folder / "mic.wav", ignored);
    fs::remove(folder / "system.wav", ignored);
    if (services_.log)
      services_.log("[Notetaker] transcript: " + std::to_string(n->lines.size()) + " lines, " +
                    std::to_string(n->speakers.size()) + " speakers");
    const bool hasLines = !n->lines.empty();
    const auto announceReady = [this, id, keptTitle, finish] {
      // Read again at the end because the summary may have given the note a new title; the title
      // from the start is used if the note has gone.
      auto now = note(id);
      if (services_.announce)
        services_.announce("checkmark.circle.fill", "#34D399", NoteTexts::ready(now ? now->title : keptTitle), 12);
      working_.erase(id);
      finish();
    };
    const auto summary = [this, id, hasLines, announceReady] {
      if (summaryEngine() != NoteSummaryEngine::off && hasLines) summarize(id, announceReady);
      else announceReady();
    };
    // Correction comes before the summary, so that Claude summarizes the corrected words. Both
    // steps call on even when they do nothing, so the announcement is reached either way.
    if (summaryEngine() == NoteSummaryEngine::claude && hasLines) correct(id, summary);
    else summary();
  };
  auto work = [this, folder, result, afterwards] {
    *result = transcribe(folder, services_, NoteTexts::me());
    if (services_.onMain) services_.onMain(afterwards);
    else afterwards();
  };
  if (services_.background) services_.background(work);
  else work();
}

// Leaves the note untouched and still calls done when there are no lines, another engine is
// chosen, the key is absent or empty, or no sender is provided.
void NoteTaker::summarize(const Uuid& id, std::function<void()> done) {
  const auto finish = [done] {
    if (done) done();
  };
  auto n = note(id);
  if (!n || n->lines.empty()) return finish();
  std::optional<std::string> key;
  if (summaryEngine() == NoteSummaryEngine::claude && services_.anthropicKey) key = services_.anthropicKey();
  // No on-device model here: the "apple" engine gives no answer, like "off".
  if (summaryEngine() != NoteSummaryEngine::claude || !key || key->empty() || !services_.claude) return finish();
  working_.insert(id);
  const std::string model = NoteClaude::modelOr(services_.claudeModel ? services_.claudeModel() : "");
  services_.claude(std::string(NoteClaude::summaryInstructions()),
                   NoteClaude::summaryUser(NoteBuilder::plainTranscript(*n)), model, NoteClaude::SUMMARY_TOKENS,
                   [this, id, finish](std::optional<std::string> answer) {
                     if (answer)
                       if (auto now = note(id)) {
                         // Applied to the note as it is now, not to the copy the question was
                         // built from, so changes made while waiting are kept.
                         NoteClaude::applySummary(*now, *answer);
                         replace(*now);
                       }
                     working_.erase(id);
                     finish();
                   });
}

// Asks about the transcript batch by batch, collects the answers, and applies them in one go at
// the end. A batch without a usable reply is skipped and its lines stay as heard.
void NoteTaker::correct(const Uuid& id, std::function<void()> done) {
  const auto finish = [done] {
    if (done) done();
  };
  if (summaryEngine() != NoteSummaryEngine::claude) return finish();
  auto starting = note(id);
  if (!starting || starting->lines.empty()) return finish();
  const std::optional<std::string> key = services_.anthropicKey ? services_.anthropicKey() : std::nullopt;
  if (!key || key->empty() || !services_.claude) return finish();
  working_.insert(id);
  // Outlives this call, as the answers may arrive much later. The copy in starting fixes the line
  // numbers used in the questions.
  struct Run {
    Note starting;
    std::string model;
    std::vector<std::string> vocabulary;
    std::vector<std::pair<std::size_t, std::size_t>> batches;
    std::size_t next = 0;
    NoteClaude::Correction collected;
  };
  auto run = std::make_shared<Run>();
  run->starting = *starting;
  run->model = NoteClaude::modelOr(services_.claudeModel ? services_.claudeModel() : "");
  run->vocabulary =
      NoteClaude::mergedVocabulary(vocabulary_, services_.dictationWords ? services_.dictationWords() : std::vector<std::string>{});
  // With lines of 1000 words and a limit of 2500, the first batch closes at the third line and is
  // the range 0 to 3, end excluded.
  run->batches = NoteClaude::batches(run->starting.lines, NoteClaude::BATCH_WORDS);
  // The function refers to itself through a weak pointer, since a strong one would form a cycle
  // and never be freed. The pending answer's callback holds the strong reference that keeps it
  // alive between batches.
  auto step = std::make_shared<std::function<void()>>();
  *step = [this, id, run, finish, weak = std::weak_ptr<std::function<void()>>(step)]() {
    if (run->next < run->batches.size()) {
      // Advanced before sending, so an answer delivered inside the call already finds the next
      // batch.
      const auto range = run->batches[run->next++];
      auto self = weak.lock();  // held by the question until it is answered
      services_.claude(std::string(NoteClaude::correctionInstructions()),
                       NoteClaude::correctionUser(run->vocabulary, run->starting, range), run->model,
                       NoteClaude::CORRECTION_TOKENS, [run, range, self](std::optional<std::string> reply) {
                         if (reply)
                           if (auto c = NoteClaude::parseCorrection(*reply)) {
                             // Numbers run over the whole note, so a batch of 40 to 75 accepts 40
                             // through 74. Dropping the others also keeps the indexing at the end
                             // within the lines.
                             for (const auto& [n, text] : c->lines)
                               if (n >= std::int64_t(range.first) && n < std::int64_t(range.second))
                                 run->collected.lines[n] = text;
                             // With emplace the first batch to name a speaker wins; later answers
                             // do not rename them.
                             for (const auto& [label, name] : c->speakers) run->collected.speakers.emplace(label, name);
                           }
                         (*self)();
                       });
      return;
    }
    auto current = note(id);
    // The collected numbers are positions, so they mean nothing if lines were added, removed or
    // reordered meanwhile; in that case the whole correction is dropped.
    const auto sameLines = [&] {
      if (current->lines.size() != run->starting.lines.size()) return false;
      for (std::size_t i = 0; i < current->lines.size(); ++i)
        if (current->lines[i].id != run->starting.lines[i].id) return false;
      return true;
    };
    if (current && sameLines()) {
      NoteClaude::Correction kept;
      kept.speakers = run->collected.speakers;
      // A line whose text was changed while Claude was answering keeps that change, and its
      // correction is left out.
      for (const auto& [n, text] : run->collected.lines)
        if (current->lines[std::size_t(n)].text == run->starting.lines[std::size_t(n)].text) kept.lines[n] = text;
      auto applied = NoteClaude::applying(kept, *current, NoteTexts::personName);
      replace(applied.note);
      if (services_.log)
        services_.log("[Notetaker] correction: " + std::to_string(applied.fixed) + " of " +
                      std::to_string(run->starting.lines.size()) + " lines fixed");
    }
    working_.erase(id);
    finish();
  };
  (*step)();
}

}  // namespace pemma
