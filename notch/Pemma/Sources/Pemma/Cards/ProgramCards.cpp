// The cards of every module, added to the program's registry once at first
// use. A module that owns a card declares its `add…Cards(CardRegistry&)` in
// its own header and adds one line here.

#include "CardHost.hpp"

#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>
#include <Pemma/Feeds/CryptoViews.hpp>
#include <Pemma/Feeds/RarurididaViews.hpp>

namespace pemma {

void addProgramCards(CardRegistry& cards) {
  addRarurididaCards(cards, RarurididaController::shared(), Defaults::shared());
  addCryptoCards(cards, CryptoController::shared(), Defaults::shared());
}

}  // namespace pemma
