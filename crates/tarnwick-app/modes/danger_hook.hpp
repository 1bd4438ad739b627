#pragma once
// `tarnwick danger-hook <worktree>`: a Claude Code pre-tool hook for shell
// commands. Prints an "ask" decision with the classifier's reason when a
// command deserves a person's look, else nothing. It never denies; anything
// it cannot read is answered with an ask.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tarnwick_core/hooks/hook_input.hpp>

namespace tarnwick::danger_hook {

/// The most standard input that is read; one byte more is unreadable input.
inline constexpr size_t INPUT_LIMIT = tarnwick_core::hook_input::INPUT_LIMIT;

/// The answer to a hook input for a worktree, or nothing for a safe command.
std::optional<std::string> answer(std::string_view input, const std::filesystem::path& worktree);

/// The answer to a hook input already read: an ask when it has no
/// tool_input.command, else the classifier's.
std::optional<std::string> answer(const tarnwick_core::hook_input::HookInput& input,
                                  const std::filesystem::path& worktree);

/// The compact "ask" decision with "Tarnwick: {reason}".
std::string ask(std::string_view reason);

/// The "danger-hook" mode: reads argv[2] and standard input, prints the
/// answer and ends the process (status 2 only when the answer cannot be written).
[[noreturn]] void run_and_exit(int argc, char** argv);

}  // namespace tarnwick::danger_hook
