#pragma once
// What the open overview asks of the feeds as its card comes on screen.

#include <string_view>

namespace pemma {

class GithubPoller;

/// Tracks the overview's focused pill frame by frame: when the GitHub pill
/// becomes the focused one, or the overview opens on it, the pulse is
/// refreshed if it is over a minute old.
class OverviewFeedRefresh {
 public:
  void shown(std::string_view focusId, int frame, GithubPoller& poller);

 private:
  int lastFrame_ = -2;
  bool lastWasGithub_ = false;
};

}  // namespace pemma
