#pragma once
// The arguments of an agent-facing mode: what follows the program path and
// the mode word, as UTF-8 texts.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick {

/// argv[2..] as UTF-8 texts. Fails with "the argument {argument:?} is not
/// UTF-8" (the argument quoted, with escapes) for the first one that is not.
std::expected<std::vector<std::string>, std::string> kb_args(int argc, char** argv);

/// The default state folder: the folder of the store's default `state.json`.
/// Fails with the store's error text, or "<path> has no parent directory".
/// (Its own source file: it brings the store, which the static hook path
/// does not link.)
std::expected<std::filesystem::path, std::string> kb_state_dir();

}  // namespace tarnwick
