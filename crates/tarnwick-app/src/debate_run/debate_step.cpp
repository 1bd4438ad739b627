// The frame's debate step: the runner's tick, what the debate's files and
// sessions show, `debate::step`, its effects back to the runner, what the new
// phase asks of the window, and the reviewer sessions the runner made added
// to the store and written once.

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/dialogs.hpp>
#include <tarnwick_app/workspace/dialogs/creation.hpp>
#include <tarnwick_app/workspace/dialogs/guided.hpp>
#include <tarnwick_app/workspace/dialogs/refusals.hpp>
#include <tarnwick_app/session/new_session.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>

namespace tarnwick::app {
namespace {

namespace db = tarnwick_core::debate;
using platform::lang::tr;
using PK = db::Phase::Kind;
using tarnwick_core::model::Session;

bool ended(const db::Phase& phase) { return phase.kind() == PK::Done || phase.kind() == PK::Cancelled; }

// A creation job of the new-session or guided form holds the store too.
bool creating(const Dialog* dialog) {
  if (!dialog) return false;
  if (const auto* form = std::get_if<new_session::NewSessionDialog>(dialog)) return form->creating.has_value();
  if (const auto* guided = std::get_if<GuidedNewDialog>(dialog)) return guided->job.has_value();
  return false;
}

}  // namespace

namespace {

// Adds the reviewer sessions a batch made to the store and writes it once.
void store_created(Workspace& ws, const std::vector<Session>& created) {
  for (const Session& s : created) {
    app_log::info(fmt::format("Debate reviewer created: {}", s.tmux_name));
    if (auto added = ws.store.add_session(s); !added) {
      const std::string text =
          fmt::format(fmt::runtime(tr("Could not add the session: {}", "No se pudo añadir la sesión: {}")), added.error().text());
      app_log::error(text);
      ws.notice = text;
    }
  }
  if (created.empty()) return;
  if (auto written = ws.store.write_state(true); !written) {
    const std::string text =
        fmt::format(fmt::runtime(tr("Could not save the state: {}", "No se pudo guardar el estado: {}")), written.error().text());
    app_log::error(text);
    ws.notice = text;
  }
}

}  // namespace

void Workspace::finish_debate_batch() {
  if (!debates_ || !debates_->run || !debates_->run->runner) return;
  store_created(*this, debates_->run->runner->finish(std::chrono::seconds(5)));
}

// Shape: tick and its problem logged once; people; the files parsed once per
// scan; the observation and the step; the phase's clock and its ending; the
// effects submitted; a cancelled debate's reviewers queued, the finish done,
// the run dropped when over; reviewers closed; new sessions stored.
void Workspace::debate_step() {
  if (!debates_ || !debates_->run) return;
  debate_run::DebateRun& run = *debates_->run;
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  // The batch waits for the other jobs that write the store, not for itself.
  StoreJobs others = store_jobs();
  others.debate_step = false;
  const bool may_start = !app::store_job_refusal(others) && !creating(dialog ? &*dialog : nullptr);
  // Lent, not copied: a frame makes no copy of the session folders.
  static const tarnwick_core::session::SessionEnv no_env{};
  debate_runner::Tick tick = run.runner->tick(run.debate, store, env ? *env : no_env, may_start);
  if (tick.problem && tick.problem != run.last_error) app_log::error(fmt::format("Debate: {}", *tick.problem));
  run.last_error = tick.problem;

  debate_runner::StatusMaps maps{
      .first = [this](std::string_view id) -> std::optional<std::uint8_t> {
        auto it = statuses.find(std::string(id));
        if (it == statuses.end()) return std::nullopt;
        return it->second == Status::Active ? 0 : 1;
      },
      .second = [this](std::string_view id) -> std::optional<std::uint8_t> {
        auto it = agent_states.find(std::string(id));
        if (it == agent_states.end()) return std::nullopt;
        return std::uint8_t(it->second);
      },
      // A halted agent: waiting for the folder to be trusted (no text), or its turn's error.
      .third = [this](std::string_view id) -> std::optional<std::optional<std::string>> {
        auto it = agent_halts.find(std::string(id));
        if (it == agent_halts.end()) return std::nullopt;
        if (it->second.kind == status::Halt::Kind::Trust) return std::make_optional(std::optional<std::string>());
        return std::make_optional(std::optional<std::string>(it->second.text));
      },
  };
  debate_runner::People people = run.runner->people(maps);
  const Session* author = store.session(run.debate.author);
  people.author = debate_runner::seen_of(run.debate.author, author ? author->agent : run.runner->author().agent, maps);

  const debate_run::FilesKey key = debate_run::files_key(run.debate);
  if (run.runner->scan_changed() || run.files_key != key) {
    run.files = debate_run::read_files(run.debate, run.runner->scan());
    run.files_key = key;
  }
  std::vector<std::string> problems;
  if (auto first = run.runner->take_error()) problems.push_back(*first);
  problems.insert(problems.end(), run.files.problems.begin(), run.files.problems.end());
  // The parsed files are lent to the observation and taken back after the
  // step, and the record goes through the step whole: a frame copies neither.
  db::Observation seen{.reviewers = std::move(people.reviewers),
                       .reports = std::move(run.files.reports),
                       .problem = debate_run::problem_text(problems, tick.problem),
                       .topic = std::move(run.files.topic),
                       .author = people.author,
                       .reply = std::move(run.files.reply),
                       .resolution = std::move(run.files.resolution),
                       .elapsed = run.runner->elapsed()};
  std::vector<db::Order> orders = std::exchange(run.orders, {});
  const db::Phase old = run.debate.phase;
  auto [next, effects] = db::step(std::move(run.debate), seen, orders);
  run.files.reports = std::move(seen.reports);
  run.files.topic = std::move(seen.topic);
  run.files.reply = std::move(seen.reply);
  run.files.resolution = std::move(seen.resolution);

  if (!(next.phase == old)) run.phase_since = now;
  if (!ended(old)) {
    if (next.phase.kind() == PK::Cancelled) {
      run.open_request = debate_run::Finish{debate_run::Finish::Kind::ReturnToAuthor, run.show_grid};
    } else if (next.phase.kind() == PK::Done) {
      run.to_close.clear();
      for (const auto& r : run.runner->reviewers()) run.to_close.push_back(r.session_id);
      run.open_request = debate_run::Finish{debate_run::Finish::Kind::OpenResolution};
    }
  }
  run.debate = std::move(next);
  if (ended(run.debate.phase)) run.show_grid = false;
  run.runner->submit(run.debate, effects);
  const bool cancelled = run.debate.phase.kind() == PK::Cancelled;
  if (!run.closing && cancelled && !run.runner->busy()) {
    for (const auto& r : run.runner->reviewers()) run.to_close.push_back(r.session_id);
    run.closing = true;
  }
  const bool over = cancelled && !run.runner->busy() && run.closing && run.to_close.empty();

  if (auto finish = std::exchange(run.open_request, std::nullopt)) {
    if (finish->kind == debate_run::Finish::Kind::OpenResolution) {
      open_debate_file();
    } else if (finish->grid_showing) {
      if (store.session(run.debate.author)) {
        select_session(run.debate.author);
        kb_host::close_view(*this);
        leave_to_single();
        run.show_grid = false;
      } else {
        app_log::error(author_gone_text());
        notice = author_gone_text();
      }
    }
  }
  if (over) debates_->run.reset();
  close_finished_reviewers();

  store_created(*this, tick.created);
}

}  // namespace tarnwick::app
