// The agents pane as it draws, in headless frames over real agent files in a
// temporary home: the eleven groups in order, each marked for the search;
// Claude Code's relay path; the outdated warning over a Claude settings file
// of the older layout, whose Update goes through the review box and then
// leaves no warning; and Remove previewed before anything is written.

#include <Pemma/Settings/AgentsPane.hpp>
#include <Pemma/Settings/SettingsSearch.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Settings/SettingsIndex.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

#include "BareText.hpp"
#include "ScreenFrames.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string and not as an error, so a test that
// compares two reads must first know that the file is there.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Members are built in the order they stand: the two paths need home, defaults needs the queue,
// and state needs defaults. Moving one above what it uses would read an unbuilt member.
struct AgentsPaneView : ::testing::Test {
  tw_test::TempHome home;
  fs::path relay = home.path() / ".local/share/Pemma/lk-hook";
  fs::path claudeSettings = home.path() / ".claude/settings.json";
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  pemma_test::ScreenFrames frames;
  AgentsPane pane;

  AgentsPaneView() {
    ImGui::GetIO().DisplaySize = {760, 3000};  // the whole pane in one frame
    fs::create_directories(relay.parent_path());
    // The folder is made first because ofstream creates no directories. The temporary stream
    // closes at the end of the statement, so the script is on disk before a pane is made.
    std::ofstream(relay) << "#!/usr/bin/env python3\n";
  }
  // Assigning a new pane also drops the status message and open review of the one before, so a
  // second call stands for the pane opened afresh over the files as they are now.
  void open() { pane = makeAgentsPane({home.path(), relay}); }
  int draw() {
    drawAgentsPane(pane, state, defaults);
    return 0;
  }
  void frame() { pemma_test::settled(frames, [&] { return draw(); }); }
  void clickOn(std::string_view text) { pemma_test::clickOnText(frames, text, [&] { return draw(); }); }
  std::optional<tw_test::DrawnRun> drawn(std::string_view text) { return pemma_test::drawnBare(text); }
  // Valid after open(), as a default pane may have no rows. The tests take the first row to be
  // Claude Code's.
  InstallerRow& claude() { return pane.rows.front(); }
};

TEST_F(AgentsPaneView, TheElevenGroupsStandInOrderEachWithItsAnchor) {
  open();
  frame();
  // Starts below zero so that the first group passes the strict comparison even when it is drawn
  // at the very top.
  float last = -1;
  std::set<std::string> indexed;
  for (const SettingsIndexEntry& e : settingsIndex())
    if (e.section == "agents") indexed.insert(e.anchor);
  // Without this check an empty list would let the loop below pass without testing a thing.
  ASSERT_EQ(agentsGroups().size(), 11u);
  for (const AgentsGroup& group : agentsGroups()) {
    const auto run = drawn(group.title);
    ASSERT_TRUE(run) << group.title;
    EXPECT_GT(run->box.Min.y, last) << group.title << " comes after the group before it";
    last = run->box.Min.y;
    const std::string anchor(group.anchor);
    const auto mark = SettingsSearch::shared().anchors.find(anchor);
    ASSERT_NE(mark, SettingsSearch::shared().anchors.end()) << anchor << " is marked for the search";
    EXPECT_TRUE(indexed.contains(anchor)) << anchor << " is in the search's index";
  }
}

TEST_F(AgentsPaneView, ClaudeCodeShowsItsRelayAndAnOutdatedInstallAsksForItsUpdate) {
  // Pemma's permission entry of an older layout: a 60 s wait.
  fs::create_directories(claudeSettings.parent_path());
  // The doubled braces make arrays of one object. The file reads
  // {"hooks":{"PermissionRequest":[{"hooks":[{"type":"command","command":relay,"timeout":60}]}]},"theme":"dark"}.
  const nlohmann::json old = {
      {"theme", "dark"},
      {"hooks",
       {{"PermissionRequest",
         {{{"hooks", {{{"type", "command"}, {"command", relay.string()}, {"timeout", 60}}}}}}}}}};
  std::ofstream(claudeSettings) << old.dump(2);
  open();
  frame();
  EXPECT_NE(tw_test::drawn_text().find("lk-hook : " + relay.string()), std::string::npos) << "the relay script's path";
  ASSERT_TRUE(drawn("The installed hooks are outdated."));
  // Kept as exact bytes, so that even a rewrite with the same meaning before Write would show.
  const std::string before = slurp(claudeSettings);

  clickOn("Update");
  EXPECT_TRUE(claude().showDiff) << pane.statusMessage;
  EXPECT_EQ(slurp(claudeSettings), before) << "the update waits for its review";
  EXPECT_TRUE(drawn("The installed hooks are outdated.")) << "until it is written";

  clickOn("Write");
  EXPECT_EQ(pane.statusMessage, "Claude Code hooks installed.");
  EXPECT_FALSE(claude().showDiff);
  frame();
  EXPECT_FALSE(drawn("The installed hooks are outdated."));
  // parse throws on broken or empty text, so this line also proves that the written file is whole
  // JSON.
  const auto now = nlohmann::json::parse(slurp(claudeSettings));
  EXPECT_EQ(now["theme"], "dark") << "the user's own settings stay";
  EXPECT_TRUE(drawn("Install")) << "Install and Remove stay offered";
  EXPECT_TRUE(drawn("Remove"));

  // A new pane over the updated file has no warning.
  open();
  frame();
  EXPECT_FALSE(drawn("The installed hooks are outdated."));
}

TEST_F(AgentsPaneView, ACurrentOrMissingInstallShowsNoWarningAndRemoveIsReviewedFirst) {
  open();
  frame();
  EXPECT_FALSE(drawn("The installed hooks are outdated.")) << "no file";
  clickOn("Install");
  clickOn("Write");
  // Has to stop the test here: for a missing file slurp gives "" each time, and the comparisons
  // with installed further down would hold without proving anything.
  ASSERT_TRUE(fs::exists(claudeSettings)) << pane.statusMessage;
  const std::string installed = slurp(claudeSettings);
  open();
  frame();
  EXPECT_FALSE(drawn("The installed hooks are outdated.")) << "the current layout";

  clickOn("Remove");
  EXPECT_TRUE(claude().showDiff) << pane.statusMessage;
  EXPECT_EQ(slurp(claudeSettings), installed) << "nothing is removed before Write";
  clickOn("Cancel");
  EXPECT_FALSE(claude().showDiff);
  EXPECT_EQ(slurp(claudeSettings), installed);
  clickOn("Remove");
  clickOn("Write");
  EXPECT_EQ(pane.statusMessage, "Claude Code hooks removed.");
  // The relay's name is what must be gone. The rest of the file is left open, and a deleted file
  // would pass too, since it reads as empty.
  EXPECT_EQ(slurp(claudeSettings).find("lk-hook"), std::string::npos);
}

}  // namespace
}  // namespace pemma
