#pragma once
// The terminal grid: cells, rows, the live screen as a ring of rows and the
// scrollback as a ring of at most `max_history` rows whose buffers are reused
// once it is full, so steady output allocates nothing. Lines are counted from
// the top of the live screen (0); negative lines lie in the scrollback.

#include <cstdint>
#include <string>
#include <vector>

#include <term_view/row_memory.hpp>

namespace term_view::grid {

/// A cell position: line from the top visible line of the live screen
/// (negative = scrollback), column from 0.
struct Point {
  int32_t line = 0;
  uint32_t column = 0;
  auto operator<=>(const Point&) const = default;
  bool operator==(const Point&) const = default;
};

/// Which half of a cell a pointer position falls in.
enum class Side : uint8_t { Left, Right };

/// Named colours: 0-15 the standard ones, then the special entries.
enum class NamedColor : uint8_t {
  Black = 0, Red, Green, Yellow, Blue, Magenta, Cyan, White,
  BrightBlack, BrightRed, BrightGreen, BrightYellow, BrightBlue, BrightMagenta, BrightCyan, BrightWhite,
  Foreground, Background, Cursor,
  DimBlack, DimRed, DimGreen, DimYellow, DimBlue, DimMagenta, DimCyan, DimWhite,
  BrightForeground, DimForeground,
};

enum class ColorKind : uint8_t { Named = 0, Indexed = 1, Rgb = 2 };

/// A terminal colour packed in 32 bits: kind in the top byte, value below.
struct TermColor {
  uint32_t packed = 0;
  static constexpr TermColor named(NamedColor c) { return {uint32_t(c)}; }
  static constexpr TermColor indexed(uint8_t i) { return {(1u << 24) | i}; }
  static constexpr TermColor rgb(uint8_t r, uint8_t g, uint8_t b) {
    return {(2u << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b};
  }
  constexpr ColorKind kind() const { return ColorKind(packed >> 24); }
  constexpr uint8_t index() const { return uint8_t(packed); }
  constexpr uint8_t r() const { return uint8_t(packed >> 16); }
  constexpr uint8_t g() const { return uint8_t(packed >> 8); }
  constexpr uint8_t b() const { return uint8_t(packed); }
  bool operator==(const TermColor&) const = default;
};

/// Cell flags, kept in the bits above the 21 bits of the character.
namespace flags {
constexpr uint32_t CHAR_MASK = (1u << 21) - 1;
constexpr uint32_t BOLD = 1u << 21;
constexpr uint32_t DIM = 1u << 22;
constexpr uint32_t ITALIC = 1u << 23;
constexpr uint32_t UNDERLINE = 1u << 24;
constexpr uint32_t BLINK = 1u << 25;
constexpr uint32_t INVERSE = 1u << 26;
constexpr uint32_t STRIKE = 1u << 27;
constexpr uint32_t HIDDEN = 1u << 28;
constexpr uint32_t WIDE = 1u << 29;         ///< first cell of a two-column character
constexpr uint32_t SPACER = 1u << 30;       ///< second cell of a two-column character
constexpr uint32_t DOUBLE_UNDERLINE = 1u << 31;
constexpr uint32_t PEN_MASK = BOLD | DIM | ITALIC | UNDERLINE | BLINK | INVERSE | STRIKE | HIDDEN | DOUBLE_UNDERLINE;
}  // namespace flags

/// One cell: 12 bytes. Character 0 means an empty cell (drawn and copied as a space).
struct Cell {
  uint32_t ch_flags = 0;
  TermColor fg = TermColor::named(NamedColor::Foreground);
  TermColor bg = TermColor::named(NamedColor::Background);
  uint32_t ch() const { return ch_flags & flags::CHAR_MASK; }
  bool has(uint32_t flag) const { return (ch_flags & flag) != 0; }
  bool operator==(const Cell&) const = default;
};

/// Zero-width characters (combining marks) attached to one cell of a row.
struct ZeroWidth {
  uint32_t column = 0;
  std::u32string chars;
  bool operator==(const ZeroWidth&) const = default;
};

/// One row of cells; `wrapped` marks a row whose text continues on the next
/// row (a soft wrap) rather than ending in a line break.
struct Row {
  std::vector<Cell, row_memory::Allocator<Cell>> cells;
  bool wrapped = false;
  std::vector<ZeroWidth> zero_width;  ///< rare; empty for nearly every row
  /// Resets the row to `columns` copies of `blank`.
  void clear(int columns, const Cell& blank);
};

/// Screen plus scrollback.
class Grid {
 public:
  /// A grid of `lines` x `columns` blank cells that keeps up to `max_history`
  /// scrolled-off rows.
  Grid(int lines, int columns, size_t max_history);

  int lines() const { return lines_; }
  int columns() const { return columns_; }
  /// Rows in the scrollback now (0 .. max_history).
  size_t history_size() const { return hist_count_; }
  size_t max_history() const { return max_history_; }
  /// Rows ever pushed into the scrollback; lets selections hold on to text while it scrolls.
  int64_t pushed_total() const { return pushed_total_; }

  /// Live screen row `i` (0 .. lines-1).
  Row& screen_row(int i) { return screen_[ring_index(i)]; }
  const Row& screen_row(int i) const { return screen_[ring_index(i)]; }
  /// Any row by grid line: 0 .. lines-1 the screen, -1 .. -history_size the scrollback.
  /// The caller keeps the line in that range.
  const Row& row_at(int32_t line) const;

  /// Scrolls rows [top, bottom) up by n: the rows leaving at the top go to the
  /// scrollback when `keep` is set and top is 0, new rows are `blank`.
  void scroll_up(int top, int bottom, int n, bool keep, const Cell& blank);
  /// Scrolls rows [top, bottom) down by n; new rows at the top are `blank`.
  void scroll_down(int top, int bottom, int n, const Cell& blank);
  /// Empties every row of the screen.
  void clear_screen(const Cell& blank);
  /// Empties the scrollback.
  void clear_history();

  /// Changes the size. When the screen gets shorter, rows above the cursor go
  /// to the scrollback (when `keep`); when it gets taller, rows come back from
  /// it. Returns how many rows the cursor moves (negative = up).
  int resize(int lines, int columns, int cursor_line, bool keep, const Cell& blank);

  /// The text of one row: empty cells as spaces, spacer cells skipped,
  /// combining marks included; trailing spaces kept.
  static std::u32string row_text(const Row& row, uint32_t from, uint32_t to);

 private:
  // top_ + i without a division: both are below lines_.
  size_t ring_index(int i) const {
    int index = top_ + i;
    return size_t(index >= lines_ ? index - lines_ : index);
  }
  void push_history(Row& row);
  bool pop_history(Row& into);

  int lines_;
  int columns_;
  size_t max_history_;
  std::vector<Row> screen_;
  int top_ = 0;                 ///< index in screen_ of screen row 0
  std::vector<Row> hist_;       ///< ring; grows to max_history_, then reused
  size_t hist_start_ = 0;       ///< index of the oldest row
  size_t hist_count_ = 0;
  int64_t pushed_total_ = 0;
};

}  // namespace term_view::grid
