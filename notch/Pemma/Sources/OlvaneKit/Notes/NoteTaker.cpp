/*
 * Keeps the list of call notes in memory and on disk, and carries a note from recording to
 * processing. Construction scans the notes folder, sorts what it finds and passes on notes that
 * were cut short. After that, start, stop and shutdown change the current recording and store the
 * result in the note's own folder. While a call runs, its note exists twice: an entry in notes_
 * and the copy in recording_, which alone receives the live lines until stop or shutdown stores it
 * back. Finished notes leave through hand. The static audio readers, levels and words, use no
 * member state.
 */
#include "NoteTaker.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <platform/files.hpp>
#include <platform/lang.hpp>
#include <platform/paths.hpp>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Notes/NoteBuilder.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>

namespace pemma {

namespace fs = std::filesystem;
using platform::lang::tr;

// ---- texts --------------------------------------------------------------------

std::string NoteTexts::modelsMissing() {
  return std::string(tr("The speech model is not installed: install the pocketsphinx-en-us package to record calls.",
                        "El modelo de voz no está instalado: instala el paquete pocketsphinx-en-us para grabar llamadas."));
}

std::string NoteTexts::microphoneRefused() {
  return std::string(tr("Pemma cannot use the microphone.", "Pemma no puede usar el micrófono."));
}

std::string NoteTexts::noAudio() {
  return std::string(tr("Nothing was recorded.", "No se grabó nada."));
}

std::string NoteTexts::defaultTitle(Instant start, const std::string& locale) {
  // The day and month, then the time: each in the locale's own pattern.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale where = locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(where, status));
  // A skeleton only names the wanted fields; the generator puts them in the locale's order, such
  // as "29 Dec" or "Dec 29". The status is shared by both calls and checked before the generator
  // is touched, since a failed creation can leave it null. After a failure the parts are empty and
  // the title is just its first word and spaces.
  const auto part = [&](const char* skeleton) {
    std::string out;
    if (U_FAILURE(status)) return out;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    icu::SimpleDateFormat format(pattern, where, status);
    if (U_FAILURE(status)) return out;
    icu::UnicodeString text;
    // UDate counts milliseconds since 1970, hence the factor of 1000.
    format.format(UDate(unixSeconds(start) * 1000.0), text);
    text.toUTF8String(out);
    return out;
  };
  const std::string day = part("dMMM");
  // The letter j asks for the hour in the locale's preferred cycle, so the same start reads 18:20
  // in one and 6:20 PM in another.
  const std::string time = part("jmm");
  return std::string(tr("Call ", "Llamada ")) + day + " " + time;
}

std::string NoteTexts::recordingNotWritten(const std::string& why) {
  return std::string(tr("The call recording stopped: it could not be written (", "La grabación de la llamada se detuvo: no se pudo escribir (")) +
         why + ").";
}

std::string NoteTexts::notSaved(const std::string& why) {
  return std::string(tr("The note could not be saved (", "No se pudo guardar la nota (")) + why +
         std::string(tr("); its recording is kept for the next start.", "); su grabación se guarda para el próximo inicio."));
}

std::string NoteTexts::recordingNotice() {
  return std::string(tr("Recording the call: tell the others they are being recorded.",
                        "Grabando la llamada: avisa a los demás de que se les graba."));
}

// Tests and sets the flag in one call, so a caller that gets true has to show the notice: the next
// call returns false. An absent value counts as not shown.
bool takeFirstRecordingNotice(Defaults& defaults) {
  if (defaults.boolValue(NOTES_NOTICE_KEY).value_or(false)) return false;
  defaults.setBool(NOTES_NOTICE_KEY, true);
  return true;
}

std::string NoteTexts::personName(std::int64_t number) {
  return std::string(tr("Person ", "Persona ")) + std::to_string(number);
}

// ---- storage ------------------------------------------------------------------

namespace {

constexpr std::string_view LOG_PREFIX = "[Notetaker] ";

/// A regular file's whole text, without following a final link, waiting on
/// nothing (a pipe or device is refused) and only up to `limit` bytes.
std::expected<std::string, std::string> readNoFollow(const fs::path& file, std::size_t limit) {
  platform::files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st{};
  // The type and size are taken from the open descriptor, not from the path, so they describe the
  // very file that is read below even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (std::uint64_t(st.st_size) > limit) return std::unexpected(std::string("larger than the limit"));
  std::string out;
  auto read = platform::files::read_up_to(fd.get(), out, limit);
  if (!read) return std::unexpected(read.error().message());
  // The size is tested a second time by the read itself, because the file can grow after fstat.
  if (!*read) return std::unexpected(std::string("larger than the limit"));
  return out;
}

// Writes a hidden temporary file and renames it over the target, so a reader finds either the old
// text or the complete new one. The temporary sits in the target's own folder because a rename
// cannot cross file systems; its random name keeps two writes apart.
std::expected<void, std::string> writeAtomically(const fs::path& file, const std::string& bytes) {
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".tmp-" + Uuid::random().text());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked. With 10000 bytes and a first write of 4096, done
    // becomes 4096 and the next round offers the remaining 5904.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close and unlink may overwrite errno and the caller needs the reason
      // the write failed.
      const int e = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(std::string(std::strerror(e)));
    }
    done += std::size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  // The rename comes after the flush; in the other order a crash could leave the real name on a
  // file whose data never reached the disk.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  return {};
}

std::optional<Instant> modified(const fs::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  return Instant(std::chrono::duration_cast<Instant::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

fs::path NoteTaker::defaultFolder() { return platform::paths::application_support("Pemma/Notes"); }

NoteTaker::NoteTaker(fs::path folder, Defaults& defaults, NoteTakerServices services)
    : folder_(std::move(folder)), defaults_(defaults), services_(std::move(services)) {
  // Runs inside the constructor and may already call the log, speechState and process services, so
  // they must be usable before the note taker is built.
  load();
  if (auto text = readNoFollow(folder_ / "vocabulary.json", NOTE_FILE_LIMIT)) {
    nlohmann::json words = nlohmann::json::parse(*text, nullptr, false);
    // Unparsable text gives a discarded value rather than an exception, and that is not an array.
    // One entry that is not a string rejects the whole list, so the vocabulary is never half
    // loaded.
    if (words.is_array() && std::all_of(words.begin(), words.end(), [](const nlohmann::json& w) { return w.is_string(); }))
      for (const nlohmann::json& w : words) vocabulary_.push_back(w.get<std::string>());
  }
}

NoteTaker::~NoteTaker() = default;

NoteSummaryEngine storedSummaryEngine(const Defaults& defaults) {
  const auto stored = defaults.stringValue("noteSummaryEngine");
  return stored ? noteSummaryEngineFrom(*stored).value_or(NoteTaker::DEFAULT_ENGINE) : NoteTaker::DEFAULT_ENGINE;
}

NoteSummaryEngine NoteTaker::summaryEngine() const { return storedSummaryEngine(defaults_); }

void NoteTaker::setSummaryEngine(NoteSummaryEngine engine) {
  defaults_.setString("noteSummaryEngine", rawValue(engine));
}

void NoteTaker::load() {
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  // A folder that does not exist yet ends here with an empty list, without a log line.
  if (ec) return;
  std::vector<Note> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error while stepping ends the scan but keeps the notes read so far.
    if (ec) break;
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    std::error_code kind;
    // Looks at the entry itself, not at what a link points to; otherwise a link to a folder would
    // pass as a folder and the test below could not refuse it.
    const fs::file_status status = fs::symlink_status(entry, kind);
    if (kind || !(fs::is_directory(status) || fs::is_symlink(status))) continue;  // vocabulary.json and other files
    const auto skip = [&](const std::string& reason) {
      if (services_.log) services_.log(std::string(LOG_PREFIX) + "skipped " + name + ": " + reason);
    };
    if (fs::is_symlink(status)) {
      skip("a link, not a folder");
      continue;
    }
    auto text = readNoFollow(entry / "note.json", NOTE_FILE_LIMIT);
    if (!text) {
      skip(text.error());
      continue;
    }
    auto note = decodeNote(*text);
    if (!note) {
      skip(note.error());
      continue;
    }
    // Either status on disk means the program ended before the note was finished. An end already
    // stored is kept; otherwise the last write to the microphone file serves, so a call begun at
    // 18:20 whose file was last written at 18:47 ends at 18:47.
    if (note->status == NoteStatus::recording || note->status == NoteStatus::processing) {
      if (!note->end) note->end = modified(entry / "mic.wav");
      note->status = NoteStatus::processing;
    }
    found.push_back(std::move(*note));
  }
  // Newest first. Notes with the same start keep the order in which the scan met them.
  std::stable_sort(found.begin(), found.end(), [](const Note& a, const Note& b) { return a.start > b.start; });
  notes_ = std::move(found);
  std::vector<Uuid> interrupted;
  for (const Note& n : notes_)
    if (n.status == NoteStatus::processing) interrupted.push_back(n.id);
  if (interrupted.empty()) return;
  if (services_.speechState && services_.speechState() == SpeechModelState::ready) {
    hand(interrupted);
    return;
  }
  // Without usable models the notes are marked failed and saved. A later load passes on only notes
  // in recording or processing, so it leaves these alone.
  for (const Uuid& id : interrupted)
    if (auto n = note(id)) {
      n->status = NoteStatus::failed;
      n->error = NoteTexts::modelsMissing();
      replace(*n);
    }
}

std::optional<Note> NoteTaker::note(const Uuid& id) const {
  // Asked first because the entry in notes_ is the copy made at the start and lacks the live
  // lines.
  if (recording_ && recording_->id == id) return recording_;
  for (const Note& n : notes_)
    if (n.id == id) return n;
  return std::nullopt;
}

// A known note keeps its place in the list; nothing is sorted again. The list is changed before
// the save, so after a failed save the memory holds the new version and the disk the old one.
std::expected<void, std::string> NoteTaker::replace(const Note& changed) {
  auto it = std::find_if(notes_.begin(), notes_.end(), [&](const Note& n) { return n.id == changed.id; });
  if (it != notes_.end()) *it = changed;
  else notes_.insert(notes_.begin(), changed);
  return save(changed);
}

std::expected<void, std::string> NoteTaker::save(const Note& note) {
  const fs::path folder = noteFolder(note.id);
  // A note added through replace may have no folder yet. If the folder cannot be made, the write
  // is not tried and that error is returned.
  auto made = platform::paths::ensure_private_dir(folder);
  std::expected<void, std::string> written = made ? writeAtomically(folder / "note.json", encodeNote(note))
                                                  : std::expected<void, std::string>(std::unexpected(made.error()));
  if (!written && services_.log) services_.log(std::string(LOG_PREFIX) + "could not save a note: " + written.error());
  return written;
}

// ---- recording ----------------------------------------------------------------

void NoteTaker::hand(std::vector<Uuid> ids) {
  // The service replaces processAll, it does not run beside it. Callers first put the notes into
  // notes_ with status processing.
  if (services_.process) services_.process(std::move(ids));
  else processAll(std::move(ids));
}

// Destroys the captures whose close has reported back. This is left to the next start or stop
// because the report may come from inside the capture, on a writer's thread, where destroying it
// would remove the object during its own call.
void NoteTaker::dropClosed() {
  std::erase_if(closing_, [](const Closing& c) { return c.done->load(); });
}

void NoteTaker::start() {
  dropClosed();
  // starting_ covers the time before recording_ is set: a service called below could lead back
  // here and begin a second capture.
  if (recording_ || starting_) return;
  starting_ = true;
  startError_.reset();
  // Failures past this point return through here, since a starting_ left true would block later
  // starts.
  const auto fail = [&](std::string message) {
    startError_ = std::move(message);
    starting_ = false;
  };
  // An absent speechState service counts as not ready, while an absent microphoneAllowed below
  // counts as permission.
  if (!services_.speechState || services_.speechState() != SpeechModelState::ready) return fail(NoteTexts::modelsMissing());
  if (services_.microphoneAllowed && !services_.microphoneAllowed()) return fail(NoteTexts::microphoneRefused());
  const Instant startAt = services_.now ? services_.now() : std::chrono::system_clock::now();
  Note n;
  n.title = NoteTexts::defaultTitle(startAt);
  n.start = startAt;
  n.app = services_.frontApp ? services_.frontApp() : std::nullopt;
  n.status = NoteStatus::recording;
  const fs::path folder = noteFolder(n.id);
  // Made before the capture starts, which writes its files into it.
  if (auto made = platform::paths::ensure_private_dir(folder); !made) return fail(made.error());
  auto started = services_.startRecording ? services_.startRecording(folder)
                                          : std::unexpected(RecordingFailure{RecordingFailure::Stage::microphone, ""});
  if (!started) {
    if (started.error().stage == RecordingFailure::Stage::microphone) {
      // No capture ran, so the new folder goes too. An error in removing it is ignored so that the
      // user still sees the microphone message.
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      return fail(NoteTexts::microphoneRefused());
    }
    return fail(started.error().message);
  }
  // Losing the system audio does not stop the start: the call is recorded from the microphone
  // alone.
  if (started->systemAudioError && services_.log)
    services_.log(std::string(LOG_PREFIX) + "system audio unavailable: " + *started->systemAudioError);
  capture_ = std::move(started->recording);
  // From here isRecording is true. Saving at once puts a note with status recording on disk, which
  // is how load recognises a call cut short by a crash.
  recording_ = n;
  notes_.insert(notes_.begin(), n);
  save(n);
  if (services_.setPillNote) services_.setPillNote(n.start);
  if (services_.firstUseNotice) services_.firstUseNotice();
  if (services_.play) services_.play("blip");
  starting_ = false;
}

void NoteTaker::stop() {
  dropClosed();
  if (!recording_) return;
  // Copied with its live lines, because recording_ is emptied before the note is stored.
  Note n = *recording_;
  std::unique_ptr<NoteRecording> capture = std::move(capture_);
  if (capture) capture->stopCapture();
  n.end = services_.now ? services_.now() : std::chrono::system_clock::now();
  n.status = NoteStatus::processing;
  recording_.reset();
  replace(n);
  if (services_.setPillNote) services_.setPillNote(std::nullopt);
  // With no capture there are no files to wait for, so processing can begin directly.
  if (!capture) {
    hand({n.id});
    return;
  }
  // The capture is kept until its files are complete (it is dropped at a
  // later start or stop); then the processing starts on the main thread.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Stays valid after the move: only the owning pointer changes place, not the object, even when
  // closing_ grows. The entry is stored before close is called because the callback may come at
  // once.
  NoteRecording& closing = *capture;
  closing_.push_back({std::move(capture), done});
  std::function<void(std::vector<Uuid>)> process = [this](std::vector<Uuid> ids) { hand(std::move(ids)); };
  // Copied so that the callback, which may run on another thread, need not read services_ there.
  // The flag it sets is atomic for the same reason: dropClosed reads it from the main thread.
  auto onMain = services_.onMain;
  const Uuid id = n.id;
  closing.close([done, process, onMain, id] {
    done->store(true);
    auto next = [process, id] { process({id}); };
    if (onMain) onMain(next);
    else next();
  });
}

// Unlike stop, this waits until both files are complete and hands nothing on. The note stays on
// disk as processing, and load picks it up at the next start.
void NoteTaker::shutdown() {
  if (!recording_) return;
  if (capture_) {
    capture_->stopCapture();
    capture_->closeNow();
    capture_.reset();
  }
  Note n = *recording_;
  n.end = services_.now ? services_.now() : std::chrono::system_clock::now();
  n.status = NoteStatus::processing;
  recording_.reset();
  replace(n);
}

void NoteTaker::stopAfterWriteFailure(const std::string& why) {
  if (!recording_) return;  // the other channel's failure, or a stop came first
  if (services_.log) services_.log(std::string(LOG_PREFIX) + "the recording could not be written: " + why);
  // Stopping first takes the pill out of note mode before the card is shown. It also clears
  // recording_, so a second channel's failure returns at the top.
  stop();
  if (services_.announce)
    services_.announce("exclamationmark.circle.fill", "#FF6B6B", NoteTexts::recordingNotWritten(why), 8);
}

void NoteTaker::toggleFromPill() {
  if (isRecording()) {
    stop();
    return;
  }
  // Tested ahead of start so that absent models get the download card instead of the red error
  // card. start repeats the test itself.
  if (services_.speechState && services_.speechState() == SpeechModelState::ready) {
    start();
    // start clears the old error before trying, so a message found here belongs to this attempt.
    if (startError_ && services_.announce) services_.announce("exclamationmark.circle.fill", "#FF6B6B", *startError_, 8);
    return;
  }
  if (services_.announce) services_.announce("arrow.down.circle.fill", "#3B9EFF", NoteTexts::modelsMissing(), 8);
}

std::optional<NoteLive::Chunk> NoteTaker::cutLive(int channel) {
  if (!recording_ || !capture_) return std::nullopt;
  // Without system audio channel 1 is never asked, and the pass goes on with the microphone alone.
  if (channel == 1 && !capture_->hasSystemChannel()) return std::nullopt;
  auto chunk = capture_->cutLive(channel);
  if (!chunk || NoteLive::rms(chunk->samples) < NoteLive::SILENCE_LEVEL) return std::nullopt;  // near silence
  return chunk;
}

void NoteTaker::addLiveLine(int channel, const NoteLive::Chunk& chunk, const std::string& text) {
  if (!recording_) return;  // the recording ended meanwhile
  // Changes recording_ without saving; the line reaches the disk when stop or shutdown stores the
  // note.
  NoteLive::appendLiveLine(*recording_, channel == 0 ? "me" : "others", chunk, text);
}

void NoteTaker::liveTick(const std::function<std::optional<std::string>(const std::vector<float>&)>& transcribe) {
  for (int channel = 0; channel < 2; ++channel) {
    auto chunk = cutLive(channel);
    if (!chunk) continue;
    if (auto text = transcribe(chunk->samples)) addLiveLine(channel, *chunk, *text);
  }
}

std::vector<float> NoteTaker::levels(const fs::path& wav) {
  // Zeroed because libsndfile expects the format field to be 0 when a file is opened for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<float> out;
  if (info.channels < 1) {
    sf_close(file);
    return out;
  }
  // libsndfile counts in frames, one sample per channel, so the buffer needs 16000 times the
  // channel count.
  std::vector<float> frames(std::size_t(16000) * std::size_t(info.channels));
  std::vector<float> first(16000);
  while (true) {
    const sf_count_t n = sf_readf_float(file, frames.data(), 16000);
    if (n <= 0) break;
    // Samples are interleaved: in a stereo file frame 3 begins at index 6, and that is its channel
    // 0 sample.
    for (sf_count_t i = 0; i < n; ++i) first[std::size_t(i)] = frames[std::size_t(i) * std::size_t(info.channels)];
    // The last block may be short: 40000 frames arrive as 16000, 16000 and 8000. The rate is
    // passed along because a block lasts one second at 16 kHz but a third of one at 48 kHz.
    const auto curve = NoteEcho::levels(std::span<const float>(first.data(), std::size_t(n)), double(info.samplerate));
    out.insert(out.end(), curve.begin(), curve.end());
  }
  sf_close(file);
  return out;
}

std::expected<std::vector<TimedWord>, std::string> NoteTaker::words(const fs::path& wav, SpeechRecogniser& asr,
                                                                    const std::function<bool()>& stopping) {
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
  if (!file) return std::unexpected(std::string(sf_strerror(nullptr)));
  std::vector<TimedWord> out;
  // 1600 frames are 0.1 s at 16 kHz, so 1599 give an empty list and 1600 are read.
  if (info.samplerate != 16000 || info.channels != 1 || info.frames < 1600) {
    sf_close(file);
    return out;  // invalid audio data: a silent channel
  }
  std::string failure;
  const auto stopped = [&] { return stopping && stopping(); };
  const auto recognise = [&](const NoteLive::Chunk& chunk) {
    // After a failure or a stop this does nothing, which also covers the final call after the
    // loop.
    if (!failure.empty() || stopped()) return;
    auto heard = asr.transcribe(chunk.samples);
    if (!heard) {
      // Audio the recogniser rejects costs only that utterance; another error is kept and ends the
      // loop.
      if (!heard.error().invalidAudio) failure = heard.error().message;
      return;
    }
    for (TimedWord w : heard->words) {
      // The recogniser counts from the start of the chunk. In a chunk starting at 12.5 s, a word
      // from 0.4 to 0.8 becomes 12.9 to 13.3 in the file.
      w.start += chunk.start;
      w.end += chunk.start;
      out.push_back(std::move(w));
    }
  };
  NoteLive::LiveBuffer buffer;
  // Blocks of 0.1 s, so a due cut and a stop request are each looked for ten times per second of
  // audio.
  std::vector<float> block(1600);
  while (failure.empty() && !stopped()) {
    const sf_count_t n = sf_readf_float(file, block.data(), sf_count_t(block.size()));
    if (n <= 0) break;
    buffer.append(std::span<const float>(block.data(), std::size_t(n)));
    if (auto chunk = buffer.cut()) recognise(*chunk);
  }
  sf_close(file);
  // Speech after the last cut is still pending when the file ends; without this call the closing
  // words would be lost.
  if (!buffer.pending.empty()) recognise(NoteLive::Chunk{buffer.pendingStart, std::move(buffer.pending)});
  // A failure discards the words gathered so far, while a stop returns them as a success. A caller
  // has to ask stopping itself to tell a partial result from a complete one.
  if (!failure.empty()) return std::unexpected(failure);
  return out;
}

}  // namespace pemma
