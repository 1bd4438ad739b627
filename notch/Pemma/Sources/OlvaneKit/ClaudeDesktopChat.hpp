#pragma once
// The Claude desktop chat watcher: when the user leaves the Claude desktop
// app while an answer is still being written (its stop-response button is
// on screen), the island tells them once the answer is ready. The watch is
// off until the user turns it on ("claudeDesktopChatWatch"). That app has
// no Linux build, so here the watcher finds no such application over the
// accessibility bus and stays idle; it says so in the log once.

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pemma {

class Defaults;

namespace ClaudeDesktopChat {

/// The stop-response button's labels, lower case, in ten languages.
const std::set<std::string>& stopLabels();

/// Whether one of a button's texts (description, title, help) names the
/// stop-response button: trimmed and lower-cased, one of `stopLabels`, or
/// holding both "stop" and "respon".
bool isStopLabel(const std::vector<std::optional<std::string>>& texts);

}  // namespace ClaudeDesktopChat

class ClaudeDesktopChatWatcher {
 public:
  /// The application id the watch follows.
  static constexpr const char* APP_ID = "com.anthropic.claudefordesktop";

  explicit ClaudeDesktopChatWatcher(Defaults& defaults) : defaults_(defaults) {}

  /// The setting "claudeDesktopChatWatch" (absent: off); turning it off
  /// ends a watch.
  bool enabled() const;
  void setEnabled(bool on);

  /// Called once at launch; a second call does nothing.
  void start();
  bool started() const { return started_; }
  /// Whether a reply is being watched (never here: no such application).
  bool watching() const { return false; }

 private:
  Defaults& defaults_;
  bool started_ = false;
};

}  // namespace pemma
