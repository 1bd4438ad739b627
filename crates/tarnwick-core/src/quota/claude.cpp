/*
 * Turns a captured status-line JSON into Claude's quota and reads the text of the wrapper's error
 * file. read_claude loads the file with its modification time, checks the encoding and passes the
 * text to parse_claude, which leaves the window details to windows_in. Absence of data is an empty
 * optional throughout, while unreadable or malformed data is an error.
 */
#include <tarnwick_core/quota/claude.hpp>

#include <nlohmann/json.hpp>

#include <platform/text.hpp>
#include <platform/utf8.hpp>

#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::quota::claude {

namespace {

IoError not_utf8() { return IoError{agent_state::IoKind::InvalidData, "stream did not contain valid UTF-8"}; }

}  // namespace

std::expected<std::optional<std::vector<QuotaWindow>>, IoError> parse_claude(std::string_view text) {
  // The nesting depth is checked on the raw text, so an overly nested document is refused before
  // the parser builds anything from it.
  if (json::too_deep(text)) return std::unexpected(IoError{agent_state::IoKind::InvalidData, "recursion limit exceeded"});
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(IoError{agent_state::IoKind::InvalidData, e.what()});
  }
  // Well-formed JSON of another shape, such as an array or an object without rate_limits, counts
  // as no data and not as a failure.
  if (!doc.is_object()) return std::nullopt;
  auto limits = doc.find("rate_limits");
  if (limits == doc.end() || !limits->is_object()) return std::nullopt;
  // With a null rule windows_in leaves the length of every window empty.
  auto windows = windows_in(*limits, "used_percentage", nullptr);
  if (!windows) return std::unexpected(windows.error());
  // An empty list becomes no value here, which is how read_claude avoids building a ProviderQuota
  // without windows.
  if (windows->empty()) return std::nullopt;
  return std::move(*windows);
}

std::expected<std::optional<ProviderQuota>, IoError> read_claude(const std::filesystem::path& quota_file) {
  auto read = read_with_time(quota_file);
  if (!read) {
    if (read.error().kind == agent_state::IoKind::NotFound) return std::nullopt;
    return std::unexpected(read.error());
  }
  if (!platform::utf8::valid(read->first)) return std::unexpected(not_utf8());
  auto windows = parse_claude(read->first);
  if (!windows) return std::unexpected(windows.error());
  if (!*windows) return std::nullopt;
  return ProviderQuota{Provider::Claude, std::move(**windows), read->second};
}

std::expected<std::optional<std::string>, IoError> read_wrapper_error(const std::filesystem::path& error_file) {
  auto read = read_with_time(error_file);
  if (!read) {
    if (read.error().kind == agent_state::IoKind::NotFound) return std::nullopt;
    return std::unexpected(read.error());
  }
  if (!platform::utf8::valid(read->first)) return std::unexpected(not_utf8());
  return std::string(platform::text::trim(read->first));
}

}  // namespace tarnwick_core::quota::claude
