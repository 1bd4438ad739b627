/*
 * Keeps a guided session's chat fed by reading files and ports on background jobs and drawing from
 * the latest results. Each frame, show asks for the reads its stage needs; a request does nothing
 * while a read of that kind is running or still fresh. Jobs work on copies of their inputs and
 * meet only in the shared state, whose lock is held for map operations and not for file work. What
 * the reads report can also move the guide on: a listening port ends the build stage, and a
 * delivered message ends the idea stage.
 */
#include <tarnwick_app/workspace/views/chat_loader.hpp>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/session/launch_scope.hpp>

namespace tarnwick::chat_loader {

namespace {

namespace fs = std::filesystem;
namespace permission = tarnwick_core::permission;
namespace agent_state = tarnwick_core::agent_state;
using platform::lang::tr;
using platform::window::task::Task;
using tarnwick_core::guide::Stage;
using namespace std::chrono_literals;

constexpr std::string_view QUESTION_TOOL = "AskUserQuestion";

std::string could_not_start(std::string_view why) {
  return fmt::format(fmt::runtime(tr("Could not start the read: {}", "No se pudo iniciar la lectura: {}")), why);
}

// Starts `job` for the session on "tarnwick-chat-read"; a thread that does
// not start stores the kind's failure at once, which restarts the interval.
template <typename V, typename F>
void start(Reads<V>& reads, const std::string& id, Clock::time_point now, F job) {
  // Every caller checks due() first, so no job for this id is in flight and emplace does find a
  // free place.
  auto task = Task<V>::spawn("chat-read", std::move(job));
  if (task) reads.lane.in_flight.emplace(id, std::move(*task));
  else reads.store(id, reads.lane.failure(could_not_start(task.error().text())), now);
}

}  // namespace

ListenersRead read_listeners(const std::string& tmux_name, bool cloud) {
  if (cloud) {
    return std::unexpected(std::string(
        tr("The preview of a cloud session is not read.", "La vista previa de una sesión en la nube no se lee.")));
  }
  auto read = tarnwick_core::preview::read_preview(tmux_name);
  if (!read) return std::unexpected(read.error().text());
  return std::move(*read);
}

fs::path plans_dir(const fs::path& cwd) { return cwd / "docs" / "plans"; }

// Takes the cached history out of the map, reads on from it without the lock, and puts the new
// history back. A failed read puts nothing back, so the next one starts with no previous history.
ConversationRead read_conversation(const tarnwick_core::session::SessionEnv& env,
                                   const tarnwick_core::model::Session& session, Shared& shared) {
  std::optional<tarnwick_core::chat::History> previous;
  {
    std::lock_guard hold(shared.lock);
    if (auto node = shared.turn_cache.extract(session.id)) previous = std::move(node.mapped());
  }
  auto read = tarnwick_core::chat::read_turns_since(env, session, std::move(previous));
  if (!read) {
    using K = tarnwick_core::chat::ChatError::Kind;
    // No conversation id yet and no conversation found are both ordinary early states, so they are
    // told apart from a real read error.
    const bool missing = read.error().kind == K::NoConversationId || read.error().kind == K::NotFound;
    return std::unexpected(
        ReadFailure{missing ? ReadFailure::Kind::Missing : ReadFailure::Kind::Unreadable, read.error().text()});
  }
  // The turns are copied before the history is moved into the cache below; the other order would
  // return turns from a moved-from object.
  std::vector<tarnwick_core::handoff::Turn> turns = read->turns;
  {
    std::lock_guard hold(shared.lock);
    shared.turn_cache.insert_or_assign(session.id, std::move(*read));
  }
  return turns;
}

// Shape: the agent's state, settled requests removed, the queue; a question
// form at its head answered once; else the oldest request; else what the
// state and the newest silent request say.
PendingRead read_pending(const fs::path& hook_dir, const std::string& id, Shared& shared,
                         std::chrono::system_clock::time_point now) {
  auto state = agent_state::read_state(hook_dir, id);
  if (state) {
    // Settled requests go before the queue is read, otherwise an answered request could still
    // stand at its head. This step needs the state, so it is left out when the state could not be
    // read.
    if (auto removed = permission::remove_settled_requests(hook_dir, id, *state, now); !removed)
      return Pending{Pending::Kind::Failed, {}, removed.error().text()};
  }
  auto queue = permission::read_queue(hook_dir, id, now);
  if (!queue) return Pending{Pending::Kind::Failed, {}, queue.error().text()};
  if (!queue->requests.empty()) {
    const permission::PermissionRequest& oldest = queue->requests.front();
    // Requests are shown one at a time, oldest first; a later one appears once this one has left
    // the queue.
    if (oldest.tool_name != QUESTION_TOOL) return Pending{Pending::Kind::Request, oldest, {}};
    {
      std::lock_guard hold(shared.lock);
      auto it = shared.asked_in_chat.find(id);
      // The answered form may still be queued at the next read. Its id matches the recorded one,
      // so it counts as nothing pending and no second answer is written.
      if (it != shared.asked_in_chat.end() && it->second == oldest.id) return Pending{};
    }
    // The id is recorded only after the write succeeded, so a failed write is tried again at the
    // next read.
    if (auto written = permission::write_answer(hook_dir, id, oldest.id, permission::PermissionAnswer::AskInChat);
        !written) {
      return std::unexpected(fmt::format(fmt::runtime(tr("Could not answer the question form of the agent: {}",
                                                         "No se pudo responder el formulario de preguntas del agente: {}")),
                                         written.error().text()));
    }
    std::lock_guard hold(shared.lock);
    shared.asked_in_chat.insert_or_assign(id, oldest.id);
    return Pending{};
  }
  // An unreadable state matters only here, after the queue: a live request is reported even
  // without it.
  if (!state) {
    return std::unexpected(fmt::format(
        fmt::runtime(tr("Could not read the state of the agent: {}", "No se pudo leer el estado del agente: {}")),
        state.error().text()));
  }
  const Pending interrupted{Pending::Kind::Interrupted, {}, {}};
  // Without a recorded state, a silent request alone is enough to report an interrupted wait.
  if (!*state) return queue->latest_silent ? interrupted : Pending{};
  const auto [token, since] = **state;
  // With no silent request, only a permission state older than two seconds counts as interrupted:
  // 3 s does, while 1 s or exactly 2 s gives nothing, which leaves a request time to appear.
  if (!queue->latest_silent) {
    // A state time in the future counts as no time passed.
    const bool long_waiting = token == agent_state::AgentState::Permission && now > since && now - since > 2s;
    return long_waiting ? interrupted : Pending{};
  }
  // Only an idle state strictly newer than the silent request shows that the agent has moved on;
  // with equal times the wait still counts as interrupted.
  const bool idle_since_after = token == agent_state::AgentState::Idle && since > *queue->latest_silent;
  return idle_since_after ? Pending{} : interrupted;
}

PlanRead read_plan(const fs::path& plans, const std::string& session_id) {
  auto picked = tarnwick_core::progress::pick_plan(plans, session_id);
  if (!picked) return std::unexpected(picked.error().text());
  return std::move(*picked);
}

// Each kind needs its interval and its failure maker before the first request: an interval left at
// zero would make a read due again as soon as the last one was in, and start() calls the failure
// maker when a thread does not start.
ChatLoader::ChatLoader() {
  turns.every = 1500ms;
  turns.lane.failure = [](std::string text) {
    return ConversationRead(std::unexpected(ReadFailure{ReadFailure::Kind::Unreadable, std::move(text)}));
  };
  plans.every = 1500ms;
  plans.lane.failure = [](std::string text) { return PlanRead(std::unexpected(std::move(text))); };
  listeners.every = 3000ms;
  listeners.lane.failure = [](std::string text) { return ListenersRead(std::unexpected(std::move(text))); };
  permissions.every = 500ms;
  permissions.lane.failure = [](std::string text) { return PendingRead(std::unexpected(std::move(text))); };
}

// A job's id in the in-flight map keeps due() false, so finished jobs have to be collected before
// that session can be read again.
void ChatLoader::collect(Clock::time_point now) {
  turns.lane.collect(now);
  plans.lane.collect(now);
  listeners.lane.collect(now);
  permissions.lane.collect(now);
}

void ChatLoader::request(const tarnwick_core::session::SessionEnv& env, const tarnwick_core::model::Session& session,
                         Clock::time_point now) {
  if (!turns.due(session.id, now)) return;
  // The environment and the session are copied because the job can outlive the caller's
  // references; the shared pointer keeps the cache and its mutex alive as long as a job uses them.
  start(turns, session.id, now, [env, session, shared = shared_] { return read_conversation(env, session, *shared); });
}

void ChatLoader::request_plan(const fs::path& plans_folder, const std::string& id, Clock::time_point now) {
  if (!plans.due(id, now)) return;
  start(plans, id, now, [plans_folder, id] { return read_plan(plans_folder, id); });
}

void ChatLoader::request_preview(const std::string& id, const std::string& tmux_name, bool cloud,
                                 Clock::time_point now) {
  if (!listeners.due(id, now)) return;
  start(listeners, id, now, [tmux_name, cloud] { return read_listeners(tmux_name, cloud); });
}

void ChatLoader::request_permission(const fs::path& hook_dir, const std::string& id, Clock::time_point now) {
  if (!permissions.due(id, now)) return;
  // The steady `now` serves only the refresh interval. The job takes its own wall-clock time,
  // since it is compared with the recorded state and request times.
  start(permissions, id, now, [hook_dir, id, shared = shared_] {
    return read_pending(hook_dir, id, *shared, std::chrono::system_clock::now());
  });
}

// Shape: the reads the stage needs, the move from build to preview once a
// port listens, a repaint within half a second, the stage rail above the
// chat view, and the move
// from idea to build once a message reached the agent.
bool ChatLoader::show(app::Workspace& ws, const tarnwick_core::model::Session& session) {
  // False tells the caller that nothing was drawn, and it then shows the ordinary central area.
  if (!session.guide) return false;
  const Stage stage = session.guide->stage;
  const Clock::time_point now = ws.clock ? ws.clock() : Clock::now();
  const fs::path hook_dir = agent_state::hook_dir(tarnwick_core::session::state_dir_of(ws.store.path));
  // Without an environment only the conversation read is skipped; the other reads and the drawing
  // go on.
  if (ws.env) request(*ws.env, session, now);
  if (stage == Stage::Build) request_plan(plans_dir(session.cwd), session.id, now);
  if (stage == Stage::Build || stage == Stage::Preview)
    request_preview(session.id, session.tmux_name, session.remote.has_value(), now);
  // Three things must hold: a read has finished, it did not fail, and its list is not empty. The
  // local `stage` stays Build for the rest of this frame, so the rail shows Preview from the next
  // one.
  if (const ListenersRead* ports = listeners.value(session.id); stage == Stage::Build && ports && *ports && !(*ports)->empty())
    ws.save_guide(session.id, Stage::Preview);
  request_permission(hook_dir, session.id, now);
  // Results arrive on other threads, and without a timed repaint an idle window would not show
  // them. Half a second matches the shortest interval, that of the permission read.
  app::request_repaint_after(std::chrono::milliseconds(500));
  stage_rail::show(stage, listeners.value(session.id), plans.value(session.id), rail);
  const bool delivered =
      view.show(session, turns.value(session.id), stage == Stage::Idea, permissions.value(session.id), hook_dir);
  if (delivered && stage == Stage::Idea) ws.save_guide(session.id, Stage::Build);
  return true;
}

}  // namespace tarnwick::chat_loader
