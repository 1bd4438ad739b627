// The wallet routines without a network: what each chain's request looks
// like, how each answer becomes a holding (units, tickers, unknown
// addresses), the EVM fallback, and the error cases. Over TLS:
// Tests/Pemma/PortfolioHttpTest.cpp.

#include <OlvaneKit/Portfolio/WalletFetcher.hpp>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pemma {
namespace {

using nlohmann::json;
using W = WalletKind;

TEST(WalletFetcher, HexToDouble) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // The prefix is optional and may be in either case, and no digits at all read as 0. The rest
  // must be hex to the last character: a sign, a leading blank or a stray letter gives no value.
  // The largest row is exactly 10^18, which a double holds without rounding, so plain equality
  // works.
  const Case cases[] = {{"0x", 0},    {"", 0},          {"0xff", 255}, {"0XFF", 255},
                        {"0xfg", {}}, {"ff", 255},      {"0x0", 0},    {"0xDE0B6B3A7640000", 1e18},
                        {"0x-1", {}}, {" 0x1", {}}};
  for (const Case& c : cases) EXPECT_EQ(hexToDouble(c.text), c.value) << c.text;
}

TEST(WalletFetcher, RequestsOfEachRoutine) {
  struct Case {
    W kind;
    const char* address;
    const char* method;
    const char* url;
    const char* body;  ///< JSON, or "" for a GET
  };
  // In the GET rows the address becomes part of the URL; in the POST rows it travels inside the
  // JSON body and the URL is fixed per chain.
  const Case cases[] = {
      {W::bitcoin, "bc1qxyz", "GET", "https://blockchain.info/balance?active=bc1qxyz&cors=true", ""},
      {W::dogecoin, "DAbc", "GET", "https://api.blockchair.com/dogecoin/dashboards/address/DAbc", ""},
      {W::litecoin, "LAbc", "GET", "https://api.blockchair.com/litecoin/dashboards/address/LAbc", ""},
      {W::tron, "TAbc", "GET", "https://api.trongrid.io/v1/accounts/TAbc", ""},
      {W::cosmos, "cosmos1a", "GET", "https://rest.cosmos.directory/cosmoshub/cosmos/bank/v1beta1/balances/cosmos1a", ""},
      {W::ethereum, "0xAb", "POST", "https://ethereum-rpc.publicnode.com",
       R"({"jsonrpc":"2.0","id":1,"method":"eth_getBalance","params":["0xAb","latest"]})"},
      {W::avalanche, "0xAb", "POST", "https://api.avax.network/ext/bc/C/rpc",
       R"({"jsonrpc":"2.0","id":1,"method":"eth_getBalance","params":["0xAb","latest"]})"},
      {W::solana, "So1", "POST", "https://api.mainnet-beta.solana.com",
       R"({"jsonrpc":"2.0","id":1,"method":"getBalance","params":["So1"]})"},
      {W::xrp, "rAbc", "POST", "https://xrplcluster.com",
       R"({"method":"account_info","params":[{"account":"rAbc","ledger_index":"current"}]})"},
      {W::cardano, "addr1x", "POST", "https://api.koios.rest/api/v1/address_info", R"({"_addresses":["addr1x"]})"},
      {W::near, "a.near", "POST", "https://rpc.mainnet.near.org",
       R"({"jsonrpc":"2.0","id":"dontcare","method":"query","params":{"request_type":"view_account","finality":"final","account_id":"a.near"}})"},
  };
  for (const Case& c : cases) {
    const auto r = walletRequest({c.kind, c.address, ""});
    ASSERT_TRUE(r) << rawValue(c.kind);
    EXPECT_EQ(r->method, c.method);
    EXPECT_EQ(r->url, c.url);
    EXPECT_EQ(r->timeoutSeconds, 10);
    if (*c.body) {
      // Both sides are parsed before comparing, so the order of keys and the spacing of the body
      // are free to change.
      EXPECT_EQ(json::parse(r->body), json::parse(c.body)) << rawValue(c.kind);
      EXPECT_EQ(r->headers.front(), (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    } else {
      EXPECT_EQ(r->headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
    }
  }
  // These chains paste the address into the URL, where a slash, question mark, hash, ampersand or
  // blank would change which resource is asked for. Such an address, or an empty one, is refused
  // before a request exists.
  for (W kind : {W::bitcoin, W::dogecoin, W::litecoin, W::tron, W::cosmos})
    for (const char* bad : {"1A/../x", "1A?x=1", "1A#", "1A b", "T&limit=1", ""})
      EXPECT_EQ(walletRequest({kind, bad, ""}).error(), WalletFetchError::invalidAddress) << rawValue(kind) << bad;
}

TEST(WalletFetcher, AnswersOfEachRoutine) {
  struct Case {
    W kind;
    const char* address;
    const char* answer;
    std::vector<std::pair<std::string, double>> holdings;  ///< empty with `error`
    // When this is empty the answer must succeed, even with no holdings: a Cosmos account holding
    // only uosmo is a valid answer with an empty list, not an error.
    std::optional<WalletFetchError> error;
  };
  using E = WalletFetchError;
  // Balances arrive in the chain's smallest unit and are divided down: 150000000 becomes 1.5 BTC
  // at 10^8, 2500000000 becomes 2.5 SOL at 10^9, 3000000 becomes 3 TRX at 10^6. Some chains send
  // numbers and some send strings. Empty is not the same everywhere: Tron's empty data list means
  // 0 but a missing list is an error, while Cardano's empty list is an error but an entry without
  // a balance means 0. The Bitcoin answer is looked up by the exact address, so "1a" does not
  // serve "1A".
  const Case cases[] = {
      {W::bitcoin, "1A", R"({"1A":{"final_balance":150000000,"n_tx":3,"total_received":1}})", {{"BTC", 1.5}}, {}},
      {W::bitcoin, "1A", R"({"1A":{"final_balance":0}})", {{"BTC", 0}}, {}},
      {W::bitcoin, "1A", R"({"1a":{"final_balance":5}})", {}, E::parseError},
      {W::dogecoin, "DA", R"({"data":{"DA":{"address":{"balance":"150000000"}}}})", {{"DOGE", 1.5}}, {}},
      {W::litecoin, "LA", R"({"data":{"LA":{"address":{"balance":250000000}}}})", {{"LTC", 2.5}}, {}},
      {W::litecoin, "LA", R"({"data":{"LA":{"address":{"balance":" 1"}}}})", {}, E::parseError},
      {W::ethereum, "0x1", R"({"jsonrpc":"2.0","id":1,"result":"0xDE0B6B3A7640000"})", {{"ETH", 1}}, {}},
      {W::polygon, "0x1", R"({"jsonrpc":"2.0","id":1,"result":"0x0"})", {{"POL", 0}}, {}},
      {W::bnbChain, "0x1", R"({"result":"0x1BC16D674EC80000"})", {{"BNB", 2}}, {}},
      {W::base, "0x1", R"({"result":"0x0"})", {{"ETH", 0}}, {}},
      {W::arbitrum, "0x1", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid argument"}})", {}, E::parseError},
      {W::optimism, "0x1", R"({"result":"0xzz"})", {}, E::parseError},
      {W::solana, "So", R"({"jsonrpc":"2.0","result":{"context":{"slot":1},"value":2500000000},"id":1})", {{"SOL", 2.5}}, {}},
      {W::tron, "TA", R"({"data":[{"balance":3000000,"address":"41ab"}],"success":true,"meta":{}})", {{"TRX", 3}}, {}},
      {W::tron, "TA", R"({"data":[],"success":true,"meta":{}})", {{"TRX", 0}}, {}},
      {W::tron, "TA", R"({"success":true})", {}, E::parseError},
      {W::xrp, "rA", R"({"result":{"account_data":{"Account":"rA","Balance":"25000000"},"status":"success"}})", {{"XRP", 25}}, {}},
      {W::xrp, "rA", R"({"result":{"error":"actNotFound","status":"error"}})", {}, E::parseError},
      {W::cardano, "addr1", R"([{"address":"addr1","balance":"4000000"}])", {{"ADA", 4}}, {}},
      {W::cardano, "addr1", R"([{"address":"addr1"}])", {{"ADA", 0}}, {}},
      {W::cardano, "addr1", "[]", {}, E::parseError},
      {W::cosmos, "cosmos1", R"({"balances":[{"denom":"ibc/27","amount":"5"},{"denom":"uatom","amount":"1500000"},{"denom":"uatom","amount":"0"}]})", {{"ATOM", 1.5}}, {}},
      {W::cosmos, "cosmos1", R"({"balances":[{"denom":"uosmo","amount":"5"}],"pagination":{}})", {}, {}},
      {W::near, "a.near", R"({"jsonrpc":"2.0","result":{"amount":"1000000000000000000000000","locked":"0"},"id":"dontcare"})", {{"NEAR", 1}}, {}},
      {W::near, "a.near", R"({"result":{"amount":""}})", {{"NEAR", 0}}, {}},
      {W::near, "a.near", R"({"result":{"amount":"12a"}})", {}, E::parseError},
      {W::near, "a.near", R"({"error":{"name":"HANDLER_ERROR","cause":{"name":"UNKNOWN_ACCOUNT"}}})", {}, E::parseError},
      {W::bitcoin, "1A", "<html>", {}, E::parseError},
  };
  for (const Case& c : cases) {
    const auto r = readWalletAnswer({c.kind, c.address, ""}, c.answer);
    if (c.error) {
      ASSERT_FALSE(r) << c.answer;
      EXPECT_EQ(r.error(), *c.error) << c.answer;
      // A failed result has no holdings to read, so the row ends here.
      continue;
    }
    ASSERT_TRUE(r) << c.answer;
    // Reduced to ticker and amount so that one comparison covers the number of holdings, their
    // order and their values.
    std::vector<std::pair<std::string, double>> got;
    for (const auto& h : *r) {
      got.emplace_back(h.symbol, h.amount);
      // The answers carry a balance only, so the price stays 0 and the daily change stays unset.
      EXPECT_EQ(h.price, 0);
      EXPECT_FALSE(h.change24h);
    }
    EXPECT_EQ(got, c.holdings) << c.answer;
  }
}

TEST(WalletFetcher, EvmTriesItsSecondEndpointAndReportsItsError) {
  struct Case {
    std::vector<FeedAnswer> answers;
    std::optional<double> amount;
    std::optional<WalletFetchError> error;
  };
  // Status 0 with an error text stands for a request that got no HTTP answer at all, as opposed to
  // the 503 below.
  const FeedAnswer timedOut{0, "", {}, "The request timed out."};
  const FeedAnswer rpcError{200, R"({"error":{"code":-32000}})", {}, std::nullopt};
  // The hex value is 4 x 10^18 wei, hence the 4 ETH expected in the first two rows.
  const FeedAnswer fine{200, R"({"result":"0x3782DACE9D900000"})", {}, std::nullopt};
  const FeedAnswer refused{503, "busy", {}, std::nullopt};
  // A second request follows an unusable first answer, whether it failed in transport, by status
  // or in the JSON. If both fail, the second error is the one reported, which is why swapping the
  // same two answers swaps the result.
  const Case cases[] = {
      {{timedOut, fine}, 4, {}},
      {{fine}, 4, {}},
      {{rpcError, refused}, {}, WalletFetchError::networkError},
      {{refused, rpcError}, {}, WalletFetchError::parseError},
  };
  for (const Case& c : cases) {
    std::vector<std::string> urls;
    // Answers are dealt out in call order, the index coming from the URL just recorded. One
    // request too many makes at throw, so it cannot pass unnoticed.
    const PortfolioSend send = [&](const FeedRequest& r) {
      urls.push_back(r.url);
      return c.answers.at(urls.size() - 1);
    };
    const auto r = fetchWallet({W::ethereum, "0x1", ""}, send);
    // Equal sizes show that a good first answer ends the search and that the second endpoint is
    // tried once.
    EXPECT_EQ(urls.size(), c.answers.size());
    EXPECT_EQ(urls.front(), "https://ethereum-rpc.publicnode.com");
    if (urls.size() == 2) {
      EXPECT_EQ(urls[1], "https://cloudflare-eth.com");
    }
    if (c.amount) {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->at(0).amount, *c.amount);
    } else {
      EXPECT_EQ(r.error(), *c.error);
    }
  }
  // Fails the test if it is ever called: a bad address has to be turned away before anything is
  // sent.
  const PortfolioSend never = [](const FeedRequest&) -> FeedAnswer { ADD_FAILURE() << "sent"; return {}; };
  EXPECT_EQ(fetchWallet({W::bitcoin, "1A/x", ""}, never).error(), WalletFetchError::invalidAddress);
  // The body is valid JSON, yet the result is a network error and not a parse error, so the status
  // is judged before the body.
  const PortfolioSend status500 = [](const FeedRequest&) { return FeedAnswer{500, "{}", {}, std::nullopt}; };
  EXPECT_EQ(fetchWallet({W::solana, "So", ""}, status500).error(), WalletFetchError::networkError);
  EXPECT_EQ(text(WalletFetchError::invalidAddress), "Not a valid address");
  EXPECT_EQ(text(WalletFetchError::networkError), "Network error");
}

}  // namespace
}  // namespace pemma
