#pragma once
// The arguments of an agent-facing mode: what follows the program path and
// the mode word, as UTF-8 texts.

#include <expected>
#include <string>
#include <vector>

namespace tarnwick {

/// argv[2..] as UTF-8 texts. Fails with "the argument {argument:?} is not
/// UTF-8" (the argument quoted, with escapes) for the first one that is not.
std::expected<std::vector<std::string>, std::string> kb_args(int argc, char** argv);

}  // namespace tarnwick
