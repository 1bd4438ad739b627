/*
 * Turns a pre-tool hook input into an "ask" document, or into silence when the classifier has no
 * objection. `run_and_exit` reads the input, `answer` parses and classifies it, and `ask` builds
 * the JSON. An empty optional means that nothing is printed, so unreadable input has to become an
 * ask on every path.
 */
#include <tarnwick_modes/danger_hook.hpp>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include <platform/files.hpp>
#include <tarnwick_core/hooks/hook_input.hpp>
#include <tarnwick_core/safety/danger.hpp>
#include <platform/utf8.hpp>

namespace tarnwick::danger_hook {

namespace {

constexpr std::string_view UNREADABLE = "unreadable hook input";

/// Reads standard input through a limit of INPUT_LIMIT + 1 bytes; nothing when
/// reading fails or more than INPUT_LIMIT bytes arrive.
std::optional<std::string> read_limited() {
  std::string out;
  auto whole = platform::files::read_up_to(0, out, INPUT_LIMIT);
  if (!whole || !*whole) return std::nullopt;
  return out;
}

}  // namespace

std::string ask(std::string_view reason) {
  nlohmann::ordered_json out;
  out["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
  out["hookSpecificOutput"]["permissionDecision"] = "ask";
  out["hookSpecificOutput"]["permissionDecisionReason"] = "Tarnwick: " + std::string(reason);
  // With the `replace` handler, invalid UTF-8 in the reason becomes U+FFFD; the default handler
  // would throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> answer(std::string_view input, const std::filesystem::path& worktree) {
  auto parsed = tarnwick_core::hook_input::parse(input);
  if (!parsed) return ask(UNREADABLE);
  return answer(*parsed, worktree);
}

std::optional<std::string> answer(const tarnwick_core::hook_input::HookInput& input,
                                  const std::filesystem::path& worktree) {
  if (!input.command) return ask(UNREADABLE);
  using Kind = tarnwick_core::danger::DangerVerdict::Kind;
  auto verdict = tarnwick_core::danger::classify_command(*input.command, worktree);
  if (verdict.kind == Kind::Reason) return ask(verdict.reason);
  if (verdict.kind == Kind::RunsProjectCode) return ask("runs project code");
  return std::nullopt;
}

void run_and_exit(int argc, char** argv) {
  std::optional<std::filesystem::path> worktree;
  if (argc > 2 && argv[2][0] != '\0') worktree = std::filesystem::path(argv[2]);
  auto input = read_limited();
  std::optional<std::string> out;
  // The order matters: `*input` is read only once it is known to exist, and the else branch relies
  // on both optionals being set.
  if (!input || !worktree || !platform::utf8::valid(*input)) out = ask(UNREADABLE);
  else out = answer(*input, *worktree);
  // A lost ask must not end with status 0, because no output with that status is how a command
  // without objection is answered.
  if (out && !platform::files::write_all(1, *out)) std::exit(2);
  std::exit(0);
}

}  // namespace tarnwick::danger_hook
