/*
 * Collects the MCP server names that two JSON configuration texts declare, and answers whether a
 * folder is marked as trusted in the first of them. configured_names reads both files and passes
 * their texts to parse_names, which merges the names in one set; trusted reads the user's file and
 * passes it to trusted_in. Both text functions parse through parse_json, so malformed input comes
 * back as a value, not as an exception. Failure is treated differently on the two paths: the
 * listing returns the error, the trust question answers no.
 */
#include <tarnwick_core/metrics/mcp_config.hpp>

#include <fmt/format.h>

#include <set>

#include <nlohmann/json.hpp>

#include <platform/lang.hpp>
#include <platform/utf8.hpp>
#include <tarnwick_core/json/json.hpp>

namespace tarnwick_core::metrics::mcp_config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The file's text; none when it does not exist.
std::expected<std::optional<std::string>, MetricsError> optional_text(const fs::path& path) {
  auto text = read_text(path);
  if (text) return std::optional(std::move(*text));
  // NotFound alone becomes an empty success; a file that exists but cannot be read stays an error,
  // so callers can tell the two apart.
  if (text.error().kind == MetricsErrorKind::NotFound) return std::optional<std::string>();
  return std::unexpected(text.error());
}

// Adds to the names already collected, so several calls build one union; a value of another shape
// adds nothing and is no error.
void servers_of(const json& object, std::set<std::string>& names) {
  if (!object.is_object()) return;
  auto servers = object.find("mcpServers");
  if (servers == object.end() || !servers->is_object()) return;
  for (auto it = servers->begin(); it != servers->end(); ++it) names.insert(it.key());
}

}  // namespace

std::expected<json, MetricsError> parse_json(std::string_view text, std::string_view label) {
  using platform::lang::tr;
  if (tarnwick_core::json::too_deep(text)) {
    return std::unexpected(MetricsError{MetricsErrorKind::Parse, {},
                                        fmt::format(fmt::runtime(tr("{} is not valid JSON: {}", "{} no es JSON válido: {}")),
                                                    label, "recursion limit exceeded")});
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return std::unexpected(MetricsError{MetricsErrorKind::Parse, {},
                                        fmt::format(fmt::runtime(tr("{} is not valid JSON: {}", "{} no es JSON válido: {}")),
                                                    label, e.what())});
  }
}

std::expected<std::vector<std::string>, MetricsError> parse_names(const std::optional<std::string>& user,
                                                                  const std::optional<std::string>& project_text,
                                                                  const fs::path& project) {
  std::set<std::string> names;
  if (user) {
    auto value = parse_json(*user, "~/.claude.json");
    if (!value) return std::unexpected(value.error());
    if (value->is_object()) {
      servers_of(*value, names);
      auto projects = value->find("projects");
      if (projects != value->end() && projects->is_object()) {
        // The path is looked up as given, without the normalizing and the climb to parents that
        // trusted_in does.
        auto entry = projects->find(platform::utf8::lossy(project.string()));
        if (entry != projects->end()) servers_of(*entry, names);
      }
    }
  }
  if (project_text) {
    auto value = parse_json(*project_text, ".mcp.json");
    if (!value) return std::unexpected(value.error());
    servers_of(*value, names);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

bool trusted_in(const std::optional<std::string>& user, const fs::path& folder) {
  if (!user) return false;
  auto value = parse_json(*user, "~/.claude.json");
  if (!value || !value->is_object()) return false;
  auto projects = value->find("projects");
  if (projects == value->end() || !projects->is_object()) return false;
  // For "/a/x/../b" the keys tried are "/a/b", "/a" and "/", in that order.
  fs::path at = folder.lexically_normal();
  if (!at.has_filename() && at.has_relative_path()) at = at.parent_path();  // "/a/b/" is "/a/b"
  while (true) {
    auto entry = projects->find(platform::utf8::lossy(at.string()));
    if (entry != projects->end() && entry->is_object()) {
      auto accepted = entry->find("hasTrustDialogAccepted");
      // A false or absent flag does not end the search: a parent further up can still grant trust.
      if (accepted != entry->end() && accepted->is_boolean() && accepted->get<bool>()) return true;
    }
    // The root is its own parent_path, so without this exit the loop would not end.
    if (!at.has_relative_path()) return false;
    at = at.parent_path();
  }
}

bool trusted(const fs::path& home, const fs::path& folder) {
  auto user = optional_text(home / ".claude.json");
  // A read error counts as no trust, like a missing file.
  return user && trusted_in(*user, folder);
}

std::expected<std::vector<std::string>, MetricsError> configured_names(const fs::path& home, const fs::path& project) {
  auto user = optional_text(home / ".claude.json");
  if (!user) return std::unexpected(user.error());
  auto local = optional_text(project / ".mcp.json");
  if (!local) return std::unexpected(local.error());
  return parse_names(*user, *local, project);
}

}  // namespace tarnwick_core::metrics::mcp_config
