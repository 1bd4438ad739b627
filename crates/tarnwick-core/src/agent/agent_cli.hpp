#pragma once
// Which agents the menus offer: the built-in kinds whose program is on the
// PATH (Claude Code and Codex before the first detection), the user's custom
// agents whose command's first word is found, and a session's agent label.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnwick_core/model/model.hpp>
#include <tarnwick_core/settings/settings.hpp>

namespace tarnwick_core::agent_cli {

using model::Agent;
using settings::CustomAgent;

/// One built-in kind in offer order with the program that stands for it.
struct KindProgram {
  Agent kind;
  std::string_view program;
};
inline constexpr KindProgram OFFER_ORDER[] = {
    {Agent::ClaudeCode, "claude"}, {Agent::Codex, "codex"}, {Agent::Cursor, "cursor-agent"}, {Agent::Gemini, "gemini"},
    {Agent::OpenCode, "opencode"}, {Agent::Grok, "grok"},   {Agent::Antigravity, "agy"}};

/// What one detection found.
struct Detected {
  std::vector<Agent> kinds;              ///< built-in kinds found, in offer order
  std::vector<std::string> custom_ids;   ///< ids of custom agents whose command was found
  bool operator==(const Detected&) const = default;
};

/// A custom agent's id and whether its command was found.
struct CustomChoice {
  std::string id;
  bool available = false;
  bool operator==(const CustomChoice&) const = default;
};

/// Not yet detected: Claude Code and Codex; else the detected kinds in offer order.
std::vector<Agent> offered(const std::optional<std::vector<Agent>>& detected);
/// One choice per custom agent in list order; all unavailable before detection.
std::vector<CustomChoice> custom_choices(const std::vector<CustomAgent>& agents,
                                         const std::optional<std::vector<std::string>>& detected_ids);
/// The built-in label, or the custom agent's name ("personalizado" when gone).
std::string session_label(Agent kind, const std::optional<std::string>& custom_agent,
                          const std::vector<CustomAgent>& agents);

/// A regular file (links followed) with an execute bit.
bool is_executable(const std::string& path);
/// The names, in order, that no folder of the PATH text holds as an executable file.
std::vector<std::string> missing_tools(std::string_view path_text, const std::vector<std::string>& names);
/// Whether the program is on the effective PATH (else the process PATH).
bool on_path(const std::string& name);
/// The first white-space separated word of a command, if any.
std::optional<std::string> first_word(std::string_view command);

/// The detection job's body: built-in programs and custom commands on the PATH.
Detected detect(const std::vector<CustomAgent>& agents);

}  // namespace tarnwick_core::agent_cli
