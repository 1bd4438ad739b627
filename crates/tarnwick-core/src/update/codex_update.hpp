#pragma once
// Updating the installed Codex command line: "codex update" with its output
// streamed as progress lines, the version read before and after, every wait
// bounded, and the whole process group of a stopped command killed.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <platform/process.hpp>

namespace tarnwick_core::codex_update {

/// One output line of the update.
struct Line {
  std::string text;
  bool operator==(const Line&) const = default;
};
/// 0 reading the version, 1 running the update, 2 reading the version again.
struct Stage {
  std::uint8_t number = 0;
  bool operator==(const Stage&) const = default;
};
using UpdateEvent = std::variant<Line, Stage>;

/// Where output lines go; copies share the callback and the live flag.
struct LineSink {
  std::shared_ptr<const std::function<void(UpdateEvent)>> callback;
  std::shared_ptr<std::atomic<bool>> live;
  static LineSink of(std::function<void(UpdateEvent)> callback);
  /// A sink that drops every line.
  static LineSink silent();
  /// Forwards the lines while the live flag is set.
  void emit(const std::vector<std::string>& lines) const;
};

/// Cuts a byte stream into lines at line feeds and carriage returns, and
/// any run of 4,000 bytes without one.
struct LineSplitter {
  std::string pending;
  std::vector<std::string> push(std::string_view bytes);
  std::vector<std::string> finish();
};

/// The non-blank lines of a text, without escape sequences.
std::vector<std::string> split_lines(std::string_view text);

struct CodexUpdateError {
  enum class Kind { Spawn, Failed, TimedOut };
  Kind kind = Kind::Spawn;
  std::string output;             ///< Spawn: the reason; Failed: the command's output
  std::optional<int> code;        ///< Failed: the exit code, absent when a signal ended it
  /// The text for the user, in the interface language.
  std::string text() const;
  bool operator==(const CodexUpdateError&) const = default;
};

struct UpdateOutcome {
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool operator==(const UpdateOutcome&) const = default;
};
struct UpdateFailure {
  std::optional<std::string> before;
  CodexUpdateError error;
  bool operator==(const UpdateFailure&) const = default;
};

/// Time limits of the run, the defaults being the ones a user gets.
struct Limits {
  std::chrono::milliseconds version{std::chrono::seconds(10)};
  std::chrono::milliseconds update{std::chrono::seconds(300)};
};

/// The first non-blank line "<program> --version" prints, trimmed; nothing
/// when it cannot start, fails or runs past the limit.
std::optional<std::string> read_version(std::string_view program, std::chrono::milliseconds limit);

/// Runs "<program> update", every output line to the sink.
std::expected<void, CodexUpdateError> run_update(std::string_view program, std::chrono::milliseconds limit, LineSink sink);

/// The whole update job: stage 0, version, stage 1, update, stage 2, version.
std::expected<UpdateOutcome, UpdateFailure> update(std::string_view program, const Limits& limits,
                                                   std::function<void(UpdateEvent)> events);

/// Kills the child's whole process group and reaps the child.
void stop(platform::process::Child& child);

}  // namespace tarnwick_core::codex_update
