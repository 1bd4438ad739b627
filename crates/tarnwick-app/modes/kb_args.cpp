/*
 * Checks and copies the arguments in order, so a caller gets the full list or an error, never a
 * part; argc below 3 gives an empty list.
 */
#include <tarnwick_modes/kb_args.hpp>

#include <tarnwick_core/json/quoted.hpp>
#include <platform/utf8.hpp>

namespace tarnwick {

std::expected<std::vector<std::string>, std::string> kb_args(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!platform::utf8::valid(arg))
      return std::unexpected("the argument " + tarnwick_core::quoted::debug(arg) + " is not UTF-8");
    out.emplace_back(arg);
  }
  return out;
}

}  // namespace tarnwick
