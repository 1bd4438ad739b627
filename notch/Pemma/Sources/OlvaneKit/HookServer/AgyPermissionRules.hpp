#pragma once
// Antigravity's own permission grants for shell commands, read from its
// files under ~/.gemini for the command's working folder, and the verdict
// they give a command line: allow, deny, or ask (Antigravity would ask the
// user, so Pemma may show a card). Command lines are split by a small
// shell-like tokenizer into segments of words.

#include <OlvaneKit/HookServer/HookSocketServer.hpp>

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemma {

struct AgyPermissionRules {
  enum class Verdict { allow, deny, ask };

  struct Parsed {
    std::vector<std::vector<std::string>> segments;  ///< none empty
    bool hasSubstitution = false;                     ///< `…` or $( … )
    bool operator==(const Parsed&) const = default;
  };

  std::vector<std::string> allow;  ///< patterns of every applicable allow grant
  std::vector<std::string> deny;

  /// The grants that apply to a command run in `cwd`: the global ones, the
  /// project files whose folders contain `cwd`, else the outside-of-project
  /// file. Unreadable or mistyped files and entries are skipped.
  static AgyPermissionRules load(const std::filesystem::path& home, const std::string& cwd);

  /// Segments and words of a command line or pattern; nothing when a quote
  /// is left open.
  static std::optional<Parsed> parse(std::string_view command);

  /// Deny wins; then an exact multi-segment allow; a command with
  /// substitution needs an exactly equal allow rule; otherwise every segment
  /// must begin with the words of some one-segment allow rule.
  Verdict verdict(std::string_view command) const;

  bool operator==(const AgyPermissionRules&) const = default;
};

/// An absolute path with "~" expanded, empty and "." parts dropped, ".."
/// resolved and no trailing slash.
std::string standardizePath(std::string_view path, const std::filesystem::path& home);


/// Antigravity's "PreToolUse" hook timeout for the relay, from
/// ~/.gemini/config/hooks.json (30 when the entry has none); nothing when
/// the relay is not there.
std::optional<int> agyPreToolTimeout(const std::filesystem::path& home);

/// Whether an Antigravity tool check needs a card: approvals from the
/// island are on, it is a shell command, the hook waits at least 120 s and
/// Antigravity's grants would ask. The card then waits min(110, T − 10) s.
std::optional<AgyGate> agyApprovalGate(const nlohmann::json& request, bool approvalsEnabled,
                                       const std::filesystem::path& home);

}  // namespace pemma
