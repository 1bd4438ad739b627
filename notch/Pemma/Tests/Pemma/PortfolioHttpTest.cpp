// The portfolio's fetchers over real TLS through the pool of
// "pemma-portfolio" workers, against a local server that checks each
// request as the exchange or chain does (keys, signatures, time windows,
// rising nonces, ES256 tokens) and answers in its wire format: holdings of
// all five exchanges and all sixteen chains, the key-permission check,
// refusals and faults (401, empty 500, a big HTML page, no answer, a
// refused connection). Keys with openssl as users get them.

#include <OlvaneKit/Portfolio/ExchangeFetcher.hpp>
#include <OlvaneKit/Portfolio/PortfolioPrices.hpp>
#include <OlvaneKit/Portfolio/PortfolioSigning.hpp>
#include <OlvaneKit/Portfolio/WalletFetcher.hpp>
#include <Pemma/Portfolio/PortfolioHttp.hpp>

#include <gtest/gtest.h>

#include <dirent.h>

#include <future>

#include "PortfolioServer.hpp"

namespace pemma {
namespace {

using nlohmann::json;
using pemma_test::PortfolioServer;

// Makes a fresh P-256 key pair, the curve that ES256 tokens are signed on, by running openssl
// inside `dir`. The private PEM is returned for the client to sign with, and the public PEM goes
// through `publicPem`, which must not be null. The file names are fixed, so a second call in the
// same folder overwrites the first pair; callers keep the texts, not the files.
std::string coinbaseKey(const std::filesystem::path& dir, std::string* publicPem) {
  std::string sec1;
  // With -noout the curve parameters stay out of the file, so cb.pem holds just the EC PRIVATE KEY
  // block.
  pemma_test::runOpenssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "cb.pem"}, dir);
  pemma_test::runOpenssl({"ec", "-in", "cb.pem", "-pubout", "-out", "cb.pub"}, dir);
  *publicPem = pemma_test::readWhole(dir / "cb.pub");
  return pemma_test::readWhole(dir / "cb.pem");
}

// One fixture object is made per test, so what a test changes in `creds` or `server.config` does
// not reach the next one. `creds` is what the client signs with and `server.config` is what the
// server checks against; a test makes a refusal by changing one side alone.
struct PortfolioHttpTest : ::testing::Test {
  PortfolioServer server;
  // Declared after `server`, so it is destroyed first: the workers end while the server they talk
  // to is still there.
  std::unique_ptr<PortfolioPool> pool;
  std::map<ExchangeKind, ExchangeCredentials> creds;

  // A failed ASSERT in here ends the setup and gtest then skips the test's body, so the tests may
  // count on a running server and a pool. RefusedCredentials calls it a second time to get back to
  // matching keys on both sides.
  void SetUp() override {
    ASSERT_TRUE(server.running());
    // The server's own address goes in as the connect target, and its CA file is what lets the TLS
    // handshake pass under the exchanges' real host names.
    pool = std::make_unique<PortfolioPool>(PortfolioNetwork{"::" + server.connectTo(), server.caFile().string()});
    std::string publicPem;
    const std::string cbKey = coinbaseKey(server.folder(), &publicPem);
    // A Kraken secret as Kraken shows it: base64 of 64 random bytes.
    std::string krakenSecret;
    pemma_test::runOpenssl({"rand", "-base64", "64"}, server.folder(), &krakenSecret);
    // openssl breaks base64 after 64 characters, so the 88 arrive as lines of 64 and 24 with
    // newlines that are not part of the secret.
    std::erase(krakenSecret, '\n');
    // 64 bytes make 22 groups of three, the last one padded, and 22 * 4 = 88 characters.
    ASSERT_EQ(krakenSecret.size(), 88u);
    // The fields are key, secret and passphrase; of the five, OKX alone has a passphrase. Each
    // value has its twin in `server.config` below, except Coinbase, where the server gets the
    // public half of the key.
    creds = {{ExchangeKind::binance, {"bn-key", "bn-secret-7Hq", ""}},
             {ExchangeKind::okx, {"okx-key", "okx-secret-2Zr", "okx pass"}},
             {ExchangeKind::bybit, {"by-key", "by-secret-9Kd", ""}},
             {ExchangeKind::kraken, {"kr-key", krakenSecret, ""}},
             {ExchangeKind::coinbase, {"organizations/o1/apiKeys/k1", cbKey, ""}}};
    // The nesting of braces decides the JSON type: a list whose items are all pairs starting with
    // a string becomes an object. Kraken's balances are meant to be one, symbol to amount. Bybit's
    // pairs would turn into one as well, so they are spelled out with json::array. Binance's
    // triples stay arrays because they have three items.
    server.config = {
        {"exchanges",
         {{"binance", {{"key", "bn-key"}, {"secret", "bn-secret-7Hq"},
                       {"balances", {{"BTC", "0.50000000", "0.25000000"}, {"DUST", "0.00000090", "0.00000000"}}},
                       {"restrictions", {{"enableReading", true}, {"enableWithdrawals", false}, {"enableSpotAndMarginTrading", true}}}}},
          {"okx", {{"key", "okx-key"}, {"secret", "okx-secret-2Zr"}, {"passphrase", "okx pass"},
                   {"balances", {{"USDT", "100", "5.5"}}}, {"perm", "read_only"}}},
          {"bybit", {{"key", "by-key"}, {"secret", "by-secret-9Kd"}, {"balances", json::array({json::array({"ETH", "2"}), json::array({"SOL", "0"})})}, {"readOnly", 1}}},
          {"kraken", {{"key", "kr-key"}, {"secret", krakenSecret}, {"balances", {{"XXBT", "0.1000000000"}, {"ZEUR", "50.0000"}}}}},
          {"coinbase", {{"keyName", "organizations/o1/apiKeys/k1"}, {"publicPem", publicPem},
                        {"pages", json::array()}, {"permissions", {{"can_view", true}, {"can_trade", false}, {"can_transfer", false}}}}}}},
        {"rates", {{"EUR", "0.92"}, {"BTC", "0.00001"}}},
        {"prices", {{"BTC", {{"open", 50000}, {"last", 51000}}}}},
        {"wallets", json::object()}};
    // Ten equal pages, so a total is right only if the fetcher follows the paging to its end: BTC
    // 10 * (0.01 + 0.001) = 0.11 and ETH 10 * 1 = 10. Stopping after the first page would give
    // 0.011 and 1.
    json pages = json::array();
    for (int p = 0; p < 10; ++p) pages.push_back({{"BTC", "0.01", "0.001"}, {"ETH", "1", "0"}});
    server.config["exchanges"]["coinbase"]["pages"] = pages;
    // Changes to `config` are made in memory; tests call write() after them and before the next
    // request so that the server answers by the new values.
    server.write();
  }

  // Runs a blocking fetch on a pool worker and hands its result back to the test's thread. T can't
  // be deduced from a lambda passed as std::function, so callers name it.
  template <typename T>
  T onPool(std::function<T(const PortfolioSend&)> job) {
    // Shared because a promise can't be copied while the job that captures it can be, and because
    // the job may outlive this scope.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    pool->submit([promise, job](const PortfolioSend& send) { promise->set_value(job(send)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(90)), std::future_status::ready);
    return future.get();
  }
  // The credentials are copied on the test's thread before the job is submitted, so a worker does
  // not read `creds` while a test changes it. Tests pass their own clock to freeze or shift the
  // signed time.
  ExchangeResult fetch(ExchangeKind kind, SigningClock clock = SigningClock::system()) {
    const auto c = creds.at(kind);
    return onPool<ExchangeResult>([=](const PortfolioSend& send) { return fetchExchange(kind, c, send, clock); });
  }
  WalletResult fetch(const PortfolioWallet& w) {
    return onPool<WalletResult>([=](const PortfolioSend& send) { return fetchWallet(w, send); });
  }
  // Adds up holdings of the same symbol, so a test compares totals however the fetcher splits
  // them. A failed fetch gives an empty map, which then differs from the expected amounts.
  std::map<std::string, double> amounts(const ExchangeResult& r) {
    std::map<std::string, double> out;
    if (r)
      for (const auto& h : *r) out[h.symbol] += h.amount;
    return out;
  }
  // Looks through the whole record of each request the server got, not just its headers or body.
  // The first 24 characters are enough to spot a long secret, and substr gives a shorter one
  // whole, such as "bn-secret-7Hq". An empty secret would match every text, so each entry in
  // `creds` must have one.
  void expectSecretsOnlyWhereTheySign() {
    for (const auto& r : server.requests()) {
      const std::string seen = r.dump();
      for (const auto& [kind, c] : creds) {
        EXPECT_EQ(seen.find(c.secret.substr(0, 24)), std::string::npos) << "a secret went out to " << r["host"];
      }
      EXPECT_EQ(r["sni"], r["host"]) << "the certificate name is the real host";
    }
  }
};

TEST_F(PortfolioHttpTest, EveryExchangeAnswersASignedRequest) {
  using M = std::map<std::string, double>;
  // Free and locked amounts are added, 0.5 + 0.25 = 0.75. DUST with 0.0000009 is missing from the
  // result, as is Bybit's SOL with 0 below.
  EXPECT_EQ(amounts(fetch(ExchangeKind::binance)), (M{{"BTC", 0.75}}));
  EXPECT_EQ(amounts(fetch(ExchangeKind::okx)), (M{{"USDT", 105.5}}));
  const auto bybit = fetch(ExchangeKind::bybit);
  EXPECT_EQ(amounts(bybit), (M{{"ETH", 2}})) << (bybit ? "" : bybit.error().text());
  // Kraken's own names XXBT and ZEUR come back as the common symbols BTC and EUR.
  EXPECT_EQ(amounts(fetch(ExchangeKind::kraken)), (M{{"BTC", 0.1}, {"EUR", 50}}));
  const auto coinbase = amounts(fetch(ExchangeKind::coinbase));
  ASSERT_EQ(coinbase.size(), 2u);
  // Compared with a tolerance because the sum over ten pages of decimal fractions collects
  // rounding errors.
  EXPECT_NEAR(coinbase.at("BTC"), 0.11, 1e-12);
  EXPECT_DOUBLE_EQ(coinbase.at("ETH"), 10);
  int pages = 0;
  for (const auto& r : server.requests())
    if (r["host"] == "api.coinbase.com") {
      ++pages;
      EXPECT_TRUE(r["path"].get<std::string>().starts_with("/api/v3/brokerage/accounts?limit=250")) << r["path"];
    }
  // Exactly one request per page: fewer would mean lost pages, more would mean a page asked twice
  // or a loop past the last one.
  EXPECT_EQ(pages, 10);
  expectSecretsOnlyWhereTheySign();
}

// The server refuses a nonce that does not rise, so a nonce taken from the clock alone would fail
// on the second call here.
TEST_F(PortfolioHttpTest, KrakenNoncesRiseWithinOneMillisecond) {
  // The time is rounded down to a step of 100,000 ms, so 1,700,000,123,456 becomes
  // 1,700,000,100,000. Both fetches therefore see the same millisecond unless a step ends between
  // them.
  const SigningClock frozen{[] { return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          std::chrono::system_clock::now().time_since_epoch()).count() / 100000 * 100000); },
                            [] { return randomHex(16); }};
  EXPECT_TRUE(fetch(ExchangeKind::kraken, frozen));
  const auto second = fetch(ExchangeKind::kraken, frozen);
  EXPECT_TRUE(second) << second.error().text();
}

TEST_F(PortfolioHttpTest, RefusedCredentialsShowTheExchangesText) {
  creds[ExchangeKind::binance].secret = "wrong";
  creds[ExchangeKind::okx].secret = "wrong";
  creds[ExchangeKind::bybit].secret = "wrong";
  creds[ExchangeKind::kraken].key = "someone-else";
  std::string otherPublic;
  // The new pair replaces the files in the folder, but the server still has the first public key
  // in its config, so the token is well formed and fails on its signature.
  creds[ExchangeKind::coinbase].secret = coinbaseKey(server.folder(), &otherPublic);  // not the key Coinbase knows
  EXPECT_EQ(fetch(ExchangeKind::binance).error().text(), R"({"code": -1022, "msg": "Signature for this request is not valid."})");
  EXPECT_EQ(fetch(ExchangeKind::okx).error().text(), R"({"msg": "Invalid Sign", "code": "50113"})");
  EXPECT_EQ(fetch(ExchangeKind::bybit).error().text(), "Unexpected answer");
  EXPECT_EQ(fetch(ExchangeKind::kraken).error().text(), "EAPI:Invalid key");
  EXPECT_EQ(fetch(ExchangeKind::coinbase).error().text(), R"({"error": "Unauthorized", "message": "bad token: InvalidSignature"})");
  // A clock 60 s behind the real one, which puts the signed time outside what Binance and OKX
  // accept.
  const SigningClock late{[] { return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::system_clock::now().time_since_epoch()).count() - 60000); },
                          [] { return randomHex(16); }};
  // The wrong secrets must go first, or the answers could be about the signature instead of the
  // time. SetUp fills `creds` anew, builds a new pool and writes a matching config.
  creds = {};
  SetUp();
  EXPECT_EQ(fetch(ExchangeKind::binance, late).error().text(),
            R"({"code": -1021, "msg": "Timestamp for this request is outside of the recvWindow."})");
  EXPECT_EQ(fetch(ExchangeKind::okx, late).error().text(), R"({"msg": "Timestamp request expired", "code": "50102"})");
}

// The answer has three states: true for a key that can trade, false for one that can only read,
// and nullopt where the exchange gives no answer, as for Kraken. Binance is set up as a trading
// key from the start; the other three start read-only and are switched below.
TEST_F(PortfolioHttpTest, KeyPermissions) {
  const auto check = [&](ExchangeKind kind) {
    const auto c = creds.at(kind);
    return onPool<std::optional<bool>>([=](const PortfolioSend& send) { return keyCanTrade(kind, c, send); });
  };
  EXPECT_EQ(check(ExchangeKind::binance), true);
  EXPECT_EQ(check(ExchangeKind::okx), false);
  EXPECT_EQ(check(ExchangeKind::bybit), false);
  EXPECT_EQ(check(ExchangeKind::coinbase), false);
  EXPECT_EQ(check(ExchangeKind::kraken), std::nullopt);
  server.config["exchanges"]["okx"]["perm"] = "read_only,trade";
  // Bybit's flag is the reverse of the others: readOnly 1 means no trading, 0 means trading.
  server.config["exchanges"]["bybit"]["readOnly"] = 0;
  server.config["exchanges"]["coinbase"]["permissions"]["can_trade"] = true;
  server.write();
  EXPECT_EQ(check(ExchangeKind::okx), true);
  EXPECT_EQ(check(ExchangeKind::bybit), true);
  EXPECT_EQ(check(ExchangeKind::coinbase), true);
}

TEST_F(PortfolioHttpTest, EveryChainsWallet) {
  using W = WalletKind;
  // One row per wallet, with either the expected holdings or the expected error. A null `stored`
  // is an address the server does not know, and the outcome differs by chain: Bitcoin and Tron
  // give a row with 0, Cosmos an empty list, and XRP, Cardano and NEAR a parse error.
  struct Case {
    W kind;
    std::string address;
    const char* stored;  ///< the balance the chain holds, smallest unit; null: unknown address
    std::vector<std::pair<std::string, double>> holdings;
    std::optional<WalletFetchError> error;
  };
  // One address per chain: the server keeps one balance per address.
  const auto evmAddress = [](char last) { return "0x52908400098527886E0F7030069857D2E4169EE" + std::string(1, last); };
  // Balances are in each chain's smallest unit, so the rows also check the divisor: 150000000 /
  // 10^8 = 1.5 BTC, 5 * 10^17 / 10^18 = 0.5 AVAX, 2500000000 / 10^9 = 2.5 SOL, 3000000 / 10^6 = 3
  // TRX and 10^24 / 10^24 = 1 NEAR. The NEAR balance "12a" must fail as a whole and not be read as
  // 12.
  const Case cases[] = {
      {W::bitcoin, "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq", "150000000", {{"BTC", 1.5}}, {}},
      {W::bitcoin, "1BoatSLRHtKNngkdXEeobR76b53LETtpyT", nullptr, {{"BTC", 0}}, {}},
      {W::dogecoin, "DH5yaieqoZN36fDVciNyRueRGvGLR3mr7L", "150000000", {{"DOGE", 1.5}}, {}},
      {W::litecoin, "LM2WMpR1Rp6j3Sa59cMXMs1SPzj9eXpGc1", "250000000", {{"LTC", 2.5}}, {}},
      {W::ethereum, evmAddress('1'), "1000000000000000000", {{"ETH", 1}}, {}},
      {W::polygon, evmAddress('2'), "2000000000000000000", {{"POL", 2}}, {}},
      {W::bnbChain, evmAddress('3'), "0", {{"BNB", 0}}, {}},
      {W::avalanche, evmAddress('4'), "500000000000000000", {{"AVAX", 0.5}}, {}},
      {W::arbitrum, evmAddress('5'), "1000000000000000000", {{"ETH", 1}}, {}},
      {W::optimism, evmAddress('6'), "1000000000000000000", {{"ETH", 1}}, {}},
      {W::base, evmAddress('7'), "1000000000000000000", {{"ETH", 1}}, {}},
      {W::solana, "83astBRguLMdt2h5U1Tpdq5tjFoJ6noeGwaY3mDLVcri", "2500000000", {{"SOL", 2.5}}, {}},
      {W::tron, "TNPeeaaFB7K9cmo4uQpcU32zGK8G1NYqeL", "3000000", {{"TRX", 3}}, {}},
      {W::tron, "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7", nullptr, {{"TRX", 0}}, {}},
      {W::xrp, "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh", "25000000", {{"XRP", 25}}, {}},
      {W::xrp, "rPT1Sjq2YGrBMTttX4GZHjKu9dyfzbpAYe", nullptr, {}, WalletFetchError::parseError},
      {W::cardano, "addr1qx2fxv2umyhttkxyxp8x0dlpdt3k6cwng5pxj3jhsydzer3n0d3vllmyqwsx5wktcd8cc3sq835lu7drv2xwl2wywfgse35a3x", "4000000", {{"ADA", 4}}, {}},
      {W::cardano, "addr1qy8ac7qqy0vtulyl7wntmsxc6wex80gvcyjy33qffrhm7sh927ysx5sftuw0dlft05dz3c7revpf7jx0xnlcjz3g69mq4afdhv", nullptr, {}, WalletFetchError::parseError},
      {W::cosmos, "cosmos1fl48vsnmsdzcv85q5d2q4z5ajdha8yu34mf0eh", "1500000", {{"ATOM", 1.5}}, {}},
      {W::cosmos, "cosmos1c4k24jzduc365kywrsvf5ujz4ya6mwympnc4en", nullptr, {}, {}},
      {W::near, "alice.near", "1000000000000000000000000", {{"NEAR", 1}}, {}},
      {W::near, "bob.near", nullptr, {}, WalletFetchError::parseError},
      {W::near, "carol.near", "12a", {}, WalletFetchError::parseError},
  };
  // The test is on the pointer, so the BNB row's "0" is stored: a known address that holds
  // nothing, unlike an unknown one.
  for (const Case& c : cases)
    if (c.stored) server.config["wallets"][c.address] = c.stored;
  server.write();
  for (const Case& c : cases) {
    const auto r = fetch(PortfolioWallet{c.kind, c.address, ""});
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error) << rawValue(c.kind) << " " << c.address;
      continue;
    }
    ASSERT_TRUE(r) << rawValue(c.kind) << " " << c.address << " " << text(r.error());
    std::vector<std::pair<std::string, double>> got;
    for (const auto& h : *r) got.emplace_back(h.symbol, h.amount);
    EXPECT_EQ(got, c.holdings) << rawValue(c.kind);
  }
  expectSecretsOnlyWhereTheySign();
}

TEST_F(PortfolioHttpTest, AnEvmChainFallsBackToItsSecondEndpoint) {
  const std::string evm = "0x52908400098527886E0F7030069857D2E4169EE7";
  // With a host in front of the address the balance belongs to that endpoint, so an amount of 3
  // can only have come from the second one.
  server.config["wallets"]["cloudflare-eth.com/" + evm] = "3000000000000000000";
  server.config["deadRpc"] = {"ethereum-rpc.publicnode.com"};
  server.write();
  const auto r = fetch(PortfolioWallet{WalletKind::ethereum, evm, ""});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at(0).amount, 3);
  std::vector<std::string> hosts;
  for (const auto& q : server.requests()) hosts.push_back(q["host"]);
  // The order and the count both matter: the first endpoint is asked once, and the second only
  // after it failed.
  EXPECT_EQ(hosts, (std::vector<std::string>{"ethereum-rpc.publicnode.com", "cloudflare-eth.com"}));
}

TEST_F(PortfolioHttpTest, FaultsBecomeShortTexts) {
  struct Case {
    const char* what;
    json fault;
    std::string exchangeText;
    WalletFetchError walletError;
  };
  // The exchange's text is the body if it is JSON, empty if the body is empty, and the bare status
  // for a web page, so that HTML does not reach the user. A wallet tells just two cases apart: an
  // error status is a network error, and a 200 that can't be read is a parse error.
  const Case cases[] = {
      {"401 with JSON", {{"status", 401}, {"body", R"({"code":-2015,"msg":"Invalid API-key."})"}},
       R"({"code":-2015,"msg":"Invalid API-key."})", WalletFetchError::networkError},
      {"500 empty", {{"status", 500}, {"body", ""}}, "", WalletFetchError::networkError},
      {"a big web page", {{"html", true}, {"status", 503}}, "HTTP 503", WalletFetchError::networkError},
      {"200 not JSON", {{"status", 200}, {"body", "<html>ok</html>"}, {"type", "text/html"}}, "Unexpected answer",
       WalletFetchError::parseError},
  };
  for (const Case& c : cases) {
    // Faults are keyed by host and path. Assigning the whole object drops the previous case's
    // faults.
    server.config["faults"] = {{"api.binance.com/api/v3/account", c.fault}, {"blockchain.info/balance", c.fault}};
    server.write();
    const auto e = fetch(ExchangeKind::binance);
    ASSERT_FALSE(e) << c.what;
    EXPECT_EQ(e.error().text(), c.exchangeText) << c.what;
    const auto w = fetch(PortfolioWallet{WalletKind::bitcoin, "1BoatSLRHtKNngkdXEeobR76b53LETtpyT", ""});
    ASSERT_FALSE(w) << c.what;
    EXPECT_EQ(w.error(), c.walletError) << c.what;
  }
}

TEST_F(PortfolioHttpTest, NoAnswerHoldsOneWorkerForItsLimit) {
  server.config["faults"] = {{"api.binance.com/api/v3/account", {{"hang", 30}}}};
  server.write();
  auto promise = std::make_shared<std::promise<ExchangeResult>>();
  auto hung = promise->get_future();
  const auto c = creds.at(ExchangeKind::binance);
  // Submitted directly because onPool would wait for the answer, and the test needs this worker
  // still held while it fetches from Bybit.
  pool->submit([promise, c](const PortfolioSend& send) { promise->set_value(fetchExchange(ExchangeKind::binance, c, send)); });
  // The other workers go on meanwhile.
  EXPECT_EQ(amounts(fetch(ExchangeKind::bybit)).size(), 1u);
  ASSERT_EQ(hung.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The server holds its answer for 30 s, so this text shows that the client's own limit ended the
  // transfer.
  EXPECT_EQ(hung.get().error().text(), "The request timed out.");
}

TEST_F(PortfolioHttpTest, APoolThatGoesStopsItsTransfersInFlight) {
  server.config["faults"] = {{"api.binance.com/api/v3/account", {{"hang", 30}}}};
  server.write();
  auto answered = std::make_shared<std::promise<ExchangeResult>>();
  auto result = answered->get_future();
  const auto c = creds.at(ExchangeKind::binance);
  pool->submit([answered, c](const PortfolioSend& send) { answered->set_value(fetchExchange(ExchangeKind::binance, c, send)); });
  // Waits until the request has reached the server; without this the pool could go before the
  // transfer had begun, and the test would not cover one in flight.
  ASSERT_TRUE(pemma_test::waitUntil([&] { return server.requests().size() == 1; }, std::chrono::seconds(60)));
  // The pool goes while the server holds its answer: the transfer stops
  // instead of holding the worker (and whoever waits for it) for 10 s.
  pool.reset();
  // The job must still deliver a result after the pool is gone. The test keeps its own share of
  // the promise, so a job dropped without running would show up here as a wait that runs out.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto error = result.get().error();
  EXPECT_EQ(error.kind, ExchangeFetchError::Kind::network);
  EXPECT_NE(error.text(), "The request timed out.") << "stopped, not left to its limit";
}

TEST_F(PortfolioHttpTest, ARefusedConnection) {
  // A port that was free a moment ago: nothing listens there.
  PortfolioPool closed(PortfolioNetwork{"::127.0.0.1:1", server.caFile().string()}, 2);
  auto promise = std::make_shared<std::promise<WalletResult>>();
  auto future = promise->get_future();
  // Goes to `closed` and not through onPool, which uses the fixture's pool and so would reach the
  // running server.
  closed.submit([promise](const PortfolioSend& send) {
    promise->set_value(fetchWallet({WalletKind::solana, "83astBRguLMdt2h5U1Tpdq5tjFoJ6noeGwaY3mDLVcri", ""}, send));
  });
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(future.get().error(), WalletFetchError::networkError);
}

TEST_F(PortfolioHttpTest, PricesFromCoinbase) {
  const auto rates = onPool<std::map<std::string, double>>([](const PortfolioSend& s) { return fetchUSDRates(s); });
  // The server's rates are units per dollar, and the result is dollars per unit: 0.92 EUR for a
  // dollar makes one EUR about 1.087 dollars.
  EXPECT_DOUBLE_EQ(rates.at("EUR"), 1 / 0.92);
  const auto btc = onPool<std::optional<PriceInfo>>([](const PortfolioSend& s) { return fetchMarketData("BTC", s); });
  ASSERT_TRUE(btc);
  EXPECT_EQ(btc->price, 51000);
  // Change in percent since the opening price: (51000 - 50000) / 50000 * 100 = 2.
  EXPECT_DOUBLE_EQ(*btc->change24h, 2);
  // Seven prices with the oldest first, ending at the current one.
  EXPECT_EQ(btc->history, (std::vector<double>{50994, 50995, 50996, 50997, 50998, 50999, 51000}));
  EXPECT_FALSE((onPool<std::optional<PriceInfo>>([](const PortfolioSend& s) { return fetchMarketData("NOPE", s); })));
  // Every product's statistics in one answer, under their symbols.
  const auto all = onPool<std::optional<std::map<std::string, PriceInfo>>>([](const PortfolioSend& s) { return fetchAllProductStats(s); });
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at("BTC").price, 51000);
  EXPECT_DOUBLE_EQ(*all->at("BTC").change24h, 2);
  // The statistics carry no candles, so a history has to come from fetchMarketData, symbol by
  // symbol.
  EXPECT_TRUE(all->at("BTC").history.empty());
}

// A target is taken only with a loopback host and a valid port. The refused rows each break one
// rule: a public name, no port, a port above 65535, and a private address that is not loopback.
TEST(PortfolioNetworkSetting, OnlyALoopbackTargetIsTaken) {
  struct Case {
    const char* value;
    const char* connectTo;
    bool logged;
  };
  const Case cases[] = {{"127.0.0.1:8443", "::127.0.0.1:8443", false}, {"localhost:9", "::localhost:9", false},
                        {"example.com:443", "", true},                  {"127.0.0.1", "", true},
                        {"127.0.0.1:99999", "", true},                  {"10.0.0.1:443", "", true}};
  for (const Case& c : cases) {
    ::setenv("PEMMA_PORTFOLIO_CONNECT_TO", c.value, 1);
    std::vector<std::string> logs;
    const auto n = PortfolioNetwork::fromEnvironment([&](std::string_view l) { logs.emplace_back(l); });
    EXPECT_EQ(n.connectTo, c.connectTo) << c.value;
    // A refused value is reported in exactly one message and leaves connectTo empty; an accepted
    // one is silent.
    EXPECT_EQ(logs.size(), c.logged ? 1u : 0u) << c.value;
  }
  ::unsetenv("PEMMA_PORTFOLIO_CONNECT_TO");
}

TEST(PortfolioPoolThreads, SixteenNamedWorkers) {
  // Counts this process's threads by name through /proc, where the kernel ends each name with a
  // newline. Linux keeps at most 15 characters of a thread name, and "pemma-portfolio" is exactly
  // 15, so a longer name would not be found whole.
  const auto named = [] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
      if (pemma_test::readWhole(e.path() / "comm") == "pemma-portfolio\n") ++n;
    return n;
  };
  // Taken first and used as the base, so that workers of another pool alive in the process don't
  // spoil the count.
  const int before = named();
  const auto waitFor = [&](int count) {  // each worker names itself as it starts
    // Polls for up to 3000 * 10 ms = 30 s, then counts again, so a failure shows the number really
    // found.
    for (int i = 0; i < 3000 && named() != count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return named();
  };
  {
    PortfolioPool pool(PortfolioNetwork{});
    EXPECT_EQ(pool.threads(), 16u);
    EXPECT_EQ(waitFor(before + 16), before + 16);
  }
  // Counted at once, with no polling: the pool's destructor must have joined its workers before
  // the block ends.
  EXPECT_EQ(named(), before) << "joined when the pool goes";
}

}  // namespace
}  // namespace pemma
