#pragma once
// Key and mouse bindings: the ordered table that turns special and modified
// keys into the bytes a terminal program expects (xterm sequences), and a few
// gestures into local actions (copy, paste, open a link). The first matching
// row wins. On Linux the copy and paste keys are Ctrl+Shift+C and
// Ctrl+Shift+V, so Ctrl alone always reaches the program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <term_view/modes.hpp>

namespace term_view::bindings {

/// Keys the table needs (and the view reports).
enum class Key : uint16_t {
  Enter, Backspace, Escape, Tab, Insert, Delete, Home, End, PageUp, PageDown, Up, Down, Left, Right,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  LeftBracket, RightBracket, Backslash, Minus, Space,
};

enum class MouseButton : uint8_t { Primary, Secondary, Middle };

/// What triggers a binding: a key or a pointer button.
struct InputKind {
  enum class Type : uint8_t { Key, Mouse } type = Type::Key;
  uint16_t code = 0;
  static constexpr InputKind key(Key k) { return {Type::Key, uint16_t(k)}; }
  static constexpr InputKind mouse(MouseButton b) { return {Type::Mouse, uint16_t(b)}; }
  bool operator==(const InputKind&) const = default;
};

/// Modifier flags. `command` is the platform's shortcut modifier (Control on
/// Linux, so it is set together with `ctrl`); `mac_command` is a Mac Command
/// key and never set on Linux.
struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_command = false;
  bool command = false;
  bool operator==(const Modifiers&) const = default;
};

struct Binding {
  InputKind target;
  Modifiers modifiers;
  TerminalModes mode_include;
  TerminalModes mode_exclude;
  bool operator==(const Binding&) const = default;
};

struct BindingAction {
  enum class Kind : uint8_t { CopySelection, PasteClipboard, SendChar, SendBytes, OpenLink, PassThrough };
  Kind kind = Kind::PassThrough;
  std::string bytes;  ///< SendChar: the character's UTF-8 bytes; SendBytes: the bytes
  bool operator==(const BindingAction&) const = default;
};

using BindingPair = std::pair<Binding, BindingAction>;

/// The xterm keyboard rows (TERM=xterm-256color).
std::vector<BindingPair> default_keyboard_bindings();
/// Copy and paste: Ctrl+Shift+C and Ctrl+Shift+V here.
std::vector<BindingPair> platform_keyboard_bindings();
/// The primary button with the command modifier opens a link.
std::vector<BindingPair> mouse_default_bindings();

class BindingsLayout {
 public:
  /// The keyboard table, then the platform and mouse tables merged in.
  static BindingsLayout make_default();
  /// Merges pairs in order: an identical trigger gets the new action in place,
  /// a new trigger is appended.
  void add_bindings(const std::vector<BindingPair>& pairs);
  /// The action of the first matching row, or nothing.
  std::optional<BindingAction> action_for(InputKind target, Modifiers modifiers, TerminalModes modes) const;
  const std::vector<BindingPair>& rows() const { return rows_; }

 private:
  std::vector<BindingPair> rows_;
};

/// The key a typed text names ("a" -> A, "7" -> Num7, "[" -> LeftBracket), or nothing.
std::optional<Key> key_from_name(std::string_view text);

}  // namespace term_view::bindings
