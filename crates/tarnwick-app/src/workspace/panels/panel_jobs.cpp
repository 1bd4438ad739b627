/*
 * Runs the panel's slow one-shot work as tasks and keeps their outcome in a Jobs value owned by
 * the caller. The start functions store a spawned job or a failure, or hand a refusal back to the
 * caller; take_results() polls the stored jobs, and fill_facts() copies what the cards of one
 * session may show. The task bodies own copies of their input and don't touch Jobs. A compaction
 * outlasts its job: once /compact is sent, it stays until compaction_end() sees a new summary.
 */
#include <tarnwick_app/workspace/panels/panel_jobs.hpp>

#include <fmt/format.h>

#include <expected>
#include <utility>

#include <platform/desktop/reveal.hpp>
#include <platform/lang.hpp>
#include <tarnwick_app/shell/app_log.hpp>
#include <tarnwick_app/workspace/panels/card_text.hpp>
#include <tarnwick_app/workspace/panels/panel_actions.hpp>
#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick::panel_jobs {
namespace {

using platform::lang::tr;

// The language picks the text at run time, so fmt can't check it while compiling. Both texts must
// take the same arguments, or formatting throws.
std::string format(std::string_view en, std::string_view es, auto&&... args) {
  return fmt::format(fmt::runtime(tr(en, es)), std::forward<decltype(args)>(args)...);
}

// "Error: could not open Finder: …" on a Linux desktop: the file manager.
constexpr std::string_view REVEAL_EN = "Error: could not open the file manager: {}";
constexpr std::string_view REVEAL_ES = "Error: no se pudo abrir el gestor de archivos: {}";

// Serves both a task that could not start and a reveal that failed: the log gets the English text,
// the card the interface language.
void reveal_failed(Jobs& jobs, std::string_view error) {
  app_log::error(fmt::format(fmt::runtime(REVEAL_EN), error));
  jobs.reveal_error = format(REVEAL_EN, REVEAL_ES, error);
}

// The result of a polled job: none while it runs; its failure text or
// nothing once it ended.
std::optional<std::optional<std::string>> take(std::optional<Job>& job) {
  // Two levels to test: the outer one is empty with no job or a running one, the inner one is
  // empty on success. Callers therefore write `opened && *opened` for "ended and failed".
  if (!job) return std::nullopt;
  auto polled = job->poll();
  if (!polled) return std::nullopt;
  // Emptying the slot makes each result count once; the next call finds no job.
  job.reset();
  if (!*polled) return std::optional<std::string>(polled->error().text());
  return std::move(**polled);
}

}  // namespace

// Logs on each call, so call it once per failure.
std::string open_failed_text(std::string_view error) {
  app_log::error(fmt::format("Error: could not open the PR: {}", error));
  return format("Error: could not open the PR: {}", "Error: no se pudo abrir el PR: {}", error);
}

void start_open(Jobs& jobs, std::string address) {
  jobs.open_error.reset();
  // The comparison is case-sensitive, so an address with an upper-case scheme is refused too.
  if (address.size() < 8 || !address.starts_with("https://")) {
    std::string text = format("Error: not opened, the address is not https: {}",
                              "Error: no se abrió, la dirección no es https: {}", address);
    app_log::error(text);
    jobs.open_error = std::move(text);
    return;
  }
  // The address moves into the task, which may still run after this function has returned.
  auto job = Job::spawn("open-url", [address = std::move(address)] { return panel_actions::open_url(address); });
  if (job) jobs.open_job = std::move(*job);
  else jobs.open_error = open_failed_text(job.error().text());
}

void start_reveal(Jobs& jobs, std::filesystem::path folder) {
  jobs.reveal_error.reset();
  // The return type is spelled out because the two returns, an error text and nullopt, have
  // different types.
  auto job = Job::spawn("reveal-cwd", [folder = std::move(folder)]() -> std::optional<std::string> {
    auto shown = platform::desktop::reveal::reveal(folder);
    if (!shown) return shown.error();
    return std::nullopt;
  });
  if (job) jobs.reveal_job = std::move(*job);
  else reveal_failed(jobs, job.error().text());
}

namespace {

// The checks before /compact or /context is typed into the pane, then the
// job on its thread; the refusal's text (logged) or the job.
std::expected<Job, std::string> start_send(const ContextAsk& ask, std::string_view command, const char* label) {
  // Each failed check leaves through here, before any job is stored, so the log and the dialog get
  // the same text.
  const auto refuse = [](std::string text) {
    app_log::error(text);
    return std::unexpected(std::move(text));
  };
  // `selected` is optional: with no session selected the comparison is unequal and the command is
  // refused.
  if (ask.selected != ask.session_id) {
    return refuse(format("Error: the session is no longer selected; {} was not sent.",
                         "Error: la sesión ya no está elegida; no se envió {}.", command));
  }
  // The gate of the compact button decides for /context as well; its text becomes the reason in
  // the refusal.
  const progress_view::SendGate gate = progress_view::compact_button(ask.agent, ask.running, ask.working);
  if (!gate.enabled) return refuse(format("{} was not sent: {}.", "No se envió {}: {}.", command, gate.text));
  // Keeps the command from being typed into a tmux session whose name lacks the prefix.
  if (!ask.tmux_name.starts_with("tarnwick-")) {
    return refuse(format("Error: «{}» is not a {}* session; nothing is sent.",
                         "Error: «{}» no es una sesión {}*; no se envía nada.", ask.tmux_name, "tarnwick-"));
  }
  // Both texts are copied, since `ask` is a reference and `command` a view, and the task may
  // outlast them.
  auto job = Job::spawn(label, [tmux = ask.tmux_name, text = std::string(command)]() -> std::optional<std::string> {
    auto sent = tarnwick_core::tmux::send_text_then_enter(tmux, text);
    if (!sent) return sent.error().text();
    return std::nullopt;
  });
  if (!job) {
    return refuse(format("Error: could not start sending {}: {}", "Error: no se pudo iniciar el envío de {}: {}", command,
                         job.error().text()));
  }
  return std::move(*job);
}

}  // namespace

// Nothing returned means success. A refusal leaves `jobs` as it was; a start replaces the earlier
// request together with its error.
std::optional<std::string> start_context(Jobs& jobs, const ContextAsk& ask) {
  auto job = start_send(ask, "/context", "context");
  if (!job) return std::move(job.error());
  app_log::info(fmt::format("Update breakdown of «{}» ({})", ask.name, ask.tmux_name));
  jobs.context_send = ContextSend{.job = std::move(*job), .session = ask.session_id, .name = ask.name, .error = {}};
  return std::nullopt;
}

// `summary_before` is the mark that compaction_end() compares with; if it is empty, the first
// summary that turns up ends the compaction.
std::optional<std::string> start_compact(Jobs& jobs, const ContextAsk& ask, std::optional<std::string> summary_before) {
  auto job = start_send(ask, "/compact", "compact");
  if (!job) return std::move(job.error());
  app_log::info(fmt::format("Compact «{}» ({})", ask.name, ask.tmux_name));
  jobs.compacting = Compacting{.job = std::move(*job),
                               .session = ask.session_id,
                               .name = ask.name,
                               .summary_before = std::move(summary_before),
                               .error = {}};
  return std::nullopt;
}

void compaction_end(Jobs& jobs, const std::string& session_id, const std::optional<std::string>& summary_now) {
  // A failed request is passed over so that its error stays for the card, and an unknown summary
  // proves nothing. Before "A" and now "A" goes on waiting; before none or "A" and now "B" ends
  // it.
  if (!jobs.compacting || jobs.compacting->error || jobs.compacting->session != session_id || !summary_now) return;
  if (jobs.compacting->summary_before == summary_now) return;
  app_log::info(fmt::format("Compaction of «{}» finished", jobs.compacting->name));
  jobs.compacting.reset();
}

void take_results(Jobs& jobs) {
  if (auto opened = take(jobs.open_job); opened && *opened) jobs.open_error = open_failed_text(**opened);
  if (auto revealed = take(jobs.reveal_job); revealed && *revealed) reveal_failed(jobs, **revealed);
  if (jobs.compacting) {
    // Success changes nothing but the emptied job: the request now waits for the new summary.
    if (auto sent = take(jobs.compacting->job); sent && *sent) {
      const std::string& name = jobs.compacting->name;
      app_log::error(fmt::format("Error: could not send /compact to «{}»: {}", name, **sent));
      jobs.compacting->error = format("Error: could not send /compact to «{}»: {}",
                                      "Error: no se pudo enviar /compact a «{}»: {}", name, **sent);
    }
  }
  // /context comes last because its part returns early; a further job has to be polled above this
  // line.
  if (!jobs.context_send) return;
  auto sent = take(jobs.context_send->job);
  if (!sent) return;
  const std::string& name = jobs.context_send->name;
  if (!*sent) {
    app_log::info(fmt::format("/context sent to «{}»", name));
    jobs.context_send.reset();
    return;
  }
  app_log::error(fmt::format("Error: could not send /context to «{}»: {}", name, **sent));
  // The request is kept with its job gone, so later calls stop at `!sent` and the failure is
  // logged once.
  jobs.context_send->error =
      format("Error: could not send /context to «{}»: {}", "Error: no se pudo enviar /context a «{}»: {}", name, **sent);
}

// The open and reveal errors carry no session and are copied for any; the two commands show only
// on the session they were sent to. The resets clear what `facts` held before.
void fill_facts(const Jobs& jobs, const std::string& session_id, panel_data::CardFacts& facts) {
  facts.open_error = jobs.open_error;
  facts.reveal_error = jobs.reveal_error;
  facts.context_send.reset();
  // Carries only the error: a /context still being sent leaves this fact empty.
  if (jobs.context_send && jobs.context_send->session == session_id) facts.context_send = jobs.context_send->error;
  facts.compacting.reset();
  if (jobs.compacting && jobs.compacting->session == session_id) {
    facts.compacting = panel_data::CardFacts::Compacting{jobs.compacting->name, jobs.compacting->error};
  }
}

// Dropping the job as well keeps a late failure from appearing on the session selected next. The
// reveal job and its error stay.
void forget_open(Jobs& jobs) {
  jobs.open_job.reset();
  jobs.open_error.reset();
}

}  // namespace tarnwick::panel_jobs
