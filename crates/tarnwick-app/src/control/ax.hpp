#pragma once
// The accessibility tree of the app in front, through AT-SPI: the app that
// owns the window the window manager calls active (else the window with the
// input focus), found on the accessibility bus by its process id, walked
// with the depth and node limits. Runs on one worker thread: libatspi's
// connection is used from that thread only.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include <tarnwick_app/control/logic.hpp>

namespace tarnwick::control::ax {

/// The AT-SPI messaging limit of each call, in milliseconds.
inline constexpr int TIMEOUT_MS = 1000;

/// The outline: "App in front: <name> (pid <pid>)", a line feed, the node
/// lines and the truncation line; or the failure text.
std::expected<std::string, std::string> tree(std::size_t max_depth, std::size_t max_nodes,
                                             const std::optional<logic::Geometry>& geometry);

}  // namespace tarnwick::control::ax
