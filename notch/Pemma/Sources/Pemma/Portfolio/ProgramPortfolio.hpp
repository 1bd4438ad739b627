#pragma once
// The program's portfolio: its settings over the shared keychain cache and
// defaults (a key written goes to the Secret Service on a worker of its
// own, in order), the controller on the portfolio workers, the card and the
// settings section. Called once from main, on the main thread.

#include <OlvaneKit/Portfolio/PortfolioSettings.hpp>

namespace pemma {

class AppState;
class Defaults;
class MainQueue;
class PortfolioSettings;

/// Builds the program's settings and controller.
void startProgramPortfolio(AppState& state, Defaults& defaults, MainQueue& queue);
/// The program's settings (none before `startProgramPortfolio`).
PortfolioSettings* programPortfolioSettings();
/// The Secret Service's writer of the portfolio's keys: each write goes,
/// in order, to a worker of its own ("pemma-portfolio-keys").
PortfolioSettings::Persist portfolioSecretWriter();
/// The keychain cache is loaded (posted by its loader to the main queue).
void portfolioKeysLoaded();

}  // namespace pemma
