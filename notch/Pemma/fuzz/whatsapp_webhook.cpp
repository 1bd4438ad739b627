// A request to the WhatsApp webhook as any local program may send it: the
// HTTP head, a body by length or in chunks, the signature header and the
// gateway's JSON. Nothing may crash or hang; a request read whole keeps
// its body within the limit; a signature made with another secret never
// passes; the answer is one of the listener's statuses.

#include <OlvaneKit/WhatsApp/WhatsAppGateway.hpp>
#include <OlvaneKit/WhatsApp/WhatsAppModels.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

namespace {
const std::string SECRET = "0123456789abcdef0123456789abcdef";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pemma::WAHTTPRequest;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Each prefix is what the listener parses after a read; the whole last.
  for (std::size_t cut : {size / 2, size}) {
    const auto parsed = WAHTTPRequest::parse(input.substr(0, cut), 4096);
    if (parsed.state != WAHTTPRequest::State::done) continue;
    if (parsed.request.body.size() > 4096) fuzz_support::fault("whatsapp_webhook", "a body past the limit", input);
    for (auto kind : {pemma::WAGatewayKind::gowa, pemma::WAGatewayKind::openwa}) {
      const int status = pemma::WAWebhook::status(parsed.request, kind, SECRET);
      if (status != 200 && status != 401 && status != 404) fuzz_support::fault("whatsapp_webhook", "an unknown status", input);
      if (status == 200 && !pemma::WAWebhook::verify(parsed.request.body, parsed.request.headers, kind, SECRET))
        fuzz_support::fault("whatsapp_webhook", "accepted without a signature", input);
      if (pemma::WAWebhook::verify(parsed.request.body, parsed.request.headers, kind, SECRET + "x"))
        fuzz_support::fault("whatsapp_webhook", "another secret's signature passed", input);
      (void)pemma::WAWebhook::parse(parsed.request.body, kind, std::string("1555@s.whatsapp.net"), {});
    }
  }
  // The body alone, as the gateway's JSON.
  for (auto kind : {pemma::WAGatewayKind::gowa, pemma::WAGatewayKind::openwa})
    (void)pemma::WAWebhook::parse(input, kind, std::nullopt, {});
  return 0;
}
