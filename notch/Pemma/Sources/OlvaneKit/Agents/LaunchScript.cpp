/*
 * Builds a shell script that opens the agent in a folder, and hands it to a terminal.
 * launchSession drives the rest: it takes the folder from the launcher, lets terminal() choose an
 * identifier from the last used and running ones, looks up that table row, writes the text from
 * script() and starts the row's program. Folder, directory and terminal are settled before the
 * file is created, so those failures leave nothing on disk. chooseFolder sets the selected folder
 * that launchSession requires, and uses remember() for the recent list.
 */
#include "LaunchScript.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include <platform/paths.hpp>
#include <platform/text.hpp>

#include "../Shared/AppLog.hpp"
#include "../Pills/SessionBoard.hpp"
#include "../Shared/Uuid.hpp"

namespace pemma {

namespace fs = std::filesystem;

namespace LaunchScript {

namespace {

// Outside quotes a backslash makes each of these literal to the shell. Control characters are
// missing here because dropText sends paths holding them to dollarQuoted.
constexpr std::string_view ESCAPED = " ()'\"\\&;|<>*?[]{}$`!#~";
constexpr std::string_view FALLBACK = "com.apple.Terminal";

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and pass as
// below 0x20.
bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

/// $'…' with "\'", "\\", "\n", "\t" and "\xHH" for the other controls.
std::string dollarQuoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "$'";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      // Always two hex digits, so a digit that follows in the path is not read as part of the
      // escape: byte 0x1B before "5" becomes "\x1b5".
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

// The table is static, so pointers and references to its rows stay valid, which launchSession
// relies on when it keeps one. The first row is also its fallback, and terminal() repeats this
// order in its own preference list, so change both together.
const std::vector<Terminal>& terminals() {
  static const std::vector<Terminal> table{
      {"com.apple.Terminal", "x-terminal-emulator", {true, {}}},
      {"com.googlecode.iterm2", "iterm2", {true, {}}},
      {"net.kovidgoyal.kitty", "kitty", {false, {"%s"}}},
      {"com.mitchellh.ghostty", "ghostty", {false, {"-e", "%s"}}},
      {"com.github.wez.wezterm", "wezterm", {false, {"start", "--", "%s"}}},
      {"org.alacritty", "alacritty", {false, {"-e", "%s"}}},
  };
  return table;
}

std::vector<std::string> remember(std::string_view folder, const std::vector<std::string>& current, std::string_view home,
                                  std::size_t maximum) {
  while (folder.size() >= 2 && folder.ends_with('/')) folder.remove_suffix(1);
  // Tested after the slashes are gone, so "/work/" is compared as "/work". `home` is compared as
  // given and matches only when it has no trailing slash itself.
  if (folder.empty() || folder == "/" || folder == home) return current;
  std::vector<std::string> out{std::string(folder)};
  for (const auto& entry : current)
    if (entry != folder) out.push_back(entry);
  // The new folder stands first, so cutting the tail drops the oldest entries.
  if (out.size() > maximum) out.resize(maximum);
  return out;
}

std::string dropText(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ' ';
    if (hasControl(paths[i])) {
      out += dollarQuoted(paths[i]);
      continue;
    }
    for (char c : paths[i]) {
      if (ESCAPED.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out + " ";
}

std::string singleQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new one opened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string script(std::string_view prompt, std::string_view folder) {
  const std::string text(platform::text::trim(prompt));
  // The prompt reaches the agent through the environment, so the inner shell expands it as one
  // argument and never parses its text as code. A prompt of blanks alone starts the agent without
  // an argument.
  const std::string agent = text.empty() ? "claude" : "claude \"$OLVANE_PROMPT\"";
  std::string out = "#!/bin/sh\n";
  out += "rm -f \"$0\"\n";
  // Without the exit, a vanished folder would let the agent start in whatever directory the
  // terminal had.
  out += "cd " + singleQuoted(folder) + " || exit 1\n";
  out += "export OLVANE_PROMPT=" + singleQuoted(text) + "\n";
  // The outer SHELL is expanded by sh. The quoted part stays literal until the new shell runs it,
  // so the second exec happens only after the agent ends.
  out += "exec \"${SHELL:-/bin/bash}\" -lic " + singleQuoted(agent + "; exec \"${SHELL:-/bin/bash}\" -l") + "\n";
  return out;
}

std::optional<Way> way(std::string_view bundleId) {
  for (const auto& t : terminals())
    if (t.bundleId == bundleId) return t.way;
  return std::nullopt;
}

std::string terminal(const std::optional<std::string>& lastUsed, const std::set<std::string>& running) {
  // way() serves as the test for a known terminal, so a remembered identifier outside the table is
  // ignored. The remembered one need not be running.
  if (lastUsed && way(*lastUsed)) return *lastUsed;
  static constexpr std::string_view preference[] = {"com.apple.Terminal",    "com.googlecode.iterm2",
                                                    "net.kovidgoyal.kitty",  "com.mitchellh.ghostty",
                                                    "com.github.wez.wezterm", "org.alacritty"};
  for (auto id : preference)
    if (running.contains(std::string(id))) return std::string(id);
  return std::string(FALLBACK);
}

}  // namespace LaunchScript

std::set<std::string> runningTerminals(const fs::path& proc) {
  std::set<std::string> out;
  std::error_code ec;
  // With the error code, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(proc, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(entry.path() / "comm");
    std::string comm;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(in, comm)) continue;
    for (const auto& t : LaunchScript::terminals())
      if (comm == t.program) out.emplace(t.bundleId);
  }
  return out;
}

std::expected<fs::path, std::string> launchSession(SessionLauncher& launcher, std::string_view prompt,
                                                   const LaunchSystem& system) {
  // The absolute path also keeps the script's cd from depending on a working directory or reading
  // the folder as an option.
  if (!launcher.selectedFolder || launcher.selectedFolder->empty() || !launcher.selectedFolder->starts_with('/'))
    return std::unexpected("no project folder chosen");
  const std::string folder = *launcher.selectedFolder;
  auto dir = system.folder ? system.folder() : platform::paths::private_temp();
  if (!dir) return std::unexpected(dir.error());

  const std::string id = LaunchScript::terminal(
      launcher.lastTerminal.empty() ? std::nullopt : std::optional<std::string>(launcher.lastTerminal), system.running());
  // The terminal's program, else the system's default terminal.
  std::string bundleId = id;
  const LaunchScript::Terminal* chosen = nullptr;
  for (const auto& t : LaunchScript::terminals())
    if (t.bundleId == id && system.find(std::string(t.program))) chosen = &t;
  // Reached when the chosen terminal's program is not installed. The identifier changes along with
  // the row so that the log names what was really started.
  if (chosen == nullptr) {
    chosen = &LaunchScript::terminals().front();
    bundleId = std::string(chosen->bundleId);
    if (!system.find(std::string(chosen->program))) return std::unexpected("no terminal found");
  }

  const fs::path path = *dir / ("Claude Code " + Uuid::random().text().substr(0, 8) + ".command");
  // O_EXCL makes an existing name an error instead of overwriting it, and O_CLOEXEC keeps the
  // descriptor out of the started terminal.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return std::unexpected(std::string("script: ") + std::strerror(errno));
  const std::string text = LaunchScript::script(prompt, folder);
  bool ok = true;
  // write may take only part of the text, so `done` advances by what was accepted. An interrupted
  // call is repeated; any other error, or zero bytes, ends the loop as a failure.
  for (std::size_t done = 0; done < text.size() && ok;) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) ok = false;
    else done += std::size_t(put);
  }
  ::fchmod(fd, 0700);
  // Closed before the terminal starts, since Linux can refuse to execute a file still open for
  // writing. A late write error can also surface here.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    return std::unexpected("script could not be written");
  }

  platform::process::Command command;
  command.new_session = true;
  command.argv = {std::string(chosen->program)};
  if (chosen->way.openScript) {
    // A document opened by a terminal: run it with -e.
    command.argv.insert(command.argv.end(), {"-e", path.string()});
  } else {
    for (const auto& argument : chosen->way.arguments) command.argv.push_back(argument == "%s" ? path.string() : argument);
  }
  // A script that never ran cannot delete itself, so it is removed here.
  if (!system.start(command)) {
    ::unlink(path.c_str());
    return std::unexpected("the terminal did not start");
  }
  // Only the last path component is logged: "/srv/demo" appears as "demo", while "/" stays whole.
  std::string_view shown = folder;
  if (const auto slash = shown.rfind('/'); slash != std::string_view::npos && slash + 1 < shown.size())
    shown.remove_prefix(slash + 1);
  appendAppLog("lk.log", "[Launch] Claude Code in " + escapedForLog(shown) + " with " + bundleId);
  // The script removes itself when it runs, so the file may already be gone when the caller gets
  // this path.
  return path;
}

void chooseFolder(SessionLauncher& launcher, const std::string& folder, std::string_view home) {
  std::string_view f = folder;
  while (f.size() >= 2 && f.ends_with('/')) f.remove_suffix(1);
  // A relative path leaves both the selection and the list untouched.
  if (!f.starts_with('/')) return;
  launcher.selectedFolder = std::string(f);
  auto list = LaunchScript::remember(f, launcher.recentProjects, home, SessionLauncher::maxRecent);
  // Choosing the folder that is already first, or home, still sets the selection above but saves
  // nothing.
  if (list == launcher.recentProjects) return;
  launcher.recentProjects = std::move(list);
  if (launcher.save) launcher.save("launcher.recentProjects", nlohmann::json(launcher.recentProjects));
}

}  // namespace pemma
