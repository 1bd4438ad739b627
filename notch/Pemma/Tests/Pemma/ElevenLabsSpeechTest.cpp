// The speaker with the ElevenLabs service against a local server answering
// in the service's wire format: queued sentences are fetched off the main
// thread and played as MP3 in the order they were queued; a refused key
// (401) or a setting turned back to the system voice says the sentence with
// the synthesiser instead.

#include <Pemma/Voice/ElevenLabsSpeech.hpp>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "ChatServer.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;
using pemma_test::ChatServer;
using pemma_test::HttpExchange;
using pemma_test::Reply;

// Plays nothing; remembers what it was asked and ends each item at once.
struct Recorder : SpeechOutput {
  // The end of an item is posted here, not called from within say or play, so the speaker hears of
  // it on a later queue run and isn't re-entered in the middle of its own call.
  MainQueue& queue;
  std::vector<std::string> heard;
  explicit Recorder(MainQueue& q) : queue(q) {}
  void say(const std::string& text, const SpeechStyle&, std::function<void()> done) override {
    heard.push_back("say " + text);
    queue.post(std::move(done));
  }
  // Returning true reports the audio as accepted. The prefix in the record tells a fetched
  // sentence from one said by the synthesiser.
  bool play(std::string mp3, std::function<void()> done) override {
    heard.push_back("play " + mp3);
    queue.post(std::move(done));
    return true;
  }
  void stop() override {}
};

// Fixture joining the speaker to the client and a local server. The speaker is declared last and
// so destroyed first, before the client whose service it was given and the output and queue it
// refers to.
struct ElevenLabsSpeaker : ::testing::Test {
  ChatServer server;
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  bool active = true;
  Recorder output{queue};
  VoiceChooser voices{[] { return std::vector<SpeechVoice>{}; }, VoiceGenderLookup{}};
  std::unique_ptr<ElevenLabsSpeech> eleven;
  std::unique_ptr<VoiceSpeaker> speaker;

  void SetUp() override {
    server.route("GET", "/v1/voices", [](const HttpExchange&, Reply& r) {
      r.send(200, R"({"voices":[{"voice_id":"v-female","name":"Bella","labels":{"gender":"female"}}]})");
    });
    server.route("POST", "/v1/text-to-speech/v-female", [](const HttpExchange& e, Reply& r) {
      // The sentence is sent back inside the audio bytes, so the recorder's entries show which
      // answer was played.
      const std::string text = nlohmann::json::parse(e.body).value("text", "");
      // The first sentence takes longer: the order must still hold.
      if (text == "One.") std::this_thread::sleep_for(200ms);
      r.send(200, "ID3-" + text, "audio/mpeg");
    });
    // The last argument reads the fixture's field on each call, so a test can switch the service
    // off without building a new client.
    eleven = std::make_unique<ElevenLabsSpeech>(
        queue, defaults,
        ElevenLabsOptions{.origin = server.origin(), .timeout = 8000ms,
                          .secret = [](const std::string&) { return std::optional<std::string>("sk-test"); },
                          .log = [](std::string_view) {}},
        [this] { return active; });
    speaker = std::make_unique<VoiceSpeaker>(queue, defaults, output, voices, eleven->service());
  }
  // Runs the queue on the test's own thread while waiting, since answers and finished items arrive
  // through it. It gives up after 30 seconds of real time and then asks the condition once more
  // for its result.
  bool until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }
};

TEST_F(ElevenLabsSpeaker, SentencesAreFetchedOffTheMainThreadAndPlayedInOrder) {
  bool finished = false;
  speaker->onDidFinish = [&] { finished = true; };
  speaker->enqueue("One.");
  speaker->enqueue("Two.");
  EXPECT_TRUE(speaker->isBusy());  // enqueue returned before any answer
  ASSERT_TRUE(until([&] { return finished; }));
  // The answer to "One." is held back 200 ms, so "Two." can be ready first and still has to wait
  // its turn.
  EXPECT_EQ(output.heard, (std::vector<std::string>{"play ID3-One.", "play ID3-Two."}));
  for (const auto& r : server.requests())
    if (r.method == "POST") EXPECT_EQ(r.headers.at("xi-api-key"), "sk-test");
}

TEST_F(ElevenLabsSpeaker, QueuedSentencesAreFetchedAtOnceAndAStopCancelsTheirRequests) {
  // Atomic because the test sets it while request handlers are reading it.
  std::atomic<bool> release{false};
  server.route("POST", "/v1/text-to-speech/v-female", [&](const HttpExchange& e, Reply& r) {
    const std::string text = nlohmann::json::parse(e.body).value("text", "");
    // Every sentence after the first is slow to come.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // A slow answer ends on release, when the server stops or after a minute, so a failing test
    // can't hang the server for good.
    while (text != "Uno." && !release && !server.stopping() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    r.send(200, "ID3-" + text, "audio/mpeg");
  });
  const auto posts = [&] {
    std::vector<std::string> texts;
    for (const auto& r : server.requests())
      if (r.method == "POST") texts.push_back(nlohmann::json::parse(r.body).value("text", ""));
    // The requests run side by side and may arrive in any order, so the texts are sorted before
    // they are compared.
    std::sort(texts.begin(), texts.end());
    return texts;
  };
  // Requests that would wait longer than the test: only the stop ends them.
  speaker.reset();
  eleven = std::make_unique<ElevenLabsSpeech>(
      queue, defaults,
      ElevenLabsOptions{.origin = server.origin(), .timeout = 120000ms,
                        .secret = [](const std::string&) { return std::optional<std::string>("sk-test"); },
                        .log = [](std::string_view) {}},
      [this] { return active; });
  speaker = std::make_unique<VoiceSpeaker>(queue, defaults, output, voices, eleven->service());
  for (const char* sentence : {"Uno.", "Dos, señor.", "Tres."}) speaker->enqueue(sentence);
  ASSERT_TRUE(until([&] { return posts().size() == 3; })) << "each sentence is asked for as it is queued";
  EXPECT_EQ(posts(), (std::vector<std::string>{"Dos, señor.", "Tres.", "Uno."}));
  ASSERT_TRUE(until([&] { return !output.heard.empty(); }));
  EXPECT_EQ(output.heard, (std::vector<std::string>{"play ID3-Uno."}));
  speaker->stopPlayback();
  EXPECT_TRUE(until([&] { return eleven->running() == 0; })) << "the stop ended the requests under way";
  // Lets the held handlers answer after all. The half second of queue runs that follows gives such
  // a late answer the chance to be played, which must not happen, and no sentence may be asked for
  // again.
  release = true;
  for (int i = 0; i < 50; ++i) {
    queue.runReady();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(output.heard, (std::vector<std::string>{"play ID3-Uno."})) << "nothing stopped is played";
  EXPECT_EQ(posts().size(), 3u);
}

TEST_F(ElevenLabsSpeaker, ARefusedKeyOrTheSystemVoiceSpeaksWithTheSynthesiser) {
  struct Case {
    const char* name;
    bool refuse, active;
  };
  // The refusing route stays in place for the second case, where it doesn't matter because nothing
  // may be requested.
  const Case cases[] = {{"401", true, true}, {"engine setting off", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output.heard.clear();
    if (c.refuse)
      server.route("POST", "/v1/text-to-speech/v-female", [](const HttpExchange&, Reply& r) {
        r.send(401, R"({"detail":{"status":"invalid_api_key","message":"Invalid API key"}})");
      });
    active = c.active;
    const auto before = server.requests().size();
    bool finished = false;
    // Set anew in each pass because it refers to that pass's local flag.
    speaker->onDidFinish = [&] { finished = true; };
    speaker->enqueue("Hello there.");
    ASSERT_TRUE(until([&] { return finished; }));
    EXPECT_EQ(output.heard, (std::vector<std::string>{"say Hello there."}));
    // Checked only with the setting off: the refused case has to send a request to be refused.
    if (!c.active) EXPECT_EQ(server.requests().size(), before);
  }
}

}  // namespace
}  // namespace pemma
