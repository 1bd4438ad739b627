/*
 * Adds the relay to, or removes it from, the hook file of one agent, driven by a layout table that
 * names the file, its shape and its events. preview hashes the file, has withRelay or withoutRelay
 * build the new text in memory, and stores text and hash in pendingChange. write acts only on that
 * stored change, so preview must run first; it checks the hash again, backs up, then replaces or
 * deletes the file and clears the change. installed ignores pendingChange and looks only at what
 * is on disk.
 */
#include "AgentHookInstallers.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <platform/sha256.hpp>

#include "AgentJson.hpp"

namespace pemma {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An empty list passes, so an event set to [] is accepted as valid and can be filled.
bool arrayOfObjects(const json& value) {
  if (!value.is_array()) return false;
  for (const json& item : value)
    if (!item.is_object()) return false;
  return true;
}

// The marker shows that the command is the relay's, and the flag shows that it was installed for
// this agent and not for another one.
bool containsBoth(const json& command, const std::string& agentFlag) {
  if (!command.is_string()) return false;
  const std::string& text = command.get_ref<const std::string&>();
  return text.find(relayMarker) != std::string::npos && text.find(agentFlag) != std::string::npos;
}

const json& member(const json& object, const char* key) {
  // A missing key or a non-object gives this shared null, so lookups can be chained without
  // checks. Otherwise the reference points into the object passed in, which must outlive it.
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it == object.end() ? none : *it;
}

std::string pretty(const json& value) { return AgentJson::pretty(value, false); }

bool present(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

/// Removes the relay's flat entries ("bash" holding the relay) of one event.
json withoutRelayEntries(const json& entries) {
  json kept = json::array();
  // An entry without "bash" yields null from member, which is not a relay command, so it is kept.
  for (const json& entry : entries)
    if (!isRelayCommand(member(entry, "bash"))) kept.push_back(entry);
  return kept;
}

}  // namespace

std::string HookFileLayout::displayPath() const { return "~/" + relativePath.string(); }

// Each row pairs the agent's own event name with the argument the relay gets: BeforeTool runs it
// with PreToolUse. The three closing flags, here and in the tables below, are matcher,
// schemaVersionWhenNew and groupCommandCounts, in that order.
HookFileLayout geminiHookFile() {
  return {"Gemini CLI", "gemini", ".gemini/settings.json", HookFileShape::groups,
          {{"SessionStart", "SessionStart", 10000},
           {"SessionEnd", "SessionEnd", 10000},
           {"BeforeTool", "PreToolUse", 5000},
           {"AfterTool", "PostToolUse", 5000},
           {"BeforeAgent", "UserPromptSubmit", 5000},
           {"AfterAgent", "Stop", 5000}},
          true, false, true};
}

// The row order matters: withRelay wraps the first two rows in a matcher group and writes the rest
// as plain entries, so a row inserted at the top would change the shape of its neighbours.
HookFileLayout antigravityHookFile() {
  return {"Antigravity", "antigravity", ".gemini/config/hooks.json", HookFileShape::ownKey,
          {{"PreToolUse", "PreToolUse", 120},
           {"PostToolUse", "PostToolUse", 10},
           {"PreInvocation", "PreInvocation", 10},
           {"PostInvocation", "PostInvocation", 10},
           {"Stop", "Stop", 10}},
          true, false, true};
}

// The arguments are empty, so every command here ends after "--agent codex".
HookFileLayout codexHookFile() {
  return {"Codex", "codex", ".codex/hooks.json", HookFileShape::groups,
          {{"SessionStart", "", 10},
           {"UserPromptSubmit", "", 10},
           {"PreToolUse", "", 10},
           {"PermissionRequest", "", 120, "Waiting for your answer in the notch (tarnwick)"},
           {"PostToolUse", "", 10},
           {"Stop", "", 10},
           {"SubagentStart", "", 10},
           {"SubagentStop", "", 10},
           {"Interrupt", "", 3},
           {"SessionEnd", "", 3}},
          false, false, false};
}

// The only table that asks for "schema_version", which withRelay adds just when the file did not
// exist.
HookFileLayout museHookFile() {
  return {"Muse Code", "muse", ".config/muse/settings.json", HookFileShape::groups,
          {{"SessionStart", "SessionStart", 10000},
           {"UserPromptSubmit", "UserPromptSubmit", 5000},
           {"PreToolUse", "PreToolUse", 5000},
           {"PermissionRequest", "PermissionRequest", 120000},
           {"PostToolUse", "PostToolUse", 5000},
           {"Stop", "Stop", 5000},
           {"SessionEnd", "SessionEnd", 3000}},
          true, true, true};
}

// With flat entries, the matcher and groupCommandCounts flags are not consulted.
HookFileLayout copilotHookFile() {
  return {"Copilot", "copilot", ".copilot/hooks/pemma.json", HookFileShape::flatEntries,
          {{"sessionStart", "sessionStart", 10},
           {"userPromptSubmitted", "userPromptSubmitted", 10},
           {"preToolUse", "preToolUse", 10},
           {"permissionRequest", "permissionRequest", 120},
           {"postToolUse", "postToolUse", 10},
           {"agentStop", "agentStop", 10},
           {"sessionEnd", "sessionEnd", 3},
           {"notification", "notification", 10}},
          false, false, false};
}

InstallError unexpectedType(const std::string& display, const std::string& event) {
  std::string where = "\"hooks\"";
  if (!event.empty()) where += "[\"" + event + "\"]";
  return {"tarnwick", 2, display + ": " + where + " has an unexpected type \u2014 tarnwick has not touched it."};
}

// Gives, for example, /bin/sh "<relay path>" --agent gemini PreToolUse. The relay path must
// contain relayMarker, because removal and detection recognise entries by that text; otherwise a
// second install would add duplicates.
std::string AgentHookInstaller::command(const HookEventRow& row) const {
  std::string text = "/bin/sh " + quotedRelayPath(relayPath) + " --agent " + hookFile.relayAgent;
  if (!row.argument.empty()) text += " " + row.argument;
  return text;
}

std::expected<std::string, InstallError> AgentHookInstaller::withRelay() const {
  auto top = strictReadJsonObject(file(), hookFile.displayPath());
  if (!top) return std::unexpected(top.error());
  // Noted separately because a missing file and an existing {} both read as an empty object.
  const bool existed = present(file());

  if (hookFile.shape == HookFileShape::ownKey) {
    // The "pemma" value is rebuilt from nothing and replaces the old one whole, while the other
    // top-level keys stay.
    json own = json::object();
    for (std::size_t i = 0; i < hookFile.events.size(); ++i) {
      const HookEventRow& row = hookFile.events[i];
      json entry = {{"type", "command"}, {"command", command(row)}, {"timeout", row.timeout}};
      // The tool events take a group; the others their entry directly.
      own[row.event] = i < 2 ? json::array({{{"matcher", "*"}, {"hooks", {entry}}}}) : json::array({entry});
    }
    (*top)["pemma"] = std::move(own);
    return pretty(*top);
  }

  auto hooksIt = top->find("hooks");
  if (hooksIt != top->end() && !hooksIt->is_object()) return std::unexpected(unexpectedType(hookFile.displayPath()));
  json hooks = hooksIt != top->end() ? *hooksIt : json::object();
  for (const HookEventRow& row : hookFile.events) {
    auto current = hooks.find(row.event);
    // One malformed event abandons the whole build. The edits so far exist only in local copies,
    // so nothing has to be undone.
    if (current != hooks.end() && !arrayOfObjects(*current))
      return std::unexpected(unexpectedType(hookFile.displayPath(), row.event));
    json list = current != hooks.end() ? *current : json::array();
    if (hookFile.shape == HookFileShape::flatEntries) {
      list = withoutRelayEntries(list);
      list.push_back({{"type", "command"}, {"bash", command(row)}, {"timeoutSec", row.timeout}});
    } else {
      // Old relay entries go before the new one is appended, so installing again replaces instead
      // of stacking. The user's [A, relay, B] becomes [A, B, relay].
      list = removeLkHookEntries(list);
      json entry = {{"type", "command"}, {"command", command(row)}, {"timeout", row.timeout}};
      if (row.statusMessage) entry["statusMessage"] = *row.statusMessage;
      json group = {{"hooks", json::array({entry})}};
      if (hookFile.matcher) group["matcher"] = "*";
      list.push_back(std::move(group));
    }
    // Events outside the table are left as they were read.
    hooks[row.event] = std::move(list);
  }
  (*top)["hooks"] = std::move(hooks);
  if (hookFile.shape == HookFileShape::flatEntries) (*top)["version"] = 1;
  if (hookFile.schemaVersionWhenNew && !existed) (*top)["schema_version"] = 1;
  return pretty(*top);
}

std::expected<std::optional<std::string>, InstallError> AgentHookInstaller::withoutRelay() const {
  auto top = strictReadJsonObject(file(), hookFile.displayPath());
  if (!top) return std::unexpected(top.error());
  if (hookFile.shape == HookFileShape::ownKey) {
    // Erasing an absent key does nothing, and this shape gives back text even when only {}
    // remains, so the file is not deleted.
    top->erase("pemma");
    return std::optional<std::string>(pretty(*top));
  }
  auto hooksIt = top->find("hooks");
  if (hooksIt != top->end() && !hooksIt->is_object()) return std::unexpected(unexpectedType(hookFile.displayPath()));
  if (hooksIt != top->end()) {
    json kept = json::object();
    // Walks every event in the file, not just those of the table, so relay entries under other
    // event names are removed as well. The result is collected in a separate object because
    // erasing during the walk would disturb it.
    for (auto& [event, value] : hooksIt->items()) {
      // Unlike withRelay, a value of unexpected type is carried over and not refused, since it
      // does not stand in the way of a removal.
      if (!arrayOfObjects(value)) {
        kept[event] = value;
        continue;
      }
      json left = hookFile.shape == HookFileShape::flatEntries ? withoutRelayEntries(value) : removeLkHookEntries(value);
      if (!left.empty()) kept[event] = std::move(left);
    }
    if (kept.empty()) top->erase("hooks");
    else *hooksIt = std::move(kept);
  }
  if (hookFile.shape == HookFileShape::flatEntries) {
    // The file is ours: it goes when nothing but our own keys is left.
    bool onlyOurs = true;
    // "hooks" is already gone if nothing survived in it, so {"version": 1} or {} means deletion,
    // while one remaining user entry keeps the file.
    for (auto& [key, value] : top->items()) onlyOurs = onlyOurs && key == "version";
    if (onlyOurs) return std::optional<std::string>();
  }
  return std::optional<std::string>(pretty(*top));
}

std::expected<std::string, InstallError> AgentHookInstaller::preview(bool install) {
  const fs::path path = file();
  if (!install && !present(path))
    return std::unexpected(InstallError{"OlvaneNoop", 0, "No " + hookFile.agentName + " hooks to remove."});
  std::string bytes;
  if (present(path)) {
    auto read = readRegularFile(path);
    if (!read) return std::unexpected(InstallError{"tarnwick", 2, hookFile.displayPath() + ": " + read.error().message()});
    bytes = std::move(*read);
  }
  // The hash is taken from bytes read before the content is built. If the file changes between the
  // two reads, the stored hash belongs to the older bytes and write will refuse.
  const std::string fingerprint = platform::sha256::hex(bytes);
  if (install) {
    auto content = withRelay();
    if (!content) return std::unexpected(content.error());
    pendingChange = {*content, fingerprint};
    return *content;
  }
  auto content = withoutRelay();
  if (!content) return std::unexpected(content.error());
  // Empty data beside a set fingerprint stands for a deletion; write tells the two cases apart by
  // this.
  pendingChange = {*content, fingerprint};
  if (!*content) return "(will delete " + path.string() + ")";
  return **content;
}

std::expected<void, InstallError> AgentHookInstaller::write() {
  // Past this point the fingerprint is known to be set, so it can be dereferenced below.
  if (!pendingChange.pending()) return {};
  const fs::path path = file();
  if (auto unchanged = checkFingerprint(path, *pendingChange.fingerprint, hookFile.displayPath()); !unchanged)
    return std::unexpected(unchanged.error());
  if (pendingChange.data) {
    if (auto written = writeJsonFile(*pendingChange.data, path); !written) return std::unexpected(written.error());
  } else {
    // A deletion keeps a copy, like every other change of an agent's file.
    auto bytes = readRegularFile(path);
    if (!bytes) return std::unexpected(InstallError{"tarnwick", 4, "Could not delete " + hookFile.displayPath() + ": " + bytes.error().message()});
    fs::path backup = ClaudeSettingsFile::freeBackupPath(path);
    // The backup name is free, so writeJsonFile finds nothing to back up there and creates the
    // copy with mode 0600. It takes the raw bytes as they are.
    if (auto copied = writeJsonFile(*bytes, backup); !copied)
      return std::unexpected(InstallError{"tarnwick", 3, "Could not back up " + path.filename().string() + ": " + copied.error().message});
    // Runs only once the copy exists, so a failed backup leaves the file in place.
    if (::unlink(path.c_str()) != 0)
      return std::unexpected(InstallError{"tarnwick", 4, "Could not delete " + hookFile.displayPath() + ": " + std::strerror(errno)});
  }
  // Cleared only after success, so a failed attempt can be repeated and a second call after
  // success does nothing.
  pendingChange = {};
  return {};
}

bool AgentHookInstaller::installed() const {
  auto bytes = readRegularFile(file());
  // Files that cannot be read or parsed count as not installed; no error is passed on.
  if (!bytes) return false;
  auto top = AgentJson::parse(*bytes);
  if (!top || !top->is_object()) return false;
  if (hookFile.shape == HookFileShape::ownKey) {
    const json& own = member(*top, "pemma");
    if (!own.is_object() && !own.is_array()) return false;
    // Searches the serialised value, so the text is found at whatever depth it sits, in a group or
    // in a plain entry.
    return own.dump().find("lk-hook") != std::string::npos;
  }
  const json& hooks = member(*top, "hooks");
  if (!hooks.is_object()) return false;
  const std::string flag = "--agent " + hookFile.relayAgent;
  for (const auto& [event, list] : hooks.items()) {
    // One matching command under any event is enough for true; lists of another shape are skipped,
    // not treated as an error.
    if (!arrayOfObjects(list)) continue;
    for (const json& item : list) {
      if (hookFile.shape == HookFileShape::flatEntries) {
        if (containsBoth(member(item, "bash"), flag)) return true;
        continue;
      }
      // Checks a command placed directly on the group, for layouts that allow it, before looking
      // into the group's "hooks" list.
      if (hookFile.groupCommandCounts && containsBoth(member(item, "command"), flag)) return true;
      const json& entries = member(item, "hooks");
      if (!arrayOfObjects(entries)) continue;
      for (const json& entry : entries)
        if (containsBoth(member(entry, "command"), flag)) return true;
    }
  }
  return false;
}

}  // namespace pemma
