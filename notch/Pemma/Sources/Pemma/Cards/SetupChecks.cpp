/*
 * Checks whether an agent's relay is installed and turns a desktop id into a command that launches
 * it. relayInstalledFor picks the installer that matches the base id and only queries it.
 * launchCommand goes through desktopEntryFile, which runs validDesktopId before looking anything
 * up.
 */
#include "SetupChecks.hpp"

#include <OlvaneKit/HookServer/AgentHookInstallers.hpp>
#include <OlvaneKit/HookServer/AgentPlugins.hpp>
#include <OlvaneKit/HookServer/ClaudeHooks.hpp>
#include <OlvaneKit/HookServer/HermesInstaller.hpp>

#include <platform/desktop/activate.hpp>

#include <cctype>

namespace pemma {

bool relayInstalledFor(std::string_view baseId, const std::filesystem::path& home, const std::filesystem::path& relay) {
  auto hooks = [&](HookFileLayout layout) { return AgentHookInstaller{std::move(layout), home, relay, {}}.installed(); };
  auto plugin = [&](PluginAgent agent) { return PluginInstaller{agent, home, relay, {}, {}}.installed(); };
  // Both ids are answered from the same Claude settings file.
  if (baseId == "integration_claude" || baseId == "agent_cursor")
    return ClaudeHookInstaller{home / ".claude" / "settings.json", relay}.installed();
  if (baseId == "agent_codex") return hooks(codexHookFile());
  if (baseId == "agent_gemini") return hooks(geminiHookFile());
  if (baseId == "agent_antigravity") return hooks(antigravityHookFile());
  if (baseId == "agent_copilot") return hooks(copilotHookFile());
  if (baseId == "agent_muse") return hooks(museHookFile());
  if (baseId == "agent_opencode") return plugin(PluginAgent::openCode);
  if (baseId == "agent_amp") return plugin(PluginAgent::amp);
  if (baseId == "agent_hermes") return HermesInstaller{.home = home, .relayPath = relay}.pluginInstalled();
  // An id with no branch above counts as not installed.
  return false;
}

bool validDesktopId(std::string_view desktopId) {
  constexpr std::string_view suffix = ".desktop";
  // The size test refuses a bare ".desktop", so the name part has at least one character.
  if (!desktopId.ends_with(suffix) || desktopId.size() == suffix.size()) return false;
  for (char c : desktopId.substr(0, desktopId.size() - suffix.size()))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  // With '/' already refused by the loop, an id cannot carry a path; "-x.desktop" fails here,
  // "org.app.desktop" passes.
  return desktopId.front() != '-' && desktopId.front() != '.';
}

std::optional<std::string> desktopEntryFile(std::string_view desktopId) {
  if (!validDesktopId(desktopId)) return std::nullopt;
  // 8 is the length of ".desktop": "org.app.desktop" is looked up as "org.app".
  return platform::desktop::activate::desktop_entry(desktopId.substr(0, desktopId.size() - 8));
}

std::optional<platform::process::Command> launchCommand(std::string_view desktopId) {
  auto file = desktopEntryFile(desktopId);
  if (!file) return std::nullopt;
  platform::process::Command command;
  command.new_session = true;
  // The file is an argument of its own, so spaces in its path do not split it.
  command.argv = {"gio", "launch", *file};
  return command;
}

}  // namespace pemma
