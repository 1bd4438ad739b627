// The dictation engine's start: a locale without a recogniser and a capture
// thread the system refuses each say why, and a later start goes ahead.
// Speech played into a private PulseAudio server's microphone comes back
// as timed words with the recogniser's confidence.

#include <platform/desktop/dictation.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include <platform/process.hpp>

#include "pulse_server.hpp"
#include "temp_home.hpp"

namespace platform::desktop::dictation {
namespace {

TEST(DictationEngine, ARefusedCaptureThreadSaysSoAndTheNextStartGoesAhead) {
  if (available_locales().empty()) FAIL() << "no speech model (scripts/deps installs pocketsphinx-en-us)";
  int refusals = 1, starts = 0;
  // The engine asks this function for its capture thread, so the test can refuse one without
  // exhausting the system. The first call takes refusals from 1 to 0 and returns EAGAIN; the
  // second finds 0 and starts a real worker.
  DictationEngine engine([&](std::string_view name, std::move_only_function<void()> body)
                             -> std::expected<platform::worker::Worker, platform::worker::SpawnError> {
    ++starts;
    if (refusals > 0) {
      --refusals;
      return std::unexpected(platform::worker::SpawnError{EAGAIN});
    }
    return platform::worker::Worker::start(name, std::move(body));
  });
  auto refused = engine.start("en-US");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Could not start dictation: " + platform::worker::SpawnError{EAGAIN}.text());
  EXPECT_EQ(refused.error().text().find("speech recognizer"), std::string::npos);
  EXPECT_FALSE(engine.has_session());
  EXPECT_TRUE(engine.poll().empty()) << "nothing is left of the refused start";
  auto again = engine.start("en-US");
  EXPECT_TRUE(again) << again.error().text();
  EXPECT_TRUE(engine.has_session());
  // One refused call and one real one: a start does not retry by itself.
  EXPECT_EQ(starts, 2);
  engine.cancel();
}

TEST(DictationEngine, ALocaleWithoutARecogniserNamesIt) {
  DictationEngine engine;
  // No model check comes first here, so the test counts on fr-FR not being installed.
  auto refused = engine.start("fr-FR");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "This computer has no speech recognizer for fr-FR.");
}

TEST(DictationEngine, RecognisedSpeechComesWithTimedWordsAndConfidence) {
  if (available_locales().empty()) FAIL() << "no speech model (scripts/deps installs pocketsphinx-en-us)";
  if (!platform::process::find_program("flite")) FAIL() << "no flite (scripts/deps installs flite)";
  tw_test::PulseServer pulse;
  ASSERT_TRUE(pulse.ready());
  tw_test::TempHome home;
  const auto wav = home.path() / "said.wav";
  auto spoke = platform::process::run({.argv = {"flite", "-voice", "kal16", "-t",
                                                "the weather is nice today and tomorrow it will rain", "-o", wav.string()},
                                       .timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(spoke && spoke->ok());
  // A quiet room: silence plays into the microphone all along, as a real
  // one delivers it (a null sink's monitor is silent only while fed).
  auto room = platform::process::spawn_detached(
      {.argv = {"pacat", "--playback", "-d", "voice_mic_feed", "--raw", "--format=s16le", "--rate=16000",
                "--channels=1", "--latency-msec=20", "/dev/zero"}});
  ASSERT_TRUE(room.has_value());
  // A failed ASSERT returns from the test, so a destructor ends the player on each way out. Locals
  // go in reverse order: the engine declared below is gone before the room stops, and the
  // PulseAudio server outlives both.
  struct Ends {
    pid_t pid;
    ~Ends() {
      platform::process::kill_group(pid);
      ::waitpid(pid, nullptr, 0);
    }
  } ends{*room};
  DictationEngine engine;
  ASSERT_TRUE(engine.start("en-US"));
  std::vector<EngineEvent> seen;
  // Each poll's events are moved into seen, and the condition is tried on all of them from the
  // start, so one that came in during an earlier wait still counts. Gives false once the limit
  // passes.
  const auto until = [&](auto holds, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (EngineEvent& e : engine.poll()) seen.push_back(std::move(e));
      for (const EngineEvent& e : seen)
        if (holds(e)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(until([](const EngineEvent& e) { return std::holds_alternative<engine_event::Listening>(e); },
                    std::chrono::seconds(60)));
  ASSERT_TRUE(pulse.speak(wav));
  // The last words reach the recogniser while the room goes on.
  ASSERT_TRUE(until([](const EngineEvent& e) {
    // "rain" is the last word said, so a partial text with it means the whole sentence was heard
    // before stop() is called.
    const auto* p = std::get_if<engine_event::Partial>(&e);
    return p && p->text.find("rain") != std::string::npos;
  }, std::chrono::seconds(60)));
  engine.stop();
  ASSERT_TRUE(until([](const EngineEvent& e) {
    // Ended counts too, so a session that closes without a transcription ends the wait at once and
    // fails below with its own message.
    return std::holds_alternative<engine_event::Final>(e) || std::holds_alternative<engine_event::Ended>(e);
  }, std::chrono::seconds(60)));
  // Points into seen, which must not grow from here on, as a push_back could move the events. The
  // last Final wins.
  const engine_event::Final* final = nullptr;
  for (const EngineEvent& e : seen)
    if (const auto* f = std::get_if<engine_event::Final>(&e)) final = f;
  ASSERT_NE(final, nullptr) << "the final transcription came before the finish wait ran out";
  ASSERT_GE(final->segments.size(), 3u) << final->text;
  std::string words;
  float sum = 0;
  double last = 0;
  for (const Segment& w : final->segments) {
    // Pocketsphinx puts silence and noise in angle or square brackets and ends an alternate
    // pronunciation with a number, as in the(2); none of these may reach the caller.
    EXPECT_FALSE(w.word.starts_with("<") || w.word.starts_with("[") || w.word.ends_with(")")) << w.word;
    EXPECT_LT(w.start, w.end) << w.word;
    // last holds the previous word's end, so words may touch but not overlap: after one ending at
    // 1.2 the next may start at 1.2, not at 1.1.
    EXPECT_GE(w.start, last) << w.word << ": words in order";
    EXPECT_GT(w.confidence, 0.0f) << w.word;
    EXPECT_LE(w.confidence, 1.0f) << w.word;
    last = w.end;
    sum += w.confidence;
    words += (words.empty() ? "" : " ") + w.word;
  }
  EXPECT_EQ(words, final->text) << "the segments are the transcription's words";
  // The confidence of the whole is the plain mean of its words: 0.5, 0.75 and 1.0 give 0.75. The
  // size check above keeps the divisor from being zero.
  EXPECT_FLOAT_EQ(final->confidence, sum / float(final->segments.size()));
  EXPECT_NE(final->text.find("weather"), std::string::npos) << final->text;
}

}  // namespace
}  // namespace platform::desktop::dictation
