#pragma once
// The source side of X11 drag and drop (XDND, protocol version 5): files
// leave the window as file URIs. Drags use their own X connection (a Link)
// and run on their own thread ("tarnwick-drag"); a drag follows the pointer
// by asking the server for it and grabs nothing, so the window keeps its
// input and its frames.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <platform/worker.hpp>

namespace platform::desktop::xdnd_source {

/// The "file://" URI of a path: every byte other than letters, digits,
/// "-._~" and "/" is written as %XX, so spaces, non-ASCII names and even
/// bytes that are not UTF-8 arrive unchanged.
std::string file_uri(const std::filesystem::path& path);

/// The "text/uri-list" payload: one URI per line, each line ending in CR LF.
std::string uri_list(const std::vector<std::filesystem::path>& paths);

/// The plain-text payload: the paths one per line (invalid UTF-8 replaced).
std::string plain_text(const std::vector<std::filesystem::path>& paths);

/// How a drag ended.
enum class Outcome {
  Dropped,    ///< the target took the files and said so
  Refused,    ///< the target declined them, or did not answer the last position in time
  NoTarget,   ///< released where no window takes drops
  Cancelled,  ///< Escape, `Drag::cancel`, or another program took the drag selection
  NoAnswer,   ///< dropped, but the target never said it was finished
  Failed,     ///< the X connection broke
};

/// "dropped", "refused", ... for logs.
std::string_view outcome_name(Outcome outcome);

/// Waits of a drag; the defaults suit people, tests shorten them.
struct Limits {
  std::chrono::milliseconds tick{8};             ///< how often the pointer is read
  std::chrono::milliseconds status_wait{2000};   ///< for the answer to the last position after the release
  std::chrono::milliseconds finish_wait{10000};  ///< for the target's "finished" after the drop
  bool operator==(const Limits&) const = default;
};

/// What a drag carries.
struct Request {
  std::vector<std::filesystem::path> paths{};  ///< the files, in order
  Limits limits{};
  bool show_icons = true;                      ///< the files' icons follow the pointer
  std::function<void()> on_end{};              ///< runs once on the drag's thread when it has ended
};

/// What the drag has seen so far (for tests and logs).
struct Progress {
  std::uint32_t target = 0;  ///< the XDND window the pointer is over, 0 for none
  bool accepted = false;     ///< its latest answer accepted the files
  int x = 0, y = 0;          ///< the pointer's latest position on the screen
  std::uint64_t reads = 0;   ///< how often the pointer has been read
  bool operator==(const Progress&) const = default;
};

/// The drags' own X connection and the window that speaks for them. It is
/// kept for as long as drags may start rather than closed after each one: a
/// target may still answer a drag that has just ended, and a message to a
/// window that no longer exists is an error some programs die of.
class Link {
 public:
  /// Connects to `display` (empty: $DISPLAY). Fails with "could not connect
  /// to the X display <name>" or with what the server refused.
  static std::expected<std::unique_ptr<Link>, std::string> open(const std::string& display);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  struct Conn;

 private:
  friend class Drag;
  Link() = default;
  std::unique_ptr<Conn> conn_;
};

/// One drag in progress, from the press that started it to the end. The
/// left button must be held when it starts; its release drops the files
/// on the window under the pointer, Escape cancels.
class Drag {
 public:
  /// Takes the drag selection on `link` (which must outlive the drag) and
  /// starts following the pointer. Fails with "no files to drag", "a drag is
  /// already in progress" (one per link at a time), or what the X server refused.
  static std::expected<std::unique_ptr<Drag>, std::string> start(Link& link, Request request);

  /// Cancels the drag if it still runs and waits for its thread.
  ~Drag();
  Drag(const Drag&) = delete;
  Drag& operator=(const Drag&) = delete;

  /// Ends the drag as cancelled (the target hears that it left).
  void cancel();
  /// True once the drag has ended; `outcome` then has its value.
  bool finished() const;
  std::optional<Outcome> outcome() const;
  Progress progress() const;

  struct Shared;

 private:
  Drag() = default;
  std::shared_ptr<Shared> shared_;
  std::optional<platform::worker::Worker> thread_;
};

}  // namespace platform::desktop::xdnd_source
