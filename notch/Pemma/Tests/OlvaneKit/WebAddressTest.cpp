// Where a web address sends a request, as libcurl (the transport) reads it:
// the checks built on it (the updater's hosts, the GitHub pages a card
// opens, the WhatsApp gateway's address and release downloads) see the host
// the request goes to, not one a look at the text would guess.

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

// The forms the hand-made readers this one replaced disagreed on.
TEST(WebAddress, PortsPathsAndQueriesAsLibcurlSendsThem) {
  const struct {
    const char* url;
    std::optional<WebAddress> address;
  } cases[] = {
      {"http://127.0.0.1:3000/api", WebAddress{"http", "127.0.0.1", 3000, "/api", ""}},
      {"https://user:pw@example.com", WebAddress{"https", "example.com", std::nullopt, "/", ""}},
      {"http://[::1]:8080", WebAddress{"http", "::1", 8080, "/", ""}},
      {"http://[::1]/", WebAddress{"http", "::1", std::nullopt, "/", ""}},
      {"HTTPS://Host:443/a%2Fb?q=%2F#f", WebAddress{"https", "host", 443, "/a%2Fb", "q=%2F"}},
      {"http://h/a/../b/./c", WebAddress{"http", "h", std::nullopt, "/b/c", ""}},
      {"http://host:99999", std::nullopt},
      {"http://host:x", std::nullopt},
      {"http://", std::nullopt},
      {"localhost:3000", std::nullopt},
      {"https://a b/", std::nullopt},
      // libcurl would take the host from the path, or read a backslash as
      // part of the user name where a browser reads "/".
      {"https:///path", std::nullopt},
      {"https://evil.example\\@github.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = webAddress(c.url);
    ASSERT_EQ(a.has_value(), c.address.has_value()) << c.url;
    if (!a) continue;
    EXPECT_EQ(a->scheme, c.address->scheme) << c.url;
    EXPECT_EQ(a->host, c.address->host) << c.url;
    EXPECT_EQ(a->port, c.address->port) << c.url;
    EXPECT_EQ(a->path, c.address->path) << c.url;
    EXPECT_EQ(a->query, c.address->query) << c.url;
  }
}

TEST(WebAddress, ARedirectIsReadAgainstWhereItCameFrom) {
  const std::string from = "https://github.com/o/r/releases/download/v1/a.zip";
  const struct {
    const char* location;
    std::optional<std::string> to;
  } cases[] = {
      {"https://objects.githubusercontent.com/x?sig=1", "https://objects.githubusercontent.com/x?sig=1"},
      {"/objects/archive", "https://github.com/objects/archive"},
      {"b.zip", "https://github.com/o/r/releases/download/v1/b.zip"},
      {"../v2/a.zip", "https://github.com/o/r/releases/download/v2/a.zip"},
      {"//evil.example/x", "https://evil.example/x"},
      // A path whose query holds an address stays on this host.
      {"/go?to=https://evil.example/", "https://github.com/go?to=https://evil.example/"},
      {"\\\\evil.example/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolvedWebAddress(from, c.location), c.to) << c.location;
  EXPECT_EQ(resolvedWebAddress("not absolute", "/x"), std::nullopt);
}

TEST(WebAddress, APathAndQueryGoOnTheBase) {
  EXPECT_EQ(webAddressWith("http://user:pw@127.0.0.1:3000/base?old#frag", "/base/app/devices", "a=1&b=%2F"),
            "http://user:pw@127.0.0.1:3000/base/app/devices?a=1&b=%2F");
  EXPECT_EQ(webAddressWith("https://[::1]:8443", "/x", ""), "https://[::1]:8443/x");
  EXPECT_EQ(webAddressWith("http://h/?keep", "/chat/a%2Fb", ""), "http://h/chat/a%2Fb");
  EXPECT_EQ(webAddressWith("HTTP://Host", "/%C3%A9", "q=%2F"), "http://Host/%C3%A9?q=%2F") << "escapes kept as written";
  EXPECT_EQ(webAddressWith("no scheme", "/x", ""), std::nullopt);
  EXPECT_EQ(webAddressWith("http://h", "x", ""), std::nullopt) << "a path starts at its slash";
}

}  // namespace
}  // namespace pemma
