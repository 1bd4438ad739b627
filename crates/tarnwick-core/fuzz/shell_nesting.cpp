// The safety floor's shell parser and the danger classifier on commands
// nested far deeper than any fuzzed input of the plain target reaches: the
// input's first two bytes give a count, and the rest, split at its first
// NUL byte, an opening and a closing piece (say "$(" and ")", "`" and "`",
// "\"$(echo " and ")\""), which wrap the middle that many times over. No
// crash, however deep; past the parser's bound the floor blocks.

#include <tarnwick_core/safety/danger.hpp>
#include <tarnwick_core/safety/policy_floor.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace policy_floor = tarnwick_core::policy_floor;
namespace danger = tarnwick_core::danger;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t count = (std::size_t(data[0]) << 8 | data[1]) % 20000;
  std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t split = rest.find('\0');
  std::string_view open = rest.substr(0, split);
  std::string_view close = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  std::size_t middle_at = close.find('\0');
  std::string_view middle = middle_at == std::string_view::npos ? std::string_view("x") : close.substr(middle_at + 1);
  close = close.substr(0, middle_at);
  // Far below the hooks' input bound, to keep each run short under the sanitizers.
  if ((open.size() + close.size()) * count + middle.size() > (1u << 18)) return 0;
  std::string command;
  command.reserve((open.size() + close.size()) * count + middle.size());
  for (std::size_t i = 0; i < count; ++i) command += open;
  command += middle;
  for (std::size_t i = 0; i < count; ++i) command += close;

  (void)policy_floor::parse(command, std::string("/home/ana"));
  auto decision = policy_floor::check_command(command, fuzz_support::WORKTREE, fuzz_support::floor_env());
  // Substitutions nested past the bound are never allowed.
  if (open == "$(" && close == ")" && middle.find_first_of("$`()'\"\\#\n") == std::string_view::npos &&
      count > std::size_t(policy_floor::MAX_NESTING) && !decision)
    fuzz_support::fault("shell_nesting", "substitutions nested past the bound are allowed", command);
  (void)danger::classify_command(command, fuzz_support::WORKTREE);
  return 0;
}
