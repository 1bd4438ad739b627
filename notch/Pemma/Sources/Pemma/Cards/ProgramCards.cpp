// The cards of every module, added to the program's registry once at first
// use. A module that owns a card declares its `add…Cards(CardRegistry&)` in
// its own header and adds one line here.

#include "CardHost.hpp"
#include "ServiceCards.hpp"
#include "../Music/MusicCard.hpp"
#include "../Music/SpotifyCard.hpp"

namespace pemma {

void addProgramCards(CardRegistry& cards) {
  addServiceCards(cards);
  addMusicCards(cards);
  addSpotifyCards(cards);
}

}  // namespace pemma
