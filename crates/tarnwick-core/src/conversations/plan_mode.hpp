#pragma once
// Claude Code's plan-mode plans: in plan mode the agent writes its plan to
// <Claude folder>/plans/<slug>.md and names the slug in the session's
// transcript. This finds that file for a session.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::plan_mode {

/// Why no plan-mode plan was found, with the path concerned.
struct PlanModeError {
  enum class Kind : std::uint8_t {
    TranscriptMissing,     ///< the session's transcript file does not exist
    TranscriptUnreadable,  ///< it exists but could not be read (`error` says why)
    NoSlug,                ///< no line of the transcript names a usable slug
    PlanMissing,           ///< the slug's plan file is missing or not a regular file
  };
  Kind kind;
  std::filesystem::path path;  ///< the transcript, or the plan file for PlanMissing
  std::string error;           ///< the file-system error of TranscriptUnreadable
  bool operator==(const PlanModeError&) const = default;
};

/// The slug named last in the transcript: a line's JSON object with a
/// non-empty "slug" string that is not shaped like a UUID and holds only
/// ASCII letters, digits, "-" and "_". None when no line has one.
std::optional<std::string> last_plan_slug(std::string_view transcript);

/// <Claude folder>/plans/<slug>.md
std::filesystem::path plan_path(const std::filesystem::path& claude_dir, std::string_view slug);

/// The session's plan-mode plan file: its transcript under the Claude
/// folder's "projects", the slug named last there, and that plan file.
std::expected<std::filesystem::path, PlanModeError> find_plan(const std::filesystem::path& claude_dir,
                                                              const std::filesystem::path& cwd,
                                                              std::string_view session_id);

}  // namespace tarnwick_core::plan_mode
