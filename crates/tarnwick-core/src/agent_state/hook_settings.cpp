/*
 * Builds the settings JSON that makes an agent run Tarnwick's hook commands, for a local session
 * and, in a smaller form, for a remote one. Both forms walk the same event table and collect
 * groups per event in a map, so several features can add to one event before the result is put in
 * name order. The local path first prepares folders and status line files, then builds the object,
 * adds the permission lists and writes it atomically. An I/O failure ends that path at once and
 * leaves what was already written in place.
 */
#include <tarnwick_core/agent_state/hook_settings.hpp>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>

#include <platform/paths.hpp>
#include <platform/shell.hpp>
#include <tarnwick_core/hooks/permission.hpp>
#include <tarnwick_core/safety/policy_floor.hpp>
#include <tarnwick_core/quota/statusline.hpp>

namespace tarnwick_core::agent_state {

namespace {

using Json = nlohmann::ordered_json;

struct EventRow {
  std::string_view event;
  std::string_view matcher;  ///< empty: none
  AgentState state;
};

// An event may fill several rows: the ten rows give eight event names, and Notification gets three
// groups, told apart by matcher. Rows of one event keep their order here in the output.
// PostToolUse writes Busy again once a tool has run, which replaces a Question or Permission token
// written before it.
constexpr std::array<EventRow, 10> EVENTS = {{
    {"UserPromptSubmit", "", AgentState::Busy},
    {"PostToolUse", "*", AgentState::Busy},
    {"PreToolUse", "AskUserQuestion", AgentState::Question},
    {"PermissionRequest", "*", AgentState::Permission},
    {"Notification", "permission_prompt", AgentState::Permission},
    {"Notification", "elicitation_dialog", AgentState::Question},
    {"Notification", "idle_prompt", AgentState::Idle},
    {"Stop", "", AgentState::Idle},
    {"StopFailure", "", AgentState::Error},
    {"SessionStart", "clear", AgentState::Idle},
}};

Json entry(std::string command) {
  Json e;
  e["type"] = "command";
  e["command"] = std::move(command);
  return e;
}

/// A group from the event table: "hooks", then "matcher" when the row has one.
Json table_group(const EventRow& row, Json hooks) {
  Json g;
  g["hooks"] = std::move(hooks);
  if (!row.matcher.empty()) g["matcher"] = row.matcher;
  return g;
}

Json hooks_only(std::string command) {
  Json g;
  g["hooks"] = Json::array({entry(std::move(command))});
  return g;
}

// The key order differs from table_group, with the matcher first; ordered_json keeps insertion
// order, so this shows in the written text.
Json matched(std::string_view matcher, std::string command) {
  Json g;
  g["matcher"] = matcher;
  g["hooks"] = Json::array({entry(std::move(command))});
  return g;
}

/// The events in ascending byte order of their names.
Json sorted_hooks(std::map<std::string, Json>& events) {
  // The map supplies the sorting and ordered_json preserves it. The groups are moved out, so the
  // map's values must not be used afterwards.
  Json hooks = Json::object();
  for (auto& [name, groups] : events) hooks[name] = std::move(groups);
  return hooks;
}

// Whatever went wrong is reported as kind Other; the cause survives only in the message.
std::expected<void, IoError> make_dir(const fs::path& dir) {
  if (auto made = platform::paths::ensure_private_dir(dir); !made)
    return std::unexpected(IoError{IoKind::Other, made.error()});
  return {};
}

}  // namespace

// Table groups go in first, then the optional ones, so an event's extra groups always follow its
// state group. A distro changes how paths are spelled and also leaves out the floor, the calls
// file reset and the danger check.
Json hook_settings_in(const fs::path& token_file, const fs::path& agent_session_file,
                      const std::optional<std::string>& rules, const std::optional<Json>& status_line,
                      const PermissionHook& mode, const std::optional<fs::path>& exe,
                      const std::optional<DangerHook>& danger, const std::optional<std::string>& distro,
                      const std::optional<fs::path>& floor_worktree) {
  std::map<std::string, Json> events;
  // Indexing the map creates a null value for an event seen for the first time; it becomes an
  // array here and later groups append to it.
  auto add = [&](std::string_view event, Json group) {
    auto& list = events[std::string(event)];
    if (list.is_null()) list = Json::array();
    list.push_back(std::move(group));
  };
  for (const EventRow& row : EVENTS) {
    Json hooks = Json::array();
    // In this mode the refusal takes the place of the token write, so a refused question does not
    // put the session in the Question state through PreToolUse.
    if (mode.kind == PermissionHook::Kind::RefuseQuestions && row.event == "PreToolUse") {
      hooks.push_back(entry(permission::refuse_question_hook_command()));
    } else {
      hooks.push_back(entry(hook_command_in(token_file, row.state, distro)));
      // The answer script joins the token command in the same group rather than replacing it, so
      // the Permission state is still reported. Only the script's entry carries a timeout.
      if (mode.kind == PermissionHook::Kind::Answer && row.event == "PermissionRequest") {
        Json script = entry(permission::answer_hook_command_in(mode.base, token_file, distro));
        script["timeout"] = 600;
        hooks.push_back(std::move(script));
      }
    }
    add(row.event, table_group(row, std::move(hooks)));
  }
  // These two belong together: the floor command is handed the calls file, and each new prompt
  // deletes that file so counting starts afresh. With -f, a file that does not exist yet is no
  // error.
  if (exe && !distro) {
    add("PreToolUse", matched("*", policy_floor::hook_command(*exe, calls_file(token_file), floor_worktree)));
    add("UserPromptSubmit",
        hooks_only("rm -f " + platform::shell::quote(agent_path(calls_file(token_file), std::nullopt))));
  }
  // The path is quoted but the .$$ suffix stays outside the quotes, so the shell expands it to its
  // process id: '/h/7' becomes '/h/7'.$$ for the temporary file. The rename runs only if cat
  // succeeded, so a failed write keeps the old file. Having no matcher, this group is not limited
  // to "clear" as the table's SessionStart row is.
  std::string session = platform::shell::quote(agent_path(agent_session_file, distro));
  add("SessionStart", hooks_only("cat > " + session + ".$$ && mv -f " + session + ".$$ " + session + " || true"));
  if (rules) add("SessionStart", hooks_only(rule_hook_command(*rules)));
  // Like the floor's, the check fails closed: should it die rather than
  // answer (a crash, a signal), the shell's status 2 blocks the call.
  if (danger && !distro)
    add("PreToolUse", matched("Bash", platform::shell::quote(danger->exe) + " danger-hook " +
                                          platform::shell::quote(danger->worktree) + " || exit 2"));
  Json settings;
  settings["hooks"] = sorted_hooks(events);
  if (status_line) settings["statusLine"] = *status_line;
  return settings;
}

std::expected<fs::path, IoError> ensure_hook_settings(
    const fs::path& hook_dir, std::string_view id, const std::optional<std::string>& rules,
    const std::optional<StatusInput>& status_input, const std::vector<std::string>& allow,
    const std::vector<std::string>& ask, const PermissionHook& mode, const std::optional<fs::path>& exe,
    const std::optional<DangerHook>& danger, const std::optional<fs::path>& floor_worktree) {
  for (const char* folder : {"agent-state", "agent-session", "hooks"})
    if (auto made = make_dir(hook_dir / folder); !made) return std::unexpected(made.error());
  std::optional<Json> status_line;
  if (status_input) {
    if (auto made = make_dir(hook_dir / "quota"); !made) return std::unexpected(made.error());
    auto effective = quota::statusline::effective_status_line(status_input->first, status_input->second);
    // Failing to work out the status line does not stop the session: the reason goes to the quota
    // error file and the settings simply carry no statusLine.
    if (!effective) {
      if (auto written = write_atomic(quota_error_file(hook_dir), effective.error().text()); !written)
        return std::unexpected(written.error());
    } else {
      // The script must be in place and executable before the settings that name it are written.
      if (auto written = write_atomic(statusline_script(hook_dir), quota::statusline::SCRIPT, 0755); !written)
        return std::unexpected(written.error());
      fs::path error_file = quota_error_file(hook_dir);
      // An error left by an earlier run is cleared now that the status line works; a missing file
      // is the normal case.
      if (::unlink(error_file.c_str()) != 0 && errno != ENOENT) return std::unexpected(io_error(error_file, errno));
      status_line = quota::statusline::wrapped_status_line(*effective, statusline_script(hook_dir), quota_file(hook_dir));
    }
  }
  std::optional<fs::path> floor_root = floor_worktree;
  if (!floor_root && danger) floor_root = fs::path(danger->worktree);
  if (!floor_root && status_input) floor_root = status_input->first;
  Json settings = hook_settings_in(token_path(hook_dir, id), agent_session_path(hook_dir, id), rules, status_line,
                                   mode, exe, danger, std::nullopt, floor_root);
  // The key is left out when both lists are empty, and an empty list is never written beside a
  // filled one.
  if (!allow.empty() || !ask.empty()) {
    Json permissions = Json::object();
    if (!allow.empty()) permissions["allow"] = allow;
    if (!ask.empty()) permissions["ask"] = ask;
    settings["permissions"] = std::move(permissions);
  }
  std::string text;
  // dump throws on a string that is not valid UTF-8, such as one in the rules or the lists. That
  // becomes InvalidData before the settings file is touched.
  try {
    text = settings.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(IoError{IoKind::InvalidData, e.what()});
  }
  fs::path path = settings_path(hook_dir, id);
  if (auto written = write_atomic(path, text); !written) return std::unexpected(written.error());
  return path;
}

// The expression goes into the commands unquoted, so it must already be a ready shell word.
Json remote_hook_settings(std::string_view expr) {
  std::map<std::string, Json> events;
  std::string e(expr);
  for (const EventRow& row : EVENTS) {
    std::string command = token_command(e, token(row.state));
    auto& list = events[std::string(row.event)];
    if (list.is_null()) list = Json::array();
    list.push_back(table_group(row, Json::array({entry(std::move(command))})));
  }
  // SessionEnd has no row in the table, so this plain assignment overwrites nothing.
  events["SessionEnd"] = Json::array({hooks_only("rm -f " + e)});
  Json settings;
  settings["hooks"] = sorted_hooks(events);
  return settings;
}

}  // namespace tarnwick_core::agent_state
