#pragma once
// Three of the metrics panel's lanes, each on its own thread: the MCP
// connectors of the selected session's folder, the shell commands its agent
// ran, and the subagents of every session (the fleet). The frame files each
// answer among the selected session's readings.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnwick_app/workspace/exchange.hpp>
#include <tarnwick_app/workspace/panels/panel_data.hpp>
#include <tarnwick_core/metrics/commands.hpp>
#include <tarnwick_core/metrics/subagents.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick {

/// Where a session's agent keeps its conversation: Claude Code's projects
/// root or Codex's sessions root, the working folder and the agent's id.
struct AgentFiles {
  tarnwick_core::model::Agent agent = tarnwick_core::model::Agent::ClaudeCode;
  std::filesystem::path root;
  std::filesystem::path cwd;
  std::string conversation;
  bool operator==(const AgentFiles&) const = default;
};

/// The files of a local Claude Code or Codex session that has its agent's
/// id; none otherwise.
std::optional<AgentFiles> agent_files(const tarnwick_core::model::Session& s, const tarnwick_core::session::SessionEnv& env);

namespace mcp_lane {

/// How often the connectors are asked again: "claude mcp list" starts
/// every server to check it.
inline constexpr std::chrono::seconds EVERY{60};

struct Request {
  std::string session_id;
  std::filesystem::path home;
  std::filesystem::path cwd;
  bool operator==(const Request&) const = default;
};

struct Reply {
  std::string session_id;
  std::expected<std::vector<std::string>, metrics_panel::Absent> configured;
  std::expected<std::vector<panel_data::Connector>, metrics_panel::Absent> live;  ///< or why it was not read (or not asked for)
  bool operator==(const Reply&) const = default;
};

/// The request for a local Claude Code session once the home folder is known.
std::optional<Request> request_for(const tarnwick_core::model::Session& s, const std::optional<std::filesystem::path>& home);

/// The configured names, then the live list (on the lane's thread): only
/// for a folder Claude Code trusts, since listing starts the servers a
/// repository's ".mcp.json" declares.
Reply read(const Request& request);

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, std::unexpected(why), std::unexpected(why)}; }

/// The connectors read for each working folder (paths compared component
/// by component), stamped with when they were asked for, shared by every
/// session in that folder; and the folder of the request in flight.
struct Cache {
  struct Entry {
    std::chrono::steady_clock::time_point asked;
    panel_data::ConnectorReading data;
  };
  std::map<std::filesystem::path, Entry> entries;
  std::optional<std::pair<std::filesystem::path, std::chrono::steady_clock::time_point>> pending;
};

/// Files the lane's answer in the cache under the folder asked, stamped
/// with the instant it was asked (whatever session it was read for); an
/// answer with nothing pending is left out.
void remember(Cache& cache, const Reply& reply);

/// The folder's entry while it is younger than `limit`.
const Cache::Entry* fresh(const Cache& cache, const std::filesystem::path& cwd, std::chrono::steady_clock::time_point now,
                          std::chrono::steady_clock::duration limit);

/// "no $HOME": the configuration and the list cannot be looked for.
Reply no_home(std::string session_id);

using Exchange = app::Exchange<Request, Reply>;
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace mcp_lane

namespace shell_lane {

/// How often the command list is read again.
inline constexpr std::chrono::seconds EVERY{5};

struct Request {
  std::string session_id;
  std::filesystem::path home;
  AgentFiles files;
  bool operator==(const Request&) const = default;
};

struct Reply {
  std::string session_id;
  std::expected<tarnwick_core::metrics::commands::CommandListing, metrics_panel::Absent> listing;
  bool operator==(const Reply&) const = default;
};

std::optional<Request> request_for(const tarnwick_core::model::Session& s, const tarnwick_core::session::SessionEnv& env,
                                   const std::optional<std::filesystem::path>& home);

/// The listing: Claude Code's with the background tasks of the user who
/// owns the home folder, or Codex's (on the lane's thread).
Reply read(const Request& request, std::chrono::system_clock::time_point now);

/// The panel's form of one command.
panel_data::Command command_of(const tarnwick_core::metrics::commands::AgentCommand& c);

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, std::unexpected(why)}; }

using Exchange = app::Exchange<Request, Reply>;
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace shell_lane

namespace fleet_lane {

/// How often the subagents of every session are read again.
inline constexpr std::chrono::seconds EVERY{10};

/// A session and where its agent's files lie, or why it has none.
using Entry = std::pair<std::string, std::expected<AgentFiles, metrics_panel::Absent>>;

struct Request {
  std::string session_id;  ///< the selected session
  std::vector<Entry> sessions;
  bool operator==(const Request&) const = default;
};

/// Session id -> its listing, or why it could not be read.
using Listings = std::map<std::string, std::expected<tarnwick_core::metrics::subagents::SubagentListing, metrics_panel::Absent>>;

struct Reply {
  std::string session_id;
  Listings listings;
  bool operator==(const Reply&) const = default;
};

/// Every session of the workspace: its agent's files when it is a local
/// Claude Code or Codex session with its agent's id, else the reason.
Request request_for(const std::string& selected, const std::vector<tarnwick_core::model::Session>& sessions,
                    const tarnwick_core::session::SessionEnv& env);

/// The panel's form of one subagent.
panel_data::Subagent subagent_of(const tarnwick_core::metrics::subagents::Subagent& s);

/// The lane's reader: it keeps where each Codex rollout was found.
class Reader {
 public:
  Reply read(const Request& request, std::chrono::system_clock::time_point now);

 private:
  std::map<std::pair<std::filesystem::path, std::string>, std::filesystem::path> rollouts_;
};

bool apply(panel_data::Readings& readings, const std::string& session_id, Reply reply);

/// The reply of a read that failed: why.
inline Reply failed(const Request& request, const metrics_panel::Absent& why) { return Reply{request.session_id, Listings{{request.session_id, std::unexpected(why)}}}; }

using Exchange = app::Exchange<Request, Reply>;
std::expected<std::shared_ptr<void>, platform::window::task::SpawnError> start(Exchange& exchange, const char* name,
                                                                              std::size_t stack_bytes);

}  // namespace fleet_lane

}  // namespace tarnwick
