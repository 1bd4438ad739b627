#pragma once
// The bodies of the cloud dialogs: sending a session to a cloud host and
// bringing it back, with the host picker and the two buttons they share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::cloud {

/// What the send dialog shows: the session's name, the hosts offered (id,
/// name) and the chosen one.
struct SendForm {
  std::string session_name;
  std::vector<std::pair<std::string, std::string>> hosts;
  std::size_t selected = 0;
  std::optional<std::string> error;
};

/// What the bring-back dialog shows.
struct BringBackForm {
  std::string session_name;
  bool delete_copy = false;
  std::optional<std::string> error;
};

enum class SendEvent : std::uint8_t { Cancel, Send };
enum class BringBackEvent : std::uint8_t { Cancel, BringBack };

/// The send dialog's body; `close` is the host's close request (Escape, backdrop).
std::optional<SendEvent> show_send(SendForm& form, bool close);
/// The bring-back dialog's body; the switch edits `delete_copy`.
std::optional<BringBackEvent> show_bring_back(BringBackForm& form, bool close);

/// The label and a drop-down of host names; choosing one sets `selected`.
void host_picker(std::string_view label, const std::vector<std::pair<std::string, std::string>>& hosts,
                 std::size_t& selected);
/// The main button and Cancel in a row: true for the main one, false for Cancel.
std::optional<bool> buttons(std::string_view confirm, bool enabled);

}  // namespace tarnwick::cloud
