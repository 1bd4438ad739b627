#pragma once
// The MCP server names that Claude Code's configuration declares for a
// project: the user's "~/.claude.json" (its own servers and those of the
// project's entry) and the project's ".mcp.json".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include <tarnwick_core/metrics/metrics.hpp>

namespace tarnwick_core::metrics::mcp_config {

/// The names both files declare, each once, in byte order; a missing file
/// declares none.
std::expected<std::vector<std::string>, MetricsError> configured_names(const std::filesystem::path& home,
                                                                       const std::filesystem::path& project);

/// The names in the two texts (none for a missing one).
std::expected<std::vector<std::string>, MetricsError> parse_names(const std::optional<std::string>& user,
                                                                  const std::optional<std::string>& project_text,
                                                                  const std::filesystem::path& project);

/// Whether Claude Code trusts the folder: an entry of "projects" in
/// "~/.claude.json" for the folder or one of its parents has
/// "hasTrustDialogAccepted" true. No file, or one that is not JSON, trusts nothing.
bool trusted(const std::filesystem::path& home, const std::filesystem::path& folder);
/// The same over the file's text (none: no file).
bool trusted_in(const std::optional<std::string>& user, const std::filesystem::path& folder);

/// The text as one JSON value, or a Parse error naming `label`.
std::expected<nlohmann::json, MetricsError> parse_json(std::string_view text, std::string_view label);

}  // namespace tarnwick_core::metrics::mcp_config
