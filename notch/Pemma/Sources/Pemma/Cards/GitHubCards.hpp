#pragma once
// The GitHub pill's cards: the pulse (the user's pull requests, reviews
// waiting and the default branches' CI, with the star count or the last
// week's contributions) and the account's totals when no pulse is known.

#include <optional>
#include <string>
#include <string_view>

namespace pemma {

class CardRegistry;

void addGitHubCards(CardRegistry& cards);

/// A GitHub page the detail may open: a safe web address whose host is
/// exactly "github.com"; none for anything else.
std::optional<std::string> githubPage(std::string_view url);

}  // namespace pemma
