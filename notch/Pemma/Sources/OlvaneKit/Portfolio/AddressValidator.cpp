/*
 * Takes typed text through fixed stages: the ends are trimmed, what is left must pass the ASCII
 * alphabet test, and then a switch on the chain looks at prefix and length. The alphabet test has
 * to come first, since the later steps treat one byte as one character. The functions work on
 * their arguments alone and keep no state.
 */
#include "AddressValidator.hpp"

#include <algorithm>

namespace pemma {

namespace {

// Changes only A to Z and keeps the length, so a size taken from the original also holds for the
// copy.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool within(std::size_t n, std::size_t lo, std::size_t hi) { return n >= lo && n <= hi; }

}  // namespace

std::string trimSpacesAndTabs(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool isAddressAlphabet(std::string_view address) {
  if (address.empty()) return false;
  return std::all_of(address.begin(), address.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

bool isPlausibleAddress(std::string_view text, WalletKind kind) {
  const std::string a = trimSpacesAndTabs(text);
  if (!isAddressAlphabet(a)) return false;
  // The lowered copy serves prefixes accepted in either case, such as "BC1"; `starts` tests the
  // text as typed.
  const std::string low = lowered(a);
  const std::size_t n = a.size();
  const auto starts = [&](std::string_view p) { return a.starts_with(p); };
  switch (kind) {
    case WalletKind::bitcoin:
      if (low.starts_with("bc1")) return within(n, 14, 90);
      return (starts("1") || starts("3")) && within(n, 25, 34);
    case WalletKind::dogecoin: return (starts("D") || starts("A")) && within(n, 25, 34);
    case WalletKind::litecoin:
      if (low.starts_with("ltc1")) return within(n, 26, 90);
      return (starts("L") || starts("M")) && within(n, 25, 34);
    case WalletKind::ethereum:
    case WalletKind::polygon:
    case WalletKind::bnbChain:
    case WalletKind::avalanche:
    case WalletKind::arbitrum:
    case WalletKind::optimism:
    case WalletKind::base:
      // The prefix test must stay first: it proves that two characters exist before `a.begin() +
      // 2`. 42 is "0x" plus 40 hex digits.
      return low.starts_with("0x") && n == 42 && std::all_of(a.begin() + 2, a.end(), isHex);
    case WalletKind::solana: return within(n, 32, 44);
    case WalletKind::tron: return starts("T") && n == 34;
    case WalletKind::xrp: return starts("r") && within(n, 25, 35);
    case WalletKind::cardano: return low.starts_with("addr1") && n >= 50;
    case WalletKind::cosmos: return starts("cosmos1") && n == 45;
    case WalletKind::near:
      // "abc.near" (8 characters, a dot) passes below; "abcde" has no dot and fails.
      if (n == 64)
        return std::all_of(a.begin(), a.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
      return within(n, 5, 64) && a.find('.') != std::string::npos;
  }
  return false;
}

}  // namespace pemma
