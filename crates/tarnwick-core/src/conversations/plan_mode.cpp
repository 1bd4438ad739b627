/*
 * Finds a session's plan file by way of its transcript. find_plan reads the whole transcript into
 * memory, last_plan_slug searches it from the end, and slug_of decides for each line whether it
 * names a usable slug. plan_path then turns the slug into a file name, and each step that fails
 * has its own error kind.
 */
#include <tarnwick_core/conversations/plan_mode.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <nlohmann/json.hpp>

#include <platform/files.hpp>
#include <tarnwick_core/metrics/claude.hpp>

namespace tarnwick_core::plan_mode {
namespace {

namespace fs = std::filesystem;

// The cast matters: isxdigit is undefined for negative values, which a plain char may hold for
// non-ASCII bytes.
bool hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// 36 characters with hyphens at 8, 13, 18 and 23 and hex digits elsewhere.
bool uuid_shaped(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !hex(s[i])) return false;
  }
  return true;
}

// Dots and slashes are left out, so an accepted slug is a single file name and cannot add a folder
// level in plan_path.
bool slug_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

// The usable slug of one transcript line, if it has one.
std::optional<std::string> slug_of(std::string_view line) {
  // Parses without exceptions: a half-written or broken line gives a discarded value and is passed
  // over like a line without a slug.
  const nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto slug = value.find("slug");
  if (slug == value.end() || !slug->is_string()) return std::nullopt;
  const std::string& text = slug->get_ref<const std::string&>();
  if (text.empty() || uuid_shaped(text)) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), slug_char)) return std::nullopt;
  return text;
}

}  // namespace

// Goes backwards and stops at the first usable slug, so older lines are not parsed. For "A\nB\n"
// the first step sees the empty piece after the last line feed, the next sees "B", then "A". A
// line with an unusable slug does not end the search.
std::optional<std::string> last_plan_slug(std::string_view transcript) {
  std::size_t end = transcript.size();
  while (end > 0) {
    std::size_t start = transcript.rfind('\n', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view line = transcript.substr(start, end - start);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) {
      if (auto slug = slug_of(line)) return slug;
    }
    // Moves to the line feed before this line, which the next step then leaves out. At start 0 the
    // subtraction would wrap around, so the loop is ended there.
    end = start == 0 ? 0 : start - 1;
  }
  return std::nullopt;
}

// Puts the slug in unchecked; the character test is made in slug_of.
fs::path plan_path(const fs::path& claude_dir, std::string_view slug) {
  return claude_dir / "plans" / (std::string(slug) + ".md");
}

std::expected<fs::path, PlanModeError> find_plan(const fs::path& claude_dir, const fs::path& cwd,
                                                 std::string_view session_id) {
  using K = PlanModeError::Kind;
  const fs::path transcript = metrics::claude::transcript_path_in(claude_dir / "projects", cwd, session_id);
  platform::files::UniqueFd fd(::open(transcript.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Takes errno at once, before another call can change it.
    const std::error_code error(errno, std::generic_category());
    if (error == std::errc::no_such_file_or_directory) return std::unexpected(PlanModeError{K::TranscriptMissing, transcript, {}});
    return std::unexpected(PlanModeError{K::TranscriptUnreadable, transcript, error});
  }
  std::string text;
  if (auto read = platform::files::read_to_end(fd.get(), text); !read) {
    return std::unexpected(PlanModeError{K::TranscriptUnreadable, transcript, read.error()});
  }
  const std::optional<std::string> slug = last_plan_slug(text);
  if (!slug) return std::unexpected(PlanModeError{K::NoSlug, transcript, {}});
  const fs::path plan = plan_path(claude_dir, *slug);
  std::error_code error;
  // is_regular_file follows links and returns false when it cannot examine the path, so such a
  // failure is reported as a missing plan as well.
  if (!fs::is_regular_file(plan, error)) return std::unexpected(PlanModeError{K::PlanMissing, plan, {}});
  return plan;
}

}  // namespace tarnwick_core::plan_mode
