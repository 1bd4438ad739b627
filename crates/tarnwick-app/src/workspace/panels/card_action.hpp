#pragma once
// What a card of the metrics panel asks for when a button or link in its
// body is clicked; the metrics view acts on it after the cards are drawn.

#include <string>
#include <variant>

namespace tarnwick::card_action {

/// "Update breakdown": confirm, then type /context into the agent's pane.
struct SendContext {
  bool operator==(const SendContext&) const = default;
};
/// The pull request's link: open the address in the browser.
struct OpenUrl {
  std::string address;
  bool operator==(const OpenUrl&) const = default;
};
/// The folder row: show the session's folder in the file manager.
struct RevealFolder {
  bool operator==(const RevealFolder&) const = default;
};

/// A changed file's row: open the session's diff view on that file.
struct OpenDiff {
  std::string path;
  bool operator==(const OpenDiff&) const = default;
};

/// "Compact": confirm, then type /compact into the agent's pane.
struct Compact {
  bool operator==(const Compact&) const = default;
};
/// The plan link or "View plan": show the session's plan in the main area.
struct OpenPlan {
  bool operator==(const OpenPlan&) const = default;
};

using CardAction = std::variant<SendContext, OpenUrl, RevealFolder, OpenDiff, Compact, OpenPlan>;

}  // namespace tarnwick::card_action
