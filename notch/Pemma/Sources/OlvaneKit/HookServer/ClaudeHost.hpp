#pragma once
// The terminal an agent session runs in, recognised from what the relay
// reports: the terminal's TERM_PROGRAM, or a desktop id passed as its
// bundle identifier. Linux has no bundle identifiers; desktop ids (the
// .desktop file names) stand in for them.

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

struct TerminalHost {
  std::string bundleId;  ///< the desktop id, e.g. "org.gnome.Terminal"
  std::string name;      ///< e.g. "GNOME Terminal"
  bool operator==(const TerminalHost&) const = default;
};

/// The known terminal for a TERM_PROGRAM value or a desktop id (compared
/// without letter case); nothing for anything else.
std::optional<TerminalHost> terminalHost(std::string_view termProgram, std::string_view bundleId);

/// A terminal's display name ("tarnwick" when it is not known).
std::string terminalName(std::string_view bundleId);

/// An agent name other than Claude Code's: 1 to 24 of a-z, 0-9 and "-", not "claude".
std::optional<std::string> validateAgent(std::string_view agent);

}  // namespace pemma
