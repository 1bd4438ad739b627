#include <tarnwick_core/conversations/plan_mode.hpp>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarnwick_core/metrics/claude.hpp>

namespace tarnwick_core::plan_mode {
namespace {

namespace fs = std::filesystem;

// Claude Code's own conversation ids, which are no plan names.
bool uuid_shaped(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

bool slug_chars(std::string_view s) {
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

std::optional<std::string> last_plan_slug(std::string_view transcript) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from < transcript.size();) {
    const std::size_t nl = transcript.find('\n', from);
    const std::size_t to = nl == std::string_view::npos ? transcript.size() : nl;
    lines.push_back(transcript.substr(from, to - from));
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) continue;
    const auto slug = json.find("slug");
    if (slug == json.end() || !slug->is_string()) continue;
    const std::string& text = slug->get_ref<const std::string&>();
    if (!text.empty() && !uuid_shaped(text) && slug_chars(text)) return text;
  }
  return std::nullopt;
}

fs::path plan_path(const fs::path& claude_dir, std::string_view slug) {
  return claude_dir / "plans" / (std::string(slug) + ".md");
}

std::expected<fs::path, PlanModeError> find_plan(const fs::path& claude_dir, const fs::path& cwd,
                                                 std::string_view session_id) {
  using Kind = PlanModeError::Kind;
  const fs::path transcript = metrics::claude::transcript_path_in(claude_dir / "projects", cwd, session_id);
  std::ifstream in(transcript, std::ios::binary);
  if (!in) {
    const int error = errno;
    std::error_code ec;
    if (!fs::exists(transcript, ec) && !ec) return std::unexpected(PlanModeError{Kind::TranscriptMissing, transcript, {}});
    return std::unexpected(PlanModeError{Kind::TranscriptUnreadable, transcript, std::strerror(error)});
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(PlanModeError{Kind::TranscriptUnreadable, transcript, std::strerror(errno)});
  const auto slug = last_plan_slug(text.str());
  if (!slug) return std::unexpected(PlanModeError{Kind::NoSlug, transcript, {}});
  const fs::path plan = plan_path(claude_dir, *slug);
  std::error_code ec;
  if (!fs::is_regular_file(plan, ec)) return std::unexpected(PlanModeError{Kind::PlanMissing, plan, {}});
  return plan;
}

}  // namespace tarnwick_core::plan_mode
