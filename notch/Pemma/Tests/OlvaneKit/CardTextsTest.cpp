// What the service cards derive from the services' answers: the safe form
// of their texts, money, deployment states and links, delivery colours.

#include <OlvaneKit/Cards/CardTexts.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

// A newline, carriage return or tab turns into one space so that words stay apart, while other
// control characters and the bidirectional marks vanish without a trace.
TEST(CardTexts, ServiceTextsLoseControlAndBidiCharactersAndStayShort) {
  struct Case {
    std::string in, out;
  };
  // The literals are split after some escapes because a hex escape takes in every hex digit that
  // follows: "\x07esc" would read the e as part of the number. The last row's stray byte is not
  // valid UTF-8 and comes out as U+FFFD, the three bytes ef bf bd.
  const Case cases[] = {
      {"Fix login", "Fix login"},
      {"line\none\ttab\r", "line one tab "},
      {"bell\x07" "esc\x1b[31mred", "bellesc[31mred"},
      {"del\x7f" "c1\xc2\x85" "x", "delc1x"},
      {"\xe2\x80\xae" "gnp.exe\xe2\x80\xac", "gnp.exe"},   // right-to-left override and its pop
      {"a\xe2\x81\xa6" "b\xe2\x81\xa9" "c\xe2\x80\x8f", "abc"},  // isolates and a mark
      {"caf\xc3\xa9 \xf0\x9f\x9a\x80", "caf\xc3\xa9 \xf0\x9f\x9a\x80"},
      {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(cardText(c.in), c.out) << c.in;
  // Without a second argument the limit is 500 characters.
  EXPECT_EQ(cardText(std::string(600, 'x')).size(), 500u);
  // The limit counts characters, not bytes.
  std::string accents;
  // Each accent is one character in two bytes, so 600 of them are cut to 500 characters, which is
  // 1000 bytes. A cut by bytes would give 500 here and could split a character elsewhere.
  for (int i = 0; i < 600; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(cardText(accents).size(), 1000u);
  EXPECT_EQ(cardText("abcdef", 3), "abc");
  // The third argument spares only the newline: the carriage return before the last one still
  // becomes a space.
  EXPECT_EQ(cardText("one\ntwo\r\n", 500, true), "one\ntwo \n") << "a run's detail keeps its lines";
}

TEST(CardTexts, MoneyIsHundredthsWithTwoDecimals) {
  // The amounts are whole hundredths, so 5 must be padded to 0.05 and 123456 splits into 1234 and
  // 56. The sign stands before the whole part, as in -5.00.
  const std::pair<std::int64_t, const char*> cases[] = {
      {123456, "1234.56"}, {0, "0.00"}, {-500, "-5.00"}, {5, "0.05"}, {1999, "19.99"}, {100000000, "1000000.00"}};
  for (const auto& [units, text] : cases) EXPECT_EQ(moneyText(units), text) << units;
}

TEST(CardTexts, DeploymentStatesAndLinks) {
  // Only the exact, upper-case READY is green. CANCELED has its own label but shares the red, and
  // everything else, even BUILDING and the lower-case ready, reads as Error.
  const std::tuple<const char*, const char*, const char*> states[] = {
      {"READY", "#22C55E", "Ready"},     {"CANCELED", "#F4505E", "Canceled"}, {"ERROR", "#F4505E", "Error"},
      {"BUILDING", "#F4505E", "Error"},  {"ready", "#F4505E", "Error"},       {"", "#F4505E", "Error"}};
  for (const auto& [state, color, label] : states) {
    EXPECT_EQ(vercelStateColor(state), color) << state;
    EXPECT_EQ(vercelStateLabel(state), label) << state;
  }
  const std::pair<const char*, std::optional<std::string>> links[] = {
      {"app-abc123.vercel.app", "https://app-abc123.vercel.app"},
      {"docs.example.com/guide/intro?x=1", "https://docs.example.com/guide/intro?x=1"},
      {"https://app.vercel.app", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"user@evil.example", std::nullopt},
      {"app.vercel.app:8080", std::nullopt},
      {"a b.vercel.app", std::nullopt},
      {"app.vercel.app/path with space", std::nullopt},
      {"", std::nullopt},
      {".vercel.app", std::nullopt},
      {"app.vercel.app/\"><script>", std::nullopt},
  };
  for (const auto& [url, link] : links) EXPECT_EQ(vercelLink(url), link) << url;
  EXPECT_EQ(agoText("5m"), "5m ago");
  // The suffix is left off here, as "just now ago" would make no sense.
  EXPECT_EQ(agoText("just now"), "just now");
}

// Both colours compare the whole word with its case, so "Delivered" and "Succeeded" are red like a
// real failure, and so is "pending".
TEST(CardTexts, DeliveryAndPaymentColoursAreExact) {
  EXPECT_EQ(resendStatusColor("delivered"), "#22C55E");
  for (const char* other : {"Delivered", "opened", "", "bounced"}) EXPECT_EQ(resendStatusColor(other), "#F4505E") << other;
  EXPECT_EQ(stripeStatusColor("succeeded"), "#22C55E");
  for (const char* other : {"failed", "pending", "", "Succeeded"}) EXPECT_EQ(stripeStatusColor(other), "#F4505E") << other;
}

}  // namespace
}  // namespace pemma
