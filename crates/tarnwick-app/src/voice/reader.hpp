#pragma once
// The voice's background work: a small process layer (a `Spawner` starts a
// child, a `Slot` holds the child of one piece of work so that stopping the
// work kills whichever child runs then), the private "voice-tmp" folder of
// speech files, the ElevenLabs transfers (through libcurl, stopped by the
// slot too), the system voice list, and the `Reader` that speaks one text
// at a time on its own thread.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/channel.hpp>
#include <tarnwick_core/voice/elevenlabs.hpp>
#include <tarnwick_core/voice/mac_say.hpp>

namespace tarnwick::voice::reader {

namespace fs = std::filesystem;
using tarnwick_core::voice::elevenlabs::ApiFailure;
using tarnwick_core::voice::elevenlabs::RequestError;
using tarnwick_core::voice::mac_say::MacVoice;

/// Why voice background work failed; `text()` is what the user sees.
struct ReaderError {
  enum class Kind : std::uint8_t {
    NoKey, Key, Request, Message, Process, Transfer, File, TooManyPages, NoMacVoice, MacVoiceMissing, Stopped
  };
  Kind kind = Kind::Process;
  std::string message;                  ///< Key, Process, Transfer, File: the text; MacVoiceMissing: the voice name
  std::optional<RequestError> request;  ///< Request
  std::optional<ApiFailure> api;        ///< Message
  std::uint32_t count = 0;              ///< TooManyPages
  std::string text() const;
  bool operator==(const ReaderError&) const = default;
};

/// What a child left when it ended.
struct Output {
  std::string out, err;
  bool exited = false;  ///< ended by exit, not by a signal
  int code = -1;        ///< the exit code, or the signal
  bool operator==(const Output&) const = default;
};

/// A running child: `try_finish` never blocks (nothing while it runs).
class Proc {
 public:
  virtual ~Proc() = default;
  virtual std::optional<std::expected<Output, std::string>> try_finish() = 0;
  virtual void kill() = 0;
};

/// Starts children; `System` is the real one.
class Spawner {
 public:
  virtual ~Spawner() = default;
  virtual std::expected<std::unique_ptr<Proc>, std::string> spawn(const std::string& program,
                                                                   const std::vector<std::string>& args,
                                                                   const std::string& input) = 0;
};

/// Children started directly (no shell), each leading its own process
/// group; input on a pipe written by a "tarnwick-voice-pipe" thread, output
/// and errors drained by two more.
class System : public Spawner {
 public:
  std::expected<std::unique_ptr<Proc>, std::string> spawn(const std::string& program, const std::vector<std::string>& args,
                                                           const std::string& input) override;
};

/// The child of one piece of work, and the flag that stops the work.
struct Slot {
  std::mutex lock;
  std::unique_ptr<Proc> proc;
  std::atomic<bool> stopped{false};

  /// Runs one child to its end, polling every 20 ms: Stopped when the slot
  /// is (or becomes) stopped, "Could not run …" / "Could not wait for …".
  std::expected<Output, ReaderError> run(Spawner& spawner, const std::string& program,
                                         const std::vector<std::string>& args, const std::string& input);
  /// Sets the flag and kills the current child.
  void stop();
};

/// "{program} ended with code {n}: {stderr}" or "A signal stopped …", the
/// error trimmed, `secret` redacted and cut to 300 characters.
ReaderError exit_error(const std::string& program, const Output& output, const std::string& secret = {});

/// The "voice-tmp" folder beside the state file.
std::expected<fs::path, ReaderError> default_temp_dir();
/// Makes `dir` (and its parents) and sets it to 0700.
std::expected<void, ReaderError> private_dir(const fs::path& dir);
/// Deletes `file`; one that does not exist is fine.
std::expected<void, ReaderError> remove(const fs::path& file);
/// Deletes the regular files of `dir` that other processes left (not named
/// "read-{pid}-…" after this one); links, folders and the rest are kept.
std::expected<void, std::string> clear_temp_dir(const fs::path& dir);

/// The installed system voices, through `slot`.
std::expected<std::vector<MacVoice>, ReaderError> mac_voices_with(Slot& slot, Spawner& spawner);
/// The same with a slot of its own and the real spawner.
std::expected<std::vector<MacVoice>, ReaderError> fetch_mac_voices();

/// One ElevenLabs transfer through `slot` (its stop cancels it): the body
/// (empty for a speech request, whose answer went to its file) and status.
std::expected<std::pair<std::string, std::uint16_t>, ReaderError> curl(
    Slot& slot, const tarnwick_core::voice::elevenlabs::CurlRequest& request, const std::string& key);
/// A listing's body; a status other than 200 becomes the API failure.
std::expected<std::string, ReaderError> get_body(
    Slot& slot, const std::expected<tarnwick_core::voice::elevenlabs::CurlRequest, RequestError>& request,
    const std::string& key, tarnwick_core::voice::elevenlabs::ApiCall call);
/// The account's models that speak.
std::expected<std::vector<tarnwick_core::voice::elevenlabs::Model>, ReaderError> fetch_models(const std::string& key);
/// The account's voices, page by page (at most 50 requests).
std::expected<std::vector<tarnwick_core::voice::elevenlabs::Voice>, ReaderError> fetch_voices(const std::string& key);

/// Who reads.
enum class Engine : std::uint8_t { System, ElevenLabs };

/// What the reader runs with: children, the key and the speech folder.
struct Deps {
  std::shared_ptr<Spawner> spawner = std::make_shared<System>();
  std::function<std::expected<std::optional<std::string>, std::string>()> key;
  std::function<std::expected<fs::path, ReaderError>()> temp_dir = default_temp_dir;
  /// The program that plays an MP3 file.
  std::string player = "paplay";
};

/// One reading's settings.
struct SpeakRequest {
  std::string text;
  Engine engine = Engine::System;
  std::optional<std::string> mac_voice;
  std::optional<std::string> voice_id, model_id;
  std::optional<std::uint64_t> limit;
};

namespace event {
struct Started {};
struct Finished {};
struct Failed { ReaderError error; };
}  // namespace event
using Event = std::variant<event::Started, event::Finished, event::Failed>;

/// How the reading stands, as the read button shows it.
namespace status {
struct Idle { bool operator==(const Idle&) const = default; };
struct Starting { bool operator==(const Starting&) const = default; };
struct Speaking { bool operator==(const Speaking&) const = default; };
struct Failed { std::string text; bool operator==(const Failed&) const = default; };
}  // namespace status
using Status = std::variant<status::Idle, status::Starting, status::Speaking, status::Failed>;

/// Speaks one text at a time, each on a "tarnwick-voice-reader" thread.
class Reader {
 public:
  explicit Reader(Deps deps) : deps_(std::move(deps)) {}
  ~Reader() { stop(); }
  /// Stops any reading, checks the request and starts the thread; the
  /// check's error (the caller shows it) or "Could not start the reader: …".
  std::expected<void, ReaderError> speak(SpeakRequest request);
  /// Stops the reading: the flag first, then the current child.
  void stop();
  /// Drains the reading's events (never blocks).
  void poll();
  /// Ends the reading: Idle, or Failed with `message`.
  void finish(std::optional<std::string> message);
  const Status& status() const { return status_; }

 private:
  struct Running {
    std::shared_ptr<platform::channel::Channel<Event>> events;
    std::shared_ptr<Slot> slot;
    std::shared_ptr<std::atomic<bool>> alive;  ///< the thread still runs
  };
  Deps deps_;
  std::optional<Running> running_;
  Status status_ = status::Idle{};
};

/// The reading itself, as its thread runs it (exposed for tests).
std::expected<void, ReaderError> read_aloud(const SpeakRequest& request, Slot& slot, const Deps& deps,
                                            const std::function<void()>& started);

}  // namespace tarnwick::voice::reader
