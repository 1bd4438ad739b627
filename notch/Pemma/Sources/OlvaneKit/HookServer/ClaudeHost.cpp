/*
 * Matches what a session reports about its terminal against one fixed table, and checks agent
 * names. The two terminal lookups fold ASCII case on both sides before comparing and return the
 * table's own spelling, not the caller's. The agent check does not use the table.
 */
#include "ClaudeHost.hpp"

#include <algorithm>
#include <cctype>

#include <platform/text.hpp>

namespace pemma {

namespace {

struct Terminal {
  const char* desktopId;
  const char* name;
  const char* termProgram;  ///< what it sets in TERM_PROGRAM, or empty
};

constexpr Terminal terminals[] = {
    {"org.gnome.Terminal", "GNOME Terminal", ""},
    {"org.gnome.Console", "Console", ""},
    {"org.gnome.Ptyxis", "Ptyxis", ""},
    {"org.kde.konsole", "Konsole", ""},
    {"com.gexperts.Tilix", "Tilix", ""},
    {"xfce4-terminal", "Xfce Terminal", ""},
    {"Alacritty", "Alacritty", "alacritty"},
    {"kitty", "kitty", "kitty"},
    {"org.wezfurlong.wezterm", "WezTerm", "WezTerm"},
    {"com.mitchellh.ghostty", "Ghostty", "ghostty"},
    {"dev.zed.Zed", "Zed", "zed"},
    {"dev.warp.Warp", "Warp", "WarpTerminal"},
    {"hyper", "Hyper", "Hyper"},
};

}  // namespace

std::optional<TerminalHost> terminalHost(std::string_view termProgram, std::string_view bundleId) {
  const std::string program = platform::text::ascii_lower(termProgram), bundle = platform::text::ascii_lower(bundleId);
  // The id is tried over the whole table before TERM_PROGRAM, so it wins when the two disagree: id
  // "kitty" with program "zed" gives kitty.
  for (const Terminal& t : terminals)
    if (!bundle.empty() && bundle == platform::text::ascii_lower(t.desktopId)) return TerminalHost{t.desktopId, t.name};
  for (const Terminal& t : terminals)
    if (!program.empty() && *t.termProgram && program == platform::text::ascii_lower(t.termProgram)) return TerminalHost{t.desktopId, t.name};
  return std::nullopt;
}

std::string terminalName(std::string_view bundleId) {
  for (const Terminal& t : terminals)
    if (platform::text::ascii_lower(bundleId) == platform::text::ascii_lower(t.desktopId)) return t.name;
  return "tarnwick";
}

std::optional<std::string> validateAgent(std::string_view agent) {
  if (agent.empty() || agent.size() > 24 || agent == "claude") return std::nullopt;
  // Upper case is refused, not folded: "my-agent2" passes, "My-agent" does not. The cast keeps
  // islower and isdigit defined for bytes that are negative as plain char.
  for (char c : agent)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
      return std::nullopt;
  return std::string(agent);
}

}  // namespace pemma
