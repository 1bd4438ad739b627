// The on-device brain against a scripted language model: its instructions
// and prompt, sentences handed over while the reply streams, the intents its
// tools record, the time limit on a clock the test turns, and mail drafts;
// the five tools' answers on their own.

#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/PillCatalog.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

namespace pemma {
namespace {

using Kind = VoiceIntent::Kind;

// Drives VoiceBrain with a fake world and a scripted model, so that a turn's text, tool calls,
// failures and delays are chosen by the test. A turn streams on another thread, where the session
// feeds snapshots and calls tools; sentences and the result come back as tasks on the queue, which
// run when the test calls runReady. The queue's clock is a plain variable, so the time limit
// passes when a test adds to it, while waits for the streaming thread use real time. The last test
// calls BrainTools directly, without model or queue.
std::size_t characters(const std::string& s) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so "é", which takes two
  // bytes, counts once.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Tests set these fields directly to decide what the brain and its tools see.
class World final : public BrainWorld {
 public:
  std::set<std::string> active;
  std::string mainPill = "integration_claude";
  std::vector<std::pair<std::string, std::string>> taskList;
  bool playing = false;
  std::optional<std::string> title;
  std::string language;
  std::vector<std::pair<VoiceTopic, std::string>> asked;
  std::set<std::string> activeIntegrations() override { return active; }
  std::string mainPillId() override { return mainPill; }
  std::vector<std::pair<std::string, std::string>> tasks() override { return taskList; }
  bool musicPlaying() override { return playing; }
  std::optional<std::string> trackTitle() override { return title; }
  std::string voiceLanguage() override { return language; }
  std::string answer(VoiceTopic t, const std::string& locale) override {
    // Keeps topic and locale, so a test can check which topic a tool looked up; the returned text
    // repeats the locale for the same reason.
    asked.emplace_back(t, locale);
    return "answer for " + locale;
  }
};

// One step of a scripted reply: a snapshot of the text so far, or a tool call.
struct Step {
  std::string snapshot;
  // When this is not empty the step is a tool call and its snapshot is ignored.
  std::string tool;
  std::map<std::string, std::string> args;
};

// Plays one of three behaviours per call, tested in this order: endless, hang, then the script.
// The flags are read when a turn starts, so a test can change the behaviour of a session the brain
// already holds.
class ScriptedSession final : public LanguageModelSession {
 public:
  std::vector<ModelTool> tools;
  std::string instructions;
  std::vector<Step> script;
  bool fails = false;
  bool hang = false;
  bool endless = false;  ///< a sentence, then words until told to stop
  std::atomic<bool> streaming{false};
  std::vector<std::string> prompts;
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  // lateTaken starts as true so that only a refused late snapshot can turn it false; a stream that
  // never got that far would not pass for a refusal.
  std::atomic<bool> returned{false}, lateTaken{true};
  std::optional<std::string> reply;

  void prewarm() override {}
  bool streamResponse(const std::string& prompt, const std::function<bool(const std::string&)>& snapshot) override {
    prompts.push_back(prompt);
    if (endless) {
      streaming = true;
      // The snapshot's return value is the one way out of this loop: it goes on until the brain
      // answers false.
      for (std::string text = "One. Two"; snapshot(text); text += " more")
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      returned = true;
      return false;
    }
    if (hang) {
      std::unique_lock g(lock);
      released.wait(g, [&] { return release; });
      // lateTaken is written before returned, so a test that has seen returned can rely on the
      // value of lateTaken.
      lateTaken = snapshot("late.");
      returned = true;
      return true;
    }
    for (const Step& s : script) {
      if (!s.tool.empty()) {
        // Runs the real tool the brain registered under this name, between two snapshots, so its
        // intent is recorded before the next piece of text arrives.
        for (auto& t : tools)
          if (t.name == s.tool) t.call(s.args);
        continue;
      }
      // False from the callback means the brain wants no more text, and the reply ends there as a
      // failure.
      if (!snapshot(s.snapshot)) return false;
    }
    return !fails;
  }
  std::optional<std::string> respond(const std::string& prompt) override {
    prompts.push_back(prompt);
    return reply;
  }
  void unblock() {
    // The flag changes under the lock that the waiting stream checks it with, so the wake-up
    // cannot be missed.
    std::lock_guard g(lock);
    release = true;
    released.notify_all();
  }
};

class ScriptedModel final : public LanguageModel {
 public:
  LocalModelStatus state = LocalModelStatus::available;
  std::shared_ptr<ScriptedSession> next = std::make_shared<ScriptedSession>();
  std::vector<std::shared_ptr<ScriptedSession>> made;
  LocalModelStatus status() const override { return state; }
  std::shared_ptr<LanguageModelSession> makeSession(std::vector<ModelTool> tools, std::string instructions) override {
    // The first session made is the one tests can script in advance through next; later ones start
    // empty. Tests use the size of made to see whether a session was reused.
    auto s = made.empty() ? next : std::make_shared<ScriptedSession>();
    s->tools = std::move(tools);
    s->instructions = std::move(instructions);
    made.push_back(s);
    return s;
  }
};

class VoiceBrainTest : public ::testing::Test {
 protected:
  double now = 0;
  // Members are destroyed in reverse order, so the order here matters: the brain goes before the
  // queue it posts to, and the queue before the clock variable it reads.
  MainQueue queue{[this] { return now; }};
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  std::shared_ptr<World> world = std::make_shared<World>();
  VoiceBrain brain{model, world, queue};

  template <typename T>
  void drainUntil(const std::optional<T>& value) {
    // Real time, because now stands still while waiting. Reaching the limit is not reported here,
    // so the caller has to assert that the value arrived.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!value && std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

TEST_F(VoiceBrainTest, InstructionsAndPromptsAreExact) {
  // Lengths in characters, not bytes, with true for French. A change to the wording has to update
  // these numbers as well.
  EXPECT_EQ(characters(VoiceBrain::instructions(false)), 784u);
  EXPECT_EQ(characters(VoiceBrain::instructions(true)), 917u);
  EXPECT_EQ(characters(VoiceBrain::mailInstructions(false)), 185u);
  EXPECT_EQ(characters(VoiceBrain::mailInstructions(true)), 215u);
  const PillDefinition pills[] = {PillCatalog::all()[0], PillCatalog::all()[1]};
  EXPECT_EQ(VoiceBrain::prompt("mets GitHub", pills),
            "User said: \"mets GitHub\"\nAvailable pill names: " + std::string(pills[0].name) + ", " +
                std::string(pills[1].name) + "\nUse a tool if this is a command. Otherwise answer naturally in the user's language.");
  EXPECT_EQ(VoiceBrain::prompt("x", {}), "User said: \"x\"\nAvailable pill names: \nUse a tool if this is a command. Otherwise answer naturally in the user's language.");
  // The language follows the words of the message, not a setting. A recipient that is an address,
  // or empty, is left out of the prompt, while a plain name is kept.
  const std::pair<std::pair<const char*, const char*>, const char*> mails[] = {
      {{"paul@example.org", "the report is ready"}, "Email. What I want to say: the report is ready"},
      {{"Marie", "je serai en retard demain"}, "Mail à Marie. Ce que je veux dire : je serai en retard demain"},
      {{"", "le dossier est prêt"}, "Mail. Ce que je veux dire : le dossier est prêt"},
      {{"Bob", "see you"}, "Email to Bob. What I want to say: see you"},
  };
  for (auto [args, expected] : mails) EXPECT_EQ(VoiceBrain::mailPrompt(args.first, args.second), expected);
}

TEST_F(VoiceBrainTest, SentencesHandedOverWhileTheReplyStreams) {
  // Each snapshot holds the whole text so far, and the cutter hands over what is new up to the
  // last sentence end. "One. Two. Thr" therefore gives one piece, "One. Two.". A dot ends a piece
  // even inside a number: "3.5" is split into "It is 3." and "5 degrees!". A line break ends a
  // piece too and stays in it.
  const std::pair<std::vector<std::string>, std::vector<std::string>> cases[] = {
      {{"Hel", "Hello. I", "Hello. It is 3.5", "Hello. It is 3.5 degrees! And"}, {"Hello.", "It is 3.", "5 degrees!", "And"}},
      {{"One. Two. Thr", "One. Two. Three"}, {"One. Two.", "Three"}},
      {{"Line one\nline", "Line one\nline two  "}, {"Line one\n", "line two"}},
      {{"   .", "   .  "}, {"."}},
      {{""}, {}},
  };
  for (const auto& [snapshots, pieces] : cases) {
    SentenceCutter cutter;
    std::vector<std::string> got;
    for (const auto& s : snapshots)
      if (auto p = cutter.feed(s)) got.push_back(*p);
    // finish hands over the rest that has no sentence end, trimmed, and gives nothing when no text
    // is left.
    if (auto p = cutter.finish(snapshots.back())) got.push_back(*p);
    EXPECT_EQ(got, pieces) << snapshots.back();
  }
}

TEST_F(VoiceBrainTest, ATurnStreamsSentencesAndCollectsTheToolsIntents) {
  world->language = "fr";
  // The tool calls stand between the two sentences on purpose: the first sentence is complete
  // before an intent exists and is heard with false, the second comes after the calls and is heard
  // with true.
  model->next->script = {{"D'acc", "", {}},
                         {"D'accord. J'aj", "", {}},
                         {"", "pill", {{"action", "add"}, {"pillName", "GitHub"}}},
                         {"", "music", {{"action", "pause"}, {"query", ""}}},
                         {"D'accord. J'ajoute GitHub.", "", {}}};
  std::vector<std::pair<std::string, bool>> heard;
  // The outer optional says whether the callback has run, the inner one whether the turn produced
  // a result.
  std::optional<std::optional<BrainResult>> result;
  brain.resolveWithStreaming("ajoute github et coupe la musique", PillCatalog::all(),
                             [&](const std::string& s, bool action) { heard.emplace_back(s, action); },
                             [&](std::optional<BrainResult> r) { result = std::move(r); });
  drainUntil(result);
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{{"D'accord.", false}, {"J'ajoute GitHub.", true}}));
  // Intents keep the order of the tool calls, and the pill's spoken name has become its catalogue
  // id.
  EXPECT_EQ((*result)->intents, (std::vector<VoiceIntent>{VoiceIntent::pill(Kind::pillAdd, "integration_github"),
                                                          VoiceIntent::of(Kind::musicPause)}));
  EXPECT_EQ((*result)->text, "D'accord. J'ajoute GitHub.");
  ASSERT_EQ(model->made.size(), 1u);
  EXPECT_EQ(model->made[0]->instructions, VoiceBrain::instructions(true));
  std::vector<std::string> toolNames;
  for (const auto& t : model->made[0]->tools) toolNames.push_back(t.name);
  EXPECT_EQ(toolNames, (std::vector<std::string>{"pill", "music", "status", "service", "mail"}));

  // The next turn of the conversation keeps the session and starts with no intents.
  model->made[0]->script = {{"Rien.", "", {}}};
  // Without this, drainUntil would return at once on the previous turn's result.
  result.reset();
  brain.resolveWithStreaming("merci", PillCatalog::all(), [](const std::string&, bool) {},
                             [&](std::optional<BrainResult> r) { result = std::move(r); });
  drainUntil(result);
  ASSERT_TRUE(result && *result);
  EXPECT_TRUE((*result)->intents.empty());
  EXPECT_EQ(model->made.size(), 1u);
  EXPECT_EQ(model->made[0]->prompts.size(), 2u);
}

TEST_F(VoiceBrainTest, NoModelFailureAndTheTimeLimitGiveNothing) {
  model->state = LocalModelStatus::appleIntelligenceOff;
  VoiceBrain off(model, world, queue);
  EXPECT_EQ(off.modelStatus, LocalModelStatus::appleIntelligenceOff);
  std::optional<std::optional<BrainResult>> result;
  off.resolveWithStreaming("x", {}, [](const std::string&, bool) { ADD_FAILURE(); },
                           [&](std::optional<BrainResult> r) { result = std::move(r); });
  // Checked without running the queue: with no usable model the answer comes before
  // resolveWithStreaming returns.
  ASSERT_TRUE(result);  // at once
  EXPECT_FALSE(*result);
  EXPECT_FALSE(off.sessionBox);
  EXPECT_EQ(VoiceBrain::shared().modelStatus, LocalModelStatus::notMacOS26);
  EXPECT_FALSE(VoiceBrain::shared().makeSession());

  // The brain without a model made no session, so the fixture's brain now gets next, the scripted
  // one.
  model->state = LocalModelStatus::available;
  model->next->script = {{"Said.", "", {}}, {"Said. More", "", {}}};
  model->next->fails = true;
  std::vector<std::string> heard;
  result.reset();
  brain.resolveWithStreaming("x", {}, [&](const std::string& s, bool) { heard.push_back(s); },
                             [&](std::optional<BrainResult> r) { result = std::move(r); });
  drainUntil(result);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  // "More" had no sentence end yet when the stream failed, so it is dropped instead of being
  // handed over as the rest.
  EXPECT_EQ(heard, (std::vector<std::string>{"Said."}));  // what was handed over stays handed over
  EXPECT_TRUE(brain.sessionBox);                           // a failed turn keeps the session

  // The failed turn kept its session, so the flag set here applies to the next turn.
  auto hanging = model->made[0];
  hanging->hang = true;
  result.reset();
  brain.resolveWithStreaming("x", {}, [&](const std::string& s, bool) { heard.push_back(s); },
                             [&](std::optional<BrainResult> r) { result = std::move(r); });
  queue.runReady();
  EXPECT_FALSE(result);
  // The turn started at the current value of now, so this lands exactly on its limit. The result
  // must come while the model is still blocked, without waiting for it.
  now += VoiceBrain::TIME_LIMIT;
  queue.runReady();
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  hanging->unblock();  // the late reply is refused and not heard
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!hanging->returned && std::chrono::steady_clock::now() < limit) {
    queue.runReady();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(hanging->returned);
  EXPECT_FALSE(hanging->lateTaken);
  // Runs whatever the late reply might have posted; the single entry in heard is still "Said."
  // from the failed turn.
  queue.runReady();
  EXPECT_EQ(heard.size(), 1u);
}

// The brain goes (the program quits) while the model streams and a sentence
// waits for the main thread, which is the one ending the brain: the turn
// ends at the model's next word, and what is left on the queue does nothing.
TEST_F(VoiceBrainTest, ABrainThatGoesMidTurnEndsTheTurnFirst) {
  auto going = std::make_unique<VoiceBrain>(model, world, queue);
  model->next->endless = true;
  std::vector<std::string> heard;
  std::optional<std::optional<BrainResult>> result;
  going->resolveWithStreaming("x", {}, [&](const std::string& s, bool) { heard.push_back(s); },
                              [&](std::optional<BrainResult> r) { result = std::move(r); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits without running the queue, so that the first sentence is still pending when the brain is
  // destroyed.
  while (!queue.hasPosted() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(queue.hasPosted()) << "the first sentence was never handed over";
  going.reset();
  // Read right after the reset with no wait in between, so the destructor itself must have waited
  // for the stream to end.
  EXPECT_TRUE(model->made[0]->returned) << "the model still streams after the brain went";
  // Makes the time limit due as well, so that the pending sentence and the timeout both get their
  // chance to run and must do nothing.
  now += VoiceBrain::TIME_LIMIT;
  queue.runReady();
  EXPECT_TRUE(heard.empty());
  EXPECT_FALSE(result);
}

TEST_F(VoiceBrainTest, MailDraftsUseAFreshSessionInTheWordsLanguage) {
  model->next->reply = "   ";
  std::optional<std::optional<std::string>> body;
  brain.draftMail("Marie", "je serai en retard demain", [&](std::optional<std::string> b) { body = std::move(b); });
  drainUntil(body);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "   ");  // spaces only is still an answer
  ASSERT_EQ(model->made.size(), 1u);
  EXPECT_TRUE(model->made[0]->tools.empty());
  // The world's language is empty here; French comes from the words of the message.
  EXPECT_EQ(model->made[0]->instructions, VoiceBrain::mailInstructions(true));
  EXPECT_EQ(model->made[0]->prompts, (std::vector<std::string>{"Mail à Marie. Ce que je veux dire : je serai en retard demain"}));
  EXPECT_FALSE(brain.sessionBox);  // the conversation's box is left alone
}

TEST(VoiceBrainTools, EachToolsAnswerAndWhatItRecords) {
  World world;
  IntentCollector c;
  world.mainPill = "no_such_pill";
  // Neither the unknown main pill nor the empty active set gives a name, hence "none".
  EXPECT_EQ(BrainTools::pill("list", "", c, world), "Active pills: none");
  world.mainPill = "integration_github";
  // "ghost" is not in the catalogue and is left out, and the main pill is listed although it is
  // not in this set. The set holds integration_n8n before integration_stripe, so the order of the
  // answer does not come from the set.
  world.active = {"integration_stripe", "integration_n8n", "ghost"};
  EXPECT_EQ(BrainTools::pill("list", "", c, world), "Active pills: GitHub, Stripe, n8n");
  EXPECT_EQ(BrainTools::pill("add", "Zorglub", c, world), "unknown pill: Zorglub");
  // An unknown action is echoed with the resolved id but records no intent, which the next check
  // confirms.
  EXPECT_EQ(BrainTools::pill("toggle", "GitHub", c, world), "toggle integration_github");
  EXPECT_FALSE(c.any());
  EXPECT_EQ(BrainTools::pill("setMain", "stripe", c, world), "setMain integration_stripe");

  // Action names match exactly: "prev" is known, "previous" and "Pause" are not. A search needs a
  // query, while an action that takes none ignores it. The answer text is the same whether or not
  // an intent was recorded.
  const std::pair<std::pair<const char*, const char*>, std::optional<VoiceIntent>> music[] = {
      {{"play", ""}, VoiceIntent::musicPlay()},
      {{"prev", ""}, VoiceIntent::of(Kind::musicPrevious)},
      {{"previous", ""}, std::nullopt},
      {{"search", ""}, std::nullopt},
      {{"search", "Daft Punk"}, VoiceIntent::musicPlaySearch("Daft Punk")},
      {{"playlist", "Focus"}, VoiceIntent::musicPlayPlaylist("Focus")},
      {{"volumeDown", "x"}, VoiceIntent::of(Kind::musicVolumeDown)},
      {{"Pause", ""}, std::nullopt},
  };
  for (const auto& [args, intent] : music) {
    c.clear();
    EXPECT_EQ(BrainTools::music(args.first, args.second, c), std::string("music ") + args.first);
    EXPECT_EQ(c.intents(), intent ? std::vector<VoiceIntent>{*intent} : std::vector<VoiceIntent>{}) << args.first;
  }

  world.taskList = {{"Claude", "working"}, {"Codex", "idle"}, {"Cursor", "dizzy"}};
  // Idle sessions are left out, while a state the tool does not know, such as "dizzy", counts as
  // active.
  EXPECT_EQ(BrainTools::status(world), "Main pill: GitHub. Active: GitHub, Stripe, n8n. Sessions: Claude (working), Cursor (dizzy)");
  world.taskList = {{"Codex", "idle"}};
  world.playing = true;
  world.title = "Intro";
  EXPECT_EQ(BrainTools::status(world), "Main pill: GitHub. Active: GitHub, Stripe, n8n. No active sessions. Now playing: Intro");
  // Music is still playing, but without a title there is nothing to name, so that part disappears.
  world.title.reset();
  EXPECT_EQ(BrainTools::status(world), "Main pill: GitHub. Active: GitHub, Stripe, n8n. No active sessions");

  EXPECT_EQ(BrainTools::service("weather", world), "unknown topic: weather");
  // An empty language setting falls back to en-US.
  EXPECT_EQ(BrainTools::service("weatherTomorrow", world), "answer for en-US");
  world.language = "fr";
  EXPECT_EQ(BrainTools::service("stripe", world), "answer for fr-FR");
  EXPECT_EQ(world.asked.back().first, VoiceTopic::stripe);

  c.clear();
  // The spoken "arobase" and "point" become @ and a dot. The two blank arguments count as not
  // given, so the request equals one with just a recipient and a body.
  EXPECT_EQ(BrainTools::mail("paul arobase gmail point com", " ", "  \t", "Salut Paul", c), "mail prepared for paul@gmail.com");
  EXPECT_EQ(c.intents(), (std::vector<VoiceIntent>{VoiceIntent::mailing(
                            MailRequest{.recipient = "paul@gmail.com", .body = "Salut Paul"})}));
}

}  // namespace
}  // namespace pemma
