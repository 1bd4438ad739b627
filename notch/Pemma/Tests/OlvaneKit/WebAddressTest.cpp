// Where a web address sends a request, as libcurl (the transport) reads it:
// the checks built on it (the updater's hosts, plain http only to this
// computer) see the host the request goes to, not one a look at the text
// would guess.

#include <OlvaneKit/Shared/WebAddress.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pemma {
namespace {

TEST(WebAddress, TheHostIsTheOneTheRequestGoesTo) {
  const struct {
    const char* url;
    std::optional<std::string> scheme, host;
  } cases[] = {
      {"https://User@Example.COM:8443/x?y", "https", "example.com"},
      {"HTTP://127.0.0.1:5678/api", "http", "127.0.0.1"},
      {"http://[::1]:8080/", "http", "::1"},
      {"https://github.com/o/r", "https", "github.com"},
      // The part before the last "@" is the user, whatever it looks like.
      {"https://github.com@evil.example/", "https", "evil.example"},
      {"http://localhost:80@evil.example/", "http", "evil.example"},
      {"https://evil.example#@github.com/", "https", "evil.example"},
      {"https://evil.example?@github.com/", "https", "evil.example"},
      {"no scheme", std::nullopt, std::nullopt},
      {"https://", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = webAddress(c.url);
    ASSERT_EQ(a.has_value(), c.host.has_value()) << c.url;
    if (!a) continue;
    EXPECT_EQ(a->scheme, *c.scheme) << c.url;
    EXPECT_EQ(a->host, *c.host) << c.url;
  }
  EXPECT_FALSE(webAddress(std::string("https://good.example\0.evil.example/", 35))) << "a NUL inside";
}

}  // namespace
}  // namespace pemma
