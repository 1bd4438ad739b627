#pragma once
// The explorer's tree as flat rows: the open part of the listed folders
// (`push_folder`), the rows that match a filter over every file of the
// project (`filter_rows`), and the walk that lists those files when the
// project is not a git repository (`walk_index`).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/explorer/explorer_state.hpp>
#include <tarnwick_core/explorer/files.hpp>

namespace tarnwick_core::file_tree {

/// Most paths `walk_index` returns.
inline constexpr std::size_t INDEX_LIMIT = 200'000;

/// One visible line of the tree.
struct Row {
  std::filesystem::path path;  ///< relative to the root, never empty
  std::string name;
  files::EntryKind kind = files::EntryKind::File;
  std::uint64_t depth = 0;  ///< 0 for items directly in the root
  bool expanded = false;    ///< an open folder; its items follow as depth + 1
  bool operator==(const Row&) const = default;
};

/// Folder (relative, empty for the root) -> its items.
using Listings = std::map<std::filesystem::path, std::vector<files::Entry>, explorer_state::PathLess>;

/// What `push_folder` reads.
struct RowContext {
  const Listings& listings;
  const explorer_state::PathSet& expanded;
  bool show_hidden = false;
  explorer_state::SortMode sort = explorer_state::SortMode::Name;
};

/// Every file of a project, in walk order.
struct Index {
  std::vector<std::filesystem::path> paths;  ///< relative to the root
  bool truncated = false;                    ///< more than INDEX_LIMIT files were found
  bool operator==(const Index&) const = default;
};

/// Whether a name is shown: never ".git" (any case) or a copy in progress,
/// dot names only with `show_hidden`.
bool visible(std::string_view name, bool show_hidden);

/// Walks the project without entering ".git" folders, temporary copies or
/// links. Fails only when the root cannot be listed; an unreadable folder
/// is logged at WARN ("index skipped <folder>: <error>") and skipped.
files::Result<Index> walk_index(const files::Root& root);

/// The rows of the visible paths whose lower-cased text holds the lower-cased
/// `filter`, with every folder on the way open.
std::vector<Row> filter_rows(const std::vector<std::filesystem::path>& paths, std::string_view filter, bool show_hidden,
                             explorer_state::SortMode sort);

/// Appends the rows of `folder`'s visible items (folders first, then by the
/// sort mode, name ignoring case, name, listing order) at `depth`, and below
/// each open folder its own rows.
void push_folder(const RowContext& context, const std::filesystem::path& folder, std::uint64_t depth,
                 std::vector<Row>& out);

/// Appends an entry for `path` to its parent folder's list.
void add_child(Listings& listings, const std::filesystem::path& path, files::EntryKind kind);

}  // namespace tarnwick_core::file_tree
