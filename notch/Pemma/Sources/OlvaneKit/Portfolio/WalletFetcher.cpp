#include "WalletFetcher.hpp"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "AddressValidator.hpp"

namespace pemma {

namespace {

using nlohmann::json;

constexpr double BALANCE_TIMEOUT = 10;

// The chains' public endpoints.
constexpr std::string_view BITCOIN_EXPLORER = "https://blockchain.info";
constexpr std::string_view BLOCKCHAIR = "https://api.blockchair.com";
constexpr std::string_view SOLANA_RPC = "https://api.mainnet-beta.solana.com";
constexpr std::string_view TRONGRID = "https://api.trongrid.io";
constexpr std::string_view XRPL_RPC = "https://xrplcluster.com";
constexpr std::string_view KOIOS = "https://api.koios.rest";
constexpr std::string_view COSMOS_REST = "https://rest.cosmos.directory";
constexpr std::string_view NEAR_RPC = "https://rpc.mainnet.near.org";

constexpr std::array<std::string_view, 2> ETHEREUM{"https://ethereum-rpc.publicnode.com", "https://cloudflare-eth.com"};
constexpr std::array<std::string_view, 2> POLYGON{"https://polygon-bor-rpc.publicnode.com", "https://polygon-rpc.com"};
constexpr std::array<std::string_view, 2> BNB{"https://bsc-dataseed.bnbchain.org", "https://bsc-rpc.publicnode.com"};
constexpr std::array<std::string_view, 2> AVALANCHE{"https://api.avax.network/ext/bc/C/rpc",
                                                    "https://avalanche-c-chain-rpc.publicnode.com"};
constexpr std::array<std::string_view, 2> ARBITRUM{"https://arb1.arbitrum.io/rpc", "https://arbitrum-one-rpc.publicnode.com"};
constexpr std::array<std::string_view, 2> OPTIMISM{"https://mainnet.optimism.io", "https://optimism-rpc.publicnode.com"};
constexpr std::array<std::string_view, 2> BASE{"https://mainnet.base.org", "https://base-rpc.publicnode.com"};

bool isEvm(WalletKind kind) { return !evmEndpoints(kind).empty(); }

double divisor(WalletKind kind) {
  switch (kind) {
    case WalletKind::bitcoin:
    case WalletKind::dogecoin:
    case WalletKind::litecoin: return 1e8;
    case WalletKind::solana: return 1e9;
    case WalletKind::tron:
    case WalletKind::xrp:
    case WalletKind::cardano:
    case WalletKind::cosmos: return 1e6;
    case WalletKind::near: return 1e24;
    default: return 1e18;
  }
}

FeedRequest getJson(std::string url) {
  FeedRequest r;
  r.url = std::move(url);
  r.headers = {{"Accept", "application/json"}};
  r.timeoutSeconds = BALANCE_TIMEOUT;
  return r;
}

FeedRequest postJson(std::string_view url, const json& body) {
  FeedRequest r;
  r.method = "POST";
  r.url = std::string(url);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  r.timeoutSeconds = BALANCE_TIMEOUT;
  return r;
}

const json* member(const json& object, const std::string& name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<double> integer(const json* value) {
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return value->is_number_unsigned() ? double(value->get<std::uint64_t>()) : double(value->get<std::int64_t>());
}

std::optional<double> decimalString(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return strictDecimal(value->get<std::string>());
}

std::vector<PortfolioHolding> one(WalletKind kind, double smallestUnits) {
  return {{std::string(walletTicker(kind)), smallestUnits / divisor(kind), 0, std::nullopt, {}}};
}

WalletResult parseFailure() { return std::unexpected(WalletFetchError::parseError); }

}  // namespace

std::string_view text(WalletFetchError error) {
  switch (error) {
    case WalletFetchError::invalidAddress: return portfolio_text::BAD_ADDRESS;
    case WalletFetchError::networkError: return portfolio_text::NETWORK_ERROR;
    case WalletFetchError::parseError: return portfolio_text::UNEXPECTED_ANSWER;
  }
  return {};
}

std::string_view walletTicker(WalletKind kind) {
  switch (kind) {
    case WalletKind::bitcoin: return "BTC";
    case WalletKind::dogecoin: return "DOGE";
    case WalletKind::litecoin: return "LTC";
    case WalletKind::ethereum:
    case WalletKind::arbitrum:
    case WalletKind::optimism:
    case WalletKind::base: return "ETH";
    case WalletKind::polygon: return "POL";
    case WalletKind::bnbChain: return "BNB";
    case WalletKind::avalanche: return "AVAX";
    case WalletKind::solana: return "SOL";
    case WalletKind::tron: return "TRX";
    case WalletKind::xrp: return "XRP";
    case WalletKind::cardano: return "ADA";
    case WalletKind::cosmos: return "ATOM";
    case WalletKind::near: return "NEAR";
  }
  return {};
}

std::span<const std::string_view> evmEndpoints(WalletKind kind) {
  switch (kind) {
    case WalletKind::ethereum: return ETHEREUM;
    case WalletKind::polygon: return POLYGON;
    case WalletKind::bnbChain: return BNB;
    case WalletKind::avalanche: return AVALANCHE;
    case WalletKind::arbitrum: return ARBITRUM;
    case WalletKind::optimism: return OPTIMISM;
    case WalletKind::base: return BASE;
    default: return {};
  }
}

std::optional<double> hexToDouble(std::string_view text) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  double value = 0;
  for (char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

std::optional<double> decimalDigitsToDouble(std::string_view text) {
  double value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::expected<FeedRequest, WalletFetchError> walletRequest(const PortfolioWallet& wallet, std::string_view endpoint) {
  const std::string& a = wallet.address;
  const auto inPath = [&](std::string url) -> std::expected<FeedRequest, WalletFetchError> {
    if (!isAddressAlphabet(a)) return std::unexpected(WalletFetchError::invalidAddress);
    return getJson(std::move(url));
  };
  switch (wallet.kind) {
    case WalletKind::bitcoin: return inPath(fmt::format("{}/balance?active={}&cors=true", BITCOIN_EXPLORER, a));
    case WalletKind::dogecoin:
    case WalletKind::litecoin:
      return inPath(fmt::format("{}/{}/dashboards/address/{}", BLOCKCHAIR, rawValue(wallet.kind), a));
    case WalletKind::tron: return inPath(fmt::format("{}/v1/accounts/{}", TRONGRID, a));
    case WalletKind::cosmos: return inPath(fmt::format("{}/cosmoshub/cosmos/bank/v1beta1/balances/{}", COSMOS_REST, a));
    case WalletKind::solana:
      return postJson(SOLANA_RPC, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "getBalance"}, {"params", {a}}});
    case WalletKind::xrp:
      return postJson(XRPL_RPC, {{"method", "account_info"},
                                 {"params", json::array({{{"account", a}, {"ledger_index", "current"}}})}});
    case WalletKind::cardano: {
      FeedRequest r = postJson(fmt::format("{}/api/v1/address_info", KOIOS), {{"_addresses", {a}}});
      r.headers.emplace_back("Accept", "application/json");
      return r;
    }
    case WalletKind::near:
      return postJson(NEAR_RPC, {{"jsonrpc", "2.0"},
                                 {"id", "dontcare"},
                                 {"method", "query"},
                                 {"params", {{"request_type", "view_account"}, {"finality", "final"}, {"account_id", a}}}});
    default: {
      const auto endpoints = evmEndpoints(wallet.kind);
      const std::string_view to = endpoint.empty() ? endpoints.front() : endpoint;
      return postJson(to, {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "eth_getBalance"}, {"params", {a, "latest"}}});
    }
  }
}

WalletResult readWalletAnswer(const PortfolioWallet& wallet, std::string_view body) {
  const json j = json::parse(body, nullptr, false);
  if (j.is_discarded()) return parseFailure();
  const WalletKind kind = wallet.kind;
  const std::string& a = wallet.address;
  switch (kind) {
    case WalletKind::bitcoin: {
      const json* entry = member(j, a);
      const auto balance = entry ? integer(member(*entry, "final_balance")) : std::nullopt;
      if (!balance) return parseFailure();
      return one(kind, *balance);
    }
    case WalletKind::dogecoin:
    case WalletKind::litecoin: {
      const json* data = member(j, "data");
      const json* entry = data ? member(*data, a) : nullptr;
      const json* address = entry ? member(*entry, "address") : nullptr;
      const json* balance = address ? member(*address, "balance") : nullptr;
      auto value = integer(balance);
      if (!value) value = decimalString(balance);
      if (!value) return parseFailure();
      return one(kind, *value);
    }
    case WalletKind::solana: {
      const json* result = member(j, "result");
      const auto value = result ? integer(member(*result, "value")) : std::nullopt;
      if (!value) return parseFailure();
      return one(kind, *value);
    }
    case WalletKind::tron: {
      const json* data = member(j, "data");
      if (data == nullptr || !data->is_array()) return parseFailure();
      const auto balance = data->empty() ? std::nullopt : integer(member(data->front(), "balance"));
      return one(kind, balance.value_or(0));
    }
    case WalletKind::xrp: {
      const json* result = member(j, "result");
      const json* account = result ? member(*result, "account_data") : nullptr;
      const auto drops = account ? decimalString(member(*account, "Balance")) : std::nullopt;
      if (!drops) return parseFailure();
      return one(kind, *drops);
    }
    case WalletKind::cardano: {
      if (!j.is_array() || j.empty() || !j.front().is_object()) return parseFailure();
      return one(kind, decimalString(member(j.front(), "balance")).value_or(0));
    }
    case WalletKind::cosmos: {
      const json* balances = member(j, "balances");
      if (balances == nullptr || !balances->is_array()) return parseFailure();
      std::vector<PortfolioHolding> out;
      for (const auto& b : *balances) {
        const json* denom = member(b, "denom");
        if (denom == nullptr || !denom->is_string() || denom->get<std::string>() != "uatom") continue;
        const auto amount = decimalString(member(b, "amount"));
        if (amount && *amount > 0) out.push_back({"ATOM", *amount / 1e6, 0, std::nullopt, {}});
      }
      return out;
    }
    case WalletKind::near: {
      const json* result = member(j, "result");
      const json* amount = result ? member(*result, "amount") : nullptr;
      if (amount == nullptr || !amount->is_string()) return parseFailure();
      const auto yocto = decimalDigitsToDouble(amount->get<std::string>());
      if (!yocto) return parseFailure();  // "12a" is no amount, not 120
      return one(kind, *yocto);
    }
    default: {
      const json* result = member(j, "result");
      if (result == nullptr || !result->is_string()) return parseFailure();
      const auto wei = hexToDouble(result->get<std::string>());
      if (!wei) return parseFailure();
      return one(kind, *wei);
    }
  }
}

WalletResult fetchWallet(const PortfolioWallet& wallet, const PortfolioSend& send) {
  const auto once = [&](std::string_view endpoint) -> WalletResult {
    const auto request = walletRequest(wallet, endpoint);
    if (!request) return std::unexpected(request.error());
    const FeedAnswer answer = send(*request);
    if (answer.transportError || answer.status != 200) return std::unexpected(WalletFetchError::networkError);
    return readWalletAnswer(wallet, answer.body);
  };
  if (!isEvm(wallet.kind)) return once({});
  WalletFetchError last = WalletFetchError::networkError;
  for (std::string_view endpoint : evmEndpoints(wallet.kind)) {
    auto result = once(endpoint);
    if (result) return result;
    last = result.error();
  }
  return std::unexpected(last);
}

}  // namespace pemma
