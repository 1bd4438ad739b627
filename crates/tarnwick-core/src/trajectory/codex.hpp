#pragma once
// The trajectory of a Codex session: the tool calls of its rollout
// ("function_call", "custom_tool_call", "local_shell_call",
// "web_search_call") paired with their outputs, each with the full text it
// was given. The scheduled runner's command watch reads the same pairs.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/trajectory/trajectory.hpp>

namespace tarnwick_core::trajectory::codex {

/// The steps of a rollout with, at each position, the call's full text.
std::vector<std::pair<Step, std::string>> parse(std::string_view rollout);

/// The steps alone, and the full texts alone; each its own pass over the
/// text, so position i of one belongs to position i of the other.
std::vector<Step> parse_codex(std::string_view rollout);
std::vector<std::string> full_commands(std::string_view rollout);

/// The text of a call's "arguments": the first key (of "cmd", "command",
/// "file_path", "path", "pattern", "query", "url", "prompt", "description",
/// "code") that gives text, else the first value that does, else the
/// arguments themselves. A word list gives its words joined by one space,
/// except a shell's "-c"/"-lc" list, which gives its script.
std::string arguments_text(std::string_view arguments);

/// The summary of a custom call's "input": its first non-empty trimmed line
/// other than "*** Begin Patch", on one line.
std::string input_summary(std::string_view input);

/// Whether a call's output says it failed.
bool failed(std::string_view output);

}  // namespace tarnwick_core::trajectory::codex
