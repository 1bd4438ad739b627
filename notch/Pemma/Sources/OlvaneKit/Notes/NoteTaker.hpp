#pragma once
// The one owner of meeting notes: the notes folder (one folder per note,
// its "note.json", its two recordings), the list of notes read from it at
// creation with the recovery of recordings a quit or a crash cut short, and
// a recording's start, stop and shutdown. Everything here runs on the main
// thread; the capture, the speech models, the pill and the processing are
// the program's, handed in as services, so this logic runs in tests with
// stand-ins.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <OlvaneKit/Notes/LiveTranscript.hpp>
#include <OlvaneKit/Notes/NoteModels.hpp>

namespace pemma {

class Defaults;
class SpeechRecogniser;

/// The defaults key that says the first recording's notice was shown.
inline constexpr const char* NOTES_NOTICE_KEY = "notesRecordingNoticeShown";
/// True once: the first time a recording starts (the notice that the others
/// must be told is due then); kept in the defaults.
bool takeFirstRecordingNotice(Defaults& defaults);

/// The engine stored under "noteSummaryEngine"; absent or unknown: off.
NoteSummaryEngine storedSummaryEngine(const Defaults& defaults);

/// Whether the local speech models can be used.
enum class SpeechModelState { downloading, failed, unsupported, missing, ready };

/// The user-facing texts of the note taker.
namespace NoteTexts {
std::string modelsMissing();  ///< "notes.error.models"
std::string microphoneRefused();  ///< "notes.error.mic"
std::string noAudio();  ///< "notes.error.no-audio"
/// "Call 29 Dec 18:20": the start in `locale` (ICU's; empty: the default).
std::string defaultTitle(Instant start, const std::string& locale = "");
/// "Person 2".
std::string personName(std::int64_t number);
/// The user's own speaker.
std::string me();
/// The announcement of a processed note.
std::string ready(const std::string& title);
/// Why a recording stopped on its own: its audio could not be written.
std::string recordingNotWritten(const std::string& why);
/// Why a processed note is not ready: it could not be saved (its audio is kept).
std::string notSaved(const std::string& why);
/// The first recording's notice.
std::string recordingNotice();
}  // namespace NoteTexts

/// A running capture of both channels, as the program makes it.
class NoteRecording {
 public:
  virtual ~NoteRecording() = default;
  /// False when the system audio could not be captured (microphone only).
  virtual bool hasSystemChannel() const = 0;
  /// Ends both captures: nothing more reaches the files.
  virtual void stopCapture() = 0;
  /// Completes both files on their writers, then calls `done` (any thread).
  virtual void close(std::function<void()> done) = 0;
  /// Completes both files before returning, microphone first.
  virtual void closeNow() = 0;
  /// A live chunk of channel 0 (microphone) or 1 (system), cut under the
  /// channel's lock when it is due.
  virtual std::optional<NoteLive::Chunk> cutLive(int channel) = 0;
};

/// Why the program could not start a capture.
struct RecordingFailure {
  enum class Stage { recorder, microphone } stage = Stage::recorder;
  std::string message;
};

/// A capture started, and why the system audio is missing when it is.
struct StartedRecording {
  std::unique_ptr<NoteRecording> recording;
  std::optional<std::string> systemAudioError;
};

/// What the note taker needs of the program.
struct NoteTakerServices {
  std::function<SpeechModelState()> speechState;
  std::function<bool()> microphoneAllowed;
  std::function<Instant()> now;
  /// The front program's name (or the last other one when Pemma is in front).
  std::function<std::optional<std::string>()> frontApp;
  /// Starts both channels into "mic.wav" and "system.wav" of `folder`.
  std::function<std::expected<StartedRecording, RecordingFailure>(const std::filesystem::path& folder)> startRecording;
  /// The pill's note mode: its start, or nothing to leave it.
  std::function<void(std::optional<Instant>)> setPillNote;
  /// A card on the pill: symbol, tint, text, seconds shown.
  std::function<void(std::string_view, std::string_view, const std::string&, double)> announce;
  std::function<void(std::string_view)> play;
  /// Replaces the note taker's own processing of finished recordings
  /// (tests of the lifecycle); when empty, `process` runs.
  std::function<void(std::vector<Uuid>)> process;
  /// Runs heavy work off the main thread (empty: at once).
  std::function<void(std::function<void()>)> background;
  /// True once the program is quitting: a transcription ends at its next
  /// utterance and leaves the note processing, for the next start.
  std::function<bool()> stopping;
  /// The loaded recogniser (blocks; called in the background).
  std::function<std::expected<std::shared_ptr<SpeechRecogniser>, std::string>()> recogniser;
  /// The voices of a file. Nothing on this computer separates speakers: the
  /// program gives one turn over the whole file.
  std::function<std::expected<std::vector<SpeakerTurn>, std::string>(const std::filesystem::path&)> diarize;
  /// The key under "anthropic-api-key", the chosen Claude model, the
  /// dictation words.
  std::function<std::optional<std::string>()> anthropicKey;
  std::function<std::string()> claudeModel;
  std::function<std::vector<std::string>()> dictationWords;
  /// One Claude question (system, user, model, answer limit), with the one
  /// fallback; `done` gets the answer on the main thread.
  std::function<void(std::string, std::string, std::string, std::int64_t,
                     std::function<void(std::optional<std::string>)>)>
      claude;
  /// A line of "lk.log".
  std::function<void(const std::string&)> log;
  /// The first recording's notice that the others must be told.
  std::function<void()> firstUseNotice;
  /// Runs a step on the main thread (a closed recording's processing).
  std::function<void(std::function<void()>)> onMain;
};

class NoteTaker {
 public:
  /// `folder`: the notes folder. Loads the notes and recovers cut-short ones.
  NoteTaker(std::filesystem::path folder, Defaults& defaults, NoteTakerServices services);
  ~NoteTaker();

  /// $XDG_DATA_HOME/Pemma/Notes (nothing is created).
  static std::filesystem::path defaultFolder();
  /// The level curve of a WAV file (channel 0), read in blocks of 16000 frames.
  static std::vector<float> levels(const std::filesystem::path& wav);
  /// The words of a 16 kHz mono WAV file with their times in the file: its
  /// audio is cut into utterances at pauses (the live transcript's rule) and
  /// each is recognised on its own. A file the recogniser cannot take (not
  /// 16 kHz mono, under 0.1 s) gives no words; other failures are errors.
  /// When `stopping` turns true the words so far come back at once.
  static std::expected<std::vector<TimedWord>, std::string> words(const std::filesystem::path& wav,
                                                                  SpeechRecogniser& asr,
                                                                  const std::function<bool()>& stopping = {});

  const std::vector<Note>& notes() const { return notes_; }
  const std::optional<Note>& recording() const { return recording_; }
  const std::optional<std::string>& startError() const { return startError_; }
  bool isRecording() const { return recording_.has_value(); }
  const std::vector<std::string>& vocabulary() const { return vocabulary_; }
  std::set<Uuid>& working() { return working_; }
  const std::filesystem::path& folder() const { return folder_; }

  /// Read through from "noteSummaryEngine" (the settings row writes it).
  NoteSummaryEngine summaryEngine() const;
  /// Written through under "noteSummaryEngine".
  void setSummaryEngine(NoteSummaryEngine engine);

  void start();
  void stop();
  void shutdown();
  void toggleFromPill();

  /// The recording note when its id matches, else the first note with it.
  std::optional<Note> note(const Uuid& id) const;
  /// Replaces the note with the same id (or adds it at the front) and saves
  /// it; fails (logged) with the system's reason when it could not be saved.
  std::expected<void, std::string> replace(const Note& note);
  /// Writes "note.json" of the note atomically (folder 0700, file 0600);
  /// a failure is logged and returned.
  std::expected<void, std::string> save(const Note& note);

  /// A channel's file could no longer be written (the disk is full): the
  /// recording stops here, keeping what was written, and the pill says why.
  void stopAfterWriteFailure(const std::string& why);

  /// The most a "note.json" may hold; a larger one is skipped unread.
  static constexpr std::size_t NOTE_FILE_LIMIT = 32u << 20;

  /// Turns a finished recording into its transcript, then corrects and
  /// summarises it, and announces it; `done` runs at the end (main thread).
  void process(const Uuid& id, std::function<void()> done = {});
  /// Processes the notes strictly one after the other.
  void processAll(std::vector<Uuid> ids);
  /// Claude's fixes of misheard words and speakers' names (engine claude).
  void correct(const Uuid& id, std::function<void()> done = {});
  /// The summary of the note's transcript by the chosen engine.
  void summarize(const Uuid& id, std::function<void()> done = {});

  /// The live transcript's steps: channel 0 (microphone, "me") or 1
  /// (system, "others") gives its due chunk, loud enough to transcribe;
  /// the recogniser's text for it becomes a line while the recording runs.
  std::optional<NoteLive::Chunk> cutLive(int channel);
  void addLiveLine(int channel, const NoteLive::Chunk& chunk, const std::string& text);

  /// One pass of the live transcript: each channel's due chunk goes to
  /// `transcribe`, whose text (when there is one) becomes a line.
  void liveTick(const std::function<std::optional<std::string>(const std::vector<float>&)>& transcribe);

  /// The default of "noteSummaryEngine": no on-device model here, so off.
  static constexpr NoteSummaryEngine DEFAULT_ENGINE = NoteSummaryEngine::off;

 private:
  void load();
  void hand(std::vector<Uuid> ids);
  std::filesystem::path noteFolder(const Uuid& id) const { return folder_ / id.text(); }

  std::filesystem::path folder_;
  Defaults& defaults_;
  NoteTakerServices services_;
  std::vector<Note> notes_;
  std::optional<Note> recording_;
  std::optional<std::string> startError_;
  std::set<Uuid> working_;
  std::vector<std::string> vocabulary_;
  std::unique_ptr<NoteRecording> capture_;
  struct Closing {
    std::unique_ptr<NoteRecording> recording;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Closing> closing_;  ///< stopped captures whose files are being completed
  void dropClosed();
  bool starting_ = false;
};

}  // namespace pemma
