#pragma once
// Pemma's side of the link to Tarnwick: request files dropped into the inbox
// Tarnwick named in the environment (TARNWICK_PEMMA_INBOX), written only
// while Tarnwick (TARNWICK_PID) lives; the watch that ends Pemma when
// Tarnwick is gone; and the strict reading of the feed files Tarnwick writes.

#include <sys/types.h>

#include <cerrno>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <tarnwick_core/notch_link/notch_link.hpp>

namespace pemma {

namespace link = tarnwick_core::notch_link;

/// The parent process, held by a pidfd opened once (a reused pid cannot
/// pass for it). When the pidfd cannot be had for another reason than the
/// parent being gone (no descriptor left, a kernel without pidfds), the
/// parent is followed by its pid.
class ParentHandle {
 public:
  /// Opens TARNWICK_PID's pidfd; none (not linked) without the variable.
  static ParentHandle fromEnvironment();
  explicit ParentHandle(pid_t pid);
  ~ParentHandle();
  ParentHandle(ParentHandle&& other) noexcept;
  ParentHandle& operator=(ParentHandle&&) = delete;
  ParentHandle(const ParentHandle&) = delete;
  /// True while the process the handle was opened for runs.
  bool alive() const;
  /// True when a parent was named (alive or not).
  bool named() const { return named_; }
  int fd() const { return fd_; }
  /// True when the parent is followed by its pid, not by a pidfd.
  bool byPid() const { return fd_ < 0 && named_ && openError_ != ESRCH; }
  /// Whether the pid still names a process: only "no such process" says it
  /// is gone (one that may not be signalled still runs).
  bool pidExists() const;

 private:
  ParentHandle() = default;
  int fd_ = -1;
  pid_t pid_ = -1;
  int openError_ = 0;  ///< errno of a failed pidfd_open; ESRCH: the parent was gone
  bool named_ = false;
};

/// The request writer.
struct TarnwickBridge {
  /// Writes `request` into `inbox` as "<ms>-<counter>-<kind>-<UUID>.json",
  /// atomically (a name without ".json", then a rename); false when the
  /// parent is gone or the folder or the file cannot be written.
  static bool writeTo(const std::filesystem::path& inbox, const ParentHandle& parent,
                      const link::PemmaRequest& request);
  /// The same into the environment's inbox; false when Pemma was not
  /// started by Tarnwick.
  static bool write(const link::PemmaRequest& request);
  /// The settings request: `kind` "open_settings" with `section`.
  static bool write(std::string_view kind, std::string_view section);
  /// Brings Tarnwick's window forward: the top-level window whose
  /// _NET_WM_PID is TARNWICK_PID becomes the active window. False when
  /// there is none (nothing else happens then).
  static bool activateParent();
};

/// Ends Pemma when Tarnwick is gone: waits on the parent's pidfd on a thread
/// of its own (without one, looks at the parent's pid every 2 s); when the
/// parent ends (or was already gone) calls `quit` once, and exits the process
/// outright 3 s later should the orderly end hang.
class ParentWatch {
 public:
  /// How often a parent followed by its pid is looked at.
  static constexpr int PID_POLL_MS = 2000;

  ParentWatch(ParentHandle parent, std::function<void()> quit);
  ~ParentWatch();
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;

 private:
  ParentHandle parent_;
  int wake_ = -1;  ///< eventfd that ends the thread early
  std::thread thread_;
};

/// A feed file as last read: its modification time and inode together say
/// whether it changed (two writes in one clock tick share a time, never an
/// inode, since Tarnwick renames a fresh file over it).
struct FeedStamp {
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  bool operator==(const FeedStamp&) const = default;
};

/// The stamp of `path`, none when it is missing or not a regular file.
auto feedStamp(const std::filesystem::path& path) -> std::optional<FeedStamp>;

/// Reads "sessions.json" of `folder`, rejecting the whole file when a face
/// path leaves the feed folder.
auto readFeedSessions(const std::filesystem::path& folder) -> std::expected<link::FeedSessions, std::string>;

}  // namespace pemma
