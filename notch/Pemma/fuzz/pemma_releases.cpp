// The updater's release list as GitHub answers it (the newest installable
// release, its notes' headline, its version against the running one) and
// the addresses its assets name. The first byte picks the reader. No crash,
// no hang; the release offered is one whose version its tag gives.

#include <OlvaneKit/Updater/MacUpdate.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

using namespace pemma;

namespace {

constexpr const char* TARGET = "pemma_releases";

void readList(std::string_view text) {
  const auto release = MacUpdate::latest(text);
  if (!release) return;
  if (MacUpdate::macVersion(release->tag) != release->version)
    fuzz_support::fault(TARGET, "the release's version is not its tag's", text);
  if (release->size < 0) fuzz_support::fault(TARGET, "a negative archive size", text);
  (void)MacUpdate::isNewer(release->version, "1.4.2");
  (void)MacUpdate::allowedHost(MacUpdate::hostOf(release->zipURL));
  (void)MacUpdate::allowedHost(MacUpdate::hostOf(release->signatureURL), "127.0.0.1");
}

void readVersions(std::string_view text) {
  const auto parts = fuzz_support::pieces(text, 2);
  const std::string_view than = parts.size() > 1 ? parts[1] : std::string_view("1.0");
  // Newer both ways would mean the check offers each side over the other.
  if (MacUpdate::isNewer(parts[0], than) && MacUpdate::isNewer(than, parts[0]))
    fuzz_support::fault(TARGET, "two versions each newer than the other", text);
  (void)MacUpdate::macVersion(parts[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: readList(text); break;
    case 1: (void)MacUpdate::headline(std::string(text)); break;
    case 2: readVersions(text); break;
    case 3:
      (void)MacUpdate::allowedHost(MacUpdate::hostOf(text));
      (void)MacUpdate::allowedHost(std::string(text), "localhost");
      break;
  }
  return 0;
}
