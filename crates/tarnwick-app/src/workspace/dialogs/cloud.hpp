#pragma once
// The bodies of the cloud dialogs: sending a session to a cloud host and
// bringing it back, with the host picker and the two buttons they share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/session/cloud.hpp>

namespace tarnwick::app {
struct CloudJob;
struct CloudProgress;
}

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


/// What a session being moved shows for it: "Sending: packing (3/6)",
/// "Bringing back: downloading (3/4)" (five steps when the host's copy is
/// deleted), "Sending: undoing" without numbers, and "Sending…" before the
/// first step.
std::string transfer_line(bool sending, bool delete_remote,
                          std::optional<tarnwick_core::session::cloud::CloudStep> step);

/// A transfer's progress cell that keeps the transfer's kind along with it
/// (the Workspace's job record holds only the cell).
std::shared_ptr<app::CloudProgress> progress_cell(bool sending, bool delete_remote);

/// The transfer line of the step the cell holds; a cell not made by
/// `progress_cell` counts as a send's.
std::string progress_line(const std::shared_ptr<app::CloudProgress>& cell);

/// The transfer line of the session's sidebar row while the cloud job moves it.
std::optional<std::string> row_line(const std::optional<app::CloudJob>& job, std::string_view session_id);

}  // namespace tarnwick::cloud
