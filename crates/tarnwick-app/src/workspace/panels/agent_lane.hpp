#pragma once
// The metrics panel's agent lane: on its own thread it reads the selected
// session's transcript (Claude Code) or rollout (Codex) for the model, the
// context and the tools the agent used, and the frame files the answer
// among the session's readings.

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/metrics/metrics.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::agent_lane {

/// How often the selected session's transcript is read again.
inline constexpr std::chrono::seconds EVERY{3};

/// Where one session's agent keeps its conversation.
struct Request {
  std::string session_id;
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::filesystem::path file;  ///< Claude Code: the transcript; Codex: the sessions folder to search
  std::string conversation;    ///< the agent's conversation id
  bool operator==(const Request&) const = default;
};

/// What the lane read, or why it could not.
struct Reply {
  std::string session_id;
  std::expected<panel_data::AgentReading, metrics_panel::Absent> agent;
  bool operator==(const Reply&) const = default;
};

/// The request for a session whose agent's files tarnwick reads (Claude
/// Code, Codex) once it has a conversation id; none otherwise.
std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::session::SessionEnv& env);

/// The panel's form of a transcript's summary.
panel_data::AgentReading reading_of(const tarnwick_core::metrics::AgentMetrics& m, tarnwick_core::model::Agent agent);

/// The lane's reader: it keeps where each Codex rollout was found and the
/// last summary of each file, read again only when the file changed.
class Reader {
 public:
  Reply read(const Request& request);

 private:
  struct Seen {
    std::filesystem::file_time_type modified;
    std::uintmax_t size = 0;
    panel_data::AgentReading reading;
  };
  std::map<std::string, std::filesystem::path> rollouts_;  ///< conversation id -> its rollout
  std::map<std::filesystem::path, Seen> seen_;
};

/// Files a reply among the readings of the session it belongs to; false
/// (nothing changed) when it was read for another session.
bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, std::unexpected(why)}; }

using Exchange = app::Exchange<Request, Reply>;

/// Starts the lane's thread, named `name`, and gives the exchange its end.
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace tarnwick::agent_lane
