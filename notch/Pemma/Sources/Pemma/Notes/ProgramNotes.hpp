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
  /// Whether the pill is on screen with its record button (dictation on).
  std::function<bool()> offersNotes;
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
  /// Called whenever recording starts or stops.
  std::function<void(bool recording)> recordingChanged;
  /// The menu's "Record call" / "Stop recording" entry: what it reads and
  /// whether it is shown (see `updateRecordEntry`).
  std::function<void(bool recording, bool shown)> recordEntry;
  /// Pemma has a Dock place (not beside Tarnwick).
  bool docked = false;
  /// Shows the record entry wherever nothing else starts a call: while
  /// docked, while a call records (so it can be stopped), and whenever the
  /// pill does not offer its record button.
  void updateRecordEntry();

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
