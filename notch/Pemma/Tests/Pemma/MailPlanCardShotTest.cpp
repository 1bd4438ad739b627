// The mail plan card drawn by the real renderer on a private X server,
// saved as build/screenshots/pemma-mail-plan.png: in the chat under its
// answer, ready with a test sent, and on its own in each other phase
// (counting down, running, done with a failure, cancelled, preparing).
// Checked by the texts drawn and the card's blue.

#include <Pemma/Mail/MailPlanCard.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/PromptScreen.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Mail/MailAgent.hpp>
#include <OlvaneKit/Mail/MailController.hpp>
#include <OlvaneKit/Mail/MailPlanAgent.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

// Brings several plans to different phases at the same moment over one real controller and agent,
// then draws them together and checks words and pixels. The test owns the time: the queue reads a
// clock that only the test moves, and the agent's progress is picked up when the test runs the
// queue. The fake server decides each send by its subject, and a gate keeps one send open so that
// a running plan can be drawn. The order of the starts matters, because every wait moves the clock
// and would use up a countdown begun too early.
constexpr int WIDTH = 1520;
constexpr int HEIGHT = 720;
constexpr std::int64_t NOW = 1741336860;

// Sends fail for a subject "Refused" and wait for the gate for one "Held".
struct Gate {
  // Guards `open`, which the sending thread reads while the test sets it.
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
  void release() {
    // `open` changes under the lock, so a sender between its check and its sleep can't miss the
    // wake-up. It stays true afterwards, so later sends with the held subject pass straight
    // through.
    std::lock_guard g(lock);
    open = true;
    opened.notify_all();
  }
};

class Server : public MailBackend {
 public:
  explicit Server(std::shared_ptr<Gate> g) : gate_(std::move(g)) {}
  MailResult accounts() override { return MailResult::ok(""); }
  MailResult list(int, int) override { return MailResult::ok("0"); }
  MailResult details(const MailMessage&, std::size_t) override { return MailResult::ok("\x1e"); }
  MailResult apply(const MailMessage&, const MailChange&) override { return MailResult::ok("rfc"); }
  MailResult replyDraft(const MailMessage&, const std::string&) override { return MailResult::ok(""); }
  // The wait has a predicate, so a send that comes after the release doesn't block, and a spurious
  // wake-up doesn't let it go early.
  MailResult send(const std::string&, mime::Outgoing mail) override {
    if (mail.subject == "Held") {
      std::unique_lock g(gate_->lock);
      gate_->opened.wait(g, [&] { return gate_->open; });
    }
    return mail.subject == "Refused" ? MailResult::failed("550") : MailResult::ok("id");
  }
  MailResult test(const MailAccount&, const std::string&) override { return MailResult::ok(""); }

 private:
  std::shared_ptr<Gate> gate_;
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

class MailPlanShot : public tw_test::GlWindow {
 protected:
  MailPlanShot() : GlWindow(WIDTH, HEIGHT) {}
  tw_test::PrivateX x{"1700x1000x24"};
};

TEST_F(MailPlanShot, TheCardInEachPhase) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  pemma_test::ScreenState context;
  const auto home = context.home.path() / "home";
  std::filesystem::create_directories(home / "Invoices");
  // Only these two invoices are created; the third path in the plan below, ~/.ssh/id_rsa, has no
  // file in this home.
  for (const char* f : {"march.pdf", "april.pdf"}) std::ofstream(home / "Invoices" / f) << "%PDF-1.4";
  std::atomic<double> clock{0};
  MainQueue queue{[&] { return clock.load(); }};
  MailTriageStore store{context.home.path() / "Mail", context.defaults, {{}, {}, [] { return NOW; }}};
  auto gate = std::make_shared<Gate>();
  MailController controller(std::make_unique<Server>(gate), queue, store,
                            {[] { return true; }, [] { return double(NOW); }, [] { return std::string("J"); }});
  // Whatever happens below, the held send is let go before the worker is.
  struct Opener {
    // Locals are destroyed in reverse order: the agent, then this opener, then the controller. A
    // failed ASSERT that returns early therefore still opens the gate before the controller is
    // destroyed.
    std::shared_ptr<Gate> gate;
    ~Opener() { gate->release(); }
  } opener{gate};
  MailPlanAgent agent(controller, queue, context.home.path() / "work",
                      {[&] { return home; }, [] { return NOW; }, [] { return std::string("S"); }, {}});
  // The plans name messages by number, so the keys 1 to 3 here must cover the numbers used in the
  // JSON. The account's address is where the test mail goes.
  MailAgent::context().accounts = {{"Home", "ann@example.org"}};
  MailAgent::context().numbered = {{1, message(1, "María García <maria@x.org>")},
                                   {2, message(2, "Casino <win@casino.example>")},
                                   {3, message(3, "Tom <tom@x.org>")}};
  // Each pass runs the queue, checks, and only then moves the clock by 0.1, so a countdown of 5 s
  // takes about 50 passes, a fraction of a second in real time. The 60 s limit is real time.
  auto until = [&](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      queue.runReady();
      if (done()) return true;
      clock = clock + 0.1;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  auto plan = [](const std::string& json) { return *MailPlanParser::decode(json); };
  // Dereferences the run, so the id must have been given to `agent.show` before.
  auto phase = [&](const char* id) { return agent.run(id)->phase; };
  using Kind = MailPlanPhase::Kind;

  // Five actions, which gives "Run 5 steps" on the card; the last has "nobody" as its recipient to
  // bring up "Invalid address".
  const std::string answer =
      R"({"summary":"Tidy the inbox and send the invoices to the accountant","actions":[)"
      R"({"type":"junk","messages":[2]},{"type":"flag","messages":[1,3]},{"type":"reply","message":1,"body":"See you!"},)"
      R"({"type":"send","to":"accountant@books.example","cc":"ann@example.org","subject":"Invoices for March and April",)"
      R"("files":["~/Invoices/march.pdf","~/Invoices/april.pdf","~/.ssh/id_rsa"]},)"
      R"({"type":"send","to":"nobody","subject":"Broken address"}]})";
  // The second send blocks at the gate, so this plan stops with one of three done.
  const std::string sends =
      R"({"summary":"Three mails","actions":[{"type":"send","to":"a@x.org","subject":"First"},)"
      R"({"type":"send","to":"b@x.org","subject":"Held"},{"type":"send","to":"c@x.org","subject":"Third"}]})";
  // One send succeeds and one is refused, for "Done: 1 ok, 1 failed".
  const std::string failing =
      R"({"summary":"Two mails","actions":[{"type":"send","to":"a@x.org","subject":"Fine"},)"
      R"({"type":"send","to":"b@x.org","subject":"Refused"}]})";
  for (auto [id, json] : {std::pair{"A1", answer}, {"CD", failing}, {"RUN", sends}, {"DONE", failing}, {"CAN", failing}})
    agent.show(plan(json), id);
  // All five must be ready before the first start, since the steps below rely on each plan being
  // able to run at once.
  ASSERT_TRUE(until([&] {
    for (const char* id : {"A1", "CD", "RUN", "DONE", "CAN"})
      if (phase(id).kind != Kind::ready) return false;
    return true;
  }));
  agent.sendTest("A1");
  ASSERT_TRUE(until([&] { return agent.run("A1")->testSentTo.has_value(); }));
  agent.start("DONE");
  ASSERT_TRUE(until([&] { return phase("DONE").kind == Kind::done; }));
  // The queue runs without the clock moving, so the cancel falls inside the countdown and neither
  // mail is sent.
  agent.start("CAN");
  queue.runReady();
  agent.cancel("CAN");
  // The wait carries the clock past the countdown; the first mail goes out and the second stays at
  // the gate, which keeps the phase at 1 of 3 while everything is drawn.
  agent.start("RUN");
  ASSERT_TRUE(until([&] { return phase("RUN") == MailPlanPhase::running(1, 3); }));
  // Started last, because another `until` would run its countdown out. The clock is moved by hand
  // instead: two steps of 1 s take it from 5 to 3.
  agent.start("CD");
  queue.runReady();
  for (int i = 0; i < 2; ++i) {
    clock = clock + 1;
    queue.runReady();
  }
  ASSERT_EQ(phase("CD"), MailPlanPhase::countdown(3));
  agent.show(plan(failing), "PREP");  // waits behind the held send

  AppState& state = context.state;
  state.view = IslandView::prompt;
  state.mode = IslandMode::expanded;
  state.chatMailMode = true;
  context.screens.prompt.mailAccountSet = [] { return true; };
  context.screens.prompt.mailPlans = &agent;
  // The answer's id is the run's id, "A1", so the card in the chat shows that run, already
  // prepared and with its test sent.
  state.chatHistory = {ChatMessage{"u1", ChatRole::user, "junk the casino mail and send the invoices"},
                       ChatMessage{"A1", ChatRole::assistant, "Here is the plan.\n```olvane-mail\n" + answer + "\n```"}};
  const MailPlan other = plan(failing), three = plan(sends);
  std::string all;
  // ImGui takes some sizes, such as scroll extents, from the frame before, so a single frame might
  // not be settled yet.
  for (int i = 0; i < 4; ++i)
    frame([&](ImDrawList*) {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
      ImGui::Begin("##shot", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled({10, 10}, {650, 330}, IM_COL32(0, 0, 0, 255), 26);
      drawIslandScreen(context.screens, state, context.bus, dl, {18, 50}, {642, 322});
      dl->AddRectFilled({660, 0}, {float(WIDTH), float(HEIGHT)}, IM_COL32(16, 17, 20, 255));
      // The next free height in each column, starting again at 20 in every frame. A card's
      // returned height plus 20 places the one below it; the columns begin at 680 and 1100, so
      // cards 400 wide leave a gap of 20.
      float y[2] = {20, 20};
      const struct {
        const char* id;
        const MailPlan* plan;
        int column;
      } cards[] = {{"CD", &other, 0}, {"RUN", &three, 0}, {"DONE", &other, 0}, {"CAN", &other, 1}, {"PREP", &other, 1}};
      for (const auto& c : cards) {
        const ImVec2 at{float(680 + 420 * c.column), y[c.column]};
        y[c.column] += mailPlanCard(dl, at, 400, *c.plan, c.id, &agent) + 20;
      }
      ImGui::End();
    });
  all = tw_test::drawn_text();
  for (const char* t : {"Run 5 steps", "Test to me", "Test sent to ann@example.org",
                        "Sending in 3 s", "1/3", "Done: 1 ok, 1 failed", "Cancelled", "Preparing", "Cancel",
                        "Invalid address"})
    EXPECT_TRUE(tw_test::drawn_words(t)) << t << "\n" << all;
  // Counts from x = 660, so blue in the chat doesn't help. Each channel may differ by up to 13
  // from 2F 8C FF, for example red from 34 to 60.
  int blue = 0;
  for (int yy = 0; yy < HEIGHT; ++yy)
    for (int xx = 660; xx < WIDTH; ++xx) {
      const auto p = at(xx, yy);
      if (std::abs(p.r - 0x2F) < 14 && std::abs(p.g - 0x8C) < 14 && std::abs(p.b - 0xFF) < 14) ++blue;
    }
  EXPECT_GT(blue, 100) << "the progress bar and the buttons";
  const auto path = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(path);
  ASSERT_TRUE(platform::window::png_io::write_file(path / "pemma-mail-plan.png", picture()).has_value());
  gate->release();
  // With the gate open the held run ends, and the plan queued behind it gets prepared.
  ASSERT_TRUE(until([&] { return phase("RUN").kind == Kind::done && phase("PREP").kind == Kind::ready; }));
  // The context is shared beyond this test, so it is emptied for whatever runs next.
  MailAgent::context() = {};
}

}  // namespace
}  // namespace pemma
