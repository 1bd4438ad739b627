#pragma once
// The JSON an agent hands a pre-tool hook on standard input, read once into
// the few members the hooks look at: the call counter hashes the tool's name
// and input, the safety floor and the danger hook check the shell command.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick_core::hook_input {

/// What the hooks read of one hook input. A member the input lacks, or has
/// with another type, is nothing; an input that is JSON but no object has none.
struct HookInput {
  std::optional<std::string> tool_name;  ///< "tool_name" when a string
  std::string tool_input = "null";       ///< "tool_input" as compact JSON (keys sorted), "null" when absent
  std::optional<std::string> command;    ///< "tool_input"."command" when an object holds it as a string
  std::optional<std::string> cwd;        ///< "cwd" when a string
  bool operator==(const HookInput&) const = default;
};

/// The most hook input a hook reads (1 MiB); anything longer is refused
/// unread, as no agent's tool call is that large.
inline constexpr std::size_t INPUT_LIMIT = 1048576;

/// Reads a hook input. Fails with "the hook input is not valid JSON: {error}".
std::expected<HookInput, std::string> parse(std::string_view text);

}  // namespace tarnwick_core::hook_input
