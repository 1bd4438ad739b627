#include <term_view/grid.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace term_view::grid {

void Row::clear(int columns, const Cell& blank) {
  cells.assign(size_t(columns), blank);
  wrapped = false;
  zero_width.clear();
}

Grid::Grid(int lines, int columns, size_t max_history)
    : lines_(std::max(lines, 1)), columns_(std::max(columns, 1)), max_history_(max_history) {
  screen_.resize(size_t(lines_));
  for (Row& row : screen_) row.clear(columns_, Cell{});
  // The ring's row records in one allocation (its pages are touched only as
  // it fills), rather than regrown and moved while the scrollback fills.
  hist_.reserve(max_history_);
}

const Row& Grid::row_at(int32_t line) const {
  if (line >= 0) return screen_row(std::min(line, lines_ - 1));
  size_t back = size_t(-int64_t(line));  // 1 = newest history row
  back = std::min(back, hist_count_);
  size_t index = (hist_start_ + hist_count_ - back) % std::max<size_t>(hist_.size(), 1);
  return hist_[index];
}

namespace {

// Copies `bytes` from `from` to `to` with stores that bypass the cache where
// the target is aligned for them: the target is a scrollback row written
// thousands of rows ago, whose lines would otherwise be read in only to be
// overwritten, and which nothing reads again soon.
void copy_around_cache(void* to, const void* from, std::size_t bytes) {
#if defined(__SSE2__)
  auto* out = static_cast<char*>(to);
  const auto* in = static_cast<const char*>(from);
  const std::size_t head = std::min(bytes, (16 - reinterpret_cast<std::uintptr_t>(out) % 16) % 16);
  std::memcpy(out, in, head);
  std::size_t at = head;
  for (; at + 16 <= bytes; at += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)));
  }
  std::memcpy(out + at, in + at, bytes - at);
  _mm_sfence();
#else
  std::memcpy(to, from, bytes);
#endif
}

}  // namespace

void Grid::push_history(Row& row) {
  if (max_history_ == 0) return;
  ++pushed_total_;
  if (hist_.size() < max_history_) {
    // The ring is still growing: rows sit in order from index 0.
    hist_.push_back(std::move(row));
    ++hist_count_;
    row = Row{};
    return;
  }
  if (hist_count_ < max_history_) {
    size_t slot = (hist_start_ + hist_count_) % max_history_;
    std::swap(hist_[slot], row);
    ++hist_count_;
    return;
  }
  // Full: the oldest row gives its place. Its buffer has long left the
  // cache, so the leaving row is copied into it around the cache and keeps
  // its own buffer, still in the cache, for the caller to reuse; a buffer of
  // another width is handed over as it is.
  Row& oldest = hist_[hist_start_];
  if (oldest.cells.size() == row.cells.size()) {
    copy_around_cache(oldest.cells.data(), row.cells.data(), row.cells.size() * sizeof(Cell));
    oldest.wrapped = row.wrapped;
    std::swap(oldest.zero_width, row.zero_width);
  } else {
    std::swap(oldest, row);
  }
  hist_start_ = (hist_start_ + 1) % max_history_;
}

bool Grid::pop_history(Row& into) {
  if (hist_count_ == 0) return false;
  if (hist_.size() < max_history_) {
    into = std::move(hist_.back());
    hist_.pop_back();
  } else {
    size_t index = (hist_start_ + hist_count_ - 1) % max_history_;
    into = std::move(hist_[index]);
    hist_[index] = Row{};
  }
  --hist_count_;
  --pushed_total_;
  return true;
}

void Grid::scroll_up(int top, int bottom, int n, bool keep, const Cell& blank) {
  top = std::clamp(top, 0, lines_);
  bottom = std::clamp(bottom, top, lines_);
  int height = bottom - top;
  n = std::min(n, height);
  if (n <= 0) return;
  if (top == 0 && bottom == lines_) {
    // The whole screen: turn the ring instead of moving rows.
    for (int k = 0; k < n; ++k) {
      Row& leaving = screen_[top_];
      if (keep) push_history(leaving);
      leaving.clear(columns_, blank);
      top_ = (top_ + 1) % lines_;
    }
    return;
  }
  for (int k = 0; k < n; ++k) {
    if (keep && top == 0) push_history(screen_row(k));
  }
  // Rotate the region's rows by n.
  std::vector<Row*> rows;
  rows.reserve(size_t(height));
  for (int i = top; i < bottom; ++i) rows.push_back(&screen_row(i));
  std::vector<Row> moved;
  moved.reserve(size_t(height));
  for (Row* r : rows) moved.push_back(std::move(*r));
  for (int i = 0; i < height; ++i) {
    *rows[size_t(i)] = std::move(moved[size_t((i + n) % height)]);
  }
  for (int i = height - n; i < height; ++i) rows[size_t(i)]->clear(columns_, blank);
}

void Grid::scroll_down(int top, int bottom, int n, const Cell& blank) {
  top = std::clamp(top, 0, lines_);
  bottom = std::clamp(bottom, top, lines_);
  int height = bottom - top;
  n = std::min(n, height);
  if (n <= 0) return;
  std::vector<Row> moved;
  moved.reserve(size_t(height));
  for (int i = top; i < bottom; ++i) moved.push_back(std::move(screen_row(i)));
  for (int i = 0; i < height; ++i) {
    screen_row(top + i) = std::move(moved[size_t((i - n + height) % height)]);
  }
  for (int i = 0; i < n; ++i) screen_row(top + i).clear(columns_, blank);
}

void Grid::clear_screen(const Cell& blank) {
  for (Row& row : screen_) row.clear(columns_, blank);
}

void Grid::clear_history() {
  hist_.clear();
  hist_start_ = 0;
  hist_count_ = 0;
}

int Grid::resize(int lines, int columns, int cursor_line, bool keep, const Cell& blank) {
  lines = std::max(lines, 1);
  columns = std::max(columns, 1);
  // Put the ring in order first, so row i is screen_[i].
  std::rotate(screen_.begin(), screen_.begin() + top_, screen_.end());
  top_ = 0;
  int delta = 0;
  if (lines < lines_) {
    // Rows above the cursor leave at the top; blank rows below it go first.
    int excess = lines_ - lines;
    int below = std::max(0, lines_ - 1 - cursor_line);
    int drop_bottom = std::min(excess, below);
    int drop_top = excess - drop_bottom;
    screen_.resize(size_t(lines_ - drop_bottom));
    for (int i = 0; i < drop_top; ++i) {
      if (keep) push_history(screen_[size_t(i)]);
    }
    screen_.erase(screen_.begin(), screen_.begin() + drop_top);
    delta = -drop_top;
  } else if (lines > lines_) {
    int extra = lines - lines_;
    std::vector<Row> back;
    while (keep && int(back.size()) < extra) {
      Row row;
      if (!pop_history(row)) break;
      back.push_back(std::move(row));
    }
    std::reverse(back.begin(), back.end());
    delta = int(back.size());
    screen_.insert(screen_.begin(), std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()));
    while (int(screen_.size()) < lines) {
      Row row;
      row.clear(columns, blank);
      screen_.push_back(std::move(row));
    }
  }
  lines_ = lines;
  columns_ = columns;
  for (Row& row : screen_) {
    if (int(row.cells.size()) != columns) {
      row.cells.resize(size_t(columns), blank);
      // A cut wide character leaves no half behind.
      if (!row.cells.empty() && row.cells.back().has(flags::WIDE)) row.cells.back() = blank;
    }
  }
  return delta;
}

std::u32string Grid::row_text(const Row& row, uint32_t from, uint32_t to) {
  std::u32string text;
  to = std::min<uint32_t>(to, row.cells.empty() ? 0 : uint32_t(row.cells.size() - 1));
  for (uint32_t c = from; c <= to && c < row.cells.size(); ++c) {
    const Cell& cell = row.cells[c];
    if (cell.has(flags::SPACER)) continue;
    uint32_t ch = cell.ch();
    text.push_back(ch == 0 ? U' ' : char32_t(ch));
    if (!row.zero_width.empty()) {
      for (const ZeroWidth& z : row.zero_width) {
        if (z.column == c) text += z.chars;
      }
    }
  }
  return text;
}

}  // namespace term_view::grid
