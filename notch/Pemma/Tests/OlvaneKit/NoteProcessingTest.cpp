// A finished recording's way to a ready note: the paths of a call, a room
// and a microphone alone, the failures that keep the audio, and the Claude
// steps (correction, then summary) with the requests they send.

#include <OlvaneKit/Notes/NoteClaude.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <fstream>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/lang.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

/// Hears the words scripted for the level its file was written at.
struct Scripted : SpeechRecogniser {
  std::map<int, std::vector<TimedWord>> byLevel;  ///< level × 10 → words
  // Counts the transcriptions, so a test can show that a recording was heard once.
  int calls = 0;
  std::expected<SpeechResult, SpeechError> transcribe(std::span<const float> samples) override {
    ++calls;
    // The middle sample tells which file this is: 0.1 × 10 gives level 1 and 0.3 gives level 3.
    // Rounding absorbs the small loss from 16-bit storage. The samples must not be empty, since
    // the index would then lie outside them.
    const int level = int(std::lround(samples[samples.size() / 2] * 10));
    SpeechResult r;
    // A level without a script yields an empty word list, so the result is silence rather than an
    // error.
    r.words = byLevel[level];
    return r;
  }
};

// Splits at single spaces and gives the words made-up times: starts are one step apart and a word
// lasts 80 % of a step. "hello there" from 0.2 gives 0.2 to 0.44 and 0.5 to 0.74. Two spaces in a
// row would produce an empty word.
std::vector<TimedWord> wordsOf(const std::string& text, double start, double step = 0.3) {
  std::vector<TimedWord> out;
  std::size_t at = 0;
  double t = start;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    // The last word has no space after it and runs to the end; at then passes the size and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    out.push_back({text.substr(at, end - at), t, t + step * 0.8});
    t += step;
    at = end + 1;
  }
  return out;
}

// Writes a mono WAV at 16 kHz in which each sample has the same level, the mark by which the
// scripted recogniser knows the file. ASSERT_NE needs a function that returns void, and it leaves
// this function alone, not the test that called it.
void writeLevel(const fs::path& path, float level, double seconds = 3) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  std::vector<float> samples(std::size_t(seconds * 16000), level);
  sf_writef_float(f, samples.data(), sf_count_t(samples.size()));
  sf_close(f);
}

// One request as the taker sent it. The fake service fills it by position, so the order of the
// members matters.
struct Question {
  std::string system, user, model;
  std::int64_t maxTokens;
};

struct NoteProcessingTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  // Members are built in the order they are declared, so home and queue have to stand above this
  // line.
  Defaults defaults{home.path() / "defaults.json", queue};
  fs::path folder = home.path() / "Notes";
  std::shared_ptr<Scripted> asr = std::make_shared<Scripted>();
  // When set, the recogniser fails to load with this text.
  std::optional<std::string> asrError;
  std::vector<SpeakerTurn> turns;
  std::vector<fs::path> diarized;
  std::vector<std::string> log;
  std::vector<std::string> announced;
  std::vector<Question> asked;
  // Scripted answers, used up from the front, one per request. Once the list is empty a request
  // gets no answer.
  std::vector<std::optional<std::string>> answers;
  std::optional<std::string> key = std::string("sk-test");
  // The expected names and messages are English, so the language is fixed for the life of the
  // fixture instead of following the system.
  platform::lang::OverrideGuard english{platform::lang::Lang::En};

  // The fakes capture the fixture and read its members when they are called, so a test can change
  // turns or key after this returns. A taker must therefore not outlive the fixture.
  NoteTakerServices services() {
    NoteTakerServices s;
    s.speechState = [] { return SpeechModelState::ready; };
    s.recogniser = [this]() -> std::expected<std::shared_ptr<SpeechRecogniser>, std::string> {
      if (asrError) return std::unexpected(*asrError);
      return asr;
    };
    s.diarize = [this](const fs::path& file) -> std::expected<std::vector<SpeakerTurn>, std::string> {
      diarized.push_back(file.filename());
      return turns;
    };
    s.log = [this](const std::string& line) { log.push_back(line); };
    s.announce = [this](std::string_view symbol, std::string_view tint, const std::string& text, double seconds) {
      // The look and the 12 seconds are the same for each announcement, so they are checked here
      // and the tests compare just the text.
      EXPECT_EQ(symbol, "checkmark.circle.fill");
      EXPECT_EQ(tint, "#34D399");
      EXPECT_EQ(seconds, 12);
      announced.push_back(text);
    };
    s.anthropicKey = [this] { return key; };
    // An empty name leaves the choice to the default model, which the requests are later expected
    // to carry.
    s.claudeModel = [] { return std::string(); };
    s.dictationWords = [] { return std::vector<std::string>{"Elementor"}; };
    s.claude = [this](std::string system, std::string user, std::string model, std::int64_t maxTokens,
                      std::function<void(std::optional<std::string>)> done) {
      asked.push_back({system, user, model, maxTokens});
      std::optional<std::string> answer;
      if (!answers.empty()) {
        answer = answers.front();
        answers.erase(answers.begin());
      }
      // Answers before returning, so correction and summary run to their end in one go and a test
      // need not wait.
      done(answer);
    };
    return s;
  }

  /// A stopped recording: its note (processing) and its files.
  Uuid recorded(std::optional<float> micLevel, std::optional<float> sysLevel) {
    Note n;
    n.title = "Call 29 Dec 18:20";
    n.status = NoteStatus::processing;
    // The folder comes first: an output stream does not create one and would fail without a word.
    fs::create_directories(folder / n.id.text());
    // The stream is a temporary and closes at the end of the statement, so the note is complete on
    // disk before a taker reads it.
    std::ofstream(folder / n.id.text() / "note.json") << encodeNote(n);
    if (micLevel) writeLevel(folder / n.id.text() / "mic.wav", *micLevel);
    if (sysLevel) writeLevel(folder / n.id.text() / "system.wav", *sysLevel);
    return n.id;
  }
  bool audioKept(const Uuid& id) { return fs::exists(folder / id.text() / "mic.wav"); }
};

TEST_F(NoteProcessingTest, AMicrophoneAloneGivesTheUsersOwnLines) {
  // The script is filled before the taker exists, because creating the taker already processes the
  // recording. Level 1 belongs to the 0.1 the microphone file is written at.
  asr->byLevel[1] = wordsOf("we should ship on friday", 0.5);
  const Uuid id = recorded(0.1f, std::nullopt);
  NoteTaker taker(folder, defaults, services());  // recovery processes it
  auto n = taker.note(id);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->status, NoteStatus::ready);
  ASSERT_EQ(n->speakers.size(), 1u);
  EXPECT_EQ(n->speakers[0], (NoteSpeaker{"me", "Me", 0, true}));
  ASSERT_EQ(n->lines.size(), 1u);
  EXPECT_EQ(n->lines[0].text, "we should ship on friday");
  EXPECT_FALSE(audioKept(id)) << "audio deleted once ready is saved";
  EXPECT_TRUE(diarized.empty()) << "fewer than 20 words: no separation";
  EXPECT_EQ(log, std::vector<std::string>{"[Notetaker] transcript: 1 lines, 1 speakers"});
  EXPECT_EQ(announced, std::vector<std::string>{"Note ready: Call 29 Dec 18:20"});
  EXPECT_TRUE(asked.empty()) << "engine off: no correction, no summary";
  EXPECT_TRUE(taker.working().empty());
}

TEST_F(NoteProcessingTest, ACallTakesTheEchoOutAndNamesTheOthers) {
  asr->byLevel[1] = wordsOf("hello there", 0.2);
  // The others' words, and their echo in the microphone a little later.
  auto theirs = wordsOf("the quarterly numbers look good", 4.0);
  asr->byLevel[3] = theirs;
  auto echo = wordsOf("the quarterly numbers look good", 4.1);
  // The microphone now holds seven words, two of the user's own and five echoed 0.1 seconds after
  // the others said them. The five must go, or they would appear a second time as the user's
  // words.
  asr->byLevel[1].insert(asr->byLevel[1].end(), echo.begin(), echo.end());
  // One turn spans the whole call, so the system audio has a single voice and gives one other
  // person, p2. Just that file is sent for separation.
  turns = {{"S1", 0, 60, {}}};
  const Uuid id = recorded(0.1f, 0.3f);
  NoteTaker taker(folder, defaults, services());
  auto n = taker.note(id);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->status, NoteStatus::ready);
  EXPECT_EQ(diarized, std::vector<fs::path>{"system.wav"});
  ASSERT_EQ(n->speakers.size(), 2u);
  EXPECT_EQ(n->speakers[1], (NoteSpeaker{"p2", "Person 2", 1, false}));
  ASSERT_EQ(n->lines.size(), 2u);
  EXPECT_EQ(n->lines[0].speaker, "me");
  EXPECT_EQ(n->lines[0].text, "hello there");
  EXPECT_EQ(n->lines[1].speaker, "p2");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "[Notetaker] echo: 5 of 7 microphone words were the others");
  EXPECT_FALSE(fs::exists(folder / id.text() / "system.wav"));
}

TEST_F(NoteProcessingTest, ARoomWithTwoVoicesIsBuiltPerPerson) {
  std::string many;
  for (int i = 0; i < 24; ++i) many += (i ? " w" : "w") + std::to_string(i);
  // 24 words half a second apart, enough to pass the 20-word limit below which a microphone
  // recording is not separated. Words 0 to 11 start within A's turn; word 12 starts at 6.0, where
  // B's begins.
  asr->byLevel[1] = wordsOf(many, 0, 0.5);  // 0 .. 12 s
  turns = {{"A", 0, 6, {}}, {"B", 6, 13, {}}};
  const Uuid id = recorded(0.1f, std::nullopt);
  NoteTaker taker(folder, defaults, services());
  auto n = taker.note(id);
  ASSERT_TRUE(n);
  EXPECT_EQ(diarized, std::vector<fs::path>{"mic.wav"});
  ASSERT_EQ(n->speakers.size(), 2u);
  EXPECT_EQ(n->speakers[0].id, "p1");
  EXPECT_EQ(n->speakers[0].name, "Person 1");
  EXPECT_FALSE(n->speakers[0].isMe);
  // Now one voice covers the recording. It has to be set before the next taker is created, since
  // that is when the turns are asked for.
  turns = {{"A", 0, 13, {}}};
  diarized.clear();
  const Uuid one = recorded(0.1f, std::nullopt);
  NoteTaker again(folder, defaults, services());
  EXPECT_EQ(again.note(one)->speakers.at(0).id, "me") << "one voice: the user's own lines";
}

TEST_F(NoteProcessingTest, FailuresKeepTheAudioAndSayWhy) {
  struct Case {
    const char* what;
    bool mic;
    std::optional<std::string> asrError;
    std::string error;
  } cases[] = {
      {"no microphone file", false, std::nullopt, NoteTexts::noAudio()},
      {"the recogniser does not load", true, std::string("model unreadable"), "model unreadable"},
  };
  for (const Case& c : cases) {
    // An empty folder leaves the new taker with the one note of this case, and the cleared lists
    // allow exact comparison below.
    fs::remove_all(folder);
    log.clear();
    announced.clear();
    asrError = c.asrError;
    const Uuid id = recorded(c.mic ? std::optional<float>(0.1f) : std::nullopt, std::nullopt);
    NoteTaker taker(folder, defaults, services());
    auto n = taker.note(id);
    ASSERT_TRUE(n) << c.what;
    EXPECT_EQ(n->status, NoteStatus::failed) << c.what;
    EXPECT_EQ(n->error, c.error) << c.what;
    // The failure is the one line logged, and its reason is the same text the note stores as its
    // error.
    EXPECT_EQ(log, std::vector<std::string>{"[Notetaker] transcript failed: " + c.error}) << c.what;
    // The microphone file is still there after a failure if there was one; a successful run
    // deletes it.
    EXPECT_EQ(audioKept(id), c.mic) << c.what;
    EXPECT_TRUE(announced.empty()) << c.what;
    EXPECT_TRUE(taker.working().empty()) << c.what;
  }
}

TEST_F(NoteProcessingTest, WithClaudeTheCorrectionComesFirstThenTheSummary) {
  // Set before the taker is created, because the engine choice is needed during the processing
  // that creation starts.
  defaults.setString("noteSummaryEngine", "claude");
  asr->byLevel[1] = wordsOf("we use elemental codes", 0.5);
  // The order matters: the first answer goes to the correction, the second to the summary. Prose
  // and a code fence surround the objects, as the readers allow.
  answers = {std::string("Sure: {\"lines\": {\"[0]\": \"we use Elementor shortcodes\"}}"),
             std::string("```json\n{\"title\": \"Shortcodes\", \"summary\": \"We use them.\", \"key_points\": [\"k\"]}\n```")};
  const Uuid id = recorded(0.1f, std::nullopt);
  NoteTaker taker(folder, defaults, services());
  // Stops the test if a request is missing, since the lines below index both.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].system, NoteClaude::correctionInstructions());
  EXPECT_EQ(asked[0].user, "<vocabulary>\nElementor\n</vocabulary>\n<transcript>\n[0] Me: we use elemental codes\n</transcript>");
  EXPECT_EQ(asked[0].model, "claude-sonnet-4-6");
  EXPECT_EQ(asked[0].maxTokens, 8000);
  EXPECT_EQ(asked[1].system, NoteClaude::summaryInstructions());
  EXPECT_EQ(asked[1].user, "<transcript>\nMe: we use Elementor shortcodes\n</transcript>") << "the summary reads the corrected note";
  EXPECT_EQ(asked[1].maxTokens, 2048);
  auto n = taker.note(id);
  EXPECT_EQ(n->lines[0].text, "we use Elementor shortcodes");
  EXPECT_EQ(n->lines[0].raw, "we use elemental codes");
  EXPECT_EQ(n->title, "Shortcodes");
  EXPECT_EQ(n->keyPoints, std::vector<std::string>{"k"});
  EXPECT_EQ(announced, std::vector<std::string>{"Note ready: Shortcodes"}) << "the summary's title";
  // Searched for instead of compared as a whole, because the log holds the transcript line as
  // well.
  EXPECT_NE(std::find(log.begin(), log.end(), "[Notetaker] correction: 1 of 1 lines fixed"), log.end());
  EXPECT_TRUE(taker.working().empty());
}

TEST_F(NoteProcessingTest, WithoutAKeyNothingIsAsked) {
  defaults.setString("noteSummaryEngine", "claude");
  // An empty key counts as no key even with the engine on. The note still becomes ready and is
  // announced; just the Claude steps are left out.
  key = std::string("");
  asr->byLevel[1] = wordsOf("hello", 0.5);
  const Uuid id = recorded(0.1f, std::nullopt);
  NoteTaker taker(folder, defaults, services());
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(taker.note(id)->status, NoteStatus::ready);
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(NoteProcessingTest, ANoteUnderWayIsNotProcessedTwice) {
  asr->byLevel[1] = wordsOf("hello", 0.5);
  const Uuid id = recorded(0.1f, std::nullopt);
  std::vector<std::function<void()>> held;
  NoteTakerServices s = services();
  // Without this, creating the taker would start the processing itself and the calls below would
  // not be the first.
  s.process = [](std::vector<Uuid>) {};  // no recovery at creation
  // Keeps the work instead of running it, which holds the note in the state between start and
  // finish.
  s.background = [&](std::function<void()> work) { held.push_back(std::move(work)); };
  NoteTaker taker(folder, defaults, std::move(s));
  taker.process(id);
  taker.process(id);
  // The second call found the note already under way and queued nothing. The mark is set when
  // processing is requested, not when the work begins.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(taker.working().count(id));
  // Runs the held work now; the count below shows that the recording was transcribed a single
  // time.
  held[0]();
  EXPECT_EQ(taker.note(id)->status, NoteStatus::ready);
  EXPECT_EQ(asr->calls, 1);
}

}  // namespace
}  // namespace pemma
