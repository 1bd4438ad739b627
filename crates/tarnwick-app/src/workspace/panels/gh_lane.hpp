#pragma once
// The metrics panel's GitHub lane: on its own thread it asks gh for the
// account it is signed in with and the pull request of the session's branch,
// and the frame files the answer among the session's readings.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick::gh_lane {

/// How often gh is asked again: each question goes over the network.
inline constexpr std::chrono::seconds EVERY{60};

/// One session's worktree and its branch.
struct Request {
  std::string session_id;
  std::filesystem::path cwd;
  std::string branch;
  bool operator==(const Request&) const = default;
};

/// What gh said: the account and the pull request, each whole or why it is missing.
struct Reply {
  std::string session_id;
  std::expected<std::string, metrics_panel::Absent> account;
  panel_data::PrReading pr;
  bool operator==(const Reply&) const = default;
};

/// The request for a session on this machine once its git reading names a
/// branch; none for a detached head or before git was read.
std::optional<Request> request_for(const tarnwick_core::model::Session& s, const panel_data::Readings& readings);

/// Asks gh (on the lane's thread).
Reply read(const Request& request);

/// Files a reply among the readings of the session it belongs to; false
/// (nothing changed) when it was read for another session.
bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, std::unexpected(why), panel_data::PrReading(why)}; }

using Exchange = app::Exchange<Request, Reply>;

/// Starts the lane's thread, named `name`, and gives the exchange its end.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace tarnwick::gh_lane
