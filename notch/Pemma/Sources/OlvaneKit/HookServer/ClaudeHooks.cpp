/*
 * Edits Claude Code's settings to add or remove the relay's hooks, and reports whether they are
 * there and current. Both directions read the file, change only its "hooks" object and return the
 * new text paired with the bytes it was made from. The previews store that pair as the pending
 * change, and a later write passes both halves on so that the file can be compared with what was
 * read. Uninstalling directly builds and writes in one step and leaves the pending change alone.
 */
#include "ClaudeHooks.hpp"

#include <OlvaneKit/Agents/PlanUsage.hpp>

#include "AgentJson.hpp"

namespace pemma {

namespace {

using nlohmann::json;
using Failure = ClaudeSettingsFile::Failure;

const std::string fileName = "settings.json";

struct EventTimeout {
  const char* event;
  int timeout;
};

// Hook timeouts in seconds. The 120 for "PermissionRequest" is also the limit needsUpdate tests
// against, so the two must change together.
constexpr EventTimeout claudeEvents[] = {
    {"SessionStart", 10},       {"SessionEnd", 10},     {"UserPromptSubmit", 10}, {"PreToolUse", 10},
    {"PostToolUse", 10},        {"PostToolUseFailure", 10}, {"PermissionRequest", 120}, {"Notification", 10},
    {"Stop", 10},               {"StopFailure", 10},    {"SubagentStart", 10},    {"SubagentStop", 10},
};

json relayGroup(const std::string& command, int timeout) {
  // The explicit json::array keeps "hooks" a list even with a single entry, which is the shape
  // hasPemmaCommand and needsUpdate look for.
  return {{"hooks", json::array({{{"type", "command"}, {"command", command}, {"timeout", timeout}}})}};
}

bool hasPemmaCommand(const json& group) {
  auto entries = group.find("hooks");
  if (entries == group.end() || !entries->is_array()) return false;
  for (const json& entry : *entries) {
    if (!entry.is_object()) continue;
    auto command = entry.find("command");
    if (command != entry.end() && command->is_string() &&
        command->get_ref<const std::string&>().find("/Pemma/") != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

std::optional<json> readSettingsObject(const std::filesystem::path& path) {
  auto bytes = readRegularFile(path);
  if (!bytes) return std::nullopt;
  auto parsed = AgentJson::parse(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

// Fails without producing any text when the file, its "hooks" or one event's groups cannot be
// used, so a partly changed result never reaches the caller.
std::expected<std::pair<std::string, std::optional<std::string>>, Failure> ClaudeHookInstaller::build() const {
  auto contents = ClaudeSettingsFile::read(settingsPath);
  if (!contents) return std::unexpected(contents.error());
  const std::string command = quotedRelayPath(relayPath);
  auto hooks = ClaudeSettingsFile::hooks(contents->object, fileName);
  if (!hooks) return std::unexpected(hooks.error());
  for (const EventTimeout& e : claudeEvents) {
    auto groups = ClaudeSettingsFile::hookGroups(*hooks, e.event, fileName);
    if (!groups) return std::unexpected(groups.error());
    // Earlier relay entries go first and the new group is appended after the groups that remain,
    // so the user's own hooks keep their place ahead of it.
    json kept = removeLkHookEntries(*groups);
    kept.push_back(relayGroup(command, e.timeout));
    (*hooks)[e.event] = std::move(kept);
  }
  // Added after the loop, because the loop assigns the whole "PreToolUse" list and would overwrite
  // it. That event thus gets two relay groups: the general one and this one, limited to the
  // question tool.
  json question = relayGroup(command + " --ask", 130);
  question["matcher"] = "AskUserQuestion";
  (*hooks)["PreToolUse"].push_back(std::move(question));
  contents->object["hooks"] = std::move(*hooks);
  return std::make_pair(AgentJson::pretty(contents->object, true), std::move(contents->bytes));
}

std::expected<std::string, Failure> ClaudeHookInstaller::preview() {
  auto built = build();
  if (!built) return std::unexpected(built.error());
  pendingData = built->first;
  pendingOriginal = built->second;
  return built->first;
}

std::expected<void, Failure> ClaudeHookInstaller::write() {
  if (!pendingData) return {};
  auto written = ClaudeSettingsFile::write(*pendingData, settingsPath, pendingOriginal);
  if (!written) return std::unexpected(written.error());
  pendingData.reset();
  pendingOriginal.reset();
  return {};
}

// Has three outcomes: a failure, none when there is no "hooks" object, or the new text with its
// source bytes. The result goes into a fresh object, so nothing is erased from the one being
// iterated.
std::expected<std::optional<std::pair<std::string, std::optional<std::string>>>, Failure>
ClaudeHookInstaller::buildWithout() const {
  auto contents = ClaudeSettingsFile::read(settingsPath);
  if (!contents) return std::unexpected(contents.error());
  auto hooks = contents->object.find("hooks");
  if (hooks == contents->object.end() || !hooks->is_object()) return std::nullopt;
  json kept = json::object();
  for (auto& [event, groups] : hooks->items()) {
    bool objects = groups.is_array();
    if (objects)
      for (const json& g : groups) objects = objects && g.is_object();
    // Unlike build, this does not fail on an event whose value is not a list of objects; the value
    // is carried over untouched.
    if (!objects) {
      kept[event] = groups;
      continue;
    }
    json left = removeLkHookEntries(groups);
    // An event with no groups left is dropped, while "hooks" itself stays, if need be as an empty
    // object.
    if (!left.empty()) kept[event] = std::move(left);
  }
  *hooks = std::move(kept);
  return std::pair{AgentJson::pretty(contents->object, true), contents->bytes};
}

std::expected<std::optional<std::string>, Failure> ClaudeHookInstaller::previewUninstall() {
  auto built = buildWithout();
  if (!built) return std::unexpected(built.error());
  if (!*built) return std::nullopt;
  pendingData = (*built)->first;
  pendingOriginal = (*built)->second;
  return (*built)->first;
}

std::expected<void, Failure> ClaudeHookInstaller::uninstall() const {
  auto built = buildWithout();
  if (!built) return std::unexpected(built.error());
  if (!*built) return {};
  auto written = ClaudeSettingsFile::write((*built)->first, settingsPath, (*built)->second);
  if (!written) return std::unexpected(written.error());
  return {};
}

bool ClaudeHookInstaller::installed() const {
  auto settings = readSettingsObject(settingsPath);
  return settings && olvaneHooksPresent(*settings);
}

// Looks for the relay under "PermissionRequest" first; without it there the answer is false, since
// there is nothing to update. A relay timeout of 10 gives true at once, while 120 leaves the
// answer to the question hook.
bool ClaudeHookInstaller::needsUpdate() const {
  auto settings = readSettingsObject(settingsPath);
  if (!settings) return false;
  auto hooks = settings->find("hooks");
  if (hooks == settings->end() || !hooks->is_object()) return false;
  auto requests = hooks->find("PermissionRequest");
  if (requests == hooks->end() || !requests->is_array()) return false;
  for (const json& g : *requests)
    if (!g.is_object()) return false;
  bool found = false;
  for (const json& group : *requests) {
    auto entries = group.find("hooks");
    if (entries == group.end() || !entries->is_array()) continue;
    for (const json& entry : *entries) {
      // Wraps the single entry in a group of its own, so the test applies to this entry and
      // another tool's short timeout beside it is ignored.
      if (!entry.is_object() || !hasPemmaCommand(json{{"hooks", json::array({entry})}})) continue;
      found = true;
      auto timeout = entry.find("timeout");
      // A missing or non-integer timeout does not count as short.
      if (timeout != entry.end() && timeout->is_number_integer() && timeout->get<std::int64_t>() < 120) return true;
    }
  }
  if (!found) return false;
  auto pre = hooks->find("PreToolUse");
  if (pre != hooks->end() && pre->is_array()) {
    for (const json& group : *pre) {
      // The type check must come first, because value() throws on anything but an object. The null
      // default makes a group without a matcher compare unequal.
      if (group.is_object() && group.value("matcher", json()) == "AskUserQuestion" && hasPemmaCommand(group))
        return false;
    }
  }
  return true;
}

}  // namespace pemma
