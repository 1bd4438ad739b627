#pragma once
// The window's sixteen keyboard shortcuts: taken out of the frame's input
// before any widget sees them, then resolved against a snapshot of what they
// may act on. The command palette lists them from the same table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/window/keys.hpp>
#include <platform/window/raw_input.hpp>

namespace tarnwick::shortcuts {

/// The shortcut kinds, in table order.
enum class Kind : std::uint8_t {
  NewSession, Sidebar, Metrics, Grid, Detach, NewTerminal, GoToSession, PreviousSession, NextSession,
  TokenUsage, Review, TerminalOrDiff, Dictation, ReadReply, Document, Palette,
};

/// One recognised press; only go-to-session carries a digit (0 … 8).
struct Shortcut {
  Kind kind = Kind::NewSession;
  std::uint8_t digit = 0;
  bool operator==(const Shortcut&) const = default;
};

/// What a resolved shortcut asks the Workspace to do.
struct ShortcutAction {
  enum class Variant : std::uint8_t {
    NewSession, ToggleSidebar, ToggleMetrics, ToggleGrid, Detach, NewTerminal, Select, TokenUsage, Review,
    TerminalOrDiff, Dictation, ReadReply, Document, Palette,
  };
  Variant variant = Variant::ToggleSidebar;
  std::string id{};  ///< the session (or, for NewSession, the project) it acts on; empty when none
  bool operator==(const ShortcutAction&) const = default;
};

/// The snapshot a shortcut is resolved against.
struct ShortcutState {
  std::optional<std::string> selected{};        ///< selected session, when it still exists
  std::optional<std::string> selected_project{};///< its project
  std::optional<std::string> first_project{};   ///< first project of the sidebar
  std::vector<std::string> visible{};           ///< sessions of the sidebar, in order
  bool blocked = false;         ///< a dialog or overlay is open
  bool no_single_view = false;  ///< the main area does not show one session alone
  bool voice_ready = false;     ///< the voice features are on
};

/// Removes every shortcut press from `events` and returns the shortcuts, in
/// order; auto-repeats are removed but produce nothing.
std::vector<Shortcut> take_shortcuts(std::vector<platform::window::raw_input::Event>& events);

/// The shortcut a key press with these modifiers stands for, if any.
std::optional<Shortcut> recognise(int key, const platform::window::keys::Mods& mods);

/// The action a shortcut asks for in this state, or none.
std::optional<ShortcutAction> resolve(Kind kind, std::uint8_t digit, const ShortcutState& state);

/// The select action for a session.
ShortcutAction select(std::string_view session_id);

/// The digit index 0 … 8 of the keys 1 … 9; none for any other key.
std::optional<std::uint8_t> digit_index(int key);

/// The label of a shortcut kind in the given language (go-to uses digit + 1).
std::string label(Kind kind, std::uint8_t digit, bool spanish);

/// The key hint of a shortcut with Linux names.
std::string hint(Kind kind, std::uint8_t digit);

/// What a shortcut's action lacks in this build, in the given language (its
/// palette entry shows it, not choosable; the key says it); none when built.
/// The shortcuts that stand for a menu command follow `menu::UNBUILT`.
std::optional<std::string_view> unbuilt(Kind kind, bool spanish);

/// The kinds the palette lists now, in kind order (never go-to or palette).
std::vector<Kind> palette_list(const ShortcutState& state);

}  // namespace tarnwick::shortcuts
