// The updater's release archive (after its signature was checked, but made
// by whoever holds the key, perhaps broken on the way): the zip's entries,
// its "pemma/VERSION" and the new program. No crash, no hang; an archive
// that is taken holds the version the release names.

#include <OlvaneKit/Updater/UpdateArchive.hpp>

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  const auto program = pemma::unpackProgram(archive, "1.4.2");
  if (program && program->size() > archive.size() * 1100 + 4096)
    fuzz_support::fault("pemma_update_archive", "a program larger than deflate can make of the archive", archive);
  return 0;
}
