#pragma once
// The note taker as the program runs it: made when first needed (the
// tray's menu, the call-recording toggle, the pill, the shut-down), with
// PulseAudio for the two channels, pocketsphinx for the words, the key from
// the Secret Service, Claude over HTTPS, the live transcript once a second,
// and the first recording's notice that the others must be told.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <OlvaneKit/Shared/Instant.hpp>
#include <OlvaneKit/Notes/NoteWorkers.hpp>

namespace pemma {

class AppState;
class Defaults;
class MainQueue;
class NoteTaker;

/// What the note taker asks of the dictation pill (its note mode and its
/// cards); the pill's window fills these in. Empty: nothing is shown.
struct NotePill {
  std::function<void(std::optional<Instant>)> setNote;
  std::function<void(std::string_view symbol, std::string_view tint, const std::string& text, double seconds)> announce;
};

class ProgramNotes {
 public:
  ProgramNotes(MainQueue& queue, Defaults& defaults, AppState& state);
  ~ProgramNotes();

  /// The note taker, made (and its notes loaded) on first use.
  NoteTaker& taker();
  /// Whether one exists yet (the shut-down makes none).
  bool made() const { return taker_ != nullptr; }
  /// Stops a running recording, or starts one.
  void toggleCallRecording();
  /// At termination: ends a running recording without processing it, then
  /// stops the processing (a note being transcribed stays as it is saved,
  /// for the next start) and joins every worker.
  void shutdown();
  /// The background threads (the transcriptions, live chunks, questions).
  const NoteWorkers& workers() const { return workers_; }
  /// Called whenever recording starts or stops (the tray's entry).
  std::function<void(bool recording)> recordingChanged;

  NotePill pill;

 private:
  void scheduleLive();
  void livePass(int channel);
  MainQueue& queue_;
  Defaults& defaults_;
  AppState& state_;
  std::unique_ptr<NoteTaker> taker_;
  bool liveScheduled_ = false;
  NoteWorkers workers_;  ///< last: joined before the note taker goes
};

}  // namespace pemma
