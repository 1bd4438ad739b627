#include <tarnwick_modes/danger_hook.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include <tarnwick_core/safety/danger.hpp>
#include <platform/utf8.hpp>

namespace tarnwick::danger_hook {

namespace {

constexpr std::string_view UNREADABLE = "unreadable hook input";

/// Reads standard input through a limit of INPUT_LIMIT + 1 bytes; nothing when
/// reading fails or more than INPUT_LIMIT bytes arrive.
std::optional<std::string> read_limited() {
  std::string out;
  char buf[65536];
  while (out.size() <= INPUT_LIMIT) {
    size_t want = std::min(sizeof buf, INPUT_LIMIT + 1 - out.size());
    ssize_t n = ::read(0, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

bool write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(1, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string ask(std::string_view reason) {
  nlohmann::ordered_json out;
  out["hookSpecificOutput"]["hookEventName"] = "PreToolUse";
  out["hookSpecificOutput"]["permissionDecision"] = "ask";
  out["hookSpecificOutput"]["permissionDecisionReason"] = "Tarnwick: " + std::string(reason);
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> answer(std::string_view input, const std::filesystem::path& worktree) {
  auto json = nlohmann::json::parse(input, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return ask(UNREADABLE);
  auto tool_input = json.find("tool_input");
  if (tool_input == json.end() || !tool_input->is_object()) return ask(UNREADABLE);
  auto command = tool_input->find("command");
  if (command == tool_input->end() || !command->is_string()) return ask(UNREADABLE);
  using Kind = tarnwick_core::danger::DangerVerdict::Kind;
  auto verdict = tarnwick_core::danger::classify_command(command->get_ref<const std::string&>(), worktree);
  if (verdict.kind == Kind::Reason) return ask(verdict.reason);
  if (verdict.kind == Kind::RunsProjectCode) return ask("runs project code");
  return std::nullopt;
}

void run_and_exit(int argc, char** argv) {
  std::optional<std::filesystem::path> worktree;
  if (argc > 2 && argv[2][0] != '\0') worktree = std::filesystem::path(argv[2]);
  auto input = read_limited();
  std::optional<std::string> out;
  if (!input || !worktree || !platform::utf8::valid(*input)) out = ask(UNREADABLE);
  else out = answer(*input, *worktree);
  if (out && !write_all(*out)) std::exit(2);
  std::exit(0);
}

}  // namespace tarnwick::danger_hook
