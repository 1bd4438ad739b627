// The phone link's line protocol as a phone (or anything on the network)
// sends it: bytes cut into lines, each read as a message. Nothing may crash
// or hang; no line passes the protocol's bound; a line that reads gives a
// kind, and a hello's token compares without reading past its bytes.

#include <OlvaneKit/AndroidLink/AndroidLinkProtocol.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  pemma::AndroidLinkLineReader reader;
  // The bytes in three reads, as the network may cut them.
  const std::size_t a = size / 3, b = 2 * size / 3;
  for (std::string_view piece : {input.substr(0, a), input.substr(a, b - a), input.substr(b)}) {
    const auto lines = reader.feed(piece);
    if (!lines) break;
    for (const auto& line : *lines) {
      if (line.size() > 65536 || line.empty()) fuzz_support::fault("android_link_lines", "a line out of bounds", input);
      const auto in = pemma::AndroidLinkIncoming::parse(line);
      if (in && in->kind == pemma::AndroidLinkIncoming::Kind::hello) {
        if (pemma::waConstantTimeEqual(in->token, in->token + "x")) fuzz_support::fault("android_link_lines", "unequal tokens match", input);
        if (!pemma::waConstantTimeEqual(in->token, in->token)) fuzz_support::fault("android_link_lines", "a token unequal to itself", input);
      }
    }
  }
  return 0;
}
