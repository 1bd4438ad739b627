#pragma once
// Starting Claude Code in a terminal: the recent project folders, the text
// typed into a session for dropped files, the self-deleting script that
// opens the agent in a folder with a first prompt, and the terminal that
// runs it. Pure text and choices; `launchSession` writes and starts.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <platform/process.hpp>

namespace pemma {

struct SessionLauncher;

namespace LaunchScript {

/// How a terminal takes the script: opened as a document, or a new instance
/// with these arguments ("%s" stands for the script's path).
struct Way {
  bool openScript = false;
  std::vector<std::string> arguments;
  bool operator==(const Way&) const = default;
};

/// One row of the terminal table: its identifier, the program that is
/// it on Linux, and its way.
struct Terminal {
  std::string_view bundleId;
  std::string_view program;
  Way way;
};

/// The known terminals, in order of preference among running ones.
const std::vector<Terminal>& terminals();

/// The folder (without trailing "/") first, then the rest of `current`
/// without it, at most `maximum`; "/", "" and `home` change nothing.
std::vector<std::string> remember(std::string_view folder, const std::vector<std::string>& current, std::string_view home,
                                  std::size_t maximum);

/// The paths as typed into a shell: shell characters escaped with "\";
/// a path with a control character written as $'…' (a line feed would
/// submit the line); joined by spaces, one trailing space.
std::string dropText(const std::vector<std::string>& paths);

/// `text` in single quotes, each "'" as '\''.
std::string singleQuoted(std::string_view text);

/// The five-line script: deletes itself, enters the folder, exports the
/// trimmed prompt as OLVANE_PROMPT and runs claude in a login shell
/// (bash when SHELL is unset), which stays open afterwards.
std::string script(std::string_view prompt, std::string_view folder);

/// The way of a known terminal.
std::optional<Way> way(std::string_view bundleId);

/// The last used terminal when known; else the first running one by
/// preference; else "com.apple.Terminal" (x-terminal-emulator here).
std::string terminal(const std::optional<std::string>& lastUsed, const std::set<std::string>& running);

}  // namespace LaunchScript

/// The known terminals that run now (by their programs' names in /proc).
std::set<std::string> runningTerminals(const std::filesystem::path& proc = "/proc");

/// What launching needs from the system, replaceable in tests.
struct LaunchSystem {
  /// Where a program is, or nothing.
  std::function<std::optional<std::filesystem::path>(const std::string&)> find = [](const std::string& program) {
    return platform::process::find_program(program);
  };
  std::function<bool(const platform::process::Command&)> start = [](const platform::process::Command& command) {
    return platform::process::spawn_detached(command).has_value();
  };
  std::function<std::set<std::string>()> running = [] { return runningTerminals(); };
  /// The private folder the script goes in.
  std::function<std::expected<std::filesystem::path, std::string>()> folder;
};

/// Writes the script for `prompt` in the launcher's chosen folder (0700,
/// never over an existing file or through a link) and starts it in the
/// terminal; the terminal becomes the last used one. False with the reason
/// when there is no folder, the script cannot be written or no terminal
/// is found.
std::expected<std::filesystem::path, std::string> launchSession(SessionLauncher& launcher, std::string_view prompt,
                                                                const LaunchSystem& system = {});

/// A picked folder (absolute) becomes the chosen one and goes first in the
/// recent list (home excluded, at most 10).
void chooseFolder(SessionLauncher& launcher, const std::string& folder, std::string_view home);

}  // namespace pemma
