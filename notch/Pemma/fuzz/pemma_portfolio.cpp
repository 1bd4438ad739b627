// The portfolio's answers as the services send them: the exchanges' balance
// and key-permission answers (Binance, OKX, Bybit, Kraken, Coinbase's pages),
// the dollar rates, a product's statistics and candles, every product's
// statistics, each chain's wallet answers, and the stored wallet list. The first byte picks the reader (and
// the exchange or chain); for the fetches the rest is cut at NUL bytes into
// the bodies of the answers, in the order the requests go out. No crash, no
// hang; an amount or a price is never NaN.

#include <OlvaneKit/Portfolio/ExchangeFetcher.hpp>
#include <OlvaneKit/Portfolio/PortfolioPrices.hpp>
#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>
#include <OlvaneKit/Portfolio/WalletFetcher.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

using namespace pemma;

namespace {

constexpr const char* TARGET = "pemma_portfolio";

// A throwaway P-256 key, so Coinbase's pages are asked for and read.
constexpr std::string_view COINBASE_KEY =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEINb1XNbh92Rd8fcNkv8KUzOyP/hPf+WbjRsRQ/UTrxJyoAoGCCqGSM49\n"
    "AwEHoUQDQgAEjUkGoHk1CcsRdm7Pa5AXltM/ZhNT3D6zZUYoSQN9BiyCUJQditKa\n"
    "QnZE6GF8EFLzfNq//jAtzmBF9pkLFlMgVQ==\n"
    "-----END EC PRIVATE KEY-----\n";

constexpr ExchangeKind EXCHANGES[] = {ExchangeKind::binance, ExchangeKind::okx, ExchangeKind::bybit,
                                      ExchangeKind::kraken, ExchangeKind::coinbase};

constexpr WalletKind WALLETS[] = {
    WalletKind::bitcoin,  WalletKind::dogecoin, WalletKind::litecoin, WalletKind::ethereum,
    WalletKind::polygon,  WalletKind::bnbChain, WalletKind::avalanche, WalletKind::arbitrum,
    WalletKind::optimism, WalletKind::base,     WalletKind::solana,   WalletKind::tron,
    WalletKind::xrp,      WalletKind::cardano,  WalletKind::cosmos,   WalletKind::near};

// An address of each chain that its request accepts.
std::string_view addressOf(WalletKind kind) {
  switch (kind) {
    case WalletKind::bitcoin: return "bc1qar0srrr7xfkvy5l643lydnw9re59gtzzwf5mdq";
    case WalletKind::dogecoin: return "DH5yaieqoZN36fDVciNyRueRGvGLR3mr7L";
    case WalletKind::litecoin: return "ltc1qg82ay9xkujy9pkytc4ge2q6y2qg0ux7q8qudy7";
    case WalletKind::solana: return "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
    case WalletKind::tron: return "TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7";
    case WalletKind::xrp: return "rHb9CJAWyB4rj91VRWn96DkukG4bwdtyTh";
    case WalletKind::cardano: return "addr1qx2fxv2umyhttkxyxp8x0dlpdt3k6cwng5pxj3jhsydzer3n0d3vllmyqwsx5wktcd8cc3sq835lu7drv2xwl2wywfgse35a3x";
    case WalletKind::cosmos: return "cosmos1fl48vsnmsdzcv85q5d2q4z5ajdha8yu34mf0eh";
    case WalletKind::near: return "alice.near";
    default: return "0x742d35Cc6634C0532925a3b844Bc454e4438f44e";
  }
}

void checkAmounts(const std::vector<PortfolioHolding>& holdings, std::string_view input) {
  for (const auto& h : holdings)
    if (std::isnan(h.amount)) fuzz_support::fault(TARGET, "a holding read NaN as its amount", input);
}

/// Answers each request with the next piece (200), then with 404.
PortfolioSend answering(std::vector<std::string_view> bodies) {
  auto next = std::make_shared<std::size_t>(0);
  return [bodies = std::move(bodies), next](const FeedRequest&) {
    FeedAnswer answer;
    if (*next >= bodies.size()) {
      answer.status = 404;
      return answer;
    }
    answer.status = 200;
    answer.body = std::string(bodies[(*next)++]);
    return answer;
  };
}

SigningClock fixedClock() {
  return {[] { return std::int64_t(1'797'000'000'000); }, [] { return std::string("0123456789abcdef0123456789abcdef"); }};
}

void readExchange(ExchangeKind kind, std::string_view text) {
  const ExchangeCredentials credentials{.key = "organizations/o/apiKeys/k",
                                        .secret = kind == ExchangeKind::coinbase ? std::string(COINBASE_KEY)
                                                                                 : std::string("c2VjcmV0"),
                                        .passphrase = "phrase"};
  const auto bodies = fuzz_support::pieces(text, 12);
  if (auto held = fetchExchange(kind, credentials, answering(bodies), fixedClock())) checkAmounts(*held, text);
  (void)keyCanTrade(kind, credentials, answering(bodies), fixedClock());
}

void readBalances(std::uint8_t pick, std::string_view text) {
  ExchangeResult read;
  switch (pick % 4) {
    case 0: read = readBinanceBalances(text); break;
    case 1: read = readOkxBalances(text); break;
    case 2: read = readBybitBalances(text); break;
    case 3: read = readKrakenBalances(text); break;
  }
  if (read) checkAmounts(*read, text);
  (void)refusalText(401, text);
}

void readPrices(std::string_view text) {
  for (const auto& [code, rate] : readUSDRates(text))
    if (std::isnan(rate)) fuzz_support::fault(TARGET, "a rate read NaN", text);
  if (auto stats = readProductStats(text); stats && std::isnan(stats->price))
    fuzz_support::fault(TARGET, "statistics read NaN as the price", text);
  if (const auto all = readAllProductStats(text))
    for (const auto& [symbol, info] : *all)
      if (!std::isfinite(info.price)) fuzz_support::fault(TARGET, "all products' statistics read a price not finite", text);
  for (double close : readProductCandles(text))
    if (std::isnan(close)) fuzz_support::fault(TARGET, "a candle read NaN as a close", text);
}

void readWallet(WalletKind kind, std::string_view text) {
  const PortfolioWallet wallet{.kind = kind, .address = std::string(addressOf(kind)), .label = "fuzz"};
  if (auto held = readWalletAnswer(wallet, text)) checkAmounts(*held, text);
  if (auto held = fetchWallet(wallet, answering(fuzz_support::pieces(text, 8)))) checkAmounts(*held, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t pick = data[1];
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 6) {
    case 0: readExchange(EXCHANGES[pick % std::size(EXCHANGES)], text); break;
    case 1: readBalances(pick, text); break;
    case 2: readPrices(text); break;
    case 3: readWallet(WALLETS[pick % std::size(WALLETS)], text); break;
    case 4:
      if (auto wallets = decodeWallets(text)) {
        // What is written back reads back the same.
        if (decodeWallets(encodeWallets(*wallets)) != wallets)
          fuzz_support::fault(TARGET, "a wallet list does not read back as written", text);
      }
      break;
    case 5:
      (void)hexToDouble(text);
      (void)decimalDigitsToDouble(text);
      (void)strictDecimal(text);
      (void)krakenSymbol(text);
      break;
  }
  return 0;
}
