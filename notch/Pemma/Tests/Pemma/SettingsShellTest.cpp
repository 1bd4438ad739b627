// The settings window's frame and its shortcuts pane: the stored section's
// title, pane and highlighted row; a click on a sidebar row stores it and
// empties the status line; the shortcuts pane's switches, duplicates,
// refused grabs (another client holding the key on a private X server) and
// reset, each read back from the stored settings.

#include <gtest/gtest.h>

#include <fstream>

#include <Pemma/Shell/HotKeyCenter.hpp>
#include <Pemma/Settings/SettingsHost.hpp>
#include <Pemma/Settings/ShortcutsPane.hpp>

#include <GLFW/glfw3.h>
#include <imgui_stdlib.h>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/Shared/KeychainStore.hpp>


#include "ScreenFrames.hpp"
#include "drawn_text.hpp"
#include "temp_home.hpp"

// Xlib's names (None, Bool…) last, after gtest's.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <platform/x11_names.hpp>

#include "private_x.hpp"

namespace pemma {
namespace {

TEST(SettingsShell, EachStoredIdHasItsTitlePaneAndRow) {
  struct Case {
    const char* id;
    const char* title;
    SettingsSection pane;
    std::optional<SettingsSection> row;
  };
  const Case cases[] = {
      {"general", "General", SettingsSection::general, SettingsSection::general},
      {"activepills", "Active pills", SettingsSection::activepills, SettingsSection::activepills},
      {"agents", "Agents", SettingsSection::agents, SettingsSection::agents},
      {"chat", "Chat", SettingsSection::chat, SettingsSection::chat},
      {"integrations", "Integrations", SettingsSection::integrations, SettingsSection::integrations},
      {"shortcuts", "Shortcuts", SettingsSection::shortcuts, SettingsSection::shortcuts},
      {"dictation", "Dictation", SettingsSection::dictation, SettingsSection::dictation},
      // "voice" has a title but neither a row nor a pane of its own.
      {"voice", "Voice", SettingsSection::general, std::nullopt},
      {"mail", "General", SettingsSection::general, std::nullopt},
      {"", "General", SettingsSection::general, std::nullopt},
      {"Agents", "General", SettingsSection::general, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sectionTitle(c.id), c.title) << c.id;
    EXPECT_EQ(sectionContent(c.id), c.pane) << c.id;
    EXPECT_EQ(sectionRow(c.id), c.row) << c.id;
  }
}

TEST(SettingsShell, TheRowsAreTheSevenSectionsWithTheirColours) {
  std::vector<std::string> ids, colours;
  for (const SettingsSidebarRow& row : SIDEBAR_ROWS) {
    ids.emplace_back(row.id);
    colours.emplace_back(row.color);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"general", "activepills", "agents", "chat", "integrations", "shortcuts",
                                           "dictation"}));
  EXPECT_EQ(colours,
            (std::vector<std::string>{"#8E939C", "#F5A524", "#3B9EFF", "#E07950", "#7C5CFF", "#6366F1", "#10B981"}));
}

struct Shell {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  AppState state{defaults};
  RecapStore recap;
  SettingsView view;
  pemma_test::ScreenFrames frames;

  Shell() { view.paths = {home.path(), home.path() / "lk-hook"}; }
  auto drawer() {
    return [this] {
      drawSettingsView(view, defaults, recap, state);
      return 0;
    };
  }
  /// A click on sidebar row `index` (the test's window is inset 8 points).
  void clickRow(int index) {
    frames.click(8 + 60, 8 + SIDEBAR_ROWS_TOP + SIDEBAR_ROW_HEIGHT * float(index) + SIDEBAR_ROW_HEIGHT / 2, drawer());
  }
};

// The agents pane and the chat form read what they show each time their
// section comes up: Pemma's hooks written into Codex's file while another
// section showed, and a chat key that came into the keychain store's copy
// after the chat form was filled (the keyring answering late), both show
// when their section is chosen again.
TEST(SettingsShell, TheAgentsAndChatSectionsReadTheirStateEachTimeTheyShow) {
  Shell shell;
  shell.view.chatModels = std::make_shared<ChatModels>(shell.defaults, ModelServices{});
  shell.view.chatServices = {};
  ImGui::GetIO().DisplaySize = {760, 3000};
  auto settle = [&] {
    for (int i = 0; i < 4; ++i) shell.frames.frame(shell.drawer());
  };
  // The relay where the program keeps it.
  const auto relay = shell.home.path() / ".local/share/Pemma/lk-hook";
  std::filesystem::create_directories(relay.parent_path());
  std::ofstream(relay) << "#!/usr/bin/env python3\n";
  shell.view.paths.relay = relay;
  settle();
  shell.clickRow(2);
  settle();
  ASSERT_EQ(shell.view.selectedSection, "agents");
  // Codex's row names its file while its hooks are not in.
  EXPECT_TRUE(tw_test::drawn_words("~/.codex/hooks.json")) << tw_test::drawn_text();
  shell.clickRow(3);
  settle();
  ASSERT_EQ(shell.view.selectedSection, "chat");
  EXPECT_EQ(shell.view.chat.openAIKey, "");
  // Meanwhile: Pemma's hooks put into Codex's file (as a terminal would),
  // and the OpenAI key in the keychain store's copy.
  AgentHookInstaller codex{.hookFile = codexHookFile(), .home = shell.home.path(), .relayPath = relay};
  ASSERT_TRUE(codex.preview(true));
  ASSERT_TRUE(codex.write());
  ASSERT_TRUE(codex.installed());
  KeychainStore::shared().setValue("openai-api-key", "sk-openai-late");
  shell.clickRow(0);
  shell.clickRow(3);
  settle();
  EXPECT_EQ(shell.view.chat.openAIKey, "sk-openai-late") << "the form read the key again";
  shell.clickRow(2);
  settle();
  EXPECT_FALSE(tw_test::drawn_words("~/.codex/hooks.json")) << "Codex's hooks are in now:\n" << tw_test::drawn_text();
  KeychainStore::shared().setValue("openai-api-key", std::nullopt);
}

TEST(SettingsShell, AFirstLaunchShowsGeneralAndAChosenRowIsStored) {
  Shell shell;
  EXPECT_EQ(storedSection(shell.defaults), "general");
  shell.frames.frame(shell.drawer());
  shell.view.agents.statusMessage = "\u274C Could not write the file.";
  shell.clickRow(2);
  EXPECT_EQ(shell.view.selectedSection, "agents");
  EXPECT_EQ(shell.defaults.stringValue("settingsSection"), "agents");
  EXPECT_TRUE(shell.view.agents.statusMessage.empty()) << "a new section empties the status line";
  EXPECT_TRUE(shell.view.agentsLoaded);
  // The last two rows.
  shell.clickRow(5);
  EXPECT_EQ(shell.defaults.stringValue("settingsSection"), "shortcuts");
  EXPECT_TRUE(shell.view.shortcuts.loaded) << "the pane filled itself when it showed";
  shell.clickRow(4);
  EXPECT_EQ(shell.defaults.stringValue("settingsSection"), "integrations");
  EXPECT_FALSE(shell.view.shortcuts.loaded) << "the shortcuts pane is filled anew the next time";
  // A click on the row already chosen changes nothing.
  shell.view.chat.statusMessage = "Saved.";
  shell.clickRow(4);
  EXPECT_EQ(shell.defaults.stringValue("settingsSection"), "integrations");
  // Below the last row nothing is chosen.
  shell.clickRow(7);
  EXPECT_EQ(shell.view.selectedSection, "integrations");
}

TEST(SettingsShell, AStoredIdWithoutARowShowsTheGeneralPane) {
  Shell shell;
  shell.defaults.setString("settingsSection", "voice");
  shell.view.selectedSection = storedSection(shell.defaults);
  shell.frames.frame(shell.drawer());
  EXPECT_FALSE(shell.view.agentsLoaded);
  EXPECT_EQ(shell.view.selectedSection, "voice") << "drawing it does not change the stored choice";
  shell.clickRow(0);
  EXPECT_EQ(shell.defaults.stringValue("settingsSection"), "general") << "General is not highlighted, so it is a change";
}

TEST(SettingsShell, TheWindowsKeysEditAFieldAndNoTapIsLost) {
  pemma_test::ScreenFrames frames;
  FrameInput::mapKeys(ImGui::GetIO());
  std::string text;
  FrameInput input;
  bool focus = true;
  auto field = [&] {
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    ImGui::InputText("##field", &text);
    return 0;
  };
  // The window's frame: its share of the events, then the frame.
  auto frame = [&] {
    input.feed(ImGui::GetIO());
    frames.frame(field);
  };
  // A key tapped between two frames, as the window's key callback hears it.
  auto tap = [&](int key, int mods = 0) {
    input.key(key, true, mods);
    input.key(key, false, mods);
  };
  frame();
  frame();  // the field takes the keyboard
  frames.type("sk-abcd", field);
  frame();
  ASSERT_EQ(text, "sk-abcd");
  // A Backspace tapped between two frames: down in one, up in the next.
  tap(GLFW_KEY_BACKSPACE);
  frame();
  EXPECT_EQ(text, "sk-abc");
  EXPECT_TRUE(input.waiting()) << "the release waits for the next frame";
  frame();
  EXPECT_FALSE(input.waiting());
  // Left twice, then Delete: the character after the cursor goes.
  tap(GLFW_KEY_LEFT);
  tap(GLFW_KEY_LEFT);
  tap(GLFW_KEY_DELETE);
  while (input.waiting()) frame();
  EXPECT_EQ(text, "sk-ac");
  // Ctrl+A then Backspace empties it; the modifiers follow the events
  // (GLFW gives a modifier's own bit only from the next key on).
  input.key(GLFW_KEY_LEFT_CONTROL, true, 0);
  input.key(GLFW_KEY_A, true, GLFW_MOD_CONTROL);
  frame();
  EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
  input.key(GLFW_KEY_A, false, GLFW_MOD_CONTROL);
  input.key(GLFW_KEY_LEFT_CONTROL, false, GLFW_MOD_CONTROL);
  while (input.waiting()) frame();
  EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
  tap(GLFW_KEY_BACKSPACE);
  while (input.waiting()) frame();
  EXPECT_EQ(text, "");
}

TEST(ShortcutsPane, TheGroupsListTheirActions) {
  const std::vector<ShortcutAction> global = globalShortcutActions();
  ASSERT_EQ(global.size(), 11u);
  EXPECT_EQ(global.front(), ShortcutAction::toggleIsland);
  EXPECT_EQ(global.back(), ShortcutAction::newSession);
  for (ShortcutAction hidden : {ShortcutAction::talkToOlvane, ShortcutAction::captureScreen,
                                ShortcutAction::quickScreenshot})
    EXPECT_EQ(std::count(global.begin(), global.end(), hidden), 0);
  EXPECT_EQ(islandShortcuts().size(), 10u);
}

TEST(ShortcutsPane, CombinationsReadAsThisMachinesKeys) {
  struct Case {
    KeyCombo combo;
    const char* text;
  };
  const Case cases[] = {
      {{49, NS_CONTROL | NS_OPTION}, "Ctrl+Alt+Space"},
      {{45, NS_COMMAND | NS_SHIFT}, "Shift+Super+N"},
      {{30, NS_CONTROL | NS_OPTION}, "Ctrl+Alt+]"},
      {{19, NS_COMMAND | NS_SHIFT}, "Shift+Super+2"},
      {{36, 0}, "Return"},
      {{0xFFFF, NS_CONTROL}, "Ctrl+Key 65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortcutText(c.combo), c.text);
}

struct Stored {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults{home.path() / "defaults.json", queue};
  ShortcutsPane pane;
};

TEST(ShortcutsPane, TheIslandsKeysStandClearOfTheirDescriptions) {
  Stored s;
  pemma_test::ScreenFrames frames;
  ImGui::GetIO().DisplaySize = {560, 2000};
  auto draw = [&] {
    drawShortcutsPane(s.pane, s.defaults, nullptr);
    return 0;
  };
  frames.frame(draw);
  frames.frame(draw);
  auto bare = [](std::string_view text) {
    std::string out;
    for (char c : text)
      if (c != ' ') out += c;
    return out;
  };
  const auto runs = tw_test::drawn_runs();
  float keysEnd = 0, descriptionsStart = 1e9f;
  std::string missing;
  for (const IslandShortcut& k : islandShortcuts()) {
    const auto description = std::find_if(runs.begin(), runs.end(), [&](const tw_test::DrawnRun& r) {
      return bare(r.text) == bare(k.description);
    });
    if (description == runs.end()) {
      missing += std::string(k.description) + "; ";
      continue;
    }
    descriptionsStart = std::min(descriptionsStart, description->box.Min.x);
    // The key: the runs on the same line, left of the description.
    for (const tw_test::DrawnRun& key : runs)
      if (std::abs(key.box.Min.y - description->box.Min.y) < 2 && key.box.Min.x < description->box.Min.x)
        keysEnd = std::max(keysEnd, key.box.Max.x);
  }
  EXPECT_EQ(missing, "") << tw_test::drawn_text();
  EXPECT_LT(keysEnd, descriptionsStart) << "every description starts after the widest key";
}

TEST(ShortcutsPane, AFreshInstallStoresEveryShownCombinationWithTheToggleOff) {
  Stored s;
  reloadShortcuts(s.pane, s.defaults, nullptr);
  int on = 0;
  for (const ShortcutActionInfo& row : SHORTCUT_ACTIONS)
    if (row.action != ShortcutAction::talkToOlvane) on += s.pane.enabled[row.action];
  EXPECT_EQ(on, 12) << "twelve of thirteen rows are on";
  EXPECT_FALSE(s.pane.enabled[ShortcutAction::toggleIsland]);
  EXPECT_EQ(s.defaults.integerValue("shortcut.openChat.keyCode"), 49);
  EXPECT_EQ(s.defaults.integerValue("hotkeyFlags"), 0x120000);
  EXPECT_EQ(s.defaults.integerValue("shortcut.talkToOlvane.keyCode"), std::nullopt) << "a row not shown is not stored";
  EXPECT_TRUE(s.pane.internalDups.empty());
  EXPECT_TRUE(s.pane.systemConflicts.empty());
}

TEST(ShortcutsPane, DuplicatesAreThoseOfSwitchedOnActionsAndWaitForTheNextChange) {
  Stored s;
  // openChat recorded as newSession's Ctrl+Alt+N.
  saveShortcut(s.defaults, {45, NS_CONTROL | NS_OPTION}, ShortcutAction::openChat);
  reloadShortcuts(s.pane, s.defaults, nullptr);
  EXPECT_EQ(s.pane.internalDups, (std::set{ShortcutAction::openChat, ShortcutAction::newSession}));
  toggleShortcut(s.pane, s.defaults, nullptr, ShortcutAction::newSession, false);
  EXPECT_EQ(s.defaults.boolValue("shortcut.newSession.enabled"), false);
  EXPECT_EQ(s.pane.internalDups.size(), 2u) << "the tags stay until a change, reset or reload";
  reloadShortcuts(s.pane, s.defaults, nullptr);
  EXPECT_TRUE(s.pane.internalDups.empty()) << "a switched-off action neither has nor causes one";
  // The island toggle is off by default: its combination clashes with nothing.
  saveShortcut(s.defaults, {49, NS_CONTROL | NS_OPTION}, ShortcutAction::toggleIsland);
  reloadShortcuts(s.pane, s.defaults, nullptr);
  EXPECT_TRUE(s.pane.internalDups.empty());
}

TEST(ShortcutsPane, ResetPutsBackEveryDefaultAndSwitch) {
  Stored s;
  saveShortcut(s.defaults, {2, NS_SHIFT}, ShortcutAction::openChat);
  s.defaults.setBool("hotkeyEnabled", true);
  s.defaults.setBool("shortcut.talkToOlvane.enabled", true);
  s.defaults.setBool("shortcut.muteToggle.enabled", false);
  reloadShortcuts(s.pane, s.defaults, nullptr);
  EXPECT_TRUE(s.pane.enabled[ShortcutAction::toggleIsland]);
  resetShortcuts(s.pane, s.defaults, nullptr);
  EXPECT_EQ(s.pane.combos[ShortcutAction::openChat], (KeyCombo{49, NS_CONTROL | NS_OPTION}));
  EXPECT_EQ(s.defaults.integerValue("shortcut.openChat.keyCode"), 49);
  EXPECT_EQ(s.defaults.boolValue("hotkeyEnabled"), false);
  EXPECT_EQ(s.defaults.boolValue("shortcut.talkToOlvane.enabled"), false);
  EXPECT_EQ(s.defaults.boolValue("shortcut.muteToggle.enabled"), true);
  EXPECT_FALSE(s.pane.enabled[ShortcutAction::toggleIsland]);
  EXPECT_TRUE(s.pane.enabled[ShortcutAction::muteToggle]);
}

TEST(ShortcutsPane, ARecordingEndsOnlyOnAKeyWithAModifier) {
  Stored s;
  reloadShortcuts(s.pane, s.defaults, nullptr);
  startRecording(s.pane, nullptr, ShortcutAction::openChat);
  struct Case {
    SettingsKey key;
    bool used;
    std::optional<KeyCombo> recorded;  ///< openChat's stored combination afterwards
  };
  const Case cases[] = {
      {{XK_a, 0}, false, std::nullopt},            // a key alone goes on to the window
      {{XK_Escape, 0}, false, std::nullopt},       // nothing cancels
      {{XK_Shift_L, NS_SHIFT}, false, std::nullopt},  // a modifier alone names no key
      {{XK_k, NS_CONTROL | NS_OPTION}, true, KeyCombo{40, 0x0C0000}},
      {{XK_p, NS_COMMAND | NS_SHIFT | NS_CONTROL}, false, KeyCombo{40, 0x0C0000}},  // over: not recording
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recordKey(s.pane, s.defaults, nullptr, c.key), c.used) << c.key.keysym;
    const auto code = s.defaults.integerValue("shortcut.openChat.keyCode");
    EXPECT_EQ(code, c.recorded ? std::optional<std::int64_t>(c.recorded->keyCode) : std::optional<std::int64_t>(49));
    if (c.recorded) EXPECT_EQ(s.pane.combos[ShortcutAction::openChat], *c.recorded);
  }
  EXPECT_FALSE(s.pane.recording);
  // A second start while one runs is ignored; the digits and Escape with a
  // modifier are keys like any other.
  startRecording(s.pane, nullptr, ShortcutAction::newSession);
  startRecording(s.pane, nullptr, ShortcutAction::muteToggle);
  EXPECT_EQ(s.pane.recording, ShortcutAction::newSession);
  EXPECT_TRUE(recordKey(s.pane, s.defaults, nullptr, {XK_1, NS_CONTROL | NS_OPTION}));
  EXPECT_EQ(s.pane.combos[ShortcutAction::newSession], (KeyCombo{18, 0x0C0000}));
  startRecording(s.pane, nullptr, ShortcutAction::muteToggle);
  EXPECT_TRUE(recordKey(s.pane, s.defaults, nullptr, {XK_Escape, NS_COMMAND}));
  EXPECT_EQ(s.pane.combos[ShortcutAction::muteToggle], (KeyCombo{53, NS_COMMAND}));
  // Recording another's combination marks both.
  startRecording(s.pane, nullptr, ShortcutAction::openChat);
  EXPECT_TRUE(recordKey(s.pane, s.defaults, nullptr, {XK_t, NS_CONTROL | NS_OPTION}));
  EXPECT_EQ(s.pane.internalDups, (std::set{ShortcutAction::openChat, ShortcutAction::jumpToTerminal}));
}

TEST(ShortcutsPane, TheGrabsAreLetGoWhileRecordingAndTakenAgainAfter) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "no private X server";
  Stored s;
  HotKeyCenter hotKeys(s.defaults);
  reloadShortcuts(s.pane, s.defaults, &hotKeys);
  ASSERT_TRUE(hotKeys.isRegistered(ShortcutAction::jumpToTerminal));
  // Ctrl+Alt+T would go to its grab, not to the window being recorded in.
  startRecording(s.pane, &hotKeys, ShortcutAction::openChat);
  EXPECT_FALSE(hotKeys.isRegistered(ShortcutAction::jumpToTerminal));
  EXPECT_FALSE(hotKeys.isRegistered(ShortcutAction::goToAlert));
  EXPECT_TRUE(recordKey(s.pane, s.defaults, &hotKeys, {XK_k, NS_CONTROL | NS_OPTION}));
  EXPECT_TRUE(hotKeys.isRegistered(ShortcutAction::jumpToTerminal));
  EXPECT_TRUE(hotKeys.isRegistered(ShortcutAction::openChat));
  // A recording the pane leaves takes them again too.
  startRecording(s.pane, &hotKeys, ShortcutAction::goToAlert);
  EXPECT_FALSE(hotKeys.isRegistered(ShortcutAction::goToAlert));
  stopRecording(s.pane, &hotKeys);
  EXPECT_TRUE(hotKeys.isRegistered(ShortcutAction::goToAlert));
  EXPECT_FALSE(s.pane.recording);
}

TEST(ShortcutsPane, AKeyAnotherProgramHoldsIsASystemConflictUntilItIsSwitchedOff) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "no private X server";
  Stored s;
  // Another client holds Ctrl+Alt+Space (openChat) first.
  Display* other = XOpenDisplay(x.display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask | Mod1Mask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  HotKeyCenter hotKeys(s.defaults);
  reloadShortcuts(s.pane, s.defaults, &hotKeys);
  EXPECT_EQ(s.pane.systemConflicts, (std::set{ShortcutAction::openChat}));
  EXPECT_TRUE(hotKeys.isRegistered(ShortcutAction::goToAlert));
  EXPECT_FALSE(hotKeys.isRegistered(ShortcutAction::toggleIsland));
  // Switched off, it is no longer tried; switched on, it is refused again.
  toggleShortcut(s.pane, s.defaults, &hotKeys, ShortcutAction::openChat, false);
  EXPECT_TRUE(s.pane.systemConflicts.empty());
  toggleShortcut(s.pane, s.defaults, &hotKeys, ShortcutAction::openChat, true);
  EXPECT_EQ(s.pane.systemConflicts, (std::set{ShortcutAction::openChat}));
  // Once the other client lets go, the next fill registers it.
  XCloseDisplay(other);
  reloadShortcuts(s.pane, s.defaults, &hotKeys);
  EXPECT_TRUE(s.pane.systemConflicts.empty());
  EXPECT_TRUE(hotKeys.isRegistered(ShortcutAction::openChat));
  // The island toggle switched on from the pane is grabbed at once.
  toggleShortcut(s.pane, s.defaults, &hotKeys, ShortcutAction::toggleIsland, true);
  EXPECT_TRUE(hotKeys.isRegistered(ShortcutAction::toggleIsland));
}

// A second showing asks the X server for nothing new; a changed row is
// registered once; the island toggle's row keeps the central state in step
// with what it stores, so the general pane shows the same.
TEST(ShortcutsPane, AShowingRegistersOnlyTheRowsThatNeedIt) {
  tw_test::PrivateX x;
  if (!x.ok()) GTEST_FAIL() << "no private X server";
  Stored s;
  AppState state(s.defaults);
  s.pane.state = &state;
  HotKeyCenter hotKeys(s.defaults);
  reloadShortcuts(s.pane, s.defaults, &hotKeys);
  const int first = hotKeys.registrations();
  EXPECT_GT(first, 0);
  reloadShortcuts(s.pane, s.defaults, &hotKeys);
  EXPECT_EQ(hotKeys.registrations(), first) << "nothing changed: no grab asked again";
  startRecording(s.pane, &hotKeys, ShortcutAction::toggleIsland);
  stopRecording(s.pane, &hotKeys);
  const int afterRecording = hotKeys.registrations();
  toggleShortcut(s.pane, s.defaults, &hotKeys, ShortcutAction::toggleIsland, true);
  EXPECT_EQ(hotKeys.registrations(), afterRecording + 1);
  EXPECT_TRUE(state.hotkeyEnabled()) << "the central state follows the row";
  startRecording(s.pane, &hotKeys, ShortcutAction::toggleIsland);
  EXPECT_TRUE(recordKey(s.pane, s.defaults, &hotKeys, {XK_k, NS_CONTROL | NS_OPTION}));
  EXPECT_EQ(state.hotkeyFlags(), NS_CONTROL | NS_OPTION);
  EXPECT_EQ(state.hotkeyCode(), 40);
}

// The rows whose keys nothing grabs in this build are shown off and
// disabled with their tag, even when stored as on; the desktop mascot's
// row, stored as on, is grabbed and carries no tag.
TEST(ShortcutsPane, ARowNobodyGrabsIsNeverShownOn) {
  Stored s;
  s.defaults.setBool("shortcut.desktopToggle.enabled", true);
  pemma_test::ScreenFrames frames;
  ImGui::GetIO().DisplaySize = {760, 2000};
  auto draw = [&] {
    drawShortcutsPane(s.pane, s.defaults, nullptr);
    return false;
  };
  frames.frame(draw);
  frames.frame(draw);
  const std::string text = tw_test::drawn_text();
  std::size_t tags = 0;
  for (auto at = text.find("Not available in this version"); at != std::string::npos;
       at = text.find("Not available in this version", at + 1))
    ++tags;
  // Every row shown is grabbed now, the desktop mascot's too.
  EXPECT_EQ(tags, 0u) << text;
  for (ShortcutAction a : {ShortcutAction::desktopToggle, ShortcutAction::quickScreenshot, ShortcutAction::captureScreen, ShortcutAction::openChat})
    EXPECT_TRUE(shortcutAvailable(a));
}

}  // namespace
}  // namespace pemma
