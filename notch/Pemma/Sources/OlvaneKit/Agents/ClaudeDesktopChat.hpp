#pragma once
// The Claude desktop chat watcher: when the user leaves the Claude desktop
// app while an answer is still being written (its stop-response button is
// on screen), the island tells them once the answer is ready. The watch is
// off until the user turns it on ("claudeDesktopChatWatch"). The app's
// windows are read through the accessibility bus; that app has no Linux
// build today, so the watch usually finds nothing to follow.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ChatRecords.hpp"
#include "../Shared/MainQueue.hpp"

namespace pemma {

class Defaults;

namespace ClaudeDesktopChat {

/// The stop-response button's labels, lower case, in ten languages.
const std::set<std::string>& stopLabels();

/// Whether one of a button's texts (description, title, help) names the
/// stop-response button: trimmed and lower-cased, one of `stopLabels`, or
/// holding both "stop" and "respon".
bool isStopLabel(const std::vector<std::optional<std::string>>& texts);

/// The setting "claudeDesktopChatWatch" (absent: off). A watch under way
/// ends at its next tick once it is off.
bool watchEnabled(const Defaults& defaults);
void setWatchEnabled(Defaults& defaults, bool on);

}  // namespace ClaudeDesktopChat

/// What the watch reads of the desktop; the program's reads the
/// accessibility bus (AT-SPI), tests give their own.
struct ClaudeDesktopAccess {
  /// The accessibility bus answers (the Mac's trust for Accessibility).
  std::function<bool()> trusted;
  /// Whether the app's windows show the stop-response button (a reply is
  /// being written); the answer comes on the main thread (a walk of the
  /// app's windows may take a while, so it runs elsewhere).
  std::function<void(int pid, std::function<void(bool writing)> answer)> isWriting;
  /// The process still runs.
  std::function<bool(int pid)> running;
};

class ClaudeDesktopChatWatcher {
 public:
  /// The application the watch follows: its Mac bundle id, and the window
  /// class its windows carry here.
  static constexpr const char* APP_ID = "com.anthropic.claudefordesktop";
  static constexpr const char* WINDOW_CLASS = "claude";
  /// Ticks of one watch (about 30 minutes at one a second).
  static constexpr int MAX_POLLS = 1800;

  /// `replyFinished` tells the user (emote, sound, badge); it runs on the
  /// main thread when a watched reply is done.
  ClaudeDesktopChatWatcher(Defaults& defaults, MainQueue& queue, ClaudeDesktopAccess access,
                           std::function<void()> replyFinished);
  ~ClaudeDesktopChatWatcher();
  ClaudeDesktopChatWatcher(const ClaudeDesktopChatWatcher&) = delete;
  ClaudeDesktopChatWatcher& operator=(const ClaudeDesktopChatWatcher&) = delete;

  /// The setting "claudeDesktopChatWatch" (absent: off); turning it off
  /// ends a watch without an alert.
  bool enabled() const;
  void setEnabled(bool on);

  /// Called once at launch; a second call does nothing.
  void start();
  bool started() const { return started_; }

  /// The front application changed from `before` to `now` (main thread):
  /// leaving the Claude app while it writes starts a watch, coming back
  /// ends one.
  void frontChanged(const std::optional<RunningApp>& before, const std::optional<RunningApp>& now);
  /// Whether a reply is being watched.
  bool watching() const { return timer_ != nullptr; }
  int polls() const { return polls_; }

  /// Whether `app` is the Claude desktop app.
  static bool isClaude(const std::optional<RunningApp>& app);

 private:
  void claudeLeft(int pid);
  void poll(int pid);
  void answered(int pid, bool writing);
  void stopTimer();
  void schedule(int pid);
  void noteWatching();

  Defaults& defaults_;
  MainQueue& queue_;
  ClaudeDesktopAccess access_;
  std::function<void()> replyFinished_;
  bool started_ = false;
  bool noted_ = false;  ///< the log has said the watch is on
  int polls_ = 0;
  std::shared_ptr<DelayedStep> timer_;
  /// A first check is under way (the user left the app mid-reply).
  bool asking_ = false;
  /// The user has left the app and not come back.
  bool left_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pemma
