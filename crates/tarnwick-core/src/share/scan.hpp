#pragma once
// The secret scan of a conversation before it is shared: well-known key and
// token formats, JSON Web Tokens, PEM private-key blocks, and assignments to
// variables named like secrets. It only reports places; what to do about
// them is the user's. Linear in the text for each rule.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tarnwick_core/conversations/handoff.hpp>

namespace tarnwick_core::share::scan {

enum class SecretKind : std::uint8_t {
  PrivateKey, AwsAccessKey, GitHubToken, AnthropicKey, OpenAiKey, SlackToken, StripeKey, Jwt, BearerToken,
  HexPrivateKey, SecretVariable,
};

struct Match {
  std::size_t start = 0;
  std::size_t end = 0;  ///< exclusive
  SecretKind kind = SecretKind::PrivateKey;
  bool operator==(const Match&) const = default;
};

/// The matches in `text`, by start offset, without overlaps.
std::vector<Match> scan_text(std::string_view text);
/// (turn index, match) for every turn in order.
std::vector<std::pair<std::size_t, Match>> scan_turns(const std::vector<handoff::Turn>& turns);
/// The kind's name in the interface language.
std::string kind_label(SecretKind kind);
/// The distinct kinds of the matches, in the kinds' order.
std::vector<SecretKind> kinds_of(const std::vector<Match>& matches);

}  // namespace tarnwick_core::share::scan
