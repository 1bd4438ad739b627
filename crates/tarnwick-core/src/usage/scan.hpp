#pragma once
// The usage scan: every Claude Code and Codex transcript of the user parsed
// into a FileUsage, with a cache file so that a later scan parses only the
// transcripts whose size or modification time changed. The window's loader
// and the daily usage report both call `scan` with the same roots and cache;
// an advisory lock beside the cache makes their scans run one after the other.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_core/usage/event.hpp>

namespace tarnwick_core::usage::scan {

namespace fs = std::filesystem;

/// Where the transcripts lie.
struct Roots {
  std::optional<fs::path> claude;  ///< Claude Code transcripts
  std::optional<fs::path> codex;   ///< Codex rollouts
  /// <home>/.claude/projects and <home>/.codex/sessions (both absent without a home folder).
  static Roots default_for_home();
};

/// One transcript found below a root.
struct Found {
  fs::path path;
  event::Source source = event::Source::Claude;
  bool subagent = false;  ///< a component below the root is exactly "subagents"
};

/// What the cache remembers of one transcript.
struct CacheEntry {
  std::uint64_t len = 0;
  event::Time mtime;
  event::FileUsage usage;
  bool operator==(const CacheEntry&) const = default;
};

/// The cache file's content.
struct CacheFile {
  std::uint32_t version = 1;
  std::map<std::string, CacheEntry> entries;  ///< keyed by the transcript's full path
};

/// What a scan returns.
struct ScanResult {
  std::vector<event::FileUsage> files;                    ///< ordered by path
  std::vector<std::pair<fs::path, std::string>> skipped;  ///< unreadable transcripts, in the order met
  std::uint64_t parsed = 0;                               ///< read and parsed in this scan
  std::uint64_t long_lines = 0;  ///< lines over LINE_LIMIT passed over unread in this scan
};

/// The longest transcript line that is parsed; a longer one (a huge tool
/// result) is skipped and counted, so a scan's memory stays bounded.
inline constexpr std::size_t LINE_LIMIT = 16u << 20;

/// The cache file could not be written.
struct ScanError {
  fs::path path;
  std::string error;
  /// "could not write the usage cache {path}: {error}" (interface language).
  std::string text() const;
};

/// Progress: (done, total), called total + 1 times on the scanning thread.
using Progress = std::function<void(std::uint64_t, std::uint64_t)>;

/// $XDG_CACHE_HOME/tarnwick/consumo-v1.json; nothing without a home folder.
std::optional<fs::path> default_cache_path();

/// Scans both roots against the cache and rewrites the cache whole. Blocks;
/// waits for another process's scan of the same cache to end first.
std::expected<ScanResult, ScanError> scan(const Roots& roots, const fs::path& cache_path, const Progress& progress);

/// Appends every regular *.jsonl file below `folder` (links not followed).
void walk(const fs::path& folder, std::vector<fs::path>& out);

/// Logs "usage: cache {path} discarded, rebuilding: {reason}" at WARN.
void log_discard(const fs::path& cache_path, const std::string& reason);

/// The cache file's compact JSON text, and its strict reading.
std::string cache_text(const CacheFile& cache);
std::expected<CacheFile, std::string> read_cache_text(std::string_view text);

/// The body of the window's scan job: the default roots and cache, the
/// ScanError as its text; "could not determine the system cache directory"
/// without a cache path.
std::expected<ScanResult, std::string> run_default(const Progress& progress);

}  // namespace tarnwick_core::usage::scan
