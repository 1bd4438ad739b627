#pragma once
// The danger classifier: a cheap lexer and fixed word lists that name the first
// reason a shell command, or an approval dialog in an agent's pane, deserves a
// person's look. Anything it cannot read with confidence counts as dangerous.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/supervision/pane_dialog.hpp>

namespace tarnwick_core::danger {

namespace fs = std::filesystem;

/// The verdict on a command or a dialog.
struct DangerVerdict {
  enum class Kind { Reason, RunsProjectCode, Safe };
  Kind kind = Kind::Safe;
  std::string reason;  ///< one of the fixed English reasons when kind is Reason
  bool operator==(const DangerVerdict&) const = default;
};

/// The state of one lexing pass.
struct Lexer {
  std::vector<std::vector<std::string>> segments;
  std::vector<std::string> words;
  std::string word;
  bool started = false;  ///< a current word exists (also when empty)
  bool braces = false;   ///< an unquoted { or } was seen
  /// Finishes the current word and, when it holds words, the segment.
  void end_segment();
};

/// Judges a shell command run in the worktree `root`.
DangerVerdict classify_command(std::string_view command, const fs::path& root);

/// Judges a dialog shown in an agent's pane.
DangerVerdict classify(const pane_dialog::Dialog& dialog, const fs::path& root);

/// The first reason of a command at a nesting depth, and whether it runs
/// project code.
std::pair<std::optional<std::string>, bool> command_check(std::string_view command,
                                                          const fs::path& root, int depth);

/// The reason the program name of `word` carries, or nothing.
std::optional<std::string_view> named_reason(std::string_view word);

/// The index of the real program in `words` (words.size() when there is none).
size_t strip_prefixes(const std::vector<std::string>& words);

/// Whether the arguments of `git config` only read.
bool reads_config(std::span<const std::string> args);

/// Whether the arguments of `pip install` name a package to download.
bool pip_downloads(std::span<const std::string> args);

/// Whether a component of the path is a control folder (.git, .claude, ...).
bool in_control_dir(std::string_view path);

/// Whether the path leaves the worktree `root`.
bool leaves_worktree(std::string_view path, const fs::path& root);

/// Whether the text mentions secrets or money.
bool mentions_secret(std::string_view text);

}  // namespace tarnwick_core::danger
