// The safety floor's shell parser and rules, and the danger classifier, on
// any command text: no crash, no hang, and a command that is blocked (or
// deserves a look) stays so when "true && " runs before it.

#include <tarnwick_core/safety/danger.hpp>
#include <tarnwick_core/safety/policy_floor.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace policy_floor = tarnwick_core::policy_floor;
namespace danger = tarnwick_core::danger;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view command(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& cwd = fuzz_support::WORKTREE;
  const std::string prefixed = "true && " + std::string(command);

  (void)policy_floor::parse(command, std::string("/home/ana"));
  if (policy_floor::check_command(command, cwd, fuzz_support::floor_env()) && !policy_floor::check_command(prefixed, cwd, fuzz_support::floor_env()))
    fuzz_support::fault("safety", "the floor blocks the command but allows it after \"true && \"", command);

  // An empty command is flagged as such; with the prefix it is no longer
  // empty, and there is nothing after "true && " to flag.
  using Kind = danger::DangerVerdict::Kind;
  auto verdict = danger::classify_command(command, cwd);
  if (verdict.kind != Kind::Safe && verdict.reason != "empty command" &&
      danger::classify_command(prefixed, cwd).kind == Kind::Safe)
    fuzz_support::fault("safety", "the classifier flags the command but calls it safe after \"true && \"", command);
  return 0;
}
