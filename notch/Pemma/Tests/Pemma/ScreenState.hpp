#pragma once
// What a screen test draws from: a temporary defaults file, the state it
// backs, a bus and the island's screens.

#include <Pemma/Screens/IslandScreens.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma_test {

struct ScreenState {
  tw_test::TempHome home;
  pemma::MainQueue queue{[] { return 0.0; }};
  pemma::Defaults defaults{home.path() / "defaults.json", queue};
  pemma::AppState state{defaults};
  pemma::Bus bus;
  pemma::IslandScreens screens;

  /// The model lists on the test's defaults, with no secret, command line
  /// or loader.
  ScreenState() { screens.models = std::make_shared<pemma::ChatModels>(defaults, pemma::ModelServices{}); }
};

}  // namespace pemma_test
