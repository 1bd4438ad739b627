#pragma once
// The "Clean Build Files" dialog: the Cargo build folders of the folders
// where local sessions work, measured on a job, the free ones checked, and
// the checked ones deleted on another job after their sessions are looked
// at again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <platform/window/task.hpp>

namespace tarnwick::build_cache_dialog {

namespace fs = std::filesystem;

/// Whether a folder's sessions use it now.
enum class InUse : std::uint8_t { None, Working, Waiting, Unknown };

/// One folder where local sessions work.
struct Row {
  fs::path folder;
  std::vector<std::string> labels;    ///< the sessions' shown names, in session order
  std::vector<std::string> sessions;  ///< their ids
  InUse state = InUse::None;
  bool operator==(const Row&) const = default;
};

/// A measured build folder.
struct Entry {
  Row row;
  std::uint64_t size = 0;
  bool checked = false;
  bool operator==(const Entry&) const = default;
};

/// What the measuring job sends.
struct Scanned {
  std::vector<Entry> entries;
  std::vector<std::string> errors;
};

/// One deletion's outcome: the bytes freed, or the error's text.
struct Cleaned {
  fs::path target;
  std::variant<std::uint64_t, std::string> outcome;
};

struct Scanning {
  platform::window::task::Task<Scanned> job;
};
struct Ready {
  std::vector<Entry> entries;
  std::vector<std::string> errors;
};
struct Cleaning {
  platform::window::task::Task<std::vector<Cleaned>> job;
  std::vector<fs::path> skipped;
};
struct Done {
  std::uint64_t freed = 0;
  std::vector<fs::path> skipped;
  std::vector<std::string> errors;
};
using Stage = std::variant<Scanning, Ready, Cleaning, Done>;

/// What the dialog's buttons ask for.
enum class BuildCacheEvent : std::uint8_t { Clean, Close };

/// Bytes in decimal units: "999 B", "1 kB", "1000 kB", "1 MB", "1.3 GB".
std::string size_text(std::uint64_t bytes);

/// Measures the rows' build folders (rows without one are dropped; the free
/// ones come checked).
Scanned scan(const std::vector<Row>& rows);

/// Deletes each folder's build folder, in order, never stopping early.
std::vector<Cleaned> clean_all(const std::vector<std::pair<fs::path, std::uint64_t>>& folders);

/// Draws the dialog's body and buttons inside the host's modal window.
std::optional<BuildCacheEvent> show(Stage& stage);

}  // namespace tarnwick::build_cache_dialog

namespace tarnwick::app {

/// The Clean Build Files dialog.
struct BuildCacheDialog {
  build_cache_dialog::Stage stage;
};

}  // namespace tarnwick::app
