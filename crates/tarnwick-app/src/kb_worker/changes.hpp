#pragma once
// What changed in a project folder since the knowledge-base thread last
// looked: a watch on every folder of the project (inotify), read without
// waiting when a build starts. A rebuild after an edit of a few files then
// looks at those files alone instead of listing and looking at the whole
// tree. Anything the watch cannot tell file by file (a name added, removed
// or renamed, a folder gone, git's index or an ignore file rewritten, the
// kernel's queue overflowing) sends the build back to the full listing.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <platform/files.hpp>

namespace tarnwick::kb_worker {

/// What a watch saw since it was armed or last read.
struct FolderChanges {
  /// The listing may differ: the folder must be listed again.
  bool relist = false;
  /// Files whose content or metadata was written, relative to the project
  /// folder, each once, in the order first seen (only when `relist` is off).
  std::vector<std::filesystem::path> files;
};

/// The most folders one watch covers; a larger tree is listed every time.
inline constexpr std::size_t WATCH_FOLDER_LIMIT = 50000;

class FolderWatch {
 public:
  /// Watches every folder beneath `project` (links not followed; inside
  /// ".git" only git's index and its exclude file). Nothing when the system
  /// refuses a watch or the tree has more than WATCH_FOLDER_LIMIT folders.
  /// Changes from the moment it returns on are seen.
  static auto arm(const std::filesystem::path& project) -> std::optional<FolderWatch>;

  /// Everything seen since the last call, without waiting.
  auto take() -> FolderChanges;

 private:
  platform::files::UniqueFd fd_;
  std::unordered_map<int, std::string> folders_;  ///< watch → folder relative to the project ("" for the top)
  int git_ = -1;                                  ///< the watch of ".git"
  int git_info_ = -1;                             ///< the watch of ".git/info"
};

}  // namespace tarnwick::kb_worker
