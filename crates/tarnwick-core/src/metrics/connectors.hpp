#pragma once
// The MCP connectors of a Claude Code session: the live list's rows, the
// configured names and the session's use counts joined into one list, most
// used first, failing servers before healthy ones.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick_core::metrics {
struct MetricsError;
}

namespace tarnwick_core::metrics::connectors {

/// What the live list says of a server, in sort order (failing first).
enum class ConnectorState : std::uint8_t { Failed, NeedsAuth, Warning, Connected, Unknown };

/// One MCP server of the session.
struct Connector {
  ConnectorState state = ConnectorState::Unknown;
  std::string message;   ///< Failed, Warning: what the live list said (120 characters at most)
  std::string name;
  std::uint32_t calls = 0;  ///< calls the session's agent made to it
  bool operator==(const Connector&) const = default;
};

/// The calls the session's agent made to one MCP server, as its transcript names it.
struct McpUse {
  std::string server;
  std::string tool;  ///< the latest tool called; empty when unknown
  std::uint32_t calls = 0;
  std::uint32_t errors = 0;              ///< calls whose result was an error
  std::optional<std::string> last_time;  ///< the latest call's record time, as the transcript writes it
  bool operator==(const McpUse&) const = default;
};

/// The matching form of a name: every Unicode letter or digit in lower
/// case, every other character "_" (as many characters as the name).
std::string normalize(std::string_view name);

/// The live rows, then the configured names not among them (as Unknown),
/// each name once (the first wins); the uses' calls added to the server they
/// name; sorted by calls (most first), state, then lower-case name.
std::vector<Connector> merge(const std::vector<std::string>& configured, std::vector<Connector> live,
                             const std::vector<McpUse>& uses);

/// One line of "claude mcp list": its server and state by the mark after
/// the rightmost " - " that has one, or an Unknown server for a "name: …"
/// line without a mark; none for any other line.
std::optional<Connector> parse_line(std::string_view line);

/// The connectors of the list's lines, in line order.
std::vector<Connector> parse_mcp_list(std::string_view text);

/// Runs "claude mcp list" in the project folder: the connectors it lists,
/// read even from a failed run's output; an error only when it cannot run
/// or fails without a word.
std::expected<std::vector<Connector>, MetricsError> list_claude(const std::filesystem::path& project);

}  // namespace tarnwick_core::metrics::connectors
