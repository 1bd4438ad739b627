/*
 * Drives tmux on this machine, one process per command, on Tarnwick's own server or on the default
 * one, where the sessions named in `LEGACY` live. Most operations ask `server_for` which server
 * holds the name, build the process with `tmux_command`, and pass it to `run_command`, which first
 * waits for held start-up work. Presence and list calls may skip the process when a socket learned
 * from an earlier reply shows that no server runs. The legacy names, the start-up gate and the
 * learned sockets are shared between threads, each under its own mutex. `hold_for_start` has to
 * come before the calls it should hold back.
 */
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/host/tmux_owner.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <tarnwick_core/lang/agent_text.hpp>
#include <tarnwick_core/host/host.hpp>
#include <tarnwick_core/store/applog.hpp>
#include <platform/environment.hpp>
#include <platform/lang.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::tmux {

namespace fs = std::filesystem;
using platform::lang::tr;

namespace {

// Held only around access to the set and never while a tmux process runs.
std::mutex legacy_lock;
// `std::less<>` allows a lookup by string_view without building a string.
std::set<std::string, std::less<>> LEGACY;  // guarded by legacy_lock; only shrinks after init

const std::vector<std::string> OWN_PREFIX = {"-L", "tarnwick"};

// Start-up's first calls (`hold_for_start`): while they are to come, every
// other call waits for them. The first thread to need them runs them, the
// start thread after the first frame or any call before it, so a call never
// waits for work nobody is going to do; the others wait while it runs.
enum class Start { Free, Held, Running };
std::mutex start_lock;
std::condition_variable start_done;
Start start_state = Start::Free;        // guarded by start_lock
std::function<void()> start_work;       // guarded by start_lock; set while Held
thread_local bool in_start_work = false;  // this thread runs them

// Called without `start_lock`. Whatever the work throws is caught, so the state always returns to
// Free; otherwise the waiting threads would never wake.
void perform_start(const std::function<void()>& work) {
  // Lets the tmux calls made by the work itself through `await_start`. Without the flag this
  // thread would wait for its own end.
  in_start_work = true;
  std::string failure;
  try {
    work();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown error";
  }
  in_start_work = false;
  {
    // The state changes under the lock so that a waiter cannot check it, miss the change and then
    // sleep through the notification.
    std::lock_guard guard(start_lock);
    start_state = Start::Free;
  }
  start_done.notify_all();
  // Whatever the start work left undone, tmux calls go on without it.
  if (!failure.empty())
    (void)applog::log(applog::Level::Error, fmt::format("Start-up's tmux work failed: {}", failure));
}

// Held: this thread takes the work and runs it. Running: it waits for the thread that does. Free:
// the wait at the end returns at once.
void await_start() {
  if (in_start_work) return;
  std::unique_lock lock(start_lock);
  if (start_state == Start::Held) {
    // Set before the lock is released, so only one thread can take the work.
    start_state = Start::Running;
    std::function<void()> work = std::move(start_work);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    start_work = nullptr;
    // `perform_start` takes this lock again at its end, and would deadlock if it were still held.
    lock.unlock();
    perform_start(work);
    return;
  }
  start_done.wait(lock, [] { return start_state == Start::Free; });
}

// For error texts only: words that hold spaces are not quoted.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string program_for(TmuxServer server) { return server == TmuxServer::Legacy ? "tmux" : own_program(); }

TmuxError io_error(std::string detail) { return TmuxError{TmuxErrorKind::Io, std::move(detail), {}, {}, {}}; }

// A missing program gets its own kind, so the user reads that tmux is not in PATH and not a bare
// system error.
TmuxError start_error(const platform::process::Error& e) {
  if (e.kind == platform::process::ErrorKind::NotFound) return TmuxError{TmuxErrorKind::NotFound, {}, {}, {}, {}};
  if (e.kind == platform::process::ErrorKind::TimedOut) return io_error(e.text());
  return io_error(e.detail);
}

// A tmux command as `run` makes it: program, server prefix, effective PATH, no TMUX.
platform::process::Command tmux_command(TmuxServer server, const std::vector<std::string>& words) {
  auto c = host::command(program_for(server));
  for (auto& w : command_args(server, words)) c.argv.push_back(std::move(w));
  // Inside a tmux pane TMUX names the surrounding server, and a call without "-L" would go there.
  // Unset, a Legacy call reaches the default socket even when Tarnwick was started in a pane.
  c.env_unset.push_back("TMUX");
  c.timeout = RUN_LIMIT;
  return c;
}

// The tmux processes of this file all start here, which keeps the start-up wait in one place. A
// failing exit status is returned as a value; the caller must check `ok()`.
std::expected<Finished, TmuxError> run_command(const platform::process::Command& c) {
  await_start();
  auto out = platform::process::run(c);
  if (!out) return std::unexpected(start_error(out.error()));
  return *out;
}

// Characters with a meaning to tmux's parser, such as the dollar sign, semicolon, quotes,
// backslash and "#", are left out of the list and so get escaped, as do all bytes above 127.
bool plain_byte(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
         std::string_view("-_./:=@,+% ").find(static_cast<char>(b)) != std::string_view::npos;
}

// One argument of tmux's command language: double quotes, every byte that is
// not plainly safe as a three-digit octal escape (NUL cannot be passed).
std::string tmux_quote(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    // char may be signed, and a negative number would not give three octal digits. "$" becomes
    // \044, and the two bytes of "é" become \303\251.
    auto b = static_cast<unsigned char>(ch);
    if (b == 0) continue;
    if (plain_byte(b)) out += ch;
    else out += fmt::format("\\{:03o}", b);
  }
  out += '"';
  return out;
}

// False for an empty string, so `parse_version` never hands one to stoul.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

void pause_150ms() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

}  // namespace

std::string TmuxError::text() const {
  switch (kind) {
    case TmuxErrorKind::NotFound: return std::string(tr("tmux is not in PATH", "tmux no está en PATH"));
    case TmuxErrorKind::Io: return fmt::format(fmt::runtime(tr("could not run tmux: {}", "no se pudo ejecutar tmux: {}")), detail);
    case TmuxErrorKind::LegacyLive:
      return fmt::format(fmt::runtime(tr("session {} is still live on the default tmux socket",
                                         "la sesión {} sigue viva en el socket por defecto de tmux")),
                         detail);
    case TmuxErrorKind::Failed:
      return fmt::format(fmt::runtime(tr("tmux {} failed ({}): {}", "tmux {} falló ({}): {}")), args, status, stderr);
    case TmuxErrorKind::TooOld:
      return fmt::format(
          fmt::runtime(tr("Tarnwick needs tmux 3.2 or newer to pass the updated PATH to a new session; found {}. "
                          "Restarting Tarnwick also fixes it.",
                          "Tarnwick necesita tmux 3.2 o más nuevo para pasar el PATH actualizado a una sesión nueva; "
                          "se encontró {}. Reiniciar Tarnwick también lo resuelve.")),
          detail);
  }
  return {};
}

std::string own_program_in(const fs::path& exe_dir) {
  auto candidate = exe_dir / "tmux";
  struct stat st {};
  // stat follows links, so a link to a program counts, while a folder named tmux does not. Any one
  // of the three execute bits is enough.
  if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
    return platform::utf8::lossy(candidate.string());
  return "tmux";
}

const std::string& own_program() {
  // Worked out once, on first use; a tmux added or removed beside the executable later is not
  // noticed.
  static const std::string PROGRAM = [] {
    std::error_code ec;
    // The link names the running executable. If it cannot be read, the bare name is used and PATH
    // decides.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tmux") : own_program_in(exe.parent_path());
  }();
  return PROGRAM;
}

// "=" asks tmux for exactly this name; without it a prefix would match too, and a command for
// "a-1" could reach "a-10".
std::string session_target(std::string_view name) { return "=" + std::string(name); }
// The colon ends the session part, so the target is the current window and active pane of that
// session, for commands that take a window or pane.
std::string pane_target(std::string_view name) { return "=" + std::string(name) + ":"; }

std::pair<std::string, std::string> status_words(std::optional<bool> show) {
  // No choice removes the session's own setting, so the global one applies again; true gives
  // "status on".
  if (!show) return {"-u", "status"};
  return {"status", *show ? "on" : "off"};
}

TmuxServer server_for(std::string_view name) {
  // Waits before reading the set, so names added by the start work are seen. The wait comes before
  // the lock, because that work may need `legacy_lock` itself.
  await_start();
  std::lock_guard guard(legacy_lock);
  return LEGACY.contains(name) ? TmuxServer::Legacy : TmuxServer::Own;
}

// From here on `server_for` sends the name to the own server. A name that is not in the set is
// ignored.
void forget_legacy(std::string_view name) {
  std::lock_guard guard(legacy_lock);
  if (auto it = LEGACY.find(name); it != LEGACY.end()) LEGACY.erase(it);
}

void fill_legacy(std::string_view output) {
  std::string text = platform::utf8::lossy(output);
  std::lock_guard guard(legacy_lock);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Other sessions on the default server are the user's own: from "tarnwick-7\nwork\n" only
    // "tarnwick-7" is kept.
    if (line.starts_with("tarnwick-")) LEGACY.insert(line);
    start = end + 1;
  }
}

void init_legacy() {
  static std::once_flag ONCE;
  // Runs once per process. When the list fails, as it does with no default server, the set stays
  // empty and is not asked for again.
  std::call_once(ONCE, [] {
    auto out = run(TmuxServer::Legacy, {"ls", "-F", "#{session_name}"});
    if (out && out->ok()) fill_legacy(out->out);
  });
}

// Calls that are already past the gate are not held back, so this belongs before the first tmux
// call.
void hold_for_start(std::function<void()> work) {
  std::lock_guard guard(start_lock);
  start_work = std::move(work);
  start_state = Start::Held;
}

// Does the held work on this thread, waits if another thread is doing it, and returns at once when
// there is none.
void run_start() { await_start(); }

// For the own server {"ls"} becomes "-L tarnwick ls"; for Legacy the words stay as they are and
// tmux uses its default socket.
std::vector<std::string> command_args(TmuxServer server, const std::vector<std::string>& words) {
  std::vector<std::string> args;
  if (server == TmuxServer::Own) args = OWN_PREFIX;
  args.insert(args.end(), words.begin(), words.end());
  return args;
}

std::expected<Finished, TmuxError> run(TmuxServer server, const std::vector<std::string>& words) {
  return run_command(tmux_command(server, words));
}

// The words are the bare ones, without the server prefix.
TmuxError failed(const std::vector<std::string>& words, const Finished& f) {
  return TmuxError{TmuxErrorKind::Failed, {}, join(words), host::status_text(f.exit_code, f.signal),
                   std::string(agent_text::trim(platform::utf8::lossy(f.err)))};
}

std::expected<void, TmuxError> run_ok(TmuxServer server, const std::vector<std::string>& words) {
  auto out = run(server, words);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) return std::unexpected(failed(words, *out));
  return {};
}

// "tmux 3.3a" gives {3, 3} and "tmux next-3.4" gives {3, 4}. "tmux master" has no dot and gives
// nothing, which callers must take as unknown, not as old.
std::optional<std::pair<unsigned, unsigned>> parse_version(std::string_view reply) {
  if (!reply.starts_with("tmux ")) return std::nullopt;
  auto rest = reply.substr(5);
  if (rest.starts_with("next-")) rest.remove_prefix(5);
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto major = rest.substr(0, dot);
  auto tail = rest.substr(dot + 1);
  size_t digits = 0;
  while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
  auto minor = tail.substr(0, digits);
  // Only lower-case letters may follow the minor number, so "3.5-rc" is not read as a version.
  for (char c : tail.substr(digits))
    if (c < 'a' || c > 'z') return std::nullopt;
  // Nine digits are at most 999999999, which fits an unsigned int, so stoul cannot throw and the
  // cast loses nothing.
  if (!is_digits(major) || !is_digits(minor) || major.size() > 9 || minor.size() > 9) return std::nullopt;
  return std::pair{static_cast<unsigned>(std::stoul(std::string(major))),
                   static_cast<unsigned>(std::stoul(std::string(minor)))};
}

namespace {

// `new_session` with `more` tmux words run in the same call after it.
std::expected<void, TmuxError> new_session_then(std::string_view name, const fs::path& folder,
                                                const std::vector<std::string>& more);

}  // namespace

std::expected<void, TmuxError> new_session(std::string_view name, const fs::path& folder) {
  return new_session_then(name, folder, {});
}

// Marks the session with its state folder in the same tmux call that creates it. `reap_unrecorded`
// compares this mark as text, so both must turn the path into a string in the same way.
std::expected<void, TmuxError> new_session_for(std::string_view name, const fs::path& folder, const fs::path& state_dir) {
  return new_session_then(name, folder,
                          {";", "set-option", "-t", pane_target(name), std::string(STATE_OPTION),
                           platform::utf8::lossy(state_dir.string())});
}

namespace {

std::expected<void, TmuxError> new_session_then(std::string_view name, const fs::path& folder,
                                                const std::vector<std::string>& more) {
  // A live session on the default server blocks the name; otherwise two sessions would share it on
  // two servers and later calls would reach only one. If the probe fails, nothing is created.
  if (server_for(name) == TmuxServer::Legacy) {
    auto presence = probe_session(TmuxServer::Legacy, name);
    if (!presence) return std::unexpected(presence.error());
    if (*presence == SessionPresence::Present)
      return std::unexpected(TmuxError{TmuxErrorKind::LegacyLive, std::string(name), {}, {}, {}});
  }
  // Only after the check above: the name now belongs to the own server, and later calls must look
  // there.
  forget_legacy(name);
  std::vector<std::string> words = {"new-session", "-d", "-s", std::string(name), "-c",
                                    platform::utf8::lossy(folder.string())};
  // A server that already runs gives new sessions its own older environment, so the changed PATH
  // has to travel with "-e". new-session takes that option from tmux 3.2 on, hence the version
  // check first.
  if (auto path = host::effective_path()) {
    auto c = host::command(own_program());
    c.argv.push_back("-V");
    c.timeout = RUN_LIMIT;
    auto out = run_command(c);
    if (!out) return std::unexpected(out.error());
    if (!out->ok()) return std::unexpected(failed({"-V"}, *out));
    std::string reply(agent_text::trim(platform::utf8::lossy(out->out)));
    // 2.9 and 3.1 are refused and 3.2 passes. A version that cannot be read is let through, and
    // tmux itself then accepts or refuses the option.
    if (auto v = parse_version(reply); v && (v->first < 3 || (v->first == 3 && v->second < 2)))
      return std::unexpected(TmuxError{TmuxErrorKind::TooOld, reply, {}, {}, {}});
    words.push_back("-e");
    words.push_back("PATH=" + *path);
  }
  // The same call pins the clipboard, so no program of the new session runs
  // while the server still takes its OSC 52 (the user's tmux.conf may turn it
  // on). A failure names the new-session words only.
  std::vector<std::string> call = words;
  // A ";" as an argument of its own separates tmux commands. `more` must bring its own leading ";"
  // or be empty.
  call.push_back(";");
  call.insert(call.end(), clipboard_pin_words().begin(), clipboard_pin_words().end());
  call.insert(call.end(), more.begin(), more.end());
  // A server whose last session was just closed exits a few milliseconds
  // later; a new session asked of it meanwhile fails with "server exited
  // unexpectedly" and leaves nothing behind (a switch of agent closes and
  // reopens one name). Asking again starts a fresh server.
  constexpr int ATTEMPTS = 5;
  for (int attempt = 1;; ++attempt) {
    auto out = run(TmuxServer::Own, call);
    if (!out) return std::unexpected(out.error());
    if (out->ok()) return {};
    // Any other failure, such as a duplicate name, is returned at once, as is the fifth one in a
    // row.
    if (attempt == ATTEMPTS || out->err.find("server exited unexpectedly") == std::string::npos) {
      return std::unexpected(failed(words, *out));
    }
    // The waits grow to 10, 20, 30 and 40 ms, so the retries add at most 100 ms of sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
  }
}

}  // namespace

// Makes one line of tmux's command language. Each part is quoted because tmux parses the line:
// target "=s", key "K" and value "x$y" give set-environment -t "=s" "K" "x\044y". A value of
// several lines is cut at the first newline.
std::string set_env_line(std::string_view target, std::string_view key, std::string_view value) {
  auto first_line = value.substr(0, value.find('\n'));
  return "set-environment -t " + tmux_quote(target) + " " + tmux_quote(key) + " " + tmux_quote(first_line) + "\n";
}

std::vector<std::string> set_env_words(const std::vector<std::string>& words) {
  // The second "sh" fills $0, so all the given words land in "$@". An empty IFS keeps blanks at
  // the ends of the line, "-r" keeps backslashes, and exec replaces the shell with the command.
  std::vector<std::string> out = {"sh", "-c", "IFS= read -r v; exec \"$@\" \"$v\"", "sh"};
  out.insert(out.end(), words.begin(), words.end());
  return out;
}

std::expected<void, TmuxError> set_environment_from_stdin(std::string_view name, std::string_view key,
                                                          std::string_view value) {
  const auto server = server_for(name);
  // Stands in error texts in place of "source-file -", and leaves the value out.
  const std::vector<std::string> label = {"set-environment", "-t", session_target(name), std::string(key)};
  auto c = tmux_command(server, {"source-file", "-"});
  // On standard input the value does not show in the argument list of the process.
  c.stdin_data = set_env_line(session_target(name), key, value);
  auto out = run_command(c);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) {
    auto error = failed(label, *out);
    // tmux does not echo values, but an error text must never carry one.
    auto first_line = value.substr(0, value.find('\n'));
    // An empty first line would be found in any text and hide each error, hence the first test.
    if (!first_line.empty() && error.stderr.find(first_line) != std::string::npos) error.stderr = "[hidden]";
    return std::unexpected(error);
  }
  return {};
}

std::expected<void, TmuxError> unset_environment(std::string_view name, std::string_view key) {
  return run_ok(server_for(name), {"set-environment", "-u", "-t", session_target(name), std::string(key)});
}

const std::vector<std::string>& clipboard_pin_words() {
  // One static list, because callers take begin() and end() from two separate calls and both must
  // belong to the same object. "external" lets tmux itself set the terminal's clipboard but
  // ignores programs in the panes that try to.
  static const std::vector<std::string> WORDS = {"set-option", "-s", "set-clipboard", "external"};
  return WORDS;
}

// Only builds the command; the caller starts it in a terminal.
AttachCommand attach_command(std::string_view name, std::optional<bool> show) {
  const auto server = server_for(name);
  auto [w1, w2] = status_words(show);
  // The client tells tmux it draws 24-bit colour: tmux 3.3 does not read
  // COLORTERM and xterm-256color has no RGB capability, so without it every
  // colour a program sends reaches the pane as the nearest of 256.
  std::vector<std::string> words = {"-u", "-T", "RGB"};
  // "-s" changes an option of the whole server, and the default server may hold the user's other
  // sessions, so Legacy is left alone.
  if (server == TmuxServer::Own) {
    // A server started by an older Tarnwick, or one whose configuration
    // turned the clipboard on, is pinned again before the pane attaches.
    words.insert(words.end(), clipboard_pin_words().begin(), clipboard_pin_words().end());
    words.push_back(";");
  }
  // tmux runs these in order, so mouse and status bar are set before the client attaches.
  const std::vector<std::string> rest = {"set-option", "-t", pane_target(name), "mouse", "on", ";",
                                         "set-option", "-t", pane_target(name), w1, w2, ";",
                                         "attach", "-t", session_target(name)};
  words.insert(words.end(), rest.begin(), rest.end());
  return AttachCommand{program_for(server), command_args(server, words)};
}

namespace {

std::expected<void, TmuxError> type_then_enter(std::string_view name, std::string_view text, bool pause) {
  const auto server = server_for(name);
  // With "-l" the text is typed as it stands, so Enter needs a second call without it; "--" allows
  // a text that begins with a dash.
  auto sent = run_ok(server, {"send-keys", "-t", pane_target(name), "-l", "--", std::string(text)});
  if (!sent) return sent;
  // With the pause, text and Enter reach the program 150 ms apart and not in one burst.
  if (pause) pause_150ms();
  return run_ok(server, {"send-keys", "-t", pane_target(name), "Enter"});
}

}  // namespace

std::expected<void, TmuxError> send_keys(std::string_view name, std::string_view text) {
  return type_then_enter(name, text, false);
}

std::expected<void, TmuxError> send_text_then_enter(std::string_view name, std::string_view text) {
  return type_then_enter(name, text, true);
}

std::expected<void, TmuxError> send_key(std::string_view name, std::string_view key) {
  // The size is tested first, so an empty key is never indexed. "0" and "10" are both refused, and
  // nothing is sent.
  if (key.size() != 1 || key[0] < '1' || key[0] > '9')
    return std::unexpected(io_error("a dialog key is one digit from 1 to 9"));
  return run_ok(server_for(name), {"send-keys", "-t", pane_target(name), "-l", "--", std::string(key)});
}

std::expected<void, TmuxError> send_escape(std::string_view name) {
  // Without "-l", so tmux reads the word as the name of a key.
  return run_ok(server_for(name), {"send-keys", "-t", pane_target(name), "Escape"});
}

std::expected<void, TmuxError> paste_text_then_enter(std::string_view name, std::string_view text) {
  const auto server = server_for(name);
  // Paste buffers belong to the server and not to a session, so a fresh name keeps two pastes at
  // once from overwriting each other.
  const std::string buffer = "tarnwick-chat-" + agent_text::format_uuid_simple(agent_text::new_uuid_v4());
  const std::vector<std::string> load = {"load-buffer", "-b", buffer, "-"};
  auto c = tmux_command(server, load);
  // load-buffer reads the text from standard input ("-"), so its length is not bound by the limit
  // on command arguments.
  c.stdin_data = std::string(text);
  auto loaded = run_command(c);
  if (!loaded) return std::unexpected(loaded.error());
  if (!loaded->ok()) return std::unexpected(failed(load, *loaded));
  // "-p" puts paste brackets around the text if the program in the pane asked for them, so it can
  // tell pasted newlines from Enter. "-d" deletes the buffer after the paste.
  auto pasted = run_ok(server, {"paste-buffer", "-p", "-d", "-b", buffer, "-t", pane_target(name)});
  // After a failed paste the buffer may still be there. It is removed here, and the result of that
  // is ignored so that the caller gets the paste's own error.
  if (!pasted) {
    (void)run(server, {"delete-buffer", "-b", buffer});
    return pasted;
  }
  pause_150ms();
  return run_ok(server, {"send-keys", "-t", pane_target(name), "Enter"});
}

std::expected<std::string, TmuxError> capture_pane(std::string_view name) {
  // "-p" prints to standard output; with no start line given, only the visible part of the pane is
  // taken, not its history.
  const std::vector<std::string> words = {"capture-pane", "-p", "-t", pane_target(name)};
  auto out = run(server_for(name), words);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) return std::unexpected(failed(words, *out));
  return platform::utf8::lossy(out->out);
}

std::optional<MouseProbe> parse_mouse_probe(std::string_view r) {
  // "1 0 vim" gives true, false and "vim". At least five bytes are needed, so "1 0 " without a
  // command is refused.
  if (r.size() < 5 || (r[0] != '0' && r[0] != '1') || r[1] != ' ' || (r[2] != '0' && r[2] != '1') || r[3] != ' ')
    return std::nullopt;
  return MouseProbe{r[0] == '1', r[2] == '1', std::string(r.substr(4))};
}

std::expected<MouseProbe, TmuxError> mouse_probe(std::string_view name) {
  const std::vector<std::string> words = {"display-message", "-p", "-t", pane_target(name),
                                          "#{alternate_on} #{mouse_any_flag} #{pane_current_command}"};
  auto out = run(server_for(name), words);
  if (!out) return std::unexpected(out.error());
  if (!out->ok()) return std::unexpected(failed(words, *out));
  std::string reply(agent_text::trim_end(platform::utf8::lossy(out->out)));
  if (auto probe = parse_mouse_probe(reply)) return *probe;
  // tmux succeeded but the reply has another form, so the reply itself goes where standard error
  // usually stands.
  return std::unexpected(TmuxError{TmuxErrorKind::Failed, {}, join(words),
                                   host::status_text(out->exit_code, out->signal), reply});
}

namespace {

// Where each server's socket is, as tmux itself named it when it answered
// that no server runs there, with the TMUX_TMPDIR it was named under (tmux
// places its sockets below that folder).
struct NamedSocket {
  std::optional<std::string> tmpdir;
  std::string path;
};
std::mutex socket_lock;
std::optional<NamedSocket> named_sockets[2];  // guarded by socket_lock; Own, then Legacy

// Returns a reference into the shared array, so the caller must hold `socket_lock` for as long as
// it uses it.
std::optional<NamedSocket>& named_socket(TmuxServer server) { return named_sockets[server == TmuxServer::Own ? 0 : 1]; }

// The socket a "no server" reply names.
std::optional<std::string> socket_of_reply(std::string_view text) {
  // From "error connecting to /tmp/x (No such file or directory)" this takes "/tmp/x". The size
  // test makes sure that a path is left between the two fixed parts.
  constexpr std::string_view NONE = "no server running on ", ERROR = "error connecting to ",
                             MISSING = " (No such file or directory)";
  if (text.starts_with(NONE)) return std::string(text.substr(NONE.size()));
  if (text.starts_with(ERROR) && text.ends_with(MISSING) && text.size() > ERROR.size() + MISSING.size())
    return std::string(text.substr(ERROR.size(), text.size() - ERROR.size() - MISSING.size()));
  return std::nullopt;
}

// Keeps the socket that tmux named in its reply about the server, if it named one.
void learn_socket(TmuxServer server, std::string_view text) {
  auto path = socket_of_reply(text);
  if (!path || path->empty()) return;
  std::lock_guard guard(socket_lock);
  // The folder is kept with the path, so `no_server` can tell when the path no longer applies.
  named_socket(server) = NamedSocket{platform::environment::get("TMUX_TMPDIR"), std::move(*path)};
}

// True when no server runs: its socket, where tmux said it is, is not there
// or refuses a connection, the two cases in which tmux answers that it
// cannot reach a server. Asking tmux costs a process, which a click on a
// session must not wait behind.
bool no_server(TmuxServer server) {
  // True only when it is certain; false also covers "not known", and the caller then asks tmux.
  std::string path;
  {
    // The path is copied under the lock, so the system calls below run without it.
    std::lock_guard guard(socket_lock);
    const auto& named = named_socket(server);
    // Nothing learned yet, or the socket folder has changed since, so the old path proves nothing.
    if (!named || named->tmpdir != platform::environment::get("TMUX_TMPDIR")) return false;
    path = named->path;
  }
  struct stat st {};
  // Only a missing file shows that no server runs; another error, such as a denied folder, leaves
  // it open.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  sockaddr_un address{};
  // The path must leave room for the closing zero byte, which copy() does not write; it comes from
  // the zeroed struct.
  if (!S_ISSOCK(st.st_mode) || path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // ECONNREFUSED means a socket file with nobody listening, ENOENT one that vanished since the
  // lstat. errno is read here because the close below may change it.
  const bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 &&
                       (errno == ECONNREFUSED || errno == ENOENT);
  ::close(fd);
  return refused;
}

}  // namespace

// The text must be trimmed, since the messages are matched from the first byte. An unknown message
// gives no value, so that callers report a failure and do not take the session for gone.
std::optional<SessionPresence> has_session_outcome(bool success, std::string_view text) {
  if (success) return SessionPresence::Present;
  if (text.starts_with("no server running on ")) return SessionPresence::Absent;
  if (text.starts_with("error connecting to ") && text.ends_with("(No such file or directory)"))
    return SessionPresence::Absent;
  if (text.starts_with("can't find session")) return SessionPresence::Absent;
  return std::nullopt;
}

std::expected<SessionPresence, TmuxError> probe_session(TmuxServer server, std::string_view name) {
  if (no_server(server)) return SessionPresence::Absent;
  const std::vector<std::string> words = {"has-session", "-t", session_target(name)};
  auto out = run(server, words);
  if (!out) return std::unexpected(out.error());
  std::string err(agent_text::trim(platform::utf8::lossy(out->err)));
  // A "no server" reply names the socket, which lets the next probe answer without a process.
  if (!out->ok()) learn_socket(server, err);
  if (auto presence = has_session_outcome(out->ok(), err)) return *presence;
  return std::unexpected(failed(words, *out));
}

namespace {

// A list command's reply, or no lines when the server is not running.
std::expected<std::string, TmuxError> list_reply(TmuxServer server, const std::vector<std::string>& words) {
  // No server means no sessions, so the callers get an empty list and not an error.
  if (no_server(server)) return std::string();
  auto out = run(server, words);
  if (!out) return std::unexpected(out.error());
  if (out->ok()) return platform::utf8::lossy(out->out);
  std::string err(agent_text::trim(platform::utf8::lossy(out->err)));
  learn_socket(server, err);
  if (has_session_outcome(false, err) == SessionPresence::Absent) return std::string();
  return std::unexpected(failed(words, *out));
}

}  // namespace

// Ends the sessions on the own server that carry this state folder's mark but are not in `named`,
// and returns their names.
std::expected<std::vector<std::string>, TmuxError> reap_unrecorded(const fs::path& state_dir,
                                                                   const std::set<std::string>& named) {
  auto reply = list_reply(TmuxServer::Own, {"list-sessions", "-F", "#{session_name}\t#{" + std::string(STATE_OPTION) + "}"});
  if (!reply) return std::unexpected(reply.error());
  const std::string mine = platform::utf8::lossy(state_dir.string());
  std::vector<std::string> ended;
  std::string_view rest = *reply;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos) continue;
    const std::string name(line.substr(0, tab));
    // All three tests protect sessions that are not ours to end: a foreign name, another state
    // folder, or a recorded session. A session without the mark has an empty last field, which
    // does not match a state folder.
    if (!name.starts_with("tarnwick-") || line.substr(tab + 1) != mine || named.contains(name)) continue;
    // The first failed kill stops the pass, and the caller gets the error in place of the names
    // ended so far.
    if (auto killed = run_ok(TmuxServer::Own, {"kill-session", "-t", session_target(name)}); !killed)
      return std::unexpected(killed.error());
    ended.push_back(name);
  }
  return ended;
}

std::expected<std::vector<std::string>, TmuxError> list_sessions(TmuxServer server) {
  auto reply = list_reply(server, {"list-sessions", "-F", "#{session_name}"});
  if (!reply) return std::unexpected(reply.error());
  std::vector<std::string> names;
  std::string_view rest = *reply;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) names.emplace_back(line);
    // Needed for a last line without a newline: npos + 1 is 0, so the next step would remove
    // nothing and the loop would never end.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

// The session name goes last: it may hold spaces, a command may not be empty.
std::vector<PaneModes> parse_pane_modes(std::string_view reply) {
  std::vector<PaneModes> panes;
  while (!reply.empty()) {
    std::size_t end = reply.find('\n');
    std::string_view line = reply.substr(0, end);
    reply.remove_prefix(end == std::string_view::npos ? reply.size() : end + 1);
    // "11 <alt> <mouse> <command>\t<session>": window and pane active first.
    std::size_t tab = line.find('\t');
    // Only the active pane of the active window is kept, so a session gives at most one entry. The
    // fixed start also puts the first tab at index 3 or later, so `tab - 3` below cannot wrap.
    if (line.size() < 3 || !line.starts_with("11 ") || tab == std::string_view::npos) continue;
    auto probe = parse_mouse_probe(line.substr(3, tab - 3));
    if (!probe) continue;
    // For "11 1 0 vim\tmain\t1700000000" the probe reads "1 0 vim", and "main\t1700000000" is left
    // to split at its last tab.
    std::string_view session = line.substr(tab + 1);
    std::int64_t activity = 0;
    // The window's activity second comes last, after a second tab.
    if (std::size_t last = session.rfind('\t'); last != std::string_view::npos) {
      std::string_view digits = session.substr(last + 1);
      auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), activity);
      // from_chars stops at the first wrong byte and keeps what it has read, so "12x" would leave
      // 12; the reset makes any such field 0.
      if (error != std::errc() || end != digits.data() + digits.size()) activity = 0;
      session = session.substr(0, last);
    }
    panes.push_back({std::string(session), std::move(*probe), activity});
  }
  return panes;
}

std::expected<std::vector<PaneModes>, TmuxError> list_pane_modes(TmuxServer server) {
  // One process covers all sessions of the server. The order of fields and tabs is what
  // `parse_pane_modes` expects, so the two must change together.
  auto reply = list_reply(server, {"list-panes", "-a", "-F",
                                   "#{window_active}#{pane_active} #{alternate_on} #{mouse_any_flag} "
                                   "#{pane_current_command}\t#{session_name}\t#{window_activity}"});
  if (!reply) return std::unexpected(reply.error());
  return parse_pane_modes(*reply);
}

bool has_session(std::string_view name) {
  const auto server = server_for(name);
  auto presence = probe_session(server, name);
  // An error counts as "no" here; callers that must tell the two apart use `probe_session`.
  if (!presence) return false;
  // Only a certain absence drops the legacy name. After an error it stays, as the session may
  // still live there.
  if (*presence == SessionPresence::Absent && server == TmuxServer::Legacy) forget_legacy(name);
  return *presence == SessionPresence::Present;
}

std::expected<void, TmuxError> kill_session(std::string_view name) {
  const auto server = server_for(name);
  auto killed = run_ok(server, {"kill-session", "-t", session_target(name)});
  // Only after a successful kill; otherwise later calls would look on the own server while the
  // session lives on.
  if (killed && server == TmuxServer::Legacy) forget_legacy(name);
  return killed;
}

std::expected<void, TmuxError> set_status(std::string_view name, std::optional<bool> show) {
  auto [w1, w2] = status_words(show);
  return run_ok(server_for(name), {"set-option", "-t", pane_target(name), w1, w2});
}

std::expected<void, std::string> apply_tmux_status(const std::vector<std::string>& names,
                                                   std::optional<bool> show) {
  std::vector<std::string> failures;
  for (const auto& name : names) {
    const auto server = server_for(name);
    auto presence = probe_session(server, name);
    // A session that cannot be probed is skipped without a report, and one that is gone is no
    // failure either.
    if (!presence) continue;
    if (*presence == SessionPresence::Absent) {
      if (server == TmuxServer::Legacy) forget_legacy(name);
      continue;
    }
    // Failures are collected, so one session that refuses the setting does not keep the others
    // from getting it.
    if (auto set = set_status(name, show); !set) failures.push_back(fmt::format("{}: {}", name, set.error().text()));
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
  return std::unexpected(
      fmt::format(fmt::runtime(tr("Could not apply the tmux bar: {}", "No se pudo aplicar la barra de tmux: {}")), joined));
}

}  // namespace tarnwick_core::tmux
