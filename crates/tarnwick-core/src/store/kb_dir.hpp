#pragma once
// Where a project's knowledge base lives: <state folder>/kb/<project id>. The
// id must be a UUID in its hyphenated form, so no id can name a folder
// outside "kb" (session launch and the knowledge-base engine both ask here).

#include <filesystem>
#include <optional>
#include <string_view>

namespace tarnwick_core::store {

/// True for 36 characters in groups of 8-4-4-4-12 ASCII hexadecimal digits
/// (either case) joined by hyphens; version and variant digits are not examined.
bool is_project_uuid(std::string_view id);

/// The project's knowledge-base folder, or nothing when `project_id` is not a
/// UUID by `is_project_uuid`. Does not touch the disk.
std::optional<std::filesystem::path> kb_dir(const std::filesystem::path& state_dir, std::string_view project_id);

}  // namespace tarnwick_core::store
