// Pemma's own settings window in the real `pemma` under a private X server,
// with no desktop program to ask: Ctrl+Shift+, on the island opens it; the
// agents pane's Install opens the review box, Write writes Claude Code's
// settings. Screenshots: build/screenshots/pemma-settings-*.png.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <X11/extensions/Xrandr.h>

#include "LocalJsonServer.hpp"
#include "SettingsPemma.hpp"

namespace {

using namespace pemma_test;

TEST(PemmaSettings, TheAgentsPaneReviewsThenWritesClaudeCodesSettings) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.keepWindowTexts();
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  // A click opens the island and gives it the keyboard; Ctrl+Shift+, opens the window.
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  // The sidebar's third row: "Agents".
  pemma.clickRow(2);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.sectionStored("agents"); }, 60s));
  const fs::path settings = pemma.home.path() / ".claude" / "settings.json";
  // Claude Code's Install, found by its words once the pane stands still
  // (it moves in over several frames, slower under the sanitizers).
  const auto install = pemma.stillText([&] { return pemma.labelInGroup("Claude Code", "Install"); });
  ASSERT_TRUE(install) << pemma.windowTextList() << (pemma.shot("pemma-settings-agents.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-agents.png")) << pemma.shotError;
  pemma.clickOn(*install);
  // The review box opens below the group with its Write; nothing is written before it.
  const auto write = pemma.scrollTo([&] { return SettingsPemma::labelIn(pemma.windowTexts(), "Write"); });
  ASSERT_TRUE(write) << "the review box's Write in:\n" << pemma.windowTextList() << (pemma.shot("pemma-settings-review.png"), "");
  EXPECT_TRUE(pemma.showsWords("Review the change below, then press Write.")) << pemma.windowTextList();
  EXPECT_FALSE(fs::exists(settings)) << "nothing is written before Write";
  ASSERT_TRUE(pemma.shot("pemma-settings-review.png")) << pemma.shotError;
  pemma.clickOn(*write);
  pemma.waitFor([&] { return fs::exists(settings); }, 60s);
  ASSERT_TRUE(fs::exists(settings)) << pemma.log();
  std::ifstream in(settings);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("lk-hook"), std::string::npos);
  pemma.shot("pemma-settings-written.png");
  // Scrolled to the end: the Claude desktop chat watch and the plan group
  // (the picture after the window's next frames; nothing is asserted on it).
  for (int i = 0; i < 60; ++i) {
    XTestFakeButtonEvent(pemma.x.x(), 5, True, CurrentTime);
    XTestFakeButtonEvent(pemma.x.x(), 5, False, CurrentTime);
    XSync(pemma.x.x(), False);
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(1500ms);
  pemma.shot("pemma-settings-agents-end.png");
}

TEST(PemmaSettings, TheChatSectionShowsTheSubscriptionsAndItsSwitchIsStored) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  // Claude Code is installed where the locator looks; the others are not.
  const fs::path claude = pemma.home.path() / ".local" / "bin" / "claude";
  fs::create_directories(claude.parent_path());
  std::ofstream(claude) << "#!/bin/sh\nexit 0\n";
  fs::permissions(claude, fs::perms::owner_all);
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  // The sidebar's fourth row: "Chat".
  pemma.clickRow(3);
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(pemma.waitFor([&] {
    rows = pemma.buttonRows();
    return rows.size() >= 5 && pemma.pixelsOf(0x22C55E, true) > 20;  // the switches, and "Claude Code found" in green
  }, 60s)) << "the chat pane shows its rows: " << rows.size() << " rows, " << pemma.pixelsOf(0x22C55E, true) << " green"
            << (pemma.shot("pemma-settings-chat.png"), "");
  EXPECT_GT(pemma.pixelsOf(0xE07950), 20) << "Anthropic's dot";
  EXPECT_GT(pemma.pixelsOf(0x8B5CF6), 20) << "GitHub Copilot's dot";
  ASSERT_TRUE(pemma.shot("pemma-settings-chat.png")) << pemma.shotError;
  // Without a key Claude answers through Claude Code until switched off.
  EXPECT_EQ(pemma.defaultsText().find("chat.useSubscription.anthropic"), std::string::npos);
  pemma.clickIn(rows.front().second, rows.front().first);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"chat.useSubscription.anthropic\": false") != std::string::npos;
  }, 60s)) << pemma.defaultsText();
  // The picture after the window's next frames (nothing is asserted on it).
  std::this_thread::sleep_for(1500ms);
  pemma.shot("pemma-settings-chat-off.png");
  // Scrolled down: the other providers' keys and the local servers.
  for (int i = 0; i < 30; ++i) {
    XTestFakeButtonEvent(pemma.x.x(), 5, True, CurrentTime);
    XTestFakeButtonEvent(pemma.x.x(), 5, False, CurrentTime);
    XSync(pemma.x.x(), False);
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(1500ms);
  pemma.shot("pemma-settings-chat-local.png");
}

TEST(PemmaSettings, TheActivePillsSectionListsThePillsWithTheirColours) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  // The sidebar's second row: "Active pills".
  pemma.clickRow(1);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.pixelsOf(0xD97706) > 20 && pemma.pixelsOf(0x2DD4BF) > 20;  // Claude Code's and Codex's dots
  }, 60s)) << (pemma.shot("pemma-settings-pills.png"), "the pills' dots");
  EXPECT_GT(pemma.pixelsOf(0x4ADE80), 20) << "OpenCode's dot, in the agents' block";
  ASSERT_TRUE(pemma.shot("pemma-settings-pills.png")) << pemma.shotError;
}

TEST(PemmaSettings, TheSidebarsSixRowsOpenTheirPanesAndTheChoiceIsStored) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  // Each row's square in its colour, the header's icon in the program's orange.
  for (unsigned colour : {0x8E939Cu, 0xF5A524u, 0x3B9EFFu, 0xE07950u, 0x7C5CFFu, 0x6366F1u, 0x10B981u})
    EXPECT_TRUE(pemma.waitFor([&] { return pemma.sidebarPixelsOf(colour) > 100; }, 60s)) << std::hex << colour;
  ASSERT_TRUE(pemma.shot("pemma-settings-sidebar.png")) << pemma.shotError;
  // "Shortcuts": a row of buttons per hot key, the choice stored.
  pemma.clickRow(5);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"settingsSection\": \"shortcuts\"") != std::string::npos &&
           pemma.buttonRows().size() >= 8;
  }, 60s)) << pemma.buttonRows().size() << " button rows; " << pemma.defaultsText();
  EXPECT_NE(pemma.defaultsText().find("\"shortcut.openChat.keyCode\": 49"), std::string::npos)
      << "showing the pane stores each shown combination";
  ASSERT_TRUE(pemma.shot("pemma-settings-shortcuts.png")) << pemma.shotError;
  // The chat's combination recorded anew: its button (right-aligned on the
  // fourth bright row: the two screenshot rows, the island toggle, then the
  // chat), then Ctrl+Alt+K.
  const auto rows = pemma.buttonRows();
  ASSERT_GE(rows.size(), 4u);
  const int chatRow = rows[3].first;
  // Only a recording draws the button in the pressed blue, hovered or not.
  pemma.clickIn(pemma.frame.width - 70, chatRow);
  // Recording: the button reads "Press keys…" in the pressed blue, and the
  // program lets its grabs go (Ctrl+Alt+Space can be taken by another client).
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.pressedBluePixels(chatRow) > 50 && pemma.canGrab(XK_space, ControlMask | Mod1Mask);
  }, 60s)) << "the button reads Press keys";
  ASSERT_TRUE(pemma.shot("pemma-settings-recording.png")) << pemma.shotError;
  pemma.chord({XK_Control_L, XK_Alt_L, XK_k});
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"shortcut.openChat.keyCode\": 40") != std::string::npos &&
           pemma.pressedBluePixels(chatRow) == 0;
  }, 60s)) << pemma.defaultsText();
  EXPECT_NE(pemma.defaultsText().find("\"shortcut.openChat.flags\": 786432"), std::string::npos);
  ASSERT_TRUE(pemma.shot("pemma-settings-recorded.png")) << pemma.shotError;
  // "Integrations": the services' blocks, Resend's first with its green dot.
  pemma.clickRow(4);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"settingsSection\": \"integrations\"") != std::string::npos &&
           pemma.pixelsOf(0x22C55E) > 20;
  }, 60s)) << pemma.defaultsText();
  ASSERT_TRUE(pemma.shot("pemma-settings-integrations.png")) << pemma.shotError;
}

TEST(PemmaSettings, WordsTypedInTheSearchFieldAndReturnRevealTheirAgentsGroup) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  // The field sits under the sidebar's six rows.
  const int fieldY = int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(std::size(pemma::SIDEBAR_ROWS)) + 14 + 10);
  pemma.clickIn(60, fieldY);
  ASSERT_TRUE(pemma.xdotool({"type", "--delay", "60", "hermes"}));
  std::this_thread::sleep_for(300ms);
  pemma.shot("pemma-settings-search-typed.png");
  EXPECT_FALSE(pemma.sectionStored("agents")) << "typing alone opens nothing";
  ASSERT_TRUE(pemma.xdotool({"key", "Return"}));
  // The agents section opens and the Hermes group glows in the accent.
  int glow = 0;
  ASSERT_TRUE(pemma.waitFor([&] {
    glow = std::max(glow, pemma.pixelsOf(0xFB923C));
    if (glow > 150) pemma.shot("pemma-settings-search-hermes.png");
    return pemma.sectionStored("agents") && glow > 150;
  }, 60s)) << "glow " << glow << "; " << pemma.defaultsText();
}

TEST(PemmaSettings, ACommandLineInstalledWhileTheWindowIsOpenIsFoundWhenTheChatShowsAgain) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  pemma.clickRow(3);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.sectionStored("chat") && pemma.buttonRows().size() >= 5; }, 60s))
      << pemma.defaultsText();
  EXPECT_EQ(pemma.pixelsOf(0x22C55E, true), 0) << "no command line is found yet"
                                                << (pemma.shot("pemma-settings-chat-none.png"), "");
  // Installed meanwhile, as a user would in a terminal.
  const fs::path codex = pemma.home.path() / ".local" / "bin" / "codex";
  fs::create_directories(codex.parent_path());
  std::ofstream(codex) << "#!/bin/sh\nexit 0\n";
  fs::permissions(codex, fs::perms::owner_all);
  pemma.clickRow(2);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.sectionStored("agents"); }, 60s));
  pemma.clickRow(3);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.sectionStored("chat") && pemma.pixelsOf(0x22C55E, true) > 20; }, 60s))
      << "\"Codex CLI found\" in green" << (pemma.shot("pemma-settings-chat-found.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-chat-found.png")) << pemma.shotError;
}

TEST(PemmaSettings, TheGeneralPanesLowerGroupsScrollIntoView) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto before = rows;
    rows = pemma.buttonRows();
    return !rows.empty() && rows == before;
  }, 60s)) << "the general pane";
  pemma.shot("pemma-settings-general-0.png");
  // A page at a time to the end, where the wheel moves nothing any more.
  int pages = 0;
  for (bool moved = true; moved && pages < 12;) {
    const auto before = rows;
    pemma.scrollDown(5);
    // A loaded machine may draw the wheel's first frame late: the rows are
    // given time to start moving (at the end they never do), then read once
    // they stand still, as the scroll eases.
    moved = pemma.waitFor([&] {
      rows = pemma.buttonRows();
      return rows != before;
    }, 15s);
    std::vector<std::pair<int, int>> last;
    int still = 0;
    if (moved) ASSERT_TRUE(pemma.waitFor([&] {
      last = rows;
      rows = pemma.buttonRows();
      still = rows == last ? still + 1 : 0;
      return still >= 3;
    }, 60s));
    if (moved) ASSERT_TRUE(pemma.shot("pemma-settings-general-" + std::to_string(++pages) + ".png")) << pemma.shotError;
  }
  EXPECT_GE(pages, 3) << "the ten groups are taller than the window";
  EXPECT_LT(pages, 12) << "the pane ends";
}

TEST(PemmaSettings, TheRecapGroupFoundBySearchTakesAClickOnItsSwitch) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("weekly recap")) << "the recap group revealed";
  ASSERT_TRUE(pemma.shot("pemma-settings-search-recap.png")) << pemma.shotError;
  // Its first switch ("Keep a history…") is on: the check mark nearest the
  // top; the unticked box under it is "Hide project names in shared images".
  const auto tick = pemma.firstPixel(0x4296FA, 60);
  ASSERT_TRUE(tick) << "a ticked switch";
  const auto box = pemma.firstPixel(0x1D2F49, tick->second + 14, tick->first);
  ASSERT_TRUE(box) << "the switch under it";
  EXPECT_EQ(pemma.defaultsText().find("recapHideProjects"), std::string::npos);
  pemma.clickIn(box->first, box->second + 4);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"recapHideProjects\": true") != std::string::npos;
  }, 60s)) << pemma.defaultsText() << (pemma.shot("pemma-settings-recap-hidden.png"), "");
  pemma.shot("pemma-settings-recap-hidden.png");
}

TEST(PemmaSettings, ARecordedShortcutGrabsItsNewKeysAndLetsTheOldOnesGo) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "soundEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  pemma.clickRow(5);
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto before = rows;
    rows = pemma.buttonRows();
    return pemma.sectionStored("shortcuts") && rows.size() >= 10 && rows == before;
  }, 60s)) << rows.size() << " rows";
  auto sound = [&](bool on) {
    return pemma.defaultsText().find(std::string("\"soundEnabled\": ") + (on ? "true" : "false")) != std::string::npos;
  };
  // "Sounds on or off" holds Ctrl+Alt+M from the start: the grab fires it.
  ASSERT_TRUE(pemma.xdotool({"key", "ctrl+alt+m"}));
  ASSERT_TRUE(pemma.waitFor([&] { return sound(false); }, 60s)) << pemma.defaultsText();
  // Its row is the tenth bright one (the two screenshot rows, then the
  // global shortcuts); its combination recorded anew as Ctrl+Alt+J.
  const int muteRow = rows[9].first;
  pemma.clickIn(pemma.frame.width - 70, muteRow);
  // Recording: the button reads "Press keys…" in the pressed blue, and the
  // program lets its grabs go (Ctrl+Alt+M can be taken by another client).
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.pressedBluePixels(muteRow) > 50 && pemma.canGrab(XK_m, ControlMask | Mod1Mask);
  }, 60s)) << "the button reads Press keys";
  pemma.chord({XK_Control_L, XK_Alt_L, XK_j});
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"shortcut.muteToggle.keyCode\": 38") != std::string::npos &&
           pemma.pressedBluePixels(muteRow) == 0;
  }, 60s)) << pemma.defaultsText() << pemma.log() << (pemma.shot("pemma-settings-mute-failed.png"), "");
  ASSERT_TRUE(pemma.xdotool({"key", "ctrl+alt+j"}));
  ASSERT_TRUE(pemma.waitFor([&] { return sound(true); }, 60s)) << "the new keys fire: " << pemma.defaultsText();
  // The old keys are let go: Ctrl+Alt+M then Ctrl+Alt+J leave one flip.
  ASSERT_TRUE(pemma.xdotool({"key", "ctrl+alt+m"}));
  ASSERT_TRUE(pemma.xdotool({"key", "ctrl+alt+j"}));
  ASSERT_TRUE(pemma.waitFor([&] { return sound(false); }, 60s)) << pemma.defaultsText();
  ASSERT_TRUE(pemma.shot("pemma-settings-mute-recorded.png")) << pemma.shotError;
  // The island's own keys, at the pane's end, found through the search.
  const int fieldY = int(8 + pemma::SIDEBAR_ROWS_TOP + pemma::SIDEBAR_ROW_HEIGHT * float(std::size(pemma::SIDEBAR_ROWS)) + 14 + 10);
  pemma.clickIn(60, fieldY);
  ASSERT_TRUE(pemma.xdotool({"type", "--delay", "60", "island keys"}));
  ASSERT_TRUE(pemma.xdotool({"key", "Return"}));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pixelsOf(0xFB923C) > 150; }, 60s)) << "the island keys' group glows";
  std::this_thread::sleep_for(600ms);  // the scroll's easing, for the picture only
  ASSERT_TRUE(pemma.shot("pemma-settings-island-keys.png")) << pemma.shotError;
}

// "Mascot on the desktop" is a live row: pemma holds its Ctrl+Alt+D from
// the start, and keys recorded anew send the mascot out onto the desktop
// (where it lands, its place is stored) and back home.
TEST(PemmaSettings, TheDesktopMascotsRowRecordsKeysThatSendTheMascotOutAndHome) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  pemma.clickRow(5);
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto before = rows;
    rows = pemma.buttonRows();
    return pemma.sectionStored("shortcuts") && rows.size() >= 11 && rows == before;
  }, 60s)) << rows.size() << " rows";
  EXPECT_FALSE(pemma.canGrab(XK_d, ControlMask | Mod1Mask)) << "pemma holds Ctrl+Alt+D";
  // The eleventh bright row: the two screenshot rows, then the global
  // shortcuts up to the desktop mascot's.
  const int row = rows[10].first;
  pemma.clickIn(pemma.frame.width - 70, row);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.pressedBluePixels(row) > 50 && pemma.canGrab(XK_d, ControlMask | Mod1Mask);
  }, 60s)) << "the button reads Press keys";
  pemma.chord({XK_Control_L, XK_Alt_L, XK_k});
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"shortcut.desktopToggle.keyCode\": 40") != std::string::npos &&
           pemma.pressedBluePixels(row) == 0;
  }, 60s)) << pemma.defaultsText() << (pemma.shot("pemma-settings-desktop-row-failed.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-desktop-row.png")) << pemma.shotError;
  EXPECT_EQ(pemma.defaultsText().find("desktopTuffetX"), std::string::npos);
  ASSERT_TRUE(pemma.xdotool({"key", "ctrl+alt+k"}));
  ASSERT_TRUE(pemma.waitFor([&] {
    const std::string text = pemma.defaultsText();
    return text.find("\"tuffetOnDesktop\": true") != std::string::npos && text.find("desktopTuffetX") != std::string::npos;
  }, 60s)) << "the new keys put the mascot on the desktop: " << pemma.defaultsText();
  ASSERT_TRUE(pemma.xdotool({"key", "ctrl+alt+k"}));
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"tuffetOnDesktop\": false") != std::string::npos;
  }, 60s)) << "and home: " << pemma.defaultsText();
}

// The gear in the open island's header opens the window (on the section
// chosen last time), as Ctrl+Shift+, does.
TEST(PemmaSettings, TheIslandsGearOpensTheWindowOnTheLastSection) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "settingsSection": "shortcuts"})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s));
  pemma.click(800, 12);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 640; }, 60s));
  EXPECT_EQ(pemma.findSettings(), 0u);
  // The gear: the header's third button from its right end (close, sound, gear).
  const Box b = pemma.shapeExtents(ShapeBounding);
  const int gearX = b.x + b.w - 16 - 22 - 14 - 22 - 14 - 11, gearY = b.y + 10 + 11;
  ASSERT_TRUE(pemma.screenshot("pemma-island-gear.png"));
  ASSERT_TRUE(pemma.waitFor([&] {
    pemma.click(gearX, gearY);
    return pemma.waitFor([&] { return (pemma.settings = pemma.findSettings()) != 0; }, 5s);
  }, 60s)) << pemma.log();
  // The shortcuts pane: its rows of combinations.
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(pemma.waitFor([&] {
    const auto before = rows;
    rows = pemma.buttonRows();
    return rows.size() >= 11 && rows == before;
  }, 60s)) << rows.size() << " rows";
  ASSERT_TRUE(pemma.shot("pemma-settings-from-gear.png")) << pemma.shotError;
}

// General's "Enable sounds", found by the search as a user would look for
// the volume: the click stores the switch and the open island's speaker
// button follows at once.
TEST(PemmaSettings, TheSoundSwitchIsStoredAndTheIslandsSpeakerFollows) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "soundEnabled": true})");
  // The speaker: the header's second button from its right end.
  auto speaker = [&] {
    std::vector<unsigned long> pixels;
    const Box b = pemma.shapeExtents(ShapeBounding);
    if (b.w != 640) return pixels;
    XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), b.x + b.w - 16 - 22 - 14 - 22, b.y + 10, 22, 22);
    if (image == nullptr) return pixels;
    for (int yy = 0; yy < 22; ++yy)
      for (int xx = 0; xx < 22; ++xx) pixels.push_back(XGetPixel(image, xx, yy) & 0xFFFFFF);
    XDestroyImage(image);
    return pixels;
  };
  // Seen on the open island before the window opens (which closes it).
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w == 240; }, 60s));
  pemma.click(800, 12);
  std::vector<unsigned long> on;
  // Read until it stands still (the header fades in).
  auto settled = [&](std::vector<unsigned long>& seen) {
    const auto now = speaker();
    const bool still = !now.empty() && now == seen;
    seen = now;
    return still;
  };
  ASSERT_TRUE(pemma.waitFor([&] { return settled(on); }, 60s)) << "the island opens";
  pemma.chord({XK_Control_L, XK_Shift_L, XK_comma});
  ASSERT_TRUE(pemma.waitFor([&] { return (pemma.settings = pemma.findSettings()) != 0; }, 60s)) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("volume")) << "the sound group revealed";
  ASSERT_TRUE(pemma.shot("pemma-settings-search-sound.png")) << pemma.shotError;
  // "Enable sounds" is the first ticked switch under the group's title.
  const auto tick = pemma.firstPixel(0x4296FA, 60);
  ASSERT_TRUE(tick) << "a ticked switch";
  pemma.clickIn(tick->first + 2, tick->second + 4);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"soundEnabled\": false") != std::string::npos;
  }, 60s)) << pemma.defaultsText() << (pemma.shot("pemma-settings-sound-off.png"), "");
  // The island opened again shows its speaker off.
  std::vector<unsigned long> off;
  ASSERT_TRUE(pemma.waitFor([&] {
    if (pemma.shapeExtents(ShapeBounding).w == 240) pemma.click(800, 12);
    return pemma.waitFor([&] { return settled(off); }, 5s);
  }, 60s)) << "the island opens";
  EXPECT_NE(off, on) << "the island's speaker shows the sound off";
  ASSERT_TRUE(pemma.screenshot("pemma-island-sound-off.png"));
  pemma.shot("pemma-settings-sound-off.png");
}

// General's machine vitals switch on the real pemma: with the vitals on,
// the pointer resting on the small island brings their line out under it;
// switched off in the window (found through the search), "tuffetFeelsTheMac"
// is stored false and the line no longer comes.
TEST(PemmaSettings, TheVitalsSwitchTurnsTheIslandsHoverLineOff) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s));
  // The line hangs under the small island: what is drawn is higher than it.
  auto lineUnder = [&] {
    pemma.x.move(800, 12);
    const Box b = pemma.shapeExtents(ShapeBounding);
    return b.w >= 240 && b.w < 640 && b.h > 24 + 8;
  };
  if (!pemma.waitFor(lineUnder, 30s)) GTEST_SKIP() << "the machine is calm: the vitals have nothing to say";
  ASSERT_TRUE(pemma.screenshot("pemma-vitals-line-on.png", 400, 0, 800, 120));
  pemma.x.move(700, 600);
  ASSERT_TRUE(pemma.openFromIsland()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("machine vitals")) << "the vitals group revealed";
  // "The mascot feels the machine" is the first ticked switch under the title.
  const auto tick = pemma.firstPixel(0x4296FA, 60);
  ASSERT_TRUE(tick) << "a ticked switch" << (pemma.shot("pemma-settings-vitals-failed.png"), "");
  pemma.clickIn(tick->first + 2, tick->second + 4);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"tuffetFeelsTheMac\": false") != std::string::npos;
  }, 60s)) << pemma.defaultsText() << (pemma.shot("pemma-settings-vitals-off.png"), "");
  // Resting on the small island again: for three sampling periods, no line.
  pemma.x.move(700, 600);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s));
  const auto until = std::chrono::steady_clock::now() + 10s;
  bool seen = false;
  while (std::chrono::steady_clock::now() < until && !seen) {
    seen = lineUnder();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_FALSE(seen) << (pemma.screenshot("pemma-vitals-line-off.png", 400, 0, 800, 120), "the line came");
  ASSERT_TRUE(pemma.screenshot("pemma-vitals-line-off.png", 400, 0, 800, 120));
  ASSERT_TRUE(pemma.shot("pemma-settings-vitals-off.png")) << pemma.shotError;
}

// The dictation group found by its name: its first switch, clicked, turns
// dictation on, and holding Right Alt then opens the pill's microphone card
// (the program has no sound server to listen to); clicked again, the key is
// let go and holding it shows nothing.
TEST(PemmaSettings, TheDictationSwitchFoundBySearchWatchesTheKey) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.extraEnv = {{"PULSE_SERVER", "unix:" + (pemma.home.path() / "no-server").string()}};
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("dictation")) << "the dictation group revealed";
  ASSERT_TRUE(pemma.shot("pemma-settings-dictation.png")) << pemma.shotError;
  // "Hold a key to dictate into any program" is the first switch under the title, unticked.
  const auto box = pemma.firstPixel(0x1D2F49, 60);
  ASSERT_TRUE(box) << "an unticked switch";
  EXPECT_EQ(pemma.defaultsText().find("\"flowDictationEnabled\": true"), std::string::npos);
  // The card's button, in its cream, at the bottom of the screen.
  const auto cardShows = [&] {
    XImage* image = pemma.quietImage(DefaultRootWindow(pemma.x.x()), 400, 800, 800, 200);
    if (image == nullptr) return false;
    int n = 0;
    for (int yy = 0; yy < 200; ++yy)
      for (int xx = 0; xx < 800; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        if (((p >> 16) & 255) == 0xF5 && ((p >> 8) & 255) == 0xF1 && (p & 255) == 0xEA) ++n;
      }
    XDestroyImage(image);
    return n > 100;
  };
  // The island starts watching the key when it reads the switch from its
  // defaults, which a loaded machine may do after a first press: a press
  // that came too early is let go and made again, as a user would.
  const auto holdShows = [&](std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < until) {
      pemma.xdotool({"keydown", "Alt_R"});
      shown = pemma.waitFor(cardShows, 10s);
      if (shown) pemma.screenshot("pemma-settings-dictation-card.png", 400, 700, 800, 300);
      pemma.xdotool({"keyup", "Alt_R"});
    }
    return shown;
  };
  pemma.clickIn(box->first + 2, box->second + 4);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"flowDictationEnabled\": true") != std::string::npos;
  }, 60s)) << pemma.defaultsText() << (pemma.shot("pemma-settings-dictation-on.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-dictation-on.png")) << pemma.shotError;
  EXPECT_TRUE(holdShows(60s)) << "holding the key after the switch was turned on";
  // Off again: the card, which goes by itself, is gone, and the key does nothing.
  ASSERT_TRUE(pemma.waitFor([&] { return !cardShows(); }, 60s));
  pemma.clickIn(box->first + 2, box->second + 4);
  ASSERT_TRUE(pemma.waitFor([&] {
    return pemma.defaultsText().find("\"flowDictationEnabled\": false") != std::string::npos;
  }, 60s)) << pemma.defaultsText();
  std::this_thread::sleep_for(1s);  // the settings change reaches the key watch on the next turn
  EXPECT_FALSE(holdShows(8s)) << "holding the key with dictation off";
}

// General's behaviour group typed in as a user would: "Close after" 4
// seconds folds the clicked-open island 4 s after the pointer leaves (the
// default is 15); "Hide after" 0.5 minutes is stored as the 1-minute least
// and the small island left alone hides after a minute (the default is 3);
// "Open on hover" ticked, the pointer resting on the island opens it.
TEST(PemmaSettings, TheBehaviourGroupsTimesAndHoverTypedInTheWindowReachTheIsland) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("close after")) << "the behaviour group revealed";
  // At the top: the two switches (squares), then the two number fields.
  auto numbers = [](const std::vector<Box>& boxes) {
    std::vector<Box> wide;
    for (const Box& b : boxes)
      if (b.w > 2 * b.h && b.w < 100) wide.push_back(b);
    return wide;
  };
  const auto close = pemma.stillField([&](const std::vector<Box>& boxes) -> std::optional<Box> {
    const auto wide = numbers(boxes);
    return wide.size() >= 2 ? std::optional(wide[0]) : std::nullopt;
  });
  ASSERT_TRUE(close) << (pemma.shot("pemma-settings-behaviour-failed.png"), "no number field");
  ASSERT_TRUE(pemma.typeInField(*close, "4"));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("\"autoCloseInterval\": 4") != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-behaviour-failed.png"), "");
  const Box hide = numbers(pemma.fields()).at(1);
  ASSERT_TRUE(pemma.typeInField(hide, "0.5"));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("\"absenceInterval\": 60") != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-behaviour-failed.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-behaviour.png")) << pemma.shotError;

  // Clicked open, the island folds 4 s after the pointer leaves it.
  // (Small, or hidden already while the window was used: a click shows it, the next opens it.)
  ASSERT_TRUE(pemma.waitFor([&] {
    if (pemma.islandIs(640, 160)) return true;
    if (pemma.islandIs(240, 24) || pemma.islandIs(80, 24)) pemma.click(800, 12);
    std::this_thread::sleep_for(1s);
    return pemma.islandIs(640, 160);
  }, 60s)) << "opened by a click";
  const auto left = std::chrono::steady_clock::now();
  pemma.x.move(800, 700);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s));
  const auto folded = std::chrono::steady_clock::now() - left;
  EXPECT_GE(folded, 4s);
  EXPECT_LT(folded, 13s) << "folded after " << std::chrono::duration_cast<std::chrono::milliseconds>(folded).count()
                         << " ms: the default's 15 s, not the typed 4";
  // Left alone, the small island hides after the minute typed (80 x 24).
  const auto still = std::chrono::steady_clock::now();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(80, 24); }, 150s)) << "never hid";
  const auto hid = std::chrono::steady_clock::now() - still;
  EXPECT_GE(hid, 50s);
  EXPECT_LT(hid, 150s) << "the default's 3 minutes";

  // "Open on hover", the first switch of the group, ticked.
  const auto hover = pemma.stillField([&](const std::vector<Box>& boxes) -> std::optional<Box> {
    for (const Box& b : boxes)
      if (std::abs(b.w - b.h) <= 2) return b;
    return std::nullopt;
  });
  ASSERT_TRUE(hover) << (pemma.shot("pemma-settings-behaviour-failed.png"), "no switch");
  pemma.clickIn(hover->x + hover->w / 2, hover->y + hover->h / 2);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("\"openOnHover\": true") != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-behaviour-failed.png"), "");
  // The pointer resting on the island opens it, no click.
  EXPECT_TRUE(pemma.waitFor([&] {
    pemma.x.move(800, 12);
    return pemma.islandIs(640, 160);
  }, 60s)) << (pemma.screenshot("pemma-settings-hover-failed.png"), "the hover did not open it");
}

// General's display and language groups: "Island position" set to the
// bottom left stores it and the island moves to that corner at once; a
// language chosen and "Restart" starts pemma again in the same process with
// that language (its LANGUAGE), the island back at its corner.
TEST(PemmaSettings, ThePositionMovesTheIslandAndTheLanguagesRestartStartsItAgainInThatLanguage) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.keepWindowTexts();
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("island position")) << "the display group revealed";
  // The display group's two pickers, the screen's then the position's.
  auto pickers = [](const std::vector<Box>& boxes) {
    std::vector<Box> wide;
    for (const Box& b : boxes)
      if (b.w >= 300) wide.push_back(b);
    return wide;
  };
  const auto position = pemma.stillField([&](const std::vector<Box>& boxes) -> std::optional<Box> {
    const auto wide = pickers(boxes);
    return wide.size() >= 2 ? std::optional(wide[1]) : std::nullopt;
  });
  ASSERT_TRUE(position) << (pemma.shot("pemma-settings-display-failed.png"), "no picker");
  // Its rows: the middle, then the four corners; the fourth is "Bottom left".
  ASSERT_TRUE(pemma.pickFromCombo(*position, 3)) << (pemma.shot("pemma-settings-display-failed.png"), "no list");
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("\"islandPlacement\": \"bottomLeft\"") != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-display-failed.png"), "");
  Box rest;
  auto inTheCorner = [&] {
    rest = pemma.shapeExtents(ShapeBounding);
    return rest.w > 0 && rest.w < 100 && rest.x <= 80 && rest.y + rest.h >= 1000 - 80;
  };
  EXPECT_TRUE(pemma.waitFor(inTheCorner, 60s)) << "at " << rest.x << "," << rest.y << " " << rest.w << "x" << rest.h;
  ASSERT_TRUE(pemma.shot("pemma-settings-position.png")) << pemma.shotError;

  ASSERT_TRUE(pemma.revealBySearch("language")) << "the language group revealed";
  const auto language = pemma.stillField([&](const std::vector<Box>& boxes) -> std::optional<Box> {
    const auto wide = pickers(boxes);
    return wide.empty() ? std::nullopt : std::optional(wide[0]);
  });
  ASSERT_TRUE(language) << (pemma.shot("pemma-settings-language-failed.png"), "no picker");
  EXPECT_TRUE(pemma.showsWords("so far; the other languages can be chosen once")) << pemma.windowTextList();
  // The list's bright rows, those that can be chosen: "System", "English",
  // "Español"; the fourteen without texts are greyed.
  ASSERT_TRUE(pemma.pickFromCombo(*language, 2)) << (pemma.shot("pemma-settings-language-failed.png"), "no list");
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("\"es\"") != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-language-failed.png"), "");
  // The list closed and the picker showing the choice, as the user sees it
  // before pressing Restart.
  ASSERT_TRUE(pemma.waitFor([&] {
    bool chosen = false, listed = false;
    for (const auto& t : pemma.windowTexts()) {
      chosen |= t.text == "Español";
      listed |= t.text == "English";
    }
    return chosen && !listed;
  }, 60s)) << pemma.windowTextList() << (pemma.shot("pemma-settings-language-failed.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-language.png")) << pemma.shotError;
  // "Restart": the blue button under the picker.
  std::optional<std::pair<int, int>> restart;
  ASSERT_TRUE(pemma.waitFor([&] {
    for (const auto& row : pemma.buttonRows())
      if (row.first > language->y + language->h) return (restart = row), true;
    return false;
  }, 60s)) << "no button under the picker";
  pemma.clickIn(restart->second + 4, restart->first);
  auto environment = [&] {
    std::ifstream in("/proc/" + std::to_string(pemma.pid) + "/environ");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  ASSERT_TRUE(pemma.waitFor([&] { return environment().find(std::string("LANGUAGE=es") + '\0') != std::string::npos; }, 60s))
      << "the same process started again with the language";
  // (The new start's island may get the old one's window id back.)
  ASSERT_TRUE(pemma.waitForIsland(60s)) << pemma.log();
  EXPECT_TRUE(pemma.waitFor(inTheCorner, 60s)) << "at " << rest.x << "," << rest.y << " " << rest.w << "x" << rest.h;
  EXPECT_EQ(pemma.findSettings(), 0u) << "the settings window went with the old start";
  ASSERT_TRUE(pemma.screenshot("pemma-restarted-es.png", 0, 1000 - 240, 420, 240));
  // The new start speaks Spanish where its texts have it: the dictation's
  // section, and the menu shows the choice.
  pemma.click(rest.x + rest.w / 2, rest.y + rest.h / 2);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.shapeExtents(ShapeBounding).w > rest.w + 100; }, 60s)) << "the island opens";
  pemma.chord({XK_Control_L, XK_Shift_L, XK_comma});
  ASSERT_TRUE(pemma.waitFor([&] { return (pemma.settings = pemma.findSettings()) != 0; }, 60s)) << pemma.log();
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.showsWords("Espa\u00F1ol"); }, 60s)) << pemma.windowTextList();
  pemma.clickRow(6);
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.showsWords("Vocabulario"); }, 60s))
      << pemma.windowTextList() << (pemma.shot("pemma-settings-es-failed.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-es-dictation.png")) << pemma.shotError;
}

// A second monitor on the private X server (RandR 1.5, no output of its
// own): 800 x 500 at the screen's lower left, beside the server's own
// 1600 x 1000 one.
void addSideMonitor(Display* d) {
  XRRMonitorInfo* side = XRRAllocateMonitor(d, 0);
  side->name = XInternAtom(d, "side", False);
  side->x = 0;
  side->y = 500;
  side->width = 800;
  side->height = 500;
  side->mwidth = 200;
  side->mheight = 125;
  XRRSetMonitor(d, DefaultRootWindow(d), side);
  XFree(side);
  XSync(d, False);
}

// General's display group on two monitors: the side monitor plugged in
// while the pane shows, "Show tarnwick on" lists it after the server's own;
// picked, it is stored and the island hangs from the top middle of that
// monitor. Unplugged, the next start puts the island on the main monitor,
// and the choice stays stored for its return.
TEST(PemmaSettings, TheScreenPickedInTheDisplayGroupIsStoredAndTheIslandMovesThere) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("island position")) << "the display group revealed";
  addSideMonitor(pemma.x.x());
  const auto screen = pemma.stillField([&](const std::vector<Box>& boxes) -> std::optional<Box> {
    for (const Box& b : boxes)
      if (b.w >= 300) return b;
    return std::nullopt;
  });
  ASSERT_TRUE(screen) << (pemma.shot("pemma-settings-screen-failed.png"), "no picker");
  // Its rows: the notch's screen, the main one, the mouse's, then the
  // monitors: "screen" (the server's) and "side".
  ASSERT_TRUE(pemma.pickFromCombo(*screen, 4)) << (pemma.shot("pemma-settings-screen-failed.png"), "no list");
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("\"islandDisplay\": \"display:side\"") != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-screen-failed.png"), "");
  Box rest;
  auto hangsFrom = [&](int middle, int top) {
    return [&, middle, top] {
      rest = pemma.shapeExtents(ShapeBounding);
      return rest.w > 0 && std::abs(rest.x + rest.w / 2 - middle) <= 2 && rest.y == top;
    };
  };
  EXPECT_TRUE(pemma.waitFor(hangsFrom(400, 500), 60s)) << "at " << rest.x << "," << rest.y << " " << rest.w << "x" << rest.h;
  ASSERT_TRUE(pemma.screenshot("pemma-settings-screen-side.png", 0, 500, 800, 240));
  ASSERT_TRUE(pemma.shot("pemma-settings-screen.png")) << pemma.shotError;

  // The side monitor unplugged and pemma started again: the island is back
  // on the main monitor, the choice kept for the monitor's return.
  XRRDeleteMonitor(pemma.x.x(), DefaultRootWindow(pemma.x.x()), XInternAtom(pemma.x.x(), "side", False));
  XSync(pemma.x.x(), False);
  ::kill(pemma.pid, SIGKILL);
  ::waitpid(pemma.pid, nullptr, 0);
  pemma.pid = -1;
  ASSERT_TRUE(pemma.start()) << pemma.log();
  EXPECT_TRUE(pemma.waitFor(hangsFrom(800, 0), 60s)) << "at " << rest.x << "," << rest.y << " " << rest.w << "x" << rest.h;
  EXPECT_NE(pemma.defaultsText().find("\"islandDisplay\": \"display:side\""), std::string::npos) << pemma.defaultsText();
  ASSERT_TRUE(pemma.screenshot("pemma-settings-screen-unplugged.png", 400, 0, 800, 240));
}

// General's hot key recorded anew as a user does it: pemma holds
// Shift+Super+N from the start; the recorder's button lets it go while it
// listens, Ctrl+Alt+K pressed is stored and grabbed in its place, the old
// combination is free, and the new one opens the island.
TEST(PemmaSettings, TheIslandsHotKeyRecordedInGeneralGrabsTheNewKeysAndOpensTheIsland) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  EXPECT_FALSE(pemma.canGrab(XK_n, ShiftMask | Mod4Mask)) << "pemma holds Shift+Super+N";
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("hot key")) << "the hot key group revealed";
  // The recorder: the first blue button right of the rows' labels (the
  // switch's tick is blue too, at the left).
  std::optional<std::pair<int, int>> recorder;
  for (const auto& row : pemma.buttonRows())
    if (!recorder && row.second >= CONTENT_LEFT + 60) recorder = row;
  ASSERT_TRUE(recorder) << (pemma.shot("pemma-settings-hotkey-failed.png"), "no recorder");
  pemma.clickIn(recorder->second + 4, recorder->first);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.canGrab(XK_n, ShiftMask | Mod4Mask); }, 60s))
      << "recording, the grab let go" << (pemma.shot("pemma-settings-hotkey-failed.png"), "");
  pemma.chord({XK_Control_L, XK_Alt_L, XK_k});
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("\"hotkeyCode\": 40") != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-hotkey-failed.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-hotkey-recorded.png")) << pemma.shotError;
  EXPECT_TRUE(pemma.waitFor([&] { return !pemma.canGrab(XK_k, ControlMask | Mod1Mask); }, 60s)) << "Ctrl+Alt+K is grabbed";
  EXPECT_TRUE(pemma.canGrab(XK_n, ShiftMask | Mod4Mask)) << "Shift+Super+N is let go";
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24) || pemma.islandIs(80, 24); }, 60s));
  ASSERT_TRUE(pemma.xdotool({"key", "ctrl+alt+k"}));
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.islandIs(640, 160); }, 60s)) << "the new keys open the island";
}

// The palette of a pill's colour dot in Active pills: Resend's green dot
// clicked opens the seven colours, the pink one clicked stores it in
// "pillColors" and the opened island's grid shows its pill in pink.
TEST(PemmaSettings, APillsColourChosenFromItsPaletteIsStoredAndTheIslandWearsIt) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  constexpr unsigned PINK = 0xF472B6;
  // Pink pixels in the open island (the pill in the grid, its mini).
  auto pinkInIsland = [&] {
    const Box b = pemma.shapeExtents(ShapeBounding);
    XImage* image = b.w == 640 ? pemma.quietImage(DefaultRootWindow(pemma.x.x()), b.x, b.y, b.w, b.h) : nullptr;
    if (image == nullptr) return -1;
    int n = 0;
    for (int yy = 0; yy < b.h; ++yy)
      for (int xx = 0; xx < b.w; ++xx) {
        const unsigned long p = XGetPixel(image, xx, yy);
        const int r = int((p >> 16) & 255), g = int((p >> 8) & 255), bl = int(p & 255);
        n += r > 200 && g > 80 && g < 150 && bl > 140 && bl < 215;
      }
    XDestroyImage(image);
    return n;
  };
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s));
  pemma.click(800, 12);
  int before = -1;
  ASSERT_TRUE(pemma.waitFor([&] { return (before = pinkInIsland()) >= 0; }, 60s)) << "the island opens";
  EXPECT_EQ(before, 0) << "no pink before";
  pemma.chord({XK_Control_L, XK_Shift_L, XK_comma});
  ASSERT_TRUE(pemma.waitFor([&] { return (pemma.settings = pemma.findSettings()) != 0; }, 60s)) << pemma.log();
  pemma.clickRow(1);
  // Resend's dot: the first of its green under the main pill's picker, once
  // the pane shows.
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.sectionStored("activepills") && pemma.pixelsOf(0x22C55E) > 20; }, 60s))
      << (pemma.shot("pemma-settings-palette-failed.png"), "the pane");
  const auto mainPill = pemma.stillField([](const std::vector<Box>& boxes) -> std::optional<Box> {
    for (const Box& b : boxes)
      if (b.w >= 150) return b;
    return std::nullopt;
  });
  ASSERT_TRUE(mainPill) << (pemma.shot("pemma-settings-palette-failed.png"), "the main pill's picker");
  std::optional<std::pair<int, int>> dot;
  ASSERT_TRUE(pemma.waitFor([&] {
    return (dot = pemma.firstPixel(0x22C55E, mainPill->y + mainPill->h + 4)).has_value();
  }, 60s)) << (pemma.shot("pemma-settings-palette-failed.png"), "Resend's dot");
  const int pinkBefore = pemma.pixelsOf(PINK);
  // The dot's middle is 5 points right of its first row's pixel and 4 down.
  pemma.clickIn(dot->first + 1, dot->second + 4);
  std::optional<std::pair<int, int>> pink;
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pixelsOf(PINK) > pinkBefore + 40 && (pink = pemma.firstPixel(PINK)).has_value(); }, 60s))
      << (pemma.shot("pemma-settings-palette-failed.png"), "the palette opens");
  ASSERT_TRUE(pemma.shot("pemma-settings-palette.png")) << pemma.shotError;
  pemma.clickIn(pink->first, pink->second + 6);
  ASSERT_TRUE(pemma.waitFor([&] {
    const std::string text = pemma.defaultsText();
    return text.find("pillColors") != std::string::npos && text.find("F472B6") != std::string::npos;
  }, 60s)) << pemma.defaultsText() << (pemma.shot("pemma-settings-palette-failed.png"), "");
  // The island opened again wears the colour.
  int after = 0;
  EXPECT_TRUE(pemma.waitFor([&] {
    if (pemma.islandIs(240, 24)) pemma.click(800, 12);
    return (after = pinkInIsland()) > 10;
  }, 60s)) << after << " pink pixels" << (pemma.screenshot("pemma-island-pink.png"), "");
  ASSERT_TRUE(pemma.screenshot("pemma-island-pink.png"));
}

// A pill wearing a colour of the user's own gets its own colour back: the
// palette offers "Default" beside the seven colours, which removes the
// stored colour, so Resend's dot is its green again (green is not among
// the seven). A pill with no colour of its own is offered no "Default".
TEST(PemmaSettings, DefaultInThePaletteGivesThePillItsOwnColourBack) {
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.keepWindowTexts();
  pemma.writeDefaults(R"({"hotkeyEnabled": true, "settingsSection": "activepills",
                          "pillColors": {"integration_resend": "#F472B6"}})");
  constexpr unsigned PINK = 0xF472B6, GREEN = 0x22C55E;
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.showsWords("Resend"); }, 60s)) << pemma.windowTextList();
  const auto resend = pemma.stillText([&] { return SettingsPemma::labelIn(pemma.windowTexts(), "Resend"); });
  ASSERT_TRUE(resend) << pemma.windowTextList();
  // The dot sits 8 points left of the name, 10 wide.
  auto dotPixel = [&](unsigned colour) {
    const auto at = pemma.firstPixel(colour, resend->y - 2, resend->x - 14);
    return at && std::abs(at->second - resend->y) < resend->h + 4;
  };
  ASSERT_TRUE(pemma.waitFor([&] { return dotPixel(PINK); }, 60s)) << (pemma.shot("pemma-settings-default-failed.png"), "a pink dot");
  pemma.clickIn(resend->x - 13, resend->y + resend->h / 2);
  std::optional<SettingsPemma::ShownText> reset;
  ASSERT_TRUE(pemma.waitFor([&] { return (reset = SettingsPemma::labelIn(pemma.windowTexts(), "Default")).has_value(); }, 60s))
      << pemma.windowTextList() << (pemma.shot("pemma-settings-default-failed.png"), "");
  ASSERT_TRUE(pemma.shot("pemma-settings-palette-default.png")) << pemma.shotError;
  pemma.clickOn(*reset);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find("pillColors") == std::string::npos; }, 60s))
      << pemma.defaultsText();
  EXPECT_TRUE(pemma.waitFor([&] { return dotPixel(GREEN) && !SettingsPemma::labelIn(pemma.windowTexts(), "Default"); }, 60s))
      << (pemma.shot("pemma-settings-default-failed.png"), "Resend's own green, the palette closed");
  // Opened again on the pill's own colour: no "Default" to offer.
  pemma.clickIn(resend->x - 13, resend->y + resend->h / 2);
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pixelsOf(PINK) > 40; }, 60s)) << "the palette opens again";
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(SettingsPemma::labelIn(pemma.windowTexts(), "Default")) << pemma.windowTextList();
}

// Connect to a local server, typed into Ollama's row: an address without
// http:// is refused unasked; "http://127.0.0.1:<port>/v1/" asks the
// server for its models, is stored as its base and shows "Connected".
TEST(PemmaSettings, ConnectRefusesAnAddressWithoutItsSchemeAndStoresTheServersBase) {
  // Ollama's OpenAI-shaped listing: one model.
  LocalJsonServer server({{"/v1/models", {200, R"({"object":"list","data":[{"id":"llama3.2:3b","object":"model"}]})"}}});
  ASSERT_GT(server.port(), 0);
  SettingsPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  // No session bus: a click gone astray cannot reach a keyring.
  pemma.extraEnv.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (pemma.home.path() / "no-bus").string());
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  ASSERT_TRUE(pemma.openSettings()) << pemma.log();
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.buttonRows().size() >= 1; }, 60s)) << "the general pane";
  ASSERT_TRUE(pemma.revealBySearch("ollama")) << "the local models group revealed";
  // The group ends the pane: its two address fields are the last wide
  // ones, Ollama's and then LM Studio's, each with its Connect under it.
  std::vector<Box> wide;
  ASSERT_TRUE(pemma.stillField([&](const std::vector<Box>& boxes) -> std::optional<Box> {
    wide.clear();
    for (const Box& b : boxes)
      if (b.w >= 300) wide.push_back(b);
    return wide.size() >= 2 ? std::optional(wide.back()) : std::nullopt;
  })) << (pemma.shot("pemma-settings-local-failed.png"), "no address field");
  const Box ollama = wide[wide.size() - 2], lmstudio = wide.back();
  auto buttonUnder = [&](const Box& field) {
    std::optional<std::pair<int, int>> found;
    for (const auto& row : pemma.buttonRows())
      if (!found && row.first > field.y + field.h) found = row;
    return found;
  };
  const auto connectLM = buttonUnder(lmstudio), connect = buttonUnder(ollama);
  ASSERT_TRUE(connect && connectLM) << (pemma.shot("pemma-settings-local-failed.png"), "no Connect button");
  const int greenBefore = pemma.pixelsOf(0, true);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  // Without http:// or https:// it is refused, and nothing is asked or stored.
  ASSERT_TRUE(pemma.typeInField(lmstudio, address));
  pemma.clickIn(connectLM->second + 4, connectLM->first);
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(server.paths().empty()) << "asked without a scheme";
  EXPECT_EQ(pemma.defaultsText().find("ServerURL"), std::string::npos) << pemma.defaultsText();
  // With it, and the "/v1/" a user copies from the server's page, it is
  // asked for its models and stored as its base.
  ASSERT_TRUE(pemma.typeInField(ollama, "http://" + address + "/v1/"));
  pemma.clickIn(connect->second + 4, connect->first);
  const std::string stored = "\"ollamaServerURL\": \"http://" + address + "\"";
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.defaultsText().find(stored) != std::string::npos; }, 60s))
      << pemma.defaultsText() << (pemma.shot("pemma-settings-local-failed.png"), "");
  const auto asked = server.paths();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "/v1/models"), asked.end()) << asked.size() << " requests";
  // "Connected" in green beside the server's name.
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.pixelsOf(0, true) > greenBefore + 20; }, 60s))
      << (pemma.shot("pemma-settings-local-failed.png"), "no green \"Connected\"");
  ASSERT_TRUE(pemma.shot("pemma-settings-local-connected.png")) << pemma.shotError;
}

}  // namespace
