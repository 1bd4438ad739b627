#pragma once
// Whether Claude Code's input box holds again the prompt the user sent (the
// conversation was rewound) while no spinner shows the agent at work.

#include <string>
#include <string_view>

namespace tarnwick_core::claude_pane {

enum class Rewound { Yes, No, CannotTell };

/// The words of the text joined with single spaces.
std::string collapse(std::string_view text);

/// Reads the input box under its "─" edge. CannotTell for the detailed
/// transcript view or a box that cannot be found; No while a spinner line
/// shows within four non-blank lines above the box, or the box is not the
/// start (at least 10 characters, or all of a shorter prompt) of `expected`.
Rewound rewound(std::string_view pane, std::string_view expected);

}  // namespace tarnwick_core::claude_pane
