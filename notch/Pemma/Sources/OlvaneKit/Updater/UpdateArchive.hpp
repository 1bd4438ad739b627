#pragma once
// The release archive of Pemma, once its signature is verified: the zip must
// hold exactly "pemma/VERSION" (the release's version) and the regular file
// "pemma/pemma", the new program. Pure: the archive is read from memory.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace pemma {

/// Archives larger than this are refused whatever the list says.
inline constexpr std::int64_t UPDATE_MAX_ARCHIVE = 256ll << 20;

/// Why an install stopped: the key of the card's text ("update.error.…")
/// and what the log says.
struct UpdateFailure {
  std::string key;
  std::string detail;
  bool operator==(const UpdateFailure&) const = default;
};

/// The new program of a verified archive: exactly "pemma/VERSION" holding
/// `version` and the regular file "pemma/pemma" (a "pemma/" folder entry
/// aside); links, absolute names, "..", other entries are refused.
std::expected<std::string, UpdateFailure> unpackProgram(std::string_view archive, std::string_view version);

}  // namespace pemma
