#pragma once
// Whether the focus of a program takes text, read over AT-SPI: the focused
// accessible of the program with that process id, found within a time
// limit. Text roles: text, entry, password text, web document, terminal;
// an editable-text interface means the text can be set. Blocking: run it on
// a worker.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

struct FocusedField {
  std::string role;  ///< the role's name ("text", "push button")
  bool takesText = false;
  bool settable = false;
  bool operator==(const FocusedField&) const = default;
};

/// The focused accessible of `pid`; none when it is not found within `limit`.
std::optional<FocusedField> focusedField(int pid, std::chrono::milliseconds limit = std::chrono::milliseconds(300));

/// Web browsers by WM_CLASS instance: in them the page itself taking the
/// focus is no text field.
bool isBrowser(std::string_view bundleID);

/// Whether a paste into `field` of program `bundleID` lands: true, false
/// (then `why` holds the lk.log line), or none when it cannot be told.
std::optional<bool> pasteLands(const std::optional<FocusedField>& field, std::string_view bundleID,
                               std::string* why = nullptr);

/// Sets org.a11y.Status.IsEnabled, so toolkits that wait for it expose their trees.
void wakeAccessibility();

}  // namespace pemma
