#pragma once
// The pane manager: one terminal backend per session id, each running the
// command its caller gives (normally the tmux client attached to the
// session) behind "/usr/bin/env -u TMUX TERM=xterm-256color COLORTERM=truecolor",
// drawn with the terminal widget; plus the small hand-overs between panes and
// the frame (focus, a pending Ctrl+V, the Enter after dictation, opened file
// paths) and the paste refusal rule.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <term_view/backend.hpp>
#include <term_view/font.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <term_view/view.hpp>

namespace tarnwick::terminal {

/// An Enter to type into a pane once `due` has passed.
struct PendingSubmit {
  std::string session_id;
  std::chrono::steady_clock::time_point due;
  uint64_t backend_id = 0;
  bool operator==(const PendingSubmit&) const = default;
};

/// The file path of a link the user opened in a session's pane.
struct OpenRequest {
  std::string session_id;
  std::string path;
  bool operator==(const OpenRequest&) const = default;
};

/// What `show` needs to know about the window this frame.
struct ShowFrame {
  bool modal_open = false;        ///< a modal layer is open in the window
  bool drawn_in_top_modal = false;  ///< the pane is drawn inside the topmost modal layer
  std::vector<std::optional<std::string>> dropped_paths;  ///< files dropped this frame (entries may lack a path)
  uint64_t frame_number = 0;
  bool first_pass = true;         ///< the frame's first layout pass
};

/// The theme variant of an application theme byte: 1 -> 0, 2 -> 1, anything else -> 2.
uint8_t theme_variant_of(uint8_t app_theme);

/// A terminal palette from the application's current theme.
term_view::theme::ColorPalette palette_from_app_theme();

/// The refusal text for a paste that is not bracketed and holds a line break
/// or another control character (tab allowed); nothing when it may go in.
std::optional<std::string> paste_refusal(std::string_view text, bool bracketed);

class Terminals {
 public:
  /// The terminals' output wakes the frame loop through the wake service.
  Terminals();
  ~Terminals();
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;

  /// Starts a pane for the session running `program` with `args`; an older
  /// pane of the session is dropped. Fails with the start error's text.
  std::expected<void, std::string> attach(const std::string& session_id, const std::string& program,
                                          const std::vector<std::string>& args, bool local_selection);
  /// Draws the session's pane in the space left in the current window.
  void show(const std::string& session_id, bool focused, const ShowFrame& frame);
  /// Types `text` as a paste; fails with the user text of the refusal or the missing pane.
  std::expected<void, std::string> paste(const std::string& session_id, std::string_view text);
  /// Pastes `text` as the pane's own paste key does (bracketed when the
  /// program asked for it, line ends as Enter otherwise); false without a pane.
  bool paste_clipboard(const std::string& session_id, std::string_view text);
  /// The text selected in the session's pane; empty without a selection or a pane.
  std::string selection(const std::string& session_id);
  /// The session whose pane held the keyboard in this frame or the one
  /// before (toolkit frame numbers), if any.
  std::optional<std::string> keyboard_session() const;
  /// Drops the session's pane (its tmux client ends; the session lives on).
  void detach(const std::string& session_id);
  /// Releases the panes out of view: of those not drawn in `frame_number`,
  /// the ones beyond the `warm` most recently drawn, and any not drawn for
  /// `idle`. A pane that holds the keyboard or an armed Enter stays, and so
  /// does one `keep` says to keep. Their tmux sessions run on; a pane is
  /// attached again when its session is shown. Returns the sessions released.
  std::vector<std::string> release_out_of_view(std::chrono::steady_clock::time_point now, uint64_t frame_number,
                                               std::size_t warm, std::chrono::steady_clock::duration idle,
                                               const std::function<bool(const std::string&)>& keep);
  /// The number of panes attached now.
  std::size_t pane_count() const { return backends_.size(); }
  /// Types dictated text; with `submit` (and not into a shell) arms an Enter 150 ms later.
  bool insert_dictation(const std::string& session_id, tarnwick_core::model::Agent agent, std::string_view text,
                        bool submit, std::chrono::steady_clock::time_point now);
  /// Sends the armed Enter once it is due, only to the pane it was armed for.
  void send_due_submit(std::chrono::steady_clock::time_point now);

  term_view::backend::TerminalBackend* backend(const std::string& session_id);
  /// The session a backend id belongs to (also after the pane was replaced).
  std::optional<std::string> session_of(uint64_t backend_id) const;
  /// The channel of (backend id, event) pairs the frame drains.
  const term_view::backend::EventChannel& events() const { return events_; }

  term_view::font::TerminalFont font;
  term_view::theme::TerminalTheme theme;
  uint8_t theme_variant = 255;  ///< none yet: the first show builds the theme
  /// Set by the frame every frame while another part of the window claims
  /// the keyboard (the file explorer's filter or tree): no pane takes keys.
  bool keyboard_blocked = false;
  std::optional<std::string> focused_session;
  std::optional<uint64_t> pending_ctrl_v;
  std::optional<PendingSubmit> pending_submit;
  std::optional<OpenRequest> open_request;
  /// Where each session's pane was drawn last, in screen points.
  std::unordered_map<std::string, term_view::input::Rect> drawn_at;

 private:
  term_view::backend::EventChannel events_;
  std::unordered_map<std::string, std::unique_ptr<term_view::backend::TerminalBackend>> backends_;
  /// When and in which frame each pane was last drawn (its attach counts).
  struct Shown {
    std::chrono::steady_clock::time_point at;
    uint64_t frame = 0;
  };
  std::unordered_map<std::string, Shown> shown_;
  std::unordered_map<uint64_t, std::string> sessions_by_backend_;
  uint64_t next_backend_id_ = 0;
  term_view::view::GlyphCache glyphs_;
  std::optional<std::string> keyboard_session_;  ///< the pane that last held the keyboard
  int keyboard_frame_ = -1;                      ///< the toolkit frame it held it in
};

}  // namespace tarnwick::terminal
