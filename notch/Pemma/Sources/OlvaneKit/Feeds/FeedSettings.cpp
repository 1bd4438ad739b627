/*
 * Applies the rules behind the settings page: corrected values are stored before the timer hears
 * of them, and old GitHub readings are cleared before new ones are requested. The rest supplies
 * fixed choices and a label for the crypto block.
 */
#include "FeedSettings.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "../Shared/AppState.hpp"
#include "../Shared/Defaults.hpp"
#include "GithubPoller.hpp"
#include "RarurididaController.hpp"

namespace pemma {

void applyRaruridida(Defaults& defaults, RarurididaController& timer) {
  for (const auto& [key, fallback] : {std::pair{RarurididaSettings::WORK_KEY, 25}, std::pair{RarurididaSettings::REST_KEY, 5}}) {
    const int stored = RarurididaSettings::storedMinutes(defaults, key, fallback);
    const int held = std::clamp(stored, 1, 60);
    // A stored 90 becomes 60. The second test also writes when the length came from the fallback
    // and the key itself doesn't hold that number.
    if (held != stored || defaults.integerValue(key) != held) defaults.setInteger(key, held);
  }
  timer.settingsChanged();
}

void githubTokenReplaced(AppState& state, GithubPoller& poller, bool present) {
  // Every figure belonged to the account of the old token.
  state.githubPulse.reset();
  state.githubActivity.reset();
  state.githubStats.reset();
  if (present) {
    poller.triggerPulseNow();
    poller.refreshActivityIfStale(300);
  }
  // Signalled with or without a token, so that the cleared figures leave the screen too.
  state.signalChange();
}

std::vector<std::pair<std::string, std::string>> cryptoExchangeChoices() { return {{"coinbase", "Coinbase"}, {"okx", "OKX"}}; }
std::vector<std::pair<std::string, std::string>> cryptoCurrencyChoices() { return {{"EUR", "EUR €"}, {"USD", "USD $"}}; }

std::string cryptoAlertLabel(double percent) {
  // NaN and infinities show as 0, as converting them to an integer is undefined. 7.9 shows as 7.
  const long long whole = std::isfinite(percent) ? static_cast<long long>(std::trunc(percent)) : 0;
  return fmt::format("Alert at {} % move", whole);
}

}  // namespace pemma
