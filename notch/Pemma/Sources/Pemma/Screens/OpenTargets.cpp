/*
 * Maps a task's pill to what clicking it reaches, and turns the screens' open events into
 * commands. pillTarget and openCommand start nothing themselves: the first returns a description,
 * the second an argument list for the caller to run. Opening a page does start a process:
 * openPageOffMain runs openPageAndWait on a worker thread, and a failure comes back as a
 * PageOpening that cannotOpenText can put into words. Addresses carried by events must pass
 * safeWebURL before they enter a command.
 */
#include "OpenTargets.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <thread>

#include <fmt/format.h>
#include <platform/lang.hpp>

#include <OlvaneKit/Shared/MainQueue.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/WebAddress.hpp>
#include <Pemma/Feeds/CryptoViews.hpp>

namespace pemma {

PillTarget pillTarget(const AgentTask& task) {
  using K = PillTarget::Kind;
  // Without a "#", find gives npos and substr keeps the whole id, so "agent_codex#7" and
  // "agent_codex" both look up "agent_codex". The view points into task.id and must not outlive
  // the task.
  const std::string_view kind = std::string_view(task.id).substr(0, task.id.find('#'));
  struct Row {
    std::string_view kind;
    PillTarget target;
  };
  // The rows with an empty target are needed: they match and return Kind::nothing, where a missing
  // row would fall through to the terminal at the end. The table is built on the first call, and
  // matches are copied out of it.
  static const Row rows[] = {
      {"integration_claude", {K::claudeHost}},
      {"integration_resend", {K::webPage, "https://resend.com/emails"}},
      {"integration_mail", {}},
      {"integration_whatsapp", {.kind = K::app, .text = "whatsapp-desktop", .fallbackPage = "https://web.whatsapp.com/"}},
      {"integration_raruridida", {}},
      {"integration_portfolio", {}},
      {"integration_vercel", {K::webPage, "https://vercel.com/dashboard"}},
      {"integration_github", {K::webPage, "https://github.com/pulls"}},
      {"integration_n8n", {K::n8n}},
      {"integration_stripe", {K::webPage, "https://dashboard.stripe.com/payments"}},
      {"integration_notion", {K::webPage, "https://www.notion.so"}},
      {"integration_calcom", {K::webPage, "https://app.cal.com/bookings"}},
      {"agent_cursor", {K::app, "cursor"}},
      {"agent_codex", {K::app, "codex"}},
      {"agent_claude-desktop", {K::app, "claude-desktop"}},
      {"agent_gemini", {K::terminal}},
      {"agent_antigravity", {K::terminal}},
      {"agent_copilot", {K::terminal}},
      {"agent_muse", {K::terminal}},
      {"agent_opencode", {K::terminal}},
      {"agent_amp", {K::terminal}},
      {"ai_anthropic", {K::chatProvider, "", ChatProvider::anthropic}},
      {"ai_google", {K::chatProvider, "", ChatProvider::google}},
      {"ai_openai", {K::chatProvider, "", ChatProvider::openai}},
      {"ai_ollama", {K::chatProvider, "", ChatProvider::ollama}},
      {"ai_lmstudio", {K::chatProvider, "", ChatProvider::lmstudio}},
      {"integration_music", {}},
      {"integration_spotify", {}},
  };
  // Asked for on every call, outside the static table, because this target depends on stored
  // settings that can change while the program runs.
  if (kind == "integration_crypto") return cryptoPillTarget(Defaults::shared());
  for (const Row& row : rows)
    if (row.kind == kind) return row.target;
  // Reached by kinds without a row. An n8n task goes to the n8n address; the others go to the
  // terminal hosting their own session, a flag the table's terminal rows leave false.
  if (task.source == AgentSource::n8n) return {K::n8n};
  return {.kind = K::terminal, .withSessionBundle = true};
}

PageOpening openPageAndWait(const std::string& url, std::chrono::milliseconds grace, const std::atomic<bool>& stopping) {
  using Outcome = PageOpening::Outcome;
  auto pid = platform::process::spawn_detached({.argv = {"xdg-open", url}, .new_session = true});
  if (!pid) return {Outcome::notStarted};
  // xdg-open may wait on the browser it starts for as long as that runs:
  // still running after the grace, it found one, and it is left to run.
  const auto end = std::chrono::steady_clock::now() + grace;
  // Polling in 50 ms steps lets a raised `stopping` end the wait long before a grace of several
  // seconds is over. Being stopped and running out of time both count as opened, and a grace of
  // zero gives that answer without asking for a status.
  while (std::chrono::steady_clock::now() < end && !stopping.load()) {
    int status = 0;
    const pid_t done = ::waitpid(*pid, &status, WNOHANG);
    if (done == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {Outcome::opened};
      return {Outcome::failed, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    }
    // No exit status can be had here, for instance when the child was already reaped elsewhere, so
    // no failure is claimed. EINTR is a mere interruption and is tried again after the sleep.
    if (done < 0 && errno != EINTR) return {Outcome::opened};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {Outcome::opened};
}

void openPageOffMain(const std::string& url, std::function<void(PageOpening)> failed) {
  MainQueue& queue = MainQueue::main();
  // The job holds its own copies of `url` and `failed`, since the caller's may be gone when it
  // runs. It returns the work left for the main thread; an empty function means there is none.
  auto started = queue.offMain("open-page", [&queue, url, failed]() -> std::function<void()> {
    const PageOpening opening = openPageAndWait(url, std::chrono::seconds(10), queue.stoppingWork());
    if (opening.outcome == PageOpening::Outcome::opened) return {};
    return [failed, opening] { failed(opening); };
  });
  // With no job running, `failed` is called at once on the caller's thread, before this function
  // returns, so a caller must cope with both timings.
  if (!started) failed({PageOpening::Outcome::notStarted});
}

std::string cannotOpenText(std::string_view name, std::string_view url, const PageOpening& opening) {
  const bool es = platform::lang::spanish();
  std::string why;
  // Tested first because a PageOpening that was not started keeps status 0, which would otherwise
  // read as "ended with status 0". After that, -1 stands for a signal and other values are printed
  // as they are.
  if (opening.outcome == PageOpening::Outcome::notStarted)
    why = es ? "xdg-open no está instalado" : "xdg-open is not installed";
  else if (opening.status < 0)
    why = es ? "xdg-open terminó por una señal" : "xdg-open was ended by a signal";
  else
    why = (es ? "xdg-open terminó con el estado " : "xdg-open ended with status ") + std::to_string(opening.status);
  return es ? fmt::format("No se pudo abrir {}: no hay una aplicación de {} instalada, y {} no se abrió en el navegador ({}).",
                          name, name, url, why)
            : fmt::format("{} could not open: no {} app is installed, and {} did not open in a browser ({}).", name,
                          name, url, why);
}

bool safeWebURL(std::string_view url) {
  // Taking each byte as unsigned lets UTF-8 bytes from 0x80 up pass; as signed chars they would be
  // negative and be caught by the 0x20 test.
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return false;
  const auto address = webAddress(url);
  return address && (address->scheme == "https" || address->scheme == "http");
}

std::optional<platform::process::Command> openCommand(const ScreenEvent& event, const std::optional<DiffCard>& diff,
                                                      const std::optional<std::string>& cwd, std::string_view home,
                                                      bool (*exists)(const std::string&)) {
  using Kind = ScreenEvent::Kind;
  platform::process::Command command;
  command.new_session = true;
  switch (event.kind) {
    case Kind::openInEditor: {
      if (!diff) return std::nullopt;
      auto argv = editorCommand(*diff, editorCandidates(home), exists);
      if (!argv) return std::nullopt;
      command.argv = std::move(*argv);
      return command;
    }
    case Kind::openN8n:
    case Kind::openLink:
      if (!safeWebURL(event.text)) return std::nullopt;
      command.argv = {"xdg-open", event.text};
      return command;
    case Kind::openTerminal:
      command.argv = {"x-terminal-emulator"};
      // The folder is optional: when it is absent, relative or no longer there, the terminal still
      // opens, with no cwd set here. `exists` is asked only about absolute paths.
      if (cwd && cwd->starts_with('/') && exists(*cwd)) command.cwd = *cwd;
      return command;
    default: return std::nullopt;
  }
}

}  // namespace pemma
