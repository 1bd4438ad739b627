#pragma once
// The session opener: opens a session's tmux pane off the frame thread, one
// job per session at a time, and hands each result back over a channel that
// the frame loop drains without waiting.

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <platform/channel.hpp>
#include <platform/worker.hpp>
#include <tarnwick_core/session/error.hpp>
#include <tarnwick_core/session/open.hpp>

namespace tarnwick_core::store {
struct Store;
}

namespace tarnwick::open {

/// What one open job found: the command that attaches the session's pane.
using OpenResult = std::expected<tarnwick_core::tmux::AttachCommand, tarnwick_core::session::SessionError>;

/// One finished job: the session id and its result.
struct Opened {
  std::string session_id;
  OpenResult result;
  bool listed_alive = false;  ///< opened on the status listing's word, tmux not asked
};

/// Opens a session from the values copied out of the store for it, with the
/// OpenRouter key.
using OpenFn = std::function<OpenResult(const tarnwick_core::session::OpenInputs& inputs,
                                        const std::optional<std::string>& key)>;
/// Reads a secret by account (the Keychain in the window).
using KeyFn = std::function<std::expected<std::optional<std::string>, std::string>(const std::string& account)>;

/// The keychain account of the OpenRouter key.
inline constexpr const char* OPENROUTER_ACCOUNT = "openrouter-api-key";

/// The job's body (thread "tarnwick-open"): for an OpenRouter session the key
/// is read first, and a Keychain failure becomes the result; otherwise
/// `open_fn` decides.
OpenResult run_open(const tarnwick_core::session::OpenInputs& inputs, const OpenFn& open_fn, const KeyFn& key_fn);

/// The Workspace's session-open channel and the ids whose job runs.
class Opener {
 public:
  Opener(OpenFn open_fn, KeyFn key_fn);

  /// Starts the job for `id` with copies of what opening it reads (the
  /// session, its project, the settings, the state file's path) unless one
  /// runs for it already: true when started, false when one runs, the
  /// error when its thread could not start. An id the store does not hold
  /// gives its SessionNotFound result at the next `poll`, without a thread.
  /// With `listed_alive` the status listing had its tmux session alive
  /// (`OpenInputs::listed_alive`).
  std::expected<bool, platform::worker::SpawnError> request(const tarnwick_core::store::Store& store,
                                                            const std::string& id, bool listed_alive = false);
  /// The results that arrived since the last call; their ids are no longer
  /// in flight.
  std::vector<Opened> poll();
  /// True while a job for `id` runs.
  bool in_flight(const std::string& id) const { return in_flight_.contains(id); }

 private:
  OpenFn open_fn_;
  KeyFn key_fn_;
  platform::channel::SharedChannel<Opened> channel_ = platform::channel::make_channel<Opened>();
  std::set<std::string> in_flight_;
  /// The running jobs' threads, joined once their result is taken, and all
  /// of them when the opener goes: no job outlives the window's state.
  std::map<std::string, platform::worker::Worker> workers_;
};

}  // namespace tarnwick::open
