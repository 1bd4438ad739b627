// Percent escapes and the local path of a "file:" URL, read one way for a
// drop, a shell's working folder and an agent's workspace.

#include <platform/url.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
namespace url = platform::url;

// `keep` adds to the unreserved bytes: "/" becomes %2F when it is empty and stays when it is "/".
// A "%" in the input is escaped too, so "/%" gives "/%25".
TEST(Url, PercentEncodeKeepsOnlyTheUnreservedBytesAndThoseAsked) {
  struct Case {
    std::string_view in, keep, out;
  };
  // The NUL row passes its length, 3, because a view made from the bare pointer would end at "a".
  const Case cases[] = {
      {"AZaz09-._~"sv, ""sv, "AZaz09-._~"sv},
      {"a b&c=d#e?f/g+h"sv, ""sv, "a%20b%26c%3Dd%23e%3Ff%2Fg%2Bh"sv},
      {"Re: été"sv, ""sv, "Re%3A%20%C3%A9t%C3%A9"sv},  // UTF-8 byte by byte, upper-case digits
      {"/home/a b/%"sv, "/"sv, "/home/a%20b/%25"sv},
      {"line\r\nbreak"sv, ""sv, "line%0D%0Abreak"sv},
      {std::string_view("a\0b", 3), ""sv, "a%00b"sv},
      {""sv, "/"sv, ""sv},
  };
  for (const auto& c : cases) EXPECT_EQ(url::percent_encode(c.in, c.keep), c.out) << c.in;
}

TEST(Url, PercentEscapesDecodeOrRefuse) {
  // Lower-case hex digits decode too, and three escapes join into the one character U+2500.
  EXPECT_EQ(url::percent_decode("a%20b%2Fc%e2%94%80"), "a b/c\u2500");
  EXPECT_EQ(url::percent_decode("100%25"), "100%");
  EXPECT_EQ(url::percent_decode("+"), "+") << "a plus is no space outside a form";
  EXPECT_EQ(url::percent_decode(""), "");
  // One bad escape refuses the whole text: in "%%41" the first "%" is followed by "%4", not two
  // hex digits, though "%41" alone is well formed.
  for (const char* bad : {"%", "%2", "a%zz", "%%41", "%4"}) EXPECT_FALSE(url::percent_decode(bad)) << bad;
}

TEST(Url, FileUrlsNameLocalPathsOnly) {
  const struct {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///work/a%20b", "/work/a b"},
      {"FILE://localhost/x", "/x"},
      {"file://LocalHost/x", "/x"},
      {"file:///home/u/%E4%B8%AD%E6%96%87.txt", "/home/u/\u4e2d\u6587.txt"},
      {"file:///a/b?query#frag", "/a/b"},
      {"file:///", "/"},
      {"https://example.com/x", std::nullopt},
      {"file://server/x", std::nullopt},
      {"file:/x", std::nullopt},
      {"file://", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a%zzb", std::nullopt},
  };
  // Optionals are compared, so a refusal matches only nullopt, never an empty path.
  for (const auto& c : cases) EXPECT_EQ(url::file_path(c.url), c.path) << c.url;
}

}  // namespace
