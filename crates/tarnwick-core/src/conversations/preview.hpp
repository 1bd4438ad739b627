#pragma once
// The TCP ports a session's development servers listen on: the session's
// tmux pane, the processes below it from one process snapshot, and the
// machine's listening sockets, of which those of processes started below the
// pane (not the pane's own direct children) are kept. Blocks on child
// processes; run it on a job.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/host/tmux.hpp>

namespace tarnwick_core::preview {

/// One listening TCP socket.
struct Listener {
  std::string address;  ///< before the socket name's last ":": "*", "127.0.0.1", "[::1]"
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
  auto operator<=>(const Listener&) const = default;
};

/// One line of the process snapshot.
struct ProcessRow {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  bool operator==(const ProcessRow&) const = default;
};

/// Why the ports were not read.
struct PreviewError {
  enum class Kind : std::uint8_t { Tmux, BadPanePid, ToolMissing, ToolStart, ToolFailed, BadLine };
  Kind kind = Kind::ToolStart;
  tmux::TmuxError tmux;  ///< Tmux
  std::string tool;      ///< ToolMissing, ToolStart, ToolFailed, BadLine
  std::string detail;    ///< BadPanePid: the output; ToolStart: the system error; BadLine: the line
  std::string status;    ///< ToolFailed: the exit code, or "signal"
  std::string stderr;    ///< ToolFailed: the trimmed error output
  /// The text in the interface language.
  std::string text() const;
};

/// A tool's end: its exit code (-1 for a signal), its outputs.
struct ToolRun {
  int code = -1;
  bool signalled = false;
  std::string out;
  std::string err;
};

/// Runs a tool found along the effective PATH, with no shell and no time limit.
std::expected<ToolRun, PreviewError> run_tool(std::string_view tool, const std::vector<std::string>& args);
/// ToolFailed for a tool's run.
PreviewError failed(std::string_view tool, const ToolRun& run);

/// The process id of the session's pane.
std::expected<std::uint32_t, PreviewError> pane_pid(std::string_view tmux_name);
/// "pid ppid" lines of `ps -A -o pid=,ppid=`.
std::expected<std::vector<ProcessRow>, PreviewError> parse_ps(std::string_view text);
/// The listeners of `lsof -nP -iTCP -sTCP:LISTEN -Fpn`.
std::expected<std::vector<Listener>, PreviewError> parse_listeners(std::string_view text);
/// Every process below `root`, ascending.
std::vector<std::uint32_t> descendants(std::uint32_t root, const std::vector<ProcessRow>& rows);
/// The direct children of `root`, ascending.
std::vector<std::uint32_t> children(std::uint32_t root, const std::vector<ProcessRow>& rows);
/// The listeners of the descendants that are not direct children, by port,
/// address and pid, each once.
std::vector<Listener> preview_ports(std::vector<Listener> listeners, const std::vector<std::uint32_t>& descendants,
                                    const std::vector<std::uint32_t>& children);

/// The listening TCP sockets from the system's tables under `proc` (the
/// socket tables of IPv4 and IPv6 and each process's descriptors), for a
/// machine without lsof. Processes whose descriptors cannot be read are left out.
std::vector<Listener> proc_listeners(const std::filesystem::path& proc);

/// The session's preview listeners (lsof, or the system's tables when lsof
/// is not installed).
std::expected<std::vector<Listener>, PreviewError> read_preview(std::string_view tmux_name);

}  // namespace tarnwick_core::preview
