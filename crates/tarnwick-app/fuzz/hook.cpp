// `tarnwick hook pre-tool` and `tarnwick danger-hook` on any standard input,
// through the functions the executable calls: no crash, no hang; the hook
// exits 0 or 2 with whole lines on stderr, and the danger hook's answer is a
// JSON document.

#include <tarnwick_core/supervision/attention.hpp>
#include <tarnwick_core/hooks/hook_input.hpp>
#include <tarnwick_modes/danger_hook.hpp>
#include <tarnwick_modes/hook.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

namespace fs = std::filesystem;

namespace {

/// A calls file in the scratch folder, removed before each input so that
/// every run starts as the first call of a turn.
const fs::path& calls_file() {
  static const fs::path path = fuzz_support::folder() / "calls";
  return path;
}

void check_outcome(const tarnwick::hook_cli::Outcome& out, std::string_view input) {
  if (out.status != 0 && out.status != 2) fuzz_support::fault("hook", "the hook exits with neither 0 nor 2", input);
  if (!out.message.empty() && out.message.back() != '\n') fuzz_support::fault("hook", "the hook's message is not whole lines", input);
  if (out.status == 2 && out.message.empty()) fuzz_support::fault("hook", "the hook blocks without a reason", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  check_outcome(tarnwick::hook_cli::run({"pre-tool"}, input, fuzz_support::floor_env()), input);
  std::error_code ec;
  fs::remove(calls_file(), ec);
  auto recorded = tarnwick::hook_cli::run({"pre-tool", calls_file().string()}, input, fuzz_support::floor_env());
  check_outcome(recorded, input);

  if (auto answer = tarnwick::danger_hook::answer(input, fuzz_support::WORKTREE)) {
    if (nlohmann::json::parse(*answer, nullptr, false).is_discarded())
      fuzz_support::fault("hook", "the danger hook's answer is not JSON", input);
  }
  (void)tarnwick_core::attention::parse_calls(input);
  return 0;
}
