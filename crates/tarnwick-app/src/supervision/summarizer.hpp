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
  bool operator==(const SummaryCommand&) const = default;
};

/// The headless command of an agent: claude with haiku and no tools, or
/// codex exec read-only with its reply file `reply_file`; none for the others.
std::optional<SummaryCommand> summary_command(tarnwick_core::model::Agent agent, const std::filesystem::path& reply_file);

/// Runs the command with `prompt` on its standard input; the reply, or a
/// reason code ("failed to start", "timed out", "cancelled", "exit status N",
/// "no reply file" when the reply file cannot be made new, "no reply" when it
/// cannot be read back). The reply file is made, empty and owner-only, before
/// the start, so a run that writes nothing replies with an empty text. Polls
/// every 20 ms; the group is killed before its leader is reaped, at every end.
/// Standard error is read and dropped.
std::expected<std::string, std::string> run(const SummaryCommand& command, const std::string& prompt,
                                            const std::atomic<bool>& cancel,
                                            std::chrono::milliseconds limit = LIMIT);

/// `summary_command` and `run` for the agent, the Codex reply file in the
/// private temporary folder and removed afterwards.
std::expected<std::string, std::string> summarize(tarnwick_core::model::Agent agent, const std::string& prompt,
                                                  const std::atomic<bool>& cancel,
                                                  std::chrono::milliseconds limit = LIMIT);

}  // namespace tarnwick::summarizer
