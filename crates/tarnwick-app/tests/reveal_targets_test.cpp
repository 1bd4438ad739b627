/*
 * Checks which paths the log and data commands lead to. The data target is the folder holding the
 * state file, with an error in the current language when the path has no folder part; the log
 * target is worked out from the environment, so the test swaps HOME and XDG_STATE_HOME and then
 * puts them back.
 */
#include <tarnwick_app/shell/reveal_targets.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <platform/lang.hpp>

#include "temp_home.hpp"

namespace fs = std::filesystem;
namespace reveal_targets = tarnwick::reveal_targets;

TEST(Reveal, TargetsOfTheLogAndDataCommands) {
  EXPECT_EQ(reveal_targets::data_target("/home/u/.local/share/tarnwick/state.json").value(),
            fs::path("/home/u/.local/share/tarnwick"));
  EXPECT_EQ(reveal_targets::data_target("state.json").error(), "No data folder for state.json");
  platform::lang::set_spanish(true);
  EXPECT_EQ(reveal_targets::data_target("state.json").error(), "No hay carpeta de datos para state.json");
  platform::lang::set_spanish(false);
  tw_test::TempHome home;
  // The values are copied into strings because the pointers from getenv may stop being valid once
  // setenv changes the variable.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string old_state = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  setenv("HOME", home.path().c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(reveal_targets::log_target().value(), home.path() / ".local/state/tarnwick/tarnwick.log");
  setenv("HOME", old_home.c_str(), 1);
  if (!old_state.empty()) setenv("XDG_STATE_HOME", old_state.c_str(), 1);
}
