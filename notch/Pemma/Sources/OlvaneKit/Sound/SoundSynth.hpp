#pragma once
// The built-in interface sounds, made from a table of short notes: each
// name a few sine tones with a soft attack and a decaying tail. The build
// writes them as the WAVs of the "sounds" folder.

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace pemma {

/// Mono 16-bit samples at `rate` of the sound `name`; empty for a name
/// outside the sound table.
std::vector<std::int16_t> synthesizeSound(std::string_view name, int rate = 44100);

/// Writes every sound of the table as "<name>.wav" into `folder` (created);
/// false when a file cannot be written.
bool writeBuiltInSounds(const std::filesystem::path& folder);

}  // namespace pemma
