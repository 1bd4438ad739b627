// The settings window's integrations pane in headless frames: its blocks in
// order with the blocks other subsystems registered placed in their slots,
// a field typed and stored by Save through the real key keeper, the
// registered blocks' own saves, the crypto choices stored as they change,
// and the focus timer's lengths put back within an hour when the pane shows.

#include <Pemma/Settings/IntegrationBlocks.hpp>
#include <Pemma/Settings/IntegrationsPane.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/GithubPoller.hpp>
#include <OlvaneKit/Settings/StoredSettings.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Settings/IntegrationPickers.hpp>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "BareText.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

std::optional<tw_test::DrawnRun> drawn(std::string_view text) { return pemma_test::drawnBare(text); }

// Member order matters here. The state is built on the defaults, which need the temporary folder
// and the queue, and the keeper's functions write into kept. Members are destroyed in reverse, so
// each one outlives those that use it.
struct IntegrationsPaneTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  pemma_test::ScreenFrames frames;
  std::map<std::string, std::string> kept;
  // Stands between the page and the keyring: storing and removing go to the kept map and report
  // success, while the shared in-memory KeychainStore is the real one. Tests can therefore check
  // both what was stored and what later readers see.
  KeyKeeper keeper{KeychainStore::shared(),
                   {.store = [this](const std::string& a, const std::string& v) -> std::expected<void, std::string> {
                      kept[a] = v;
                      return {};
                    },
                    .remove = [this](const std::string& a) -> std::expected<void, std::string> {
                      kept.erase(a);
                      return {};
                    }},
                   queue};
  IntegrationsPane pane;
  IntegrationServices services;
  int cryptoChanges = 0;
  std::vector<std::string> blockSaves;

  IntegrationsPaneTest() {
    // The height leaves room for the whole page, so the positions of lines from Resend down to
    // Save can be compared within one frame.
    ImGui::GetIO().DisplaySize = {720, 2600};
    services.save.saveKey = [this](const std::string& a, const std::string& v, KeyKeeper::Done done) {
      keeper.saveKey(a, v, std::move(done));
    };
    services.cryptoChanged = [this] { ++cryptoChanges; };
  }
  ~IntegrationsPaneTest() override {
    // The block registry and the key store are shared by the whole process. The blocks registered
    // by a test capture the fixture, so they must go before it does, and keys left behind would
    // show up in the next test's fields.
    clearIntegrationBlocks();
    for (const std::string& account : KeychainStore::accounts()) KeychainStore::shared().setValue(account, std::nullopt);
  }
  bool draw() {
    drawIntegrationsPane(pane, services, defaults, state);
    return false;
  }
  void frame() { pemma_test::settled(frames, [&] { return draw(); }); }
  void clickOn(std::string_view text) { pemma_test::clickOnText(frames, text, [&] { return draw(); }); }
  // Gives -1 for text that isn't drawn, which the order test tells apart from a real position by
  // asking for at least 0.
  float top(std::string_view text) {
    auto run = drawn(text);
    return run ? run->box.Min.y : -1;
  }
  // Reads the file anew each time, so a check sees what was really stored and not the values in
  // memory. With exceptions off, a missing or broken file gives a discarded value instead of a
  // throw.
  nlohmann::json onDisk() const {
    std::ifstream in(home.path() / "defaults.json");
    return nlohmann::json::parse(in, nullptr, false);
  }
};

TEST_F(IntegrationsPaneTest, RegisteredBlocksStandInTheirSlots) {
  auto block = [this](std::string anchor, IntegrationSlot slot, int order, std::string text) {
    // The anchor is copied, not moved, because the save function below captures it too. The text
    // is captured by value since the block is drawn long after this call returns.
    registerIntegrationBlock({.anchor = anchor,
                              .slot = slot,
                              .order = order,
                              .draw = [text](IntegrationContext&) { ImGui::TextUnformatted(text.c_str()); },
                              .save = [this, anchor](IntegrationContext&) { blockSaves.push_back(anchor); }});
  };
  block("integrations.whatsapp", IntegrationSlot::whatsapp, 0, "WhatsApp block");
  block("integrations.mail", IntegrationSlot::services, 0, "Mail block");
  block("integrations.portfolio", IntegrationSlot::portfolio, 0, "Portfolio block");
  block("integrations.crypto-extra", IntegrationSlot::crypto, 0, "Extra crypto row");
  // Registered after the Mail block but with order -1, so it has to be drawn above it: the order
  // number decides, not the time of registration.
  block("integrations.mail-early", IntegrationSlot::services, -1, "Early block");
  frame();
  EXPECT_FALSE(drawn("No integrations are set up."));
  const std::vector<std::string> order{"Resend", "n8n",        "Vercel",           "GitHub",      "Stripe",
                                       "Cal", "Notion",    "Early block",      "Mail block",  "Crypto",
                                       "Extra crypto row", "Raruridida", "Portfolio block", "WhatsApp block", "Save"};
  // Starts below any drawn position so the first line passes; after that each line must be
  // strictly lower than the one before.
  float last = -1;
  for (const std::string& text : order) {
    const float y = top(text);
    ASSERT_GE(y, 0) << text;
    EXPECT_GT(y, last) << text << " comes after the one before it";
    last = y;
  }
  // The same anchor again replaces the block.
  block("integrations.mail", IntegrationSlot::services, 0, "Mail block, second");
  frame();
  EXPECT_TRUE(drawn("Mail block, second"));
  // Two, not three: the early block and the one Mail block that took the place of the first.
  EXPECT_EQ(integrationBlocks(IntegrationSlot::services).size(), 2u);
  clickOn("Save");
  // The keeper's work is finished first, then the queue delivers the results. The status line is
  // read only after both.
  keeper.drain();
  queue.runReady();
  // The saves run in page order, not in the order of registration: WhatsApp was registered first
  // and is saved last. The replaced Mail block saves once.
  EXPECT_EQ(blockSaves, (std::vector<std::string>{"integrations.mail-early", "integrations.mail", "integrations.crypto-extra",
                                                  "integrations.portfolio", "integrations.whatsapp"}));
  EXPECT_EQ(pane.statusMessage, "Integrations saved.");
}

TEST_F(IntegrationsPaneTest, TheN8nPickerListsTheSavedInstancesWorkflowsAndKeepsTheTicks) {
  std::vector<std::string> asked;
  services.pickers = std::make_shared<IntegrationPickers>(IntegrationPickers::Parts{
      &queue,
      [&asked](FeedRequest r, std::function<void(FeedAnswer)> done) {
        asked.push_back(r.url);
        // The answer comes from another thread, so the list can fill only once the queue has run
        // its delivery. The URL is recorded before the thread starts, which keeps that vector on
        // the test's own thread.
        std::thread([done] { done({200, R"({"data":[{"name":"Invoices"},{"name":"Alerts"}]})"}); }).detach();
      },
      [](const std::string& a) { return KeychainStore::shared().value(a); }, "http://127.0.0.1:9"});
  frame();
  clickOn("Load list");
  frame();
  EXPECT_EQ(pane.statusMessage, "❌ Save n8n URL and API key first.") << "the saved keys, not the form's";
  // The trailing slash is deliberate input: the address asked for below must have just one slash
  // before "api".
  KeychainStore::shared().setValue("n8n-url", "http://127.0.0.1:5678/");
  KeychainStore::shared().setValue("n8n-api-key", "k");
  clickOn("Load list");
  // The wait runs the queue itself, since nothing else here does. The limit turns an answer that
  // never comes into a failed check instead of a hang.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!services.pickers->n8nWorkflows.size() && std::chrono::steady_clock::now() < limit) queue.runReady();
  frame();
  // Exactly one request, so the first click, made without saved keys, sent nothing.
  EXPECT_EQ(asked, std::vector<std::string>{"http://127.0.0.1:5678/api/v1/workflows?limit=100"});
  ASSERT_TRUE(drawn("Invoices"));
  ASSERT_TRUE(drawn("Alerts"));
  EXPECT_TRUE(drawn("Refresh"));
  EXPECT_FALSE(drawn("Watching")) << "no choice: every workflow";
  // With no choice made, both workflows count as ticked. This click therefore unticks Invoices and
  // leaves a filter of just Alerts, shown as "Watching 1 of 2".
  clickOn("Invoices");
  frame();
  EXPECT_EQ(state.n8nWorkflowFilter(), std::set<std::string>{"Alerts"});
  EXPECT_TRUE(drawn("Watching 1 of 2"));
  // Only the ticked names are written to disk; the loaded list is not.
  EXPECT_EQ(onDisk().dump().find("Invoices"), std::string::npos);
  clickOn("Clear");
  frame();
  // An empty filter means every workflow again, and the Clear button goes with the choice.
  EXPECT_TRUE(state.n8nWorkflowFilter().empty());
  EXPECT_FALSE(drawn("Clear"));
}

TEST_F(IntegrationsPaneTest, ATypedTokenIsStoredBySaveAsTyped) {
  frame();
  auto label = drawn("Token");
  ASSERT_TRUE(label);
  frames.click(label->box.Min.x + 40, label->box.Max.y + 12, [&] { return draw(); });  // the field under its label
  // The spaces on both sides must survive: the key is stored as typed, without trimming.
  frames.type(" vc_1 ", [&] { return draw(); });
  EXPECT_TRUE(kept.empty()) << "nothing is stored while typing";
  clickOn("Save");
  keeper.drain();
  queue.runReady();
  EXPECT_EQ(kept["vercel-token"], " vc_1 ");
  EXPECT_EQ(KeychainStore::shared().value("vercel-token"), " vc_1 ");
  EXPECT_EQ(cryptoChanges, 1) << "Save takes a coin list typed without Return";
}

// The page with the program's services (the test's key keeper in place of
// the keyring): a new GitHub token saved drops the old account's readings
// and totals at once; a Save that leaves the token as it was keeps them.
TEST_F(IntegrationsPaneTest, ANewGitHubTokenDropsTheOldAccountsFiguresAtOnce) {
  // Stored before the first frame, so the page's token field starts out with the old token and a
  // later letter changes it.
  KeychainStore::shared().setValue("github-token", "ghp_old");
  // This replaces the whole set of services, so the two functions below have to be put in
  // afterwards. The rest stays as the program builds it, including what drops the old figures.
  services = programIntegrationServices(state);
  services.cryptoChanged = [this] { ++cryptoChanges; };  // the shared crypto controller stays unmade
  services.save.saveKey = [this](const std::string& a, const std::string& v, KeyKeeper::Done done) {
    keeper.saveKey(a, v, std::move(done));
  };
  const auto oldFigures = [&] {
    // Empty values are enough, since the checks ask only whether each figure is present.
    state.githubPulse = GitHubPulse{};
    state.githubActivity = GitHubActivity{};
    state.githubStats = GitHubStats{34, 127};
  };
  const auto save = [&] {
    clickOn("Save");
    keeper.drain();
    queue.runReady();
  };
  const auto typeUnder = [&](std::string_view fieldLabel, const char* text) {
    auto label = drawn(fieldLabel);
    ASSERT_TRUE(label) << fieldLabel;
    frames.click(label->box.Min.x + 40, label->box.Max.y + 12, [&] { return draw(); });  // the field under its label
    frames.type(text, [&] { return draw(); });
  };
  oldFigures();
  frame();
  // Another key saved leaves the GitHub figures.
  typeUnder("Integration token", "ntn_1");
  save();
  EXPECT_EQ(kept["notion-api-key"], "ntn_1");
  EXPECT_TRUE(state.githubPulse && state.githubActivity && state.githubStats) << "the token is the same";
  // The stored token changed by a typed letter is a new one.
  typeUnder("Personal Access Token", "x");
  save();
  ASSERT_TRUE(kept.contains("github-token"));
  // Where the letter lands depends on the caret, so the token only has to differ from the old one.
  EXPECT_NE(kept["github-token"], "ghp_old");
  EXPECT_FALSE(state.githubPulse.has_value());
  EXPECT_FALSE(state.githubActivity.has_value());
  EXPECT_FALSE(state.githubStats.has_value()) << "the old account's totals go with its token";
}

TEST_F(IntegrationsPaneTest, CryptoChoicesAreStoredAsTheyChangeAndTheTimerKeepsWithinAnHour) {
  // One length below the range and one above it, set before anything is drawn: 0 has to become 1
  // and 90 has to become 60.
  defaults.setInteger("rarurididaWorkMinutes", 0);
  defaults.setInteger("rarurididaRestMinutes", 90);
  clickOn("OKX");
  EXPECT_EQ(onDisk()["cryptoExchange"], "okx");
  // The count tells a change from a mere click: it is 1 after the first choice and still 1 when
  // the same exchange is clicked again.
  EXPECT_EQ(cryptoChanges, 1);
  clickOn("OKX");
  EXPECT_EQ(cryptoChanges, 1) << "the same choice again changes nothing";
  clickOn("USD $");
  EXPECT_EQ(onDisk()["cryptoCurrency"], "USD");
  EXPECT_EQ(onDisk()["rarurididaWorkMinutes"], 1) << "put back within bounds when the pane shows";
  EXPECT_EQ(onDisk()["rarurididaRestMinutes"], 60);
  clickOn("Alert on a move of 5 %");
  EXPECT_EQ(onDisk()["cryptoAlertEnabled"], true);
}

}  // namespace
}  // namespace pemma

namespace pemma {
namespace {

// The program's services of the integrations page, as `main` builds them,
// against the program's shared crypto controller.
TEST(ProgramIntegrationServices, ACryptoChangeReachesTheController) {
  pemma_test::ScreenState s;
  std::vector<std::string> asked;  // every URL the controller sent for
  // The shared controller gets its parts before it is first asked for. Its requests are answered
  // on the spot with a 404, because only the addresses it asks for matter here.
  CryptoController::configureShared({&s.state, &s.queue, &s.bus, &s.defaults,
                                     [&](FeedRequest r, std::function<void(FeedAnswer)> done) {
                                       asked.push_back(r.url);
                                       done(FeedAnswer{404, R"({"message":"NotFound"})", {}, {}});
                                     }});
  CryptoController::shared();
  s.state.setActiveIntegrations({CryptoController::PILL});
  // The queue is run twice so that work queued during the first pass gets its turn as well.
  s.queue.runReady();
  s.queue.runReady();
  const auto askedFor = [&](std::string_view currency) {
    return std::count_if(asked.begin(), asked.end(), [&](const std::string& u) { return u.find(currency) != std::string::npos; });
  };
  ASSERT_GT(askedFor("-EUR"), 0) << "the first refresh, in euros";
  // With no dollar request so far, any that turns up later must come from the change of currency.
  EXPECT_EQ(askedFor("-USD"), 0);

  IntegrationServices services = programIntegrationServices(s.state);
  ASSERT_TRUE(services.cryptoChanged) << "the page's crypto choices must reach the controller";
  // The callback takes no arguments, so the new currency has to be in the settings before it is
  // called.
  writeSetting(s.defaults, setting::cryptoCurrency, std::string("USD"));
  services.cryptoChanged();
  s.queue.runReady();
  s.queue.runReady();
  EXPECT_GT(askedFor("-USD"), 0) << "a refresh in the new currency at once";
  // The shared controller outlives this test: its pill goes off first.
  s.state.setActiveIntegrations({});
  // Runs what switching the pill off has queued while the state and the list of addresses, which
  // the controller's request function refers to, still exist.
  s.queue.runReady();
}

}  // namespace
}  // namespace pemma
