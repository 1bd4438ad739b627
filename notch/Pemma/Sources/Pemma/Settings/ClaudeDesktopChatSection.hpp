#pragma once
// The agents pane's group for the Claude desktop chat watch: the switch
// ("claudeDesktopChatWatch"), what it does, and a note while the switch is
// on but the accessibility bus does not answer (the watch reads the app's
// windows through it).

#include <atomic>
#include <memory>

namespace pemma {

class Defaults;

struct ClaudeDesktopChatSection {
  /// Whether the AT-SPI bus answers: -1 while the check runs, then 0 or 1.
  std::shared_ptr<std::atomic<int>> trusted = std::make_shared<std::atomic<int>>(-1);
};

/// A group whose bus check runs now, on a worker (the bus may take a while).
ClaudeDesktopChatSection makeClaudeDesktopChatSection();

void drawClaudeDesktopChatSection(ClaudeDesktopChatSection& section, Defaults& defaults);

}  // namespace pemma
