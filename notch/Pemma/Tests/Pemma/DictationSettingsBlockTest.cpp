// The settings window's "Dictation" group, drawn headless: its rows show
// the stored choices and their fallbacks (the pane places it with its
// anchor: SettingsSearchTest).

#include <Pemma/Flow/DictationSettingsBlock.hpp>
#include <Pemma/Settings/SettingsHost.hpp>
#include <imgui.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Notes/Parakeet.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

// Draws the dictation settings in a headless ImGui frame, then checks the drawn text, or the
// stored values after simulated clicks and typing. Tests write keys into a Defaults kept in a
// temporary home, draw, and search what the frame shows. The derived fixture adds a FlowStore,
// which the drawing code reaches through a registered pointer, and reads its files back after a
// flush. Members are built in declaration order, so home and queue must stay above defaults, and
// defaults above state.
struct DictationRow : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  RecapStore recap;
  SettingsView view;
  tw_test::HeadlessImGui imgui;
  DictationRow() {
    view.paths = {home.path(), home.path() / "lk-hook"};
    view.selectedSection = "general";
  }
  std::string drawn() {
    auto body = [&] {
      ImGui::SetNextWindowPos({0, 0});
      // A fixed place and size make raw points usable: the mouse test clicks at {590, 780}, just
      // inside this window.
      ImGui::SetNextWindowSize({600, 790});
      ImGui::Begin("##dictation", nullptr, ImGuiWindowFlags_NoDecoration);
      drawDictationSettings(defaults);
      ImGui::End();
    };
    // Two frames, because ImGui finds what the mouse hovers from the windows of the previous
    // frame; the text read back belongs to the second.
    imgui.frame(0.1f, body);
    imgui.frame(0.1f, body);
    return tw_test::drawn_text();
  }
};

TEST_F(DictationRow, ShowsTheStoredChoices) {
  struct Case {
    std::function<void()> store;
    std::vector<const char*> shown;
  };
  // All cases share one Defaults and nothing is reset between them. The case that expects the
  // fallbacks must stay first, and the last one runs with the "left", "polished" and "fr-CA" of
  // the second still stored.
  const std::vector<Case> cases = {
      {[] {}, {"Dictation", "Hold a key to dictate into any program", "Right Alt", "Bottom", "Natural", "Parakeet", "Off"}},
      {[&] {
         defaults.setString("flowDictationKey", "rightControl");
         defaults.setString("flowPillEdge", "left");
         defaults.setString("flowDefaultStyle", "polished");
         defaults.setString("flowTranslateTo", "fr-CA");
       },
       {"Right Ctrl", "Left", "Polished", "fr-CA"}},
      {[&] {
         defaults.setString("flowDictationKey", "custom");
         defaults.setValue("flowCustomShortcut", nlohmann::json::array({59, 93}));
       },
       {"Ctrl #93"}},
  };
  for (const Case& c : cases) {
    c.store();
    const std::string text = drawn();
    for (const char* s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << s;
  }
}

TEST_F(DictationRow, TheCallNotesSummaryShowsTheStoredEngine) {
  struct Case {
    const char* stored;  ///< nullptr: nothing stored
    const char* shown;
  } cases[] = {{nullptr, "Off"}, {"claude", "Claude"}, {"apple", "On this computer (unavailable)"},
               {"off", "Off"}, {"local-llm", "Off"}};
  // The nullptr case only skips the write, so it has to run before a case that stores something.
  for (const Case& c : cases) {
    if (c.stored) defaults.setString("noteSummaryEngine", c.stored);
    drawn();
    const auto runs = tw_test::drawn_runs();
    const auto label = tw_test::drawn_words("Call notes summary", runs);
    ASSERT_TRUE(label) << c.shown;
    // The picker beside the label shows the choice.
    std::string beside;
    // Takes text that starts right of the label's box and whose centre is less than 4 units above
    // or below the label's. With no match the string stays empty and the comparison fails.
    for (const auto& r : runs)
      if (r.box.Min.x > label->box.Max.x && std::abs(r.centre().y - label->centre().y) < 4) beside = r.text;
    // Spaces are dropped on both sides, so "On this computer (unavailable)" is compared as
    // "Onthiscomputer(unavailable)" however the drawn run holds its spaces.
    std::erase(beside, ' ');
    std::string wanted = c.shown;
    std::erase(wanted, ' ');
    EXPECT_EQ(beside, wanted) << (c.stored ? c.stored : "nothing stored");
  }
}

TEST_F(DictationRow, TheCallNotesSummaryIsChosenWithTheMouse) {
  // ImGui takes a click from the button's change between frames, so the press and the release each
  // get their own drawn() call.
  const auto press = [&](ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = true;
    drawn();
    io.MouseDown[0] = false;
    drawn();
  };
  const auto picker = [&] {
    drawn();
    const auto runs = tw_test::drawn_runs();
    const auto label = tw_test::drawn_words("Call notes summary", runs);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda returns a
    // point.
    EXPECT_TRUE(label);
    // The picker has no text of its own to search for, as its text is the current choice. The
    // click goes 120 units right of the label, on the same line.
    return label ? ImVec2(label->box.Max.x + 120, label->centre().y) : ImVec2(0, 0);
  };
  const auto choose = [&](const char* choice) {
    press(picker());
    // The list's entry: the last run that reads exactly the choice (the
    // list is drawn over the rows).
    std::optional<tw_test::DrawnRun> item;
    std::string wanted = choice;
    std::erase(wanted, ' ');
    for (auto r : tw_test::drawn_runs()) {
      std::erase(r.text, ' ');
      if (r.text == wanted) item = r;
    }
    // A failed ASSERT leaves only this lambda; the test goes on with its next line.
    ASSERT_TRUE(item) << "the list shows " << choice << ": " << tw_test::drawn_text();
    press(item->centre());
  };
  choose("Claude");
  EXPECT_EQ(defaults.stringValue("noteSummaryEngine"), "claude");
  // "claude" is stored first so that a refused choice can be told from one that was written: the
  // value must still be "claude" afterwards.
  choose("On this computer (unavailable)");
  EXPECT_EQ(defaults.stringValue("noteSummaryEngine"), "claude") << "the unavailable engine cannot be chosen";
  // The refused choice leaves the list open, and choose() starts by clicking the picker to open
  // it, so the list is dismissed first with a click away from it.
  press({590, 780});  // the list closes
  choose("Off");
  EXPECT_EQ(defaults.stringValue("noteSummaryEngine"), "off");
}

/// The four lists, edited with the pointer and the keyboard of a headless frame.
struct DictationLists : DictationRow {
  FlowStore store{home.path() / "Zare", defaults};
  DictationLists() {
    store.setWords({"Tarnwick"});
    store.setReplacements({{Uuid::random(), "open ai", "OpenAI"}});
    store.setSnippets({{Uuid::random(), "my mail", "ada@example.com"}});
    // drawDictationSettings receives only the Defaults, so the store is handed over through this
    // registration.
    useDictationStore(&store);
    // The display must be at least as large as the 900 by 1400 window drawn below, since ImGui
    // clips drawing to it.
    ImGui::GetIO().DisplaySize = ImVec2(1280, 1400);
  }
  // The destructor body runs before the members are destroyed, so the pointer is cleared while the
  // store still exists.
  ~DictationLists() override { useDictationStore(nullptr); }
  void frames(int n = 2) {
    auto body = [&] {
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({900, 1400});
      ImGui::Begin("##dictation", nullptr, ImGuiWindowFlags_NoDecoration);
      drawDictationSettings(defaults);
      ImGui::End();
    };
    for (int i = 0; i < n; ++i) imgui.frame(0.1f, body);
  }
  /// Presses the first drawn run holding `text`.
  bool press(std::string_view text) {
    // Searches the text of the last frame drawn, so frames() must have run before the first press.
    auto run = tw_test::drawn_words(text);
    if (!run) return false;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = run->centre();
    // One frame with the button up lets ImGui register the hover before the button goes down.
    frames(1);
    io.MouseDown[0] = true;
    frames(1);
    io.MouseDown[0] = false;
    frames(2);
    return true;
  }
  std::string file(const char* name) {
    // Flushed first so that changes still waiting to be written are in the file. A file that
    // cannot be opened reads as an empty string.
    store.flush();
    std::ifstream in(home.path() / "Zare" / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DictationLists, ShowAddAndRemoveEntriesWhichReachTheFiles) {
  frames();
  const std::string text = tw_test::drawn_text();
  for (const char* s : {"Vocabulary", "Tarnwick", "Replacements", "open ai", "OpenAI", "Snippets",
                        "my mail", "ada@example.com", "Style per program", "Language", "Automatic"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  // A word typed into its field and added.
  ASSERT_TRUE(press("A word to spell right"));
  // Typed characters go to the field that has the focus, which the press on its placeholder gave
  // it; the frames after this line consume them.
  ImGui::GetIO().AddInputCharactersUTF8("Olvane");
  frames();
  ASSERT_TRUE(press("Add word"));
  EXPECT_EQ(store.words(), (std::vector<std::string>{"Tarnwick", "Olvane"}));
  EXPECT_NE(file("words.json").find("Olvane"), std::string::npos);
  // A replacement: both fields, then its button.
  ASSERT_TRUE(press("When I say"));
  ImGui::GetIO().AddInputCharactersUTF8("zed");
  frames();
  ASSERT_TRUE(press("Write"));
  ImGui::GetIO().AddInputCharactersUTF8("Zare");
  frames();
  ASSERT_TRUE(press("Add replacement"));
  // ASSERT, because entry 1 is read next; entry 0 is the one the fixture stored.
  ASSERT_EQ(store.replacements().size(), 2u);
  EXPECT_EQ(store.replacements()[1].from, "zed");
  EXPECT_EQ(store.replacements()[1].to, "Zare");
  // An empty add does nothing.
  ASSERT_TRUE(press("Add snippet"));
  // The count stays at the fixture's single snippet, since both snippet fields were left empty.
  EXPECT_EQ(store.snippets().size(), 1u);
  // The first Remove is the vocabulary's first word.
  ASSERT_TRUE(press("Remove"));
  EXPECT_EQ(store.words(), std::vector<std::string>{"Olvane"});
  EXPECT_EQ(file("words.json").find("Tarnwick"), std::string::npos);
}

TEST_F(DictationRow, TheRecogniserSaysWhenTheLocalModelCannotListen) {
  struct Case {
    const char* engine;
    SpeechModelState state;
    const char* hint;  ///< nullptr: no hint
  } cases[] = {
      {"parakeet", SpeechModelState::ready, nullptr},
      {"parakeet", SpeechModelState::missing, "The local model (pocketsphinx-en-us) is not installed: the system recogniser listens."},
      {"parakeet", SpeechModelState::unsupported, "The local model cannot run here: the system recogniser listens."},
      {"apple", SpeechModelState::missing, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.engine) + " " + std::to_string(int(c.state)));
    // Copied to a local because a lambda can capture a variable but not a member of c by name.
    const SpeechModelState state = c.state;
    Parakeet::install({[state] { return state; }, {}});
    defaults.setString("flowEngine", c.engine);
    // The hint wraps to the pane's width: its lines are read as one text.
    std::string text = drawn();
    std::replace(text.begin(), text.end(), '\n', ' ');
    // The phrase must appear exactly when the case names a hint. With "apple" chosen, a missing
    // local model gives none.
    EXPECT_EQ(text.find("the system recogniser listens") != std::string::npos, c.hint != nullptr);
    if (c.hint) EXPECT_NE(text.find(c.hint), std::string::npos);
  }
  // The installed callbacks outlive the test body, so they are replaced with empty ones for the
  // tests that follow.
  Parakeet::install({});
}

}  // namespace
}  // namespace pemma
