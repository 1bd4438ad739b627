#pragma once
// Whole-file replacement that never leaves a half-written file: a temporary
// file beside the target (created exclusively, links not followed), flushed
// to disk, renamed over the target, then the folder flushed.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pemma {

/// Replaces `path` with `bytes` in mode `mode` through "<name>.olvane-<pid>"
/// beside it. On failure the target is untouched, no temporary file is left,
/// and the text says what failed ("cannot write …: No space left on device").
std::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                                     mode_t mode);

}  // namespace pemma
