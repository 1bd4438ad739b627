#pragma once
// The target side of X11 drag and drop (XDND, protocol version 5) for a
// window whose toolkit only reports finished drops: a receiver on its own X
// connection and thread stands in for the window through the XdndProxy
// property, answers the drag source, and reports where a drag of files is
// and what was dropped. Only drags that offer "text/uri-list" are taken.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::xdnd_target {

/// The local paths of a "text/uri-list" payload: "file://" URIs with an
/// empty host or "localhost", %XX decoded; comments, other schemes, other
/// hosts and empty lines are left out. Lines may end in CR LF or LF.
std::vector<std::filesystem::path> paths_from_uri_list(std::string_view list);

/// What a drag of files does over the window. Positions are the pointer's,
/// in screen coordinates.
struct Event {
  enum class Kind { Entered, Moved, Left, Dropped };
  Kind kind = Kind::Entered;
  int x = 0, y = 0;
  std::vector<std::filesystem::path> paths{};  ///< Dropped only, never empty
  bool operator==(const Event&) const = default;
};

/// Takes drags for one window for as long as it lives.
class Receiver {
 public:
  /// Connects to `display` (empty: $DISPLAY) and stands in for `window`.
  /// `on_event` runs on the receiver's own thread, in the order of the drag.
  /// Fails with "could not connect to the X display <name>" or with what the
  /// server refused.
  static std::expected<std::unique_ptr<Receiver>, std::string> open(const std::string& display, std::uint32_t window,
                                                                    std::function<void(const Event&)> on_event);
  /// Gives the window back to its toolkit and stops the thread.
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  struct Run;

 private:
  Receiver() = default;
  std::unique_ptr<Run> run_;
};

}  // namespace platform::desktop::xdnd_target
