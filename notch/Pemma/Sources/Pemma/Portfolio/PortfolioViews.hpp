#pragma once
// The portfolio card: the header with the pill's dot, "Portfolio" and the
// dollar total; one section per account (its title, its value or its error
// in red) with its holdings by value (symbol, amount, a week's price line,
// the 24-hour change, the value); "Loading…" or "No accounts yet" until
// there is something to show. Coming on screen it asks for a refresh when
// the last one is over 30 s old.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

namespace pemma {

class CardRegistry;
struct CardFrame;
class Defaults;
class PortfolioController;
class PortfolioSettings;

struct PortfolioCard {
  struct Row {
    std::string symbol;
    std::string amount;
    std::optional<std::string> change;  ///< "+2.3%", "-1.5%"
    bool rising = true;
    std::optional<std::string> value;   ///< only with a price
    std::vector<double> history;        ///< drawn with two values or more
    bool historyRising = true;
  };
  struct Section {
    std::string title;
    std::optional<std::string> value;
    std::optional<std::string> error;
    std::vector<Row> rows;
  };
  std::string accent;
  std::optional<std::string> total;
  std::optional<std::string> status;  ///< "Loading…", "No accounts yet"
  std::vector<Section> sections;
};

PortfolioCard portfolioCard(const PortfolioController& portfolio, const Defaults& defaults);
/// The price line's points in a box of `size`: lowest at the bottom edge,
/// highest at the top; a flat series along the bottom.
std::vector<ImVec2> portfolioSparkline(const std::vector<double>& prices, ImVec2 size);

void drawPortfolioCard(CardFrame& frame, PortfolioController* portfolio, const Defaults& defaults);
/// The card on route portfolio, and the fallback card's fact of whether
/// any account is set up.
void addPortfolioCards(CardRegistry& cards, std::function<PortfolioController*()> portfolio,
                       std::function<PortfolioSettings*()> settings, const Defaults& defaults);

}  // namespace pemma
