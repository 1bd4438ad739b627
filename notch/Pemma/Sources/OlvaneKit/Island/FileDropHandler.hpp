#pragma once
// A file dropped on the island: the first file becomes the prompt's context
// and is copied into Pemma's inbox in the background, while the island plays
// its upload sequence (uploading for 2.4 seconds with ticks, then the choice
// of asking about it or mailing it); after the copy the inbox is swept of
// copies older than seven days. No failure reaches the screens; a copy that
// fails is logged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <platform/worker.hpp>

namespace pemma {

class AppState;
class Bus;
class MainQueue;

/// Pemma's inbox: the "inbox" folder of its data folder.
std::filesystem::path inboxFolder();

/// Copies `source` into `inbox` (made 0700 when missing) under its own
/// name, or "name (2).ext" and on up to 999 when that is taken; never
/// follows or replaces what is there. A file already in the inbox is not
/// copied again: only its date is refreshed. A folder is copied whole when
/// its files hold at most INBOX_FOLDER_LIMIT bytes. Refuses what is neither
/// a regular file nor a folder (a pipe would never end). Gives the copy's
/// path, dated now.
std::expected<std::filesystem::path, std::string> copyIntoInbox(const std::filesystem::path& source,
                                                                const std::filesystem::path& inbox);
std::expected<std::filesystem::path, std::string> copyFolderIntoInbox(const std::filesystem::path& source,
                                                                      const std::filesystem::path& inbox);

/// A dropped folder larger than this stays where it is (the prompt keeps
/// the original, and the log says why).
inline constexpr std::uintmax_t INBOX_FOLDER_LIMIT = 50u << 20;

/// How long a copy stays in the inbox: entries last changed longer ago go
/// at the next drop.
inline constexpr std::chrono::seconds INBOX_KEEPS{7 * 24 * 3600};

/// Deletes the direct entries of `inbox` (folders with their content, links
/// as links) last modified more than INBOX_KEEPS before `now`; one exactly
/// that old stays. An entry whose date cannot be read stays; a folder that
/// cannot be listed or an entry that cannot be deleted is left as it is.
void sweepInbox(const std::filesystem::path& inbox,
                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

/// The copies into the inbox under way, each on its own thread. They report
/// to the state and queue of the program, so they end before those do: the
/// destructor waits for every copy still running.
class DropCopies {
 public:
  DropCopies() = default;
  ~DropCopies() { wait(); }
  DropCopies(const DropCopies&) = delete;
  DropCopies& operator=(const DropCopies&) = delete;
  /// Keeps a copy's thread; `done` turns true as its body ends. The copies
  /// that have ended are let go first.
  void add(platform::worker::Worker worker, std::shared_ptr<std::atomic<bool>> done);
  /// Waits for every copy under way.
  void wait();
  /// The copies not yet let go (ended ones go at the next `add`).
  std::size_t count() const { return copies_.size(); }

 private:
  struct Copy {
    platform::worker::Worker worker;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Copy> copies_;
};

struct FileDropHandler {
  /// Takes the drop of `paths` (absolute paths; only the first is used);
  /// the copy's thread joins `copies`. `copied` hears the copy's outcome on
  /// the main queue (tests).
  static void handle(const std::vector<std::string>& paths, AppState& state, MainQueue& queue, Bus& bus,
                     const std::filesystem::path& inbox, DropCopies& copies,
                     std::function<void(const std::expected<std::filesystem::path, std::string>&)> copied = nullptr);
};

/// The upload sequence's times, seconds after the drop.
inline constexpr double UPLOAD_DURATION = 2.4;
inline constexpr double UPLOAD_TICKS_FROM = 1.3;
inline constexpr double UPLOAD_TICK_EVERY = 0.08;
inline constexpr double UPLOAD_DONE_AT = 3.7;
inline constexpr double UPLOAD_CHOOSE_AFTER = 1.0;

}  // namespace pemma
