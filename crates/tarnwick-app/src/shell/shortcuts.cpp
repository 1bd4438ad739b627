/*
 * Turns key presses into shortcuts, and shortcuts into actions that fit the current state.
 * take_shortcuts pulls recognised presses out of the event list through recognise, and resolve
 * then decides from the selection, the visible sessions and the state flags what a shortcut does,
 * if anything. Recognition does not look at the state, so a press can be taken from the list and
 * still resolve to nothing. label, hint and palette_list serve the same table as texts and as a
 * list of what can run now.
 */
#include <tarnwick_app/shell/shortcuts.hpp>

#include <GLFW/glfw3.h>

#include <array>

#include <tarnwick_app/shell/menu.hpp>

namespace tarnwick::shortcuts {
namespace {

using V = ShortcutAction::Variant;

// Which Mac modifiers a shortcut uses beside Command.
enum class With : std::uint8_t { Command, ShiftCommand, OptionCommand };

struct Row {
  Kind kind;
  int key;  ///< GLFW key; 0 for the digit row
  With with;
  std::string_view en;
  std::string_view es;
  std::optional<menu::AppCommand> label_of;  ///< kinds that carry a menu command's label
};

// label and hint use the Kind value as the index, so rows must stand in Kind order. Rows with
// empty texts take their label from the menu command in the last field, which keeps the wording
// the same in both places.
constexpr std::array<Row, 16> TABLE = {{
    {Kind::NewSession, GLFW_KEY_N, With::Command, "New Session", "Nueva sesión", {}},
    {Kind::Sidebar, GLFW_KEY_B, With::Command, "Show or Hide the Sidebar", "Mostrar u ocultar la barra lateral", {}},
    {Kind::Metrics, GLFW_KEY_I, With::Command, "Show or Hide the Metrics", "Mostrar u ocultar las métricas", {}},
    {Kind::Grid, GLFW_KEY_G, With::Command, "Grid or Single Session", "Cuadrícula o sesión única", {}},
    {Kind::Detach, GLFW_KEY_W, With::Command, "Detach the Terminal", "Desconectar la terminal", {}},
    {Kind::NewTerminal, GLFW_KEY_T, With::ShiftCommand, "New Terminal", "Nueva terminal", {}},
    {Kind::GoToSession, 0, With::Command, "Go to Session {n}", "Ir a la sesión {n}", {}},
    {Kind::PreviousSession, GLFW_KEY_UP, With::OptionCommand, "Previous Session", "Sesión anterior", {}},
    {Kind::NextSession, GLFW_KEY_DOWN, With::OptionCommand, "Next Session", "Sesión siguiente", {}},
    {Kind::TokenUsage, GLFW_KEY_U, With::ShiftCommand, "", "", menu::AppCommand::ShowUsage},
    {Kind::Review, GLFW_KEY_D, With::ShiftCommand, "", "", menu::AppCommand::ShowReview},
    {Kind::TerminalOrDiff, GLFW_KEY_D, With::Command, "Terminal or Diff", "Terminal o diff", {}},
    {Kind::Dictation, GLFW_KEY_M, With::ShiftCommand, "", "", menu::AppCommand::Dictation},
    {Kind::ReadReply, GLFW_KEY_L, With::ShiftCommand, "", "", menu::AppCommand::ReadReply},
    {Kind::Document, GLFW_KEY_O, With::ShiftCommand, "Close or Reopen the Document", "Cerrar o reabrir el documento", {}},
    {Kind::Palette, GLFW_KEY_K, With::Command, "", "", menu::AppCommand::ShowPalette},
}};

platform::window::keys::MacChord mac_chord(With with, int key) {
  return {.key = key, .command = true, .shift = with == With::ShiftCommand, .option = with == With::OptionCommand};
}

// The Mac modifiers a Linux press stands for (the inverse of platform::window::keys::linux_chord).
// Command is Ctrl+Shift; Alt with it is Shift+Command for letters and
// Option+Command for the arrows (the only keys used with Option).
std::optional<With> with_of(int key, const platform::window::keys::Mods& m) {
  // Ctrl and Shift are both required and Super rules the press out, so plain Ctrl+letter presses
  // are not taken.
  if (!m.ctrl || !m.shift || m.super) return std::nullopt;
  if (!m.alt) return With::Command;
  return (key == GLFW_KEY_UP || key == GLFW_KEY_DOWN) ? With::OptionCommand : With::ShiftCommand;
}

}  // namespace

std::optional<std::uint8_t> digit_index(int key) {
  if (key >= GLFW_KEY_1 && key <= GLFW_KEY_9) return std::uint8_t(key - GLFW_KEY_1);
  return std::nullopt;
}

std::optional<Shortcut> recognise(int key, const platform::window::keys::Mods& mods) {
  std::optional<With> with = with_of(key, mods);
  if (!with) return std::nullopt;
  // Digits count only without Alt: Ctrl+Shift+3 gives GoToSession with digit 2, while adding Alt
  // finds no row and gives none.
  if (*with == With::Command) {
    if (auto digit = digit_index(key)) return Shortcut{Kind::GoToSession, *digit};
  }
  for (const Row& row : TABLE) {
    // The digit row has the placeholder key 0 and must not match here. The modifiers tell rows
    // with one key apart: Ctrl+Shift+D is TerminalOrDiff, and with Alt it is Review.
    if (row.key != 0 && row.key == key && row.with == *with) return Shortcut{row.kind, 0};
  }
  return std::nullopt;
}

std::vector<Shortcut> take_shortcuts(std::vector<platform::window::raw_input::Event>& events) {
  std::vector<Shortcut> found;
  std::erase_if(events, [&](const platform::window::raw_input::Event& e) {
    if (e.kind != platform::window::raw_input::Event::Kind::Key || !e.pressed) return false;
    std::optional<Shortcut> shortcut = recognise(e.key, e.mods);
    if (!shortcut) return false;
    // A repeat from a held key is removed from the list like the first press but not reported, so
    // holding the key acts once. Releases stay in the list.
    if (!e.repeat) found.push_back(*shortcut);
    return true;
  });
  return found;
}

ShortcutAction select(std::string_view session_id) { return {V::Select, std::string(session_id)}; }

std::optional<ShortcutAction> resolve(Kind kind, std::uint8_t digit, const ShortcutState& st) {
  if (st.blocked) return std::nullopt;
  // Hands over the selected id as it is, without checking that the session is among the visible
  // ones.
  auto with_selected = [&](V v) -> std::optional<ShortcutAction> {
    if (!st.selected) return std::nullopt;
    return ShortcutAction{v, *st.selected};
  };
  // Gives none both without a selection and when the selected session is not visible; the previous
  // and next cases then start from an end of the list.
  auto position = [&]() -> std::optional<std::size_t> {
    if (!st.selected) return std::nullopt;
    for (std::size_t i = 0; i < st.visible.size(); ++i) {
      if (st.visible[i] == *st.selected) return i;
    }
    return std::nullopt;
  };
  std::size_t count = st.visible.size();
  switch (kind) {
    case Kind::NewSession:
      if (st.selected_project) return ShortcutAction{V::NewSession, *st.selected_project};
      if (st.first_project) return ShortcutAction{V::NewSession, *st.first_project};
      return std::nullopt;
    case Kind::Sidebar: return ShortcutAction{V::ToggleSidebar, {}};
    case Kind::Metrics: return ShortcutAction{V::ToggleMetrics, {}};
    case Kind::Grid: return ShortcutAction{V::ToggleGrid, {}};
    case Kind::TokenUsage: return ShortcutAction{V::TokenUsage, {}};
    case Kind::Review: return ShortcutAction{V::Review, {}};
    case Kind::Palette: return ShortcutAction{V::Palette, {}};
    case Kind::Detach: return with_selected(V::Detach);
    case Kind::NewTerminal: return with_selected(V::NewTerminal);
    case Kind::GoToSession:
      if (digit >= count) return std::nullopt;
      return select(st.visible[digit]);
    case Kind::PreviousSession: {
      // With an empty list there is no session to index, and count - 1 would wrap round to a huge
      // number.
      if (count == 0) return std::nullopt;
      std::optional<std::size_t> i = position();
      // Adding count before taking 1 away keeps the unsigned value from wrapping: with 3 sessions,
      // position 0 gives (0 + 3 - 1) % 3 = 2, the last one. Without a position the last session is
      // chosen.
      return select(st.visible[i ? (*i + count - 1) % count : count - 1]);
    }
    case Kind::NextSession: {
      if (count == 0) return std::nullopt;
      std::optional<std::size_t> i = position();
      // The last position wraps to the first: with 3 sessions, (2 + 1) % 3 = 0.
      return select(st.visible[i ? (*i + 1) % count : 0]);
    }
    case Kind::TerminalOrDiff:
      if (st.no_single_view) return std::nullopt;
      return with_selected(V::TerminalOrDiff);
    case Kind::Document:
      if (st.no_single_view) return std::nullopt;
      return with_selected(V::Document);
    case Kind::Dictation:
      if (!st.voice_ready) return std::nullopt;
      return with_selected(V::Dictation);
    case Kind::ReadReply:
      if (!st.voice_ready) return std::nullopt;
      return with_selected(V::ReadReply);
  }
  return std::nullopt;
}

std::string label(Kind kind, std::uint8_t digit, bool spanish) {
  const Row& row = TABLE[std::size_t(kind)];
  if (row.label_of) return std::string(menu::label(*row.label_of, spanish));
  std::string text(spanish ? row.es : row.en);
  // The digit counts from 0 and the text from 1, so digit 2 reads "Go to Session 3". Labels
  // without "{n}" stay as they are.
  if (auto at = text.find("{n}"); at != std::string::npos) text.replace(at, 3, std::to_string(digit + 1));
  return text;
}

std::string hint(Kind kind, std::uint8_t digit) {
  const Row& row = TABLE[std::size_t(kind)];
  // The GoToSession row holds no real key, so it is worked out from the digit: 2 gives GLFW_KEY_3.
  // For other kinds the digit is ignored.
  int key = kind == Kind::GoToSession ? GLFW_KEY_1 + digit : row.key;
  return platform::window::keys::hint(platform::window::keys::linux_chord(mac_chord(row.with, key)));
}

std::optional<std::string_view> unbuilt(Kind, bool) { return std::nullopt; }

std::vector<Kind> palette_list(const ShortcutState& state) {
  std::vector<Kind> out;
  for (const Row& row : TABLE) {
    // GoToSession needs a digit the list cannot supply, and Palette would only offer the palette
    // itself.
    if (row.kind == Kind::GoToSession || row.kind == Kind::Palette) continue;
    // resolve serves purely as a test here and its action is dropped. Digit 0 has no effect, since
    // the one kind that reads it was skipped above.
    if (resolve(row.kind, 0, state)) out.push_back(row.kind);
  }
  return out;
}

}  // namespace tarnwick::shortcuts
