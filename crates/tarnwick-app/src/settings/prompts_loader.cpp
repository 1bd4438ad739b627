// The prompt library's jobs: the store operations and the transcript read,
// each run whole on its own thread with its own copies of what it needs.

#include <tarnwick_app/settings/prompts_loader.hpp>

#include <fmt/format.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <tarnwick_core/metrics/claude.hpp>
#include <tarnwick_core/metrics/codex.hpp>
#include <tarnwick_core/session/session.hpp>

namespace tarnwick::prompts_loader {
namespace {

using platform::lang::tr;
using tarnwick_core::handoff::Role;
using tarnwick_core::handoff::Turn;
using tarnwick_core::model::Agent;

// Shared by the two ways a transcript can be missing: no Codex rollout for the id, or no file at
// the path.
std::string no_transcript_text() {
  return std::string(tr("The session has no transcript yet.", "La sesión aún no tiene transcripción."));
}

// Turns a store failure into its text, or passes the stored prompt on to `next`. Create, Update
// and Import go through it, as each must answer with the fresh list and the prompt's id.
template <typename T, typename F>
Result then_saved(const tarnwick_core::prompts::Result<T>& done, F next) {
  if (!done) return std::unexpected(done.error().text());
  return next(*done);
}

// The newest turn the person typed, searched from the end.
Result last_user_turn(const std::vector<Turn>& turns) {
  auto found = std::find_if(turns.rbegin(), turns.rend(), [](const Turn& t) { return t.role == Role::User; });
  if (found == turns.rend()) {
    return std::unexpected(std::string(
        tr("The transcript has no message from the person.", "La transcripción no tiene ningún mensaje de la persona.")));
  }
  return TranscriptText{found->text};
}

}  // namespace

// Named by exclusion: a new kind of job counts as writing until it is added here. Export counts
// too, because it writes a file although the store stays as it is.
bool writes(const Job& job) { return !std::holds_alternative<List>(job) && !std::holds_alternative<Transcript>(job); }

Result list(const PromptStore& store) {
  auto all = store.list();
  if (!all) return std::unexpected(all.error().text());
  return Listed{std::move(*all)};
}

// Reads the list again after the change. An error from here concerns that reading; the prompt has
// already been stored by then.
Result saved(const PromptStore& store, const Prompt& prompt) {
  auto all = store.list();
  if (!all) return std::unexpected(all.error().text());
  return Saved{std::move(*all), prompt.id};
}

std::optional<TranscriptSource> transcript_source(const tarnwick_core::model::Session& session,
                                                  const tarnwick_core::session::SessionEnv& env) {
  // read_transcript treats every agent other than Codex as Claude Code, so other agents have to be
  // turned away here.
  if (session.agent != Agent::ClaudeCode && session.agent != Agent::Codex) return std::nullopt;
  if (!session.agent_session_id || session.agent_session_id->empty()) return std::nullopt;
  // The source holds its own copies, so the job can run after the session or the environment has
  // changed.
  return TranscriptSource{*session.agent_session_id, session.cwd, env.claude_projects, env.codex_sessions,
                          session.agent};
}

std::expected<std::pair<fs::path, std::vector<Turn>>, std::string> read_transcript(const TranscriptSource& source) {
  fs::path path;
  // A Codex transcript has to be searched for by its id, while the path of a Claude Code one
  // follows from the working folder and the id. For the latter, a missing file is noticed only
  // when the turns are read.
  if (source.agent == Agent::Codex) {
    auto found = tarnwick_core::metrics::codex::find_rollout(source.codex_sessions, source.session_id);
    if (!found) {
      if (found.error().kind == tarnwick_core::metrics::MetricsErrorKind::NotFound) {
        return std::unexpected(no_transcript_text());
      }
      return std::unexpected(found.error().text());
    }
    path = *found;
  } else {
    path = tarnwick_core::metrics::claude::transcript_path_in(source.claude_projects, source.cwd, source.session_id);
  }
  auto turns = source.agent == Agent::Codex ? tarnwick_core::handoff::codex_turns(path)
                                            : tarnwick_core::handoff::claude_turns(path);
  if (!turns) {
    // A file that is not there is the ordinary case of a session without conversation and gets the
    // plain message; other failures name the path and the reason.
    if (turns.error().kind == tarnwick_core::handoff::ReadError::Kind::NotFound) {
      return std::unexpected(no_transcript_text());
    }
    return std::unexpected(
        fmt::format(fmt::runtime(tr("Could not read {}: {}", "No se pudo leer {}: {}")), path.string(),
                    turns.error().text()));
  }
  return std::pair(std::move(path), std::move(*turns));
}

// The visitor has one overload per job, so a new alternative in Job does not compile until it is
// handled here.
Result run(const PromptStore& store, const Job& job) {
  struct Work {
    const PromptStore& store;
    Result operator()(const List&) const { return list(store); }
    Result operator()(const Create& j) const {
      return then_saved(store.create(j.title, j.body), [&](const Prompt& p) { return saved(store, p); });
    }
    Result operator()(const Update& j) const {
      return then_saved(store.update(j.id, j.title, j.body), [&](const Prompt& p) { return saved(store, p); });
    }
    Result operator()(const Import& j) const {
      return then_saved(store.import_from(j.source), [&](const Prompt& p) { return saved(store, p); });
    }
    Result operator()(const Delete& j) const {
      auto done = store.remove(j.id);
      if (!done) return std::unexpected(done.error().text());
      auto all = store.list();
      if (!all) return std::unexpected(all.error().text());
      return Deleted{std::move(*all)};
    }
    Result operator()(const Export& j) const {
      auto done = store.export_to(j.id, j.destination);
      if (!done) return std::unexpected(done.error().text());
      return Exported{j.destination};
    }
    Result operator()(const Transcript& j) const {
      auto read = read_transcript(j.source);
      if (!read) return std::unexpected(read.error());
      return last_user_turn(read->second);
    }
  };
  return std::visit(Work{store}, job);
}

std::expected<void, std::string> PromptsLoader::request(Job job) {
  // Must be read before the job is moved into the thread's closure, after which its contents are
  // gone.
  const bool changes = writes(job);
  // The thread gets the store's folder and the job by value and builds its own PromptStore, so it
  // shares nothing with the loader.
  auto task = platform::window::task::Task<Result>::spawn(
      "prompts", [dir = store.dir, job = std::move(job)] { return run(PromptStore{dir}, job); });
  if (!task) return std::unexpected(task.error().text());
  pending.push_back(Pending{std::move(*task), generation, changes});
  return {};
}

std::vector<Result> PromptsLoader::poll() {
  std::vector<Result> kept;
  std::vector<Pending> waiting;
  for (auto& p : pending) {
    // An empty answer means the job is still running; it goes back to the waiting list in its old
    // place.
    auto polled = p.task.poll();
    if (!polled) {
      waiting.push_back(std::move(p));
      continue;
    }
    // A job started at generation 2 that ends when the window is at 3 leaves the list without an
    // answer. Only its answer is dropped: a change it made to the store stays.
    if (p.generation != generation) continue;
    // Two failures are possible: the task ended without an answer, handled in the other branch, or
    // the job answered with its own error text, which is passed on unchanged.
    if (*polled) kept.push_back(std::move(**polled));
    else kept.push_back(std::unexpected(polled->error().text()));
  }
  pending = std::move(waiting);
  return kept;
}

bool PromptsLoader::loading() const {
  return std::any_of(pending.begin(), pending.end(), [&](const Pending& p) { return p.generation == generation; });
}

// Unlike loading(), this ignores the generation: a write begun in an earlier opening can still be
// changing the store.
bool PromptsLoader::writing() const {
  return std::any_of(pending.begin(), pending.end(), [](const Pending& p) { return p.writes; });
}

}  // namespace tarnwick::prompts_loader
