#pragma once
// An agent's own command line run headless: the prompt on its standard
// input, the reply from its standard output (Codex: from a reply file in the
// private temporary folder), in a process group of its own that is killed
// and reaped on time-out or cancellation.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick::summarizer {

/// The longest a headless call may take.
inline constexpr std::chrono::seconds LIMIT{60};

/// A headless command: program, arguments and the reply file it writes (Codex).
struct SummaryCommand {
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> reply_file;
  std::optional<std::filesystem::path> cwd;  ///< the child's working folder; none: ours
  bool operator==(const SummaryCommand&) const = default;
};

/// The headless command of an agent: claude with haiku and no tools, or
/// codex exec read-only with its tools turned off (what it reads is
/// untrusted) and its reply file `reply_file`; none for the others.
std::optional<SummaryCommand> summary_command(tarnwick_core::model::Agent agent, const std::filesystem::path& reply_file);

/// Runs the command with `prompt` on its standard input, PATH set to the
/// host's effective PATH; the reply, or why not: "Could not run {}: {}",
/// "{} did not finish the summary in {} s.", "The summary was stopped.",
/// "{} ended with code {}: {}" or "A signal stopped {}: {}" (with the last
/// 300 characters of its standard error), "Could not use {}: {}" when the
/// reply file cannot be made new, "Could not read the summary of {}: {}"
/// when it cannot be read back. The reply file is made, empty and
/// owner-only, before the start, so a run that writes nothing replies with
/// an empty text. Polls every 20 ms; the group is killed before its leader
/// is reaped, at every end.
std::expected<std::string, std::string> run(const SummaryCommand& command, const std::string& prompt,
                                            const std::atomic<bool>& cancel,
                                            std::chrono::milliseconds limit = LIMIT);

/// `summary_command` and `run` for the agent, the Codex reply file in the
/// private temporary folder and removed afterwards.
std::expected<std::string, std::string> summarize(tarnwick_core::model::Agent agent, const std::string& prompt,
                                                  const std::atomic<bool>& cancel,
                                                  std::chrono::milliseconds limit = LIMIT);

}  // namespace tarnwick::summarizer
