/*
 * Connects a child program on a pseudo-terminal with the UI that draws it. Events from the
 * terminal core and the I/O loop go through one inner channel to an event thread, which marks the
 * content as changed, returns the core's replies to the child, forwards the event and asks for a
 * repaint. The UI sends its actions through process_command and calls sync for a snapshot to
 * paint. The core is shared with the loop, so it is used under the lock in term_; the snapshot,
 * geometry and pending path have no lock of their own.
 */
#include <term_view/backend.hpp>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include <term_view/links.hpp>
#include <platform/process.hpp>
#include <platform/url.hpp>
#include <term_view/pty.hpp>

namespace term_view::backend {

namespace gf = grid::flags;

namespace {

constexpr size_t SCROLLBACK_LINES = 10000;

// Float to unsigned 16 bits by truncation with saturation (negative and NaN give 0).
uint16_t to_u16(float v) {
  if (!(v > 0)) return 0;
  if (v >= 65535.0f) return 65535;
  return uint16_t(v);
}

// The float constant rounds up to 4294967296, so the comparison catches every value that the cast
// could not hold.
uint32_t to_u32(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return 4294967295u;
  return uint32_t(v);
}

// Copies the rows visible at the current scroll position into one flat array, row by row. With a
// display offset of 3, row 0 comes from grid line -3, in the history. The caller holds the
// terminal lock if the core is shared.
void copy_visible(const core::TermCore& core, GridSnapshot& out) {
  const grid::Grid& g = core.grid();
  out.columns = g.columns();
  out.screen_lines = g.lines();
  out.display_offset = core.display_offset();
  out.history_size = g.history_size();
  out.cursor = core.cursor();
  out.cells.resize(size_t(out.columns) * size_t(out.screen_lines));
  out.wrapped.resize(size_t(out.screen_lines));
  for (int r = 0; r < out.screen_lines; ++r) {
    const grid::Row& row = g.row_at(r - int32_t(out.display_offset));
    grid::Cell* dest = &out.cells[size_t(r) * size_t(out.columns)];
    size_t n = std::min(row.cells.size(), size_t(out.columns));
    std::copy_n(row.cells.begin(), n, dest);
    // A row may store fewer cells than there are columns. The rest must be overwritten, because
    // the snapshot is reused and resize keeps the cells of the previous frame.
    std::fill(dest + n, dest + out.columns, grid::Cell{});
    out.wrapped[size_t(r)] = row.wrapped;
  }
}

// Looks at the live screen whatever the scroll position, and gives a blank cell when the cursor
// stands past the cells its row stores.
grid::Cell cursor_cell(const core::TermCore& core) {
  const grid::Grid& g = core.grid();
  Point c = core.cursor();
  const grid::Row& row = g.screen_row(std::clamp(c.line, 0, g.lines() - 1));
  if (c.column < row.cells.size()) return row.cells[c.column];
  return grid::Cell{};
}

}  // namespace

// Builds the bytes that tell the program about a mouse event, or an empty string when the older
// format cannot express the position.
std::string encode_mouse_report(const command::ReportMouse& report, TerminalModes modes) {
  uint32_t mods = (report.modifiers.shift ? 4 : 0) + (report.modifiers.alt ? 8 : 0) + (report.modifiers.command ? 16 : 0);
  if (modes.has(Mode::SgrMouse)) {
    return fmt::format("\x1b[<{};{};{}{}", report.code + mods, report.point.column + 1,
                       int64_t(report.point.line) + 1, report.pressed ? 'M' : 'm');
  }
  const bool utf8 = modes.has(Mode::Utf8Mouse);
  // Positions are sent as value + 33. The largest single byte allows 222 + 33 = 255, and the
  // largest two-byte UTF-8 character allows 2014 + 33 = 2047.
  const int64_t limit = utf8 ? 2015 : 223;
  if (report.point.line < 0 || report.point.line >= limit || int64_t(report.point.column) >= limit) return {};
  std::string out = "\x1b[M";
  // The older format has no final letter for a release, so button code 3 stands for it and the
  // button's identity is lost.
  uint32_t button = report.pressed ? report.code + mods : mods + 3;
  out.push_back(char(32 + button));
  auto put = [&](uint32_t value) {
    // 95 + 33 is 128, the first value that takes two bytes in UTF-8: 192 + 2 and 128 + 0.
    if (utf8 && value >= 95) {
      uint32_t v = value + 33;
      out.push_back(char(192 + v / 64));
      out.push_back(char(128 + v % 64));
    } else {
      out.push_back(char(value + 33));
    }
  };
  put(report.point.column);
  put(uint32_t(report.point.line));
  return out;
}

// Runs xdg-open on a worker thread, because process_link_action calls this with the terminal lock
// held and the command may take up to 60 seconds. Failures go to stderr, not to the caller.
void open_url_with_system(std::string url) {
  bool allowed = url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:");
  if (!allowed) {
    std::fprintf(stderr, "could not open %s: only http, https and mailto links open from a terminal\n", url.c_str());
    return;
  }
  auto opener = platform::worker::Worker::start("open-url", [url] {
    platform::process::Command cmd;
    cmd.argv = {"xdg-open", url};
    cmd.timeout = std::chrono::seconds(60);
    auto result = platform::process::run(cmd);
    std::string reason;
    if (!result) reason = result.error().text();
    else if (!result->ok()) reason = result->err.empty() ? fmt::format("exit status {}", result->exit_code) : result->err;
    if (!reason.empty()) {
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      std::fprintf(stderr, "could not open %s: %s\n", url.c_str(), reason.c_str());
    }
  });
  if (opener) opener->let_go();
  else std::fprintf(stderr, "could not open %s: %s\n", url.c_str(), opener.error().text().c_str());
}

// Starts the loop before the event thread; events sent in between wait in the inner channel. If
// either fails to start, the error text is returned and the half-built backend is destroyed.
std::expected<std::unique_ptr<TerminalBackend>, std::string> TerminalBackend::create(
    uint64_t id, std::function<void()> repaint, EventChannel events, BackendOptions options) {
  std::unique_ptr<TerminalBackend> b(new TerminalBackend());
  b->id_ = id;
  b->local_selection_ = options.local_selection;
  b->opener_ = open_url_with_system;
  b->inner_events_ = std::make_shared<platform::channel::Channel<TerminalEvent>>();
  // Starts as true so that the first sync copies the whole grid.
  b->content_changed_ = std::make_shared<std::atomic<bool>>(true);
  // The sink and the event thread share ownership of the channel and do not refer to the backend
  // itself.
  auto inner = b->inner_events_;
  core::EventSink sink = [inner](TerminalEvent e) { inner->send(std::move(e)); };
  core::CoreOptions core_options;
  // A provisional size, used until the first Resize command brings the real cell and layout sizes.
  core_options.lines = 50;
  core_options.columns = 80;
  core_options.scrollback = SCROLLBACK_LINES;
  core_options.allow_clipboard_store = options.allow_clipboard_store;
  b->term_ = std::make_shared<pty::SharedTerm>(core_options, sink);
  {
    std::lock_guard guard(b->term_->lock);
    copy_visible(b->term_->core, b->snapshot_.grid);
    b->snapshot_.cursor = cursor_cell(b->term_->core);
    b->snapshot_.modes = b->term_->core.modes();
  }
  b->snapshot_.geometry = b->geometry_;

  pty::ChildSpec child;
  child.program = options.program;
  child.args = options.args;
  child.start_directory = options.start_directory;
  auto loop = pty::IoLoop::start(child, b->term_, sink);
  if (!loop) return std::unexpected(loop.error());
  b->loop_ = std::move(*loop);
  b->notifier_ = b->loop_->queue();
  b->url_search_ = std::make_unique<links::Pattern>(links::Pattern::url());

  auto subscription = platform::worker::Worker::start(
      fmt::format("pty_event_subscription_{}", id),
      [inner, events, repaint, notifier = b->notifier_, changed = b->content_changed_, id] {
        while (true) {
          auto event = inner->recv_for(std::chrono::milliseconds(500));
          // A timeout only starts another wait; the thread ends at the Exit event and nowhere
          // else.
          if (!event) continue;
          // Set before repaint is called, so the sync that follows finds the flag and copies the
          // new content.
          changed->store(true);
          // Read now, because the event is moved away when it is forwarded below.
          bool last = event->kind == EventKind::Exit;
          if (event->kind == EventKind::PtyWrite) notifier->send(pty::LoopMessage{pty::LoopMessage::Kind::Input, event->text, 0, 0, 0, 0});
          if (events) events->send(EventPair{id, std::move(*event)});
          if (repaint) repaint();
          if (last) return;
        }
      });
  if (!subscription)
    return std::unexpected(fmt::format("could not start the terminal event thread: {}", subscription.error().text()));
  b->event_thread_ = std::move(*subscription);
  b->path_search_ = std::make_unique<links::Pattern>(links::Pattern::path());
  return b;
}

TerminalBackend::~TerminalBackend() {
  // Shutting the loop down hangs the child up; the loop's last event ends the event thread.
  loop_.reset();
  // In the opposite order the join could wait without end for an Exit event that nothing had
  // caused.
  event_thread_.reset();  // joins
}

// Only queues the bytes and does not take the terminal lock, so process_command can call it while
// holding that lock.
void TerminalBackend::send_input(std::string bytes) {
  if (notifier_) notifier_->send(pty::LoopMessage{pty::LoopMessage::Kind::Input, std::move(bytes), 0, 0, 0, 0});
}

// Turns a pixel position into a grid point and the half of the cell it falls in; positions outside
// are clamped to the edge cells. With 7x14 cells and a display offset of 3, (40, 30) gives column
// 5, right side, visible row 2 and so line -1. It reads the core, so the caller holds the lock.
std::pair<Point, grid::Side> TerminalBackend::point_and_side(float x, float y) const {
  uint32_t px = to_u32(x), py = to_u32(y);
  uint32_t cw = std::max<uint32_t>(geometry_.cell_width, 1), ch = std::max<uint32_t>(geometry_.cell_height, 1);
  uint32_t column = std::min<uint32_t>(px / cw, uint32_t(std::max<int>(geometry_.columns, 1) - 1));
  int32_t visible = int32_t(std::min<uint32_t>(py / ch, uint32_t(std::max<int>(geometry_.lines, 1) - 1)));
  int32_t line = visible - int32_t(term_->core.display_offset());
  grid::Side side = (px % cw) > uint32_t(float(cw) * 0.5f) ? grid::Side::Right : grid::Side::Left;
  return {Point{line, column}, side};
}

// Holds the terminal lock for the whole command; point_and_side and process_link_action rely on
// that and do not lock themselves.
void TerminalBackend::process_command(const TerminalCommand& command) {
  std::lock_guard guard(term_->lock);
  core::TermCore& core = term_->core;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::Write>) {
          if (!c.bytes.empty()) send_input(c.bytes);
          core.scroll_to_bottom();
          content_changed_->store(true);
        } else if constexpr (std::is_same_v<T, command::Scroll>) {
          if (c.lines != 0) {
            TerminalModes m = core.modes();
            // A full-screen program on the alternate screen gets the wheel as arrow keys: 3 lines
            // up become three times "\x1bOA".
            if (m.has(Mode::AltScreen) && m.has(Mode::AlternateScroll)) {
              std::string keys;
              const char* seq = c.lines > 0 ? "\x1bOA" : "\x1bOB";
              for (int64_t i = 0; i < std::abs(int64_t(c.lines)); ++i) keys += seq;
              send_input(std::move(keys));
            } else {
              core.scroll_display(c.lines);
            }
          }
          content_changed_->store(true);
        } else if constexpr (std::is_same_v<T, command::Resize>) {
          uint16_t cw = to_u16(c.cell_width), chh = to_u16(c.cell_height);
          // An unchanged size ends here, so calling this for each frame does not make the child
          // redraw.
          if (c.layout_width == geometry_.area_width && c.layout_height == geometry_.area_height &&
              cw == geometry_.cell_width && chh == geometry_.cell_height) {
            return;
          }
          // Must come before the divisions: a cell size below 1 has a floor of 0.
          if (cw == 0 || chh == 0) return;
          // Cells are whole pixels and a partial cell is dropped: 800 pixels with a cell width of
          // 7.8 give 800 / 7, so 114 columns.
          uint16_t columns = to_u16(c.layout_width / std::floor(c.cell_width));
          uint16_t lines = to_u16(c.layout_height / std::floor(c.cell_height));
          if (columns == 0 || lines == 0) return;
          geometry_ = GridGeometry{c.layout_width, c.layout_height, cw, chh, columns, lines};
          if (notifier_) notifier_->send(pty::LoopMessage{pty::LoopMessage::Kind::Resize, {}, lines, columns, cw, chh});
          core.resize(lines, columns);
          content_changed_->store(true);
        } else if constexpr (std::is_same_v<T, command::BeginSelection>) {
          auto [point, side] = point_and_side(c.x, c.y);
          core.start_selection(c.kind, point, side);
          content_changed_->store(true);
        } else if constexpr (std::is_same_v<T, command::ExtendSelection>) {
          auto [point, side] = point_and_side(c.x, c.y);
          core.update_selection(point, side);
          content_changed_->store(true);
        } else if constexpr (std::is_same_v<T, command::Link>) {
          process_link_action(c.gesture, c.point);
        } else if constexpr (std::is_same_v<T, command::ReportMouse>) {
          std::string bytes = encode_mouse_report(c, snapshot_.modes);
          if (!bytes.empty()) send_input(std::move(bytes));
        }
      },
      command);
}

// Hover and Open look for a URL first; Open falls back to a file path, which is left in
// pending_path_ for take_pending_path. The caller holds the terminal lock.
void TerminalBackend::process_link_action(LinkGesture gesture, Point point) {
  core::TermCore& core = term_->core;
  switch (gesture) {
    case LinkGesture::Clear:
      snapshot_.hovered_link.reset();
      return;
    case LinkGesture::Hover:
      snapshot_.hovered_link = links::regex_match_at(core, point, *url_search_);
      return;
    case LinkGesture::Open: {
      // Searches again at this point, so Open acts on what is there now and not on an older hover.
      process_link_action(LinkGesture::Hover, point);
      if (snapshot_.hovered_link) {
        std::string url = links::range_text(core, *snapshot_.hovered_link);
        if (url.starts_with("file://")) {
          // A local file opens inside the program like a path, never through the system opener.
          if (auto path = platform::url::file_path(url)) pending_path_ = *path;
          else std::fprintf(stderr, "could not open %s: not a local file\n", url.c_str());
          return;
        }
        if (opener_) opener_(std::move(url));
        return;
      }
      if (auto path = links::regex_match_at(core, point, *path_search_)) {
        pending_path_ = links::range_text(core, *path);
      }
      return;
    }
  }
}

// Called for each frame. The returned reference is to the backend's own snapshot, which later
// commands and syncs change in place.
const RenderableContent& TerminalBackend::sync() {
  std::lock_guard guard(term_->lock);
  core::TermCore& core = term_->core;
  snapshot_.selection_range = core.selection_range();
  snapshot_.cursor = cursor_cell(core);
  // The flag is cleared before the copy, so an event that sets it during the copy causes another
  // copy at the next sync. Without a change only the cursor position is refreshed, which saves
  // copying the cells.
  if (content_changed_->exchange(false)) {
    copy_visible(core, snapshot_.grid);
  } else {
    snapshot_.grid.cursor = core.cursor();
  }
  snapshot_.modes = core.modes();
  snapshot_.geometry = geometry_;
  return snapshot_;
}

std::string TerminalBackend::selectable_content() {
  std::lock_guard guard(term_->lock);
  return term_->core.selection_text();
}

// Tests for a URL or a path without touching the hovered link in the snapshot.
bool TerminalBackend::link_at(Point point) {
  std::lock_guard guard(term_->lock);
  return links::regex_match_at(term_->core, point, *url_search_).has_value() ||
         links::regex_match_at(term_->core, point, *path_search_).has_value();
}

// Hands the path out once; the next call gives nothing until another link action stores one.
std::optional<std::string> TerminalBackend::take_pending_path() { return std::exchange(pending_path_, std::nullopt); }

}  // namespace term_view::backend
