#include <term_view/core.hpp>

#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <platform/base64.hpp>
#include <platform/utf8.hpp>
#include <term_view/width.hpp>

namespace term_view::core {

using grid::Cell;
using grid::Point;
using grid::Row;
using grid::Side;
namespace gf = grid::flags;

namespace {

grid::TermColor to_color(const VTermColor& c) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&c)) return grid::TermColor::named(grid::NamedColor::Foreground);
  if (VTERM_COLOR_IS_DEFAULT_BG(&c)) return grid::TermColor::named(grid::NamedColor::Background);
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    if (c.indexed.idx < 16) return grid::TermColor::named(grid::NamedColor(c.indexed.idx));
    return grid::TermColor::indexed(c.indexed.idx);
  }
  return grid::TermColor::rgb(c.rgb.red, c.rgb.green, c.rgb.blue);
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) platform::utf8::append(out, c);
  return out;
}

// DEC private modes that libvterm keeps to itself (or ignores) but the view
// needs; read from the byte stream before libvterm parses it.
struct PrivateMode {
  int number;
  Mode mode;
};
constexpr PrivateMode PRIVATE_MODES[] = {
    {1, Mode::AppCursor},       {7, Mode::LineWrap},         {25, Mode::ShowCursor},
    {1000, Mode::MouseReportClick}, {1002, Mode::MouseDrag}, {1003, Mode::MouseMotion},
    {1005, Mode::Utf8Mouse},    {1006, Mode::SgrMouse},      {1007, Mode::AlternateScroll},
    {1042, Mode::UrgencyHints}, {2004, Mode::BracketedPaste},
};

}  // namespace

// Everything libvterm calls back into.
struct TermCore::Impl {
  TermCore& owner;
  CoreOptions options;
  EventSink sink;
  VTerm* vt = nullptr;
  VTermState* state = nullptr;
  grid::Grid main;
  grid::Grid alt;
  bool alt_active = false;
  TerminalModes modes = initial_modes();
  size_t display_offset = 0;
  Point cursor;
  Cell pen;                 // ch 0, only pen flags (within PEN_MASK), colours
  // Soft-wrap tracking. A glyph that filled its row's last column, with no
  // cursor move since, makes a glyph at column 0 of the next row a wrap
  // (Pending; libvterm's cursor stays on that glyph, at wrap_col). So does a
  // wide glyph that finds the cursor on the last column, where it does not
  // fit (AtLastColumn).
  enum class Wrap : uint8_t { None, AtLastColumn, Pending };
  Wrap wrap = Wrap::None;
  int wrap_row = 0;
  int wrap_col = 0;
  bool wrap_pending() const { return wrap == Wrap::Pending; }
  /// Whether a glyph of `width` at `pos` is the one a wrap put there.
  bool wrapped_onto(VTermPos pos, int width) const {
    return pos.col == 0 && pos.row > 0 && wrap_row == pos.row - 1 &&
           (wrap == Wrap::Pending || (wrap == Wrap::AtLastColumn && width == 2));
  }
  /// What a glyph of `width` at `pos` leaves behind on a screen `columns` wide.
  void after_glyph(VTermPos pos, int width, int columns) {
    wrap = pos.col + width >= columns ? Wrap::Pending : pos.col + width == columns - 1 ? Wrap::AtLastColumn : Wrap::None;
    wrap_row = pos.row;
    wrap_col = wrap == Wrap::Pending ? pos.col : columns - 1;
  }
  // Where libvterm's parser stands, followed byte by byte in the same way it
  // does (an escape stays open across bytes it ignores; a string ends only
  // at BEL or ESC \; a control sequence is leader, parameters, intermediates
  // and one final byte), so that what it is about to do with a sequence is
  // known before it does it.
  enum class Tap : uint8_t { Ground, Esc, CsiLeader, CsiArgs, CsiIntermed, String, EscInString };
  Tap tap = Tap::Ground;
  bool esc_intermediate = false;  // the escape has intermediate bytes
  bool esc_single = false;        // ... and only one, `esc_first`
  char esc_first = 0;
  bool csi_plain = true;          // the sequence has no leader and no intermediates
  bool csi_private = false;       // the sequence is "?" parameters
  bool skipping = false;          // the rest of this sequence is dropped
  static constexpr int MAX_SEPARATORS = 15;
  std::string csi;  // a plain or private-mode sequence's "?", parameters and final byte
  bool csi_cut = false;  // parameters past the first 64 bytes were not kept
  void keep_in_csi(char c) {
    if (csi.size() < 64) csi.push_back(c);
    else csi_cut = true;
  }
  int separators = 0;
  // What libvterm makes of the printable ASCII bytes that follow, read from
  // the bytes as it reads them: which of G0-G3 may hold a set other than
  // ASCII (any designation but "B"; libvterm leaves a set it does not know
  // as it was, and counted here as not ASCII), which of them GL invokes (SO,
  // SI, LS2, LS3: a control counts wherever libvterm meets it, strings
  // included), a single shift waiting for its character, insert mode, left
  // and right margins, and rows made double-width (kept until a full reset).
  // A cursor restore or a soft reset changes none of these in libvterm 0.1.
  uint8_t sets_not_ascii = 0;
  uint8_t gl = 0;
  bool single_shift = false;
  bool insert_mode = false;
  bool side_margins = false;
  bool double_width_rows = false;
  // The faint and concealed attributes (SGR 2 and 8), which libvterm 0.1
  // ignores: what the attributes read so far make of them. The pen takes
  // them at the Pen split.
  uint32_t pen_extra = 0;
  static constexpr uint32_t EXTRA_MASK = gf::DIM | gf::HIDDEN;
  /// Reads the attributes of the sequence in `csi` into `pen_extra`; true
  /// when that changed it.
  bool tap_sgr();
  /// Inserts (ICH) or deletes (DCH) characters at the cursor as the
  /// sequence in `csi` asks, on the cursor's row whether or not it lies in
  /// the scroll region (libvterm leaves a row outside it alone, tmux does
  /// not), moving combining marks with their cells and blanking a wide
  /// character the move cut in half.
  void shift_cells();
  /// How many bytes from `p` are whole combining marks, one after another.
  static size_t marks_length(const char* p, const char* end);
  /// Combining marks in text of their own. After a glyph in the last
  /// column, with the wrap still to come, they join that glyph: libvterm 0.1
  /// would print them at the start of the next row, since its cursor is not
  /// past the glyph. Otherwise libvterm joins them as usual.
  void join_marks(std::string_view marks);
  /// Printable ASCII prints as itself, one column per byte, without moving
  /// other cells (but for a single shift's character, which print_run
  /// leaves to libvterm).
  bool plain_text() const {
    return !((sets_not_ascii >> gl) & 1) && !insert_mode && !side_margins && !double_width_rows;
  }
  void reset_text_state() {
    sets_not_ascii = 0;
    gl = 0;
    single_shift = insert_mode = side_margins = double_width_rows = false;
  }
  /// An escape sequence with intermediates ends in `final`: a designation
  /// of one of G0-G3, or a line's width.
  void tap_escape(char final) {
    if (esc_first >= '(' && esc_first <= '+') {
      const uint8_t set = uint8_t(1u << (esc_first - '('));
      if (esc_single && final == 'B') sets_not_ascii &= uint8_t(~set);
      else sets_not_ascii |= set;
    } else if (esc_first >= '-' && esc_first <= '/') {  // a 96-character set for G1-G3
      sets_not_ascii |= uint8_t(1u << (esc_first - ','));
    } else if (esc_first == '#' && esc_single && (final == '3' || final == '4' || final == '6')) {
      double_width_rows = true;
    }
  }
  // libvterm's REP repeats the last glyph it printed, by that glyph's width
  // (DECALN's letters do not count):
  // with none printed yet, or one of no width, it never leaves its loop.
  int last_glyph_width = 0;
  std::string filtered;
  // The row the glyph fast path writes to (the last glyph's, or the cursor's
  // after a move): its cells and the screen width. Any change to the grid
  // other than plain glyphs and erases (scrolls, moves of cells, resizes, the
  // other screen, combining marks) forgets it, and so does a pending wrap:
  // while a row is loaded, none is pending, so a glyph at column 0 of it
  // marks no row as wrapped. A glyph that ends on the last column but one
  // leaves the cursor on the last column, which the short path leaves to
  // putglyph_first (fast_limit is the last column).
  int fast_row = -1;
  Cell* fast_cells = nullptr;
  int fast_columns = 0;
  int fast_limit = 0;
  std::vector<Cell> blank_row;  // copies of the last blank erased with

  Impl(TermCore& o, CoreOptions opts, EventSink s)
      : owner(o), options(opts), sink(std::move(s)), main(opts.lines, opts.columns, opts.scrollback),
        alt(opts.lines, opts.columns, 0) {}

  grid::Grid& active() { return alt_active ? alt : main; }
  void emit(EventKind kind, std::string text = {}, int32_t number = 0) {
    if (sink) sink(TerminalEvent{kind, std::move(text), number});
  }
  void forget_fast_row() { fast_row = -1; }
  /// Makes screen row `r` of the active grid the fast path's row; false when
  /// it is out of range or carries combining marks.
  bool load_fast_row(int r) {
    grid::Grid& g = active();
    if (r < 0 || r >= g.lines()) return false;
    Row& row = g.screen_row(r);
    if (!row.zero_width.empty() || row.cells.size() < size_t(g.columns())) return false;
    fast_row = r;
    fast_cells = row.cells.data();
    fast_columns = g.columns();
    fast_limit = fast_columns - 1;
    return true;
  }
  Cell blank() const { return Cell{0, grid::TermColor::named(grid::NamedColor::Foreground), pen.bg}; }
  /// At least `columns` copies of `blank`, to erase with one copy per row.
  const Cell* blank_cells(const Cell& blank, int columns) {
    if (blank_row.empty() || blank_row[0] != blank || blank_row.size() < size_t(columns)) {
      blank_row.assign(size_t(std::max(columns, 1)), blank);
    }
    return blank_row.data();
  }

  /// Where tap_bytes stops short of the end: at the final byte of a REP,
  /// of a DECALN, or of a cursor restore, or at a run of printable text.
  enum class Split : uint8_t { None, Repeat, Align, Restore, Text, Pen, Chars, Mark };
  /// What tap_bytes lets through: `safe` may be parsed as it is; with a
  /// `split`, the byte at `used` is the final byte of a REP, which may go on
  /// only once `safe` has been parsed (it depends on what that prints), of
  /// a DECALN, whose letters are not the glyph a REP repeats, or of a
  /// cursor restore (DECRC, or leaving the other screen with 1049), after
  /// which the cursor is brought back inside the screen; the rest of the
  /// input follows it. A Text split is `run` bytes of printable ASCII at
  /// `used` that libvterm would meet at text and print as they are, for
  /// print_run. A Pen split is the final byte of attributes that turn faint
  /// or concealed text on or off (`pen_extra`, applied once libvterm has
  /// taken the rest of them); a Chars split that of an insert or delete of
  /// characters, which shift_cells carries out in libvterm's place. A Mark
  /// split is combining marks that begin a piece of text (in a write of
  /// their own, or after a sequence), for join_marks.
  struct Tapped {
    std::string_view safe;
    size_t used = 0;
    Split split = Split::None;
    size_t run = 0;
  };
  /// Text this long or longer goes into the grid by print_run, not one
  /// libvterm call per character.
  static constexpr size_t MIN_RUN = 8;
  /// What the bytes from ground hold before the first that moves libvterm's
  /// parser or GL (ESC but for an ordinary control sequence, SO, SI): `stop`
  /// is that byte, or the end; with `runs`, a run of printable ASCII of at
  /// least MIN_RUN bytes before it is found first (`stop` is its first byte,
  /// `run_length` its length).
  struct Ground {
    const char* stop;
    size_t run_length;
  };
  static Ground scan_ground(const char* p, const char* end, bool runs);
  /// Reads the modes out of the bytes and returns what libvterm may parse:
  /// the bytes themselves, or a copy without the sequences it cannot take.
  Tapped tap_bytes(std::string_view bytes, std::string& filtered);
  void enter_csi() {
    tap = Tap::CsiLeader;
    csi.clear();
    csi_cut = false;
    csi_plain = true;
    csi_private = false;
    separators = 0;
  }
  /// Reads the modes out of a private-mode sequence; true when it puts a
  /// saved cursor back (1049 turned off).
  bool tap_csi();
  // libvterm 0.1 puts a saved cursor back where it was saved, even when the
  // screen has shrunk since: on a row or column past the edge, its next
  // glyph, tab stop or line attribute is read or written outside its own
  // tables. Like xterm, the restored place is held to the screen.
  void keep_cursor_inside() {
    VTermPos pos;
    vterm_state_get_cursorpos(state, &pos);
    int rows = 0, cols = 0;
    vterm_get_size(vt, &rows, &cols);
    if (pos.row < 0 || pos.row >= rows || pos.col < 0 || pos.col >= cols) {
      // In origin mode the move counts from the scroll region's top and
      // stops at its bottom: inside the screen either way.
      move_cursor(std::clamp(pos.row, 0, rows - 1), std::clamp(pos.col, 0, cols - 1));
      vterm_state_get_cursorpos(state, &pos);
    }
    // Leaving the other screen, libvterm tells of the saved place and then
    // holds it to the screen without telling: the cursor is where it stands.
    take_cursor(pos);
  }
  /// Has libvterm move its cursor to screen row `row`, column `col` (from 0).
  void move_cursor(int row, int col) {
    const std::string move = "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
    vterm_input_write(vt, move.data(), move.size());
  }
  /// The cursor is now at `pos`, as libvterm has it.
  void take_cursor(VTermPos pos) {
    cursor = Point{pos.row, uint32_t(std::max(pos.col, 0))};
    // The cursor parked on the glyph that filled its row is the pending wrap.
    if (!(wrap_pending() && pos.row == wrap_row && pos.col == wrap_col)) {
      const bool last = pos.col == active().columns() - 1;
      wrap = last ? Wrap::AtLastColumn : Wrap::None;
      wrap_row = pos.row;
      wrap_col = pos.col;
    }
    // The next glyph most likely goes where the cursor now is.
    if (!wrap_pending() && pos.row != fast_row) load_fast_row(pos.row);
  }
  // libvterm 0.1 also measures from where a write began: a string's ESC at
  // the end of one write and its "\" at the start of the next would end the
  // string at minus one byte. Such an ESC waits for the next write.
  bool held_esc = false;
  // libvterm 0.1 also ends a character whose UTF-8 bytes a write cuts short
  // with a replacement character, and so does the rest in the next write.
  // Text that ends inside a character holds its first bytes back for the
  // next write.
  std::string held_text;
  void write(std::string_view safe) {
    if (safe.empty()) return;  // and what is held stays held
    std::string joined;
    if (held_esc || !held_text.empty()) {
      joined.reserve(safe.size() + 4);
      if (held_esc) joined.push_back(0x1b);
      joined.append(held_text);
      joined.append(safe);
      safe = joined;
      held_esc = false;
      held_text.clear();
    }
    if (tap == Tap::EscInString && !safe.empty() && safe.back() == 0x1b) {
      held_esc = true;
      safe.remove_suffix(1);
    } else if (tap == Tap::Ground) {
      const std::size_t cut = unfinished_character(safe);
      if (cut != 0) held_text.assign(safe.substr(safe.size() - cut));
      else held_text.clear();
      safe.remove_suffix(cut);
    }
    if (!safe.empty()) vterm_input_write(vt, safe.data(), safe.size());
  }
  /// Prints a run of printable ASCII that libvterm's parser meets at text,
  /// as libvterm would: all of it but the last character straight into the
  /// cursor's row, then libvterm's cursor moved past them. The last
  /// character goes to libvterm with what follows (the glyph a REP repeats
  /// and combining marks join), and so does a run that the row's end, a
  /// wrap to follow, wide characters or combining marks on the row, or bytes
  /// held from the last write would make anything but plain. Returns how
  /// many of the bytes it has taken.
  size_t print_run(std::string_view run);
  /// How many bytes at the end of `text` begin a UTF-8 character that they do not finish.
  static std::size_t unfinished_character(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      const auto c = static_cast<unsigned char>(text[text.size() - back]);
      if ((c & 0xc0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
      return length > back && c < 0xf8 ? back : 0;
    }
    return 0;
  }
};

bool TermCore::Impl::tap_csi() {
  // csi holds "?" for a private mode, the parameters and the final byte,
  // without ESC '['.
  const char final = csi.back();
  if (final != 'h' && final != 'l') return false;
  const bool is_private = csi[0] == '?';
  const bool on = final == 'h';
  std::string_view params(csi.data() + is_private, csi.size() - 1 - is_private);
  auto number_at = [&](size_t pos, size_t next) {
    int number = 0;
    for (size_t i = pos; i < next; ++i) {
      if (params[i] < '0' || params[i] > '9') return -1;
      number = std::min(number * 10 + (params[i] - '0'), 100000);  // any number past the modes
    }
    return number;
  };
  // libvterm 0.1 carries out only the first parameter of a mode set or
  // reset, the number before any sub-parameter: insert mode and side
  // margins follow that one. A first parameter cut short could be either:
  // set, it counts as that mode; reset, as another.
  const size_t first_end = std::min(params.find_first_of(";:"), params.size());
  const bool first_whole = !(csi_cut && first_end == params.size());
  const int first = number_at(0, first_end);
  bool& follows = is_private ? side_margins : insert_mode;
  if (first_whole ? first == (is_private ? 69 : 4) : on) follows = on;
  if (!is_private) return false;
  // The modes the view keeps are each number given, as programs mean them.
  bool restores = false;
  size_t pos = 0;
  while (pos <= params.size()) {
    size_t next = params.find_first_of(";:", pos);
    if (next == std::string_view::npos) next = params.size();
    const int number = number_at(pos, next);
    pos = next + 1;
    restores |= !on && number == 1049;
    for (const PrivateMode& m : PRIVATE_MODES) {
      if (m.number != number) continue;
      bool is_mouse = m.mode == Mode::MouseReportClick || m.mode == Mode::MouseDrag || m.mode == Mode::MouseMotion;
      if (is_mouse && on) {
        modes.set(Mode::MouseReportClick, false);
        modes.set(Mode::MouseDrag, false);
        modes.set(Mode::MouseMotion, false);
      }
      modes.set(m.mode, on);
    }
  }
  return restores;
}

bool TermCore::Impl::tap_sgr() {
  // csi holds the parameters and "m". Colours take their own parameters
  // (38;5;n and 38;2;r;g;b, or one parameter with colons), which are no
  // attributes; an empty list or an empty parameter is 0.
  std::string_view params(csi.data(), csi.size() - 1);
  const uint32_t before = pen_extra;
  int skip = 0;
  size_t pos = 0;
  while (pos <= params.size()) {
    size_t next = params.find(';', pos);
    if (next == std::string_view::npos) next = params.size();
    std::string_view param = params.substr(pos, next - pos);
    pos = next + 1;
    const size_t colon = param.find(':');
    int number = 0;
    for (char c : param.substr(0, colon)) number = std::min(number * 10 + (c - '0'), 1000);
    if (skip != 0) {
      if (skip == -1) skip = number == 5 ? 1 : number == 2 ? 3 : 0;  // the colour's kind
      else --skip;
      continue;
    }
    if ((number == 38 || number == 48 || number == 58) && colon == std::string_view::npos) {
      skip = -1;
      continue;
    }
    if (number == 0) pen_extra = 0;
    else if (number == 2) pen_extra |= gf::DIM;
    else if (number == 22) pen_extra &= ~gf::DIM;  // also ends bold, which libvterm does
    else if (number == 8) pen_extra |= gf::HIDDEN;
    else if (number == 28) pen_extra &= ~gf::HIDDEN;
  }
  return pen_extra != before;
}

size_t TermCore::Impl::marks_length(const char* p, const char* end) {
  const std::string_view text(p, size_t(end - p));
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    const std::optional<char32_t> c = platform::utf8::next(text, next);
    if (!c || *c < 0x300 || width::char_width(*c) != 0) break;
    i = next;
  }
  return i;
}

void TermCore::Impl::join_marks(std::string_view marks) {
  grid::Grid& g = active();
  if (!wrap_pending() || held_esc || !held_text.empty() || wrap_row < 0 || wrap_row >= g.lines() ||
      wrap_col < 0 || wrap_col >= g.columns()) {
    return write(marks);
  }
  forget_fast_row();
  Row& row = g.screen_row(wrap_row);
  const uint32_t col = uint32_t(wrap_col);
  auto z = std::find_if(row.zero_width.begin(), row.zero_width.end(), [&](const grid::ZeroWidth& m) { return m.column == col; });
  if (z == row.zero_width.end()) z = row.zero_width.insert(row.zero_width.end(), grid::ZeroWidth{col, {}});
  size_t i = 0;
  while (i < marks.size()) {
    const std::optional<char32_t> c = platform::utf8::next(marks, i);
    // libvterm keeps a cell's first characters; so does this.
    if (c && z->chars.size() + 1 < size_t(VTERM_MAX_CHARS_PER_CELL)) z->chars.push_back(*c);
  }
}

void TermCore::Impl::shift_cells() {
  const bool insert = csi.back() == '@';
  int count = 0;
  for (char c : std::string_view(csi).substr(0, csi.size() - 1)) {
    if (c < '0' || c > '9') break;
    count = std::min(count * 10 + (c - '0'), 100000);
  }
  count = std::max(count, 1);
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  grid::Grid& g = active();
  if (pos.row < 0 || pos.row >= g.lines() || pos.col < 0 || pos.col >= g.columns()) return;
  forget_fast_row();
  Row& row = g.screen_row(pos.row);
  const int columns = g.columns();
  const int col = pos.col;
  const int n = std::min(count, columns - col);
  const int kept = columns - col - n;
  const Cell blank = this->blank();
  Cell* cells = row.cells.data();
  if (insert) {
    std::memmove(cells + col + n, cells + col, size_t(kept) * sizeof(Cell));
    std::fill(cells + col, cells + col + n, blank);
  } else {
    std::memmove(cells + col, cells + col + n, size_t(kept) * sizeof(Cell));
    std::fill(cells + columns - n, cells + columns, blank);
  }
  // The marks go with their cells; those pushed off the row or deleted go.
  std::erase_if(row.zero_width, [&](grid::ZeroWidth& z) {
    const int c = int(z.column);
    if (c < col) return false;
    if (insert) {
      z.column = uint32_t(c + n);
      return c + n >= columns;
    }
    if (c < col + n) return true;
    z.column = uint32_t(c - n);
    return false;
  });
  // A wide character whose half was moved away or deleted leaves no half behind.
  for (int c = std::max(col - 1, 0); c < columns; ++c) {
    const bool head = cells[c].has(gf::WIDE), spacer = cells[c].has(gf::SPACER);
    const bool orphan = (head && (c + 1 >= columns || !cells[c + 1].has(gf::SPACER))) ||
                        (spacer && (c == 0 || !cells[c - 1].has(gf::WIDE)));
    if (!orphan) continue;
    cells[c] = blank;
    std::erase_if(row.zero_width, [&](const grid::ZeroWidth& z) { return int(z.column) == c; });
  }
}

namespace {

// Most of what programs send after ESC: "[", parameters (digits and a few
// separators), one final byte, all in this write. Such a sequence leaves
// libvterm's parser at text and tells the tap nothing, except REP ("b"),
// whose glyph matters, a mode set or reset ("h", "l": insert mode), the
// attributes ("m": libvterm keeps no faint or concealed pen) and insert or
// delete characters ("@", "P", which the core carries out itself).
// Returns the byte after it, or null when the bytes at `p` are anything else
// (a leader, an intermediate, a control, too many parameters, REP, a mode,
// the end of the write), which the byte-by-byte way takes.
inline bool tapped_final(char c) { return c == 'b' || c == 'h' || c == 'l' || c == 'm' || c == '@' || c == 'P'; }

const char* ordinary_csi_bytewise(const char* p, const char* end) {
  if (p == end || *p != '[') return nullptr;
  int separators = 0;
  for (const char* q = p + 1; q < end; ++q) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c >= '0' && c <= '9') continue;
    if (c == ';' || c == ':') {
      if (++separators >= TermCore::Impl::MAX_SEPARATORS) return nullptr;
      continue;
    }
    if (c >= 0x40 && c <= 0x7e && !tapped_final(char(c))) return q + 1;
    return nullptr;
  }
  return nullptr;
}

// The same answer as ordinary_csi_bytewise. A sequence whose final byte lies
// in the 16 bytes after "[" is judged from one load, without a branch per
// byte; anything it cannot decide goes the bytewise way.
inline const char* ordinary_csi(const char* p, const char* end) {
#if defined(__SSE2__)
  if (end - p > 16 && *p == '[') {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    auto within = [&](char low, char high) {  // bytes of v in [low, high]; both below 0x80
      return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(char(low - 1))), _mm_cmplt_epi8(v, _mm_set1_epi8(char(high + 1))));
    };
    // Parameters are "0"-"9", ":" and ";": the bytes 0x30-0x3b.
    const unsigned params = unsigned(_mm_movemask_epi8(within(0x30, 0x3b)));
    const unsigned finals = unsigned(_mm_movemask_epi8(within(0x40, 0x7e)));
    if (finals != 0) {
      const int at = __builtin_ctz(finals);
      const unsigned before = (1u << at) - 1;
      // Fifteen bytes before the final all separators is the one case of too many.
      const bool too_many = at == 15 && (unsigned(_mm_movemask_epi8(within(0x3a, 0x3b))) & before) == before;
      const char final = p[1 + at];
      if ((params & before) == before && !too_many && !tapped_final(final)) return p + 2 + at;
    }
  }
#endif
  return ordinary_csi_bytewise(p, end);
}

inline bool printable(char c) { return c >= 0x20 && c < 0x7f; }  // char is signed: UTF-8 bytes are below 0

#if defined(__SSE2__)
// The bytes of `v` that are not printable ASCII, all ones each. Signed
// compares: bytes from 0x80 are below 0x20 too.
inline __m128i not_printable(__m128i v) {
  return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f)));
}
#endif

// How many bytes from `p` are printable ASCII.
inline size_t printable_span(const char* p, const char* end) {
  const char* q = p;
#if defined(__SSE2__)
  for (; end - q >= 16; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const unsigned hits = unsigned(_mm_movemask_epi8(not_printable(v)));
    if (hits != 0) return size_t(q - p) + size_t(__builtin_ctz(hits));
  }
#endif
  while (q < end && printable(*q)) ++q;
  return size_t(q - p);
}

// The bytes [p, p + n) for n up to 64, one bit each: which are ESC, SO or
// SI (`stops`: what moves libvterm's parser or GL) and which are printable
// ASCII. The loads may read past p + n but not past `end`.
struct Window {
  uint64_t stops = 0;
  uint64_t printable = 0;
};
inline Window classify(const char* p, size_t n, const char* end) {
  Window w;
  size_t i = 0;
#if defined(__SSE2__)
  for (; i < n && end - (p + i) >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // SO and SI are 0x0e and 0x0f: one compare after setting the low bit.
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x1b)),
                                      _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x0f)));
    w.stops |= uint64_t(uint16_t(_mm_movemask_epi8(stop))) << i;
    w.printable |= uint64_t(uint16_t(~_mm_movemask_epi8(not_printable(v)))) << i;
  }
#endif
  for (; i < n; ++i) {
    w.stops |= uint64_t(p[i] == 0x1b || (p[i] | 1) == 0x0f) << i;
    w.printable |= uint64_t(printable(p[i])) << i;
  }
  if (n < 64) {
    w.stops &= (uint64_t(1) << n) - 1;
    w.printable &= (uint64_t(1) << n) - 1;
  }
  return w;
}

// Writes a one-column glyph into a plain cell of the fast row: what
// putglyph_general does for it, without the cases that cannot arise there.
inline void put_plain(Cell& cell, uint32_t ch, const Cell& pen) {
  cell.ch_flags = (ch & gf::CHAR_MASK) | pen.ch_flags;
  // Both colours in one move: they lie side by side in Cell.
  std::memcpy(&cell.fg, &pen.fg, sizeof(cell.fg) + sizeof(cell.bg));
}

// Writes a two-column glyph into two plain cells of the fast row: the
// character and its spacer.
inline void put_wide(Cell* cells, uint32_t ch, const Cell& pen) {
  put_plain(cells[0], ch, pen);
  cells[0].ch_flags |= gf::WIDE;
  put_plain(cells[1], 0, pen);
  cells[1].ch_flags |= gf::SPACER;
}

}  // namespace

size_t TermCore::Impl::print_run(std::string_view run) {
  auto by_libvterm = [&](size_t n) {
    write(run.substr(0, n));
    return n;
  };
  if (held_esc || !held_text.empty()) return by_libvterm(run.size());
  if (single_shift) {
    // The first character since the shift takes it: this run's first or
    // one before it.
    single_shift = false;
    return by_libvterm(run.size());
  }
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  grid::Grid& g = active();
  if (pos.row < 0 || pos.row >= g.lines() || pos.col < 0 || pos.col >= g.columns()) return by_libvterm(run.size());
  // Up to the last column: the next character then still fits on the row.
  const size_t n = std::min(run.size() - 1, size_t(g.columns() - 1 - pos.col));
  if (n + 1 < MIN_RUN || wrap_pending()) {
    // Near the row's end: libvterm fills it and wraps, and the rest comes back.
    return by_libvterm(std::min(run.size(), size_t(g.columns() - pos.col)));
  }
  if (!(pos.row == fast_row || load_fast_row(pos.row))) return by_libvterm(run.size());
  Cell* cells = fast_cells + pos.col;
  uint32_t flags = 0;
  for (size_t i = 0; i < n; ++i) flags |= cells[i].ch_flags;
  if (flags & (gf::SPACER | gf::WIDE)) return by_libvterm(run.size());
  for (size_t i = 0; i < n; ++i) put_plain(cells[i], uint8_t(run[i]), pen);
  char move[16] = "\x1b[";
  char* last = std::to_chars(move + 2, move + sizeof(move) - 1, n).ptr;
  *last++ = 'C';
  vterm_input_write(vt, move, size_t(last - move));
  return n;
}

TermCore::Impl::Ground TermCore::Impl::scan_ground(const char* p, const char* end, bool runs) {
  static_assert(MIN_RUN == 8, "the run test below is for eight bytes");
  // 64 bytes at a time, up to the first stop in them. A run may begin in
  // the last seven of 64 bytes without one, which the next 64 take again.
  while (p < end) {
    const size_t n = std::min<size_t>(64, size_t(end - p));
    const Window w = classify(p, n, end);
    const size_t first = w.stops ? size_t(__builtin_ctzll(w.stops)) : n;
    if (runs) {
      const uint64_t text = first < 64 ? w.printable & ((uint64_t(1) << first) - 1) : w.printable;
      uint64_t starts = text & (text >> 1);  // bit i: the bytes from i on are printable, two,
      starts &= starts >> 2;                 // four,
      starts &= starts >> 4;                 // then eight of them
      if (starts != 0) {
        // A run ends before any stop, which is not printable.
        const char* at = p + __builtin_ctzll(starts);
        return Ground{at, printable_span(at, end)};
      }
    }
    if (first == n) {
      if (n < 64) break;
      p += 64 - (MIN_RUN - 1);
      continue;
    }
    const char* stop = p + first;
    if (*stop != 0x1b) return Ground{stop, 0};
    const char* after = ordinary_csi(stop + 1, end);
    if (!after) return Ground{stop, 0};
    p = after;
  }
  return Ground{end, 0};
}

TermCore::Impl::Tapped TermCore::Impl::tap_bytes(std::string_view bytes, std::string& filtered) {
  const char* begin = bytes.data();
  const char* p = begin;
  const char* end = p + bytes.size();
  const char* copied = begin;  // bytes before this are in `filtered` (when dirty)
  bool dirty = false;
  // Leaves out [at, at + 1): with `cancel`, a CAN stands in its place and
  // ends the sequence for libvterm.
  auto drop = [&](const char* at, bool cancel) {
    if (!dirty) filtered.clear();
    dirty = true;
    filtered.append(copied, size_t(at - copied));
    if (cancel) filtered.push_back(0x18);
    copied = at + 1;
  };
  auto result = [&](const char* upto, Split split, size_t run = 0) {
    Tapped t;
    t.used = size_t(upto - begin);
    t.split = split;
    t.run = run;
    if (dirty) {
      filtered.append(copied, size_t(upto - copied));
      t.safe = filtered;
    } else {
      t.safe = std::string_view(begin, t.used);
    }
    return t;
  };
  auto in_csi = [&] { return tap == Tap::CsiLeader || tap == Tap::CsiArgs || tap == Tap::CsiIntermed; };
  while (p < end) {
    if (tap == Tap::Ground) {
      if (static_cast<unsigned char>(*p) >= 0xcc && marks_length(p, end) != 0) return result(p, Split::Mark);
      // Text and controls leave the parser where it is; only ESC moves it,
      // and an ordinary control sequence brings it back. SO and SI move GL.
      // A run of plain text stops the tap for print_run.
      const Ground g = scan_ground(p, end, plain_text());
      if (g.run_length != 0) return result(g.stop, Split::Text, g.run_length);
      if (g.stop == end) break;
      p = g.stop + 1;
      if (*g.stop == 0x1b) {
        tap = Tap::Esc;
        esc_intermediate = false;
      } else {
        gl = *g.stop == 0x0e ? 1 : 0;  // SO or SI
      }
      continue;
    }
    if (tap == Tap::CsiArgs && !csi_private && !csi_plain && !skipping) {
      // The parameters of a sequence with a leader, which nothing here reads.
      while (p < end && ((*p >= '0' && *p <= '9') || ((*p == ';' || *p == ':') && separators + 1 < MAX_SEPARATORS))) {
        separators += *p == ';' || *p == ':';
        ++p;
      }
      if (p == end) break;
    }
    if (tap == Tap::String) {
      // A title, a link or clipboard data: only BEL, ESC, CAN, SUB, SO and SI matter.
      while (p < end && *p != 0x07 && *p != 0x1b && *p != 0x18 && *p != 0x1a && (*p | 1) != 0x0f) ++p;
      if (p == end) break;
    }
    const char* at = p;
    const auto c = static_cast<unsigned char>(*p++);
    const bool was_in_csi = in_csi();
    if (tap == Tap::EscInString && (c < 0x20 || c == 0x7f) && c != 0x1b && c != 0x18 && c != 0x1a) {
      // libvterm 0.1 measures the string that ESC \ ends from the byte after
      // the last control it met: one between the ESC and the "\" makes that
      // length minus one byte. Such a control is left out.
      drop(at, false);
    } else if (c == 0x00 || c == 0x7f) {
      // Ignored everywhere.
    } else if (c == 0x18 || c == 0x1a) {  // CAN, SUB
      tap = Tap::Ground;
    } else if (c == 0x1b) {
      if (tap == Tap::String) {
        tap = Tap::EscInString;
      } else {
        tap = Tap::Esc;
        esc_intermediate = false;
      }
    } else if (c < 0x20 && !(c == 0x07 && tap == Tap::String)) {
      // Other controls are carried out without leaving the current state.
    } else {
      switch (tap) {
        case Tap::Ground: break;
        case Tap::String:
          if (c == 0x07) tap = Tap::Ground;
          break;
        case Tap::EscInString:
          if (c == '\\') {
            tap = Tap::Ground;
            break;
          }
          tap = Tap::Esc;
          esc_intermediate = false;
          [[fallthrough]];
        case Tap::Esc:
          if (c == '[') {
            enter_csi();
          } else if (c == 'P' || c == ']') {
            tap = Tap::String;
          } else if (c >= 0x20 && c <= 0x2f) {
            esc_single = !esc_intermediate;
            if (!esc_intermediate) esc_first = char(c);
            esc_intermediate = true;
          } else if (!esc_intermediate && c >= 0x40 && c < 0x60) {
            tap = Tap::Ground;  // a C1 control
            if (c == 'N' || c == 'O') single_shift = true;  // SS2, SS3
          } else if (c >= 0x30 && c < 0x7f) {
            if (c == 'c' && !esc_intermediate) {  // full reset
              // libvterm stays on the screen it shows, and tells of that itself.
              const bool alt_screen = modes.has(Mode::AltScreen);
              modes = initial_modes();
              modes.set(Mode::AltScreen, alt_screen);
              reset_text_state();
              pen_extra = 0;
              emit(EventKind::ResetTitle);
            }
            if (!esc_intermediate && (c == 'n' || c == 'o')) gl = c == 'n' ? 2 : 3;  // LS2, LS3
            // ASCII designated as G0 while it already is (tmux sends it with
            // every attribute reset) changes nothing, but libvterm 0.1 then
            // decodes ASCII and other text apart, and a combining mark after
            // a glyph in the last column no longer joins it: it stays out.
            const bool ascii_again = esc_single && esc_first == '(' && c == 'B' && !(sets_not_ascii & 1) &&
                                     at - begin >= 2 && at[-2] == 0x1b && at[-1] == '(' && copied <= at - 2;
            if (ascii_again) {
              drop(at - 2, false);
              drop(at - 1, false);
              drop(at, false);
            }
            if (esc_intermediate) tap_escape(char(c));
            tap = Tap::Ground;
            if (c == '8' && esc_intermediate && esc_single && esc_first == '#') return result(at, Split::Align);
            if (c == '8' && !esc_intermediate) return result(at, Split::Restore);
          }
          break;  // anything else is ignored and the escape stays open
        case Tap::CsiLeader:
          if (c >= 0x3c && c <= 0x3f) {
            csi_private = csi_plain && c == '?';
            if (csi_private) csi.push_back(char(c));
            csi_plain = false;
            break;
          }
          tap = Tap::CsiArgs;
          [[fallthrough]];
        case Tap::CsiArgs:
          if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
            if (c != ';' && c != ':') {
              if (csi_private || csi_plain) keep_in_csi(char(c));
              break;
            }
            // libvterm keeps at most 16 parameters and overruns its buffer
            // past that: cancel such a sequence and drop the rest of it.
            if (!skipping && ++separators >= MAX_SEPARATORS) {
              drop(at, true);
              skipping = true;
            } else if (csi_private || csi_plain) {
              keep_in_csi(char(c));
            }
            break;
          }
          tap = Tap::CsiIntermed;
          [[fallthrough]];
        case Tap::CsiIntermed:
          if (c >= 0x20 && c <= 0x2f) {
            csi_plain = false;
            csi_private = false;
            break;
          }
          tap = Tap::Ground;  // a final byte, or one that spoils the sequence
          if (c < 0x40 || c > 0x7e || skipping) break;
          if (csi_private || csi_plain) {
            csi.push_back(char(c));
            if (tap_csi()) return result(at, Split::Restore);
            if (csi_plain && c == 'b') return result(at, Split::Repeat);
            if (csi_plain && c == 'm' && tap_sgr()) return result(at, Split::Pen);
            if (csi_plain && (c == '@' || c == 'P') && !side_margins) return result(at, Split::Chars);
          }
          break;
      }
    }
    if (skipping) {
      // The CAN already ended the sequence for libvterm; what is left of it
      // would be read as text. ESC starts something new and stays.
      if (was_in_csi && c != 0x1b && copied <= at) drop(at, false);
      if (!in_csi()) skipping = false;
    }
    // SO and SI that reach libvterm, wherever they stand.
    if ((c == 0x0e || c == 0x0f) && copied <= at) gl = c == 0x0e ? 1 : 0;
  }
  return result(end, Split::None);
}

namespace {

TermCore::Impl& impl_of(void* user) { return *static_cast<TermCore::Impl*>(user); }

// Every other glyph: wide characters, combining marks, halves of wide
// characters being overwritten, rows that carry combining marks.
[[gnu::noinline]] int putglyph_general(const VTermGlyphInfo* info, VTermPos pos, TermCore::Impl& im) {
  im.forget_fast_row();
  grid::Grid& g = im.active();
  if (pos.row < 0 || pos.row >= g.lines() || pos.col < 0 || pos.col >= g.columns()) return 1;
  Row& row = g.screen_row(pos.row);
  size_t col = size_t(pos.col);
  Cell& cell = row.cells[col];
  // Overwriting half of a wide character blanks its other half.
  if (cell.has(gf::SPACER) && col > 0) row.cells[col - 1] = im.blank();
  if (cell.has(gf::WIDE) && info->width < 2 && col + 1 < row.cells.size()) row.cells[col + 1] = im.blank();
  uint32_t ch = info->chars[0] & gf::CHAR_MASK;
  cell.ch_flags = ch | (im.pen.ch_flags & gf::PEN_MASK) | (info->width == 2 ? gf::WIDE : 0);
  cell.fg = im.pen.fg;
  cell.bg = im.pen.bg;
  if (!row.zero_width.empty()) {
    std::erase_if(row.zero_width, [&](const grid::ZeroWidth& z) { return z.column == col || z.column == col + 1; });
  }
  if (info->chars[0] && info->chars[1]) {
    grid::ZeroWidth z{uint32_t(col), {}};
    for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i]; ++i) z.chars.push_back(char32_t(info->chars[i]));
    row.zero_width.push_back(std::move(z));
  }
  if (info->width == 2 && col + 1 < row.cells.size()) {
    Cell& spacer = row.cells[col + 1];
    if (spacer.has(gf::WIDE) && col + 2 < row.cells.size()) row.cells[col + 2] = im.blank();
    spacer.ch_flags = gf::SPACER | (im.pen.ch_flags & gf::PEN_MASK);
    spacer.fg = im.pen.fg;
    spacer.bg = im.pen.bg;
  }
  if (im.wrapped_onto(pos, info->width)) g.screen_row(pos.row - 1).wrapped = true;
  im.after_glyph(pos, info->width, g.columns());
  return 1;
}

// A glyph at the first or last column, a wide glyph, one over half of a wide
// character, or one on a row not yet loaded; what the short paths cannot take
// (combining marks, rows that carry them, a wide glyph in the last column)
// goes on to putglyph_general.
[[gnu::noinline]] int putglyph_first(const VTermGlyphInfo* info, VTermPos pos, TermCore::Impl& im) {
  const uint32_t* chars = info->chars;
  if (chars[1] != 0 || !(pos.row == im.fast_row || im.load_fast_row(pos.row)) ||
      unsigned(pos.col) >= unsigned(im.fast_columns)) {
    return putglyph_general(info, pos, im);
  }
  Cell* cells = im.fast_cells;
  const int col = pos.col;
  const int width = info->width;
  if (width != 1 && !(width == 2 && col + 1 < im.fast_columns)) return putglyph_general(info, pos, im);
  // Overwriting half of a wide character blanks its other half, as
  // putglyph_general does; the fast row has no combining marks to drop.
  const uint32_t first = cells[col].ch_flags;
  const uint32_t next = width == 2 ? cells[col + 1].ch_flags : 0;
  if ((first | next) & (gf::SPACER | gf::WIDE)) {
    if ((first & gf::SPACER) && col > 0) cells[col - 1] = im.blank();
    if (width == 1 && (first & gf::WIDE) && col + 1 < im.fast_columns) cells[col + 1] = im.blank();
    if (width == 2 && (next & gf::WIDE) && col + 2 < im.fast_columns) cells[col + 2] = im.blank();
  }
  if (width == 2) put_wide(cells + col, chars[0], im.pen);
  else put_plain(cells[col], chars[0], im.pen);
  if (im.wrapped_onto(pos, width)) im.active().screen_row(pos.row - 1).wrapped = true;
  im.after_glyph(pos, width, im.fast_columns);
  if (im.wrap_pending()) im.forget_fast_row();
  return 1;
}

// libvterm calls this once per printed character, so the common case (a
// one- or two-column character without combining marks over plain cells of
// the fast row, ending before its last column but one) is kept to a few
// stores. Such a glyph leaves no wrap to follow behind, and none is pending
// while a row is loaded, so wrap_row does not matter. Everything else goes
// on to putglyph_first.
int on_putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
  auto& im = impl_of(user);
  const int width = info->width;
  im.last_glyph_width = width;
  const uint32_t* chars = info->chars;
  // One past the glyph's last column; a negative column is far past the edge.
  const uint64_t end = uint64_t(uint32_t(pos.col)) + uint32_t(width);
  if (chars[1] == 0 && pos.row == im.fast_row && end < uint64_t(im.fast_limit)) {
    Cell* cell = im.fast_cells + pos.col;
    if (width == 1) {
      if (!cell->has(gf::SPACER | gf::WIDE)) {
        put_plain(*cell, chars[0], im.pen);
        im.wrap = TermCore::Impl::Wrap::None;
        return 1;
      }
    } else if (width == 2 && !((cell[0].ch_flags | cell[1].ch_flags) & (gf::SPACER | gf::WIDE))) {
      put_wide(cell, chars[0], im.pen);
      im.wrap = TermCore::Impl::Wrap::None;
      return 1;
    }
  }
  return putglyph_first(info, pos, im);
}

int on_movecursor(VTermPos pos, VTermPos, int, void* user) {
  impl_of(user).take_cursor(pos);
  return 1;
}

int on_scrollrect(VTermRect rect, int downward, int rightward, void* user) {
  auto& im = impl_of(user);
  im.forget_fast_row();
  grid::Grid& g = im.active();
  if (rightward != 0 || rect.start_col != 0 || rect.end_col != g.columns()) return 0;
  if (downward > 0) {
    bool keep = !im.alt_active && rect.start_row == 0;
    size_t before = g.history_size();
    int64_t pushed_before = g.pushed_total();
    g.scroll_up(rect.start_row, rect.end_row, downward, keep, im.blank());
    if (im.wrap != TermCore::Impl::Wrap::None) im.wrap_row -= downward;
    // A view scrolled back stays on the text it shows.
    size_t added = size_t(g.pushed_total() - pushed_before);
    if (keep && im.display_offset > 0) {
      im.display_offset = std::min(im.display_offset + added, g.history_size());
    }
    (void)before;
    // Output at the bottom of the screen goes on on the cursor's row, which
    // libvterm does not report again when a line feed scrolls under it (a
    // wrap to follow needs the next glyph to take the long way).
    if (im.wrap == TermCore::Impl::Wrap::None) im.load_fast_row(im.cursor.line);
  } else if (downward < 0) {
    g.scroll_down(rect.start_row, rect.end_row, -downward, im.blank());
    im.wrap = TermCore::Impl::Wrap::None;
  }
  return 1;
}

int on_moverect(VTermRect dest, VTermRect src, void* user) {
  auto& im = impl_of(user);
  im.forget_fast_row();
  grid::Grid& g = im.active();
  int height = src.end_row - src.start_row;
  int width = src.end_col - src.start_col;
  if (height <= 0 || width <= 0) return 1;
  auto copy_row = [&](int i) {
    int sr = src.start_row + i, dr = dest.start_row + i;
    if (sr < 0 || sr >= g.lines() || dr < 0 || dr >= g.lines()) return;
    Row& from = g.screen_row(sr);
    Row& to = g.screen_row(dr);
    int w = std::min({width, g.columns() - src.start_col, g.columns() - dest.start_col});
    if (w <= 0) return;
    if (&from == &to) {
      std::memmove(&to.cells[size_t(dest.start_col)], &from.cells[size_t(src.start_col)], size_t(w) * sizeof(Cell));
    } else {
      std::memcpy(&to.cells[size_t(dest.start_col)], &from.cells[size_t(src.start_col)], size_t(w) * sizeof(Cell));
      if (src.start_col == 0 && width == g.columns()) to.wrapped = from.wrapped;
    }
  };
  if (dest.start_row <= src.start_row) {
    for (int i = 0; i < height; ++i) copy_row(i);
  } else {
    for (int i = height - 1; i >= 0; --i) copy_row(i);
  }
  return 1;
}

// Erasing leaves every row's buffer where it is and adds no combining marks,
// so the fast row stays valid.
int on_erase(VTermRect rect, int, void* user) {
  auto& im = impl_of(user);
  grid::Grid& g = im.active();
  Cell blank = im.blank();
  const Cell* blanks = im.blank_cells(blank, g.columns());
  for (int r = std::max(rect.start_row, 0); r < std::min(rect.end_row, g.lines()); ++r) {
    Row& row = g.screen_row(r);
    int from = std::max(rect.start_col, 0), to = std::min(rect.end_col, g.columns());
    if (from < to) std::memcpy(&row.cells[size_t(from)], blanks, size_t(to - from) * sizeof(Cell));
    // A half-erased wide character leaves no half behind.
    if (from > 0 && row.cells[size_t(from - 1)].has(gf::WIDE)) row.cells[size_t(from - 1)] = blank;
    if (to < g.columns() && row.cells[size_t(to)].has(gf::SPACER)) row.cells[size_t(to)] = blank;
    if (!row.zero_width.empty()) {
      std::erase_if(row.zero_width, [&](const grid::ZeroWidth& z) { return int(z.column) >= from && int(z.column) < to; });
    }
    if (to == g.columns()) row.wrapped = false;
  }
  return 1;
}

int on_initpen(void* user) {
  auto& im = impl_of(user);
  im.pen = Cell{};
  return 1;
}

// The pen flag of each on/off attribute, by VTermAttr; 0 for the others.
constexpr uint32_t PEN_FLAG_OF[] = {0, gf::BOLD, 0, gf::ITALIC, gf::BLINK, gf::INVERSE, gf::STRIKE};

// A reset sends every attribute in turn, so this is kept free of a jump
// table (whose target would change on every call): colours, underline, and a
// table for the on/off flags.
int on_setpenattr(VTermAttr attr, VTermValue* val, void* user) {
  auto& im = impl_of(user);
  if (attr == VTERM_ATTR_FOREGROUND || attr == VTERM_ATTR_BACKGROUND) {
    (attr == VTERM_ATTR_FOREGROUND ? im.pen.fg : im.pen.bg) = to_color(val->color);
    return 1;
  }
  uint32_t mask = 0;
  uint32_t on = 0;
  if (attr == VTERM_ATTR_UNDERLINE) {
    int n = val->number;
    mask = gf::UNDERLINE | gf::DOUBLE_UNDERLINE;
    on = (n == VTERM_UNDERLINE_SINGLE || n == VTERM_UNDERLINE_CURLY ? gf::UNDERLINE : 0) |
         (n == VTERM_UNDERLINE_DOUBLE ? gf::DOUBLE_UNDERLINE : 0);
  } else if (size_t(attr) < std::size(PEN_FLAG_OF)) {
    mask = PEN_FLAG_OF[attr];
    on = val->boolean ? mask : 0;
  }
  im.pen.ch_flags = (im.pen.ch_flags & ~mask) | on;
  return 1;
}

int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
  auto& im = impl_of(user);
  im.forget_fast_row();
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE: im.modes.set(Mode::ShowCursor, val->boolean); break;
    case VTERM_PROP_CURSORBLINK: im.emit(EventKind::CursorBlinkingChange); break;
    case VTERM_PROP_ALTSCREEN:
      if (bool(val->boolean) != im.alt_active) {
        im.alt_active = val->boolean;
        if (im.alt_active) im.alt.clear_screen(im.blank());
        im.display_offset = 0;
        im.owner.clear_selection();
      }
      im.modes.set(Mode::AltScreen, val->boolean);
      break;
    case VTERM_PROP_TITLE:
      im.emit(EventKind::Title, val->string ? std::string(val->string) : std::string());
      break;
    default: break;
  }
  return 1;
}

int on_bell(void* user) {
  impl_of(user).emit(EventKind::Bell);
  return 1;
}

int on_resize(int rows, int cols, VTermPos* delta, void* user) {
  auto& im = impl_of(user);
  im.forget_fast_row();
  Cell blank = im.blank();
  int moved = im.main.resize(rows, cols, im.alt_active ? rows - 1 : im.cursor.line, true, blank);
  im.alt.resize(rows, cols, im.alt_active ? im.cursor.line : rows - 1, false, blank);
  if (!im.alt_active && delta) delta->row += moved;
  im.display_offset = std::min(im.display_offset, im.main.history_size());
  im.wrap = TermCore::Impl::Wrap::None;
  return 1;
}

int on_osc(const char* command, size_t len, void* user) {
  auto& im = impl_of(user);
  std::string_view text(command, len);
  if (text.starts_with("52;")) {
    size_t semi = text.find(';', 3);
    if (semi == std::string_view::npos) return 1;
    std::string_view data = text.substr(semi + 1);
    if (data == "?") {
      im.emit(EventKind::ClipboardLoad);
    } else if (im.options.allow_clipboard_store) {
      im.emit(EventKind::ClipboardStore, platform::base64::decode_prefix(data));
    }
    // Otherwise refused: a program in a pane does not get to overwrite the clipboard.
    return 1;
  }
  auto query = [&](std::string_view prefix, int32_t number) {
    if (text == prefix) im.emit(EventKind::ColorRequest, {}, number);
  };
  query("10;?", 256);
  query("11;?", 257);
  query("12;?", 258);
  if (text.starts_with("4;") && text.ends_with(";?")) {
    int index = 0;
    for (char c : text.substr(2, text.size() - 4)) {
      if (c < '0' || c > '9' || index > 255) return 1;
      index = index * 10 + (c - '0');
    }
    if (index <= 255) im.emit(EventKind::ColorRequest, {}, index);
  }
  return 1;
}

int on_csi(const char* leader, const long args[], int argcount, const char* intermed, char command, void* user) {
  auto& im = impl_of(user);
  if (command == 't' && !leader && !intermed && argcount >= 1) {
    long a = CSI_ARG(args[0]);
    if (a == 14 || a == 18) im.emit(EventKind::TextAreaSizeRequest, {}, int32_t(a));
  }
  return 1;
}

void on_output(const char* s, size_t len, void* user) {
  impl_of(user).emit(EventKind::PtyWrite, std::string(s, len));
}

constexpr VTermStateCallbacks STATE_CALLBACKS = {
    on_putglyph, on_movecursor, on_scrollrect, on_moverect, on_erase, on_initpen,
    on_setpenattr, on_settermprop, on_bell, on_resize, nullptr,
};

constexpr VTermParserCallbacks FALLBACKS = {nullptr, nullptr, nullptr, on_csi, on_osc, nullptr, nullptr};

}  // namespace

TermCore::TermCore(CoreOptions options, EventSink sink) {
  options.lines = std::max(options.lines, 1);
  options.columns = std::max(options.columns, 1);
  impl_ = std::make_unique<Impl>(*this, options, std::move(sink));
  impl_->vt = vterm_new(options.lines, options.columns);
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, on_output, impl_.get());
  impl_->state = vterm_obtain_state(impl_->vt);
  vterm_state_set_callbacks(impl_->state, &STATE_CALLBACKS, impl_.get());
  vterm_state_set_unrecognised_fallbacks(impl_->state, &FALLBACKS, impl_.get());
  vterm_state_reset(impl_->state, 1);
}

TermCore::~TermCore() {
  if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

void TermCore::feed(std::string_view bytes) {
  // A combining mark cut between writes: its first bytes wait in held_text,
  // and the whole of it goes to join_marks like one that came whole.
  if (!impl_->held_text.empty() && impl_->tap == Impl::Tap::Ground && !impl_->held_esc) {
    const auto lead = static_cast<unsigned char>(impl_->held_text[0]);
    const size_t whole = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    const size_t need = whole > impl_->held_text.size() ? whole - impl_->held_text.size() : 0;
    if (need != 0 && bytes.size() >= need) {
      std::string mark = impl_->held_text + std::string(bytes.substr(0, need));
      if (Impl::marks_length(mark.data(), mark.data() + mark.size()) == mark.size()) {
        impl_->held_text.clear();
        impl_->join_marks(mark);
        bytes.remove_prefix(need);
      }
    }
  }
  while (!bytes.empty()) {
    const Impl::Tapped t = impl_->tap_bytes(bytes, impl_->filtered);
    impl_->write(t.safe);
    if (t.split == Impl::Split::None) return;
    if (t.split == Impl::Split::Text) {
      bytes.remove_prefix(t.used + impl_->print_run(bytes.substr(t.used, t.run)));
      continue;
    }
    if (t.split == Impl::Split::Pen) {
      vterm_input_write(impl_->vt, &bytes[t.used], 1);
      impl_->pen.ch_flags = (impl_->pen.ch_flags & ~Impl::EXTRA_MASK) | impl_->pen_extra;
      bytes.remove_prefix(t.used + 1);
      continue;
    }
    if (t.split == Impl::Split::Mark) {
      const size_t n = Impl::marks_length(bytes.data() + t.used, bytes.data() + bytes.size());
      impl_->join_marks(bytes.substr(t.used, n));
      bytes.remove_prefix(t.used + n);
      continue;
    }
    if (t.split == Impl::Split::Chars) {
      // A CAN ends the sequence for libvterm, which is left with nothing to do.
      const char cancel = 0x18;
      vterm_input_write(impl_->vt, &cancel, 1);
      impl_->shift_cells();
      bytes.remove_prefix(t.used + 1);
      continue;
    }
    const int last_width = impl_->last_glyph_width;
    // A REP goes on only when there is a glyph with columns to repeat;
    // otherwise a CAN ends the sequence in its place.
    const char final = t.split == Impl::Split::Repeat && last_width <= 0 ? char(0x18) : bytes[t.used];
    vterm_input_write(impl_->vt, &final, 1);
    if (t.split == Impl::Split::Align) impl_->last_glyph_width = last_width;
    if (t.split == Impl::Split::Restore) impl_->keep_cursor_inside();
    bytes.remove_prefix(t.used + 1);
  }
}

void TermCore::resize(int lines, int columns) {
  lines = std::max(lines, 1);
  columns = std::max(columns, 1);
  if (lines == grid().lines() && columns == grid().columns()) return;
  impl_->forget_fast_row();
  const bool fewer_lines = lines < grid().lines();
  vterm_set_size(impl_->vt, lines, columns);
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  if (fewer_lines) {
    // libvterm keeps a scroll region's top row past the new last row, and
    // its next scroll then moves a negative number of rows. Like xterm, a
    // resize gives the whole screen back to scrolling; the cursor stays.
    vterm_input_write(impl_->vt, "\x1b[r", 3);
    impl_->move_cursor(pos.row, pos.col);
    // Whatever sequence was open, libvterm's parser is back at text now.
    impl_->tap = Impl::Tap::Ground;
    impl_->held_esc = false;
    impl_->skipping = false;
  }
  impl_->cursor = Point{pos.row, uint32_t(std::max(pos.col, 0))};
}

TerminalModes TermCore::modes() const { return impl_->modes; }
size_t TermCore::display_offset() const { return impl_->display_offset; }

const grid::Grid& TermCore::grid() const { return impl_->alt_active ? impl_->alt : impl_->main; }

Point TermCore::cursor() const { return impl_->cursor; }

void TermCore::scroll_display(int32_t delta) {
  int64_t next = int64_t(impl_->display_offset) + delta;
  next = std::clamp<int64_t>(next, 0, int64_t(grid().history_size()));
  impl_->display_offset = size_t(next);
}

void TermCore::scroll_to_bottom() {
  if (impl_->display_offset == 0) return;
  impl_->display_offset = 0;
  impl_->emit(EventKind::MouseCursorDirty);
}

// ---- selection ----

TermCore::Anchor TermCore::anchor(Point p, Side side) const {
  int32_t line = std::clamp(p.line, topmost_line(), bottommost_line());
  uint32_t column = std::min<uint32_t>(p.column, uint32_t(grid().columns() - 1));
  return Anchor{int64_t(line) + grid().pushed_total(), column, side};
}

std::optional<Point> TermCore::to_point(int64_t abs_line, uint32_t column) const {
  int64_t line = abs_line - grid().pushed_total();
  if (line > bottommost_line()) return std::nullopt;
  line = std::max<int64_t>(line, topmost_line());
  return Point{int32_t(line), std::min<uint32_t>(column, uint32_t(grid().columns() - 1))};
}

void TermCore::start_selection(SelectionKind kind, Point point, Side side) {
  Anchor a = anchor(point, side);
  selection_ = Selection{kind, a, a};
}

void TermCore::update_selection(Point point, Side side) {
  if (selection_) selection_->end = anchor(point, side);
}

void TermCore::clear_selection() { selection_.reset(); }

std::optional<SelectionKind> TermCore::selection_kind() const {
  if (!selection_) return std::nullopt;
  return selection_->kind;
}

namespace {
bool is_separator(uint32_t ch) {
  if (ch == 0) ch = U' ';
  return WORD_SEPARATORS.find(char32_t(ch)) != std::u32string_view::npos;
}
}  // namespace

Point TermCore::word_start(Point p) const {
  const auto& g = grid();
  auto cell_ch = [&](Point q) { return g.row_at(q.line).cells.size() > q.column ? g.row_at(q.line).cells[q.column].ch() : 0u; };
  if (is_separator(cell_ch(p))) return p;
  while (true) {
    Point prev = p;
    if (p.column > 0) {
      prev.column = p.column - 1;
    } else if (p.line > topmost_line() && g.row_at(p.line - 1).wrapped) {
      prev = Point{p.line - 1, uint32_t(g.columns() - 1)};
    } else {
      return p;
    }
    const Row& row = g.row_at(prev.line);
    if (prev.column < row.cells.size() && row.cells[prev.column].has(gf::SPACER) && prev.column > 0) prev.column -= 1;
    if (is_separator(cell_ch(prev))) return p;
    p = prev;
  }
}

Point TermCore::word_end(Point p) const {
  const auto& g = grid();
  auto cell_ch = [&](Point q) { return g.row_at(q.line).cells.size() > q.column ? g.row_at(q.line).cells[q.column].ch() : 0u; };
  if (is_separator(cell_ch(p))) return p;
  while (true) {
    Point next = p;
    const Row& row = g.row_at(p.line);
    if (p.column + 1 < uint32_t(g.columns())) {
      next.column = p.column + 1;
      if (next.column < row.cells.size() && row.cells[next.column].has(gf::SPACER)) {
        if (next.column + 1 >= uint32_t(g.columns())) return next;
        next.column += 1;
      }
    } else if (row.wrapped && p.line < bottommost_line()) {
      next = Point{p.line + 1, 0};
    } else {
      return p;
    }
    if (is_separator(cell_ch(next))) return p;
    p = next;
  }
}

Point TermCore::line_start(Point p) const {
  while (p.line > topmost_line() && grid().row_at(p.line - 1).wrapped) --p.line;
  return Point{p.line, 0};
}

Point TermCore::line_end(Point p) const {
  while (p.line < bottommost_line() && grid().row_at(p.line).wrapped) ++p.line;
  return Point{p.line, uint32_t(grid().columns() - 1)};
}

std::optional<SelectionRange> TermCore::selection_range() const {
  if (!selection_) return std::nullopt;
  Anchor a = selection_->start, b = selection_->end;
  bool swapped = std::tie(a.line, a.column) > std::tie(b.line, b.column) ||
                 (a.line == b.line && a.column == b.column && a.side == Side::Right && b.side == Side::Left);
  if (swapped) std::swap(a, b);
  auto start = to_point(a.line, a.column);
  auto end = to_point(b.line, b.column);
  if (!start || !end) return std::nullopt;
  const int32_t last_col = grid().columns() - 1;
  switch (selection_->kind) {
    case SelectionKind::Simple: {
      Point s = *start, e = *end;
      if (a.side == Side::Right) {
        if (int32_t(s.column) >= last_col) {
          if (s.line >= bottommost_line()) return std::nullopt;
          s = Point{s.line + 1, 0};
        } else {
          s.column += 1;
        }
      }
      if (b.side == Side::Left) {
        if (e.column == 0) {
          if (e.line <= topmost_line()) return std::nullopt;
          e = Point{e.line - 1, uint32_t(last_col)};
        } else {
          e.column -= 1;
        }
      }
      if (s > e) return std::nullopt;
      return SelectionRange{s, e, false};
    }
    case SelectionKind::Block: {
      uint32_t left = std::min(start->column, end->column);
      uint32_t right = std::max(start->column, end->column);
      Side left_side = start->column <= end->column ? a.side : b.side;
      Side right_side = start->column <= end->column ? b.side : a.side;
      if (left_side == Side::Right && left < right) left += 1;
      if (right_side == Side::Left && right > left) right -= 1;
      if (left == right && a.side == b.side && start->column == end->column && a.line == b.line) return std::nullopt;
      return SelectionRange{Point{start->line, left}, Point{end->line, right}, true};
    }
    case SelectionKind::Word:
      return SelectionRange{word_start(*start), word_end(*end), false};
    case SelectionKind::Lines:
      return SelectionRange{line_start(*start), line_end(*end), false};
  }
  return std::nullopt;
}

std::string TermCore::text_range(Point start, Point end) const {
  const auto& g = grid();
  std::u32string text;
  for (int32_t line = start.line; line <= end.line; ++line) {
    if (line < topmost_line() || line > bottommost_line()) continue;
    const Row& row = g.row_at(line);
    uint32_t from = line == start.line ? start.column : 0;
    uint32_t to = line == end.line ? end.column : uint32_t(g.columns() - 1);
    bool row_continues = row.wrapped && to + 1 >= uint32_t(g.columns());
    if (!row_continues) {
      // Blank cells after the last character of a line are no text.
      uint32_t last = std::min<uint32_t>(to, row.cells.empty() ? 0 : uint32_t(row.cells.size() - 1));
      while (last > from && row.cells[last].ch() == 0 && !row.cells[last].has(gf::SPACER)) --last;
      to = last;
    }
    // A wide character that did not fit on a row left its last column
    // empty: the row goes on in the next without a space.
    const bool empty_end = row_continues && to < row.cells.size() && row.cells[to].ch() == 0 && !row.cells[to].has(gf::SPACER);
    std::u32string part;
    if (empty_end) {
      if (to > from) part = grid::Grid::row_text(row, from, to - 1);
    } else if (row_continues || (from < row.cells.size() && (row.cells[from].ch() != 0 || to > from))) {
      part = grid::Grid::row_text(row, from, to);
    } else if (from < row.cells.size() && row.cells[from].ch() != 0) {
      part = grid::Grid::row_text(row, from, from);
    }
    text += part;
    if (line != end.line && !row_continues) text.push_back(U'\n');
  }
  return to_utf8(text);
}

std::string TermCore::selection_text() const {
  auto range = selection_range();
  if (!range) return {};
  switch (selection_->kind) {
    case SelectionKind::Block: {
      std::string out;
      for (int32_t line = range->start.line; line <= range->end.line; ++line) {
        std::u32string part = grid::Grid::row_text(grid().row_at(line), range->start.column, range->end.column);
        while (!part.empty() && (part.back() == U' ' || part.back() == U'\t')) part.pop_back();
        out += to_utf8(part);
        if (line != range->end.line) out.push_back('\n');
      }
      return out;
    }
    case SelectionKind::Lines:
      return text_range(range->start, range->end) + "\n";
    case SelectionKind::Simple:
    case SelectionKind::Word:
      return text_range(range->start, range->end);
  }
  return {};
}

}  // namespace term_view::core

// libvterm asks these two for every printed character. Defining them in the
// core (always linked with it) keeps libvterm's own older table out of the
// link, so its cursor moves agree with the widths the grid and the renderer use.
extern "C" int vterm_unicode_width(uint32_t codepoint) {
  int w = term_view::width::char_width(codepoint);
  return w == 0 ? 0 : w;
}

extern "C" int vterm_unicode_is_combining(uint32_t codepoint) {
  return codepoint >= 0xa0 && term_view::width::char_width(codepoint) == 0;
}
