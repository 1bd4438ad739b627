#pragma once
// Watch-only wallets' native-coin balances from public, keyless endpoints
// (one table of them below): sixteen chains over nine routines, each
// converting the chain's smallest unit into whole coins. Synchronous, run
// on a portfolio worker; an EVM chain tries its two endpoints in turn.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ExchangeFetcher.hpp"
#include "PortfolioModel.hpp"

namespace pemma {

enum class WalletFetchError { invalidAddress, networkError, parseError };
/// "Not a valid address", "Network error", "Unexpected answer".
std::string_view text(WalletFetchError error);

using WalletResult = std::expected<std::vector<PortfolioHolding>, WalletFetchError>;

/// The coin a chain's wallet holds ("ETH" for Arbitrum, Optimism and Base).
std::string_view walletTicker(WalletKind kind);
/// The endpoints of an EVM chain, first tried first (empty for other chains).
std::span<const std::string_view> evmEndpoints(WalletKind kind);

/// A hexadecimal quantity ("0x" optional, either case) as a double; "" and
/// "0x" give 0; none for any other character.
std::optional<double> hexToDouble(std::string_view text);

/// NEAR's yoctoNEAR amount, digit by digit; none when a character is not a
/// digit ("" gives 0).
std::optional<double> decimalDigitsToDouble(std::string_view text);

/// The first request a wallet's balance takes (EVM: to its first endpoint);
/// invalidAddress when the address cannot go into the address of the request.
std::expected<FeedRequest, WalletFetchError> walletRequest(const PortfolioWallet& wallet, std::string_view endpoint = {});

/// The answer read into the wallet's holdings (status 200 already checked).
WalletResult readWalletAnswer(const PortfolioWallet& wallet, std::string_view body);

/// The wallet's holdings, every request sent through `send`.
WalletResult fetchWallet(const PortfolioWallet& wallet, const PortfolioSend& send);

}  // namespace pemma
