#pragma once
// `tarnwick kb`: agents ask a project's knowledge base one question per
// process — its summary, a symbol, a repository map, documents and memory,
// past sessions — or save a fact. It only reads what the window's workers
// stored in the state folder, and appends to the usage log and memory files.
// Every text is English: it answers agents.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::kb_cli {

enum class Command : std::uint8_t { Summary, Query, Map, Docs, History, Remember };

/// One parsed request.
struct Request {
  Command command = Command::Summary;
  bool global = false;
  std::uint64_t budget = 0;
  std::optional<std::string> session;
  std::string project_id;
  std::optional<std::string> argument;
  bool operator==(const Request&) const = default;
};

/// What one run prints and its exit code.
struct Answer {
  std::string out;
  std::uint32_t code = 0;
  std::string err;
  bool operator==(const Answer&) const = default;
};

/// The usage text printed after every usage error.
extern const std::string_view USAGE;

/// The current second since 1970, or the clock's error text.
using Clock = std::function<std::expected<std::int64_t, std::string>()>;
auto unix_now() -> std::expected<std::int64_t, std::string>;

/// The arguments after `kb` parsed, or the usage error's message.
auto parse(std::span<const std::string> args) -> std::expected<Request, std::string>;

/// Runs one request against the state folder and gives what to print.
auto run_with(std::span<const std::string> args, const std::filesystem::path& state_dir, const Clock& clock)
    -> Answer;

}  // namespace tarnwick::kb_cli

namespace tarnwick {

/// The `kb` mode: parses argv[2..], answers, writes, exits.
[[noreturn]] void run_kb_and_exit(int argc, char** argv);

}  // namespace tarnwick
