/*
 * Puts a wrapper script in front of the user's Claude Code status line. effective_status_line
 * fetches the user's own setting, and wrapped_status_line builds the replacement, which calls the
 * script with the quota file and, if there is one, the user's command. At run time the script
 * saves input that mentions rate limits and then feeds the same input to that command.
 */
#include <tarnwick_core/quota/statusline.hpp>
#include <tarnwick_core/json/json.hpp>

#include <platform/shell.hpp>
#include <platform/utf8.hpp>

namespace tarnwick_core::quota::statusline {

// Command substitution strips trailing line feeds, so an x is printed after the input and cut off
// again to keep it byte for byte. The copy goes to a temporary name with the process number and is
// then moved into place, so a reader sees the old file or the new one, not half of one.
const char* const SCRIPT =
    "#!/bin/sh\n"
    "quota_file=$1\n"
    "input=$(cat; printf x)\n"
    "input=${input%x}\n"
    "case $input in\n"
    "*'\"rate_limits\"'*)\n"
    "    { printf '%s' \"$input\" > \"$quota_file.$$.tmp\" && mv -f \"$quota_file.$$.tmp\" \"$quota_file\"; } "
    ">/dev/null 2>&1 \\\n"
    "        || rm -f \"$quota_file.$$.tmp\" >/dev/null 2>&1\n"
    "    ;;\n"
    "esac\n"
    "[ \"$#\" -ge 2 ] || exit 0\n"
    "printf '%s' \"$input\" | sh -c \"$2\"\n";

std::expected<std::optional<nlohmann::ordered_json>, agent_state::IoError> effective_status_line(
    const fs::path& /*cwd*/, const fs::path& home) {
  // Only the user's own file: a project's settings are not trusted to name
  // a command that runs at every status refresh.
  const fs::path files[] = {home / ".claude" / "settings.json"};
  for (const fs::path& file : files) {
    auto text = agent_state::read_file(file);
    if (!text) {
      if (text.error().kind == agent_state::IoKind::NotFound) continue;
      return std::unexpected(text.error());
    }
    if (json::too_deep(*text))
      return std::unexpected(agent_state::IoError{agent_state::IoKind::InvalidData, file.string() + ": recursion limit exceeded"});
    // The ordered type keeps the user's keys in their order when the object is written back.
    nlohmann::ordered_json json;
    try {
      json = nlohmann::ordered_json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(agent_state::IoError{agent_state::IoKind::InvalidData, file.string() + ": " + e.what()});
    }
    if (json.is_object() && json.contains("statusLine")) return json["statusLine"];
  }
  return std::nullopt;
}

nlohmann::ordered_json wrapped_status_line(const std::optional<nlohmann::ordered_json>& existing,
                                           const fs::path& script, const fs::path& quota_file) {
  std::string command = platform::shell::quote(platform::utf8::lossy(script.native())) + " " +
                        platform::shell::quote(platform::utf8::lossy(quota_file.native()));
  if (existing && existing->is_object()) {
    nlohmann::ordered_json out = *existing;
    auto user = out.find("command");
    if (user != out.end() && user->is_string())
      command += " " + platform::shell::quote(user->get<std::string>());
    // Other members of the user's object are kept as they are. A setting that is not an object
    // falls through to the new one below.
    out["command"] = command;
    return out;
  }
  nlohmann::ordered_json out;
  out["type"] = "command";
  out["command"] = command;
  return out;
}

}  // namespace tarnwick_core::quota::statusline
