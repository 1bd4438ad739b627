#pragma once
// The knowledge-base thread's build of one project: list the project's
// files (git's listing in a repository, the file-tree walk otherwise), turn
// them into build inputs, rebuild the map against the stored one and save it
// with its summary. Blocking; the thread that owns the queue calls it.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/kb_worker/changes.hpp>
#include <tarnwick_core/review/git_status.hpp>
#include <tarnwick_kb/build.hpp>
#include <tarnwick_kb/model.hpp>
#include <tarnwick_kb/store.hpp>

namespace tarnwick::kb_worker {

/// The project's files relative to its folder, in the order the source gives
/// them (at most 200000, and whether there were more), or the text of the
/// git error or of the folder walk's error.
auto file_index(const std::filesystem::path& project, bool git)
    -> std::expected<tarnwick_core::git_status::FileIndex, std::string>;

/// The listed paths that are regular files, with their size and whole-second
/// modification time (towards zero, negative before 1970), read without
/// following a link; other paths are dropped. A large listing is looked at
/// on up to `threads` threads.
auto file_inputs(const std::filesystem::path& project, std::span<const std::filesystem::path> paths,
                 unsigned threads = 1) -> std::vector<tarnwick_kb::build::FileInput>;

/// The text of a file under the project folder, opened without following any
/// symbolic link on the way and only when it is a regular file; for the build's reader.
auto read_source(const std::filesystem::path& project, const std::filesystem::path& relative)
    -> std::expected<std::string, std::string>;
/// `read_source` beneath the project folder open as `dir` (the build opens
/// it once for all its files).
auto read_source_at(int dir, const std::filesystem::path& relative) -> std::expected<std::string, std::string>;

/// Builds and saves the map of a project into its knowledge-base folder
/// `kb_dir`, SUMMARY.md titled `title`. A stored map of another schema counts
/// as none; any other load error ends the build with its text, as do listing
/// and save errors. Extraction runs on `threads` threads (0: one per core).
auto build_map(const std::filesystem::path& project, bool git, const std::filesystem::path& kb_dir,
               std::string_view title, unsigned threads = 0) -> std::expected<tarnwick_kb::model::Map, std::string>;

/// What the knowledge-base thread keeps of the last map it saved: the next
/// build of that folder starts from it instead of reading map.json back, and
/// writes again only the records that changed. It holds while map.json is
/// the file this build wrote (its stamp); anyone else's write sends the next
/// build back to the file. With a watch of the project folder, armed before
/// the build listed it (from the second build of the same folder on), a
/// rebuild after edits that added, removed or renamed nothing looks at the
/// written files alone, not at the listing.
struct MapCache {
  std::filesystem::path dir;  ///< empty: nothing kept
  tarnwick_kb::store::FileStamp stamp;
  tarnwick_kb::model::Map map;
  std::vector<std::string> texts;  ///< each record's text in map.json, parallel to map.files
  std::string summary_body;        ///< SUMMARY.md after its head (`summary_body` of map)
  std::filesystem::path project;   ///< the folder the map was built from
  bool git = false;                ///< whether it was listed by git
  std::vector<std::filesystem::path> listing;  ///< that listing
  bool listing_truncated = false;              ///< whether it stopped at its limit
  std::vector<tarnwick_kb::build::FileInput> inputs;  ///< the listing's files as the build found them
  std::optional<FolderWatch> watch;                   ///< the project folder's changes since before that listing
  bool listed = false;  ///< whether the build listed the folder (else it followed the watch)
  void clear() { *this = MapCache{}; }
};

/// `build_map` that starts from `cache` when it holds `kb_dir`'s map and
/// leaves the new map there; the map given lives in the cache. On failure
/// the cache is empty.
auto build_map(const std::filesystem::path& project, bool git, const std::filesystem::path& kb_dir,
               std::string_view title, unsigned threads, MapCache& cache)
    -> std::expected<const tarnwick_kb::model::Map*, std::string>;

/// The current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
auto utc_now() -> std::string;

}  // namespace tarnwick::kb_worker
