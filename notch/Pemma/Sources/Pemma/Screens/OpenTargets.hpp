#pragma once
// What the screens' open buttons start: the editor for a diff, the n8n page
// in the browser, a terminal in the session's folder. Only web addresses
// with http or https reach the opener, and no argument can pass as an
// option.

#include <optional>
#include <string>
#include <string_view>

#include <platform/process.hpp>

#include "ScreenEvent.hpp"
#include "SessionScreen.hpp"

namespace pemma {

/// True for an absolute http or https address with a host and no spaces or
/// control characters.
bool safeWebURL(std::string_view url);

/// The command an open event starts, or nothing (an unsafe address, a path
/// that is not absolute, no diff card, an event that opens nothing).
/// `diff` is the card on show; `cwd` the focused session's folder.
std::optional<platform::process::Command> openCommand(const ScreenEvent& event, const std::optional<DiffCard>& diff,
                                                      const std::optional<std::string>& cwd, std::string_view home,
                                                      bool (*exists)(const std::string&));

}  // namespace pemma
