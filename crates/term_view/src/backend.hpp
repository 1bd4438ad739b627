#pragma once
// One terminal pane's engine: a child on a pseudo-terminal, its screen and
// scrollback in the terminal core, the commands the view and the pane manager
// send it, the drawing snapshot, links under the pointer, and every core event
// forwarded as (backend id, event) to the application's channel by the thread
// "pty_event_subscription_<id>".

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <platform/channel.hpp>
#include <platform/worker.hpp>
#include <term_view/core.hpp>
#include <term_view/grid.hpp>
#include <term_view/modes.hpp>

namespace term_view::links {
class Pattern;
}  // namespace term_view::links

namespace term_view::pty {
struct SharedTerm;
class IoLoop;
class LoopQueue;
}  // namespace term_view::pty

namespace term_view::backend {

using core::EventKind;
using core::SelectionKind;
using core::SelectionRange;
using core::TerminalEvent;
using grid::Point;

/// Events as the application receives them: (backend id, event).
using EventPair = std::pair<uint64_t, TerminalEvent>;
using EventChannel = platform::channel::SharedChannel<EventPair>;

struct BackendOptions {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> start_directory;
  bool local_selection = false;        ///< mouse selection stays local even when the program reports the mouse
  bool allow_clipboard_store = false;  ///< let the program set the clipboard (OSC 52); off by default
};

struct GridGeometry {
  float area_width = 0, area_height = 0;  ///< points
  uint16_t cell_width = 1;
  uint16_t cell_height = 1;
  uint16_t columns = 80;
  uint16_t lines = 50;
  bool operator==(const GridGeometry&) const = default;
};

/// What one frame draws: the visible rows at the current display offset (not
/// the whole scrollback), the cursor, the selection and the hovered link.
struct GridSnapshot {
  int columns = 80;
  int screen_lines = 50;
  size_t display_offset = 0;
  size_t history_size = 0;
  Point cursor;
  std::vector<grid::Cell> cells;  ///< screen_lines x columns, row by row, as shown now
  std::vector<uint8_t> wrapped;   ///< per shown row
  /// The cell of the shown row `row` (0 = top of the view), column `col`.
  const grid::Cell& at(int row, int col) const { return cells[size_t(row) * size_t(columns) + size_t(col)]; }
};

struct LinkRange {
  Point start;
  Point end;
  bool contains(Point p) const { return !(p < start) && !(end < p); }
  bool operator==(const LinkRange&) const = default;
};

struct RenderableContent {
  GridSnapshot grid;
  grid::Cell cursor;  ///< the cell under the cursor
  std::optional<LinkRange> hovered_link;
  std::optional<SelectionRange> selection_range;
  GridGeometry geometry;
  TerminalModes modes;
};

enum class LinkGesture : uint8_t { Clear, Hover, Open };

/// Modifier state of a mouse report.
struct MouseModifiers {
  bool shift = false;
  bool alt = false;
  bool command = false;
  bool operator==(const MouseModifiers&) const = default;
};

namespace command {
struct Write { std::string bytes; };
struct Scroll { int32_t lines = 0; };
struct Resize { float layout_width = 0, layout_height = 0, cell_width = 0, cell_height = 0; };
struct BeginSelection { SelectionKind kind = SelectionKind::Simple; float x = 0, y = 0; };
struct ExtendSelection { float x = 0, y = 0; };
struct Link { LinkGesture gesture = LinkGesture::Clear; Point point; };
struct ReportMouse { uint8_t code = 0; MouseModifiers modifiers; Point point; bool pressed = false; };
}  // namespace command

/// The only way to change a backend from outside.
using TerminalCommand = std::variant<command::Write, command::Scroll, command::Resize, command::BeginSelection,
                                     command::ExtendSelection, command::Link, command::ReportMouse>;

/// How URLs are handed to the system. Tests give their own.
using UrlOpener = std::function<void(std::string url)>;

class TerminalBackend {
 public:
  /// Starts `options.program` on a new 80x50 pseudo-terminal. `repaint` asks
  /// the GUI for a frame (from any thread); events go to `events`. Fails with
  /// the text of what could not be started.
  static std::expected<std::unique_ptr<TerminalBackend>, std::string> create(
      uint64_t id, std::function<void()> repaint, EventChannel events, BackendOptions options);
  ~TerminalBackend();
  TerminalBackend(const TerminalBackend&) = delete;
  TerminalBackend& operator=(const TerminalBackend&) = delete;

  uint64_t id() const { return id_; }
  bool local_selection() const { return local_selection_; }
  const GridGeometry& geometry() const { return geometry_; }

  /// Applies one command.
  void process_command(const TerminalCommand& command);
  /// Refreshes the snapshot (rows are copied only when something changed) and returns it.
  const RenderableContent& sync();
  /// The last snapshot, as `sync` left it.
  const RenderableContent& last_content() const { return snapshot_; }
  /// The selected text; empty without a selection.
  std::string selectable_content();
  /// True when a URL or else a file path lies under `point`.
  bool link_at(Point point);
  /// The file path of the last opened path link, once.
  std::optional<std::string> take_pending_path();
  /// Replaces how URLs are opened (default: xdg-open on a short-lived thread).
  void set_url_opener(UrlOpener opener) { opener_ = std::move(opener); }

 private:
  TerminalBackend() = default;
  std::pair<Point, grid::Side> point_and_side(float x, float y) const;
  void process_link_action(LinkGesture gesture, Point point);
  void send_input(std::string bytes);
  void open_url(const std::string& url);

  uint64_t id_ = 0;
  std::shared_ptr<pty::SharedTerm> term_;
  std::unique_ptr<pty::IoLoop> loop_;
  std::shared_ptr<pty::LoopQueue> notifier_;
  std::shared_ptr<platform::channel::Channel<TerminalEvent>> inner_events_;
  std::shared_ptr<std::atomic<bool>> content_changed_;
  std::optional<platform::worker::Worker> event_thread_;
  RenderableContent snapshot_;
  GridGeometry geometry_;
  std::optional<std::string> pending_path_;
  std::unique_ptr<links::Pattern> url_search_;
  std::unique_ptr<links::Pattern> path_search_;
  bool local_selection_ = false;
  UrlOpener opener_;
};

/// Bytes of a mouse report in the encoding the modes ask for; empty when the
/// position cannot be encoded.
std::string encode_mouse_report(const command::ReportMouse& report, TerminalModes modes);

/// The URL opener of the desktop: http, https and mailto go to xdg-open on a
/// thread of their own; other schemes are refused with a line on standard error.
void open_url_with_system(std::string url);

}  // namespace term_view::backend
