/*
 * Checks the table of menu commands, the lookups that read it and the menu state that decides
 * which commands may run. Several tests walk ALL_COMMANDS, so a new row has its id, key and
 * starting state checked without a test of its own, while the fixed totals (35 ids, 30 commands in
 * the two enabled sets) must be updated by hand. A test that needs an AppMenu builds its own, so
 * nothing enabled or forwarded in one test reaches the next. No window is opened here: GLFW only
 * supplies key codes.
 */
#include <tarnwick_app/shell/menu.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <set>

#include <platform/window/keys.hpp>

namespace tarnwick::menu {
namespace {

TEST(Commands, TableHoldsThirtyFiveUniqueIdsInOrder) {
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < ALL_COMMANDS.size(); ++i) {
    // A row's position must equal its command's enum value, so inserting or moving a row means
    // changing the enum in the same place.
    EXPECT_EQ(std::size_t(ALL_COMMANDS[i].command), i);
    ids.insert(ALL_COMMANDS[i].id);
    // Two rows sharing an id would also fail here, since one id can lead back to only one command.
    EXPECT_EQ(from_id(ALL_COMMANDS[i].id), ALL_COMMANDS[i].command);
  }
  EXPECT_EQ(ids.size(), 35u);
  EXPECT_EQ(row(AppCommand::SelectAll).id, "select_all");
  // Ids match exactly: a capital letter or a trailing space gives no command.
  EXPECT_FALSE(from_id("Settings"));
  EXPECT_FALSE(from_id("settings "));
}

TEST(Commands, LabelsInBothLanguages) {
  struct Case {
    AppCommand command;
    std::string_view en, es;
  };
  // Some labels are the same in both languages, so equal texts for Force Reload and Prompts are
  // expected.
  for (Case c : {Case{AppCommand::Settings, "Settings…", "Ajustes…"},
                 Case{AppCommand::ForceReload, "Force Reload", "Force Reload"},
                 Case{AppCommand::ShowPrompts, "Prompts", "Prompts"},
                 Case{AppCommand::Quit, "Quit tarnwick", "Salir de tarnwick"},
                 Case{AppCommand::CleanBuildFiles, "Clean Build Files…", "Limpiar archivos de compilación…"}}) {
    EXPECT_EQ(label(c.command, false), c.en);
    EXPECT_EQ(label(c.command, true), c.es);
  }
  // "Settings" takes 8 bytes, so substr(8) is what follows it: the three UTF-8 bytes of U+2026.
  // Three separate dots would fail.
  EXPECT_EQ(label(AppCommand::Settings, false).substr(8), "\xE2\x80\xA6");  // one ellipsis character
  EXPECT_EQ(item_text(ItemText::BringAllToFront, true), "Traer todo al frente");
  EXPECT_EQ(submenu_title(Submenu::View, true), "Visualización");
  EXPECT_EQ(submenu_title(Submenu::App, true), "tarnwick");
}

TEST(Keys, CommandBecomesCtrlShiftAndShiftCommandAddsAlt) {
  struct Case {
    AppCommand command;
    std::string hint;
  };
  for (Case c : {Case{AppCommand::Settings, "Ctrl+Shift+,"}, Case{AppCommand::Reload, "Ctrl+Shift+R"},
                 Case{AppCommand::ForceReload, "Ctrl+Shift+Alt+R"}, Case{AppCommand::ZoomIn, "Ctrl+Shift+="},
                 Case{AppCommand::Undo, "Ctrl+Shift+Z"}, Case{AppCommand::Redo, "Ctrl+Shift+Alt+Z"},
                 Case{AppCommand::ShowReview, "Ctrl+Shift+Alt+D"}}) {
    // Stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(chord(c.command));
    EXPECT_EQ(platform::window::keys::hint(*chord(c.command)), c.hint);
  }
  EXPECT_FALSE(chord(AppCommand::CloseWindow));
  // Ctrl alone stays with the agent's terminal: no command takes it.
  std::set<std::pair<int, int>> seen;
  for (const CommandRow& r : ALL_COMMANDS) {
    if (!r.key) continue;
    platform::window::keys::Chord c = platform::window::keys::linux_chord(*r.key);
    EXPECT_TRUE(c.mods.ctrl && c.mods.shift);
    // Key and Alt are enough to tell chords apart, because Ctrl and Shift were just checked to be
    // held in each. Undo and Redo share Z and differ only in Alt, so they count as two entries.
    EXPECT_TRUE(seen.insert({c.key, c.mods.alt}).second) << r.id;
  }
}

TEST(AppMenu, ItemsStartDisabledAndKeysWorkOnlyWhenEnabled) {
  AppMenu menu;
  for (const CommandRow& r : ALL_COMMANDS) EXPECT_FALSE(menu.enabled(r.command));
  platform::window::keys::Mods ctrl_shift{.ctrl = true, .shift = true};
  EXPECT_FALSE(menu.command_for_key(GLFW_KEY_Q, ctrl_shift));
  menu.set_enabled(AppCommand::Quit, true);
  EXPECT_EQ(menu.command_for_key(GLFW_KEY_Q, ctrl_shift), AppCommand::Quit);
  // Quit is enabled by now, so the missing Shift alone is what keeps the key from matching.
  EXPECT_FALSE(menu.command_for_key(GLFW_KEY_Q, platform::window::keys::Mods{.ctrl = true}));
  menu.set_enabled(AppCommand::Undo, true);
  menu.set_enabled(AppCommand::Redo, true);
  EXPECT_EQ(menu.command_for_key(GLFW_KEY_Z, ctrl_shift), AppCommand::Undo);
  EXPECT_EQ(menu.command_for_key(GLFW_KEY_Z, platform::window::keys::Mods{.ctrl = true, .shift = true, .alt = true}),
            AppCommand::Redo);
}

// Forwarded ids queue up as commands. Taking them empties the queue, so a command is handed out
// once, and an unknown id between two known ones leaves their order intact.
TEST(AppMenu, CommandsArriveInOrderAndUnknownIdsAreDropped) {
  AppMenu menu;
  menu.forward("zoom_in");
  menu.forward("no_such_command");
  menu.forward("quit");
  EXPECT_EQ(menu.take_commands(), (std::vector{AppCommand::ZoomIn, AppCommand::Quit}));
  EXPECT_TRUE(menu.take_commands().empty());
}

TEST(DisabledCommands, FollowSelectionAndSettings) {
  using enum AppCommand;
  struct Case {
    std::optional<SelectedSession> selected;
    bool voice, kb;
    std::vector<AppCommand> disabled;
  };
  // Without a session, four commands go, plus the knowledge base even though its setting is on. A
  // remote session loses only ForceReload; voice off removes Dictation and ReadReply, and kb off
  // removes ShowKnowledgeBase. The lists are compared as vectors, so their order counts too.
  const Case cases[] = {
      {std::nullopt, true, true, {Reload, ForceReload, Dictation, ReadReply, ShowKnowledgeBase}},
      {SelectedSession{}, true, true, {}},
      {SelectedSession{.remote = true}, true, true, {ForceReload}},
      {SelectedSession{.remote = true}, false, false, {ForceReload, Dictation, ReadReply, ShowKnowledgeBase}},
      {SelectedSession{}, false, true, {Dictation, ReadReply}},
  };
  for (const Case& c : cases) EXPECT_EQ(disabled_commands(c.selected, c.voice, c.kb), c.disabled);
}

TEST(EnabledSets, AlwaysAndWorkspaceSetsDoNotOverlap) {
  std::set<AppCommand> all(ALWAYS_ENABLED.begin(), ALWAYS_ENABLED.end());
  // The insert fails for a command that is already in the always-enabled set or stands twice in
  // this one.
  for (AppCommand c : WORKSPACE_ENABLED) EXPECT_TRUE(all.insert(c).second);
  // The five decided every frame are in neither set.
  for (AppCommand c : {AppCommand::Reload, AppCommand::ForceReload, AppCommand::Dictation, AppCommand::ReadReply,
                       AppCommand::ShowKnowledgeBase}) {
    EXPECT_FALSE(all.count(c));
  }
  // These 30 and the five above make up the table's 35 commands, so none is left without a rule.
  EXPECT_EQ(all.size(), 30u);
}

// A command whose feature this build lacks is never enabled, however the
// rules would enable it, takes no key, and says what is missing in both
// languages; every other command is built.
TEST(Unbuilt, DisabledWithWhatIsMissingAndNoKey) {
  AppMenu menu;
  // Asks for the unbuilt commands as well, so the checks below show that the request has no effect
  // on them.
  for (const CommandRow& r : ALL_COMMANDS) menu.set_enabled(r.command, true);
  std::set<AppCommand> listed;
  for (const Unbuilt& u : UNBUILT) {
    const std::string_view id = row(u.command).id;
    EXPECT_TRUE(listed.insert(u.command).second) << id << " is listed once";
    EXPECT_FALSE(menu.enabled(u.command)) << id;
    if (auto key = chord(u.command)) {
      // Compares with this command only; the test does not demand that the chord gives nothing at
      // all.
      EXPECT_NE(menu.command_for_key(key->key, key->mods), u.command) << id;
    }
    EXPECT_EQ(unbuilt(u.command, false), u.en);
    EXPECT_EQ(unbuilt(u.command, true), u.es);
    EXPECT_TRUE(u.en.ends_with("missing from this build.")) << id;
    // The stem covers both the singular "Falta" and the plural "Faltan".
    EXPECT_TRUE(u.es.starts_with("Falt")) << id;
  }
  for (const CommandRow& r : ALL_COMMANDS) {
    if (listed.contains(r.command)) continue;
    EXPECT_FALSE(unbuilt(r.command, false)) << r.id;
    EXPECT_TRUE(menu.enabled(r.command)) << r.id;
  }
}

// The editing keys stay the menu's even while their items are disabled (a
// terminal pane has the keyboard); no other key is kept that way.
TEST(Keys, TheSixEditingKeysAreAlwaysTheMenus) {
  const platform::window::keys::Mods ctrl_shift{.ctrl = true, .shift = true};
  for (int key : {GLFW_KEY_Z, GLFW_KEY_X, GLFW_KEY_C, GLFW_KEY_V, GLFW_KEY_A}) {
    EXPECT_TRUE(is_editing_key(key, ctrl_shift)) << key;
    EXPECT_FALSE(is_editing_key(key, platform::window::keys::Mods{.ctrl = true})) << "plain Ctrl goes to the pane";
  }
  // The sixth key is Z again with Alt added, which is Redo's chord; the loop above covers the
  // other five.
  EXPECT_TRUE(is_editing_key(GLFW_KEY_Z, platform::window::keys::Mods{.ctrl = true, .shift = true, .alt = true}));
  // R with these modifiers is Reload's chord, so having a menu command does not by itself make a
  // key an editing key.
  EXPECT_FALSE(is_editing_key(GLFW_KEY_R, ctrl_shift));
  EXPECT_FALSE(is_editing_key(GLFW_KEY_U, ctrl_shift));
}

}  // namespace
}  // namespace tarnwick::menu
