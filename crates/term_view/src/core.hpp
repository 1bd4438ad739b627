#pragma once
// The terminal core: libvterm's parser and state layer drive our own grid
// (screen, alternate screen, scrollback with a display offset), and around it
// the modes, the selection and the events that libvterm does not keep.
// Not thread-safe: the backend guards it with its fair lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <term_view/grid.hpp>
#include <term_view/modes.hpp>

namespace term_view::core {

/// What the core reports to its owner.
enum class EventKind : uint8_t {
  MouseCursorDirty,      ///< the view scrolled; the pointer shape may change
  Title,                 ///< text: the new window title
  ResetTitle,
  ClipboardStore,        ///< text: what the program asked to put on the clipboard
  ClipboardLoad,         ///< the program asked to read the clipboard
  ColorRequest,          ///< number: palette index, or 256 foreground, 257 background, 258 cursor
  PtyWrite,              ///< text: a reply for the program (status reports and the like)
  TextAreaSizeRequest,
  CursorBlinkingChange,
  Wakeup,                ///< new output was parsed
  Bell,
  Exit,                  ///< the I/O loop ended (shut down)
  ChildExit,             ///< number: the child's exit status
};

/// One event; `text` and `number` as the kind says.
struct TerminalEvent {
  EventKind kind = EventKind::Wakeup;
  std::string text;
  int32_t number = 0;
  bool operator==(const TerminalEvent&) const = default;
};

using EventSink = std::function<void(TerminalEvent)>;

enum class SelectionKind : uint8_t { Simple, Block, Word, Lines };

/// A selection as inclusive grid points.
struct SelectionRange {
  grid::Point start;
  grid::Point end;
  bool is_block = false;
  bool operator==(const SelectionRange&) const = default;
};

struct CoreOptions {
  int lines = 50;
  int columns = 80;
  size_t scrollback = 10000;           ///< rows kept on the main screen
  bool allow_clipboard_store = false;  ///< pass OSC 52 writes on (off: refused)
};

/// The characters that end a word for word selection.
inline constexpr std::u32string_view WORD_SEPARATORS = U",\u2502`|:\"' ()[]{}<>\t";

class TermCore {
 public:
  TermCore(CoreOptions options, EventSink sink);
  ~TermCore();
  TermCore(const TermCore&) = delete;
  TermCore& operator=(const TermCore&) = delete;

  /// Parses output of the program into the grid.
  void feed(std::string_view bytes);
  /// Changes the size to `lines` x `columns` (each at least 1).
  void resize(int lines, int columns);

  /// The grid shown now (main or alternate screen).
  const grid::Grid& grid() const;
  /// Cursor position on the live screen.
  grid::Point cursor() const;
  TerminalModes modes() const;
  size_t display_offset() const;
  /// Moves the view by `delta` lines (positive = older), clamped to 0 .. history size.
  void scroll_display(int32_t delta);
  /// Returns the view to the live screen; reports MouseCursorDirty when it moved.
  void scroll_to_bottom();

  /// Replaces the selection by an empty one of `kind` at `point`.
  void start_selection(SelectionKind kind, grid::Point point, grid::Side side);
  /// Moves the selection's end; nothing without a selection.
  void update_selection(grid::Point point, grid::Side side);
  void clear_selection();
  bool has_selection() const { return selection_.has_value(); }
  std::optional<SelectionKind> selection_kind() const;
  /// The selection as a range, or nothing when none or it covers nothing.
  std::optional<SelectionRange> selection_range() const;
  /// The selected text as the selection's kind writes it; empty without one.
  std::string selection_text() const;
  /// Text from `start` to `end` inclusive: soft-wrapped rows joined, hard line
  /// ends as line feeds, spacer cells skipped.
  std::string text_range(grid::Point start, grid::Point end) const;

  /// The oldest line in use (minus the history size).
  int32_t topmost_line() const { return -int32_t(grid().history_size()); }
  int32_t bottommost_line() const { return grid().lines() - 1; }

  /// Implementation state reached from libvterm's callbacks.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  struct Anchor {
    int64_t line = 0;  ///< absolute: grid line + rows pushed so far
    uint32_t column = 0;
    grid::Side side = grid::Side::Left;
  };
  struct Selection {
    SelectionKind kind = SelectionKind::Simple;
    Anchor start;
    Anchor end;
  };
  std::optional<Selection> selection_;

  friend struct Impl;
  Anchor anchor(grid::Point p, grid::Side side) const;
  std::optional<grid::Point> to_point(int64_t abs_line, uint32_t column) const;
  grid::Point word_start(grid::Point p) const;
  grid::Point word_end(grid::Point p) const;
  grid::Point line_start(grid::Point p) const;
  grid::Point line_end(grid::Point p) const;
};

}  // namespace term_view::core
