#pragma once
// The chat column's background reads: a guided session's conversation, its
// plan, the ports its servers listen on and the permission its agent waits
// for, each kind read on its own job
// ("tarnwick-chat-read"), at most one per kind and session, again once its
// interval has passed since the last result came. The latest result of every
// kind is kept for every session read. A question form that the agent opens
// through its permission hook is answered "ask-in-chat" here once, so the
// question reaches the chat as an agent turn.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tarnwick_app/workspace/features.hpp>
#include <tarnwick_app/workspace/views/chat_reads.hpp>
#include <tarnwick_app/workspace/views/chat_view.hpp>
#include <tarnwick_app/workspace/views/guide_rail.hpp>
#include <tarnwick_app/workspace/views/stage_rail.hpp>
#include <tarnwick_core/conversations/chat.hpp>
#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/conversations/preview.hpp>
#include <tarnwick_core/conversations/progress.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::chat_loader {

using Clock = std::chrono::steady_clock;

/// The latest plan read of a session: the plan, none, or an error text.
using PlanRead = std::expected<std::optional<tarnwick_core::progress::PickedPlan>, std::string>;

/// The latest listener read of a session: the listeners, or an error text.
using ListenersRead = std::expected<std::vector<tarnwick_core::preview::Listener>, std::string>;

/// One kind of read for every session, with its refresh interval.
template <typename V>
struct Reads {
  app::ReadLane<V> lane;
  Clock::duration every{};

  /// No read of this kind runs for the session, and none came within `every`.
  bool due(const std::string& id, Clock::time_point now) const {
    if (lane.in_flight.contains(id)) return false;
    auto it = lane.results.find(id);
    return it == lane.results.end() || now - it->second.second >= every;
  }
  /// The session's latest value, if a read finished.
  const V* value(const std::string& id) const {
    auto it = lane.results.find(id);
    return it == lane.results.end() ? nullptr : &it->second.first;
  }
  /// Keeps `value` as the session's latest, arrived `now`.
  void store(const std::string& id, V value, Clock::time_point now) {
    lane.results.insert_or_assign(id, std::pair{std::move(value), now});
  }
};

/// What the read jobs share: the last turns read of each session (taken
/// out by a turns job while it reads) and the last question form answered
/// for each session. Never locked across a file read or write.
struct Shared {
  std::mutex lock;
  std::map<std::string, tarnwick_core::chat::History> turn_cache;
  std::map<std::string, std::string> asked_in_chat;
};

/// The turns job: the cached history unless the transcript changed. A
/// conversation that is not there yet is Missing; every other failure is
/// Unreadable (and empties the cache entry).
ConversationRead read_conversation(const tarnwick_core::session::SessionEnv& env,
                                   const tarnwick_core::model::Session& session, Shared& shared);
/// The permission job at wall-clock `now` (see the header comment).
PendingRead read_pending(const std::filesystem::path& hook_dir, const std::string& session_id, Shared& shared,
                         std::chrono::system_clock::time_point now);
/// The plan job: the session's plan in `plans_dir`, or the read error's text.
PlanRead read_plan(const std::filesystem::path& plans_dir, const std::string& session_id);
/// The listener job: the preview ports of the session's pane; a cloud
/// session's are not read.
ListenersRead read_listeners(const std::string& tmux_name, bool cloud);
/// Where a session's plan files live: `docs/plans` below its folder.
std::filesystem::path plans_dir(const std::filesystem::path& cwd);

/// The reads of every guided session, and the chat view they feed.
class ChatLoader final : public app::ChatReads {
 public:
  ChatLoader();

  void collect(Clock::time_point now) override;
  bool show(app::Workspace& ws, const tarnwick_core::model::Session& session) override;

  /// Each starts the session's read of that kind when it is due at `now`.
  void request(const tarnwick_core::session::SessionEnv& env, const tarnwick_core::model::Session& session,
               Clock::time_point now);
  void request_plan(const std::filesystem::path& plans, const std::string& session_id, Clock::time_point now);
  void request_preview(const std::string& session_id, const std::string& tmux_name, bool cloud, Clock::time_point now);
  void request_permission(const std::filesystem::path& hook_dir, const std::string& session_id, Clock::time_point now);

  Reads<ConversationRead> turns;
  Reads<PlanRead> plans;
  Reads<ListenersRead> listeners;
  Reads<PendingRead> permissions;
  chat_view::ChatView view;
  /// What the stage rail shows: the guide rail.
  stage_rail::Content rail = guide_rail::show;

 private:
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tarnwick::chat_loader
