#pragma once
// The Claude desktop chat watch's eyes: the accessibility tree (AT-SPI) of
// the app's windows, read for the stop-response button off the main thread.

#include <OlvaneKit/Agents/ClaudeDesktopChat.hpp>

namespace pemma {

class MainQueue;

namespace ClaudeDesktopAx {

/// Whether the windows of the program `pid` on the accessibility bus show a
/// push button that `ClaudeDesktopChat::isStopLabel` names (breadth first,
/// at most 6000 elements). Blocks on the bus: never on the main thread.
bool isWriting(int pid);

/// The watch's access over AT-SPI: whether the bus answers (checked once,
/// on a worker), each check on a worker with its answer posted on `queue`.
ClaudeDesktopAccess access(MainQueue& queue);

}  // namespace ClaudeDesktopAx
}  // namespace pemma
