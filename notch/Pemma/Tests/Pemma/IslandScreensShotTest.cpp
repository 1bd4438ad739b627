// The island screens drawn by the real renderer in a window on a private X
// server, saved as build/screenshots/pemma-screens.png and checked at a few
// points (the card tint, the primary buttons).

#include <Pemma/Screens/ApprovalScreen.hpp>
#include <Pemma/Screens/IslandControls.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/OutcomeScreens.hpp>
#include <Pemma/Screens/QuestionScreen.hpp>
#include <Pemma/Screens/DropScreens.hpp>
#include <Pemma/Screens/LaunchScreen.hpp>
#include <Pemma/Screens/MailScreen.hpp>
#include <Pemma/Screens/PromptScreen.hpp>
#include <Pemma/Screens/SessionScreen.hpp>
#include <Pemma/Screens/Ticker.hpp>
#include <Pemma/Screens/TextScreens.hpp>
#include <Pemma/Recap/RecapCard.hpp>
#include <Pemma/Recap/WhatsNewCard.hpp>
#include <Pemma/Updater/MacUpdater.hpp>
#include <Pemma/Updater/UpdateCard.hpp>
#include <Pemma/Demo/DemoEngine.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Agents/ClaudeService.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Pills/SessionBoard.hpp>

#include <filesystem>

#include "gl_window.hpp"
#include "private_x.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// Fills agent, chat, file, mail, recap and update state by hand, hands it to the card drawing
// functions and saves what the renderer made of it as one PNG per test. A test starts with the X
// server check, builds its state, then calls screensFrame, whose callback places cards through
// island or tallIsland; these paint the black body and pass the card's two corners on to the draw
// call. Pixels and drawn texts are checked only after the frame has ended and the picture is
// written. The sample points are worked out from the same offsets the two helpers use, so moving
// an island or changing an inset moves the points as well.
constexpr int WIDTH = 1300;
constexpr int HEIGHT = 700;
// These sizes fill the window exactly: columns at x 10 and 660 end at 650 and 1300, and five rows
// 140 apart from y 10 end at 570 + 130 = 700.
constexpr float ISLAND_W = 640, ISLAND_H = 130;

// GoogleTest builds a new fixture for every test, so no window or X server is carried over from
// one test to the next. The window base is constructed before the member x and destroyed after it.
class ScreensShot : public tw_test::GlWindow {
 protected:
  ScreensShot() : GlWindow(WIDTH, HEIGHT) {}
  /// One frame with a window of the frame's size, as the island has, for
  /// the buttons; `body` draws into its draw list.
  template <typename F>
  void screensFrame(F body) {
    // The draw list that frame passes in is ignored; the body gets the list of the window opened
    // here, so that its buttons and its drawing belong to the same window.
    frame([&](ImDrawList*) {
      // Position and size apply to the next Begin only, so they are set again in every frame. With
      // the window at 0, 0 and without a background, the coordinates a body uses are also those
      // the pixel checks sample.
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
      ImGui::Begin("##screens", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
      body(ImGui::GetWindowDrawList());
      ImGui::End();
    });
  }
  // The screen is 100 pixels wider than the 1300 x 700 window and just as high, so the whole
  // window fits on it.
  tw_test::PrivateX x{"1400x700x24"};
};

// The island's black body with a screen's card inside, as the island lays it.
template <typename F>
void island(ImDrawList* dl, ImVec2 at, F screen) {
  // The body goes in first because a draw list paints in call order; drawn later it would cover
  // the card.
  dl->AddRectFilled(at, {at.x + ISLAND_W, at.y + ISLAND_H}, IM_COL32(0, 0, 0, 255), 26);
  // The card is inset by 8 on each side: an island at 10, 10 gives the corners 18, 18 and 642,
  // 132.
  screen(ImVec2{at.x + 8, at.y + 8}, ImVec2{at.x + ISLAND_W - 8, at.y + ISLAND_H - 8});
  // The disc comes last and so lies over the card. It covers 36 to 88 from the island's left edge,
  // clear of the approval card's buttons, which the checks below expect from 8 + 116 = 124 on.
  dl->AddCircleFilled({at.x + 62, at.y + ISLAND_H / 2}, 26, hexColor("#E07950"));
}

// Nine cards share one frame; the right slot of the fifth row stays empty. Everything the callback
// captures by reference is a local of this test and outlives the frame.
TEST_F(ScreensShot, EveryScreenOnTheRealRenderer) {
  // GTEST_FAIL returns from the test at once, so nothing is drawn without a display.
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  AgentTask t;
  t.id = "agent_claude";
  t.name = "tarnwick";
  t.color = "#FF5A4E";
  t.source = AgentSource::claudeCode;
  // Multi-byte UTF-8, a tab and a percent sign stand among the plain words, so the step text is
  // more than simple ASCII. The index 2 below is the last one valid for these three entries.
  t.steps = {"Reading src/main.cpp", "\xEE\x80\x81main.cpp\t12:3:1", "Running the tests \xF0\x9F\x98\x80 100%"};
  t.stepIndex = 2;
  ApprovalInfo pending;
  pending.tool = "Bash";
  pending.command = "cmake --build build -- -j2 && ctest --output-on-failure";
  // The same id as the task's, so the request and the task drawn with it belong together.
  pending.pillId = "agent_claude";
  pending.id = "REQ";
  pending.queueCount = 3;
  QuestionFeed feed;
  AskQuestionItem item;
  item.question = "Which test runner should the new module use?";
  item.header = "Tests";
  item.options = {{"GoogleTest", ""}, {"Catch2", ""}, {"doctest", ""}};
  // The same item twice makes a request of two questions. The options have empty descriptions,
  // unlike those of the question card test further down.
  feed.pending = AskQuestion{{item, item}};
  QuestionCard card;
  // The counts 2 and 1 agree with the lines listed: two added, one removed. Keep them in step when
  // the lines change, since both are written by hand.
  DiffCard diff{"d1", "/src/main.cpp", 2, 1, false, false,
                {{DiffLine::Kind::context, "int main() {"},
                 {DiffLine::Kind::removed, "  return run();"},
                 {DiffLine::Kind::added, "  setup();"},
                 {DiffLine::Kind::added, "  return run();"},
                 {DiffLine::Kind::context, "}"}}};

  Ticker ticker;
  // The ticker is brought up to date once, from the same task, before drawSession reads it in the
  // frame.
  updateTicker(ticker, &t, 0);
  screensFrame([&](ImDrawList* dl) {
    island(dl, {10, 10}, [&](ImVec2 a, ImVec2 b) { drawApproval(dl, a, b, &t, pending); });
    island(dl, {660, 10}, [&](ImVec2 a, ImVec2 b) { drawQuestion(dl, a, b, card, feed, {}); });
    island(dl, {10, 150}, [&](ImVec2 a, ImVec2 b) { drawError(dl, a, b, &t, std::nullopt); });
    island(dl, {660, 150}, [&](ImVec2 a, ImVec2 b) { drawFinished(dl, a, b, &t); });
    island(dl, {10, 290}, [&](ImVec2 a, ImVec2 b) { drawEmpty(dl, a, b); });
    // The session card gets only 322 points of width: it runs from 668 to 990 instead of to the
    // usual 1292.
    island(dl, {660, 290}, [&](ImVec2 a, ImVec2 b) { drawSession(dl, a, {a.x + 322, b.y}, &t, ticker); });
    island(dl, {10, 430}, [&](ImVec2 a, ImVec2 b) { drawDiffCard(dl, a, b, diff); });
    // A copy, so that only the tool differs and the request drawn in the first slot keeps its own.
    // It lives until the callback ends, which is enough because island calls its screen at once.
    auto plan = pending;
    plan.tool = "ExitPlanMode";
    island(dl, {660, 430}, [&](ImVec2 a, ImVec2 b) { drawApproval(dl, a, b, &t, plan); });
    island(dl, {10, 570}, [&](ImVec2 a, ImVec2 b) { drawConfused(dl, a, b); });
  });
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  // An existing directory is no error here. The picture is written before the pixel checks, so a
  // failed check still leaves it to look at.
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-screens.png", picture()).has_value());

  // The primary "Allow" button is light; the card behind it is dark.
  const float allowX = 18 + 116 + capsuleWidth("Deny") + 8 + 4;
  // Counted up from the island's bottom edge: 140 less the inset of 8, a margin of 10 and 5 more
  // to land inside the button gives y 117. In x, the point is 4 past the button's left edge, after
  // the "Deny" capsule and a gap of 8.
  const auto allow = at(int(allowX), int(10 + ISLAND_H - 8 - 10 - 5));
  EXPECT_GT(allow.r, 200);
  const auto dark = at(500, 30);
  EXPECT_LT(dark.r, 60);
  // The error card glows red at its bottom middle; the finished card green.
  const auto red = at(10 + 320, 150 + int(ISLAND_H) - 12);
  // The point is 330, 268: the middle of the island and 4 above the card's lower edge at 272.
  // Comparing two channels tests the hue, so a brighter grey would not pass.
  EXPECT_GT(red.r, red.g + 20);
  const auto green = at(660 + 320, 150 + int(ISLAND_H) - 12);
  EXPECT_GT(green.g, green.r + 10);
}

// An island of height `h` as the window lays it out: the header's 40
// points on top, the screen's card below.
template <typename F>
void tallIsland(ImDrawList* dl, ImVec2 at, float h, F screen) {
  // With a height of 300 at 10, 10 the card's corners are 18, 50 and 642, 302, so the card is
  // always 48 lower than the island. The disc is placed from the bottom edge and stays there
  // whatever the height.
  dl->AddRectFilled(at, {at.x + ISLAND_W, at.y + h}, IM_COL32(0, 0, 0, 255), 26);
  screen(ImVec2{at.x + 8, at.y + 40}, ImVec2{at.x + ISLAND_W - 8, at.y + h - 8});
  dl->AddCircleFilled({at.x + 52, at.y + h - 40}, 22, hexColor("#E07950"));
}

// Creates the directory on every call, so each test can run alone and in any order.
std::filesystem::path shotPath(const char* name) {
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  return dir / name;
}

TEST_F(ScreensShot, ThePromptAndTheNote) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  // Declared before the app states built on its defaults, and therefore destroyed after them.
  pemma_test::ScreenState context;
  Defaults& defaults = context.defaults;
  AppState chatting{defaults};
  PromptContext file;
  file.name = "quarterly-report.pdf";
  chatting.promptContext = file;
  // The first answer brings a heading, bold text, code, a list, a fence, a quote and a link into
  // one bubble. The last one stops in mid-sentence, which goes with the working state set below.
  chatting.chatHistory = {
      {"u1", ChatRole::user, "What changed in the build since Monday?"},
      {"a1", ChatRole::assistant,
       "## Build changes\n\nTwo things, **both** in `CMakeLists.txt`:\n\n1. md4c is linked for the chat\n"
       "2. the tests run with `-j2`\n\n```sh\ncmake --build build -- -j2\n```\n\n"
       "> 100% of the suite passed; see [the log](https://example.org/ci/42) \xF0\x9F\x98\x80"},
      {"u2", ChatRole::user, "And the sanitizer build?"},
      {"a2", ChatRole::assistant, "It compiles with clang 14 and"},
  };
  chatting.stateOverride = BotState::working;
  AppState fresh{defaults};
  AppState noted{defaults};
  noted.noteMessage = "API key missing. Open settings.";
  // Gives drawPrompt a service to hold without any request going out: chat does nothing and drops
  // its callback, so no answer can change the state between the two frames.
  struct IdleChat final : ClaudeService {
    void chat(const std::string&, const std::optional<PromptContext>&, AppState&, std::function<void()>) override {}
  } chat;
  PromptScreen busy, empty;
  AppState found{defaults};
  // Only the first row has a link, so rows with and without one are drawn side by side.
  found.searchResult = SearchResult{"Trains to Lyon", {{"08:12", "2 h 01, 89 €", "https://example.org/t"},
                                                       {"09:04", "1 h 58, 112 €", std::nullopt},
                                                       {"10:30", "2 h 05, 64 €", std::nullopt},
                                                       {"11:00", "hidden fourth row", std::nullopt}},
                                    "Prices for one adult"};

  // Two frames: the chat area scrolls to its end on the second.
  for (int i = 0; i < 2; ++i) {
    screensFrame([&](ImDrawList* dl) {
      tallIsland(dl, {10, 10}, 300, [&](ImVec2 a, ImVec2 b) { drawPrompt(dl, a, b, busy, chatting, chat, nullptr); });
      tallIsland(dl, {660, 10}, 240, [&](ImVec2 a, ImVec2 b) { drawPrompt(dl, a, b, empty, fresh, chat, nullptr); });
      tallIsland(dl, {660, 330}, 160, [&](ImVec2 a, ImVec2 b) { drawNote(dl, a, b, noted); });
      // The island takes its height from the result itself, so adding or removing rows can change
      // how far down this column reaches.
      tallIsland(dl, {10, 330}, float(resultIslandHeight(*found.searchResult)),
                 [&](ImVec2 a, ImVec2 b) { drawResult(dl, a, b, found, nullptr); });
      tallIsland(dl, {660, 500}, 160, [&](ImVec2 a, ImVec2 b) { drawSearching(dl, a, b, chatting); });
    });
  }
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-prompt.png"), picture()).has_value());
  // The user's bubble hugs the right edge: light behind its text.
  const auto card = at(10 + 320, 10 + 60);
  EXPECT_LT(card.r, 90);
  // The send button is light where there is text... and dimmed without.
  const auto send = at(660 + int(ISLAND_W) - 8 - 16 - 10 - 11, 10 + 240 - 8 - 10 - 14 - 15);
  // The point 1255, 203 lies on the right-hand island, whose prompt is left as constructed, so it
  // is the dimmed state that is checked.
  EXPECT_LT(send.r, 140);
}

TEST_F(ScreensShot, TheQuestionCardAtItsOwnHeightAndAnAntigravityCommand) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  AskQuestionItem item;
  item.question = "The migration touches the session table and the recap drafts. Which order should the two "
                  "changes land in, and should the old column stay readable for one release?";
  item.header = "Migration";
  item.options = {{"Table first", "Rename the column, keep a view with the old name for one release."},
                  {"Drafts first", "Move the recap drafts to the new store, then change the table."},
                  {"Together", "One change, one release note; no compatibility view."}};
  item.multiSelect = true;
  QuestionFeed described;
  described.pending = AskQuestion{{item}};
  AskQuestionItem plain;
  plain.question = "Run the slow tests too?";
  plain.options = {{"Yes", ""}, {"No", ""}};
  QuestionFeed small;
  small.pending = AskQuestion{{plain}};
  // The heights come from the questions' own estimate, not from constants. The long question with
  // described options must come out taller than the short one, or the test stops before drawing.
  const float tall = float(described.pending->estimatedIslandHeight());
  const float low = float(small.pending->estimatedIslandHeight());
  ASSERT_GT(tall, low);
  // One card per question, so that nothing the first drawing keeps in its card reaches the second.
  QuestionCard first, second;
  AgentTask agy;
  agy.id = "agent_antigravity";
  agy.name = "antigravity";
  agy.color = "#4285F4";
  agy.source = AgentSource::agent;
  ApprovalInfo command;
  command.tool = "run_command";
  command.command = "npm run build && npm test -- --coverage";
  command.pillId = "agent_antigravity";
  command.id = "AGY";
  command.queueCount = 1;
  command.projectName = "web";

  screensFrame([&](ImDrawList* dl) {
    tallIsland(dl, {10, 10}, tall, [&](ImVec2 a, ImVec2 b) { drawQuestion(dl, a, b, first, described, {}); });
    tallIsland(dl, {660, 10}, low, [&](ImVec2 a, ImVec2 b) { drawQuestion(dl, a, b, second, small, {}); });
    island(dl, {660, 400}, [&](ImVec2 a, ImVec2 b) { drawApproval(dl, a, b, &agy, command); });
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-hook-cards.png"), picture()).has_value());
  // The "Allow" button of the Antigravity card is the light primary one.
  const float allowX = 660 + 8 + 116 + capsuleWidth("Deny") + 8 + 4;
  // The same sum as for the first approval card, moved to an island at 660, 400: y is 400 + 130 -
  // 23 = 507.
  const auto allow = at(int(allowX), int(400 + ISLAND_H - 8 - 10 - 5));
  EXPECT_GT(allow.r, 200);
}

TEST_F(ScreensShot, TheDropAndLaunchScreens) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  pemma_test::ScreenState context;
  Defaults& defaults = context.defaults;
  AppState idle{defaults}, hovering{defaults}, uploading{defaults}, done{defaults};
  hovering.fileDragOver = true;
  // Both states get the same file and start time. They differ in the progress set below and in the
  // time passed to drawUploading: 11 is one second after the start, 13 is three.
  for (AppState* s : {&uploading, &done}) {
    s->droppedFile = DroppedFile{"/home/me/a-very-long-name-for-the-quarterly-report-of-the-team-2026-final.pdf",
                                 "a-very-long-name-for-the-quarterly-report-of-the-team-2026-final.pdf"};
    s->uploadStartTime = 10;
  }
  done.uploadProgress = 1;
  SessionLauncher launcher;
  launcher.selectedFolder = "/srv/tarnwick";
  LaunchScreen launch;
  // Set directly, so the failure is there to draw without a launch being tried.
  launch.failure = "no terminal found";
  LaunchServices services;
  // Services keeps just the address, so the launcher has to outlive the frame.
  services.launcher = &launcher;

  screensFrame([&](ImDrawList* dl) {
    tallIsland(dl, {10, 10}, 176, [&](ImVec2 a, ImVec2 b) { drawUpload(dl, a, b, idle, 3); });
    tallIsland(dl, {660, 10}, 176, [&](ImVec2 a, ImVec2 b) { drawUpload(dl, a, b, hovering, 3); });
    tallIsland(dl, {10, 196}, 176, [&](ImVec2 a, ImVec2 b) { drawUploading(dl, a, b, uploading, 11); });
    tallIsland(dl, {660, 196}, 176, [&](ImVec2 a, ImVec2 b) { drawUploading(dl, a, b, done, 13); });
    tallIsland(dl, {10, 382}, 176, [&](ImVec2 a, ImVec2 b) { drawChoose(dl, a, b, uploading); });
    tallIsland(dl, {660, 382}, 160, [&](ImVec2 a, ImVec2 b) { drawLaunch(dl, a, b, launch, services, nullptr); });
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-drop-launch.png"), picture()).has_value());
  // The uploading bar is green up to its eased point (1 s of 2.4: 66 %).
  const auto filled = at(10 + 8 + 26 + 200, 196 + 40 + 58 + 3);
  // The two samples sit 200 and 500 points into the bar, on either side of the fill's end. A
  // change to the easing or to the time of 11 can push that end past one of them.
  EXPECT_GT(filled.g, filled.r + 60);
  const auto track = at(10 + 8 + 26 + 500, 196 + 40 + 58 + 3);
  EXPECT_LT(track.g, 80);
}

TEST_F(ScreensShot, TheMailComposer) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  pemma_test::ScreenState context;
  AppState& state = context.state;
  state.droppedFile = DroppedFile{"/home/me/plan.pdf", "plan.pdf"};
  Bus& bus = context.bus;
  MailScreen mail;
  mail.to = "ana@example.com";
  mail.bodyText = "Here is the plan.\nSee page 3.";
  mail.statusMsg = "Mail error: Apple Mail is not available on this system";
  MailServices services;
  screensFrame([&](ImDrawList* dl) {
    tallIsland(dl, {10, 10}, 240, [&](ImVec2 a, ImVec2 b) { drawMail(dl, a, b, mail, state, bus, services); });
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-mail.png"), picture()).has_value());
  // The test never sets the subject, so it was filled in from the dropped file's name while the
  // card was drawn.
  EXPECT_EQ(mail.subject, "plan.pdf");
}

// The weekly recap: the demo's week with all six figures, and a week
// without turns.
TEST_F(ScreensShot, TheWeeklyRecap) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  // The summary is made for the current time, yet the figures expected below are fixed, so the
  // demo's numbers must not vary with the date.
  RecapCard full{.inView = true, .summary = demoWeeklySummary(std::chrono::system_clock::now())};
  // The summary is left at its default, which is what brings up the card for a week without
  // activity.
  RecapCard empty{.inView = true};
  screensFrame([&](ImDrawList* dl) {
    island(dl, {10, 10}, [&](ImVec2 a, ImVec2 b) { drawRecapCard(dl, a, b, full); });
    island(dl, {10, 150}, [&](ImVec2 a, ImVec2 b) { drawRecapCard(dl, a, b, empty); });
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-recap.png"), picture()).has_value());
  // Both cards are drawn in one frame, so a match tells that a text was drawn but not on which
  // card.
  for (const char* text : {"14h", "23", "187", "142", "+3412 / -891", "31", "questions", "Share image"})
    EXPECT_TRUE(tw_test::drew(text)) << text;
  EXPECT_TRUE(tw_test::drew("No coding activity last week"));
}

// What's new: the features page and the so-far page, on the tall island.
TEST_F(ScreensShot, WhatsNewBothPages) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  // The program path does not exist, and the catalogue has to load all the same.
  const auto catalogue = WhatsNew::load(WhatsNew::catalogueFile("/nonexistent/bin"));
  ASSERT_TRUE(catalogue) << catalogue.error();
  // Takes the first entry, so the catalogue must hold at least one release.
  const std::optional<WhatsNew::Release> release = catalogue->front();
  // The expected texts follow from these figures: 1985 minutes are 33 x 60 + 5, shown as "33h 5m",
  // and 48,210 lines are shown as "48.2k". Seven figures are above zero and the page has room for
  // six chips, so the notes, last in the list, are left out.
  const WhatsNew::Stats stats{.sessions = 214, .agentMinutes = 1985, .linesAdded = 48'210, .approvals = 96, .words = 3'400, .minutesSaved = 61, .notes = 4};
  screensFrame([&](ImDrawList* dl) {
    tallIsland(dl, {10, 10}, 248, [&](ImVec2 a, ImVec2 b) { drawWhatsNewCard(dl, a, b, release, 0, stats, "0.1.46"); });
    tallIsland(dl, {10, 270}, 248, [&](ImVec2 a, ImVec2 b) { drawWhatsNewCard(dl, a, b, release, 1, stats, "0.1.46"); });
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-whats-new.png"), picture()).has_value());
  for (const char* text : {"Next", "All changes", "214", "48.2k", "33h 5m", "OK"}) EXPECT_TRUE(tw_test::drew(text)) << text;
  EXPECT_FALSE(tw_test::drew("meeting notes")) << "six chips at most";
}

// The update card: the offer with its headline, the download at 42 %, a
// refused download.
TEST_F(ScreensShot, TheUpdateCard) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  MacUpdater offer, download, refused;
  const MacUpdateRelease release{"99.1.0", "v99.1.0", "", 0, "", "Signed releases only"};
  // Each phase is set by hand on its own updater, so the three cards can stand in one frame and no
  // download has to run. The 0.42 is what the card shows as "42 %".
  offer.setPhase({UpdatePhase::Kind::available, release});
  download.setPhase({UpdatePhase::Kind::downloading, release, 0.42});
  refused.setPhase({UpdatePhase::Kind::failed, release, 0, updateText("update.error.signature")});
  screensFrame([&](ImDrawList* dl) {
    island(dl, {10, 10}, [&](ImVec2 a, ImVec2 b) { drawUpdateCard(dl, a, b, offer); });
    island(dl, {10, 150}, [&](ImVec2 a, ImVec2 b) { drawUpdateCard(dl, a, b, download); });
    island(dl, {10, 290}, [&](ImVec2 a, ImVec2 b) { drawUpdateCard(dl, a, b, refused); });
  });
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-update.png"), picture()).has_value());
  for (const char* text : {"Install and restart", "Later", "Downloading", "42 %", "The update did not install"})
    EXPECT_TRUE(tw_test::drawn_words(text)) << text;
}

// The model picker open over the prompt, the island grown to hold it: a
// voice draft in the composer beside it.
TEST_F(ScreensShot, TheModelPickerAndAVoiceDraft) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  pemma_test::ScreenState context;
  AppState& state = context.state;
  // The view and the mode are set together, because drawIslandScreen and screenIslandHeight are
  // given the whole state and no word of which screen is meant.
  state.view = IslandView::prompt;
  state.mode = IslandMode::expanded;
  state.setChatProvider(ChatProvider::openai);
  context.defaults.setString("ollamaServerURL", "http://127.0.0.1:11434");
  // The list is stored under the provider chosen above; under another key it would not belong to
  // the picker being drawn.
  context.screens.models->fetched[ChatProvider::openai] = {
      {"gpt-4o", "GPT-4o"}, {"gpt-4o-mini", "GPT-4o mini"}, {"o3", "o3"}, {"gpt-5", "GPT-5"}};
  context.screens.prompt.showModelPicker = true;
  MailScreen mail;
  mail.voiceDraft = VoiceMailDraft{"ana@example.com", "Dinner on Friday", "Shall we meet at eight?"};
  MailServices services;
  AppState mailing{context.defaults};
  float height = 300;
  for (int i = 0; i < 2; ++i) {  // the first frame places the chip the height depends on
    screensFrame([&](ImDrawList* dl) {
      tallIsland(dl, {10, 10}, height, [&](ImVec2 a, ImVec2 b) {
        drawIslandScreen(context.screens, state, context.bus, dl, a, b);
      });
      tallIsland(dl, {660, 10}, 240, [&](ImVec2 a, ImVec2 b) { drawMail(dl, a, b, mail, mailing, context.bus, services); });
    });
    // The first pass draws at 300 and then asks for the height; the second draws at that height,
    // and its frame is the one saved. Without a height the fallback keeps 300, and the check for
    // more than 300 below fails.
    height = float(screenIslandHeight(context.screens, state).value_or(300));
  }
  ASSERT_TRUE(platform::window::png_io::write_file(shotPath("pemma-model-picker.png"), picture()).has_value());
  // Only the voice draft carries this address, so drawing the composer has moved it into the
  // field.
  EXPECT_EQ(mail.to, "ana@example.com");
  EXPECT_GT(height, 300);
  EXPECT_LT(height, 560);
}

}  // namespace
}  // namespace pemma
