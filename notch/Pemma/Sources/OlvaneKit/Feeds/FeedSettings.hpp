#pragma once
// What the settings' integrations page does with the feeds' settings: the
// focus timer's lengths held within their bounds, a changed GitHub token
// clearing the readings and polling afresh, and the texts of the crypto
// block. The page draws its own rows; these keep the rules in one place.

#include <string>
#include <utility>
#include <vector>

namespace pemma {

class AppState;
class Defaults;
class GithubPoller;
class RarurididaController;

/// Holds both stored lengths within 1 and 60 minutes (written back only
/// when they change), then tells the timer.
void applyRaruridida(Defaults& defaults, RarurididaController& timer);

/// After a change of the stored GitHub token (`present`: a token is stored
/// now): the old account's readings and totals go at once and, with a
/// token, a pulse and the activity are polled afresh.
void githubTokenReplaced(AppState& state, GithubPoller& poller, bool present);

/// The exchange and currency choices in their order: value and label.
std::vector<std::pair<std::string, std::string>> cryptoExchangeChoices();
std::vector<std::pair<std::string, std::string>> cryptoCurrencyChoices();
/// "Alert at 5 % move" for the stored percent, its fraction dropped.
std::string cryptoAlertLabel(double percent);
/// The hints under the two blocks.
inline constexpr const char* CRYPTO_HINT = "Prices from the exchange's public market data, every minute.";
inline constexpr const char* RARURIDIDA_HINT =
    "Work, then rest, on repeat, until you stop. Turn the Raruridida pill on to use it.";

}  // namespace pemma
