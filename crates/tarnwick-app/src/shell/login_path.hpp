#pragma once
// The PATH of the user's login shell, read at start-up with a time limit so
// that a program started from the desktop finds the agents the shell's start
// files put on the PATH; and the PATH lookups that tell which tools are there.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::login_path {

/// Why the login shell's PATH could not be read.
struct ReadError {
  enum class Kind {
    StartFailure,  ///< the shell could not be started (`shell`, `error`)
    Failed,        ///< non-zero exit or killed by a signal (`bytes` of standard error)
    NotUtf8,       ///< standard output is not UTF-8
    Empty,         ///< nothing between the markers
    TimedOut,      ///< the time limit passed (`seconds`)
    Unexpected,    ///< markers missing or a line break between them (`bytes`)
    WslCheck,      ///< the tools check inside WSL failed (`error`)
  };
  Kind kind = Kind::Failed;
  std::string shell;      ///< StartFailure: the shell's path
  std::string error;      ///< StartFailure: the system's text; WslCheck: the failure
  uint64_t bytes = 0;     ///< Failed, Unexpected: a byte count
  uint64_t seconds = 0;   ///< TimedOut: the limit in whole seconds
  bool operator==(const ReadError&) const = default;

  static ReadError start_failure(std::string shell, std::string error);
  static ReadError failed(uint64_t stderr_bytes);
  static ReadError not_utf8();
  static ReadError empty();
  static ReadError timed_out(uint64_t seconds);
  static ReadError unexpected(uint64_t bytes);
  static ReadError wsl_check(std::string error);

  /// The user text in the language in force.
  std::string text() const;
  /// The user text in English (`spanish` false) or Spanish.
  std::string text(bool spanish) const;
};

/// What start-up learned from the PATH step, kept for its notice.
struct PathReport {
  std::vector<std::string> missing;          ///< required tools not on the new PATH, in list order
  std::optional<ReadError> login_failure;    ///< the plain "-l" run failed too
  std::optional<ReadError> interactive_failure;  ///< the "-i -l" run failed
  bool operator==(const PathReport&) const = default;
};

/// The start marker the probe prints before the PATH.
inline constexpr std::string_view START_MARKER = "__TARNWICK_PATH_START__";
/// The end marker the probe prints after the PATH.
inline constexpr std::string_view END_MARKER = "__TARNWICK_PATH_END__";
/// The time limit of one probe.
inline constexpr std::chrono::seconds PROBE_LIMIT{5};

/// The command handed to the shell after "-c".
std::string probe_command();

/// Runs `shell` with `flags`, "-c" and the probe command, in its own session
/// (no controlling terminal), standard input empty; kills the shell's whole
/// process group when it has not ended after `limit`. Returns the PATH
/// between the last start marker and the next end marker, or why not.
std::expected<std::string, ReadError> read_login_path(const std::string& shell,
                                                      const std::vector<std::string>& flags,
                                                      std::chrono::milliseconds limit = PROBE_LIMIT);

/// Finds the PATH in the probe's standard output (steps after the shell
/// ended well): NotUtf8, Unexpected or Empty, else the text between markers.
std::expected<std::string, ReadError> parse_probe_output(std::string_view out);

/// True when `path` (links followed) is a regular file with any execute bit.
bool is_executable(const std::filesystem::path& path);

/// The names, in the given order, that no folder of `path_text` holds as an
/// executable file. Empty PATH entries are skipped; an absolute name is
/// tested as it is.
std::vector<std::string> missing_tools(std::string_view path_text, const std::vector<std::string>& names);

/// True when `name` is found on the effective PATH (the process's PATH with
/// the extra tool folders), else on the process's PATH.
bool on_path(const std::string& name);

}  // namespace tarnwick::login_path
