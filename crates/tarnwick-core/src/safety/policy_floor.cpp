/*
 * Decides whether a shell command may run: a returned text is the reason for refusing it, and
 * nullopt means no objection. A command text is parsed into commands of words, the variables it
 * sets are gathered for the arithmetic checks, and then the commands are checked in order by
 * program name. Texts that the shell reads again, such as those of `eval` or `sh -c`, go through
 * the same text check one level deeper. One context passed by reference carries the folder, the
 * xargs flag, the known names and the count of words read, so a `cd` affects the commands after
 * it.
 */
#include <tarnwick_core/safety/policy_floor.hpp>

#include <algorithm>
#include <array>
#include <span>

#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::policy_floor {

namespace {

// check_text refuses at this depth. The command line itself has depth 0, so texts nested one to
// eight levels deep are still read and the ninth level is refused, which bounds the recursion.
constexpr int MAX_DEPTH = 9;

// The most words the checks of one command line read past a program's name
// (see `check_program`).
constexpr std::size_t SCAN_LIMIT = std::size_t(1) << 18;

// Skipped together with assignments at the start of a command, so that in `then rm -rf x` the
// program is `rm`. `for` and `select` are not listed because collect_names looks for them as the
// program word to find the loop variable.
constexpr std::array<std::string_view, 11> KEYWORDS = {"!",    "{",    "}",     "if",    "do",    "then",
                                                       "else", "elif", "while", "until", "coproc"};
// Programs that run the rest of their words as a command: each later word is
// tried as the program. `exec` belongs here too, since its options (`-a
// name`, `--`) come before the program it runs.
constexpr std::array<std::string_view, 24> WRAPPERS = {
    "env",      "nice",   "time",   "nohup",    "xargs",   "stdbuf",  "timeout", "command",
    "exec",     "setsid", "taskset", "flock",   "chrt",    "ionice",  "nsenter", "unshare",
    "chroot",   "strace", "ltrace", "builtin",  "busybox", "script",  "parallel", "firejail"};
constexpr std::array<std::string_view, 7> SHELLS = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish"};
// Programs that run a command as another user.
constexpr std::array<std::string_view, 7> AS_ROOT = {"sudo", "doas", "pkexec", "su", "run0", "runuser", "sudoedit"};
// Shell variables whose value the shell reads again as commands or prompts.
constexpr std::array<std::string_view, 8> REREAD_VARS = {"PS0", "PS1", "PS2", "PS3",
                                                         "PS4", "PROMPT_COMMAND", "BASH_ENV", "ENV"};
// Builtins whose arguments name variables; a subscript in a name is read as
// arithmetic, so it may run a substitution.
constexpr std::array<std::string_view, 12> NAMING = {"read",   "mapfile", "readarray", "declare", "typeset", "local",
                                                     "export", "readonly", "unset",    "getopts", "wait",    "let"};

// Variables whose assignment bash evaluates as arithmetic, however it is
// made (`=`, read, for, printf -v...).
constexpr std::array<std::string_view, 5> ARITH_VARS = {"RANDOM", "SRANDOM", "OPTIND", "HISTCMD", "MAILCHECK"};
// The shell's own variables that always hold a number.
constexpr std::array<std::string_view, 10> NUMERIC_SPECIALS = {
    "RANDOM", "SRANDOM", "SECONDS", "LINENO", "BASHPID", "PPID", "UID", "EUID", "EPOCHSECONDS", "OPTIND"};

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

/// Whether `word` is "--" followed by a non-empty prefix of `option`'s name,
/// as GNU and git option readers accept (`--rec` for `--recursive`).
bool long_prefix(std::string_view word, std::string_view option) {
  return word.size() > 2 && word.starts_with("--") && option.starts_with(word.substr(2)) &&
         word.find('=') == std::string_view::npos;
}

// Changes only ASCII capitals, so the bytes of multi-byte characters pass through untouched.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result is a view into `text` and must not outlive the word it came from. `/bin/rm` gives
// `rm`, so a program named by its path meets the same checks.
std::string_view name_of(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Only what stands before the first `=` is tested: `a=b=c` is an assignment to `a`, while `=x` and
// `2x=1` are not assignments.
bool is_assignment(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (text[0] >= '0' && text[0] <= '9') return false;
  for (size_t i = 0; i < eq; ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

/// Whether the ASCII-lowered words of the raw text hold "drop" then "database".
bool drops_database(std::string_view text) {
  std::string previous, piece;
  // Closes the current piece, compares it with the one before and makes it the previous one. An
  // empty piece changes nothing, so any run of separators may stand between the two words: `DROP;
  // Database` is a hit.
  auto finish = [&]() {
    if (piece.empty()) return false;
    bool hit = previous == "drop" && piece == "database";
    previous = std::move(piece);
    piece.clear();
    return hit;
  };
  for (char c : text) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) {
      piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (finish()) {
      return true;
    }
  }
  // The text may end inside a word, so the last piece has yet to be compared.
  return finish();
}

/// The lower-cased pieces of `text` between characters that are not ASCII
/// letters, digits or `_`.
std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : text) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (word) {
      piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (!piece.empty()) {
      out.push_back(std::move(piece));
      piece.clear();
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

/// A database drop in the words as the shell passes them (quotes and
/// escapes already gone), or one that a part known only at run time may
/// complete: "drop" right before such a part, "database" right after it.
bool words_drop_database(const Command& command) {
  // Joining with spaces finds the pair when its two halves are separate arguments as well as when
  // they share one quoted argument.
  std::string joined;
  for (const Word& word : command) {
    if (!joined.empty()) joined += ' ';
    joined += word.text;
  }
  if (drops_database(joined)) return true;
  for (size_t i = 0; i < command.size(); ++i) {
    const Word& word = command[i];
    if (!word.dynamic) continue;
    // `known` is the length of the fixed start of the text. It can be npos, so it is clamped to
    // the text's size before it is used to split it. With a fixed start of `drop ` the last piece
    // before the unknown part is `drop`, and the command is refused.
    auto before = pieces(std::string_view(word.text).substr(0, std::min(word.known, word.text.size())));
    auto after = pieces(std::string_view(word.text).substr(std::min(word.known, word.text.size())));
    if (!before.empty() && before.back() == "drop") return true;
    if (std::find(after.begin(), after.end(), "database") != after.end()) return true;
    // The unknown part may also end its word with `drop`, so the first piece of the next word is
    // looked at too.
    if (i + 1 < command.size()) {
      auto next = pieces(command[i + 1].text);
      if (!next.empty() && next.front() == "database") return true;
    }
  }
  return false;
}

/// `path` with "." dropped and each ".." removing the component before it, as text.
std::string normalize_text(std::string_view s) {
  std::vector<std::string_view> parts;
  bool absolute = s.starts_with('/');
  size_t i = 0;
  // The last part sets `j` to the size and so `i` to one past it, which ends the loop.
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (part == "..") {
      // A ".." with nothing left to remove is dropped, so `/a/../../b` gives `/b` and an absolute
      // path cannot climb above "/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  // Parts are joined without a trailing slash, so `/a/b/` and `/a//b` both come out as `/a/b` and
  // can be compared as text.
  std::string out = absolute ? "/" : "";
  out.reserve(s.size() + 1);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out;
}

/// Component-wise: `path` is `root` or lies below it. Normalised, both are
/// an optional leading '/' (a component of its own) and parts joined by '/'.
bool inside(const fs::path& path, const fs::path& root) {
  std::string p_text = normalize_text(path.native()), r_text = normalize_text(root.native());
  std::string_view p = p_text, r = r_text;
  if (r.empty()) return true;
  // An absolute and a relative path have no common start to compare, so neither counts as inside
  // the other.
  if (p.starts_with('/') != r.starts_with('/')) return false;
  if (r.starts_with('/')) {
    p.remove_prefix(1);
    r.remove_prefix(1);
  }
  // The root was "/" alone, which holds every absolute path.
  if (r.empty()) return true;
  // The slash test keeps `/work/ab` out of `/work/a`: the prefix matches, but the next character
  // is `b`.
  return p.starts_with(r) && (p.size() == r.size() || p[r.size()] == '/');
}

// Only a removal that is both recursive and forced is looked at. All words are read before
// judging, because options may follow the targets, as in `rm dir -rf`. After that each target has
// to resolve to a path inside ctx.root, and the first that fails gives the reason.
Decision check_rm(std::span<const Word> words, const Ctx& ctx) {
  bool recursive = false, force = false, options = true;
  std::vector<const Word*> targets;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i].text;
    if (options && w == "--") {
      options = false;
    } else if (options && long_prefix(w, "recursive")) {
      recursive = true;
    } else if (options && long_prefix(w, "force")) {
      force = true;
    } else if (options && w.starts_with("--")) {
    } else if (options && w.size() > 1 && w[0] == '-') {
      // Short options may be bundled, as in `-vrf`, so the letters are looked for anywhere in the
      // word.
      if (w.find_first_of("rR") != std::string::npos) recursive = true;
      if (w.find('f') != std::string::npos) force = true;
    } else {
      targets.push_back(&words[i]);
    }
  }
  if (!recursive || !force) return std::nullopt;
  if (ctx.under_xargs) return "rm -rf under xargs: the targets come from stdin";
  for (const Word* target : targets) {
    auto block = [&](std::string_view why) { return "rm -rf " + target->text + ": " + std::string(why); };
    if (target->dynamic) return block("the path cannot be resolved");
    // Relative targets start from the folder as tracked so far: after `cd /`, the target `tmp`
    // resolves to `/tmp`. An earlier `cd` to an unknown place leaves no folder, and a relative
    // target is then refused.
    auto path = resolve(target->text, ctx.cwd);
    if (!path) return block("the current directory is unknown");
    // The tests for "/" and the home folder come before the worktree test, since a worktree root
    // at or above them would let them through.
    if (*path == fs::path("/")) return block("the root directory");
    if (ctx.env->home && *path == normalize(*ctx.env->home)) return block("the home directory");
    if (!inside(*path, ctx.root)) return block("a path outside the worktree");
  }
  return std::nullopt;
}

// Moves the tracked folder for the commands that follow. The first word other than `--` is taken
// as the destination; `-` or an unresolved word makes the folder unknown, so later relative `rm
// -rf` targets are refused. Without a destination `cd` goes to the home folder, if one is known.
void check_cd(std::span<const Word> words, Ctx& ctx) {
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].text == "--") continue;
    if (words[i].dynamic || words[i].text == "-") ctx.cwd.reset();
    else ctx.cwd = resolve(words[i].text, ctx.cwd);
    return;
  }
  if (ctx.env->home) ctx.cwd = normalize(*ctx.env->home);
  else ctx.cwd.reset();
}

// Options that force a push, or that push all branches, are refused as they are met. The other
// words are collected, and the first of them is the repository, so refspecs start at the second.
Decision check_push(std::span<const Word> args, const std::optional<fs::path>& git_dir,
                    const FloorEnv& env) {
  bool options = true;
  std::vector<const Word*> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    // A lone `-` and all that follows `--` count as positional words.
    if (!(options && a.size() > 1 && a[0] == '-')) {
      positional.push_back(&args[i]);
      continue;
    }
    if (a == "--force") return "git push --force";
    // Matching the start also catches `--force-with-lease=main`, which long_prefix turns down
    // because of its `=`.
    if (a.starts_with("--force-with-lease")) return "git push --force-with-lease";
    if (a == "--all" || a == "--mirror") return "git push " + a + " includes main";
    // git takes any unambiguous start of a long option.
    if (long_prefix(a, "force-with-lease") || long_prefix(a, "force-if-includes"))
      return "git push " + a + " (force)";
    if (long_prefix(a, "all") || long_prefix(a, "mirror")) return "git push " + a + " includes main";
    // The value of these options is the next word. Left in place, it would be taken for the
    // repository and shift the refspecs by one.
    if (a == "--repo" || a == "--exec" || a == "--push-option" || a == "--receive-pack") {
      ++i;
    } else if (a == "--") {
      options = false;
    } else if (a.starts_with("--")) {
    } else if (a.find('f') != std::string::npos) {
      // An `f` anywhere in the bundle counts, even inside a value attached to `-o`, which errs on
      // the side of refusing.
      return "git push " + a + " (force)";
    } else if (a.back() == 'o') {
      // A bundle ending in `o` takes the next word as its value; with the value attached, as in
      // `-ox`, nothing is skipped.
      ++i;
    }
  }
  // No refspec is given, at most a repository, so the push is judged by the current branch, which
  // check_destination looks up for `HEAD`.
  if (positional.size() < 2) return check_destination("HEAD", git_dir, env);
  for (size_t i = 1; i < positional.size(); ++i) {
    const Word& refspec = *positional[i];
    if (refspec.dynamic) return "git push " + refspec.text + ": the target cannot be resolved";
    if (refspec.text.starts_with('+')) return "git push " + refspec.text + " (force)";
    size_t colon = refspec.text.find(':');
    std::string_view dest = refspec.text;
    // In `source:target` only the target counts: `topic:main` is tested as `main`. Without a colon
    // the one name serves for both sides.
    if (colon != std::string::npos) dest = dest.substr(colon + 1);
    if (Decision d = check_destination(dest, git_dir, env)) return d;
  }
  return std::nullopt;
}

/// A git configuration key that defines a command, a push or a program git
/// runs: given with `-c` or written with `git config`, it changes what a
/// later git command does beyond what the floor reads.
bool risky_git_key(std::string_view key) {
  // The value after `=` is cut off and capitals are lowered before the tests, so `Alias.x=log` is
  // judged as `alias.x`.
  std::string k = lower(key.substr(0, key.find('=')));
  if (k.starts_with("alias.") || k.starts_with("push.") || k.starts_with("include")) return true;
  if (k.starts_with("remote.") && (k.ends_with(".push") || k.ends_with(".mirror") || k.ends_with(".receivepack")))
    return true;
  // Matching inside the key covers whole families at once: `core.pager` matches `pager` and
  // `credential.helper` matches `helper`. A harmless key that contains one of these parts is
  // refused too.
  for (std::string_view part : {"command", "pager", "editor", "fsmonitor", "hookspath", "helper", "textconv",
                                "external", "sshcommand", "askpass", "program", "proxy"})
    if (k.find(part) != std::string::npos) return true;
  return k.starts_with("filter.") || k.starts_with("core.worktree");
}

// Reads git's global options up to the subcommand, following `-C` to learn the folder git will
// work in, then checks `reset`, `send-pack`, `config` and `push`. The folder is needed only to
// find the current branch for a push.
Decision check_git(std::span<const Word> words, const Ctx& ctx) {
  std::optional<fs::path> git_dir = ctx.cwd;
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string& a = words[i].text;
    if (a.empty()) return std::nullopt;
    if (a == "-C") {
      // Repeated `-C` options build on one another: from `/w`, `-C a -C b` ends in `/w/a/b`. If
      // the folder is unknown git_dir stays empty, and a push of `HEAD` is refused because its
      // branch cannot be read.
      if (i + 1 < words.size() && !words[i + 1].dynamic) git_dir = resolve(words[i + 1].text, git_dir);
      else git_dir.reset();
      ++i;
    } else if (a == "-c" || a == "--config-env") {
      if (i + 1 >= words.size() || words[i + 1].dynamic) return "git " + a + " with a setting that cannot be resolved";
      if (risky_git_key(words[i + 1].text)) return "git " + a + " " + words[i + 1].text + ": a setting that runs or pushes";
      ++i;
    } else if (a.starts_with("--config-env=")) {
      // 13 is the length of `--config-env=`, so the rest starts at the key.
      if (risky_git_key(a.substr(13))) return "git " + a + ": a setting that runs or pushes";
    } else if (a == "--git-dir" || a == "--work-tree" || a == "--namespace") {
      // The next word is this option's value and must not be mistaken for the subcommand.
      ++i;
    } else if (a[0] == '-') {
    } else {
      break;
    }
  }
  if (i >= words.size()) return std::nullopt;
  if (words[i].dynamic) return "a git subcommand that cannot be resolved";
  const std::string& sub = words[i].text;
  if (sub == "reset") {
    // The option may stand anywhere after `reset`, and shortened forms such as `--ha` count as
    // well.
    for (size_t k = i + 1; k < words.size(); ++k)
      if (words[k].text == "--hard" || long_prefix(words[k].text, "hard")) return "git reset --hard";
    return std::nullopt;
  }
  if (sub == "send-pack") return "git send-pack";
  if (sub == "config") {
    for (size_t k = i + 1; k < words.size(); ++k) {
      if (words[k].dynamic) return "git config with a key that cannot be resolved";
      // Each word without a leading dash is tested as if it were the key. A value that looks like
      // a risky key is therefore refused too.
      if (!words[k].text.starts_with('-') && risky_git_key(words[k].text))
        return "git config " + words[k].text + ": a setting that runs or pushes";
    }
    return std::nullopt;
  }
  if (sub == "push") {
    return check_push(words.subspan(i + 1), git_dir, *ctx.env);
  }
  return std::nullopt;
}

}  // namespace

fs::path normalize(const fs::path& path) { return normalize_text(path.native()); }

// An absolute word needs no folder, so it resolves even when `cwd` is unknown; a relative word
// then gives nullopt. From `/w/a`, the word `../x` gives `/w/x`.
std::optional<fs::path> resolve(std::string_view word, const std::optional<fs::path>& cwd) {
  if (word.starts_with('/')) return normalize_text(word);
  if (!cwd) return std::nullopt;
  // Joining with a '/' splits into the same parts as appending the path,
  // except after an empty folder, where appending adds no separator.
  if (cwd->empty()) return normalize(*cwd / fs::path(word));
  std::string joined;
  joined.reserve(cwd->native().size() + 1 + word.size());
  joined.append(cwd->native()).append(1, '/').append(word);
  return normalize_text(joined);
}

// Refuses `main` and `master` after bringing the destination to its short name. `HEAD` is replaced
// first, by the branch that env.current_branch reads in git_dir; if there is no folder, no reader
// or no answer, the push is refused instead of guessed at.
Decision check_destination(std::string_view destination, const std::optional<fs::path>& git_dir,
                           const FloorEnv& env) {
  if (destination.empty()) return std::nullopt;
  std::string dest(destination);
  if (dest == "HEAD") {
    std::optional<std::string> branch;
    if (git_dir && env.current_branch) branch = env.current_branch(*git_dir);
    if (!branch) return "git push of the current branch, which cannot be read";
    dest = *branch;
  }
  // This runs after `HEAD` is replaced, so a branch name read in full form is shortened as well:
  // `refs/heads/main` becomes `main`.
  if (dest.starts_with("refs/heads/")) dest.erase(0, 11);
  else if (dest.starts_with("heads/")) dest.erase(0, 6);
  if (dest == "main" || dest == "master") return "git push to " + dest;
  return std::nullopt;
}

namespace {

/// A text that a program reads again as shell commands.
Decision check_reread(const Word& word, std::string_view what, Ctx& ctx, int depth) {
  // Only a text known in full can be parsed. The depth grows by one here, so texts nested in texts
  // end at MAX_DEPTH.
  if (word.dynamic) return std::string(what) + " with a text that cannot be resolved";
  return check_text(word.text, ctx, depth + 1);
}

/// An assignment whose name the shell reads again: a prompt or start-up
/// variable, an exported function, or a subscript over a variable's value.
Decision assignment_rereads(const Word& word) {
  const std::string& t = word.text;
  size_t eq = std::min(t.find('='), t.size());
  // The unknown part starts before the `=`, so the name itself may turn into any of those refused
  // below.
  if (word.dynamic && word.known < eq) return "a variable name that cannot be resolved";
  std::string_view name = std::string_view(t).substr(0, eq);
  // Drops the plus sign of an appending assignment, so `PS1+=x` is judged as `PS1`.
  if (name.ends_with('+')) name.remove_suffix(1);
  if (one_of(name, REREAD_VARS) || name.starts_with("BASH_FUNC_"))
    return std::string(name) + " is read again by the shell";
  size_t open = name.find('[');
  if (open != std::string_view::npos) {
    std::string_view sub = name.substr(open + 1);
    if (sub.ends_with(']')) sub.remove_suffix(1);
    // `@` and `*` stand for all elements and are not evaluated; any other subscript has to pass
    // plain_arithmetic.
    if (sub != "@" && sub != "*" && !plain_arithmetic(sub))
      return "a variable name that the shell evaluates: " + std::string(name);
  }
  return std::nullopt;
}

/// A word naming a variable for read, printf -v, test -v and their kind.
Decision name_rereads(const Word& word) {
  if (word.dynamic) return "a variable name that cannot be resolved";
  // Stricter than assignment_rereads: any subscript is refused here, even a plain number.
  if (word.text.find('[') != std::string::npos) return "a variable name that the shell evaluates: " + word.text;
  return std::nullopt;
}

/// The value of option `short_opt` or `long_opt` among `words` (separate or
/// attached), for programs that take a command text in an option.
std::optional<Word> option_text(std::span<const Word> words, std::string_view short_opt, std::string_view long_opt) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i].text;
    if (a == "--") return std::nullopt;
    if (a == short_opt || a == long_opt) {
      // The result is a copy of the word, so its `dynamic` mark goes with it and check_reread can
      // refuse a text that is not fixed.
      if (i + 1 < words.size()) return words[i + 1];
      return std::nullopt;
    }
    if (a.starts_with(std::string(long_opt) + "=")) {
      Word w = words[i];
      w.text.erase(0, long_opt.size() + 1);
      // `known` counts from the start of the text, so it shrinks with the part cut off and stops
      // at zero. For `--command=ls$x` ten bytes go and a known length of 12 becomes 2. The marker
      // npos is left alone.
      if (w.known != std::string::npos) w.known -= std::min(w.known, long_opt.size() + 1);
      return w;
    }
    // Takes a value attached to the short option: `-cls` gives `ls`.
    if (a.size() > short_opt.size() && a.starts_with(short_opt) && !a.starts_with("--")) {
      Word w = words[i];
      w.text.erase(0, short_opt.size());
      if (w.known != std::string::npos) w.known -= std::min(w.known, short_opt.size());
      return w;
    }
  }
  return std::nullopt;
}

// Works out where the shell gets its program. A text after `-c` is checked as commands of its own,
// a script path passes if it is known in full, and a program from standard input is refused.
Decision check_shell(std::span<const Word> words, Ctx& ctx, int depth) {
  std::string name(name_of(words[0].text));
  if (ctx.under_xargs) return name + " under xargs or find: its program may come from their input";
  bool command = false, from_stdin = false, options = true;
  for (size_t i = 1; i < words.size(); ++i) {
    const Word& w = words[i];
    const std::string& a = w.text;
    if (options && (a == "--" || a == "-")) {
      options = false;
      continue;
    }
    // Tested before the options are read, because once `-c` is seen an unresolved word may be the
    // command text itself.
    if (command && w.dynamic) return "a shell -c with a text that cannot be resolved";
    if (options && w.dynamic && (a.empty() || a[0] == '-' || a[0] == '+'))
      return "a shell option that cannot be resolved";
    if (options && a.size() > 1 && (a[0] == '-' || a[0] == '+')) {
      if (a.starts_with("--")) {
        // These two take a file name as the next word, which would otherwise pass for the script.
        if (a == "--rcfile" || a == "--init-file") ++i;
        continue;
      }
      // `-c` may sit in a bundle such as `-lc`, and its text is the first later word that is no
      // option: in `bash -c -e 'ls'` it is `ls`. So the flag is only noted here and the loop goes
      // on.
      if (a[0] == '-' && a.find('c') != std::string::npos) command = true;
      if (a.find('s') != std::string::npos) from_stdin = true;
      // A bundle ending in `o` or `O` takes an option name next: in `bash -eo pipefail` the word
      // `pipefail` is not a script.
      if (a.back() == 'o' || a.back() == 'O') ++i;
      continue;
    }
    if (command) {
      if (w.dynamic) return "a shell -c with a text that cannot be resolved";
      return check_text(a, ctx, depth + 1);
    }
    // With `-s` the remaining words are arguments to a program read from standard input, so none
    // of them is a script path.
    if (from_stdin) break;
    if (w.dynamic || w.pattern) return "a shell script whose path cannot be resolved";
    return std::nullopt;
  }
  if (command) return std::nullopt;  // `sh -c` without a text only fails
  return name + " reading its program from standard input";
}

/// `find ... -exec CMD ... ;`: the command runs once for each path found.
Decision check_find(std::span<const Word> words, Ctx& ctx, int depth) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i].text;
    if (a != "-exec" && a != "-execdir" && a != "-ok" && a != "-okdir") continue;
    size_t end = i + 1;
    while (end < words.size() && words[end].text != ";" && words[end].text != "+") ++end;
    // Nothing stands between the option and its end mark, so there is no command to check;
    // `inner[0]` below relies on this.
    if (end == i + 1) continue;
    std::span<const Word> inner = words.subspan(i + 1, end - i - 1);
    if (inner[0].dynamic || inner[0].pattern) return "a program name that cannot be resolved";
    bool saved = ctx.under_xargs;
    // find fills in the paths at run time, so the command is treated like one under xargs: `rm -rf
    // {}` is refused because its targets are not among these words.
    ctx.under_xargs = true;
    std::optional<fs::path> saved_cwd = ctx.cwd;
    Decision d = check_program(inner, ctx, depth);
    ctx.under_xargs = saved;
    // Flag and folder are put back before the result is looked at, so a `cd` inside `-exec` does
    // not move the folder for later commands.
    ctx.cwd = std::move(saved_cwd);
    if (d) return d;
    // The search goes on after the end mark, so a second `-exec` in the same `find` is checked
    // too.
    i = end;
  }
  return std::nullopt;
}

/// The builtins that name variables or take texts the shell reads again.
Decision check_builtin(std::string_view name, std::span<const Word> words, Ctx& ctx, int depth) {
  if (name == "let") {
    // Works on a copy: a number assigned in one argument counts for the next, as in `let x=1 y=x`,
    // while the names in the context stay as they were.
    std::optional<ArithNames> names;
    if (ctx.names) names = *ctx.names;
    for (size_t i = 1; i < words.size(); ++i) {
      if (!words[i].dynamic && plain_arithmetic(words[i].text)) continue;
      if (words[i].dynamic || !names) return "arithmetic over a variable's value cannot be checked";
      if (Decision d = check_arithmetic(words[i].text, *names)) return d;
    }
    return std::nullopt;
  }
  if (name == "declare" || name == "typeset" || name == "local" || name == "export" || name == "readonly") {
    for (size_t i = 1; i < words.size(); ++i) {
      // The options themselves need no check here, since collect_names has already refused those
      // that make integers or name references.
      if (!words[i].dynamic && words[i].text.starts_with('-')) continue;
      if (Decision d = assignment_rereads(words[i])) return d;
    }
    return std::nullopt;
  }
  // Options of read and mapfile that take a value other than a name.
  std::string_view valued = name == "read" ? "dinNptu" : name == "wait" ? "" : "dnOsuc";
  for (size_t i = 1; i < words.size(); ++i) {
    const Word& w = words[i];
    if (!w.dynamic && w.text.size() > 1 && w.text[0] == '-') {
      // Only the last letter of a bundle can take the next word as its value: after `read -rp` the
      // prompt is skipped. Letters that name a variable, such as `-a` of `read` or `-p` of `wait`,
      // are not listed, so the word after them is checked as a name.
      char last = w.text.back();
      if ((name == "mapfile" || name == "readarray") && last == 'C') {
        if (i + 1 >= words.size()) return std::nullopt;
        // The value of `-C` is a command that the shell runs while reading, so it is checked like
        // any nested text.
        if (Decision d = check_reread(words[i + 1], "mapfile -C", ctx, depth)) return d;
        ++i;
      } else if (valued.find(last) != std::string_view::npos) {
        ++i;
      }
      continue;
    }
    if (Decision d = name_rereads(w)) return d;
  }
  return std::nullopt;
}

/// An operand that bash evaluates as arithmetic, as written: one pair of
/// quotes around it changes nothing there.
Decision check_operand(const Word& operand, const Ctx& ctx) {
  if (!operand.dynamic && plain_arithmetic(operand.text)) return std::nullopt;
  // The text as written is used because check_arithmetic has to see the `$` forms themselves.
  std::string_view raw = operand.raw;
  // The quotes go only if no quote of the same kind stands between them. Otherwise they do not
  // form one pair, as in `"a"b"c"`; they stay, and check_arithmetic refuses them.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front() &&
      raw.substr(1, raw.size() - 2).find(raw.front()) == std::string_view::npos)
    raw = raw.substr(1, raw.size() - 2);
  if (!ctx.names || raw.empty()) return "arithmetic over a variable's value cannot be checked";
  // check_arithmetic adds to the names it is given, so it gets a copy and assignments inside an
  // operand do not reach later checks.
  ArithNames names = *ctx.names;
  return check_arithmetic(raw, names);
}

/// `test`, `[` and `[[`: `-v` names a variable; in `[[`, the operands of the
/// arithmetic comparisons are read as arithmetic (in `test` and `[` they
/// must be plain numbers, and nothing is evaluated).
Decision check_test(std::string_view name, std::span<const Word> words, const Ctx& ctx) {
  static constexpr std::array<std::string_view, 6> ARITH = {"-eq", "-ne", "-lt", "-le", "-gt", "-ge"};
  for (size_t i = 1; i < words.size(); ++i) {
    const Word& w = words[i];
    if (w.text == "-v" && !w.dynamic && i + 1 < words.size())
      if (Decision d = name_rereads(words[i + 1])) return d;
    if (name == "[[" && !w.dynamic && one_of(w.text, ARITH)) {
      // The operands are the neighbours of the operator. `i > 1` keeps the `[[` itself from being
      // taken as the left one, and a missing neighbour is skipped.
      for (const Word* operand : {i > 1 ? &words[i - 1] : nullptr, i + 1 < words.size() ? &words[i + 1] : nullptr})
        if (operand)
          if (Decision d = check_operand(*operand, ctx)) return d;
    }
  }
  return std::nullopt;
}

/// Programs that take a command text in an option.
struct TextOption {
  std::string_view program, short_opt, long_opt;
};
// check_text uses these rows to pull the command text out of a wrapper's option; a wrapper without
// a row has only its later words checked.
constexpr std::array<TextOption, 3> TEXT_OPTIONS = {{
    {"env", "-S", "--split-string"}, {"script", "-c", "--command"}, {"flock", "-c", "--command"}}};

// Plain ASCII ranges, so the answer does not depend on the locale.
bool name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

/// The variable an assignment word sets (`x=`, `x+=`, `x[i]=`).
std::string_view assigned_name(std::string_view text) {
  // Stops at the first character that cannot be in a name: `x[i]=1` gives `x`, and `[x` gives an
  // empty view, which collect_names skips.
  size_t end = 0;
  while (end < text.size() && name_char(text[end])) ++end;
  return text.substr(0, end);
}

template <typename T>
void add_once(std::vector<T>& list, std::string_view item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.emplace_back(item);
}

/// Marks `name` as set to a value the floor cannot hold to a number; for
/// the variables bash evaluates on assignment, that alone blocks.
Decision taint(ArithNames& names, std::string_view name) {
  // Refusing here is needed because the evaluation happens at the assignment itself, even if the
  // variable is never used in arithmetic.
  if (one_of(name, ARITH_VARS)) return "an assignment to " + std::string(name) + " is read as arithmetic";
  add_once(names.tainted, name);
  return std::nullopt;
}

/// Everything in a command text that sets a variable, before any of its
/// arithmetic is checked: a value set anywhere (a loop may bring it back
/// round) keeps that variable out of arithmetic.
Decision collect_names(const std::vector<Command>& commands, ArithNames& names) {
  for (const Command& command : commands) {
    // An arithmetic command can set variables too, but check_arithmetic follows those assignments
    // itself.
    if (command.size() == 1 && command[0].arithmetic) continue;
    size_t start = 0;
    for (; start < command.size() && (is_assignment(command[start].text) || one_of(command[start].text, KEYWORDS));
         ++start) {
      const Word& w = command[start];
      if (!is_assignment(w.text)) continue;
      std::string_view name = assigned_name(w.text);
      // If the unknown part starts at or before the `=`, any variable may be the one set, so no
      // name can be relied on from here. For `x=$y` a known length of 2 is not below 1 + 1, and
      // the name `x` is certain.
      if (w.dynamic && w.known < name.size() + 1) names.untrusted = true;
      if (!w.numeric || w.text.find('[') < w.text.find('='))
        if (Decision d = taint(names, name)) return d;
    }
    if (start == command.size()) continue;
    // A wrapper may run any of its later words, so each of them is tried as the program; without
    // one only the first word is.
    const bool wrapped = !command[start].dynamic && one_of(name_of(command[start].text), WRAPPERS);
    for (size_t p = start; p < command.size() && (p == start || wrapped); ++p) {
      if (command[p].dynamic) continue;
      std::string_view program = name_of(command[p].text);
      if (program == "eval" || program == "." || program == "source" || program == "trap" || program == "alias") {
        // These run or store text whose assignments are not followed here, so all names lose their
        // standing.
        names.untrusted = true;
      } else if ((program == "for" || program == "select") && p + 1 < command.size()) {
        // The word after `for` or `select` is the loop variable, and its values are not held to
        // numbers.
        if (Decision d = taint(names, command[p + 1].text)) return d;
      } else if (program == "printf") {
        for (size_t q = p + 1; q + 1 < command.size(); ++q)
          if (command[q].text == "-v")
            if (Decision d = taint(names, command[q + 1].text)) return d;
      } else if (program == "unset") {
        // Unset, the shell's counters become plain variables.
        for (size_t q = p + 1; q < command.size(); ++q) {
          if (command[q].dynamic) return "unset of a variable that cannot be resolved";
          if (one_of(std::string_view(command[q].text), NUMERIC_SPECIALS))
            return "unset " + command[q].text + ": the shell's own counter becomes a plain variable";
        }
      } else if (one_of(program, NAMING) && program != "let") {
        // For these three, `-i` and `-n` change how a variable behaves. Elsewhere the letters mean
        // other things, such as the character count of `read -n`, so the tests below apply only
        // here.
        const bool declares = program == "declare" || program == "typeset" || program == "local";
        for (size_t q = p + 1; q < command.size(); ++q) {
          const Word& w = command[q];
          // As with assignments above, an unknown part that touches the name could make it any
          // name.
          if (w.dynamic && w.known <= assigned_name(w.text).size()) {
            names.untrusted = true;
            continue;
          }
          if (w.text.starts_with('-') || w.text.starts_with('+')) {
            if (declares && w.text.find('i') != std::string::npos)
              return "an integer variable's assignments are read as arithmetic";
            if (declares && w.text.find('n') != std::string::npos) return "a name reference cannot be checked";
            if ((program == "mapfile" || program == "readarray") && w.text.find('C') != std::string::npos)
              names.untrusted = true;
            continue;
          }
          std::string_view name = assigned_name(w.text);
          if (name.empty()) continue;
          // Only `name=value` with a numeric value leaves the name alone: `export x=5` passes,
          // while `read x` and `export x` taint `x`.
          if (!(is_assignment(w.text) && w.numeric && w.text.find('[') > w.text.find('=')))
            if (Decision d = taint(names, name)) return d;
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool numeric_special(std::string_view name) { return one_of(name, NUMERIC_SPECIALS); }

// A taint outweighs a number: if one command sets `x=5` and another reads `x` from input, `x` is
// not known. Numeric specials fall under the same rule.
bool ArithNames::known(std::string_view name) const {
  if (untrusted || std::find(tainted.begin(), tainted.end(), name) != tainted.end()) return false;
  return one_of(name, NUMERIC_SPECIALS) || std::find(numeric.begin(), numeric.end(), name) != numeric.end();
}

// Scans the text from left to right without evaluating it. Numbers and operators pass, and a
// variable passes only if it is known to hold a number, because the shell would evaluate its value
// as an expression in turn. Names assigned on the way are added to `names`, including those of
// clauses that ended before a refusal.
Decision check_arithmetic(std::string_view text, ArithNames& names) {
  const std::string refused = "arithmetic over a variable's value cannot be checked";
  std::vector<std::string_view> assigned;  // plain `=` targets of the current clause
  bool conditional = false;
  // Names count as numbers only once their clause is complete: `x=1,y=x` passes, while `x=x` needs
  // `x` to be known beforehand. A clause with `?`, `&&` or `||` may skip its assignment at run
  // time, so its names are not added.
  auto finish_clause = [&] {
    if (!conditional)
      for (std::string_view name : assigned) add_once(names.numeric, name);
    assigned.clear();
    conditional = false;
  };
  auto need = [&](std::string_view name) -> Decision {
    if (names.known(name)) return std::nullopt;
    return refused + ": " + std::string(name) + " is not set to a number by this command";
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      ++i;
    } else if (c >= '0' && c <= '9') {
      // A number: decimal, 0x.., 0.. or base#digits.
      while (i < text.size() && (name_char(text[i]) || text[i] == '#' || text[i] == '@')) ++i;
    } else if (name_start(c)) {
      size_t end = i;
      while (end < text.size() && name_char(text[end])) ++end;
      std::string_view name = text.substr(i, end - i);
      size_t next = end;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t')) ++next;
      // Only a single `=` sets a name without reading it. `x==1` compares, and `x+=1` or `x++`
      // uses the old value, so in those the name has to be known.
      const bool plain_assign = next < text.size() && text[next] == '=' && (next + 1 >= text.size() || text[next + 1] != '=');
      if (plain_assign) {
        assigned.push_back(name);
      } else if (Decision d = need(name)) {
        return d;
      }
      i = end;
    } else if (c == '`' || text.substr(i, 2) == "$(") {
      // `$(` is also the start of a nested `$((`, which is therefore refused as well.
      return "arithmetic over a command's output cannot be checked";
    } else if (c == '$') {
      if (i + 1 >= text.size()) return refused;
      const char n = text[i + 1];
      // The shell sets these itself, so no text from the command can be in them.
      if (n == '?' || n == '#' || n == '$' || n == '!') {
        i += 2;
      } else if (name_start(n)) {
        size_t end = i + 1;
        while (end < text.size() && name_char(text[end])) ++end;
        if (Decision d = need(text.substr(i + 1, end - i - 1))) return d;
        i = end;
      } else if (n == '{') {
        size_t close = text.find('}', i);
        if (close == std::string_view::npos) return refused;
        // The body is what stands between the braces; the closing one was searched for from `i`,
        // so it is the first that follows.
        std::string_view body = text.substr(i + 2, close - i - 2);
        if (body == "?" || body == "#" || body == "$" || body == "!") {
        } else if (std::string_view len = body.substr(std::min<size_t>(1, body.size()));
                   body.starts_with('#') && !len.empty() &&
                   (assigned_name(len).size() == len.size() ||
                    (len.ends_with("[@]") || len.ends_with("[*]")) && assigned_name(len).size() == len.size() - 3)) {
          // A length is a number whatever the value.
        } else if (!body.empty() && assigned_name(body).size() == body.size() && name_start(body[0])) {
          // Reached only when the whole body is a name, so `${x}` is treated like `$x`, while
          // `${x:-1}` falls through to the refusal.
          if (Decision d = need(body)) return d;
        } else {
          return refused;
        }
        i = close + 1;
      } else {
        // Positional parameters such as `$1` end here, since nothing shows what they hold.
        return refused;
      }
    } else if (c == ',' || c == ';') {
      // Both signs close a clause, so what it assigned is available to the clause after it.
      finish_clause();
      ++i;
    } else if (std::string_view("+-*/%<>=!&|^~?:()").find(c) != std::string_view::npos) {
      // Only the doubled signs skip their right side; a single `&` or `|` evaluates both sides and
      // leaves the clause unconditional.
      if (c == '?' || ((c == '&' || c == '|') && i + 1 < text.size() && text[i + 1] == c)) conditional = true;
      ++i;
    } else {
      // Quotes, backslashes and square brackets land here, so an array element such as `a[0]` is
      // refused even if `a` is known.
      return refused;
    }
  }
  // The last clause has no separator after it to close it.
  finish_clause();
  return std::nullopt;
}

namespace {

/// Points the context at a command text's names while it is checked.
struct NamesScope {
  Ctx& ctx;
  const ArithNames* saved;
  // `names` is a local of check_text, so the pointer must be put back on every way out, including
  // early returns. After a nested text the context then points at the outer text's names again and
  // not at a destroyed object.
  NamesScope(Ctx& c, const ArithNames& names) : ctx(c), saved(c.names) { ctx.names = &names; }
  ~NamesScope() { ctx.names = saved; }
};

}  // namespace

// Picks the check by the base name of the first word, so `words` must not be empty. A name that is
// not listed passes. Wrappers are not unfolded here: check_text calls this once for each of their
// tails.
Decision check_program(std::span<const Word> words, Ctx& ctx, int depth) {
  std::string_view name = name_of(words[0].text);
  // The programs whose words are read on: a wrapper's every tail is checked
  // as a program, so this bounds what a command of many words costs.
  if (name == "rm" || name == "eval" || name == "git" || name == "find" || name == "trap" || name == "alias" ||
      name == "[[" || name == "test" || name == "[" || name == "printf" || one_of(name, SHELLS) ||
      one_of(name, NAMING)) {
    // The count lives in the context and is not reset, so it adds up over all tails and nested
    // texts of one command line. For `env rm rm rm` the tails have 3, 2 and 1 words and add 6.
    ctx.scanned += words.size();
    if (ctx.scanned > SCAN_LIMIT) return "the command is too long to check";
  }
  if (name == "rm") return check_rm(words, ctx);
  if (name == "cd") {
    check_cd(words, ctx);
    return std::nullopt;
  }
  if (one_of(name, AS_ROOT)) return std::string(name);
  if (name == "eval") {
    std::string joined;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].dynamic) return "eval of a text that cannot be resolved";
      // eval joins its arguments with spaces before reading them, so `eval "rm -rf" /` has to be
      // checked as `rm -rf /`.
      if (i > 1) joined += ' ';
      joined += words[i].text;
    }
    // The same context is passed on, so a `cd` inside the eval text also moves the folder for the
    // commands after it.
    return check_text(joined, ctx, depth + 1);
  }
  if (name == "." || name == "source") {
    if (words.size() > 1 && (words[1].dynamic || words[1].pattern))
      return "a script whose path cannot be resolved";
    return std::nullopt;
  }
  if (name == "trap") {
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& a = words[i].text;
      if (!words[i].dynamic && (a == "--" || a == "-p" || a == "-l" || a == "-P")) continue;
      // The first word that is none of these options is the text to run; the signal names after it
      // are not read.
      return check_reread(words[i], "trap", ctx, depth);
    }
    return std::nullopt;
  }
  if (name == "alias") {
    for (size_t i = 1; i < words.size(); ++i) {
      size_t eq = words[i].text.find('=');
      if (words[i].dynamic) return "alias with a text that cannot be resolved";
      if (eq == std::string::npos) continue;
      // The body of an alias is checked where it is defined, as a text of its own.
      if (Decision d = check_text(std::string_view(words[i].text).substr(eq + 1), ctx, depth + 1)) return d;
    }
    return std::nullopt;
  }
  if (name == "printf") {
    for (size_t i = 1; i + 1 < words.size(); ++i)
      if (words[i].text == "-v") return name_rereads(words[i + 1]);
    return std::nullopt;
  }
  if (name == "test" || name == "[" || name == "[[") return check_test(name, words, ctx);
  if (one_of(name, NAMING)) return check_builtin(name, words, ctx, depth);
  if (one_of(name, SHELLS)) return check_shell(words, ctx, depth);
  if (name == "find") return check_find(words, ctx, depth);
  if (name == "git") return check_git(words, ctx);
  return std::nullopt;
}

// The centre of the recursion. It parses the text, gathers all names it sets and only then checks
// the commands in order, stopping at the first reason. The folder moved by `cd` and the numeric
// names grow from command to command, so the order of the loop has to follow the text.
Decision check_text(std::string_view text, Ctx& ctx, int depth) {
  if (depth >= MAX_DEPTH) return "the command nests shells too deeply to check";
  // The raw text is searched before it is parsed; words_drop_database repeats the search later on
  // each command's words, where quotes no longer split them.
  if (drops_database(text)) return "DROP DATABASE";
  std::optional<std::string> home;
  if (ctx.env->home) home = platform::utf8::lossy(ctx.env->home->native());
  auto commands = parse(text, home);
  // A text that cannot be parsed cannot be judged, so it is refused with the parser's reason.
  if (!commands) return commands.error();
  ArithNames names;
  if (Decision d = collect_names(*commands, names)) return d;
  // The context points at `names` itself and not at a copy, so numbers added further down are seen
  // by the checks of later commands.
  NamesScope scope(ctx, names);
  for (const Command& command : *commands) {
    if (command.size() == 1 && command[0].arithmetic) {
      // Here `names` is changed directly, so a variable set by one arithmetic command can be used
      // by the next.
      if (Decision d = check_arithmetic(command[0].text, names)) return d;
      continue;
    }
    if (words_drop_database(command)) return "DROP DATABASE";
    size_t start = 0;
    while (start < command.size() &&
           (is_assignment(command[start].text) || one_of(command[start].text, KEYWORDS))) {
      if (is_assignment(command[start].text))
        if (Decision d = assignment_rereads(command[start])) return d;
      ++start;
    }
    if (start == command.size()) {
      // Assignments alone stay set (before a program they last for it only).
      for (const Word& w : command)
        if (is_assignment(w.text) && w.numeric) add_once(names.numeric, assigned_name(w.text));
      continue;
    }
    const std::span<const Word> words = std::span<const Word>(command).subspan(start);
    // The checks are chosen by name, so a program whose name is decided at run time would escape
    // them all.
    if (words[0].dynamic || words[0].pattern) return "a program name that cannot be resolved";
    std::string_view name = name_of(words[0].text);
    if (one_of(name, WRAPPERS)) {
      for (const TextOption& option : TEXT_OPTIONS) {
        if (name != option.program) continue;
        // The option's value is a whole command in one word. The loop over the tails below would
        // take it for a single program name, so it is read as a text first.
        if (auto text = option_text(words, option.short_opt, option.long_opt))
          if (Decision d = check_reread(*text, std::string(name) + " " + std::string(option.short_opt), ctx, depth))
            return d;
      }
      // The wrapper's first word that is no option nor assignment is most
      // likely the program it runs.
      for (size_t i = 1; i < words.size(); ++i) {
        const Word& w = words[i];
        // In `env -i A=1 ls` this passes over `-i` and `A=1` and the search stops at `ls`. The
        // assignments passed over are still checked for names that the shell reads again.
        if (!w.dynamic && (w.text.starts_with('-') || is_assignment(w.text))) {
          if (is_assignment(w.text))
            if (Decision d = assignment_rereads(w)) return d;
          continue;
        }
        if (w.dynamic || w.pattern) return "a program name that cannot be resolved";
        break;
      }
      // Each later word is tried as a program, so an argument that happens to be `cd` would move
      // the folder. Folder and flag are saved here and put back after the loop.
      std::optional<fs::path> saved_cwd = ctx.cwd;
      bool saved_xargs = ctx.under_xargs;
      Decision reason;
      for (size_t i = 1; i < words.size() && !reason; ++i) {
        std::string_view before = name_of(words[i - 1].text);
        // The flag stays set for the remaining tails: in `xargs -n 1 rm -rf` it is set at the
        // first tail and still holds when the one starting with `rm` is reached.
        if (before == "xargs" || before == "parallel") ctx.under_xargs = true;
        // Trying each tail means that options and their values need not be understood: `timeout -k
        // 5 10 rm -rf /` is refused once the tail starting with `rm` comes up.
        reason = check_program(words.subspan(i), ctx, depth);
      }
      ctx.cwd = std::move(saved_cwd);
      ctx.under_xargs = saved_xargs;
      if (reason) return reason;
    } else if (Decision reason = check_program(words, ctx, depth)) {
      return reason;
    }
  }
  return std::nullopt;
}

Decision check_command(std::string_view command, const fs::path& cwd, const FloorEnv& env) {
  Ctx ctx;
  // Without a worktree the starting folder is the limit for `rm -rf`. It stays the limit after a
  // `cd`, which changes only ctx.cwd.
  ctx.root = env.worktree ? normalize(*env.worktree) : cwd;
  ctx.cwd = cwd;
  ctx.env = &env;
  return check_text(command, ctx, 0);
}

// Input that lacks a needed field is refused, not let through. Tools other than `Bash` pass before
// the command and folder are asked for, so their input need not have them.
Decision decide(const hook_input::HookInput& input, const FloorEnv& env) {
  if (!input.tool_name) return "the hook input has no tool_name";
  if (*input.tool_name != "Bash") return std::nullopt;
  if (!input.command) return "the hook input has no tool_input.command";
  if (!input.cwd) return "the hook input has no cwd";
  const std::string& dir = *input.cwd;
  // All relative paths are resolved from this folder, so a relative one would give them no fixed
  // place.
  if (dir.empty() || dir[0] != '/') return "the hook cwd is not absolute: " + dir;
  return check_command(*input.command, dir, env);
}

Decision decide(std::string_view text, const FloorEnv& env) {
  auto input = hook_input::parse(text);
  // Input that cannot be parsed is refused with the parser's error as the reason.
  if (!input) return input.error();
  return decide(*input, env);
}

// Builds a line for a shell to run, so the paths are quoted one by one; a worktree goes in front
// as an environment assignment for this one program. The ending `|| exit 2` turns any failure of
// the program, even a failure to start, into exit status 2.
std::string hook_command(const fs::path& exe, const fs::path& calls_file,
                         const std::optional<fs::path>& worktree) {
  std::string out;
  if (worktree)
    out = std::string(WORKTREE_ENV) + "=" + platform::shell::quote(platform::utf8::lossy(worktree->native())) + " ";
  out += platform::shell::quote(platform::utf8::lossy(exe.native())) + " hook pre-tool " +
         platform::shell::quote(platform::utf8::lossy(calls_file.native())) + " || exit 2";
  return out;
}

}  // namespace tarnwick_core::policy_floor
