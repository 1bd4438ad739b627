#pragma once
// The 35 application commands, their English and Spanish labels and key
// equivalents, and the in-window menu bar that stands in for the Mac's
// native one. A chosen item travels as its id through a channel and runs in
// the next frame.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/channel.hpp>
#include <platform/window/keys.hpp>

namespace tarnwick::menu {

/// Every command of the menu bar and the command palette, in table order.
enum class AppCommand : std::uint8_t {
  Settings, CheckUpdates, CloseWindow, Quit, Reload, ForceReload, ZoomReset, ZoomIn, ZoomOut,
  RevealLog, CopyIncidentReport, RevealData, CleanBuildFiles, RestoreBackup, ShowUsage, ShowReview,
  ShowPalette, Dictation, ReadReply, ShowPrompts, ShowScheduledTasks, ShowKnowledgeBase,
  ImportSession, ImportFromLink, ResumeConversation, SendFeedback, ShowTerms, ShowPrivacy,
  ShowContact, Undo, Redo, Cut, Copy, Paste, SelectAll,
};

/// Number of commands.
inline constexpr std::size_t COMMAND_COUNT = 35;

/// Submenus whose titles follow the language (the application menu's does not).
enum class Submenu : std::uint8_t { File, Edit, View, Window, Help, App };

/// One row of the command table.
struct CommandRow {
  AppCommand command;
  std::string_view id;
  std::string_view en;
  std::string_view es;
  std::optional<platform::window::keys::MacChord> key;
  Submenu submenu;
};

/// The command table, in `AppCommand` order.
extern const std::array<CommandRow, COMMAND_COUNT> ALL_COMMANDS;

/// The row of a command.
const CommandRow& row(AppCommand command);
/// The command with this id (compared byte for byte), or none.
std::optional<AppCommand> from_id(std::string_view id);
/// The command's label in the language in force.
std::string_view label(AppCommand command);
/// The command's label in the given language.
std::string_view label(AppCommand command, bool spanish);
/// The Linux chord of the command's key equivalent, when it has one.
std::optional<platform::window::keys::Chord> chord(AppCommand command);

/// The system items whose texts are ours.
enum class ItemText : std::uint8_t {
  About, Services, Hide, HideOthers, ShowAll, ToggleFullScreen, Minimize, Zoom, BringAllToFront,
};
/// The text of a system item in the given language.
std::string_view item_text(ItemText kind, bool spanish);
/// The title of a submenu in the given language ("tarnwick" for the application menu).
std::string_view submenu_title(Submenu kind, bool spanish);

/// Commands enabled from window creation on, whatever happens.
extern const std::array<AppCommand, 12> ALWAYS_ENABLED;
/// Commands enabled once the Workspace was built.
extern const std::array<AppCommand, 18> WORKSPACE_ENABLED;
/// Commands enabled when the Workspace could not be built (an unreadable
/// state): the ways back, restoring a backup and showing the data folder.
extern const std::array<AppCommand, 2> RECOVERY_ENABLED;

/// True when the chord is the key equivalent of one of the six editing
/// commands (undo … select all), enabled or not.
bool is_editing_key(int key, const platform::window::keys::Mods& mods);

/// A command whose feature this build lacks: its menu item, palette entry,
/// key and buttons stay disabled and say what is missing. A feature that
/// lands removes its row, and the command is enabled by the usual rules.
struct Unbuilt {
  AppCommand command;
  std::string_view en;
  std::string_view es;
};
/// The commands this build lacks, each once.
extern const std::array<Unbuilt, 0> UNBUILT;
/// What the command lacks, in the given language; none when it is built.
std::optional<std::string_view> unbuilt(AppCommand command, bool spanish);

/// What the per-frame rules know of the selected session.
struct SelectedSession {
  bool remote = false;  ///< the session runs on a remote host
};
/// The commands to disable for the selection and two settings, in the fixed order.
std::vector<AppCommand> disabled_commands(std::optional<SelectedSession> selected, bool voice_enabled,
                                          bool knowledge_base);

/// The in-window menu bar: enabled states, the language of its texts and the
/// channel its items send their ids through.
class AppMenu {
 public:
  /// A bar with every item disabled, texts in the language in force.
  AppMenu();

  /// Enables or disables a command's item.
  void set_enabled(AppCommand command, bool enabled) { enabled_[std::size_t(command)] = enabled; }
  /// Enabled by the rules, and built.
  bool enabled(AppCommand command) const { return enabled_[std::size_t(command)] && !unbuilt(command, false); }

  /// Sends a command id as a chosen item does (ignores a failed send).
  void forward(std::string_view id);
  /// The commands chosen since the last call, in order; unknown ids dropped.
  std::vector<AppCommand> take_commands();

  /// Draws the bar's menus inside an open ImGui menu bar; a chosen command
  /// goes into the channel, a chosen system item is returned.
  std::optional<ItemText> draw();

  /// Finds the enabled command whose Linux key equivalent is this chord.
  std::optional<AppCommand> command_for_key(int key, const platform::window::keys::Mods& mods) const;

  bool spanish = false;  ///< the language the texts were last set in

 private:
  std::array<bool, COMMAND_COUNT> enabled_{};
  platform::channel::SharedChannel<std::string> channel_;
};

}  // namespace tarnwick::menu
