#pragma once
// The active-pills pane of the settings window: which catalogue pills the
// island may show (at most four, the main pill not counted) and which one
// is the main pill, each pill under its category with its colour, its
// switch and a warning when it cannot work yet.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

class AppState;
class Defaults;
struct AgentPaths;
struct PillDefinition;

/// The most pills switched on at once, the main pill not counted.
inline constexpr std::size_t ACTIVE_PILL_SLOTS = 4;

/// Whether an agent pill's relay (hooks or plug-in) is in its files.
using RelayInstalled = std::function<bool(std::string_view pillId)>;
/// The check against the agents' files under `paths`.
RelayInstalled relayInstalledIn(const AgentPaths& paths);

/// The warning beside a pill's switch: none for the main pill; "Coming soon",
/// "Hooks not installed" (Gemini CLI, Antigravity, Codex, Copilot CLI, Muse
/// Code) or "Plugin not installed" (OpenCode, Amp) otherwise, or none.
std::optional<std::string> pillWarning(const PillDefinition& pill, bool isMain, const RelayInstalled& installed);

/// The warning of a chat pill (category ai), read after `pillWarning`: a
/// hosted provider whose own keychain account (its `keychainKey`) has no
/// entry in `hasKey` says "Key not configured"; Ollama without a server
/// address ("ollamaServerURL"), or LM Studio without one, says "Not connected"; none otherwise.
std::optional<std::string> aiPillWarning(const PillDefinition& pill, const Defaults& defaults,
                                         const std::function<bool(const std::string& account)>& hasKey);

/// A line whose switch cannot be turned on: neither active nor main while
/// every slot is used.
bool pillLineDisabled(const AppState& state, std::string_view pillId);

/// Draws the pane's content (the note, the slot counter, the main-pill
/// picker, one block per category) into the current window.
void drawActivePillsPane(AppState& state, Defaults& defaults, const RelayInstalled& installed);

}  // namespace pemma
