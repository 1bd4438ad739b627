// The exchange fetchers without a network: each exchange's signed request
// (address, headers in order, the string its signature covers), its
// answers read into holdings, the error texts, Kraken's codes and nonces,
// Coinbase's page walk, and the key-permission check. The same requests
// over TLS: Tests/Pemma/PortfolioHttpTest.cpp.

#include <OlvaneKit/Portfolio/ExchangeFetcher.hpp>
#include <OlvaneKit/Portfolio/PortfolioSigning.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

using nlohmann::json;
using Kind = ExchangeFetchError::Kind;
using Headers = std::vector<std::pair<std::string, std::string>>;

// In UTC this is 2023-11-14 22:15:23.456, the moment the expected OKX timestamp below is written
// from.
constexpr std::int64_t MS = 1'700'000'123'456;

// A clock that stands still: each call gives MS, and the second function returns the same 32 hex
// digits every time.
SigningClock fixedClock() {
  return {[] { return MS; }, [] { return std::string("0123456789abcdef0123456789abcdef"); }};
}

// A failed result gives the same empty list as an account without holdings, so tests of failures
// read error() instead.
std::vector<std::pair<std::string, double>> amounts(const ExchangeResult& r) {
  std::vector<std::pair<std::string, double>> out;
  if (r)
    for (const auto& h : *r) out.emplace_back(h.symbol, h.amount);
  return out;
}

TEST(ExchangeRequests, EachExchangeSignsWhatItsApiChecks) {
  const ExchangeCredentials c{"KEY", "SECRET", "PASS"};
  const FeedRequest binance = binanceBalanceRequest(c, MS);
  // The signature covers the query as it stands before the signature itself is appended. The key
  // travels in a header and is not signed.
  EXPECT_EQ(binance.url, "https://api.binance.com/api/v3/account?timestamp=1700000123456&signature=" +
                             hmac_helper::sha256hex("SECRET", "timestamp=1700000123456"));
  EXPECT_EQ(binance.headers, (Headers{{"X-MBX-APIKEY", "KEY"}}));
  EXPECT_EQ(binance.timeoutSeconds, 10);

  // OKX takes whole seconds: the division drops the 456 milliseconds, and the time is sent as
  // text.
  const FeedRequest okx = okxBalanceRequest(c, MS / 1000);
  EXPECT_EQ(okx.url, "https://www.okx.com/api/v5/account/balance");
  const std::string time = "2023-11-14T22:15:23Z";
  // The signed string is time, method and path with nothing between them, and the MAC is sent as
  // base64, not hex. The timestamp header must repeat the very text that was signed.
  EXPECT_EQ(okx.headers, (Headers{{"Content-Type", "application/json"},
                                  {"OK-ACCESS-KEY", "KEY"},
                                  {"OK-ACCESS-SIGN", base64Standard(hmac_helper::sha256mac("SECRET", time + "GET/api/v5/account/balance"))},
                                  {"OK-ACCESS-TIMESTAMP", time},
                                  {"OK-ACCESS-PASSPHRASE", "PASS"}}));

  const FeedRequest bybit = bybitBalanceRequest(c, MS);
  EXPECT_EQ(bybit.url, "https://api.bybit.com/v5/account/wallet-balance?accountType=UNIFIED");
  // Bybit signs timestamp, key, receive window and query run together. The window in the header
  // has to be the signed 5000, and the query the one in the address.
  EXPECT_EQ(bybit.headers, (Headers{{"X-BAPI-API-KEY", "KEY"},
                                    {"X-BAPI-SIGN", hmac_helper::sha256hex("SECRET", "1700000123456KEY5000accountType=UNIFIED")},
                                    {"X-BAPI-TIMESTAMP", "1700000123456"},
                                    {"X-BAPI-RECV-WINDOW", "5000"}}));

  // Kraken's secret is base64 and has to be decoded before it keys the MAC. The decoded bytes
  // include a zero, so their length must be carried along; a C string would end there.
  const std::string krakenSecret = "a2N7QGW1gMCmMEP=";
  const auto kraken = krakenBalanceRequest({"KEY", krakenSecret, ""}, MS);
  ASSERT_TRUE(kraken);
  EXPECT_EQ(kraken->method, "POST");
  EXPECT_EQ(kraken->url, "https://api.kraken.com/0/private/Balance");
  EXPECT_EQ(kraken->body, "nonce=1700000123456");
  // The nonce is hashed twice over, once alone and once inside the body. The digest joins the path
  // as raw bytes, not as hex.
  const std::string message = "/0/private/Balance" + hmac_helper::sha256raw("1700000123456nonce=1700000123456");
  EXPECT_EQ(kraken->headers, (Headers{{"Content-Type", "application/x-www-form-urlencoded"},
                                      {"API-Key", "KEY"},
                                      {"API-Sign", base64Standard(hmac_helper::sha512mac(std::string("key bytes\0\1", 11), message))}}));
  // A secret that does not decode gives no request at all, so nothing is signed with a wrong key.
  EXPECT_FALSE(krakenBalanceRequest({"KEY", "not base64!", ""}, MS));

  const FeedRequest coinbase = coinbaseAccountsRequest("TOKEN", std::string("c/2=="));
  // The cursor is escaped before it enters the query: "/" becomes %2F and "=" becomes %3D.
  EXPECT_EQ(coinbase.url, "https://api.coinbase.com/api/v3/brokerage/accounts?limit=250&cursor=c%2F2%3D%3D");
  EXPECT_EQ(coinbase.headers, (Headers{{"Authorization", "Bearer TOKEN"}, {"Accept", "application/json"}}));
}

TEST(ExchangeRequests, KrakenNoncesAlwaysRise) {
  // The last nonce is remembered between calls for the whole process. The first expectation
  // therefore needs a value above every nonce handed out earlier, which is why these lie far
  // beyond MS.
  const std::int64_t a = nextKrakenNonce(5'000'000'000'000);
  const std::int64_t b = nextKrakenNonce(5'000'000'000'000);
  const std::int64_t c = nextKrakenNonce(4'000'000'000'000);  // the clock went back
  EXPECT_EQ(a, 5'000'000'000'000);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, a + 2);
  // Once the clock is past the last nonce, its own value is used again with no step added.
  EXPECT_EQ(nextKrakenNonce(6'000'000'000'000), 6'000'000'000'000);
}

TEST(ExchangeAnswers, BalancesBecomeHoldings) {
  using A = std::vector<std::pair<std::string, double>>;
  // Free and locked are added: 0.5 + 0.25 gives 0.75 BTC. An entry with a missing or malformed
  // number is left out whole, as ETH and " 1" show. The cutoff for dust lies between 0.0000009,
  // dropped, and 0.0000011, kept.
  EXPECT_EQ(amounts(readBinanceBalances(R"({"balances":[{"asset":"BTC","free":"0.5","locked":"0.25"},
      {"asset":"ETH","free":"1"},{"asset":"DUST","free":"0.0000009","locked":"0"},{"asset":"BIT","free":"0.0000011","locked":"0"},
      {"asset":"BAD","free":" 1","locked":"0"},{"asset":"LDBNB","free":"0.00000000","locked":"0.00000000"}]})")),
            (A{{"BTC", 0.75}, {"BIT", 0.0000011}}));
  EXPECT_EQ(amounts(readOkxBalances(R"({"code":"0","data":[{"details":[{"ccy":"USDT","availBal":"10","frozenBal":"2.5"},
      {"ccy":"ETH","availBal":"x","frozenBal":"0"}]}]})")),
            (A{{"USDT", 12.5}}));
  // OKX reports a refusal inside the body, so any code but "0" has to be caught here, or it would
  // pass for an empty account.
  EXPECT_EQ(readOkxBalances(R"({"code":"50113","msg":"Invalid Sign","data":[]})").error().kind, Kind::parseError);
  // The locked 0.05 is already part of walletBalance; adding it would give 0.15.
  EXPECT_EQ(amounts(readBybitBalances(R"({"retCode":0,"result":{"list":[{"accountType":"UNIFIED","coin":[
      {"coin":"BTC","walletBalance":"0.1","locked":"0.05"},{"coin":"SOL","walletBalance":"0"}]}]}})")),
            (A{{"BTC", 0.1}}));
  EXPECT_EQ(readBybitBalances(R"({"retCode":10004,"retMsg":"error sign!","result":{}})").error().kind, Kind::parseError);
  // An empty body, an array, balances of the wrong type and HTML are all errors, never an empty
  // list of holdings.
  for (const char* body : {"", "[]", R"({"balances":{}})", "<html>"})
    EXPECT_EQ(readBinanceBalances(body).error().kind, Kind::parseError) << body;
}

TEST(ExchangeAnswers, KrakenReadsItsCodesAndErrors) {
  struct Case {
    const char* code;
    const char* symbol;
  };
  // A leading X or Z is removed only from codes of four letters, and the rest is then translated:
  // XXBT becomes XBT, then BTC. XTZ is too short, XXBTX too long, and USDT begins with another
  // letter, so they stay.
  const Case codes[] = {{"XXBT", "BTC"}, {"ZUSD", "USD"}, {"XXDG", "DOGE"}, {"ZJPY", "JPY"}, {"XABC", "ABC"},
                        {"ZFOO", "FOO"}, {"DOT", "DOT"},  {"USDT", "USDT"}, {"XTZ", "XTZ"}, {"ETH2.S", "ETH2.S"},
                        {"XXBTX", "XXBTX"}};
  for (const Case& c : codes) EXPECT_EQ(krakenSymbol(c.code), c.symbol) << c.code;
  using A = std::vector<std::pair<std::string, double>>;
  auto ok = readKrakenBalances(R"({"error":[],"result":{"XXBT":"0.5","ZUSD":"12.3400","XETH":"bad","DOT":"0.0000001"}})");
  auto sorted = amounts(ok);
  // Sorted first, so that the check does not depend on the order in which holdings are returned.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (A{{"BTC", 0.5}, {"USD", 12.34}}));
  // Kraken's own error text is passed on as the message. Its unreadable answers are badResponse
  // too, where the other readers give parseError.
  EXPECT_EQ(readKrakenBalances(R"({"error":["EAPI:Invalid nonce"]})").error(),
            (ExchangeFetchError{Kind::badResponse, "EAPI:Invalid nonce"}));
  EXPECT_EQ(readKrakenBalances("not json").error(), (ExchangeFetchError{Kind::badResponse, "Parse error"}));
  EXPECT_EQ(readKrakenBalances(R"({"error":[]})").error(), (ExchangeFetchError{Kind::badResponse, "Parse error"}));
}

TEST(ExchangeAnswers, ErrorTexts) {
  EXPECT_EQ((ExchangeFetchError{Kind::noCredentials, ""}).text(), "Missing API key or secret");
  EXPECT_EQ((ExchangeFetchError{Kind::parseError, ""}).text(), "Unexpected answer");
  EXPECT_EQ((ExchangeFetchError{Kind::badResponse, "x"}).text(), "x");
  struct Case {
    long status;
    std::string body;
    std::string text;
  };
  const std::string longLine(300, 'e');
  // A body is shown only if it can be read as a line of text. HTML and invalid UTF-8 fall back to
  // the status, while an empty body stays empty. Only the first line is kept, without control
  // characters: the escape byte goes, but its "[31m" stays. The limit is 200 characters, not
  // bytes, so 199 "e" and one "é" fit in 201 bytes.
  const Case cases[] = {
      {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})",
       R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})"},
      {500, "", ""},
      {502, "<!DOCTYPE html>\n<html><body>" + std::string(300 * 1024, 'x') + "</body></html>", "HTTP 502"},
      {403, "  \n<html>", "HTTP 403"},
      {400, "first line\nsecond line", "first line"},
      {400, "tab\there\x1b[31m red\x7f", "tabhere[31m red"},
      {400, longLine, std::string(200, 'e')},
      {400, std::string(199, 'e') + "\u00e9\u00e9", std::string(199, 'e') + "\u00e9"},
      {400, "\xff\xfe bytes", "HTTP 400"},
  };
  // Only the start of the body is printed on failure, since one case is over 300 KB long.
  for (const Case& c : cases) EXPECT_EQ(refusalText(c.status, c.body), c.text) << c.body.substr(0, 40);
}

// Stands in for the network: it records each request and answers from a function the test
// supplies. Set answer before the first send, as calling an empty std::function throws.
struct Scripted {
  std::vector<FeedRequest> sent;
  std::function<FeedAnswer(const FeedRequest&, std::size_t)> answer;
  PortfolioSend send() {
    // The returned function holds a pointer to this object, which must outlive it and stay in
    // place. It looks up answer at each call, so a test can change the script between fetches.
    return [this](const FeedRequest& r) {
      sent.push_back(r);
      // The request is already stored, so size() - 1 is its index from zero. Clearing sent starts
      // the count again.
      return answer(r, sent.size() - 1);
    };
  }
};

// The empty last field means that the transfer itself worked; a text there is a transport failure.
FeedAnswer ok(std::string body) { return {200, std::move(body), {}, std::nullopt}; }

TEST(ExchangeFetch, MissingCredentialsSendNothing) {
  Scripted s;
  s.answer = [](const FeedRequest&, std::size_t) { return ok("{}"); };
  struct Case {
    ExchangeKind kind;
    ExchangeCredentials c;
  };
  // What counts as missing differs by exchange: OKX also needs the passphrase, Kraken a secret
  // that decodes, and Coinbase a name with more than white space in it.
  const Case cases[] = {{ExchangeKind::binance, {"", "s", ""}}, {ExchangeKind::bybit, {"k", "", ""}},
                        {ExchangeKind::okx, {"k", "s", ""}},    {ExchangeKind::kraken, {"k", "%%%", ""}},
                        {ExchangeKind::coinbase, {" \n\t", "s", ""}}};
  for (const Case& c : cases)
    EXPECT_EQ(fetchExchange(c.kind, c.c, s.send(), fixedClock()).error().kind, Kind::noCredentials) << rawValue(c.kind);
  EXPECT_TRUE(s.sent.empty());
  // A Coinbase key that is present but unusable gets its own message rather than noCredentials,
  // still before anything is sent.
  EXPECT_EQ(fetchExchange(ExchangeKind::coinbase, {"name", "not a key", ""}, s.send(), fixedClock()).error(),
            (ExchangeFetchError{Kind::badResponse, "Not a valid Coinbase private key"}));
  EXPECT_TRUE(s.sent.empty());
}

TEST(ExchangeFetch, RefusalsAndTransportFailures) {
  Scripted s;
  const ExchangeCredentials c{"k", "s", ""};
  s.answer = [](const FeedRequest&, std::size_t) { return FeedAnswer{401, R"({"code":-1022,"msg":"Signature for this request is not valid."})", {}, std::nullopt}; };
  EXPECT_EQ(fetchExchange(ExchangeKind::binance, c, s.send(), fixedClock()).error().text(),
            R"({"code":-1022,"msg":"Signature for this request is not valid."})");
  // Status 0 with an error text means that no answer arrived. The text is passed on under
  // Kind::network, apart from refusals by the exchange.
  s.answer = [](const FeedRequest&, std::size_t) { return FeedAnswer{0, "", {}, "Could not connect to the server."}; };
  EXPECT_EQ(fetchExchange(ExchangeKind::bybit, c, s.send(), fixedClock()).error(),
            (ExchangeFetchError{Kind::network, "Could not connect to the server."}));
}

// Makes a new P-256 private key for each test, because Coinbase requests are signed with a real
// key. The openssl program must be on the path; if it fails, the assertion in SetUp keeps the test
// body from running.
struct CoinbaseWalk : ::testing::Test {
  tw_test::TempHome dir;
  std::string key;
  void SetUp() override {
    platform::process::Command c;
    // With -noout the curve parameters are not printed, so the output holds the private key alone.
    c.argv = {"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout"};
    c.timeout = std::chrono::seconds(60);
    auto r = platform::process::run(c);
    ASSERT_TRUE(r && r->ok());
    key = r->out;
  }
};

TEST_F(CoinbaseWalk, PagesAreSummedAndTheWalkStops) {
  Scripted s;
  std::vector<std::string> uris;
  s.answer = [&](const FeedRequest& r, std::size_t n) {
    // Skips the seven characters of "Bearer ". The claims are the part between the first and the
    // last dot of the token.
    const std::string token = r.headers.at(0).second.substr(7);
    const std::size_t a = token.find('.'), b = token.rfind('.');
    std::string claims = token.substr(a + 1, b - a - 1);
    // Tokens use the URL alphabet without padding, so both are turned back into standard base64
    // before the strict decoder sees them.
    for (char& ch : claims) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    while (claims.size() % 4) claims += '=';
    uris.push_back(json::parse(*decodeBase64Strict(claims)).at("uri"));
    // Each page adds 0.5 + 0.25 + 1 = 1.75 BTC. Unlike Binance's reader, this one takes a missing
    // or unreadable part as zero, so ETH still gets its hold of 0.000002, given here as a number.
    // The entry without a currency is skipped.
    const json page = {{"accounts",
                        {{{"currency", "BTC"}, {"available_balance", {{"value", "0.5"}}}, {"hold", {{"value", "0.25"}}}},
                         {{"currency", "BTC"}, {"available_balance", {{"value", "1"}}}},
                         {{"currency", "ETH"}, {"available_balance", {{"value", "junk"}}}, {"hold", {{"value", 0.000002}}}},
                         {{"available_balance", {{"value", "9"}}}}}},
                       {"has_next", true},
                       {"cursor", fmt::format("page{}", n + 1)}};
    return ok(page.dump());
  };
  auto r = fetchExchange(ExchangeKind::coinbase, {"  organizations/o/apiKeys/k\n", key, ""}, s.send(), fixedClock());
  ASSERT_TRUE(r) << r.error().text();
  // Every scripted page promises another, so only the limit of ten can end this walk.
  ASSERT_EQ(s.sent.size(), 10u) << "never an eleventh page";
  EXPECT_EQ(s.sent[0].url, "https://api.coinbase.com/api/v3/brokerage/accounts?limit=250");
  // The tenth request carries the cursor from the ninth answer.
  EXPECT_EQ(s.sent[9].url, "https://api.coinbase.com/api/v3/brokerage/accounts?limit=250&cursor=page9");
  // The signed uri leaves out the query, so it is the same for every page whatever the cursor.
  for (const auto& uri : uris) EXPECT_EQ(uri, "GET api.coinbase.com/api/v3/brokerage/accounts");
  const auto got = amounts(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "BTC");
  // Ten pages of 1.75 make 17.5, so equal currencies are added up across pages as well as within
  // one.
  EXPECT_DOUBLE_EQ(got[0].second, 17.5);
  EXPECT_EQ(got[1].first, "ETH");
  EXPECT_NEAR(got[1].second, 0.00002, 1e-12);

  s.sent.clear();
  s.answer = [](const FeedRequest&, std::size_t n) {
    return n == 0 ? ok(R"({"accounts":[],"has_next":true,"cursor":"next"})") : ok(R"({"accounts":[],"has_next":true,"cursor":""})");
  };
  EXPECT_TRUE(fetchExchange(ExchangeKind::coinbase, {"k", key, ""}, s.send(), fixedClock()));
  EXPECT_EQ(s.sent.size(), 2u) << "an empty cursor ends the walk";
  s.sent.clear();
  s.answer = [](const FeedRequest&, std::size_t n) {
    return n == 0 ? ok(R"({"accounts":[{"currency":"BTC","available_balance":{"value":"1"}}],"has_next":true,"cursor":"x"})")
                  : FeedAnswer{500, "", {}, std::nullopt};
  };
  // A failure on the second page fails the whole fetch. The 1 BTC already read is not returned,
  // since a partial sum would look like a real balance.
  EXPECT_EQ(fetchExchange(ExchangeKind::coinbase, {"k", key, ""}, s.send(), fixedClock()).error(),
            (ExchangeFetchError{Kind::badResponse, ""}));
}

TEST_F(CoinbaseWalk, KeyPermissions) {
  struct Case {
    ExchangeKind kind;
    const char* answer;
    std::optional<bool> canTrade;
    const char* path;
  };
  // Withdrawing or transferring counts as well as trading, so "read_only,withdraw" and
  // can_transfer give true. For Bybit readOnly decides, even with a transfer permission listed. A
  // refused query gives no value, which must not be taken for false.
  const Case cases[] = {
      {ExchangeKind::binance, R"({"ipRestrict":false,"enableReading":true,"enableWithdrawals":false,"enableSpotAndMarginTrading":false,"enableFutures":false})", false, "/sapi/v1/account/apiRestrictions"},
      {ExchangeKind::binance, R"({"enableReading":true,"enableSpotAndMarginTrading":true})", true, "/sapi/v1/account/apiRestrictions"},
      {ExchangeKind::okx, R"({"code":"0","data":[{"perm":"read_only"}]})", false, "/api/v5/account/config"},
      {ExchangeKind::okx, R"({"code":"0","data":[{"perm":"read_only,withdraw"}]})", true, "/api/v5/account/config"},
      {ExchangeKind::bybit, R"({"retCode":0,"result":{"readOnly":1,"permissions":{"Wallet":["AccountTransfer"]}}})", false, "/v5/user/query-api"},
      {ExchangeKind::bybit, R"({"retCode":0,"result":{"readOnly":0}})", true, "/v5/user/query-api"},
      {ExchangeKind::coinbase, R"({"can_view":true,"can_trade":false,"can_transfer":false})", false, "/api/v3/brokerage/key_permissions"},
      {ExchangeKind::coinbase, R"({"can_view":true,"can_trade":false,"can_transfer":true})", true, "/api/v3/brokerage/key_permissions"},
      {ExchangeKind::okx, R"({"code":"50113","data":[]})", std::nullopt, "/api/v5/account/config"},
  };
  for (const Case& c : cases) {
    Scripted s;
    s.answer = [&](const FeedRequest&, std::size_t) { return ok(c.answer); };
    // Coinbase needs the generated key to sign its request; for the others any text will do.
    const ExchangeCredentials creds{"k", c.kind == ExchangeKind::coinbase ? key : "s", "p"};
    EXPECT_EQ(keyCanTrade(c.kind, creds, s.send(), fixedClock()), c.canTrade) << c.answer;
    ASSERT_EQ(s.sent.size(), 1u);
    // Searched for rather than compared, because a signed query may follow the path.
    EXPECT_NE(s.sent[0].url.find(fmt::format("{}{}", exchangeHost(c.kind), c.path)), std::string::npos) << s.sent[0].url;
  }
  Scripted none;
  none.answer = [](const FeedRequest&, std::size_t) { return ok("{}"); };
  // Kraken gives no value and sends nothing, even though its secret decodes.
  EXPECT_EQ(keyCanTrade(ExchangeKind::kraken, {"k", "a2V5", ""}, none.send(), fixedClock()), std::nullopt);
  EXPECT_TRUE(none.sent.empty());
}

}  // namespace
}  // namespace pemma
