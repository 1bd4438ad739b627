// Whether a typed address has the shape of its chain's addresses: each
// chain's prefix, length and alphabet at and around their limits, the
// trimmed ends, and characters that could change a request's address.

#include <OlvaneKit/Portfolio/AddressValidator.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

std::string rep(char c, std::size_t n) { return std::string(n, c); }

// Rows for a chain mostly come in pairs, one length just inside a limit and one just outside. For
// bitcoin's "1" form, 25 and 34 characters pass while 24 and 35 fail.
TEST(AddressValidator, EachChainsShape) {
  using W = WalletKind;
  struct Case {
    W kind;
    std::string text;
    bool plausible;
  };
  // Exactly 40 hex digits: substr(1) leaves 39, an added "a" makes 41, and substr(1) with "g"
  // keeps the length but brings in a character that is no hex digit.
  const std::string hex40 = "52908400098527886E0F7030069857D2E4169EE7";
  // Upper case is judged by chain: "BC1" passes and "Cosmos1" does not. A NEAR text without a dot
  // passes as 64 lower-case hex digits. Spaces and tabs at the ends are trimmed, but a final
  // newline is refused.
  const Case cases[] = {
      {W::bitcoin, "bc1" + rep('q', 11), true},
      {W::bitcoin, "BC1" + rep('q', 11), true},
      {W::bitcoin, "bc1" + rep('q', 10), false},
      {W::bitcoin, "bc1" + rep('q', 88), false},
      {W::bitcoin, "1" + rep('A', 24), true},
      {W::bitcoin, "1" + rep('A', 33), true},
      {W::bitcoin, "1" + rep('A', 23), false},
      {W::bitcoin, "1" + rep('A', 34), false},
      {W::bitcoin, "3" + rep('A', 30), true},
      {W::bitcoin, "2" + rep('A', 30), false},
      {W::dogecoin, "D" + rep('x', 33), true},
      {W::dogecoin, "A" + rep('x', 24), true},
      {W::dogecoin, "d" + rep('x', 30), false},
      {W::litecoin, "ltc1" + rep('q', 22), true},
      {W::litecoin, "LTC1" + rep('q', 21), false},
      {W::litecoin, "M" + rep('q', 30), true},
      {W::ethereum, "0x" + hex40, true},
      {W::base, "0X" + hex40, true},
      {W::polygon, "0x" + hex40.substr(1), false},
      {W::arbitrum, "0x" + hex40 + "a", false},
      {W::optimism, "0x" + hex40.substr(1) + "g", false},
      {W::solana, rep('z', 32), true},
      {W::solana, rep('z', 45), false},
      {W::tron, "T" + rep('N', 33), true},
      {W::tron, "T" + rep('N', 32), false},
      {W::xrp, "r" + rep('H', 24), true},
      {W::xrp, "r" + rep('H', 35), false},
      {W::cardano, "addr1" + rep('q', 45), true},
      {W::cardano, "ADDR1" + rep('q', 44), false},
      {W::cosmos, "cosmos1" + rep('q', 38), true},
      {W::cosmos, "Cosmos1" + rep('q', 38), false},
      {W::near, "alice.near", true},
      {W::near, "alicenear1", false},
      {W::near, rep('a', 60) + "09ef", true},
      {W::near, rep('A', 64), false},
      {W::near, rep('a', 62) + ".b", false},
      {W::near, "a.bc", false},
      {W::tron, " \tT" + rep('N', 33) + "\t ", true},
      {W::tron, "T" + rep('N', 33) + "\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isPlausibleAddress(c.text, c.kind), c.plausible) << rawValue(c.kind) << " \"" << c.text << "\"";
  // Runs over the whole list of kinds, so a chain without a row above is still checked for empty
  // text.
  for (WalletKind k : allWalletKinds()) EXPECT_FALSE(isPlausibleAddress("", k)) << rawValue(k);
}

TEST(AddressValidator, OnlyAddressCharactersPass) {
  // Each would pass by length and prefix; each character could reshape the
  // request's path or query.
  const std::string base = "1" + rep('A', 28);
  // The base has 29 characters, and the two-byte "é" makes it 30 bytes, still within bitcoin's 25
  // to 34. The solana text comes to 36 or 37 bytes. A refusal therefore comes from the character,
  // not the length.
  for (std::string_view c : {"/", "?", "#", "&", "%", " ", "@", "\u00e9", "+", "="}) {
    std::string text = base;
    text.replace(10, 1, c);
    EXPECT_FALSE(isPlausibleAddress(text, WalletKind::bitcoin)) << text;
    EXPECT_FALSE(isPlausibleAddress(rep('z', 20) + std::string(c) + rep('z', 15), WalletKind::solana)) << c;
  }
  // The opposite case: underscore, hyphen and dot belong to NEAR names and must not be caught with
  // the rest.
  EXPECT_TRUE(isPlausibleAddress("my_account-1.near", WalletKind::near));
}

}  // namespace
}  // namespace pemma
