/*
 * Builds the ordered rows that map keys and pointer buttons, under given modifiers and terminal
 * modes, to bytes for the program or to local actions, and looks them up. A layout starts as the
 * xterm keyboard rows; the copy, paste and link rows are then merged in, replacing a row with an
 * equal trigger or joining the end. Lookup walks the rows from the top and stops at the first
 * whose target, modifiers and modes fit, so row order is part of the behaviour.
 */
#include <term_view/bindings.hpp>

#include <string>

namespace term_view::bindings {

namespace {

using Kind = BindingAction::Kind;

constexpr Modifiers NONE{};
constexpr Modifiers CTRL{.ctrl = true};
constexpr Modifiers SHIFT{.shift = true};
constexpr Modifiers ALT{.alt = true};
constexpr Modifiers ALT_SHIFT{.alt = true, .shift = true};
constexpr Modifiers CTRL_SHIFT{.ctrl = true, .shift = true};
constexpr Modifiers ALT_CTRL{.alt = true, .ctrl = true};
constexpr Modifiers ALT_CTRL_SHIFT{.alt = true, .ctrl = true, .shift = true};
constexpr Modifiers COMMAND{.command = true};

const std::string ESC = "\x1b";

// One byte makes a SendChar, anything else a SendBytes. Braced initialisers run left to right, so
// the size is read before the string is moved away.
BindingAction send(std::string bytes) {
  return BindingAction{bytes.size() == 1 ? Kind::SendChar : Kind::SendBytes, std::move(bytes)};
}

// Indexed by n - 5: F5 gives 15, F12 gives 24. The codes skip 16, 22, 27 and 30, so they cannot be
// computed from the key number.
constexpr int F5_TO_F20[] = {15, 17, 18, 19, 20, 21, 23, 24, 25, 26, 28, 29, 31, 32, 33, 34};

// Counts from 1 and relies on F1 to F20 being consecutive in Key.
Key function_key(int n) { return Key(uint16_t(Key::F1) + n - 1); }

struct Table {
  std::vector<BindingPair> rows;
  // Duplicates are not looked for here; of two rows that both match, the earlier wins. The default
  // empty mode sets put no condition on a row.
  void add(Key key, Modifiers mods, std::string bytes, TerminalModes include = {}, TerminalModes exclude = {}) {
    rows.push_back({Binding{InputKind::key(key), mods, include, exclude}, send(std::move(bytes))});
  }
  // End, Home and the four arrows with an xterm modifier parameter.
  void cursor_block(Modifiers mods, int param) {
    // The xterm parameter is 1, plus 1 for Shift, 2 for Alt and 4 for Ctrl: Alt+Shift is 4, and
    // all three are 8. Alt+Shift+Up thus sends ESC [1;4A.
    const std::pair<Key, char> keys[] = {{Key::End, 'F'}, {Key::Home, 'H'}, {Key::Up, 'A'},
                                         {Key::Down, 'B'}, {Key::Left, 'D'}, {Key::Right, 'C'}};
    for (auto [key, final] : keys) add(key, mods, ESC + "[1;" + std::to_string(param) + final);
  }
  void arrows(Modifiers mods, int param) {
    const std::pair<Key, char> keys[] = {{Key::Up, 'A'}, {Key::Down, 'B'}, {Key::Left, 'D'}, {Key::Right, 'C'}};
    for (auto [key, final] : keys) add(key, mods, ESC + "[1;" + std::to_string(param) + final);
  }
  // F1-F12 with an xterm modifier parameter: F1-F4 as CSI 1;n P..S, the
  // others as CSI code;n ~.
  void function_keys(Modifiers mods, int param) {
    const std::string p = std::to_string(param);
    for (int i = 0; i < 4; ++i) add(function_key(i + 1), mods, ESC + "[1;" + p + "PQRS"[i]);
    // Only the first eight codes are used, so F13 to F20 have rows without modifiers only.
    for (int i = 0; i < 8; ++i) add(function_key(i + 5), mods, ESC + "[" + std::to_string(F5_TO_F20[i]) + ";" + p + "~");
  }
  void letters(Modifiers mods) {
    // A gives byte 1, C gives 3 and Z gives 26, which needs the letters to be consecutive in Key.
    for (int i = 0; i < 26; ++i) add(Key(uint16_t(Key::A) + i), mods, std::string(1, char(i + 1)));
  }
};

}  // namespace

std::vector<BindingPair> default_keyboard_bindings() {
  Table t;
  const TerminalModes app_cursor = modes_of(Mode::AppCursor);
  const TerminalModes alt_screen = modes_of(Mode::AltScreen);
  // 1. Plain keys.
  t.add(Key::Enter, NONE, "\r");
  t.add(Key::Backspace, NONE, "\x7f");
  t.add(Key::Escape, NONE, ESC);
  t.add(Key::Tab, NONE, "\t");
  t.add(Key::Insert, NONE, ESC + "[2~");
  t.add(Key::Delete, NONE, ESC + "[3~");
  t.add(Key::PageUp, NONE, ESC + "[5~");
  t.add(Key::PageDown, NONE, ESC + "[6~");
  const char* f1_to_f4 = "PQRS";
  for (int i = 0; i < 4; ++i) t.add(function_key(i + 1), NONE, ESC + "O" + f1_to_f4[i]);
  for (int i = 0; i < 16; ++i) t.add(function_key(i + 5), NONE, ESC + "[" + std::to_string(F5_TO_F20[i]) + "~");
  // 2 and 3. Cursor keys by the application-cursor mode.
  const std::pair<Key, char> cursor_keys[] = {{Key::End, 'F'}, {Key::Home, 'H'}, {Key::Up, 'A'},
                                              {Key::Down, 'B'}, {Key::Left, 'D'}, {Key::Right, 'C'}};
  // This row and its twin below exclude each other by mode: Up sends ESC [A normally and ESC OA
  // while AppCursor is on.
  for (auto [key, final] : cursor_keys) t.add(key, NONE, ESC + "[" + final, {}, app_cursor);
  for (auto [key, final] : cursor_keys) t.add(key, NONE, ESC + "O" + final, app_cursor, {});
  // 4. Command + arrows.
  t.arrows(COMMAND, 5);
  // 5. Ctrl.
  t.add(Key::End, CTRL, ESC + "[1;5F");
  t.add(Key::Home, CTRL, ESC + "[1;5H");
  t.add(Key::Delete, CTRL, ESC + "[3;5~");
  t.add(Key::PageUp, CTRL, ESC + "[5;5~");
  t.add(Key::PageDown, CTRL, ESC + "[6;5~");
  t.function_keys(CTRL, 5);
  t.letters(CTRL);
  // Built by count because a "\0" literal would convert to an empty string, and nothing would be
  // sent.
  t.add(Key::Space, CTRL, std::string(1, '\0'));
  t.add(Key::Num2, CTRL, std::string(1, '\0'));
  t.add(Key::Backspace, CTRL, "\x08");
  t.add(Key::Insert, CTRL, ESC + "[2;5~");
  t.add(Key::LeftBracket, CTRL, "\x1b");
  t.add(Key::RightBracket, CTRL, "\x1d");
  t.add(Key::Backslash, CTRL, "\x1c");
  t.add(Key::Minus, CTRL, "\x1f");
  // 6. Shift.
  t.add(Key::Enter, SHIFT, "\r");
  t.add(Key::Backspace, SHIFT, "\x7f");
  t.add(Key::Tab, SHIFT, ESC + "[Z");
  t.add(Key::Insert, SHIFT, ESC + "[2;2~");
  t.add(Key::Delete, SHIFT, ESC + "[3;2~");
  t.function_keys(SHIFT, 2);
  // These four rows apply on the alternate screen only; on the main screen the lookup finds
  // nothing and the caller decides.
  t.add(Key::End, SHIFT, ESC + "[1;2F", alt_screen);
  t.add(Key::Home, SHIFT, ESC + "[1;2H", alt_screen);
  t.add(Key::PageUp, SHIFT, ESC + "[5;2~", alt_screen);
  t.add(Key::PageDown, SHIFT, ESC + "[6;2~", alt_screen);
  t.arrows(SHIFT, 2);
  // 7. Alt. Keys that type a character send ESC and it (the view takes
  // those from the characters typed with Alt); these type none.
  t.add(Key::Backspace, ALT, ESC + "\x7f");
  t.add(Key::Enter, ALT, ESC + "\r");
  t.add(Key::Escape, ALT, ESC + ESC);
  t.add(Key::Tab, ALT, ESC + "\t");
  t.function_keys(ALT, 3);
  t.add(Key::End, ALT, ESC + "[1;3F");
  t.add(Key::Home, ALT, ESC + "[1;3H");
  t.add(Key::Insert, ALT, ESC + "[2;3~");
  t.add(Key::Delete, ALT, ESC + "[3;3~");
  t.add(Key::PageUp, ALT, ESC + "[5;3~");
  t.add(Key::PageDown, ALT, ESC + "[6;3~");
  t.arrows(ALT, 3);
  // 8. Alt+Shift.
  t.cursor_block(ALT_SHIFT, 4);
  // 9. Ctrl+Shift.
  t.cursor_block(CTRL_SHIFT, 6);
  t.function_keys(CTRL_SHIFT, 6);
  // The C and V rows made here last only until make_default merges the copy and paste rows over
  // them.
  t.letters(CTRL_SHIFT);
  t.add(Key::Num2, CTRL_SHIFT, std::string(1, '\0'));
  t.add(Key::Num6, CTRL_SHIFT, "\x1e");
  t.add(Key::Minus, CTRL_SHIFT, "\x1f");
  // 10. Alt+Ctrl.
  t.add(Key::End, ALT_CTRL, ESC + "[1;7F");
  t.add(Key::Home, ALT_CTRL, ESC + "[1;7H");
  t.add(Key::PageUp, ALT_CTRL, ESC + "[5;7~");
  t.add(Key::PageDown, ALT_CTRL, ESC + "[6;7~");
  t.arrows(ALT_CTRL, 7);
  // Alt puts ESC before the control byte: Alt+Ctrl+A sends 0x1b 0x01.
  for (int i = 0; i < 26; ++i) t.add(Key(uint16_t(Key::A) + i), ALT_CTRL, ESC + char(i + 1));
  // 11. Alt+Ctrl+Shift.
  t.cursor_block(ALT_CTRL_SHIFT, 8);
  return t.rows;
}

std::vector<BindingPair> platform_keyboard_bindings() {
  return {
      {Binding{InputKind::key(Key::C), CTRL_SHIFT, {}, {}}, BindingAction{Kind::CopySelection, {}}},
      {Binding{InputKind::key(Key::V), CTRL_SHIFT, {}, {}}, BindingAction{Kind::PasteClipboard, {}}},
  };
}

std::vector<BindingPair> mouse_default_bindings() {
  return {{Binding{InputKind::mouse(MouseButton::Primary), COMMAND, {}, {}}, BindingAction{Kind::OpenLink, {}}}};
}

BindingsLayout BindingsLayout::make_default() {
  BindingsLayout layout;
  // The keyboard rows must go in first: merged later, their Ctrl+Shift letters would overwrite
  // copy and paste with bytes 3 and 22.
  layout.rows_ = default_keyboard_bindings();
  layout.add_bindings(platform_keyboard_bindings());
  layout.add_bindings(mouse_default_bindings());
  return layout;
}

void BindingsLayout::add_bindings(const std::vector<BindingPair>& pairs) {
  for (const BindingPair& pair : pairs) {
    bool replaced = false;
    for (BindingPair& row : rows_) {
      // The whole trigger is compared, modes included. A pair that differs only in its modes is
      // appended, and an earlier row that also matches still wins over it. Rows added by this same
      // call are searched too, so the last of equal pairs stands.
      if (row.first == pair.first) {
        row.second = pair.second;
        replaced = true;
        break;
      }
    }
    if (!replaced) rows_.push_back(pair);
  }
}

namespace {

// Alt and Shift must agree exactly, while Ctrl and command are looser because Linux sets both for
// one key. Ctrl+Up arrives with both flags and still fits the COMMAND row, and Ctrl+A fits the
// CTRL row.
bool modifiers_match(const Modifiers& b, const Modifiers& in) {
  if (b.alt != in.alt || b.shift != in.shift) return false;
  if (b.mac_command) return in.mac_command && in.ctrl == b.ctrl;
  // A row asking for neither refuses both, so a plain Up row cannot take Ctrl+Up.
  if (!b.ctrl && !b.command) return !in.ctrl && !in.command;
  return (!b.ctrl || in.ctrl) && (!b.command || in.command);
}

}  // namespace

std::optional<BindingAction> BindingsLayout::action_for(InputKind target, Modifiers modifiers,
                                                        TerminalModes modes) const {
  for (const BindingPair& row : rows_) {
    const Binding& b = row.first;
    if (b.target != target) continue;
    if (!modifiers_match(b.modifiers, modifiers)) continue;
    // Every included mode must be on and every excluded one off; otherwise the search goes on to
    // later rows for the same key.
    if (!modes.contains(b.mode_include) || !modes.disjoint(b.mode_exclude)) continue;
    return row.second;
  }
  return std::nullopt;
}

std::optional<Key> key_from_name(std::string_view text) {
  // The size is in bytes, so empty text, longer names and any non-ASCII character give nothing.
  if (text.size() != 1) return std::nullopt;
  char c = text[0];
  // Both cases name the same key; Shift is left to the modifiers.
  if (c >= 'a' && c <= 'z') return Key(uint16_t(Key::A) + (c - 'a'));
  if (c >= 'A' && c <= 'Z') return Key(uint16_t(Key::A) + (c - 'A'));
  if (c >= '0' && c <= '9') return Key(uint16_t(Key::Num0) + (c - '0'));
  switch (c) {
    case '[': return Key::LeftBracket;
    case ']': return Key::RightBracket;
    case '\\': return Key::Backslash;
    case '-': return Key::Minus;
    case ' ': return Key::Space;
    default: return std::nullopt;
  }
}

}  // namespace term_view::bindings
