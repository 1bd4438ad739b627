#pragma once
// The only way the desktop program changes files inside a project. A `Root`
// holds the canonical project folder and a descriptor opened on it once;
// every change acts from descriptors below it (links never followed), never
// writes into ".git" and never replaces an existing item. Deleting moves to
// the freedesktop Trash.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <platform/files.hpp>

namespace tarnwick_core::files {

/// Prefix of a copy in progress: ".tarnwick-tmp-" + 32 lowercase hex digits.
inline constexpr std::string_view TEMP_PREFIX = ".tarnwick-tmp-";

/// Kind of a folder item, from its own metadata (links never followed).
enum class EntryKind : std::uint8_t { File, Dir, Symlink };

/// One item of a folder listing.
struct Entry {
  std::string name;            ///< file name, invalid UTF-8 replaced by U+FFFD
  std::filesystem::path path;  ///< absolute from `Root::list`, relative from the tree index
  EntryKind kind = EntryKind::File;
  bool operator==(const Entry&) const = default;
};

/// Why a file operation failed. The text is built when it is shown.
struct FilesError {
  enum class Kind : std::uint8_t {
    Outside,
    InsideGit,
    Exists,
    IntoItself,
    RootProtected,
    Unsupported,
    TrashUnavailable,
    CopyDiffers,
    TrashAfterCopy,
    Io
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;   ///< the path; IntoItself and TrashAfterCopy: the source
  std::filesystem::path other;  ///< IntoItself: destination; TrashAfterCopy: the copy
  std::string reason;           ///< TrashUnavailable, TrashAfterCopy
  std::error_code error;        ///< Io
  /// The variant's text in the interface language in force.
  std::string text() const;
  bool operator==(const FilesError&) const = default;
};

template <class T>
using Result = std::expected<T, FilesError>;

/// The error for a failed system call on `path`: EEXIST gives Exists, every
/// other error Io.
FilesError io_error(const std::filesystem::path& path, std::error_code error);
FilesError io_error(const std::filesystem::path& path, int err);

/// A project folder. A plain value: copies share the one open descriptor.
class Root {
 public:
  /// Opens `folder` (all links resolved). Fails with Io on the given path,
  /// or Io "not a directory".
  static Result<Root> open(const std::filesystem::path& folder);

  /// The canonical absolute folder.
  const std::filesystem::path& path() const { return path_; }
  /// The descriptor opened on the folder (O_PATH, close-on-exec).
  int fd() const { return fd_ ? fd_->get() : -1; }

  /// `path` (relative or absolute) as a canonical absolute path inside the
  /// root; the last name is never resolved. Fails with Outside, InsideGit
  /// (when `refuse_git`) or Io on a missing parent.
  Result<std::filesystem::path> validate(const std::filesystem::path& path, bool refuse_git) const;

  /// The items of a folder, unsorted, with absolute paths. Lists ".git" too.
  Result<std::vector<Entry>> list(const std::filesystem::path& folder) const;
  /// Creates an empty folder (0777 before the mask); returns its path.
  Result<std::filesystem::path> create_dir(const std::filesystem::path& path) const;
  /// Creates an empty file (0666 before the mask, never over anything).
  Result<std::filesystem::path> create_file(const std::filesystem::path& path) const;
  /// Exclusive rename within one volume; returns the destination.
  Result<std::filesystem::path> rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  /// As `rename`, and across volumes a verified copy then the source to the
  /// Trash (TrashAfterCopy when the Trash refuses).
  Result<std::filesystem::path> move_item(const std::filesystem::path& from, const std::filesystem::path& to) const;
  /// A verified copy published under `to`.
  Result<std::filesystem::path> copy(const std::filesystem::path& from, const std::filesystem::path& to) const;
  /// "<stem> copy[ n][.ext]" beside the item; returns the copy's path.
  Result<std::filesystem::path> duplicate(const std::filesystem::path& path) const;
  /// Moves the item to the Trash; returns its final place there.
  Result<std::string> trash(const std::filesystem::path& path) const;
  /// Copies `source` (outside the project) into `folder`; returns the copy.
  Result<std::filesystem::path> import(const std::filesystem::path& source, const std::filesystem::path& folder) const;
  /// Source and destination of a transfer, both validated.
  Result<std::pair<std::filesystem::path, std::filesystem::path>> transfer_paths(const std::filesystem::path& from,
                                                                                const std::filesystem::path& to) const;

  /// A descriptor on the parent folder of the validated absolute `path`,
  /// opened beneath the root without following any link, and the last name.
  /// A link put in the way since validation fails with Outside.
  Result<std::pair<platform::files::UniqueFd, std::string>> open_parent(const std::filesystem::path& path) const;
  /// A descriptor (O_DIRECTORY) on the folder at the validated `path`,
  /// opened beneath the root without following any link.
  Result<platform::files::UniqueFd> open_dir(const std::filesystem::path& path) const;

  bool operator==(const Root& other) const { return path_ == other.path_; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<const platform::files::UniqueFd> fd_;
};

/// Copies `source` to a fresh temporary name beside `destination`, verifies
/// it and publishes it with an exclusive rename. A failure removes the
/// temporary item (a failed removal is logged at ERROR).
Result<void> publish_copy(const std::filesystem::path& source, const std::filesystem::path& destination);
/// Copies a tree, links as links; refuses ".git" items and special files.
Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);
/// Compares types, names, sizes, SHA-256 digests and link targets.
Result<void> verify_tree(const std::filesystem::path& source, const std::filesystem::path& copy);
/// SHA-256 of a file's content, read in 8192-byte blocks.
Result<std::array<unsigned char, 32>> sha256_file(const std::filesystem::path& path);
/// The raw names of a folder in byte order.
Result<std::vector<std::string>> sorted_names(const std::filesystem::path& folder);
/// One exclusive rename; 0 or the system error number (EINVAL for a NUL byte).
int rename_exclusive(const std::filesystem::path& from, const std::filesystem::path& to);
/// Adds 0700 to a folder and every folder below it (links not followed).
std::expected<void, std::error_code> make_tree_writable(const std::filesystem::path& folder);
/// Removes an item and everything below it from descriptors, never
/// following a link. Not found is success.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);
/// As `remove_tree`, for the item `name` in the open folder `dir_fd`.
std::expected<void, std::error_code> remove_tree_at(int dir_fd, const std::string& name);
/// Exists when equal, IntoItself when `destination` lies in the folder `source`.
Result<void> ensure_not_into_itself(const std::filesystem::path& source, const std::filesystem::path& destination);
/// Moves `path` to the freedesktop Trash; its final path, or a reason text.
std::expected<std::string, std::string> system_trash(const std::filesystem::path& path);
/// Temporary items at least 24 hours old below `root` (not inside ".git" or
/// another temporary folder), in walk order.
std::vector<std::filesystem::path> stale_temps(const std::filesystem::path& root, std::time_t now);
/// A fresh ".tarnwick-tmp-" name.
std::string temp_name();

/// Run by each operation on its own thread between checking its paths and
/// acting on them; empty outside tests, which swap items there.
inline thread_local std::function<void()> BETWEEN_CHECK_AND_ACT;

/// Whether a name equals ".git" ignoring ASCII case.
bool is_git_name(std::string_view name);

}  // namespace tarnwick_core::files
