// Revealing one group box of the settings window: the box under a new token
// rises into its glow after 0.25 s and fades from 1.9 s, the scroll view
// brings it to the top, a target outside the shown section waits for its
// section, and the chat pane's and active pills' boxes carry their anchors.

#include <Pemma/Settings/SettingsHost.hpp>
#include <Pemma/Settings/SettingsSearch.hpp>

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>

#include <set>

#include "imgui_headless.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

constexpr const char* BOXES[] = {"test.one", "test.two", "test.three", "test.four"};

struct Search : ::testing::Test {
  tw_test::HeadlessImGui imgui;
  SettingsSearch& search = SettingsSearch::shared();
  float scrollY = 0;
  void SetUp() override { search = SettingsSearch{}; }
  void TearDown() override { search = SettingsSearch{}; }

  // One frame of a 150-point scroll view holding four tall boxes.
  void frame(float dt, bool shown = true) {
    imgui.frame(dt, [&] {
      if (!shown) return;
      ImGui::BeginChild("##section", {400, 150});
      settingsSearchScroll();
      for (const char* box : BOXES) {
        ImGui::BeginGroup();
        ImGui::Dummy({300, 120});
        ImGui::EndGroup();
        settingsAnchor(box);
      }
      scrollY = ImGui::GetScrollY();
      ImGui::EndChild();
    });
  }
  // Runs frames of 50 ms until `seconds` have passed.
  void run(double seconds, bool shown = true) {
    for (double t = 0; t < seconds - 1e-6; t += 0.05) frame(0.05f, shown);
  }
};

TEST_F(Search, ANewTokenLightsTheTargetAndScrollsItToTheTop) {
  frame(0.05f);
  search.reveal("test.three");
  frame(0.05f);
  run(0.15);
  EXPECT_EQ(search.glow("test.three"), 0) << "the rise waits 0.25 s";
  run(0.45);
  EXPECT_FLOAT_EQ(search.glow("test.three"), 1);
  EXPECT_EQ(search.glow("test.two"), 0);
  EXPECT_GT(scrollY, 200) << "the third box's top is brought up";
  run(2.0);
  EXPECT_EQ(search.glow("test.three"), 0) << "faded out by 2.5 s";
}

TEST_F(Search, TokensWithoutATargetOrForAnotherSectionLightNothing) {
  frame(0.05f);
  search.token = Uuid::random();  // no target
  run(1.0);
  for (const char* box : BOXES) EXPECT_EQ(search.glow(box), 0);
  EXPECT_EQ(scrollY, 0);
  search.reveal("elsewhere.box");
  run(1.0);
  for (const char* box : BOXES) EXPECT_EQ(search.glow(box), 0);
  EXPECT_EQ(scrollY, 0);
}

TEST_F(Search, ATargetStillSetIsRevealedWhenItsSectionShowsAnew) {
  frame(0.05f, false);
  search.reveal("test.four");
  run(1.0, false);
  run(0.7);
  EXPECT_FLOAT_EQ(search.glow("test.four"), 1);
  EXPECT_GT(scrollY, 0);
}

TEST_F(Search, ASecondSignalDoesNotLengthenTheGlow) {
  frame(0.05f);
  search.reveal("test.one");
  run(1.0);
  search.reveal("test.one");  // 1 s later: its own fade comes at 2.9 s
  run(1.6);
  EXPECT_LT(search.glow("test.one"), 0.05) << "the first fade, from 1.9 s to 2.5 s, turned it off";
}

// The whole window's view over a fresh home, the search state emptied
// before and after.
struct WindowView : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  RecapStore recap;
  SettingsView view;
  WindowView() {
    SettingsSearch::shared() = SettingsSearch{};
    view.paths = {home.path(), home.path() / "lk-hook"};
  }
  ~WindowView() override { SettingsSearch::shared() = SettingsSearch{}; }
};

TEST_F(WindowView, EachSectionsBoxesCarryTheirAnchors) {
  view.chatModels = std::make_shared<ChatModels>(defaults, ModelServices{});
  view.chatServices = {};
  tw_test::HeadlessImGui imgui;
  for (const char* section : {"chat", "activepills", "general", "integrations", "shortcuts", "dictation"}) {
    view.selectedSection = section;
    imgui.frame(0.1f, [&] { drawSettingsView(view, defaults, recap, state); });
  }
  for (const char* anchor : {"chat.subscriptions", "chat.anthropic", "chat.others", "chat.local", "pills.main",
                             "general.demo", "general.sound", "general.behavior", "general.display",
                             "general.hotkey", "general.recap", "general.language", "dictation.main", "integrations.resend",
                             "integrations.github", "integrations.crypto", "integrations.raruridida",
                             "shortcuts.screenshots", "shortcuts.global", "shortcuts.island"})
    EXPECT_TRUE(SettingsSearch::shared().anchors.contains(anchor)) << anchor;
}

// The search index and the window agree: every box the panes draw is found
// by the search, and every anchor the search offers is drawn.
TEST_F(WindowView, TheSearchIndexHoldsEveryAnchorTheWindowDraws) {
  view.chatModels = std::make_shared<ChatModels>(defaults, ModelServices{});
  view.chatServices = {};
  // The blocks of other subsystems, placed as they are.
  view.generalServices.updatesBlock = [] { ImGui::TextUnformatted("updates"); };
  view.generalServices.phoneLinkBlock = [] { ImGui::TextUnformatted("phone"); };
  tw_test::HeadlessImGui imgui;
  ImGui::GetIO().DisplaySize = {760, 4000};
  for (const auto& row : SIDEBAR_ROWS) {
    view.selectedSection = std::string(row.id);
    imgui.frame(0.1f, [&] { drawSettingsView(view, defaults, recap, state); });
  }
  std::set<std::string> drawn;
  for (const auto& [anchor, _] : SettingsSearch::shared().anchors) drawn.insert(anchor);
  std::set<std::string> indexed;
  for (const SettingsIndexEntry& e : fullSettingsIndex())
    if (!e.anchor.empty()) indexed.insert(e.anchor);
  // The vitals' box shows only while the vitals run.
  drawn.insert("general.vitals");
  EXPECT_EQ(drawn, indexed);
}

// Typed into the real field of the window's sidebar: Return goes to the
// first result's section, stores it and reveals its box.
TEST_F(WindowView, ReturnInTheSearchFieldRevealsTheFirstResult) {
  tw_test::HeadlessImGui imgui;
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = 301;
  auto frame = [&] {
    imgui.frame(0.1f, [&] {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("##settings", nullptr, ImGuiWindowFlags_NoDecoration);
      drawSettingsView(view, defaults, recap, state);
      ImGui::End();
    });
  };
  frame();
  frame();
  // The field: under the six rows, 12 points in.
  const ImVec2 field{40, ImGui::GetStyle().WindowPadding.y + SIDEBAR_ROWS_TOP + SIDEBAR_ROW_HEIGHT * float(std::size(SIDEBAR_ROWS)) + 14 + 8};
  io.MousePos = field;
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  io.AddInputCharactersUTF8("vercel");
  frame();
  EXPECT_EQ(view.search.query, "vercel");
  io.KeysDown[301] = true;
  frame();
  io.KeysDown[301] = false;
  frame();
  EXPECT_EQ(view.selectedSection, "integrations");
  EXPECT_EQ(defaults.stringValue("settingsSection"), "integrations");
  EXPECT_EQ(SettingsSearch::shared().target, "integrations.vercel");
  EXPECT_TRUE(view.search.query.empty());
}

}  // namespace
}  // namespace pemma
