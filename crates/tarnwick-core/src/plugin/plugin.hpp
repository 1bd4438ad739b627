#pragma once
// Plug-ins: folders of agent extensions (manifest, MCP servers, hooks,
// commands, agents, skills) found in the user's and the project's plugins
// folders, read completely into memory under limits, refused when anything
// cannot be reviewed, hashed, and passed to an agent start only while the
// stored approval ("plugins_trust") equals the folder hash.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <tarnwick_core/model/model.hpp>

namespace tarnwick_core::store {
struct Store;
struct StoreError;
}  // namespace tarnwick_core::store

namespace tarnwick_core::plugin {

namespace fs = std::filesystem;

/// Relative path ("hooks/hooks.json", no leading "/") to full content, in
/// byte order of the paths. Only regular files are entries.
using FileMap = std::map<std::string, std::string>;
/// Approvals: plug-in name to folder hash.
using Trust = std::map<std::string, std::string>;

/// Limits of one plug-in folder.
inline constexpr size_t MAX_FILES = 2000;
inline constexpr std::uint64_t MAX_BYTES = 20'971'520;
inline constexpr std::string_view MANIFEST = ".claude-plugin/plugin.json";

/// A server the agent starts.
struct CommandTransport {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  ///< by variable name
  bool operator==(const CommandTransport&) const = default;
};
/// A server reached at an address.
struct UrlTransport {
  std::string url;
  bool operator==(const UrlTransport&) const = default;
};
using Transport = std::variant<CommandTransport, UrlTransport>;

/// One MCP server of a plug-in.
struct McpServer {
  std::string name;
  Transport transport;
  bool operator==(const McpServer&) const = default;
};

/// One entry of "hooks/hooks.json".
struct Hook {
  std::string event;
  std::string kind;     ///< the entry's "type"
  std::string command;  ///< "command", else "prompt", else "url", ${CLAUDE_PLUGIN_ROOT} replaced
  std::optional<std::string> matcher;
  bool operator==(const Hook&) const = default;
};

/// The kinds of content a plug-in brings, in display order.
enum class Piece : std::uint8_t { McpServers, Skills, Commands, Agents, Hooks };

/// One accepted plug-in folder.
struct Plugin {
  std::string name;  ///< a-z, 0-9 and "-", never empty
  fs::path folder;   ///< canonical path
  std::string hash;  ///< `folder_hash` of its files
  std::vector<McpServer> mcp_servers;
  std::vector<Hook> hooks;
  std::vector<std::string> skills;
  std::vector<std::string> commands;
  std::vector<std::string> agents;
  bool from_project = false;
  bool operator==(const Plugin&) const = default;
  /// The pieces whose lists are not empty, in `Piece` order.
  std::vector<Piece> pieces() const;
};

/// Why a folder cannot be a plug-in.
struct Problem {
  enum class Kind : std::uint8_t {
    Read, NoManifest, Invalid, BadName, DuplicateName, Symlink, NotRegular, TooManyFiles, TooLarge, ControlCharacter,
  };
  Kind kind = Kind::Read;
  std::string first;   ///< Read: path; Invalid: what; BadName/DuplicateName: name; Symlink/NotRegular: path
  std::string second;  ///< Read: error text; Invalid: why
  /// The text in the interface language.
  std::string text() const;
  bool operator==(const Problem&) const = default;
};

/// A folder that could not be loaded, as it was found.
struct LoadError {
  Problem problem;
  fs::path folder;
  bool operator==(const LoadError&) const = default;
};

/// What a search found, in the order the folders were met.
struct Discovery {
  std::vector<Plugin> plugins;
  std::vector<LoadError> errors;
  bool operator==(const Discovery&) const = default;
};

/// What one agent start gets of the plug-ins.
struct PluginLaunch {
  std::vector<std::string> args;  ///< already shell-quoted where needed
  std::vector<std::string> changed;
  std::vector<std::string> not_approved;
  std::vector<LoadError> errors;
  bool operator==(const PluginLaunch&) const = default;
};

// Records, texts and hashing.

/// Full case folding (ß gives ss, the Kelvin sign gives k) of the lossy text.
std::string fold(std::string_view text);
/// The last component, folded, without the code points git ignores on macOS.
std::string git_name(std::string_view rel);
/// The rest below a top-level folder whose fold is `folder`; none otherwise.
std::optional<std::string> under(std::string_view rel, std::string_view folder);
/// `Invalid` with what and why.
Problem invalid(std::string what, std::string why);
/// `Read` with the path and the error's text.
Problem io_problem(const fs::path& path, std::error_code error);
/// SHA-256 over, per entry in map order: path, 0x00, decimal content length,
/// 0x00, content; as 64 lower-case hexadecimal digits.
std::string folder_hash(const FileMap& files);
/// Whether the trust map holds exactly this hash under the name.
bool approved(const Trust& trust, std::string_view name, std::string_view hash);
/// "Plugin changed since its approval, not loaded in this session: a, b. ..."; none for no names.
std::optional<std::string> changed_notice(const std::vector<std::string>& names);

// Discovery and loading (never on the interface thread).

/// The user's plugins folder, then the project's ".tarnwick/plugins", one name set.
Discovery discover(const fs::path& user_folder, const fs::path& project_folder);
/// The user's plugins folder alone.
Discovery discover_user(const fs::path& user_folder);
/// Loads one plugins folder into the discovery; the first of a name wins.
void collect(Discovery& discovery, std::set<std::string>& names, const fs::path& plugins_folder, bool from_project);
/// A folder as read for review: its canonical root, every file, and the
/// files that had an execute bit.
struct FolderFiles {
  fs::path root;
  FileMap files;
  std::set<std::string> executable;
  bool operator==(const FolderFiles&) const = default;
};
/// Reads one candidate folder completely: the walk, its limits and the disk probes.
std::expected<FolderFiles, Problem> read_folder(const fs::path& folder);
/// Reads one candidate folder completely and checks it.
std::expected<Plugin, Problem> load(const fs::path& folder, bool from_project);
/// The approved plug-in as a private copy "<cache>/<hash>" of exactly the
/// bytes that carry its hash (files read-only), so that what the agent later
/// reads is what was approved. None when the folder no longer has that hash.
std::expected<std::optional<Plugin>, Problem> cached_copy(const Plugin& approved, const fs::path& cache);
/// True when the path is anything but a folder, or a folder holding such an entry.
std::expected<bool, Problem> holds_a_file(const fs::path& path);

// Manifest and content checks.

/// Turns a loaded file map into a plug-in, or the first refusal. `hash`,
/// when the caller has just computed `folder_hash` of these very files, is
/// taken as it is instead of hashing them again.
std::expected<Plugin, Problem> parse_plugin(const fs::path& folder, bool from_project, const FileMap& files,
                                            std::optional<std::string> hash = std::nullopt);
/// The content of the one file whose path folds to `rel`; Invalid when several do.
std::expected<std::optional<std::string>, Problem> find(const FileMap& files, std::string_view rel);
/// A file named HEAD (any case, any depth) refuses the plug-in.
std::expected<void, Problem> check_git_heads(const FileMap& files);
/// Hooks in front matter, or "!" shell commands, refuse skills, commands, agents.
std::expected<void, Problem> check_markdown(const FileMap& files);
/// The text without a final ".md" (any ASCII case); none otherwise.
std::optional<std::string> md_stem(std::string_view text);
/// The text folds to "skill.md".
bool is_skill_file(std::string_view text);

// Approval.

/// What the user reads before approving a plug-in.
struct Review {
  std::vector<std::pair<std::string, std::string>> servers;  ///< name and launch line
  std::vector<Hook> hooks;
  std::vector<std::string> skills;
  std::vector<std::string> commands;
  std::vector<std::string> agents;
  bool operator==(const Review&) const = default;
};
/// The review of a plug-in: each server's launch line (NAME='v' 'cmd' 'arg'; an address as it is).
Review review(const Plugin& plugin);
/// Sets the user approval of a name to a hash and writes the state; put back on failure.
std::expected<void, store::StoreError> approve_user_plugin(store::Store& store, const std::string& name, const std::string& hash);
/// Removes the user approval of a name (a missing one is fine) and writes the state.
std::expected<void, store::StoreError> revoke_user_plugin(store::Store& store, const std::string& name);
/// Puts a whole user approval map in place and writes the state; put back on failure.
std::expected<void, store::StoreError> replace_user_plugins_trust(store::Store& store, Trust trust);
/// The approvals of a project; ProjectNotFound when no project has the id.
std::expected<Trust, store::StoreError> project_plugins_trust(const std::vector<model::Project>& projects, std::string_view id);
/// Sets a project's approval of a name and writes the state; nothing changes on failure.
std::expected<void, store::StoreError> approve_project_plugin(store::Store& store, std::string_view project_id,
                                                              const std::string& name, const std::string& hash);
/// Removes a project's approval of a name and writes the state.
std::expected<void, store::StoreError> revoke_project_plugin(store::Store& store, std::string_view project_id,
                                                             const std::string& name);

// Launch.

/// Keeps the approved plug-ins and builds their arguments for the agent.
PluginLaunch for_launch(model::Agent agent, Discovery discovery, const Trust& user, const Trust& project);
/// "--plugin-dir" and the quoted folder (Claude Code, Cursor); "-c" overrides (Codex).
std::vector<std::string> launch_parts(model::Agent agent, const std::vector<Plugin>& approved);
/// A TOML basic string; every C0 and C1 control as \uXXXX.
std::string toml_string(std::string_view text);

}  // namespace tarnwick_core::plugin
