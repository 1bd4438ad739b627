#pragma once
// One Tarnwick window per state folder: an advisory lock on "instance.lock"
// beside state.json, holding the owner's process id. A second copy finds the
// lock taken, asks the first one over a local socket to come to the front,
// and exits. A holder may also agree to give way: asked to, it ends, and the
// copy that asked takes the lock once it is gone.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace platform::desktop::single_instance {

/// An open lock file; closing it frees the lock. Move-only.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

/// The lock was taken: the open, locked file now holds this process's id.
struct Acquired {
  LockFile file;
};

/// Another process holds the lock; its id when the file names a positive
/// 32-bit number.
struct Busy {
  std::optional<int32_t> pid;
  bool operator==(const Busy&) const = default;
};

/// What `acquire` found.
using Outcome = std::variant<Acquired, Busy>;

/// Creates the folder and the file as needed and tries to lock it without
/// waiting. Fails with the system error of the first step that failed (a
/// file that is not UTF-8 gives illegal_byte_sequence).
std::expected<Outcome, std::error_code> acquire(const std::filesystem::path& path, pid_t pid);

/// Reads the holder's id from the lock file's text: trimmed, an optional
/// "+", decimal, positive and within 32 bits; nothing otherwise.
std::optional<int32_t> parse_pid(std::string_view text);

/// Keeps the path and the locked file for the rest of the process, dropping
/// (and so unlocking) any entry held before.
void hold(std::filesystem::path path, LockFile file);

/// Closes the held file, which frees the lock, and returns its path; nothing
/// when nothing was held. The file stays on disk.
std::optional<std::filesystem::path> release();

/// The socket beside the lock file on which the holder listens.
std::filesystem::path socket_path(const std::filesystem::path& lock_path);

/// Opens the socket beside `lock_path` on which later copies ask this one
/// for activation (only processes of the same user are answered). With
/// `yields`, a request to give way is granted (see `take_yield`); without,
/// it is refused. Call only while holding the lock. Requests wait in the
/// socket's queue until `serve`. Fails with a text.
std::expected<void, std::string> listen(const std::filesystem::path& lock_path, bool yields = false);

/// Starts the thread "tarnwick-instance" that answers the requests on each
/// socket `listen` opened since the last call, those waiting first. The
/// window calls it once the display connection is up: a process with a
/// second thread pays a lock on every stdio read, and the display library's
/// start reads its tables a character at a time. Logs a thread that cannot
/// be started.
void serve();

/// True once for each batch of activation requests since the last call; the
/// frame loop, woken when a request arrives, then raises and focuses its window.
bool take_activation();

/// True once after a later copy was told that this one gives way; the frame
/// loop, woken when it is told, then ends the process.
bool take_yield();

/// Asks the copy holding the lock (process `pid`) to give way to this one.
/// True when that very process agreed (it is ending); false without an id,
/// when nobody listens, another process answers or the holder refused.
bool ask_to_yield(const std::filesystem::path& lock_path, std::optional<int32_t> pid);

/// Asks the copy holding the lock (process `pid`) to come to the front.
/// True when that very process answered; false without an id, when nobody
/// listens, or when another process answers.
bool bring_to_front(const std::filesystem::path& lock_path, std::optional<int32_t> pid);

}  // namespace platform::desktop::single_instance
