#pragma once
// The turn judge run: Claude Code or Codex started headless (no tools, no
// history, no user configuration) on the session extract with a fixed JSON
// schema, within a time limit; the answer is a checked verdict or an error.
// The run folder and the Codex files live in the private temporary folder.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/supervision/turn_status.hpp>

namespace tarnwick_core::turn_status_run {

struct RunError {
  enum class Kind { Unsupported, Launch, Failed, AgentReported, TimedOut, InvalidOutput, Io };
  Kind kind = Kind::Io;
  model::Agent agent = model::Agent::ClaudeCode;  ///< Unsupported
  std::string program;                            ///< Launch, Failed, TimedOut
  std::optional<int> code;                        ///< Failed: absent when a signal ended it
  std::string detail;                             ///< the error, reason or detail of the kind
  std::uint64_t seconds = 0;                      ///< TimedOut
  std::string text() const;
  bool operator==(const RunError&) const = default;
};

/// One run: the program, its working folder, its time limit.
struct JudgeJob {
  std::string program;
  std::filesystem::path folder;
  std::chrono::milliseconds limit{std::chrono::seconds(60)};
};

/// The schema both agents answer with.
extern const std::string_view SCHEMA;
/// The instruction, with the answer's language from the interface language.
std::string instruction();

std::vector<std::string> claude_args(std::string_view schema);
std::vector<std::string> codex_args(const std::filesystem::path& schema_file, const std::filesystem::path& output_file);

/// The verdict of a JSON text, the summary held to 240 characters.
std::expected<turn_status::TurnStatus, RunError> validated_status(std::string_view text);
/// The verdict in Claude Code's output of a successful run.
std::expected<turn_status::TurnStatus, RunError> parse_claude_output(std::string_view out);
/// "[truncated]" and the last 1,000 characters of a longer text.
std::string keep_tail(std::string_view text);

/// Judges the extract with the agent's own command line; only Claude Code
/// and Codex are supported. `limit` bounds the whole run.
std::expected<turn_status::TurnStatus, RunError> run(model::Agent agent, std::string_view extract,
                                                     std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace tarnwick_core::turn_status_run
