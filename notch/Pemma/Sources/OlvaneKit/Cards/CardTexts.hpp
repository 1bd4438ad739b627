#pragma once
// The texts and colours the service cards derive from what the services
// gave: money, deployment states and links, delivery and run states, and
// the safe form of any text a service wrote.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pemma {

/// A service's text as a card draws it: control characters (C0, DEL, C1)
/// and the bidirectional formatting marks taken out, line breaks and tabs
/// become spaces (line breaks stay with `keepLines`), and at most `limit` characters kept (invalid UTF-8 is
/// replaced).
std::string cardText(std::string_view text, std::size_t limit = 500, bool keepLines = false);

/// Minor units as the cards show money: value / 100 with two decimals, a
/// point, no grouping ("1234.56", "-5.00", "0.05").
std::string moneyText(std::int64_t minorUnits);

/// A deployment state's dot colour and the detail's label: "READY" is
/// green "Ready", "CANCELED" red "Canceled", every other word red "Error".
std::string_view vercelStateColor(std::string_view state);
std::string_view vercelStateLabel(std::string_view state);
/// "https://" and the deployment's host and path, only for a bare host
/// name (letters, digits, "-", ".") with an optional path of URL
/// characters; none for anything else.
std::optional<std::string> vercelLink(std::string_view url);
/// The detail's age: "5m ago", or "just now" alone.
std::string agoText(std::string_view timeAgo);

/// Green for "delivered" exactly, else red.
std::string_view resendStatusColor(std::string_view lastEvent);
/// Green for "succeeded" exactly, else red.
std::string_view stripeStatusColor(std::string_view status);

}  // namespace pemma
