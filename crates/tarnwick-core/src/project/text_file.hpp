#pragma once
// The editor's side of the disk: reads a project file into editable text
// (regular files only, at most 1 MiB, UTF-8 without NUL, one line-end style),
// tells whether it changed on disk, and saves it back atomically, keeping
// CRLF files CRLF. Every path is confined to the project folder by a
// `files::Root` and acted on from descriptors opened beneath it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <tarnwick_core/explorer/files.hpp>
#include <tarnwick_core/explorer/undo.hpp>

namespace tarnwick_core::text_file {

/// Largest file the editor opens.
inline constexpr std::uint64_t SIZE_LIMIT = 1'048'576;

/// Why a file could not be read or written.
struct TextFileError {
  enum class Kind { Files, NotRegular, TooLarge, NotUtf8, NulByte, MixedLineEnds, ChangedOnDisk, ReadOnly };
  Kind kind = Kind::Files;
  files::FilesError files;         ///< Files only: outside the root, inside ".git", or I/O
  std::uint64_t size = 0;          ///< TooLarge: bytes found
  std::uint64_t limit = SIZE_LIMIT;  ///< TooLarge
  bool operator==(const TextFileError&) const = default;
};

/// A file as the editor holds it.
struct Loaded {
  undo::Fingerprint fingerprint;  ///< inode, size, mtime of the file read
  std::string text;               ///< line feeds only
  bool crlf = false;              ///< the file used CRLF; `write` restores it
  bool operator==(const Loaded&) const = default;
};

/// Text and line-end style of raw bytes. Checks in this order: NotUtf8,
/// NulByte, MixedLineEnds (LF and CRLF mixed, or a lone CR).
std::expected<std::pair<std::string, bool>, TextFileError> decode(std::string_view bytes);

/// Reads `relative` (or an absolute path) inside `root`.
std::expected<Loaded, TextFileError> read(const files::Root& root, const std::filesystem::path& relative);

/// The current fingerprint of a regular file (links not followed), else NotRegular.
std::expected<undo::Fingerprint, TextFileError> stat(const files::Root& root, const std::filesystem::path& relative);

/// Saves `text` (CRLF restored when `crlf`) through a temporary file
/// ".tarnwick-tmp-<32 hex>" beside the target, flushed and renamed over it,
/// keeping the target's mode. With `expected`, fails with ChangedOnDisk and
/// writes nothing when the file is not the one loaded (or is gone). A file
/// the user may not write is never replaced: ReadOnly, nothing written.
/// Returns the new fingerprint.
std::expected<undo::Fingerprint, TextFileError> write(const files::Root& root, const std::filesystem::path& relative,
                                                      std::string_view text, bool crlf,
                                                      const std::optional<undo::Fingerprint>& expected);

/// The extension after the last "." of the file name; nothing for names
/// without one, "..", names whose only "." is the first character, or an
/// extension that is not UTF-8.
std::optional<std::string> language_of(const std::filesystem::path& path);

}  // namespace tarnwick_core::text_file
