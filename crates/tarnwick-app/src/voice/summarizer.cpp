/*
 * Gets a spoken summary by running the agent's command line once in the private temporary folder
 * and cleaning its answer. Each step hands its failure back as text for the user, and the first
 * failure ends the run. It blocks, so it belongs on a background thread.
 */
#include <tarnwick_app/voice/summarizer.hpp>

#include <unistd.h>

#include <fmt/format.h>

#include <platform/lang.hpp>
#include <tarnwick_app/supervision/summarizer.hpp>
#include <tarnwick_app/voice/reader.hpp>
#include <tarnwick_core/voice/summary.hpp>

namespace tarnwick::voice::summarizer {

namespace {
// Shared by all calls in the process; with the process id in the name, two summaries running at
// once never use the same file.
std::atomic<std::uint64_t> NEXT_FILE{0};
}  // namespace

std::string no_cli_text() {
  return std::string(platform::lang::tr(
      "This session has no agent CLI that can summarize. Pick «Full» in Settings → Voice.",
      "Esta sesión no tiene un CLI de agente que pueda resumir. Elige «Completa» en Ajustes → Voz."));
}

std::expected<std::string, std::string> summarize(tarnwick_core::model::Agent agent, const std::string& prompt,
                                                  const std::atomic<bool>& cancel) {
  auto dir = reader::default_temp_dir();
  if (!dir) return std::unexpected(dir.error().text());
  if (auto made = reader::private_dir(*dir); !made) return std::unexpected(made.error().text());
  const auto file = *dir / fmt::format("read-{}-summary-{}.txt", ::getpid(), NEXT_FILE.fetch_add(1));
  auto command = tarnwick::summarizer::summary_command(agent, file);
  if (!command) return std::unexpected(no_cli_text());
  command->cwd = *dir;
  auto answer = tarnwick::summarizer::run(*command, prompt, cancel);
  // Removed before the answer is checked, so a failed or cancelled run leaves no reply file behind
  // either; a failure to remove it is ignored.
  if (command->reply_file) (void)reader::remove(file);
  if (!answer) return std::unexpected(answer.error());
  auto clean = tarnwick_core::voice::summary::clean_summary(*answer);
  if (!clean) return std::unexpected(tarnwick_core::voice::summary::SummaryError{}.text());
  return *clean;
}

}  // namespace tarnwick::voice::summarizer
