// The Workspace's side of a debate: starting one with its refusals in order,
// the bar's orders, the debate grid, the resolution opened beside the
// author, "Apply to plan", the reviewers closed when it ends, and the frame's
// step that drives the runner and the state machine.

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include <platform/lang.hpp>
#include <tarnwick_app/debate_bar/debate_bar.hpp>
#include <tarnwick_app/debate_run/debate_run.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/kb_host.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/debate/files.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_core/provider/agent_error.hpp>
#include <tarnwick_core/session/error.hpp>

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace db = tarnwick_core::debate;
using platform::lang::tr;
using tarnwick_core::model::Session;
using PK = db::Phase::Kind;

// A halt does not count as ended: it can still be retried, continued without a reviewer or
// cancelled.
bool ended(const db::Phase& phase) { return phase.kind() == PK::Done || phase.kind() == PK::Cancelled; }

std::string not_ours(const std::string& name) {
  return fmt::format(fmt::runtime(tr("Error: «{}» is not a {}* session; nothing is sent.",
                                     "Error: «{}» no es una sesión {}*; no se envía nada.")),
                     name, debate_runner::SESSION_PREFIX);
}

}  // namespace

// Creates the state on first use. Code that only asks whether a debate runs tests `debates_`
// itself and so creates nothing.
debate_run::Debates& Workspace::debates() {
  if (!debates_) debates_ = debate_run::Debates{};
  return *debates_;
}

std::string Workspace::author_gone_text() {
  return std::string(tr("The author session of the debate no longer exists.", "La sesión del autor del debate ya no existe."));
}

// Shape: the refusals in their order (a debate already there, the author
// gone, in the cloud, not running, among its reviewers, a store job); then
// the runner and its watcher, the folder, the reviewer and topic checks, the
// first phase and effects handed to the runner.
void Workspace::start_debate(const std::string& author_id, const std::vector<db::ReviewerSpec>& reviewers,
                             const db::Topic& topic) {
  const Session* author = store.session(author_id);
  if (debates_ && debates_->run) {
    report(std::string(tr("A debate is already in progress in this window.", "Ya hay un debate en curso en esta ventana.")));
    return;
  }
  if (!author) {
    report(std::string(tr("The session of the plan no longer exists.", "La sesión del plan ya no existe.")));
    return;
  }
  if (author->remote) {
    report(tarnwick_core::session::SessionError::of(tarnwick_core::session::SessionErrorKind::SessionInCloud).text());
    return;
  }
  // A session without a known status counts as not running, just like one with a status other than
  // Active.
  if (auto live = statuses.find(author_id); live == statuses.end() || live->second != Status::Active) {
    report(std::string(tr("The session of the plan is not running.", "La sesión del plan no está en ejecución.")));
    return;
  }
  // One reviewer with the author's agent refuses the whole debate; the list is not trimmed.
  for (const db::ReviewerSpec& r : reviewers) {
    if (r.agent != author->agent) continue;
    report(fmt::format(fmt::runtime(tr("{} cannot review its own plan.", "{} no puede revisar su propio plan.")),
                       tarnwick_core::agent::agent_label(r.agent)));
    return;
  }
  if (auto refused = store_job_refusal()) {
    report(*refused);
    return;
  }
  debate_runner::Author who{author->id, author->tmux_name, titles::display_name(*author, titles), author->agent};
  auto runner = debate_runner::DebateRunner::create(author->cwd.string(), who);
  if (!runner) {
    report(fmt::format(fmt::runtime(tr("Could not start the debate thread: {}", "No se pudo iniciar el hilo del debate: {}")),
                       runner.error().text()));
    return;
  }
  // From here a refusal drops the runner, which ends its watcher.
  auto dir = db::debate_dir(author->id);
  if (!dir) {
    report(dir.error().text());
    return;
  }
  // Chosen relative to the author's folder. When the name is taken a number is added, so files
  // left by an earlier debate are not read as answers to this one.
  const std::string folder = debate_run::free_folder(author->cwd, *dir);
  if (auto checked = db::check_reviewers(reviewers); !checked) {
    report(checked.error().text());
    return;
  }
  // On success the first part is the debate's plan and the second an optional effect that has to
  // run before the first round.
  auto subject = db::topic_effect(topic, folder);
  if (!subject) {
    report(subject.error().text());
    return;
  }
  db::Debate debate{.author = author->id, .reviewers = reviewers, .plan = subject->first, .folder = folder};
  std::vector<db::Effect> effects;
  // When the author writes the topic, the debate opens in the topic phase and only the author is
  // asked for a file. The effects of round one are not handed over yet.
  if (topic.kind == db::Topic::Kind::AuthorWrites) {
    debate.phase = db::Phase::topic(db::Clock{0});
    effects.push_back({db::Effect::Deliver{db::Participant::author(), db::topic_file(folder)}});
  } else {
    debate.phase = db::Phase::starting();
    // Pushed ahead of the round-one effects, so the topic's own effect precedes them in the list
    // given to the runner.
    if (subject->second) effects.push_back(*subject->second);
    for (db::Effect& e : db::round_one(folder, reviewers)) effects.push_back(std::move(e));
  }
  (*runner)->submit(debate, effects);
  // The run is stored only now, so each refusal above leaves the window without a debate. `debate`
  // and the runner are moved from here, which is why the submit comes first. The start time uses
  // the same clock choice as `show_debate_bar`, since the two are subtracted.
  debates().run = debate_run::DebateRun{.debate = std::move(debate),
                                        .runner = std::move(*runner),
                                        .phase_since = clock ? clock() : std::chrono::steady_clock::now()};
}

// An order goes two ways: the runner hears of it at once, and it is queued in `orders` for the
// next step. The phase is not changed here. Without a running debate the order is dropped
// silently.
void Workspace::order_debate(const db::Order& order) {
  if (!debates_ || !debates_->run) return;
  debate_run::DebateRun& run = *debates_->run;
  switch (order.kind) {
    case db::Order::Kind::Retry: run.runner->retry(); break;
    case db::Order::Kind::Cancel: run.runner->clear(); break;
    case db::Order::Kind::ContinueWithout: run.runner->drop_reviewer(order.reviewer); break;
  }
  run.orders.push_back(order);
}

std::optional<tarnwick_core::grid::Grid> Workspace::debate_grid() const {
  // None means that no debate runs or that its grid is hidden; a shown grid can still be empty,
  // because sessions missing from the store are skipped below.
  if (!debates_ || !debates_->run || !debates_->run->show_grid) return std::nullopt;
  const debate_run::DebateRun& run = *debates_->run;
  tarnwick_core::grid::Grid grid;
  if (store.session(run.debate.author)) grid.add(run.debate.author);
  for (const auto& r : run.runner->reviewers()) {
    if (store.session(r.session_id)) grid.add(r.session_id);
  }
  // Sized by the sessions actually added: an author with two reviewers makes 3 members, so 2 by 2.
  grid.size = debate_run::grid_size(grid.members.size());
  return grid;
}

bool Workspace::leave_debate_grid() {
  // A grid implies that `debates_` and its run are set, which the next line relies on. The result
  // tells the caller whether there was a grid to leave.
  if (!debate_grid()) return false;
  debates_->run->show_grid = false;
  return true;
}

void Workspace::open_debate_file() {
  // A missing debate and a missing author session both end as a null pointer and get the same
  // message.
  const Session* author = debates_ && debates_->run ? store.session(debates_->run->debate.author) : nullptr;
  if (!author) {
    report(author_gone_text());
    return;
  }
  debate_run::DebateRun& run = *debates_->run;
  // The debate's folder is relative to the author's working folder, so the two are joined to reach
  // the file.
  const fs::path path = author->cwd / db::resolution_file(run.debate.folder);
  select_session(author->id);
  kb_host::close_view(*this);
  leave_to_single();
  // With the flag cleared `debate_grid` returns none, so the grid no longer claims the central
  // area in which the document opens.
  run.show_grid = false;
  open_doc(path);
}

// The message goes to the author's pane on "tarnwick-debate-apply"; the
// debate itself stays as it is.
void Workspace::apply_resolution() {
  if (!debates_ || !debates_->run) return;
  const db::Debate& debate = debates_->run->debate;
  const Session* author = store.session(debate.author);
  if (!author) {
    report(author_gone_text());
    return;
  }
  // The message is typed into a tmux pane and followed by Enter, so a session name without the
  // prefix is refused before anything is sent.
  if (!author->tmux_name.starts_with(debate_runner::SESSION_PREFIX)) {
    report(not_ours(author->tmux_name));
    return;
  }
  const std::string message = fmt::format(fmt::runtime(tr("Apply `{}` to the plan.", "Aplica `{}` al plan.")),
                                          db::resolution_file(debate.folder));
  app_log::info(fmt::format("Debate: apply the resolution in {}", debate.folder));
  // The name and message are captured by value, so the job depends on neither the session nor the
  // run, which may be gone when it executes. It returns nothing on success and the text to report
  // on failure.
  auto task = SideJob::spawn("debate-apply", [name = author->tmux_name, message]() -> std::optional<std::string> {
    auto sent = tarnwick_core::tmux::send_text_then_enter(name, message);
    if (sent) return std::nullopt;
    return fmt::format(fmt::runtime(tr("Could not send the resolution to the author: {}",
                                       "No se pudo enviar la resolución al autor: {}")),
                       sent.error().text());
  });
  // This is the job failing to start; a failure to send comes back as the job's own result, in the
  // same words.
  if (!task) {
    report(fmt::format(fmt::runtime(tr("Could not send the resolution to the author: {}",
                                       "No se pudo enviar la resolución al autor: {}")),
                       task.error().text()));
    return;
  }
  side_jobs_.push_back(std::move(*task));
}

void Workspace::close_finished_reviewers() {
  if (!debates_ || !debates_->run || debates_->run->to_close.empty()) return;
  // The ids stay in `to_close`, so a later call can try again once the store job is over.
  if (store_job_refusal()) return;
  // The list is emptied before the first close, so each id is handled once, whatever happens to
  // the run while sessions close.
  std::vector<std::string> ids = std::exchange(debates_->run->to_close, {});
  app_log::info(fmt::format("Debate ended: closing {} reviewers", ids.size()));
  for (const std::string& id : ids) {
    // The session may have been closed already, in which case there is nothing left to do for its
    // id.
    if (store.session(id)) close_session(id);
  }
}

// Shape: the bar built from the run, drawn, then its button carried out.
void Workspace::show_debate_bar(float width) {
  if (!debates_ || !debates_->run) return;
  debate_run::DebateRun& run = *debates_->run;
  const auto now = clock ? clock() : std::chrono::steady_clock::now();
  // `bar` refers into the run itself. It is last used for drawing, before the click is carried
  // out, because Discard destroys the run.
  const std::optional<debate_bar::Bar>& bar = debate_bar::prepared(run.bar, run.debate, now - run.phase_since);
  if (!bar) return;
  const std::optional<debate_bar::BarAction> clicked = debate_bar::show(*bar, width);
  if (!clicked) return;
  using A = debate_bar::BarAction::Kind;
  switch (clicked->kind) {
    // Asking for the grid of a debate that has ended turns the flag off instead of on.
    case A::ShowGrid: run.show_grid = !ended(run.debate.phase); break;
    case A::Cancel: order_debate(db::Order::cancel()); break;
    case A::ContinueWithout: order_debate(db::Order::without(clicked->reviewer)); break;
    case A::Retry: order_debate(db::Order::retry()); break;
    case A::ViewResolution: open_debate_file(); break;
    case A::ApplyToPlan: apply_resolution(); break;
    case A::Discard:
      // Resetting the run destroys its runner, so Discard is refused while a step is in progress.
      if (run.runner->busy()) {
        report(std::string(tr("Wait for the debate to finish its current step.",
                              "Espera a que el debate termine su paso en curso.")));
        return;
      }
      close_finished_reviewers();
      // Ids still listed mean that a store job kept the reviewers from being closed. The run stays
      // then, since dropping it would lose the list of sessions to close.
      if (!debates_->run->to_close.empty()) {
        if (auto refused = store_job_refusal()) {
          report(*refused);
          return;
        }
      }
      // From here `run` and `bar` refer to a destroyed object, so nothing after the switch may
      // touch them.
      debates_->run.reset();
      break;
  }
}

}  // namespace tarnwick::app
