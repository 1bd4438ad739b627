#pragma once
// Turning picked folders into project records: the shown name of a folder,
// git projects with their default branch (run on job threads), plain
// projects, the scan for repositories directly inside a folder, and the note
// for a project on a Windows drive.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::add_project {

namespace fs = std::filesystem;

/// A git repository found directly inside the chosen folder.
struct ChildRepo {
  fs::path path;         ///< the chosen folder joined with the entry's name
  std::string name;      ///< `folder_name` of `path`
  bool already = false;  ///< an existing project has this path
  bool operator==(const ChildRepo&) const = default;
};

/// A folder to add and the name it gets.
using Pair = std::pair<fs::path, std::string>;
/// One built project, or the text of why that folder failed.
using Built = std::expected<tarnwick_core::model::Project, std::string>;

/// The last component of `path` (invalid UTF-8 replaced); the whole path when
/// it does not end in a normal component (the root, "..").
std::string folder_name(const fs::path& path);

/// Equality component by component: a trailing or doubled separator makes no
/// difference; nothing is canonicalised.
bool same_path(const fs::path& a, const fs::path& b);

/// Why `folder` cannot become a project whatever it holds: a path that is
/// not valid UTF-8 cannot be written to the state file (and would fail every
/// later save); none for any other path.
std::optional<std::string> path_problem(const fs::path& folder);

/// True when `folder` has a ".git" entry (folder or file, links followed).
bool has_git(const fs::path& folder);

/// A new plain project (no default branch) with a fresh id; touches no file.
tarnwick_core::model::Project build_plain_project(fs::path path, std::string name);

/// A git project per pair, in order, with the default branch git reports;
/// a pair whose branch cannot be read gives "Could not read the default
/// branch: <error>", one whose path cannot be kept its `path_problem`.
/// Runs git and blocks: job threads only.
std::vector<Built> build_projects(const std::vector<Pair>& pairs);

/// The repositories directly inside `folder` (hidden entries skipped, links
/// followed), sorted by name byte by byte; `already` marks those whose path
/// is one of `existing`. Fails with "Could not read the folder." when the
/// listing cannot be read.
std::expected<std::vector<ChildRepo>, std::string> child_repos(const fs::path& folder,
                                                               const std::vector<fs::path>& existing);

/// The note for a project on a Windows drive ("C:" alone or followed by a
/// backslash); none for any other path.
std::optional<std::string> windows_drive_note(const tarnwick_core::model::Project& project);

}  // namespace tarnwick::add_project
