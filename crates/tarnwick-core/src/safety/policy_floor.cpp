#include <tarnwick_core/safety/policy_floor.hpp>

#include <algorithm>
#include <array>
#include <span>

#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::policy_floor {

namespace {

constexpr int MAX_DEPTH = 9;

// The most words the checks of one command line read past a program's name
// (see `check_program`).
constexpr std::size_t SCAN_LIMIT = std::size_t(1) << 18;

constexpr std::array<std::string_view, 11> KEYWORDS = {"!",    "{",    "}",     "if",    "do",   "then",
                                                       "else", "elif", "exec",  "while", "until"};
constexpr std::array<std::string_view, 8> WRAPPERS = {"env",    "nice",    "time",    "nohup",
                                                      "xargs",  "stdbuf",  "timeout", "command"};
constexpr std::array<std::string_view, 5> SHELLS = {"sh", "bash", "dash", "zsh", "ksh"};

template <size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string_view name_of(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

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
  return finish();
}

/// `path` with "." dropped and each ".." removing the component before it, as text.
std::string normalize_text(std::string_view s) {
  std::vector<std::string_view> parts;
  bool absolute = s.starts_with('/');
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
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
  if (p.starts_with('/') != r.starts_with('/')) return false;
  if (r.starts_with('/')) {
    p.remove_prefix(1);
    r.remove_prefix(1);
  }
  if (r.empty()) return true;
  return p.starts_with(r) && (p.size() == r.size() || p[r.size()] == '/');
}

Decision check_rm(std::span<const Word> words, const Ctx& ctx) {
  bool recursive = false, force = false, options = true;
  std::vector<const Word*> targets;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i].text;
    if (options && w == "--") {
      options = false;
    } else if (options && w == "--recursive") {
      recursive = true;
    } else if (options && w == "--force") {
      force = true;
    } else if (options && w.starts_with("--")) {
    } else if (options && w.size() > 1 && w[0] == '-') {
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
    auto path = resolve(target->text, ctx.cwd);
    if (!path) return block("the current directory is unknown");
    if (*path == fs::path("/")) return block("the root directory");
    if (ctx.env->home && *path == normalize(*ctx.env->home)) return block("the home directory");
    if (!inside(*path, ctx.root)) return block("a path outside the worktree");
  }
  return std::nullopt;
}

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

Decision check_push(std::span<const Word> args, const std::optional<fs::path>& git_dir,
                    const FloorEnv& env) {
  bool options = true;
  std::vector<const Word*> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i].text;
    if (!(options && a.size() > 1 && a[0] == '-')) {
      positional.push_back(&args[i]);
      continue;
    }
    if (a == "--force") return "git push --force";
    if (a.starts_with("--force-with-lease")) return "git push --force-with-lease";
    if (a == "--all" || a == "--mirror") return "git push " + a + " includes main";
    if (a == "--repo" || a == "--exec" || a == "--push-option" || a == "--receive-pack") {
      ++i;
    } else if (a == "--") {
      options = false;
    } else if (a.starts_with("--")) {
    } else if (a.find('f') != std::string::npos) {
      return "git push " + a + " (force)";
    } else if (a.back() == 'o') {
      ++i;
    }
  }
  if (positional.size() < 2) return check_destination("HEAD", git_dir, env);
  for (size_t i = 1; i < positional.size(); ++i) {
    const Word& refspec = *positional[i];
    if (refspec.dynamic) return "git push " + refspec.text + ": the target cannot be resolved";
    if (refspec.text.starts_with('+')) return "git push " + refspec.text + " (force)";
    size_t colon = refspec.text.find(':');
    std::string_view dest = refspec.text;
    if (colon != std::string::npos) dest = dest.substr(colon + 1);
    if (Decision d = check_destination(dest, git_dir, env)) return d;
  }
  return std::nullopt;
}

Decision check_git(std::span<const Word> words, const Ctx& ctx) {
  std::optional<fs::path> git_dir = ctx.cwd;
  size_t i = 1;
  for (; i < words.size(); ++i) {
    const std::string& a = words[i].text;
    if (a.empty()) return std::nullopt;
    if (a == "-C") {
      if (i + 1 < words.size() && !words[i + 1].dynamic) git_dir = resolve(words[i + 1].text, git_dir);
      else git_dir.reset();
      ++i;
    } else if (a == "-c" || a == "--git-dir" || a == "--work-tree" || a == "--namespace") {
      ++i;
    } else if (a[0] == '-') {
    } else {
      break;
    }
  }
  if (i >= words.size()) return std::nullopt;
  const std::string& sub = words[i].text;
  if (sub == "reset") {
    for (size_t k = i + 1; k < words.size(); ++k)
      if (words[k].text == "--hard") return "git reset --hard";
    return std::nullopt;
  }
  if (sub == "push") {
    return check_push(words.subspan(i + 1), git_dir, *ctx.env);
  }
  return std::nullopt;
}

}  // namespace

fs::path normalize(const fs::path& path) { return normalize_text(path.native()); }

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
  if (dest.starts_with("refs/heads/")) dest.erase(0, 11);
  if (dest == "main" || dest == "master") return "git push to " + dest;
  return std::nullopt;
}

Decision check_program(std::span<const Word> words, Ctx& ctx, int depth) {
  std::string_view name = name_of(words[0].text);
  // The programs whose words are read on: a wrapper's every tail is checked
  // as a program, so this bounds what a command of many words costs.
  if (name == "rm" || name == "eval" || name == "git" || one_of(name, SHELLS)) {
    ctx.scanned += words.size();
    if (ctx.scanned > SCAN_LIMIT) return "the command is too long to check";
  }
  if (name == "rm") return check_rm(words, ctx);
  if (name == "cd") {
    check_cd(words, ctx);
    return std::nullopt;
  }
  if (name == "sudo") return "sudo";
  if (name == "eval") {
    std::string joined;
    for (size_t i = 1; i < words.size(); ++i) {
      if (i > 1) joined += ' ';
      joined += words[i].text;
    }
    return check_text(joined, ctx, depth + 1);
  }
  if (one_of(name, SHELLS)) {
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& a = words[i].text;
      if (a.starts_with('-') && !a.starts_with("--") && a.find('c') != std::string::npos) {
        if (i + 1 >= words.size()) return std::nullopt;
        if (words[i + 1].dynamic) return "a shell -c with a text that cannot be resolved";
        return check_text(words[i + 1].text, ctx, depth + 1);
      }
    }
    return std::nullopt;
  }
  if (name == "git") return check_git(words, ctx);
  return std::nullopt;
}

Decision check_text(std::string_view text, Ctx& ctx, int depth) {
  if (depth >= MAX_DEPTH) return "the command nests shells too deeply to check";
  if (drops_database(text)) return "DROP DATABASE";
  std::optional<std::string> home;
  if (ctx.env->home) home = platform::utf8::lossy(ctx.env->home->native());
  auto commands = parse(text, home);
  if (!commands) return commands.error();
  for (const Command& command : *commands) {
    size_t start = 0;
    while (start < command.size() &&
           (is_assignment(command[start].text) || one_of(command[start].text, KEYWORDS)))
      ++start;
    if (start == command.size()) continue;
    const std::span<const Word> words = std::span<const Word>(command).subspan(start);
    if (one_of(name_of(words[0].text), WRAPPERS)) {
      std::optional<fs::path> saved_cwd = ctx.cwd;
      bool saved_xargs = ctx.under_xargs;
      Decision reason;
      for (size_t i = 1; i < words.size() && !reason; ++i) {
        if (name_of(words[i - 1].text) == "xargs") ctx.under_xargs = true;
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
  ctx.root = env.worktree ? normalize(*env.worktree) : cwd;
  ctx.cwd = cwd;
  ctx.env = &env;
  return check_text(command, ctx, 0);
}

Decision decide(const hook_input::HookInput& input, const FloorEnv& env) {
  if (!input.tool_name) return "the hook input has no tool_name";
  if (*input.tool_name != "Bash") return std::nullopt;
  if (!input.command) return "the hook input has no tool_input.command";
  if (!input.cwd) return "the hook input has no cwd";
  const std::string& dir = *input.cwd;
  if (dir.empty() || dir[0] != '/') return "the hook cwd is not absolute: " + dir;
  return check_command(*input.command, dir, env);
}

Decision decide(std::string_view text, const FloorEnv& env) {
  auto input = hook_input::parse(text);
  if (!input) return input.error();
  return decide(*input, env);
}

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
