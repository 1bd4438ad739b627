#pragma once
// Pemma's side of the link to Tarnwick: the link key Tarnwick hands over on
// standard input at the start; request files dropped into the inbox Tarnwick
// named in the environment (TARNWICK_PEMMA_INBOX), signed with that key and
// written only while Tarnwick (TARNWICK_PID) lives; the watch that ends Pemma
// when Tarnwick is gone; and the strict reading of the feed files Tarnwick
// writes, taken only when they carry the key's tag line.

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

/// Reads the link key Tarnwick writes on the descriptor `fd` (standard input)
/// of the Pemma it starts: 32 bytes, waited for at most 5 s. The descriptor
/// is then the null device, so nothing Pemma starts can read it. None when
/// the key does not come whole.
std::optional<link::LinkKey> takeLinkKey(int fd = 0);

/// The key of this process's link (set once at start, before any thread);
/// none when Pemma was not started by Tarnwick.
const std::optional<link::LinkKey>& linkKey();
void setLinkKey(std::optional<link::LinkKey> key);

/// The parent process (or another one this Pemma waits for), held by a
/// pidfd opened once (a reused pid cannot pass for it). When the pidfd cannot be had for another reason than the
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
  /// Waits at most `limitMs` for the process to end; true once it has (or
  /// had already), false when it still runs.
  bool endsWithin(int limitMs) const;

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
  /// signed with `key`, atomically (a name without ".json", then a rename);
  /// false when the parent is gone or the folder or the file cannot be
  /// written.
  static bool writeTo(const std::filesystem::path& inbox, const ParentHandle& parent, const link::LinkKey& key,
                      const link::PemmaRequest& request);
  /// The same into the environment's inbox with the process's key; false
  /// when Pemma was not started by Tarnwick.
  static bool write(const link::PemmaRequest& request);
  /// The settings request: `kind` "open_settings" with `section`.
  static bool write(std::string_view kind, std::string_view section);
  /// Brings Tarnwick's window forward: the top-level window whose
  /// _NET_WM_PID is TARNWICK_PID becomes the active window. False when
  /// there is none (nothing else happens then).
  static bool activateParent();
  /// The `tarnwick` program: the one beside this executable, else the first
  /// on PATH; none when neither is there.
  static std::optional<std::filesystem::path> program();
  /// Starts Tarnwick (`program()`) on its own, for a Pemma that runs
  /// without it: requests can only reach a Tarnwick that started the Pemma
  /// sending them (its inbox and link key come with the start), so the Pemma
  /// that Tarnwick starts takes this one's place, linked, and the user opens
  /// the session in the window that comes up. The error says, in the
  /// interface's language, why it could not start.
  static std::expected<void, std::string> start();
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

/// A feed file's JSON when its tag line is right under `key`. A file without
/// it did not come from Tarnwick: it is deleted (unless Tarnwick has put a
/// new one in its place meanwhile) and the error says so.
auto readSignedFeedFile(const std::filesystem::path& file, const link::LinkKey& key, std::uint64_t limit = 1u << 20)
    -> std::expected<std::string, std::string>;

/// Reads "sessions.json" of `folder` (signed under `key`), rejecting the
/// whole file when a face path leaves the feed folder.
auto readFeedSessions(const std::filesystem::path& folder, const link::LinkKey& key)
    -> std::expected<link::FeedSessions, std::string>;

}  // namespace pemma
