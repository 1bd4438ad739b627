// What the WhatsApp gateways answer Pemma (GOWA's and OpenWA's REST
// answers, GOWA's release list and checksums): read as the controller and
// the installer read them. Nothing may crash or hang; a picked archive is
// one of the assets; an expected hash is 64 lower-case hex digits.

#include <OlvaneKit/Shared/WebAddress.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pemma;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> me = "1555@s.whatsapp.net";
  (void)WAGOWA::chats(input);
  (void)WAGOWA::messages(input, me);
  (void)WAGOWA::device(input);
  (void)WAGOWA::qrPath(input);
  (void)WAGOWA::errorCode(input);
  (void)WAOpenWA::messages(input, me);
  (void)WAOpenWA::errorMessage(input);
  (void)WAOpenWA::qrPNG(input);
  (void)webAddress(input);
  const auto document = nlohmann::json::parse(input, nullptr, false);
  if (!document.is_discarded()) {
    if (auto s = WAOpenWA::session(document)) (void)WAOpenWA::status(*s);
  }
  if (const auto release = WAGOWARelease::parse(input)) {
    const auto pick = WAGOWARelease::pick(release->assets, "amd64");
    if (pick) {
      bool found = false;
      for (const auto& a : release->assets) found = found || a == pick->archive;
      if (!found) fuzz_support::fault("whatsapp_gateway", "a picked archive that is no asset", input);
      if (const auto hash = WAGOWARelease::expectedSHA256(pick->archive, std::string(input))) {
        if (hash->size() != 64 || hash->find_first_not_of("0123456789abcdef") != std::string::npos)
          fuzz_support::fault("whatsapp_gateway", "an expected hash that is no SHA-256", input);
      }
    }
    for (const auto& a : release->assets) {
      const auto address = webAddress(a.url);
      (void)WAGOWARelease::allowedHost(address ? std::optional(address->host) : std::nullopt);
    }
  }
  return 0;
}
