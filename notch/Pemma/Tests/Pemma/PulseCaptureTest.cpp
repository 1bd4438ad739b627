// A note's two channels through a real PulseAudio server (`pulseaudio -n`
// with a null sink as the default sink and a virtual microphone): speech
// spoken into the microphone and sound played into the sink land in their
// own 16 kHz files; the sink's monitor stream shows while recording and is
// gone after; a missing default sink is the "output device" step, and the
// stream's own steps refuse with the library's or the server's answer.

#include <Pemma/Notes/PulseCapture.hpp>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <cmath>
#include <thread>

#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Runs the recording code against a private PulseAudio server, with helpers that write sine waves,
// read results back and ask pactl what the server sees. The recording tests play files into the
// server, then call stopCapture and close and wait for close's callback before they open a WAV.
// The tap tests go one level lower, using PulseSession and SystemAudioTap directly to check the
// step name and status of each refusal. Where a test has a server, it is declared first, so it is
// destroyed after the session and captures that talk to it.
void tone(const fs::path& path, double seconds, double hz, int rate = 44100) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // A fatal assertion returns from this helper only, not from the calling test, which then goes on
  // without the file.
  ASSERT_NE(f, nullptr);
  // One float per frame, as the file is mono: 0.3 s at 48000 Hz makes 14400 samples.
  std::vector<float> s(std::size_t(seconds * rate));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * float(std::sin(2 * M_PI * hz * double(i) / rate));
  sf_writef_float(f, s.data(), sf_count_t(s.size()));
  sf_close(f);
}

// What a finished recording is judged by: its header, and its loudest absolute sample, which stays
// 0 for a silent file.
struct Read {
  // Zeroed because libsndfile expects the format field to be 0 when a file is opened for reading.
  SF_INFO info{};
  float peak = 0;
};
// A file that cannot be opened is a non-fatal failure here and comes back with peak 0, so the
// caller's own checks still run and name the channel.
Read readBack(const fs::path& path) {
  Read r;
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &r.info);
  EXPECT_NE(f, nullptr) << path;
  if (!f) return r;
  std::vector<float> s(std::size_t(r.info.frames));
  sf_readf_float(f, s.data(), r.info.frames);
  sf_close(f);
  for (float v : s) r.peak = std::max(r.peak, std::abs(v));
  return r;
}

// The server's own list of recording streams, as pactl prints it; the text is empty when pactl
// could not be run.
std::string sourceOutputs() {
  auto r = platform::process::run({.argv = {"pactl", "list", "source-outputs"}, .timeout = std::chrono::seconds(10)});
  return r ? r->out : "";
}

/// The name of the source the "tarnwick Notetaker" stream records from.
std::string notetakerSource() {
  // Two listings are joined: this one gives the index of the source behind the stream, and the
  // short list of sources turns that index into a name. An empty string means one of the steps
  // found nothing.
  const std::string outputs = sourceOutputs();
  const std::size_t named = outputs.find("media.name = \"" + std::string(NOTETAKER_STREAM) + "\"");
  if (named == std::string::npos) return "";
  // The stream's properties come after its "Source:" line in the same entry, so the nearest one
  // backwards belongs to this stream and not to another.
  const std::size_t source = outputs.rfind("Source: ", named);
  if (source == std::string::npos) return "";
  // 8 is the length of "Source: ", so "Source: 3" followed by a line end gives "3".
  const std::string index = outputs.substr(source + 8, outputs.find('\n', source) - source - 8);
  auto r = platform::process::run({.argv = {"pactl", "list", "short", "sources"}, .timeout = std::chrono::seconds(10)});
  if (!r) return "";
  std::size_t at = 0;
  while (at < r->out.size()) {
    const std::size_t end = r->out.find('\n', at);
    const std::string line = r->out.substr(at, end - at);
    // The tab is part of the match so that index 1 does not also match the line of source 12.
    if (line.starts_with(index + "\t")) {
      const std::size_t tab = line.find('\t', index.size() + 1);
      // With index "3" and a line starting "3\tvoice_out.monitor\t", the name starts at 2 and the
      // next tab is at 19, which leaves 17 characters.
      return line.substr(index.size() + 1, tab - index.size() - 1);
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// Sleeps add up to 30 s (3000 times 10 ms), plus whatever `done` itself takes, which matters when
// it runs pactl. The last call catches a change during the final sleep.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(PulseCapture, BothChannelsReachTheirFilesAndTheStreamGoesAfter) {
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready()) << "pulseaudio is in scripts/deps";
  tw_test::TempHome home;
  std::vector<std::string> log;
  auto started = startPulseRecording(home.path(), [&](const std::string& l) { log.push_back(l); }, [] {});
  ASSERT_TRUE(started) << started.error().message;
  // The message is evaluated only when the expectation fails, which is exactly when there is an
  // error to dereference.
  EXPECT_FALSE(started->systemAudioError) << *started->systemAudioError;
  NoteRecording& rec = *started->recording;
  ASSERT_TRUE(rec.hasSystemChannel());
  const std::string outputs = sourceOutputs();
  EXPECT_NE(outputs.find(NOTETAKER_STREAM), std::string::npos) << outputs;
  // The stream's name alone would not show which source it reads; this tells the sink's monitor
  // from the microphone.
  EXPECT_EQ(notetakerSource(), "voice_out.monitor") << "on the sink's monitor";

  tone(home.path() / "voice.wav", 1.0, 300);
  tone(home.path() / "others.wav", 1.0, 700);
  // The voice goes into the microphone and the other tone into the sink, one after the other, so
  // each file has to span both sounds although only one of them is meant for it.
  ASSERT_TRUE(pulse.speak(home.path() / "voice.wav"));
  auto played = platform::process::run({.argv = {"paplay", "-d", "voice_out", (home.path() / "others.wav").string()},
                                        .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(played && played->ok());
  rec.stopCapture();
  // waitFor only sleeps and runs no queue, so the callback comes either inside close or from
  // another thread; the atomic covers both.
  std::atomic<bool> closed{false};
  rec.close([&] { closed = true; });
  ASSERT_TRUE(waitFor([&] { return closed.load(); }));
  for (const char* name : {"mic.wav", "system.wav"}) {
    const Read r = readBack(home.path() / name);
    EXPECT_EQ(r.info.samplerate, 16000) << name;
    EXPECT_EQ(r.info.channels, 1) << name;
    EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << name;
    // 24000 frames are 1.5 s at 16 kHz, half a second less than the two one-second sounds
    // together.
    EXPECT_GT(r.info.frames, 16000 * 3 / 2) << name << ": the two sounds took two seconds";
    // The tones are written at level 0.5, so 0.2 leaves room for loss on the way while silence
    // still fails.
    EXPECT_GT(r.peak, 0.2f) << name << ": the sound reached the file";
  }
  started->recording.reset();
  // Polled because the server may drop the stream from its list a little after the recording
  // object is gone.
  EXPECT_TRUE(waitFor([] { return sourceOutputs().find(NOTETAKER_STREAM) == std::string::npos; }))
      << "nothing is left recording";
}

/// The first sample of `path` louder than half of the tone's level.
std::optional<sf_count_t> onset(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path;
  if (!f) return std::nullopt;
  std::vector<float> s(std::size_t(info.frames));
  sf_readf_float(f, s.data(), info.frames);
  sf_close(f);
  // At 16 kHz a 1000 Hz tone has 16 samples per cycle, so at level 0.5 it passes 0.2 about two
  // samples after it starts; the onset is therefore a close measure of when the tone began.
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::abs(s[i]) > 0.2f) return sf_count_t(i);
  return std::nullopt;
}

// One paplay into the combined sink feeds both channels, so any distance between the two onsets
// comes from the sink or from how the recording places its blocks. Each case gets a fresh server,
// so the loaded module and the silence streams do not carry over.
TEST(PulseCapture, AToneOnBothChannelsAtOneInstantLandsAtOneSampleInBoth) {
  struct Case {
    const char* what;
    bool systemFedAllAlong;  ///< false: the system channel's first block is the tone, late
  } cases[] = {{"both channels flowing", true}, {"the system channel's first block late", false}};
  for (const Case& c : cases) {
    tw_test::PulseServer pulse;
    ASSERT_TRUE(pulse.ready());
    // One sink that plays into both the speakers' sink and the microphone's.
    auto combined = platform::process::run({.argv = {"pactl", "load-module", "module-combine-sink", "sink_name=both",
                                                     "slaves=voice_out,voice_mic_feed"},
                                            .timeout = std::chrono::seconds(10)});
    ASSERT_TRUE(combined && combined->ok());
    tw_test::PulseSilence room("voice_mic_feed");
    ASSERT_TRUE(room.playing());
    // Optional so that the stream exists only in the case that needs it, yet lives until the end
    // of the iteration rather than the end of the `if`.
    std::optional<tw_test::PulseSilence> speakers;
    if (c.systemFedAllAlong) speakers.emplace("voice_out");
    tw_test::TempHome home;
    tone(home.path() / "beep.wav", 0.3, 1000, 48000);
    auto started = startPulseRecording(home.path(), {}, [] {});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(started->recording->hasSystemChannel());
    // Some recording first, so the tone is well inside the files.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    auto played = platform::process::run(
        {.argv = {"paplay", "-d", "both", (home.path() / "beep.wav").string()}, .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(played && played->ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the last blocks reach the captures
    started->recording->stopCapture();
    std::atomic<bool> closed{false};
    started->recording->close([&] { closed = true; });
    ASSERT_TRUE(waitFor([&] { return closed.load(); }));
    const auto mic = onset(home.path() / "mic.wav"), sys = onset(home.path() / "system.wav");
    // An onset is empty when no sample passed the threshold, so both must be present before they
    // are dereferenced below.
    ASSERT_TRUE(mic && sys) << c.what;
    // The tone is played after a 1.5 s wait, about sample 24000; the limit of 16000 leaves half a
    // second for a slow start.
    EXPECT_GT(*mic, 16000) << c.what << ": the tone came after a second of recording";
    // One capture block is 20 ms; the combined sink's two outputs add a few ms of their own
    // (seen 358-391 samples apart with the program's timing right). A block placed at the
    // wrong time is off by far more.
    EXPECT_NEAR(double(*mic), double(*sys), 480) << c.what << ": within 30 ms";
  }
}

TEST(PulseCapture, WithoutADefaultSinkTheMicrophoneIsRecordedAlone) {
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  // Given a module name instead of an index, pactl unloads every instance of it, so both null
  // sinks go.
  auto unloaded = platform::process::run(
      {.argv = {"pactl", "unload-module", "module-null-sink"}, .timeout = std::chrono::seconds(10)});
  ASSERT_TRUE(unloaded && unloaded->ok());  // no sink at all now
  tw_test::TempHome home;
  auto session = PulseSession::connect();
  ASSERT_TRUE(session);
  SystemAudioTap tap(**session);
  auto tapped = tap.start([](std::span<const float>) {});
  ASSERT_FALSE(tapped);
  EXPECT_EQ(tapped.error().step, "output device");
  // Stopping after a failed start, and stopping twice, must both be harmless.
  tap.stop();
  tap.stop();
  EXPECT_EQ(sourceOutputs().find(NOTETAKER_STREAM), std::string::npos);
}

// tapRefusal decides from the values alone, so no server is needed. The last four rows each change
// one field of the accepted first row, which ties each step name to a single cause.
TEST(PulseCapture, EachStepThatRefusesTheTap) {
  struct Case {
    const char* what;
    TapDevices devices;
    // Empty means the tap may go ahead.
    std::optional<std::string> step;
  } cases[] = {
      {"a default sink with its monitor", {"speakers", true, "speakers.monitor", true, 48000, 2}, std::nullopt},
      {"no default sink", {"", false, "", false, 0, 0}, "output device"},
      {"a default sink the server does not know", {"gone", false, "", false, 0, 0}, "output device"},
      {"a sink without a monitor", {"speakers", true, "", true, 48000, 2}, "output device uid"},
      {"an invalid format", {"speakers", true, "speakers.monitor", false, 48000, 2}, "tap format"},
      {"no channel", {"speakers", true, "speakers.monitor", true, 48000, 0}, "tap format"},
      {"no rate", {"speakers", true, "speakers.monitor", true, 0, 2}, "tap format"},
  };
  for (const Case& c : cases) EXPECT_EQ(tapRefusal(c.devices), c.step) << c.what;
}

TEST(PulseCapture, TheStreamsStepsRefuseWithTheServersAnswerAndLeaveNoStream) {
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  auto session = PulseSession::connect();
  ASSERT_TRUE(session);
  struct Case {
    const char* step;
    // Each row replaces one thing the tap would normally use, so that start gets as far as the
    // named step and fails there.
    TapStandIns standIns;
  } cases[] = {
      {"aggregate device", {.rejectedFormat = true}},
      {"io proc", {.rejectedFlags = true}},
      {"starting the device", {.device = "speakers.no-such-monitor"}},
  };
  // All cases share one session, so a refused start must leave the connection usable for the next
  // tap.
  for (const Case& c : cases) {
    SystemAudioTap tap(**session);
    auto tapped = tap.start([](std::span<const float>) {}, c.standIns);
    ASSERT_FALSE(tapped) << c.step;
    EXPECT_EQ(tapped.error().step, c.step);
    EXPECT_NE(tapped.error().status, 0) << c.step << ": the server's or library's reason";
    tap.stop();
    // Checked against the server and not the tap's own state, so a stream left open by the failed
    // start would show.
    EXPECT_EQ(sourceOutputs().find(NOTETAKER_STREAM), std::string::npos) << c.step;
  }
  // The same session taps the monitor once nothing stands in.
  SystemAudioTap tap(**session);
  ASSERT_TRUE(tap.start([](std::span<const float>) {}));
  EXPECT_NE(sourceOutputs().find(NOTETAKER_STREAM), std::string::npos);
}

// The refused tap and a running microphone share one session; the refusal must not use up or
// silence the session's later report that the server is gone.
TEST(PulseCapture, ATapTheServerRefusedLeavesTheServersLossToBeReported) {
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  auto session = PulseSession::connect();
  ASSERT_TRUE(session);
  MicCapture mic(**session);
  ASSERT_TRUE(mic.start([](std::span<const float>) {}));
  SystemAudioTap tap(**session);
  auto tapped = tap.start([](std::span<const float>) {}, {.device = "speakers.no-such-monitor"});
  ASSERT_FALSE(tapped);
  ASSERT_EQ(tapped.error().step, "starting the device");
  std::atomic<bool> lost{false};
  (*session)->onLost([&] { lost = true; });
  // SIGKILL gives the server no chance to close its connections in order, as in a crash.
  ASSERT_EQ(::kill(pulse.pid(), SIGKILL), 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!lost && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(lost) << "the recording hears that the server went";
  // Both stops run with the server already dead, so neither may wait for an answer from it.
  mic.stop();
  tap.stop();
}

TEST(PulseCapture, WithoutAServerTheTapFailsAtItsFirstStep) {
  tw_test::TempHome home;
  ::setenv("PULSE_SERVER", ("unix:" + (home.path() / "none").string()).c_str(), 1);
  // The client library takes its server address from PULSE_SERVER, here a socket path that does
  // not exist. The variable is removed before the first assertion, so an early return cannot leave
  // it set for later tests.
  auto session = PulseSession::connect();
  ::unsetenv("PULSE_SERVER");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().step, "process tap");
  EXPECT_NE(session.error().status, 0);
  // The text is the step followed by the status in brackets; a status of 6 would read "process tap
  // (6)".
  EXPECT_EQ(session.error().text(), "process tap (" + std::to_string(session.error().status) + ")");
}

TEST(PulseCapture, AServerThatStopsAnsweringRefusesTheTapWithinItsLimit) {
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  auto session = PulseSession::connect();
  ASSERT_TRUE(session);
  // A stopped process keeps its socket open, so the client sees silence rather than a lost
  // connection and only a time limit can end the wait.
  ASSERT_EQ(::kill(pulse.pid(), SIGSTOP), 0);
  SystemAudioTap tap(**session);
  const auto began = std::chrono::steady_clock::now();
  auto tapped = tap.start([](std::span<const float>) {});
  const auto took = std::chrono::steady_clock::now() - began;
  ::kill(pulse.pid(), SIGCONT);
  // The server has been resumed by now, so a failure here does not leave the fixture with a frozen
  // process to shut down.
  ASSERT_FALSE(tapped);
  EXPECT_EQ(tapped.error().step, "output device");
  EXPECT_LT(took, std::chrono::seconds(10)) << "each question waits 2 s at most";
}

// Unlike a missing sink, which refuses only the tap, a missing server fails the whole recording,
// and the failure is put down to the microphone stage.
TEST(PulseCapture, NoServerMeansNoMicrophone) {
  tw_test::TempHome home;
  ::setenv("PULSE_SERVER", ("unix:" + (home.path() / "none").string()).c_str(), 1);
  auto started = startPulseRecording(home.path(), {}, {});
  ::unsetenv("PULSE_SERVER");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().stage, RecordingFailure::Stage::microphone);
}

}  // namespace
}  // namespace pemma
