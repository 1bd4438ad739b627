#pragma once
// The settings' "Active pills" section: which pills the island may show (at
// most four besides the main pill), which workspace pill is the main one,
// and each pill's colour, chosen from a small palette that opens on the
// pill's dot. Drawn into the current ImGui window.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <OlvaneKit/PillCatalog.hpp>

namespace pemma {

class AppState;
class Defaults;

/// At most this many pills are on besides the main pill.
inline constexpr std::size_t MAX_ACTIVE_PILLS = 4;

/// The section's own state: the pill whose palette is open.
struct ActivePillsPane {
  std::optional<std::string> paletteFor;
};

/// Whether an agent's relay is in its files (none: not known).
using RelayInstalled = std::function<std::optional<bool>(std::string_view pillId)>;

/// A pill line's warning: none for the main pill; "Coming soon"; for the
/// agent pills whose relay is missing "Hooks not installed" (Gemini,
/// Antigravity, Codex, Copilot, Muse) or "Plugin not installed" (OpenCode,
/// Amp); none otherwise.
std::optional<std::string> pillWarning(const PillDefinition& entry, bool isMain, const RelayInstalled& relayInstalled);

/// A line cannot be switched on: neither on nor the main pill, with four on.
bool pillLineDisabled(bool isActive, bool isMain, std::size_t activeCount);

/// Draws the section.
void drawActivePillsPane(ActivePillsPane& pane, AppState& state, const Defaults& defaults,
                         const RelayInstalled& relayInstalled);

}  // namespace pemma
