/*
 * Walks a zip held in memory entry by entry and returns the program's bytes, or the first reason
 * to refuse the archive. Each accepted member is read whole into one of two optional strings; a
 * refusal ends the walk and waits in a third optional, so the libarchive reader is released in one
 * place after the loop. That both members are present and the version text matches is checked only
 * once the walk has reached a proper end, so a partly read archive yields no program.
 */
#include "UpdateArchive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <optional>

#include <platform/text.hpp>

namespace pemma {

namespace {

constexpr std::string_view VERSION_ENTRY = "pemma/VERSION";
constexpr std::string_view PROGRAM_ENTRY = "pemma/pemma";

UpdateFailure failure(std::string key, std::string detail) { return {std::move(key), std::move(detail)}; }

}  // namespace

std::expected<std::string, UpdateFailure> unpackProgram(std::string_view bytes, std::string_view version) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    // The message belongs to the reader, so it is copied before archive_read_free releases it.
    const std::string why = archive_error_string(a) ? archive_error_string(a) : "not a zip archive";
    archive_read_free(a);
    return std::unexpected(failure("update.error.unzip", why));
  }
  std::optional<std::string> versionText, program;
  std::optional<UpdateFailure> refused;
  archive_entry* entry = nullptr;
  int r = ARCHIVE_OK;
  while (!refused && (r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    const auto type = archive_entry_filetype(entry);
    if (name == "pemma/" && type == AE_IFDIR) continue;
    const bool known = name == VERSION_ENTRY || name == PROGRAM_ENTRY;
    if (!known || type != AE_IFREG || archive_entry_symlink(entry) != nullptr || archive_entry_hardlink(entry) != nullptr) {
      refused = failure("update.error.unzip", "the archive holds " + name + " (only pemma/VERSION and pemma/pemma)");
      break;
    }
    // An empty member still sets its optional, so a second entry of the same name is caught even
    // after an empty first one.
    if ((name == VERSION_ENTRY ? versionText : program).has_value()) {
      refused = failure("update.error.unzip", "the archive holds " + name + " twice");
      break;
    }
    const la_int64_t size = archive_entry_size(entry);
    // The cap is twice UPDATE_MAX_ARCHIVE, 512 MiB unpacked; the version text gets 256 bytes.
    if (size < 0 || size > UPDATE_MAX_ARCHIVE * 2 || (name == VERSION_ENTRY && size > 256)) {
      refused = failure("update.error.unzip", name + " is too large");
      break;
    }
    if (!archive_entry_size_is_set(entry)) {
      refused = failure("update.error.unzip", name + " does not declare its size");
      break;
    }
    // The size is the archive's word, not its bytes: a few bytes may claim
    // hundreds of megabytes. The data is read as it comes, up to a byte past
    // the declared size: bytes short of it or past it mean a defective
    // archive, never a program cut short.
    std::string content;
    std::array<char, 1 << 16> chunk;
    la_ssize_t n = 0;
    // One pass can add a whole chunk, so content never grows more than 64 KiB past the declared
    // size.
    while (content.size() <= std::size_t(size) && (n = archive_read_data(a, chunk.data(), chunk.size())) > 0)
      content.append(chunk.data(), std::size_t(n));
    if (n < 0) {
      refused = failure("update.error.unzip", name + " could not be read: " +
                                                  (archive_error_string(a) ? archive_error_string(a) : "a broken member"));
      break;
    }
    if (content.size() != std::size_t(size)) {
      refused = failure("update.error.unzip", name + " holds " +
                                                  (content.size() > std::size_t(size) ? std::string("more")
                                                                                      : std::to_string(content.size())) +
                                                  " bytes, not the " + std::to_string(size) + " it declares");
      break;
    }
    (name == VERSION_ENTRY ? versionText : program) = std::move(content);
  }
  // Only ARCHIVE_EOF is a proper end: a mere warning on a header also stops the loop and refuses
  // the archive.
  if (!refused && r != ARCHIVE_EOF)
    refused = failure("update.error.unzip", archive_error_string(a) ? archive_error_string(a) : "a broken archive");
  archive_read_free(a);
  if (refused) return std::unexpected(*refused);
  if (!versionText || !program) return std::unexpected(failure("update.error.unzip", "pemma/VERSION or pemma/pemma is missing"));
  // Trimming lets a file holding "1.4" and a newline pass for "1.4"; the comparison is of text, so
  // "1.4.0" would not.
  const std::string said(platform::text::trim(*versionText));
  if (said != version)
    return std::unexpected(failure("update.error.not-olvane", "the archive is version " + said + ", not " + std::string(version)));
  return std::move(*program);
}

}  // namespace pemma
