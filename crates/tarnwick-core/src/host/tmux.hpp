#pragma once
// Tarnwick's own tmux server (socket name "tarnwick"), and the user's default
// server for "legacy" sessions that were live there at start-up. The one
// place that runs tmux for local sessions: it builds every argument list,
// hands environment values over standard input, and turns failures into
// `TmuxError` values with English and Spanish texts.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <platform/process.hpp>

namespace tarnwick_core::tmux {

/// Which tmux server a session lives on.
enum class TmuxServer { Own, Legacy };

/// The answer of a has-session probe.
enum class SessionPresence { Present, Absent };

/// What one pane reports about its mouse and screen modes.
struct MouseProbe {
  bool alternate_on = false;
  bool mouse_any_flag = false;
  std::string pane_current_command;
  bool operator==(const MouseProbe&) const = default;
};

enum class TmuxErrorKind { NotFound, Io, LegacyLive, Failed, TooOld };

/// A failed tmux operation. `text()` is in the interface language.
struct TmuxError {
  TmuxErrorKind kind = TmuxErrorKind::Io;
  std::string detail;  ///< Io: the system error; LegacyLive: the session name; TooOld: the version reply
  std::string args;    ///< Failed: the tmux words joined with spaces, without "-L tarnwick"
  std::string status;  ///< Failed: "exit status: N" or "signal: N (SIG...)"
  std::string stderr;  ///< Failed: tmux's trimmed standard error
  std::string text() const;
  bool operator==(const TmuxError&) const = default;
};

/// The finished tmux process: exit code or signal, standard output and error.
using Finished = platform::process::Output;

/// The longest any one tmux call may take before it is killed (reported as `Io`).
inline constexpr std::chrono::milliseconds RUN_LIMIT{10'000};

/// The tmux program for the own server: the full path of an executable
/// regular file "tmux" beside the running executable, else "tmux" (computed once).
const std::string& own_program();

/// The same choice for a given executable folder (no caching).
std::string own_program_in(const std::filesystem::path& exe_dir);

/// "=" and the name: exactly that session.
std::string session_target(std::string_view name);
/// "=", the name and ":": the current pane of exactly that session.
std::string pane_target(std::string_view name);

/// The two tmux words of the status-bar setting: unset "-u" "status", yes "status" "on", no "status" "off".
std::pair<std::string, std::string> status_words(std::optional<bool> show_status);

/// Legacy if the name was live on the default server at start-up (and not forgotten), else Own.
TmuxServer server_for(std::string_view name);
/// Removes a name from the legacy set.
void forget_legacy(std::string_view name);
/// Fills the legacy set once per process from "ls -F #{session_name}" on the default server.
void init_legacy();

/// Start-up's own first calls on the servers (reading the legacy set,
/// ending the sessions an earlier run left), meant to run after the
/// window's first frame. From `hold_for_start` on, every other call, and
/// `server_for`, waits for `work`, which calls tmux freely itself. The first
/// thread to need it runs it: `run_start` (the start thread, once the first
/// frame is shown), or any tmux call that comes before, so no call waits
/// for a frame that never comes. Work that throws is logged and counts as
/// done.
void hold_for_start(std::function<void()> work);
/// Runs the held start work here unless another thread has; returns once it is done.
void run_start();
/// Adds every line of an "ls" reply that begins with "tarnwick-" to the legacy set.
void fill_legacy(std::string_view ls_output);

/// "-L" "tarnwick" in front of the words for the own server; the words alone for legacy.
std::vector<std::string> command_args(TmuxServer server, const std::vector<std::string>& words);

/// Runs tmux on a server (no "TMUX", effective PATH, empty stdin, RUN_LIMIT).
std::expected<Finished, TmuxError> run(TmuxServer server, const std::vector<std::string>& words);
/// `run`, with an unsuccessful exit turned into `Failed`.
std::expected<void, TmuxError> run_ok(TmuxServer server, const std::vector<std::string>& words);
/// The `Failed` value for words and a finished process.
TmuxError failed(const std::vector<std::string>& words, const Finished& finished);

/// Reads "tmux 3.2a" / "tmux next-3.4" into (major, minor); nothing when unreadable.
std::optional<std::pair<unsigned, unsigned>> parse_version(std::string_view reply);

/// Creates a detached session on the own server in `folder`, passing the
/// effective PATH with "-e" when there is one (needs tmux 3.2: `TooOld`).
/// A legacy name still live fails with `LegacyLive`.
std::expected<void, TmuxError> new_session(std::string_view name, const std::filesystem::path& folder);

/// Sets `key` in the session's environment to the first line of `value`. The
/// value travels only on tmux's standard input (as a "source-file -" command
/// line), never on a command line or in an error text.
std::expected<void, TmuxError> set_environment_from_stdin(std::string_view name, std::string_view key,
                                                          std::string_view value);

/// Removes `key` from the session's environment (for a secret the agent has read).
std::expected<void, TmuxError> unset_environment(std::string_view name, std::string_view key);

/// The tmux command line (for "source-file -") that sets `key` of `target` to
/// the first line of `value`, every byte outside a plain set written as an
/// octal escape inside double quotes.
std::string set_env_line(std::string_view target, std::string_view key, std::string_view value);

/// "sh" "-c" `IFS= read -r v; exec "$@" "$v"` "sh" and the words: a command
/// that appends one line of its standard input as the last argument.
std::vector<std::string> set_env_words(const std::vector<std::string>& words);

/// The tmux words that keep programs inside panes off the system clipboard:
/// their OSC 52 is ignored, and only tmux's own copies (copy mode,
/// "set-buffer -w") reach the attached terminal. Tarnwick's panes pass
/// those on, so every server they attach to carries this server option.
const std::vector<std::string>& clipboard_pin_words();

/// The program and arguments that attach a terminal to the session with the
/// mouse on and the status bar set; on the own server the clipboard pin is
/// applied first, the user's default server is left as it is (nothing is run).
struct AttachCommand {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const AttachCommand&) const = default;
};
AttachCommand attach_command(std::string_view name, std::optional<bool> show_status);

/// Types the text literally, then Enter.
std::expected<void, TmuxError> send_keys(std::string_view name, std::string_view text);
/// Types the text literally, waits 150 ms, then Enter.
std::expected<void, TmuxError> send_text_then_enter(std::string_view name, std::string_view text);
/// Sends one dialog key "1" to "9" literally, no Enter; anything else fails with `Io` before tmux runs.
std::expected<void, TmuxError> send_key(std::string_view name, std::string_view key);
/// Sends the Escape key.
std::expected<void, TmuxError> send_escape(std::string_view name);
/// Pastes the text as one (bracketed when asked) paste through a fresh buffer, waits 150 ms, then Enter.
std::expected<void, TmuxError> paste_text_then_enter(std::string_view name, std::string_view text);
/// The pane's visible text, untrimmed.
std::expected<std::string, TmuxError> capture_pane(std::string_view name);
/// Reads "#{alternate_on} #{mouse_any_flag} #{pane_current_command}" of the pane.
std::expected<MouseProbe, TmuxError> mouse_probe(std::string_view name);
/// Parses a mouse-probe reply (trailing white space already ignored); nothing for another shape.
std::optional<MouseProbe> parse_mouse_probe(std::string_view reply);

/// has-session on the given server; a missing server or session is `Absent`.
std::expected<SessionPresence, TmuxError> probe_session(TmuxServer server, std::string_view name);
/// Whether the session is live; every error answers no. A legacy name found absent is forgotten.
bool has_session(std::string_view name);
/// Classifies a has-session outcome; nothing when the error text is not recognised.
std::optional<SessionPresence> has_session_outcome(bool success, std::string_view stderr_trimmed);

/// The names of every session on the server, from one "list-sessions"; a
/// server that is not running has none.
std::expected<std::vector<std::string>, TmuxError> list_sessions(TmuxServer server);

/// One session's current pane, as one "list-panes -a" over the server reports it.
struct PaneModes {
  std::string session;
  MouseProbe probe;
  std::int64_t activity = 0;  ///< the second its window last showed output (0: not reported)
  bool operator==(const PaneModes&) const = default;
};

/// The modes of every session's current pane from one "list-panes -a"; a
/// server that is not running has none.
std::expected<std::vector<PaneModes>, TmuxError> list_pane_modes(TmuxServer server);

/// Reads `list_pane_modes`'s reply, lines "<window active><pane active>
/// <alternate> <mouse> <command>\t<session>[\t<window activity>]": the
/// current panes in reply order.
std::vector<PaneModes> parse_pane_modes(std::string_view reply);

/// Ends the session; a legacy name is forgotten after a successful kill.
std::expected<void, TmuxError> kill_session(std::string_view name);
/// Applies the status-bar setting to the session's pane.
std::expected<void, TmuxError> set_status(std::string_view name, std::optional<bool> show_status);

/// The status-bar job body: applies the setting to each live session; the
/// failures joined into "Could not apply the tmux bar: {}".
std::expected<void, std::string> apply_tmux_status(const std::vector<std::string>& names,
                                                   std::optional<bool> show_status);

}  // namespace tarnwick_core::tmux
