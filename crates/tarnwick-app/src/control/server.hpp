#pragma once
// The computer-control MCP server: JSON-RPC 2.0, one message per line on
// standard input and output. The main thread reads requests and answers
// them; the screenshot and the accessibility walk run on worker threads, so
// other requests are answered meanwhile, and their answers are written by
// the main thread when they arrive.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_app/control/input.hpp>
#include <tarnwick_app/control/logic.hpp>

namespace tarnwick::control::server {

/// The protocol revisions this server knows, oldest first.
inline constexpr std::string_view REVISIONS[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};

/// The revision an `initialize` that asks for `requested` gets.
std::string_view negotiate(std::string_view requested);

/// The longest message line that is read; a longer one is refused unread.
inline constexpr std::size_t LINE_LIMIT = 16u << 20;

/// The most requests (screenshots, tree walks) whose replies may be on their
/// way at once; past it the server reads no further request until its client
/// has taken some replies.
inline constexpr std::size_t MAX_WAITING = 8;

/// One content item of a tool result.
struct Content {
  enum class Kind : std::uint8_t { Text, Image } kind = Kind::Text;
  std::string text;       ///< the text, or the image's base64
  std::string mime_type;  ///< images only
  bool operator==(const Content&) const = default;
};

struct ToolResult {
  std::vector<Content> content;
  bool is_error = false;
  static ToolResult text(std::string t, bool error = false) { return {{{Content::Kind::Text, std::move(t), {}}}, error}; }
  bool operator==(const ToolResult&) const = default;
};

// The argument records of the tools.
struct PointParams {
  double x = 0, y = 0;
};
struct DragParams {
  double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
};
struct ScrollParams {
  double x = 0, y = 0;
  std::int32_t dx = 0, dy = 0;
};
struct TextParams {
  std::string text;
};
struct KeyParams {
  std::string key;
};
struct TreeParams {
  std::optional<std::uint64_t> max_depth, max_nodes;
};
struct BatchParams {
  std::vector<input::Action> actions;
};
enum class PermissionParam : std::uint8_t { ScreenRecording, Accessibility };
struct AccessParams {
  std::optional<PermissionParam> permission;
};

/// The tool's description as `tools/list` sends it: name, description, schema.
struct ToolInfo {
  std::string_view name;
  std::string_view description;
  std::string schema;  ///< compact JSON
};

/// The twelve tools in the order they are added; `tools/list` sorts them.
const std::vector<ToolInfo>& tool_infos();

/// The `tools/list` result, compact JSON.
const std::string& tools_list_json();

/// The `initialize` result for a negotiated revision, compact JSON.
std::string info_json(std::string_view revision);

/// Runs `job` off the main thread; `done` then runs on the main thread.
using Offload = std::function<void(std::function<void()> job)>;

/// The server object: the state folder, the last screenshot's geometry, and
/// the simulator factory (XTest; tests hand in a recording one).
class ControlServer {
 public:
  using SimulatorFactory = std::function<std::expected<std::unique_ptr<input::Simulator>, std::string>()>;
  explicit ControlServer(std::filesystem::path state_dir, SimulatorFactory simulators = input::new_simulator);

  const std::filesystem::path& state_dir() const { return state_dir_; }
  /// Whether the stop file exists.
  std::expected<bool, std::string> stopped() const;
  std::optional<logic::Geometry> last_geometry() const;
  void store_geometry(const logic::Geometry& g);

  /// One input action after the stop check (ends the process when stopped).
  ToolResult run_action(const input::Action& action);
  ToolResult batch(const BatchParams& params);
  ToolResult control_status();
  ToolResult control_request_access(const AccessParams& params);

 private:
  std::filesystem::path state_dir_;
  SimulatorFactory simulators_;
  mutable std::mutex geometry_lock_;
  std::optional<logic::Geometry> geometry_;
};

/// Writes "tarnwick control: the user stopped the computer control; the
/// server ends" to standard error and ends the process with status 0.
[[noreturn]] void exit_stopped();

/// The decoding of a tool's "arguments" object (absent: empty), with the
/// text "failed to deserialize parameters: …" on failure.
template <class T>
std::expected<T, std::string> decode(std::string_view arguments);
template <> std::expected<PointParams, std::string> decode(std::string_view);
template <> std::expected<DragParams, std::string> decode(std::string_view);
template <> std::expected<ScrollParams, std::string> decode(std::string_view);
template <> std::expected<TextParams, std::string> decode(std::string_view);
template <> std::expected<KeyParams, std::string> decode(std::string_view);
template <> std::expected<TreeParams, std::string> decode(std::string_view);
template <> std::expected<BatchParams, std::string> decode(std::string_view);
template <> std::expected<AccessParams, std::string> decode(std::string_view);

/// Serves until the input ends. `in` and `out` are descriptors.
std::expected<void, std::string> serve(const std::filesystem::path& state_dir, int in = 0, int out = 1);

}  // namespace tarnwick::control::server
