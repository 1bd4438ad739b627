/*
 * Wires the note taker to the program: `taker` fills a table of services whose callbacks reach the
 * settings, the keychain, the pill, the sound server and Claude, and builds the taker from it
 * once. Slow work goes to `workers_` and its results come back through `queue_`, so the taker's
 * state is touched from the main queue. While a call records, `livePass` takes the two channels in
 * turn and then schedules the next round. The callbacks hold `this`, so the workers have to be
 * joined before this object's parts go.
 */
#include "ProgramNotes.hpp"

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowSettings.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/NoteClaude.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>
#include <Pemma/Notes/NoteClaudeClient.hpp>
#include <Pemma/Notes/PulseCapture.hpp>
#include <Pemma/Notes/SphinxSpeech.hpp>

namespace pemma {

ProgramNotes::ProgramNotes(MainQueue& queue, Defaults& defaults, AppState& state)
    : queue_(queue), defaults_(defaults), state_(state) {}

ProgramNotes::~ProgramNotes() = default;

NoteTaker& ProgramNotes::taker() {
  if (taker_) return *taker_;
  // Has to come before the services are used: they reach the speech model through
  // `Parakeet::shared()`. A backend that was set earlier stays.
  Parakeet::installUnlessSet(sphinxSpeechBackend());
  NoteTakerServices s;
  s.speechState = [] { return Parakeet::shared().state(); };
  s.microphoneAllowed = [] { return true; };  // no permission prompt on this computer
  s.now = [] { return std::chrono::system_clock::now(); };
  // An application without a name counts as none, so the taker is not handed an empty string.
  s.frontApp = [this]() -> std::optional<std::string> {
    if (state_.lastExternalApp && !state_.lastExternalApp->name.empty()) return state_.lastExternalApp->name;
    return std::nullopt;
  };
  s.log = [](const std::string& line) { appendAppLog("lk.log", line); };
  s.startRecording = [this](const std::filesystem::path& folder) {
    // Both failure callbacks below arrive on other threads, the loss on PulseAudio's loop thread,
    // where the library forbids taking the loop lock that stopping a capture needs. They therefore
    // post to the main queue and look at the taker again there, since the call may have ended in
    // between.
    MainQueue* queue = &queue_;
    return startPulseRecording(folder, [](const std::string& line) { appendAppLog("lk.log", line); },
                               [this, queue] {
                                 // The sound server went away: the note keeps what was recorded.
                                 queue->post([this] {
                                   if (taker_ && taker_->isRecording()) {
                                     appendAppLog("lk.log", "[Notetaker] the sound server went away; the call ends here");
                                     toggleCallRecording();
                                   }
                                 });
                               },
                               [this, queue](const std::string& why) {
                                 // A file the disk refuses: the call stops with what it holds.
                                 queue->post([this, why] {
                                   if (taker_) taker_->stopAfterWriteFailure(why);
                                 });
                               });
  };
  // The pill, the listener and the menu entry hear of a change in this order; a start time means
  // recording, none means it ended.
  s.setPillNote = [this](std::optional<Instant> start) {
    if (pill.setNote) pill.setNote(start);
    if (recordingChanged) recordingChanged(start.has_value());
    updateRecordEntry();
  };
  s.announce = [this](std::string_view symbol, std::string_view tint, const std::string& text, double seconds) {
    if (pill.announce) pill.announce(symbol, tint, text, seconds);
  };
  s.play = [](std::string_view name) { SoundEngine::shared().play(name); };
  s.firstUseNotice = [this] {
    if (takeFirstRecordingNotice(defaults_) && pill.announce)
      pill.announce("exclamationmark.bubble.fill", "#FFB020", NoteTexts::recordingNotice(), 10);
  };
  s.onMain = [this](std::function<void()> step) { queue_.post(std::move(step)); };
  s.background = [this](std::function<void()> work) { workers_.run("tarnwick-notes", std::move(work)); };
  s.stopping = [this] { return workers_.stopping().load(); };
  s.recogniser = [] { return Parakeet::shared().manager(); };
  s.diarize = [](const std::filesystem::path&) -> std::expected<std::vector<SpeakerTurn>, std::string> {
    // Nothing here separates voices: one turn over the file, so every other
    // voice is one person and a room is the user's own lines.
    return std::vector<SpeakerTurn>{{"S1", 0, 1e9, {}}};
  };
  s.anthropicKey = [] { return KeychainStore::shared().value(std::string(NoteClaude::KEY_ACCOUNT)); };
  s.claudeModel = [this] { return defaults_.stringValue("claudeModel").value_or(""); };
  s.dictationWords = [] { return FlowStore::shared().words(); };
  s.claude = [this](std::string system, std::string user, std::string model, std::int64_t maxTokens,
                    std::function<void(std::optional<std::string>)> done) {
    // The key is read anew for each question, so a changed key holds from the next one; a missing
    // key is passed on as an empty string.
    const auto key = KeychainStore::shared().value(std::string(NoteClaude::KEY_ACCOUNT)).value_or("");
    NoteClaudeClient::ask(workers_, queue_, key, std::move(system), std::move(user), std::move(model), maxTokens, std::move(done));
  };
  taker_ = std::make_unique<NoteTaker>(NoteTaker::defaultFolder(), defaults_, std::move(s));
  return *taker_;
}

void ProgramNotes::scheduleLive() {
  // At most one round is pending or running. If a call stops and another starts before the pending
  // pass runs, that pass simply serves the new call.
  if (liveScheduled_) return;
  liveScheduled_ = true;
  queue_.after(1.0, [this] { livePass(0); });
}

// One step of a round, on the main queue: channel 0, then 1, then 2, which closes the round. When
// the recording has ended, the step clears the flag and the chain stops by itself.
void ProgramNotes::livePass(int channel) {
  if (!taker_ || !taker_->isRecording()) {
    liveScheduled_ = false;
    return;
  }
  if (channel > 1) {
    // Cleared first, or `scheduleLive` would take the round as still running and return. The
    // second's pause starts after both channels are done, so slow transcription spaces the rounds
    // out instead of piling them up.
    liveScheduled_ = false;
    scheduleLive();
    return;
  }
  auto chunk = taker_->cutLive(channel);
  // A channel with nothing to cut costs no worker; the next one is tried at once.
  if (!chunk) return livePass(channel + 1);
  // One transcription at a time, off the main thread; the next channel waits for it.
  auto cut = std::make_shared<NoteLive::Chunk>(std::move(*chunk));
  workers_.run("tarnwick-live", [this, channel, cut] {
    auto heard = Parakeet::shared().transcribeWithTimings(cut->samples);
    queue_.post([this, channel, cut, heard = std::move(heard)] {
      // The taker is checked again because time has passed since the cut. A failed transcription
      // drops its line, yet the round goes on.
      if (heard && taker_) taker_->addLiveLine(channel, *cut, heard->text);
      livePass(channel + 1);
    });
  });
}

void ProgramNotes::toggleCallRecording() {
  NoteTaker& t = taker();
  // Stopping leaves the live chain alone; its next pass notices.
  if (t.isRecording()) {
    t.stop();
    return;
  }
  t.toggleFromPill();
  // The start can fail, so the live rounds begin only if a recording is really running.
  if (t.isRecording()) scheduleLive();
}

void ProgramNotes::updateRecordEntry() {
  if (!recordEntry) return;
  const bool recording = taker_ && taker_->isRecording();
  // Before the pill is lent, the stored dictation switch says whether it will show.
  const bool pillOffers = pill.offersNotes ? pill.offersNotes() : FlowDictationSettings::read(defaults_).isEnabled;
  // Undocked, with no call running and a pill that offers notes, this gives false || false ||
  // !true, so the entry is hidden; once a call records it shows.
  recordEntry(recording, docked || recording || !pillOffers);
}

void ProgramNotes::shutdown() {
  // The recording ends first, while the workers still exist; the join then waits for the work in
  // flight.
  if (taker_) taker_->shutdown();
  workers_.stopAndJoin();
}

}  // namespace pemma
