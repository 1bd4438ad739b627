#pragma once
// The file explorer's undo log: one entry per item a file operation changed,
// with the fingerprint that proves the item is still what the operation left.
// This header holds the records, the log's capacity and lookup rules and the
// stored form under "undo".

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tarnwick_core::json {
class Reader;
class Writer;
}  // namespace tarnwick_core::json

namespace tarnwick_core::undo {

/// Identity of a file-system entry at one moment (links not followed).
struct Fingerprint {
  /// Anything that is not a folder.
  struct File {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;       ///< whole seconds since 1970 UTC
    std::int64_t mtime_nsec = 0;  ///< nanoseconds part
    bool operator==(const File&) const = default;
  };
  /// A folder without its content.
  struct Dir {
    std::uint64_t inode = 0;
    bool operator==(const Dir&) const = default;
  };
  /// A folder with the SHA-256 of its tree records (64 lower-case hex digits).
  struct Tree {
    std::uint64_t inode = 0;
    std::string digest;
    bool operator==(const Tree&) const = default;
  };
  /// A kind this version does not know; never produced.
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  std::variant<File, Dir, Tree, Unknown> value;
  bool operator==(const Fingerprint&) const = default;
};

/// What one undoable step did (all paths absolute).
struct UndoOp {
  struct Renamed {
    std::filesystem::path from, to;
    Fingerprint fingerprint;
    bool operator==(const Renamed&) const = default;
  };
  struct Moved {
    std::filesystem::path from, to;
    Fingerprint fingerprint;
    bool operator==(const Moved&) const = default;
  };
  struct Created {
    std::filesystem::path path;
    Fingerprint fingerprint;
    bool operator==(const Created&) const = default;
  };
  struct Copied {
    std::filesystem::path path;
    Fingerprint fingerprint;
    bool operator==(const Copied&) const = default;
  };
  struct Trashed {
    std::filesystem::path original, trashed;
    Fingerprint fingerprint;
    bool operator==(const Trashed&) const = default;
  };
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  std::variant<Renamed, Moved, Created, Copied, Trashed, Unknown> value;
  bool operator==(const UndoOp&) const = default;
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
  bool operator==(const UndoLog&) const = default;
};

/// Paths equal component by component ("/a//b/" equals "/a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

void write_fingerprint(json::Writer& w, const Fingerprint& f);
auto read_fingerprint(json::Reader& r) -> Fingerprint;
void write_undo_op(json::Writer& w, const UndoOp& op);
auto read_undo_op(json::Reader& r) -> UndoOp;
void write_undo_log(json::Writer& w, const UndoLog& log);
auto read_undo_log(json::Reader& r) -> UndoLog;

}  // namespace tarnwick_core::undo
