#pragma once
// A recording's two captures through PulseAudio: one threaded main loop and
// one context, a float record stream on the default source at its own rate
// (the microphone) and one on the default sink's monitor (everything the
// computer plays; it changes nothing the user hears). Each block is made
// 16 kHz mono and handed to a sink on the main loop's thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <OlvaneKit/Notes/NoteTaker.hpp>

namespace pemma {

/// The name the system audio stream shows in the sound server.
inline constexpr const char* NOTETAKER_STREAM = "tarnwick Notetaker";

/// Why the system audio could not be captured: the step and its status.
struct TapError {
  std::string step;
  int status = 0;
  /// "<step> (<status>)".
  std::string text() const { return step + " (" + std::to_string(status) + ")"; }
};

/// What the sound server said of its output before the system audio is
/// tapped: the default sink, whether it was found, its monitor and format.
struct TapDevices {
  std::string defaultSink;
  bool sinkFound = false;
  std::string monitor;
  bool formatValid = false;
  double rate = 0;
  int channels = 0;
};

/// The step that refuses the tap for what the server said, if any: no
/// default sink or no such sink is the "output device", no monitor the
/// "output device uid", a format that cannot be made 16 kHz mono the "tap format".
std::optional<std::string> tapRefusal(const TapDevices& devices);

using AudioSink = std::function<void(std::span<const float>)>;

class PulseSession;

/// The microphone: the default source.
class MicCapture {
 public:
  explicit MicCapture(PulseSession& session);
  ~MicCapture();
  bool start(AudioSink sink);
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// What a test puts in the tap's last three steps so that the sound
/// server's library, or the server itself, refuses each: a stream format
/// the library rejects ("aggregate device"), a connection flag it does not know
/// ("io proc"), a device the server does not have ("starting the device").
struct TapStandIns {
  bool rejectedFormat = false;
  bool rejectedFlags = false;
  std::optional<std::string> device;
};

/// What the computer plays: the default sink's monitor.
class SystemAudioTap {
 public:
  explicit SystemAudioTap(PulseSession& session);
  ~SystemAudioTap();
  std::expected<void, TapError> start(AudioSink sink, const TapStandIns& standIns = {});
  /// Safe at any time, more than once.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The main loop and the context both captures use.
class PulseSession {
 public:
  /// Connects to the sound server (no server of its own is started).
  static std::expected<std::unique_ptr<PulseSession>, TapError> connect();
  ~PulseSession();
  /// Called once, on the main loop's thread, when the server goes away.
  void onLost(std::function<void()> lost);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  PulseSession() = default;
  std::unique_ptr<Impl> impl_;
};

/// Starts both channels of a note into "mic.wav" and "system.wav" of
/// `folder` with one origin; `lost` runs (any thread) when the sound server
/// goes away mid-call, `failed` (a writer thread, once per channel) with the
/// system's reason when a file can no longer be written.
std::expected<StartedRecording, RecordingFailure> startPulseRecording(
    const std::filesystem::path& folder, std::function<void(const std::string&)> log, std::function<void()> lost,
    std::function<void(const std::string&)> failed = {});

}  // namespace pemma
