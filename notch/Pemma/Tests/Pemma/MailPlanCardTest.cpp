// The mail plan card under a chat answer, through the island's own frames
// over the real mail agent and inbox controller on their worker (a
// recording server): the card prepares the plan once it shows, lists every
// step, mail, recipient and file path, and Run, Cancel and Test to me
// clicked through the window's input start, stop and test the run; the
// countdown, the progress and the end show on the card.

#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Mail/MailAgent.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailPlanAgent.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// Draws the island frame after frame with a plan in the chat history and works the card by finding
// its words and clicking them. A drawn card asks the agent to prepare its plan; the agent works
// through the controller, whose backend notes what it was told to do, and results return through
// the queue that the rig runs between frames. The clock stands still unless a test moves it, so a
// countdown can be checked second by second. Text is read from drawn frames, so a change in the
// agent needs another frame before it can be seen.
constexpr std::int64_t NOW = 1741336860;
const ImVec2 A{0, 40};
const ImVec2 B{624, 292};

// Shared by the test and the backend, which the controller calls on its worker; hence the lock,
// and `seen` returning a copy that can be compared without it.
struct Sent {
  std::mutex lock;
  std::vector<std::string> calls;
  void note(std::string c) {
    std::lock_guard g(lock);
    calls.push_back(std::move(c));
  }
  std::vector<std::string> seen() {
    std::lock_guard g(lock);
    return calls;
  }
};

// Notes only `apply` and `send`, in one list, so their order relative to each other can be
// checked. The other calls answer with success and leave no trace.
class Recording : public MailBackend {
 public:
  explicit Recording(std::shared_ptr<Sent> s) : s_(std::move(s)) {}
  MailResult accounts() override { return MailResult::ok(""); }
  MailResult list(int, int) override { return MailResult::ok("0"); }
  MailResult details(const MailMessage&, std::size_t) override { return MailResult::ok("\x1e"); }
  // The note says "flag" whatever the change is; the plan here holds no other change to a message.
  MailResult apply(const MailMessage& m, const MailChange&) override {
    s_->note("flag " + std::to_string(m.messageId));
    return MailResult::ok("rfc");
  }
  MailResult replyDraft(const MailMessage&, const std::string&) override { return MailResult::ok(""); }
  MailResult send(const std::string&, mime::Outgoing mail) override {
    std::string to;
    for (const auto& t : mail.to) to += (to.empty() ? "" : ",") + t;
    s_->note("send " + to + " " + mail.subject);
    return MailResult::ok("id");
  }
  MailResult test(const MailAccount&, const std::string&) override { return MailResult::ok(""); }

 private:
  std::shared_ptr<Sent> s_;
};

class NoChat final : public ClaudeService {
 public:
  void chat(const std::string&, const std::optional<PromptContext>&, AppState&, std::function<void()> done) override {
    // Ends the chat at once, so nothing waits for an answer; the tests' answers come from the
    // history.
    if (done) done();
  }
};

MailMessage message(std::int64_t n, const char* sender) {
  MailMessage m;
  m.messageId = n;
  m.account = "Home";
  m.mailbox = "INBOX";
  m.sender = sender;
  m.subject = "Subject";
  m.date = NOW;
  return m;
}

class MailPlanCardRig : public ::testing::Test, protected pemma_test::ScreenState {
 protected:
  MailPlanCardRig() {
    std::filesystem::create_directories(home.path() / "home/Docs");
    // agenda.pdf exists and nothing.pdf does not, so one plan shows both a full path and a missing
    // file.
    std::ofstream(home.path() / "home/Docs/agenda.pdf") << "%PDF-1.4";
    controller = std::make_unique<MailController>(
        std::make_unique<Recording>(sent), mailQueue, store,
        MailController::Services{[] { return true; }, [] { return double(NOW); }, [] { return std::string("J"); }});
    agent = std::make_unique<MailPlanAgent>(
        *controller, mailQueue, home.path() / "work",
        MailPlanAgent::Services{[this] { return home.path() / "home"; }, [] { return NOW; }, [] { return std::string("S"); }, {}});
    MailAgent::context().accounts = {{"Home", "ann@x.org"}};
    MailAgent::context().numbered = {{1, message(1, "María García <maria@x.org>")}};
    screens.chat = std::make_shared<NoChat>();
    screens.prompt.mailPlans = agent.get();
    screens.prompt.mailAccountSet = [] { return true; };
    state.view = IslandView::prompt;
    // The answer's id, "A1", is also the id under which the agent keeps the run.
    state.chatHistory = {
        ChatMessage{"U1", ChatRole::user, "Flag María's mail and send the agenda to the team"},
        ChatMessage{"A1", ChatRole::assistant,
                    "Here is the plan.\n```olvane-mail\n"
                    R"({"summary":"Flag and send the agenda","actions":[{"type":"flag","messages":[1]},)"
                    R"({"type":"send","to":"bob@x.org, carol@x.org","cc":"dave@x.org","subject":"Agenda","files":["~/Docs/agenda.pdf","~/nothing.pdf"]}]})"
                    "\n```",
                    }};
  }
  ~MailPlanCardRig() override {
    // The agent holds a reference to the controller, so it goes first. The shared context is
    // emptied only when neither is left to read it.
    agent.reset();
    controller.reset();
    MailAgent::context() = {};
  }
  auto drawer() {
    return [this] { return drawIslandScreen(screens, state, bus, ImGui::GetWindowDrawList(), A, B); };
  }
  // Frames until `done`, the agent's queue run between them (the clock
  // still, unless moved by the test).
  bool until(const std::function<bool()>& done) {
    // The queue runs before the frame and the frame before the check, so `done` sees text drawn
    // from the newest state. Unlike the queue, the clock is left alone here, and a countdown stays
    // where it is however long this takes.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      mailQueue.runReady();
      frames.frame(drawer());
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  bool shows(const char* text) {
    return until([&] { return tw_test::drawn_words(text).has_value(); });
  }
  // Aims at where the words stood in the last frame drawn, so call it after `shows` or a frame. A
  // failed ASSERT leaves only this function, not the calling test.
  void click(const char* text) {
    auto run = tw_test::drawn_words(text);
    ASSERT_TRUE(run) << text << "\n" << tw_test::drawn_text();
    frames.click(run->centre().x, run->centre().y, drawer());
  }
  // Moves the countdown but draws nothing; a frame must follow before its text is checked.
  void second() {
    clock = clock + 1;
    mailQueue.runReady();
  }

  pemma_test::ScreenFrames frames;
  // Declared before the queue that reads it, so it is built earlier and destroyed later.
  std::atomic<double> clock{0};
  MainQueue mailQueue{[this] { return clock.load(); }};
  MailTriageStore store{home.path() / "Mail", defaults, {{}, {}, [] { return NOW; }}};
  std::shared_ptr<Sent> sent = std::make_shared<Sent>();
  std::unique_ptr<MailController> controller;
  std::unique_ptr<MailPlanAgent> agent;
};

}  // namespace

TEST_F(MailPlanCardRig, TheCardShowsThePreparedPlanWithEveryRecipientAndPath) {
  frames.frame(drawer());
  EXPECT_TRUE(tw_test::drawn_words("Here is the plan")) << tw_test::drawn_text();
  EXPECT_FALSE(tw_test::drawn_words("olvane-mail")) << "the block itself is not shown";
  EXPECT_TRUE(tw_test::drawn_words("Flag and send the agenda"));
  // One frame is enough to create the run; no click is needed.
  ASSERT_TRUE(agent->run("A1")) << "showing the card prepares its plan";
  EXPECT_TRUE(tw_test::drawn_words("Preparing")) << tw_test::drawn_text();
  ASSERT_TRUE(shows("Run 2 steps")) << tw_test::drawn_text();
  std::string seen = tw_test::drawn_text();
  // The chat scrolled to the card's end; the wheel brings its start back.
  for (int i = 0; i < 10; ++i) {
    // The wheel scrolls what lies under the mouse, so the position is set over the chat again with
    // every turn. Each frame's text is added up, since no single frame need show the whole card.
    ImGui::GetIO().MousePos = {300, 150};
    ImGui::GetIO().MouseWheel = 1;
    frames.frame(drawer());
    seen += tw_test::drawn_text();
  }
  // Long paths and lists wrap, so the words are compared without spaces and line breaks: "Test to
  // me" is looked for as "Testtome".
  std::string squeezed;
  for (char c : seen)
    if (c != ' ' && c != '\n') squeezed += c;
  auto shown = [&](std::string t) {
    std::erase(t, ' ');
    return squeezed.find(t) != std::string::npos;
  };
  for (const char* t : {"Flag: 1 messages", "Send 1 mails:", "bob@x.org, carol@x.org · cc dave@x.org", "Agenda",
                        "File not found: ~/nothing.pdf", "Test to me"})
    EXPECT_TRUE(shown(t)) << t << "\n" << seen;
  EXPECT_TRUE(shown((home.path() / "home/Docs/agenda.pdf").string())) << "the full path\n" << seen;
  // Many frames have been drawn by now, yet the plan was taken up only once, and preparing it sent
  // nothing.
  EXPECT_EQ(agent->runs().size(), 1u);
  EXPECT_TRUE(sent->seen().empty());
}

TEST_F(MailPlanCardRig, RunCancelAndTestToMeThroughTheCard) {
  ASSERT_TRUE(shows("Run 2 steps"));
  click("Test to me");
  ASSERT_TRUE(shows("Test sent to ann@x.org")) << tw_test::drawn_text();
  // The test goes to the account's own address with "[Test]" before the subject, and to none of
  // the plan's recipients.
  EXPECT_EQ(sent->seen(), std::vector<std::string>{"send ann@x.org [Test] Agenda"});

  click("Run 2 steps");
  ASSERT_TRUE(shows("Sending in 5 s")) << tw_test::drawn_text();
  second();
  ASSERT_TRUE(shows("Sending in 4 s"));
  click("Cancel");
  ASSERT_TRUE(shows("Cancelled")) << tw_test::drawn_text();
  // Eight seconds is more than the 4 s that were left, so a countdown still alive would have run
  // out.
  for (int i = 0; i < 8; ++i) second();
  frames.frame(drawer());
  EXPECT_TRUE(tw_test::drawn_words("Run 2 steps")) << "offered again";
  EXPECT_EQ(sent->seen().size(), 1u) << "nothing ran";

  click("Run 2 steps");
  ASSERT_TRUE(shows("Sending in 5 s"));
  // Exactly the five seconds shown, after which the plan runs.
  for (int i = 0; i < 5; ++i) second();
  ASSERT_TRUE(shows("Done: 2 ok, 0 failed")) << tw_test::drawn_text();
  // The test mail from before is still first; then the flag and the send follow in the plan's
  // order.
  EXPECT_EQ(sent->seen(), (std::vector<std::string>{"send ann@x.org [Test] Agenda", "flag 1",
                                                    "send bob@x.org,carol@x.org Agenda"}));
  EXPECT_FALSE(tw_test::drawn_words("Cancel"));
  EXPECT_FALSE(tw_test::drawn_words("Run 2 steps"));
}

TEST_F(MailPlanCardRig, AnUnreadablePlanSaysWhyAndHasNoCard) {
  // Replaced before the first frame, so the good plan is never shown and no run exists for it.
  state.chatHistory[1].content = "Sure.\n```olvane-mail\n{\"actions\":[{\"type\":\"fly\"}]}\n```";
  frames.frame(drawer());
  frames.frame(drawer());
  EXPECT_TRUE(tw_test::drawn_words("The mail plan could not be read: action 1 has an unknown type"))
      << tw_test::drawn_text();
  // The block's own text stays visible here, unlike that of a plan that can be read.
  EXPECT_TRUE(tw_test::drawn_words("fly"));
  EXPECT_TRUE(agent->runs().empty());
}

}  // namespace pemma
