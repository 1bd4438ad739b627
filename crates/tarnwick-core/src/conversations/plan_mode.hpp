#pragma once
// Claude Code's plan-mode plans: in plan mode Claude Code writes the plan to
// "<Claude folder>/plans/<slug>.md" and names the slug in the session's
// transcript. Finds that file for one session.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick_core::plan_mode {

/// Why no plan-mode plan was found; `path` is the transcript, or for
/// `PlanMissing` the plan file.
struct PlanModeError {
  enum class Kind : std::uint8_t {
    TranscriptMissing,     ///< the transcript does not exist
    TranscriptUnreadable,  ///< reading the transcript failed with `error`
    NoSlug,                ///< no line names a usable plan slug
    PlanMissing,           ///< the slug's plan file is missing or not a regular file
  };
  Kind kind = Kind::NoSlug;
  std::filesystem::path path;
  std::error_code error;
  bool operator==(const PlanModeError&) const = default;
};

/// The slug named last in the transcript: the "slug" member of the last
/// JSON object line whose slug is not UUID-shaped and holds only ASCII
/// letters, digits, "-" and "_"; none when no line has one.
std::optional<std::string> last_plan_slug(std::string_view transcript);

/// "<claude_dir>/plans/<slug>.md".
std::filesystem::path plan_path(const std::filesystem::path& claude_dir, std::string_view slug);

/// The plan file of the session's plan mode: reads the session's transcript
/// under "<claude_dir>/projects" on the calling thread and checks that the
/// slug's file is a regular file.
std::expected<std::filesystem::path, PlanModeError> find_plan(const std::filesystem::path& claude_dir,
                                                              const std::filesystem::path& cwd,
                                                              std::string_view session_id);

}  // namespace tarnwick_core::plan_mode
