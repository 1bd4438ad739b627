// The cards of every module, added to the program's registry once at first
// use. A module that owns a card declares its `add…Cards(CardRegistry&)` in
// its own header and adds one line here.

#include "CardHost.hpp"
#include "GitHubCards.hpp"
#include "ServiceCards.hpp"

namespace pemma {

void addProgramCards(CardRegistry& cards) {
  addServiceCards(cards);
  addGitHubCards(cards);
}

}  // namespace pemma
