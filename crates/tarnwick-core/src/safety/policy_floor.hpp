#pragma once
// The safety floor: a small fixed set of rules that no agent shell command may
// break. A faithful, non-executing shell parser turns the command line into
// simple commands and words; the rules then block irreversible commands and
// anything that hides what it runs. Nothing here runs, reads or writes.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/hooks/hook_input.hpp>

namespace tarnwick_core::policy_floor {

namespace fs = std::filesystem;

/// One word of a simple command, as the shell would pass it.
struct Word {
  std::string text;      ///< quotes and escapes removed, home inserted when known
  bool dynamic = false;  ///< some part's value cannot be known without running
  /// How many leading bytes of `text` come before the first part that cannot
  /// be known (the whole text when nothing is dynamic).
  std::size_t known = std::string::npos;
  bool pattern = false;  ///< holds an unquoted glob (`*`, `?`, `[...]`)
  /// The word as written on the command line, quotes and all.
  std::string raw;
  /// After its first `=`, the word holds only digits, arithmetic operators
  /// and arithmetic expansions: as an assignment it stores a number.
  bool numeric = false;
  /// Not a word but an arithmetic text the shell evaluates (`((...))`,
  /// `$((...))`, `$[...]`, a subscript or an offset) that names variables;
  /// it stands alone in a command of its own, `text` being the expression.
  bool arithmetic = false;
  /// Two words are equal when the shell would pass the same thing.
  bool operator==(const Word& o) const { return text == o.text && dynamic == o.dynamic; }
};

/// A simple command: a non-empty list of words.
using Command = std::vector<Word>;

/// The most substitutions (`$(...)`, backquotes) that one command line may
/// nest inside each other.
inline constexpr int MAX_NESTING = 64;

/// Parses one command line. Inner commands of substitutions come before the
/// command that holds them. Fails with one of the parser's fixed messages
/// ("the command has an unclosed ' quote", "the command has an unclosed
/// substitution", "the here-document EOF is not closed", and past
/// MAX_NESTING substitutions inside each other "the command nests
/// substitutions too deeply to check").
std::expected<std::vector<Command>, std::string> parse(std::string_view text,
                                                       const std::optional<std::string>& home);

struct ArithNames;

/// What the floor knows of the machine.
struct FloorEnv {
  std::optional<fs::path> home;  ///< $HOME, absent when unset
  /// The branch checked out in a folder, or nothing (detached, not a repository).
  std::function<std::optional<std::string>(const fs::path&)> current_branch;
  /// The session's worktree as handed to the hook by Tarnwick. When set it is
  /// the boundary for recursive deletion, and the hook input's "cwd" is only
  /// the folder the command starts in; when absent the "cwd" is both.
  std::optional<fs::path> worktree;
};

/// The state of one check.
struct Ctx {
  fs::path root;                 ///< the boundary; never changes during a check
  std::optional<fs::path> cwd;   ///< the shell's current folder; nothing when unknown
  const FloorEnv* env = nullptr;
  bool under_xargs = false;      ///< arguments come from xargs
  std::size_t scanned = 0;       ///< words read past program names so far (bounded)
  /// The variables the command text being checked holds to numbers.
  const ArithNames* names = nullptr;
};

/// A reason to block, or nothing to allow.
using Decision = std::optional<std::string>;

/// Decides on a hook input (the JSON the agent passes on standard input):
/// only Bash calls are checked, and one without a string tool_name, a
/// tool_input.command or an absolute cwd is blocked with the member it lacks.
Decision decide(const hook_input::HookInput& input, const FloorEnv& env);

/// `decide` on the hook input's text; input that is not JSON is blocked with
/// "the hook input is not valid JSON: {error}".
Decision decide(std::string_view text, const FloorEnv& env);

/// Checks a command text run in `cwd` (also the boundary unless env.worktree).
Decision check_command(std::string_view command, const fs::path& cwd, const FloorEnv& env);

/// Checks a text at a nesting depth (9 or more blocks).
Decision check_text(std::string_view text, Ctx& ctx, int depth);

/// Checks one simple command from its program on; may move ctx.cwd. Past
/// 262,144 words read in one check (the words of rm, git, eval and shell
/// commands, counted once for every tail a wrapper such as env makes of
/// them), blocks with "the command is too long to check".
Decision check_program(std::span<const Word> words, Ctx& ctx, int depth);

/// Checks the destination of a push run in `git_dir`.
Decision check_destination(std::string_view destination, const std::optional<fs::path>& git_dir,
                           const FloorEnv& env);

/// Whether an arithmetic text holds only numbers and operators: a name in
/// it is read again as arithmetic, and its value may hold a substitution.
bool plain_arithmetic(std::string_view text);

/// The variables of one command text that arithmetic may read: those the
/// text sets to numbers only, and whether anything in it may set a variable
/// in a way the floor does not read (eval, source, trap, a name reference).
struct ArithNames {
  std::vector<std::string> numeric;  ///< set to a number before the current command
  std::vector<std::string> tainted;  ///< set somewhere to something else
  bool untrusted = false;
  bool known(std::string_view name) const;
};

/// Whether `name` is one of the shell's own variables that always hold a
/// number (RANDOM, SECONDS, LINENO...), unless they are unset.
bool numeric_special(std::string_view name);

/// Checks an arithmetic text: its operands must be numbers, `$?`, `$#`,
/// `$$`, `$!`, lengths (`${#x}`), the shell's own counters or variables
/// `names` holds to numbers; a plain `=` assignment at the start of a
/// clause (between commas or semicolons) adds its target for the clauses
/// after it, unless the clause may skip it (`?:`, `&&`, `||`).
Decision check_arithmetic(std::string_view text, ArithNames& names);

/// The absolute, lexically normalised path of `word`; nothing when it is
/// relative and `cwd` is unknown.
std::optional<fs::path> resolve(std::string_view word, const std::optional<fs::path>& cwd);

/// `path` with "." dropped and each ".." removing the component before it.
fs::path normalize(const fs::path& path);

/// The environment variable through which the installed hook names the
/// session's worktree to `hook pre-tool`.
inline constexpr const char* WORKTREE_ENV = "TARNWICK_WORKTREE";

/// The pre-tool hook command: "'<exe>' hook pre-tool '<calls>' || exit 2",
/// preceded by "TARNWICK_WORKTREE='<worktree>' " when a worktree is given.
std::string hook_command(const fs::path& exe, const fs::path& calls_file,
                         const std::optional<fs::path>& worktree = std::nullopt);

}  // namespace tarnwick_core::policy_floor
