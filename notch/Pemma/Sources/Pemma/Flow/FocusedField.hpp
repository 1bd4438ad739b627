#pragma once
// Whether the focus of a program takes text, read over AT-SPI: the focused
// accessible of the program with that process id, found within a time
// limit. Text roles: text, entry, password text, web document, terminal;
// an editable-text interface means the text can be set. Blocking: run it on
// a worker.

#include <chrono>
#include <optional>
#include <string>

namespace pemma {

struct FocusedField {
  std::string role;  ///< the role's name ("text", "push button")
  bool takesText = false;
  bool settable = false;
  bool operator==(const FocusedField&) const = default;
};

/// The focused accessible of `pid`; none when it is not found within `limit`.
std::optional<FocusedField> focusedField(int pid, std::chrono::milliseconds limit = std::chrono::milliseconds(300));

/// Sets org.a11y.Status.IsEnabled, so toolkits that wait for it expose their trees.
void wakeAccessibility();

}  // namespace pemma
