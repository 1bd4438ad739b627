#pragma once
// The GitHub pill's cards: the pulse (the user's pull requests, reviews
// waiting and the default branches' CI, with the star count or the last
// week's contributions) and the account's totals when no pulse is known.

namespace pemma {

class CardRegistry;

void addGitHubCards(CardRegistry& cards);

}  // namespace pemma
