/*
 * Keeps one terminal pane per session and links it to the window. attach starts a program in a
 * backend, show draws it each frame and records when it was last drawn and whether it has the
 * keyboard, and release_out_of_view uses those records to close panes nobody looks at. Pastes,
 * dropped files and dictation are written to the pane as paste bytes that follow the modes it last
 * reported. An Enter after dictation waits in pending_submit until send_due_submit finds it due.
 */
#include <tarnwick_app/terminal/terminal.hpp>

#include <algorithm>

#include <imgui.h>

#include <fmt/format.h>

#include <tarnwick_core/agent/agent.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_core/lang/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <platform/lang.hpp>
#include <platform/window/wake.hpp>

namespace tarnwick::terminal {

namespace tv = term_view;
using platform::lang::tr;

namespace {

constexpr auto SUBMIT_DELAY = std::chrono::milliseconds(150);

std::string refused_text() {
  return std::string(tr("The terminal does not accept a paste with several lines or control characters: nothing was inserted.",
                          "La terminal no acepta un pegado con varias líneas o caracteres de control: no se insertó nada."));
}

// Code points of UTF-8 text; a broken sequence counts as one replacement character.
template <typename F>
void for_each_code_point(std::string_view s, F f) {
  // The lead byte gives the length and the following bytes add six bits each: C3 A9 becomes (3 <<
  // 6) | 0x29 = 0xE9, "é". A sequence cut off by the end of the text falls through to 0xFFFD and
  // moves on by one byte.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xfffd;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 0x6 && i + 1 < s.size()) {
      cp = ((c & 0x1f) << 6) | (s[i + 1] & 0x3f);
      n = 2;
    } else if ((c >> 4) == 0xe && i + 2 < s.size()) {
      cp = ((c & 0x0f) << 12) | ((s[i + 1] & 0x3f) << 6) | (s[i + 2] & 0x3f);
      n = 3;
    } else if ((c >> 3) == 0x1e && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3f) << 12) | ((s[i + 2] & 0x3f) << 6) | (s[i + 3] & 0x3f);
      n = 4;
    }
    f(cp);
    i += n;
  }
}

}  // namespace

// The variant only tells show when to rebuild the palette: 1 gives 0, 2 gives 1, and everything
// else shares 2.
uint8_t theme_variant_of(uint8_t app_theme) {
  if (app_theme == 1) return 0;
  if (app_theme == 2) return 1;
  return 2;
}

tv::theme::ColorPalette palette_from_app_theme() {
  auto colors = tarnwick::theme::terminal_palette();
  // Starts from the default palette, so colours the application's theme leaves out keep a usable
  // value.
  auto palette = tv::theme::ColorPalette::default_palette();
  palette.foreground = std::string(colors.foreground);
  palette.background = std::string(colors.background);
  if (colors.ansi) {
    // The position in this array is the ANSI colour number, 0 to 7 normal and 8 to 15 bright, so
    // the order must not change.
    std::string* slots[16] = {&palette.black, &palette.red, &palette.green, &palette.yellow,
                              &palette.blue, &palette.magenta, &palette.cyan, &palette.white,
                              &palette.bright_black, &palette.bright_red, &palette.bright_green,
                              &palette.bright_yellow, &palette.bright_blue, &palette.bright_magenta,
                              &palette.bright_cyan, &palette.bright_white};
    for (size_t i = 0; i < 16; ++i) *slots[i] = std::string((*colors.ansi)[i]);
  }
  if (colors.dim_foreground) palette.dim_foreground = std::string(*colors.dim_foreground);
  return palette;
}

std::optional<std::string> paste_refusal(std::string_view pasted, bool bracketed) {
  // With bracketed paste the program can tell pasted text from typed keys, so line breaks are let
  // through.
  if (bracketed) return std::nullopt;
  bool refused = false;
  for_each_code_point(pasted, [&](uint32_t cp) {
    // Refuses the control ranges apart from tab (9), so line feed (10) and escape (27) are caught.
    // Testing code points rather than bytes matters: "É" is C3 89, whose second byte would fall in
    // 127 to 159, while its code point 201 passes.
    if ((cp < 32 && cp != 9) || (cp >= 127 && cp <= 159)) refused = true;
  });
  if (!refused) return std::nullopt;
  return refused_text();
}

Terminals::Terminals()
    : events_(platform::channel::make_channel<tv::backend::EventPair>()) {
  theme = tv::theme::TerminalTheme::from_palette(tv::theme::ColorPalette::default_palette());
}

Terminals::~Terminals() = default;

std::expected<void, std::string> Terminals::attach(const std::string& session_id, const std::string& program,
                                                   const std::vector<std::string>& args, bool local_selection) {
  // Each attach takes a new id, even one that fails, so an id never passes to a later pane.
  // send_due_submit relies on this.
  uint64_t id = next_backend_id_++;
  tv::backend::BackendOptions options;
  options.program = "/usr/bin/env";
  // TMUX is removed from the environment because a tmux client refuses to start inside another
  // session when it is set.
  options.args = {"-u", "TMUX", "TERM=xterm-256color", "COLORTERM=truecolor", program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.local_selection = local_selection;
  // The program is a tmux client, and its server ignores the OSC 52 of the
  // programs in its panes (set-clipboard external); what still arrives is
  // tmux's own copy (copy mode, "set-buffer -w"), which goes to the clipboard.
  options.allow_clipboard_store = true;
  auto created = tv::backend::TerminalBackend::create(id, platform::window::wake::request, events_, std::move(options));
  // Nothing has been stored yet, so a failed start leaves the session's older pane in place.
  if (!created) return std::unexpected(created.error());
  sessions_by_backend_[id] = session_id;
  backends_[session_id] = std::move(*created);  // an older pane of the session closes here
  // Attached counts as just drawn: a pane opened for a session left meanwhile
  // is one of the warm ones.
  shown_[session_id] = Shown{std::chrono::steady_clock::now(), 0};
  return {};
}

std::vector<std::string> Terminals::release_out_of_view(std::chrono::steady_clock::time_point now,
                                                        uint64_t frame_number, std::size_t warm,
                                                        std::chrono::steady_clock::duration idle,
                                                        const std::function<bool(const std::string&)>& keep) {
  // The panes out of view, most recently drawn first.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> unseen;
  for (const auto& [session_id, backend] : backends_) {
    auto it = shown_.find(session_id);
    const Shown shown = it == shown_.end() ? Shown{now, 0} : it->second;
    // Already drawn in this frame, so it is in view; this needs the same frame number that show
    // was given.
    if (shown.frame == frame_number) continue;
    // Panes with the focus, with an Enter still to come, or that the caller wants kept are passed
    // over and do not use up a warm place.
    if (session_id == focused_session || session_id == keyboard_session_) continue;
    if (pending_submit && pending_submit->session_id == session_id) continue;
    if (keep && keep(session_id)) continue;
    unseen.emplace_back(shown.at, session_id);
  }
  std::sort(unseen.begin(), unseen.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> released;
  // With warm 2 and an idle limit of 10 minutes, panes last drawn 1, 5 and 12 minutes ago lose
  // only the third. With warm 3 it still goes, because 12 is over the limit.
  for (std::size_t i = 0; i < unseen.size(); ++i)
    if (i >= warm || now - unseen[i].first > idle) released.push_back(unseen[i].second);
  // Done after the loop over backends_, because detach erases from that map.
  for (const std::string& session_id : released) detach(session_id);
  return released;
}

// The pointer is borrowed and ends with the pane, on detach or when the session is attached again,
// so look it up anew instead of keeping it.
tv::backend::TerminalBackend* Terminals::backend(const std::string& session_id) {
  auto it = backends_.find(session_id);
  return it == backends_.end() ? nullptr : it->second.get();
}

std::optional<std::string> Terminals::session_of(uint64_t backend_id) const {
  auto it = sessions_by_backend_.find(backend_id);
  if (it == sessions_by_backend_.end()) return std::nullopt;
  return it->second;
}

void Terminals::show(const std::string& session_id, bool focused, const ShowFrame& frame) {
  // 1. Theme follows the application's.
  uint8_t variant = theme_variant_of(tarnwick::theme::current_byte());
  if (variant != theme_variant) {
    theme_variant = variant;
    theme = tv::theme::TerminalTheme::from_palette(palette_from_app_theme());
  }
  // 2. Focus permission.
  bool allowed = focused && (!frame.modal_open || frame.drawn_in_top_modal);
  // 3. The pane.
  tv::backend::TerminalBackend* be = backend(session_id);
  if (!be) return;
  // This stamp is what keeps the pane from being released in this frame and ranks it among the
  // warm ones later.
  shown_[session_id] = Shown{std::chrono::steady_clock::now(), frame.frame_number};
  // 4. Dropped files, then focus.
  bool take_focus = false;
  if (allowed) {
    // Drops are ignored while any modal is open, even for a pane drawn inside that modal.
    if (!frame.modal_open) {
      std::vector<std::filesystem::path> paths;
      for (const auto& p : frame.dropped_paths) {
        if (p) paths.emplace_back(*p);
      }
      if (!paths.empty()) {
        auto dropped = tarnwick_core::agent::dropped_text(paths);
        for (const auto& refused : dropped.refused) {
          app_log::error(fmt::format("Dropped path with control characters: {:?}", refused.string()));
        }
        if (!dropped.text.empty()) {
          be->process_command(tv::backend::command::Write{tv::input::paste_bytes(dropped.text, be->last_content().modes)});
        }
      }
    }
    // A text field that has the keyboard takes the keys alone.
    if (!keyboard_blocked && !ImGui::GetIO().WantTextInput) {
      focused_session = session_id;
      take_focus = true;
    }
  }
  // 5-6. The widget.
  tv::view::TerminalView view = tv::view::TerminalView::make(*be);
  view.theme = theme;
  view.font = font;
  ImVec2 avail = ImGui::GetContentRegionAvail();
  view.width = avail.x;
  view.height = avail.y;
  view.has_focus = take_focus;
  tv::view::Response response = view.ui(glyphs_);
  drawn_at[session_id] = response.rect;
  // Stamped with ImGui's own frame count, which keyboard_session compares against, not with
  // frame.frame_number.
  if (response.has_focus) {
    keyboard_session_ = session_id;
    keyboard_frame_ = ImGui::GetFrameCount();
  }
  // 7. A pending Ctrl+V for an image paste.
  if (pending_ctrl_v) {
    // The key waits for a pane that has the focus, but not for long: asked for in frame 100, it
    // can go out in 100 or 101 and is dropped at 102.
    if (frame.frame_number >= *pending_ctrl_v + 2) {
      pending_ctrl_v.reset();
    } else if (response.has_focus && frame.first_pass) {
      be->process_command(tv::backend::command::Write{std::string(1, '\x16')});
      pending_ctrl_v.reset();
    }
  }
  // 8. The file path of an opened link.
  if (auto path = be->take_pending_path()) {
    // Replaced or cleared by each call that draws a pane, so the caller has to read it before the
    // next one.
    open_request = OpenRequest{session_id, *path};
  } else {
    open_request.reset();
  }
}

std::expected<void, std::string> Terminals::paste(const std::string& session_id, std::string_view pasted) {
  tv::backend::TerminalBackend* be = backend(session_id);
  if (!be) return std::unexpected(std::string(tr("The session terminal is not open.", "La terminal de la sesión no está abierta.")));
  auto modes = be->last_content().modes;
  // Checked before anything is written, so a refused paste leaves the terminal untouched.
  if (auto refusal = paste_refusal(pasted, modes.has(tv::Mode::BracketedPaste))) return std::unexpected(*refusal);
  be->process_command(tv::backend::command::Write{tv::input::paste_bytes(pasted, modes)});
  return {};
}

bool Terminals::paste_clipboard(const std::string& session_id, std::string_view text) {
  tv::backend::TerminalBackend* be = backend(session_id);
  if (!be) return false;
  be->process_command(tv::backend::command::Write{tv::input::paste_bytes(text, be->last_content().modes)});
  return true;
}

std::string Terminals::selection(const std::string& session_id) {
  tv::backend::TerminalBackend* be = backend(session_id);
  return be ? be->selectable_content() : std::string();
}

std::optional<std::string> Terminals::keyboard_session() const {
  if (!keyboard_session_ || !backends_.contains(*keyboard_session_)) return std::nullopt;
  // The answer also holds for one frame after the last stamp, so it can be asked before the pane
  // is drawn again: stamped at 50, it is valid at 51 and gone at 52.
  if (keyboard_frame_ + 1 < ImGui::GetFrameCount()) return std::nullopt;
  return keyboard_session_;
}

void Terminals::detach(const std::string& session_id) {
  backends_.erase(session_id);
  shown_.erase(session_id);
  drawn_at.erase(session_id);
  // Goes through the whole map because a session attached more than once has several backend ids
  // leading to it.
  std::erase_if(sessions_by_backend_, [&](const auto& entry) { return entry.second == session_id; });
}

bool Terminals::insert_dictation(const std::string& session_id, tarnwick_core::model::Agent agent,
                                 std::string_view dictated, bool submit, std::chrono::steady_clock::time_point now) {
  tv::backend::TerminalBackend* be = backend(session_id);
  if (!be) return false;
  // Dictation of nothing but white space, or none at all, is not inserted and leaves a waiting
  // Enter as it is.
  if (dictated.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return false;
  auto modes = be->last_content().modes;
  if (auto refusal = paste_refusal(dictated, modes.has(tv::Mode::BracketedPaste))) {
    app_log::error(*refusal);
    return false;
  }
  be->process_command(tv::backend::command::Write{tv::input::paste_bytes(dictated, modes)});
  // A shell never gets the Enter, so dictated text is not run as a command by itself. The
  // backend's id is kept to tell this pane from a later one of the same session.
  if (submit && agent != tarnwick_core::model::Agent::Shell) {
    pending_submit = PendingSubmit{session_id, now + SUBMIT_DELAY, be->id()};
  } else {
    // An Enter still waiting from an earlier dictation must not submit this text.
    pending_submit.reset();
  }
  return true;
}

void Terminals::send_due_submit(std::chrono::steady_clock::time_point now) {
  if (!pending_submit || now < pending_submit->due) return;
  // Copied and cleared before writing, so the Enter goes out at most once, even when the pane is
  // gone.
  PendingSubmit submit = *pending_submit;
  pending_submit.reset();
  tv::backend::TerminalBackend* be = backend(submit.session_id);
  // If the session was attached again during the 150 ms, the ids differ and the new pane does not
  // receive an Enter meant for the old one.
  if (be && be->id() == submit.backend_id) be->process_command(tv::backend::command::Write{"\r"});
}

}  // namespace tarnwick::terminal
