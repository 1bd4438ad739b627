#pragma once
// The sidebar's last section: the cloud machines of the settings, each with
// a note on what the status checks last learned, its login check and one
// row per session that lives on it (run status, activity, work on the host
// and the progress of a send or bring-back). The texts are free functions so
// that they can be checked without a frame.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/status/titles.hpp>
#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/features.hpp>
#include <tarnwick_app/workspace/sidebar/actions.hpp>
#include <tarnwick_core/store/store.hpp>

namespace tarnwick::sidebar {

/// The running cloud transfer as the section shows it.
struct CloudTransfer {
  std::string session_id;                ///< the session it moves
  std::optional<std::string> send_host;  ///< the host of a send; none for a bring-back
  std::string line;                      ///< "Sending: packing (3/6)" and the like
};

/// What the section reads besides the store, lent for the frame.
struct CloudView {
  const std::optional<std::string>& selected;
  const std::map<std::string, app::Status>& statuses;
  const std::map<std::string, std::string>& notes;  ///< session id -> its last failed cloud check
  const std::map<std::string, app::CloudCheck>& checks;
  const std::map<std::string, app::HostCheck>& host_checks;
  const titles::Titles& titles;
  std::optional<CloudTransfer> transfer;
  std::chrono::steady_clock::time_point now;
};

/// The sessions of every project, in project order and then store order,
/// that run on the host; `extra` admits one session without a remote yet
/// (the one being sent there).
std::vector<const tarnwick_core::model::Session*> host_sessions(const tarnwick_core::store::Store& store,
                                                                std::string_view host_id,
                                                                std::optional<std::string_view> extra);

/// The extra session of the host: the one a running send moves to it.
std::optional<std::string_view> sent_here(const CloudView& view, std::string_view host_id);

/// The note under a machine: no session there, the first session note, the
/// time of the latest check, or "Checking…".
std::string host_note(const CloudView& view, const std::vector<const tarnwick_core::model::Session*>& sessions);

/// "Login check: …" when the host has a login check, else none.
std::optional<std::string> login_line(const CloudView& view, std::string_view host_id);

/// "1 new commit · 2 uncommitted files" (zero takes the plural).
std::string counts_text(std::uint32_t commits, std::uint32_t files);

/// The small lines of a session's row, in order: its run status (with its
/// activity), the work on the host or the failed check, the transfer.
std::vector<std::string> row_lines(const CloudView& view, const tarnwick_core::model::Session& session);

/// True when a time-ago text will show (a finished login check, or a checked
/// session on a host), so the section is drawn again a second later.
bool shows_ago(const tarnwick_core::store::Store& store, const CloudView& view);

/// The whole section (fold header "Cloud", then the machines); the click of
/// this frame, the last one drawn winning.
std::optional<SidebarAction> cloud_section(const tarnwick_core::store::Store& store, const CloudView& view);

}  // namespace tarnwick::sidebar
