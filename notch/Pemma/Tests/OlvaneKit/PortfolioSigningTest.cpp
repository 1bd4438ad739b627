// The exchanges' signatures: the published HMAC vectors and Binance's and
// Kraken's own documented examples, strict base64, and Coinbase's token
// made with keys as openssl makes them (SEC1, PKCS#8, escaped in JSON,
// bare base64), checked by openssl with the key's public half.

#include <OlvaneKit/Portfolio/ExchangeFetcher.hpp>
#include <OlvaneKit/Portfolio/PortfolioSigning.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <platform/process.hpp>

#include <fstream>
#include <iterator>

#include "temp_home.hpp"

namespace pemma {
namespace {

using nlohmann::json;

std::string hexOf(std::string_view bytes) {
  static constexpr char D[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {D[b >> 4], D[b & 15]};
  return out;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool openssl(std::vector<std::string> args, const std::filesystem::path& cwd, std::string* out = nullptr) {
  platform::process::Command c;
  c.argv = {"openssl"};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  c.cwd = cwd;
  c.timeout = std::chrono::seconds(60);
  auto r = platform::process::run(c);
  if (out && r) *out = r->out;
  return r && r->ok();
}

std::optional<std::string> base64UrlDecode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  return decodeBase64Strict(text);
}

// DER of an ECDSA signature from its raw r‖s.
std::string derSignature(std::string_view raw) {
  const auto integer = [](std::string_view v) {
    while (v.size() > 1 && v.front() == 0 && (static_cast<unsigned char>(v[1]) & 0x80) == 0) v.remove_prefix(1);
    std::string body(v);
    if (static_cast<unsigned char>(body.front()) & 0x80) body.insert(body.begin(), '\0');
    return std::string{'\x02', static_cast<char>(body.size())} + body;
  };
  const std::string seq = integer(raw.substr(0, 32)) + integer(raw.substr(32));
  return std::string{'\x30', static_cast<char>(seq.size())} + seq;
}

TEST(PortfolioSigning, PublishedVectors) {
  const std::string key(20, '\x0b');
  EXPECT_EQ(hmac_helper::sha256hex(key, "Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  EXPECT_EQ(hexOf(hmac_helper::sha512mac(key, "Hi There")),
            "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854");
  EXPECT_EQ(hexOf(hmac_helper::sha256raw("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Binance's example request in its signing guide.
  EXPECT_EQ(hmac_helper::sha256hex("NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j",
                                   "symbol=LTCBTC&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=0.1&"
                                   "recvWindow=5000&timestamp=1499827319559"),
            "c8db56825ae71d6d79447849e617115f4a920fa2acdcab2b053c4b2838bd6b71");
  // Kraken's example in its REST authentication guide.
  const auto secret = decodeBase64Strict("kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==");
  ASSERT_TRUE(secret);
  EXPECT_EQ(krakenSignature(*secret, "/0/private/AddOrder", "1616492376594",
                            "nonce=1616492376594&ordertype=limit&pair=XBTUSD&price=37500&type=buy&volume=1.25"),
            "4/dpxb3iT4tp/ZCVEwSnEsLxx0bqyhLpdfOpc6fn7OR8+UClSV5n9E6aSS8MPtnRfp32bAb0nmbRn6H8ndwLUQ==");
}

TEST(PortfolioSigning, StrictBase64) {
  EXPECT_EQ(decodeBase64Strict("aGk="), "hi");
  EXPECT_EQ(base64Standard("hi?"), "aGk/");
  EXPECT_EQ(base64UrlNoPadding("hi?>"), "aGk_Pg");
  for (const char* bad : {"aGk", "aGk=x", "aG k=", "a@k=", "aGk=="}) EXPECT_FALSE(decodeBase64Strict(bad)) << bad;
  EXPECT_EQ(randomHex(16).size(), 32u);
  EXPECT_NE(randomHex(16), randomHex(16));
}

struct CoinbaseKeys : ::testing::Test {
  tw_test::TempHome dir;
  std::string sec1, pkcs8, publicPem;

  void SetUp() override {
    ASSERT_TRUE(openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "sec1.pem"}, dir.path()));
    ASSERT_TRUE(openssl({"pkcs8", "-topk8", "-nocrypt", "-in", "sec1.pem", "-out", "pkcs8.pem"}, dir.path()));
    ASSERT_TRUE(openssl({"ec", "-in", "sec1.pem", "-pubout", "-out", "pub.pem"}, dir.path()));
    sec1 = readFile(dir.path() / "sec1.pem");
    pkcs8 = readFile(dir.path() / "pkcs8.pem");
    publicPem = readFile(dir.path() / "pub.pem");
  }
  static std::string body(const std::string& pem) {
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < pem.size(); i = line + 1) {
      line = pem.find('\n', i);
      if (line == std::string::npos) line = pem.size();
      const std::string l = pem.substr(i, line - i);
      if (!l.starts_with("-----")) out += l;
    }
    return out;
  }
  /// Whether openssl accepts `token`'s signature with the public half.
  bool verifies(const std::string& token) {
    const std::size_t dot = token.rfind('.');
    std::ofstream(dir.path() / "input", std::ios::binary) << token.substr(0, dot);
    const auto raw = base64UrlDecode(token.substr(dot + 1));
    if (!raw || raw->size() != 64) return false;
    std::ofstream(dir.path() / "sig.der", std::ios::binary) << derSignature(*raw);
    return openssl({"dgst", "-sha256", "-verify", "pub.pem", "-signature", "sig.der", "input"}, dir.path());
  }
};

TEST_F(CoinbaseKeys, TheFormsUsersPasteAllGiveTheSameKey) {
  std::string escaped = "\"";  // copied out of the key's JSON file
  for (char c : sec1) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  escaped += "\"";
  const auto reference = coinbasePrivateKey(sec1);
  ASSERT_TRUE(reference);
  const std::string point = reference->publicPoint();
  ASSERT_EQ(point.size(), 65u);
  // A DER that no parser takes, with the private scalar inside: the scalar
  // alone still makes the key.
  const auto der = decodeBase64Strict(body(sec1));
  ASSERT_TRUE(der);
  const std::string wrapped = base64Standard(std::string("\x04\x00", 2) + *der);
  struct Case {
    const char* form;
    std::string text;
  };
  const Case cases[] = {
      {"SEC1 PEM", sec1}, {"PKCS#8 PEM", pkcs8}, {"escaped with quotes", escaped},
      {"bare SEC1 base64", body(sec1)}, {"bare PKCS#8 base64", body(pkcs8)}, {"scalar inside stray bytes", wrapped},
      {"spaces and tabs around", " \t" + sec1 + "\t "},
  };
  for (const Case& c : cases) {
    const auto key = coinbasePrivateKey(c.text);
    ASSERT_TRUE(key) << c.form;
    EXPECT_EQ(key->publicPoint(), point) << c.form;
  }
  for (const char* bad : {"", "not a key", "-----BEGIN EC PRIVATE KEY-----\n!!!\n-----END EC PRIVATE KEY-----",
                          "aGVsbG8gd29ybGQ="})
    EXPECT_FALSE(coinbasePrivateKey(bad)) << bad;
}

TEST_F(CoinbaseKeys, TheTokenCarriesItsClaimsAndOpensslVerifiesIt) {
  const auto key = coinbasePrivateKey(sec1);
  ASSERT_TRUE(key);
  const auto token = makeCoinbaseJWT("organizations/o/apiKeys/k", *key, "GET", "api.coinbase.com",
                                     "/api/v3/brokerage/accounts", 1'800'000'000, "00112233445566778899aabbccddeeff");
  ASSERT_TRUE(token);
  const auto first = token->find('.');
  const auto second = token->rfind('.');
  EXPECT_EQ(token->find_first_of("+/="), std::string::npos) << "base64url without padding";
  const auto header = json::parse(*base64UrlDecode(token->substr(0, first)));
  const auto claims = json::parse(*base64UrlDecode(token->substr(first + 1, second - first - 1)));
  EXPECT_EQ(header, json({{"alg", "ES256"}, {"kid", "organizations/o/apiKeys/k"},
                          {"nonce", "00112233445566778899aabbccddeeff"}, {"typ", "JWT"}}));
  EXPECT_EQ(claims, json({{"sub", "organizations/o/apiKeys/k"}, {"iss", "cdp"}, {"nbf", 1'800'000'000},
                          {"exp", 1'800'000'120}, {"uri", "GET api.coinbase.com/api/v3/brokerage/accounts"}}));
  EXPECT_NE(base64UrlDecode(token->substr(0, first))->find("organizations/o/apiKeys/k"), std::string::npos)
      << "slashes are not escaped";
  EXPECT_TRUE(verifies(*token));
  std::string tampered = *token;
  tampered[first + 3] = tampered[first + 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(verifies(tampered));
}

}  // namespace
}  // namespace pemma
