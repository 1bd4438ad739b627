#pragma once
// Computer control as an agent start sees it: the MCP servers a session's
// control set asks for, the configuration each agent kind reads (arguments,
// a per-session file, or a marked file in the project), the rule text, the
// marker by which our project files are recognised, and the pinned browser
// package. Everything here is pure: texts and records, no file is touched.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/control/delivery.hpp>
#include <tarnwick_core/control/set.hpp>
#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::control {

namespace fs = std::filesystem;

/// One file the launch writes (path and whole content).
using ControlFile = DeliveredFile;

/// One MCP server entry of an agent's configuration.
struct McpServer {
  std::string command;
  std::vector<std::string> args;
  std::string name;  ///< the server's name in the agent's configuration
  bool operator==(const McpServer&) const = default;
};

/// What `delivery` is given besides the agent kind and the set.
struct ControlPaths {
  std::string exe;                ///< the running Tarnwick executable, as text
  fs::path maestro;               ///< ~/.maestro/bin/maestro
  fs::path session_file;          ///< <state>/control/<id>.mcp.json
  fs::path chrome_profile;        ///< <state>/control/chrome/<id>
  fs::path playwright_script;     ///< cli.js of the installed package
  fs::path project_dir;           ///< the folder the agent runs in
  std::string session_id;         ///< written into markers
  fs::path state_dir;             ///< the folder holding state.json
  bool operator==(const ControlPaths&) const = default;
};

/// The one failure of `delivery`: a kind that cannot receive computer control.
struct ControlError {
  model::Agent agent = model::Agent::OpenCode;
  /// "computer control is not available for <kind> yet" (or the Spanish text).
  std::string text() const;
  bool operator==(const ControlError&) const = default;
};

/// "tarnwick: computer control of this session. Tarnwick deletes this file when control is off."
inline constexpr std::string_view MARKER =
    "tarnwick: computer control of this session. Tarnwick deletes this file when control is off.";
/// The browser package and its pinned version.
inline constexpr std::string_view PLAYWRIGHT_PACKAGE = "@playwright/mcp";
inline constexpr std::string_view PLAYWRIGHT_VERSION = "0.0.85";

/// What the set adds to an agent start of this kind. Shell, or nothing
/// chosen: the empty delivery. OpenCode, Antigravity, Custom with something
/// chosen: `ControlError`.
std::expected<ControlDelivery, ControlError> delivery(model::Agent agent, const ControlSet& set, const ControlPaths& paths);
/// The servers of the chosen controls: playwright, playwright-chrome, maestro, tarnwick-control.
std::vector<McpServer> servers(const ControlSet& set, const ControlPaths& paths);
/// A "node" server running the package's entry script with extra arguments.
McpServer playwright(std::string name, const fs::path& script, std::vector<std::string> extra);
/// {"mcpServers": {name: {"command", "args"[, "type": "stdio"]}}} as compact JSON.
std::string mcp_servers_json(const std::vector<McpServer>& list, bool with_type);
/// "// " + marker + " Session: " + id, a line feed, the compact JSON, a line feed.
std::string marked_json(std::string_view compact_json, std::string_view session_id);
/// A TOML basic string (\t \n \r, \uXXXX for other controls and C1).
std::string toml_string(std::string_view text);
/// ".cursor/mcp.json", ".gemini/settings.json", ".grok/config.toml" under the folder.
std::vector<fs::path> project_files(const fs::path& folder);
/// The rule telling the agent what it controls; none when nothing is chosen.
std::optional<std::string> rule(const ControlSet& set);
/// "Bash(sudo *)", "Bash(rm *)": commands refused while control is on.
std::vector<std::string> bash_rules();
/// The first line without its "// " or "# " opener; none otherwise.
std::optional<std::string> mark_text(std::string_view content);
/// The session id of a marker text ("<marker> Session: <id>"); none otherwise.
std::optional<std::string> marked_session(std::string_view text);
/// A project file's content is ours: the bare marker, or a marker naming any session.
bool is_ours(std::string_view content);

/// "install", "--prefix", the folder, "@playwright/mcp@0.0.85", "--ignore-scripts"
/// (the packages need no install scripts, so none is run).
std::vector<std::string> npm_install_args(const fs::path& folder);
/// <folder>/node_modules/@playwright/mcp/cli.js
fs::path playwright_cli(const fs::path& folder);
/// <folder>/node_modules/@playwright/mcp/package.json
fs::path playwright_package_json(const fs::path& folder);
/// The text is JSON whose "name" and "version" are the package and the pin.
bool installed_at_pin(std::string_view manifest);
/// The npm lock file of the install folder records the reviewed SHA-512
/// integrity of the package and of each of its dependencies.
bool lock_at_pin(std::string_view lock);

}  // namespace tarnwick_core::control
