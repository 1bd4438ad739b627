// Spoken commands through the island's voice turn with the live data over a
// real temporary home: a mail drafted over several turns from a vCard
// contact and a file two levels down a renamed Documents folder, filled
// into the mail card and drawn by the real renderer; applications opened
// from real .desktop files; and commands fed through the test FIFO.

#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/MailScreen.hpp>
#include <Pemma/Voice/LiveVoiceInfo.hpp>
#include <Pemma/Voice/VoiceCommandSeam.hpp>
#include <Pemma/Voice/VoiceResultScreen.hpp>
#include <Pemma/Voice/VoiceTurn.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Voice/VoiceActionRunner.hpp>
#include <OlvaneKit/Voice/VoiceBrain.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <platform/window/png_io.hpp>

#include "ScreenState.hpp"
#include "VoiceResultPrint.hpp"
#include "drawn_text.hpp"
#include "fifo_guard.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"
#include "scoped_env.hpp"

namespace pemma {

namespace {

namespace fs = std::filesystem;
using Result = VoiceActionResult;

std::filesystem::path shotPath(const char* name) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  return dir / name;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The desktop's applications, in a data folder made once for the process
// (the desktop reads its application list once per process): an entry
// whose command writes a marker file, one whose name starts the same, one
// the desktop hides.
const fs::path& applicationsRoot() {
  static const fs::path root = [] {
    std::string folder = (fs::temp_directory_path() / "pemma-apps-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return fs::path();
    const fs::path apps = fs::path(folder) / "applications";
    write(apps / "org.example.Notes.desktop", "[Desktop Entry]\nType=Application\nName=Notes\nExec=sh -c 'echo notes > " +
                                                  (fs::path(folder) / "opened").string() + "'\n");
    write(apps / "org.example.NotesPro.desktop", "[Desktop Entry]\nType=Application\nName=Notes Pro\nExec=true\n");
    write(apps / "hidden.desktop", "[Desktop Entry]\nType=Application\nName=Secret Tool\nExec=true\nNoDisplay=true\n");
    static const std::string made = folder;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    return fs::path(folder);
  }();
  return root;
}

// A home as a user's desktop leaves it: user-dirs.dirs naming other
// folders, files one, two and three levels deep, a vCard, .desktop files.
struct Home {
  pemma_test::ScreenState context;
  tw_test::ScopedEnv env;
  fs::path root = context.home.path();
  std::vector<fs::path> launched;
  std::map<std::string, std::string> secrets;  ///< the keyring
  VoiceControls controls;
  VoiceActionRunner runner{controls};
  std::shared_ptr<LiveVoiceInfo> info;
  std::unique_ptr<VoiceTurn> turn;
  std::vector<IslandView> views;

  Home() {
    env.set("HOME", root.string());
    env.set("XDG_CONFIG_HOME", (root / ".config").string());
    env.set("XDG_DATA_HOME", (root / ".local/share").string());
    env.set("XDG_DATA_DIRS", applicationsRoot().string());
    env.set("LANGUAGE", "en");
    write(root / ".config/user-dirs.dirs",
          "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Arrivées\"\n"
          "XDG_DOCUMENTS_DIR=\"$HOME/Mes papiers\"\nXDG_PICTURES_DIR=\"$HOME\"\n");
    write(root / "Mes papiers/devis-ancien.pdf", "1");
    write(root / "Mes papiers/clients/devis final.pdf", "2");
    write(root / "Mes papiers/clients/Dupont/devis final v0.pdf", "3");  // three levels: never
    write(root / "devis final home.pdf", "4");  // the Pictures folder is the home: not searched
    write(root / ".local/share/Pemma/Contacts/paul.vcf",
          "BEGIN:VCARD\nVERSION:3.0\nFN:Paul Martin\nN:Martin;Paul;;;\nEMAIL;TYPE=INTERNET:paul.martin@exam\n ple.org\nEND:VCARD\n");

    LiveVoiceInfo::Services s;
    s.feeds.queue = &context.queue;
    s.feeds.state = &context.state;
    s.defaults = &context.defaults;
    s.bus = &context.bus;
    s.feeds.secret = [this](const std::string& account) -> std::optional<std::string> {
      const auto found = secrets.find(account);
      return found == secrets.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    s.launch = [this](const fs::path& entry) {
      launched.push_back(entry);
      return true;
    };
    info = std::make_shared<LiveVoiceInfo>(std::move(s));
    runner.info = info;
    turn = std::make_unique<VoiceTurn>(VoiceTurn::Parts{
        .state = &context.state, .bus = &context.bus, .queue = &context.queue, .defaults = &context.defaults,
        .runner = &runner, .expand = [this](IslandView v) {
          views.push_back(v);
          context.state.view = v;
        }});
    // What the island does when the card is asked for.
    context.bus.observe(lumkin::voiceShowMailCard, [this](const BusObject&) {
      context.screens.mail.voiceDraft = context.state.voiceMailDraft;
      context.state.view = IslandView::mail;
    });
  }

  // One spoken command; waits (with a generous limit) for its answer, which
  // may come from a worker (the contacts).
  std::optional<Result> say(const std::string& text) {
    context.state.voiceResult.reset();
    bool answered = false;
    turn->handleVoiceCommand(text, [&] { answered = true; });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered && std::chrono::steady_clock::now() < limit) {
      context.queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return context.state.voiceResult;
  }
};

TEST(VoiceTurnMail, DraftedOverTurnsIntoTheCard) {
  Home home;
  EXPECT_EQ(home.say("Envoie un mail à Paul pour lui dire que le devis est prêt"), Result::question("What's the subject?"));
  EXPECT_EQ(home.runner.mailAddress, "paul.martin@example.org");
  EXPECT_EQ(home.say("Devis Dupont"), Result::question("Any attachment? Drop it on the notch, or say no."));
  EXPECT_EQ(home.say("le fichier devis final"), Result::success("Here's your email with devis final.pdf. Check it and click Send."));
  ASSERT_TRUE(home.context.state.voiceMailDraft);
  EXPECT_EQ(*home.context.state.voiceMailDraft,
            (VoiceMailDraft{"paul.martin@example.org", "Devis Dupont", "Bonjour,\n\nLe devis est prêt.\n\nBonne journée !"}));
  ASSERT_TRUE(home.context.state.droppedFile);
  EXPECT_EQ(home.context.state.droppedFile->path, (home.root / "Mes papiers/clients/devis final.pdf").string());
  EXPECT_EQ(home.context.state.view, IslandView::mail);
  EXPECT_EQ(home.context.screens.mail.voiceDraft, home.context.state.voiceMailDraft);  // never sent by voice
}

TEST(VoiceTurnMail, OnlyAMailStepTakesADroppedFile) {
  Home home;
  const auto route = voiceMailDropRoute(*home.turn, home.runner);
  EXPECT_FALSE(route((home.root / "Mes papiers/devis-ancien.pdf").string())) << "no mail is being drafted";
  home.say("send an email to paul saying the invoice is attached");
  ASSERT_EQ(home.context.state.voiceResult, Result::question("What's the subject?"));
  EXPECT_TRUE(route((home.root / "Mes papiers/devis-ancien.pdf").string()));
  home.context.queue.runReady();
  EXPECT_EQ(home.say("Invoice"), Result::success("Here's your email with devis-ancien.pdf. Check it and click Send."));
  // The draft is on its card now: later drops are the card's or the island's.
  EXPECT_FALSE(route((home.root / "Mes papiers/clients/devis final.pdf").string()));
}

TEST(VoiceTurnMail, AFileDroppedDuringTheDraftIsTheAttachment) {
  Home home;
  home.say("send an email to paul saying the invoice is attached");
  EXPECT_EQ(home.context.state.voiceResult, Result::question("What's the subject?"));
  bool shown = false;
  home.turn->attachVoiceMailFile(home.root / "Mes papiers/devis-ancien.pdf", [&] { shown = true; });
  EXPECT_TRUE(shown);
  EXPECT_EQ(home.context.state.voiceResult, Result::question("What's the subject?"));  // asked again, file kept
  EXPECT_EQ(home.say("Invoice"), Result::success("Here's your email with devis-ancien.pdf. Check it and click Send."));
  EXPECT_EQ(home.context.state.voiceMailDraft->body, "Hi,\n\nThe invoice is attached.\n\nBest,");
}

TEST(VoiceTurnApps, OpenedFromTheirDesktopEntries) {
  Home home;
  EXPECT_EQ(home.say("ouvre Notes"), Result::success("Opening Notes"));
  ASSERT_EQ(home.launched.size(), 1u);
  EXPECT_EQ(home.launched[0], applicationsRoot() / "applications/org.example.Notes.desktop");
  // The entry started for real, as the program starts it.
  const fs::path marker = applicationsRoot() / "opened";
  fs::remove(marker);
  ASSERT_TRUE(launchDesktopEntry(home.launched[0]));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(home.say("open secret tool"), Result::failure("I can't find the app secret tool"));
  EXPECT_EQ(std::count(home.views.begin(), home.views.end(), IslandView::voiceResult), 0)
      << "an answer stays on the caption: the turn leaves the island's screen alone";
}

TEST(VoiceTurnApps, AnAnswerGoesAwayWhenItsTimeIsUpAQuestionStays) {
  Home home;
  int collapsed = 0;
  home.turn = std::make_unique<VoiceTurn>(VoiceTurn::Parts{
      .state = &home.context.state, .bus = &home.context.bus, .queue = &home.context.queue,
      .defaults = &home.context.defaults, .runner = &home.runner, .finished = [&] { ++collapsed; },
      .expand = [&](IslandView v) { home.context.state.view = v; },
      .dismissAfter = 0, .closeDismiss = 0});
  home.say("ouvre Notes");
  home.context.queue.runReady();
  home.context.queue.runReady();
  EXPECT_EQ(home.context.state.voiceResult, std::nullopt);
  EXPECT_EQ(collapsed, 1);
  home.say("joue une playlist");
  home.context.queue.runReady();
  EXPECT_TRUE(home.context.state.voiceResult && home.context.state.voiceResult->isQuestion());
  EXPECT_EQ(collapsed, 1);
}

// "active" is one of the command verbs, so "which pills are active?" is no
// data question: without web search its add word asks which pill to add;
// with web search (key and switch) it goes to the web, as a question no
// rule turned into a command. Without the verb, and in French where
// "actives" is no command verb, it is the pills' question.
TEST(VoiceTurnQuestions, APillsQuestionWithACommandVerbIsNoStatusQuestion) {
  Home home;
  const auto asked = home.say("which pills are active?");
  ASSERT_TRUE(asked && asked->isQuestion());
  ASSERT_TRUE(home.runner.pendingQuestion);
  EXPECT_EQ(home.runner.pendingQuestion->kind, PendingVoiceQuestion::Kind::whichPill);
  EXPECT_TRUE(home.runner.pendingQuestion->add);
  home.runner.pendingQuestion.reset();

  home.context.defaults.setBool("voiceClaudeBrain", true);
  home.secrets["anthropic-api-key"] = "sk-ant-test";
  const std::string unreachable = "I can't reach the web right now, try again in a moment.";  // no web client here
  EXPECT_EQ(home.say("which pills are active?"), Result::failure(unreachable));
  for (const char* status : {"what pills do I have?", "quelles pilules sont actives ?"}) {
    const auto answer = home.say(status);
    ASSERT_TRUE(answer) << status;
    EXPECT_TRUE(answer->outcome == VoiceActionResult::Outcome::success && answer->message != unreachable)
        << status << ": " << answer->message;
  }
}

TEST(VoiceTurnSeam, FifoLinesBecomeDirectCommandWindows) {
  Home home;
  const fs::path fifo = home.root / "voice.fifo";
  ASSERT_TRUE(tw_test::make_fifo(fifo));
  home.env.set("PEMMA_TEST_VOICE_COMMANDS", fifo.string());
  std::vector<std::string> seen;
  home.context.bus.observe(lumkin::voiceWoke, [&](const BusObject& o) {
    if (const auto* s = busObject<std::string>(o)) seen.push_back("woke " + *s);
  });
  home.context.bus.observe(lumkin::voiceFinished, [&](const BusObject& o) {
    if (const auto* s = busObject<std::string>(o)) seen.push_back("finished " + *s);
  });
  auto seam = VoiceCommandSeam::fromEnvironment(home.context.bus, home.context.queue);
  ASSERT_TRUE(seam);
  for (const char* batch : {"ouvre Notes\n", "open notes pro\n"}) {  // two writers: the FIFO is opened again
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, batch, std::strlen(batch)), static_cast<ssize_t>(std::strlen(batch)));
    ::close(fd);
    const std::size_t want = seen.size() + 2;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen.size() < want && std::chrono::steady_clock::now() < limit) {
      home.context.queue.runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"woke direct", "finished ouvre Notes", "woke direct", "finished open notes pro"}));
  ASSERT_EQ(home.launched.size(), 2u);
  EXPECT_EQ(home.launched[1].filename(), "org.example.NotesPro.desktop");
  EXPECT_EQ(home.context.state.voiceResult, Result::success("Opening Notes Pro"));
  seam.reset();
  home.env.unset("PEMMA_TEST_VOICE_COMMANDS");
  EXPECT_FALSE(VoiceCommandSeam::fromEnvironment(home.context.bus, home.context.queue));  // off unless set
}

// A language model that plays a script: tool calls, then its reply.
class ScriptedModel final : public LanguageModel, public LanguageModelSession {
 public:
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> calls;
  std::string reply;
  std::vector<ModelTool> tools;
  LocalModelStatus status() const override { return LocalModelStatus::available; }
  std::shared_ptr<LanguageModelSession> makeSession(std::vector<ModelTool> t, std::string) override {
    tools = std::move(t);
    return std::shared_ptr<LanguageModelSession>(this, [](LanguageModelSession*) {});
  }
  void prewarm() override {}
  bool streamResponse(const std::string&, const std::function<bool(const std::string&)>& snapshot) override {
    for (const auto& [name, args] : calls)
      for (auto& tool : tools)
        if (tool.name == name) tool.call(args);
    return snapshot(reply);
  }
  std::optional<std::string> respond(const std::string&) override { return std::nullopt; }
};

TEST(VoiceTurnBrain, WhatNoRuleUnderstandsGoesToTheOnDeviceBrain) {
  Home home;
  // Without a model the user is asked to say it again.
  EXPECT_EQ(home.say("blablabla zorg"), Result::success("Sorry, can you say that again?"));

  auto model = std::make_shared<ScriptedModel>();
  VoiceBrain brain(model, nullptr, home.context.queue);
  std::vector<std::string> spoken;
  home.turn = std::make_unique<VoiceTurn>(VoiceTurn::Parts{
      .state = &home.context.state, .bus = &home.context.bus, .queue = &home.context.queue,
      .defaults = &home.context.defaults, .runner = &home.runner, .brain = &brain,
      .speak = [&](const std::string& text, const std::string&) { spoken.push_back(text); }});
  model->calls = {{"pill", {{"action", "add"}, {"pillName", "Stripe"}}}};
  model->reply = "Je l'ajoute.";
  EXPECT_EQ(home.say("blablabla zorg"), Result::success("Added Stripe."));  // the intent's own answer
  EXPECT_EQ(spoken, (std::vector<std::string>{"Added Stripe."}));  // the model's words not spoken once it acted
  model->calls.clear();
  model->reply = "Je ne sais pas trop.";
  spoken.clear();
  EXPECT_EQ(home.say("blablabla zorg"), Result::success("Je ne sais pas trop."));
  EXPECT_EQ(spoken, (std::vector<std::string>{"Je ne sais pas trop."}));  // spoken as it streamed, once
}

class VoiceTurnShot : public tw_test::GlWindow {
 protected:
  VoiceTurnShot() : GlWindow(1300, 420) {}
  tw_test::PrivateX x{"1400x500x24"};
};

TEST_F(VoiceTurnShot, TheVoiceFilledMailCardAndTheAnswer) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  Home home;
  home.say("Envoie un mail à Paul pour lui dire que le devis est prêt");
  home.say("Devis Dupont");
  home.say("le fichier devis final");
  AppState& state = home.context.state;
  AppState answer{home.context.defaults};
  answer.voiceResult = Result::question("Which playlist?");
  MailServices services;
  frame([&](ImDrawList*) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1300, 420});
    ImGui::Begin("##voice", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled({10, 10}, {650, 290}, IM_COL32(0, 0, 0, 255), 26);
    drawMail(dl, {18, 18}, {642, 282}, home.context.screens.mail, state, home.context.bus, services);
    dl->AddRectFilled({660, 10}, {1290, 140}, IM_COL32(0, 0, 0, 255), 26);
    drawVoiceResult(dl, {668, 18}, {1282, 132}, state);
    dl->AddRectFilled({660, 150}, {1290, 280}, IM_COL32(0, 0, 0, 255), 26);
    drawVoiceResult(dl, {668, 158}, {1282, 272}, answer);
    ImGui::End();
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-voice-mail.png"), picture()).has_value());
  for (const char* text : {"paul.martin@example.org", "Devis Dupont", "devis final.pdf", "Send", "Check it and click Send.",
                           "Which playlist?"})
    EXPECT_TRUE(tw_test::drawn_words(text)) << text;
}

}  // namespace
}  // namespace pemma
