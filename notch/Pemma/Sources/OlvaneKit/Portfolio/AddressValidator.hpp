#pragma once
// Whether a typed text has the shape of an address of a chain: prefixes,
// lengths and for a few chains the alphabet; no checksum, no network.
// Only ASCII letters, digits, ".", "-" and "_" ever pass (the address goes
// into request paths), so every length is a count of characters.

#include <string>
#include <string_view>

#include "PortfolioModel.hpp"

namespace pemma {

/// `text` without spaces and tabs at either end (line breaks stay).
std::string trimSpacesAndTabs(std::string_view text);

/// Letters, digits, ".", "-" and "_" only, and not empty.
bool isAddressAlphabet(std::string_view address);

/// The plausibility test of the add-wallet sheet (any thread).
bool isPlausibleAddress(std::string_view text, WalletKind kind);

}  // namespace pemma
