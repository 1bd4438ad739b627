#pragma once
// The file explorer's undo log: one entry per item a file operation changed,
// with the fingerprint that proves the item is still what the operation left.
// This header holds the records, the log's capacity and lookup rules and the
// stored form under "undo".

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tarnwick_core/explorer/files.hpp>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::undo {

// Variants of a fingerprint (see `Fingerprint`).
/// Anything that is not a folder.
struct FileFingerprint {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;       ///< whole seconds since 1970 UTC
  std::int64_t mtime_nsec = 0;  ///< nanoseconds part
  bool operator==(const FileFingerprint&) const = default;
};
/// A folder without its content.
struct DirFingerprint {
  std::uint64_t inode = 0;
  bool operator==(const DirFingerprint&) const = default;
};
/// A folder with the SHA-256 of its tree records (64 lower-case hex digits).
struct TreeFingerprint {
  std::uint64_t inode = 0;
  std::string digest;
  bool operator==(const TreeFingerprint&) const = default;
};
/// A kind this version does not know; never produced.
struct UnknownFingerprint {
  bool operator==(const UnknownFingerprint&) const = default;
};

/// Identity of a file-system entry at one moment (links not followed).
struct Fingerprint {
  using File = FileFingerprint;
  using Dir = DirFingerprint;
  using Tree = TreeFingerprint;
  using Unknown = UnknownFingerprint;
  std::variant<File, Dir, Tree, Unknown> value;
  bool operator==(const Fingerprint&) const = default;
};

// Variants of an undo op (see `UndoOp`); all paths absolute.
struct RenamedOp {
  std::filesystem::path from, to;
  Fingerprint fingerprint;
  bool operator==(const RenamedOp&) const = default;
};
struct MovedOp {
  std::filesystem::path from, to;
  Fingerprint fingerprint;
  bool operator==(const MovedOp&) const = default;
};
struct CreatedOp {
  std::filesystem::path path;
  Fingerprint fingerprint;
  bool operator==(const CreatedOp&) const = default;
};
struct CopiedOp {
  std::filesystem::path path;
  Fingerprint fingerprint;
  bool operator==(const CopiedOp&) const = default;
};
struct TrashedOp {
  std::filesystem::path original, trashed;
  Fingerprint fingerprint;
  bool operator==(const TrashedOp&) const = default;
};
struct UnknownOp {
  bool operator==(const UnknownOp&) const = default;
};

/// What one undoable step did.
struct UndoOp {
  using Renamed = RenamedOp;
  using Moved = MovedOp;
  using Created = CreatedOp;
  using Copied = CopiedOp;
  using Trashed = TrashedOp;
  using Unknown = UnknownOp;
  std::variant<Renamed, Moved, Created, Copied, Trashed, Unknown> value;
  bool operator==(const UndoOp&) const = default;
};

/// Why an undo did nothing.
struct UndoError {
  enum class Kind : std::uint8_t { Modified, Gone, NotInTrash, OtherVersion, Files };
  Kind kind = Kind::Modified;
  std::filesystem::path path;  ///< Modified, Gone, NotInTrash
  files::FilesError files;     ///< Files
  /// "<path> changed after the operation; nothing was undone", ... in the
  /// interface language in force.
  std::string text() const;
  bool operator==(const UndoError&) const = default;
};

/// One undoable step and the explorer root it ran in.
struct UndoEntry {
  std::filesystem::path root;
  UndoOp op;
  bool operator==(const UndoEntry&) const = default;
};

/// Most entries the log keeps, whatever their root.
inline constexpr std::size_t CAPACITY = 100;

/// Oldest entry first, newest last.
struct UndoLog {
  std::deque<UndoEntry> entries;

  /// Appends at the newest end, then drops the oldest beyond CAPACITY.
  void push(std::filesystem::path root, UndoOp op);
  /// Position (0 = oldest) of the newest entry of `root` (compared by components).
  auto newest_of(const std::filesystem::path& root) const -> std::optional<std::size_t>;
  /// Removes the newest entry of `root` and returns its op; touches no file.
  auto pop(const std::filesystem::path& root) -> std::optional<UndoOp>;
  /// Undoes the newest entry of `root` once the item is proved to be as the
  /// step left it: nothing when the root has none, the undone op (its entry
  /// removed) on success, else the error with the log unchanged.
  auto undo_last(const files::Root& root) -> std::expected<std::optional<UndoOp>, UndoError>;
  bool operator==(const UndoLog&) const = default;
};

/// `Dir` (inode) for a folder, else `File` (inode, size, modification
/// time); links are not followed.
files::Result<Fingerprint> fingerprint(const std::filesystem::path& path);
/// `Tree` (inode and the SHA-256 of every record below) for a folder, else
/// `fingerprint`.
files::Result<Fingerprint> tree_fingerprint(const std::filesystem::path& path);
/// Appends the tree records of everything below `base` / `relative`.
files::Result<void> collect_records(const std::filesystem::path& base, const std::filesystem::path& relative,
                                    std::vector<std::string>& records);
/// Modified or Gone unless `path` still has the recorded fingerprint.
std::expected<void, UndoError> ensure_unchanged(const std::filesystem::path& path, const Fingerprint& recorded);
/// Gone for a not-found Io error, else Files.
UndoError missing_or(const std::filesystem::path& path, const files::FilesError& error);
/// Whether `folder` is the "files" folder of a freedesktop Trash: the home
/// one ("Trash/files") or one of a volume (".Trash/<uid>/files",
/// ".Trash-<uid>/files").
bool is_trash_files(const std::filesystem::path& folder);

/// Paths equal component by component ("/a//b/" equals "/a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

void write_fingerprint(json::Writer& w, const Fingerprint& f);
auto read_fingerprint(json::Reader& r) -> Fingerprint;
void write_undo_op(json::Writer& w, const UndoOp& op);
auto read_undo_op(json::Reader& r) -> UndoOp;
void write_undo_log(json::Writer& w, const UndoLog& log);
auto read_undo_log(json::Reader& r) -> UndoLog;

}  // namespace tarnwick_core::undo
