// The cards of every module, added to the program's registry once at first
// use. A module that owns a card declares its `add…Cards(CardRegistry&)` in
// its own header and adds one line here.

#include "CalcomCard.hpp"
#include "CardHost.hpp"
#include "GitHubCards.hpp"
#include "ServiceCards.hpp"
#include "../Mail/MailCardView.hpp"
#include "../Music/MusicCard.hpp"
#include "../Music/SpotifyCard.hpp"

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Feeds/CryptoController.hpp>
#include <OlvaneKit/Feeds/RarurididaController.hpp>
#include <Pemma/Feeds/CryptoViews.hpp>
#include <Pemma/Feeds/RarurididaViews.hpp>
#include <Pemma/Portfolio/PortfolioController.hpp>
#include <Pemma/Portfolio/PortfolioViews.hpp>
#include <Pemma/Portfolio/ProgramPortfolio.hpp>
#include <Pemma/WhatsApp/WhatsAppViews.hpp>

namespace pemma {

void addProgramCards(CardRegistry& cards) {
  addServiceCards(cards);
  addGitHubCards(cards);
  addCalcomCards(cards);
  addMusicCards(cards);
  addSpotifyCards(cards);
  addMailCards(cards);
  addRarurididaCards(cards, RarurididaController::shared(), Defaults::shared());
  addCryptoCards(cards, CryptoController::shared(), Defaults::shared());
  addPortfolioCards(cards, [] { return PortfolioController::program(); }, [] { return programPortfolioSettings(); }, Defaults::shared());
  addWhatsAppCards(cards);
}

}  // namespace pemma
