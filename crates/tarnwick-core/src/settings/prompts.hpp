#pragma once
// The prompt library: one Markdown file per prompt ("# title", a blank line,
// the body) in the prompts folder beside state.json. No index: the folder is
// the whole state. Every write is atomic; every read is checked (regular
// file, no links, at most 1 MiB, UTF-8). Blocking: job threads only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace tarnwick_core::prompts {

namespace fs = std::filesystem;

/// Largest prompt file that is read back.
inline constexpr std::uintmax_t MAX_BYTES = 1048576;

struct Prompt {
  std::string id;     ///< the file name without ".md"; never changes
  std::string title;
  std::string body;
  bool operator==(const Prompt&) const = default;
};

enum class PromptErrorKind { InvalidId, NotFound, EmptyTitle, TooLarge, AlreadyExists, NotRegularFile, Io };

/// A store failure; `text()` is in the interface language in force.
struct PromptError {
  PromptErrorKind kind = PromptErrorKind::Io;
  std::string id;             ///< InvalidId, NotFound
  fs::path path;              ///< TooLarge, AlreadyExists, NotRegularFile, Io
  std::uintmax_t size = 0;    ///< TooLarge
  std::error_code code;       ///< Io (EILSEQ for text that is not UTF-8)
  std::string detail;         ///< Io: a description that replaces `code`'s message
  std::string text() const;
  bool operator==(const PromptError&) const = default;
};

template <typename T>
using Result = std::expected<T, PromptError>;

/// 1 to 64 bytes of a-z, 0-9 and "-", not starting or ending with "-".
bool valid_id(std::string_view id);
/// The id stem of a title: lower-cased, Latin-1 accents folded, other
/// ASCII runs one "-", other characters dropped, at most 64 bytes; "prompt"
/// when nothing is left.
std::string slug(std::string_view title);
/// Line breaks become spaces, white space trimmed; empty is EmptyTitle.
Result<std::string> normalize_title(std::string_view title);
/// Title and body of a file's text: "# title" heading form, else the first
/// non-blank line (80 characters) as title and the whole text as body.
std::pair<std::string, std::string> parse(std::string_view text);
/// The whole file when it is a regular file (not a link) of at most 1 MiB
/// holding UTF-8.
Result<std::string> read_checked(const fs::path& path);
/// Writes "<id>.md" through "<id>.md.tmp", flushed, then renamed.
Result<void> write_atomic(const fs::path& dir, const std::string& id, const std::string& title, const std::string& body);

/// The store over one folder; keeps nothing between calls.
struct PromptStore {
  fs::path dir;

  /// Every readable prompt, sorted by lower-cased title then id; files that
  /// are not prompts (bad names, links, too large, not UTF-8) are skipped.
  Result<std::vector<Prompt>> list() const;
  /// A new prompt with a fresh id from its title ("notes", "notes-2", ...).
  Result<Prompt> create(std::string_view title, const std::string& body) const;
  /// Rewrites an existing prompt; its id stays.
  Result<Prompt> update(const std::string& id, std::string_view title, const std::string& body) const;
  Result<void> remove(const std::string& id) const;
  /// Copies the stored file byte for byte to a new file (never over one).
  Result<void> export_to(const std::string& id, const fs::path& destination) const;
  /// A new prompt from any file that passes the checked read.
  Result<Prompt> import_from(const fs::path& source) const;
  /// The path of an existing prompt file.
  Result<fs::path> existing_path(const std::string& id) const;
};

}  // namespace tarnwick_core::prompts
