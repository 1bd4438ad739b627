#include "ClaudeHost.hpp"

#include <algorithm>
#include <cctype>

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
    {"Alacritty", "Alacritty", ""},
    {"kitty", "kitty", "kitty"},
    {"org.wezfurlong.wezterm", "WezTerm", "WezTerm"},
    {"com.mitchellh.ghostty", "Ghostty", "ghostty"},
    {"code", "Visual Studio Code", "vscode"},
    {"dev.zed.Zed", "Zed", "zed"},
    {"dev.warp.Warp", "Warp", "WarpTerminal"},
    {"rio", "Rio", "rio"},
    {"hyper", "Hyper", "Hyper"},
    {"tabby", "Tabby", "Tabby"},
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::optional<TerminalHost> terminalHost(std::string_view termProgram, std::string_view bundleId) {
  const std::string program = lower(termProgram), bundle = lower(bundleId);
  for (const Terminal& t : terminals)
    if (!bundle.empty() && bundle == lower(t.desktopId)) return TerminalHost{t.desktopId, t.name};
  for (const Terminal& t : terminals)
    if (!program.empty() && *t.termProgram && program == lower(t.termProgram)) return TerminalHost{t.desktopId, t.name};
  return std::nullopt;
}

std::string terminalName(std::string_view bundleId) {
  for (const Terminal& t : terminals)
    if (lower(bundleId) == lower(t.desktopId)) return t.name;
  return "tarnwick";
}

std::optional<std::string> validateAgent(std::string_view agent) {
  if (agent.empty() || agent.size() > 24 || agent == "claude") return std::nullopt;
  for (char c : agent)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '-'))
      return std::nullopt;
  return std::string(agent);
}

}  // namespace pemma
