// A window's clicks and typed characters handed to ImGui frame by frame:
// two real text fields, one chosen, then the other clicked with characters
// typed before and after the click in one turn of the event loop.

#include <gtest/gtest.h>

#include <Pemma/FrameInput.hpp>

#include <string>
#include <vector>

#include <imgui_stdlib.h>

#include "ScreenFrames.hpp"

namespace {

using pemma::FrameInput;

/// What the window heard: a click on the first field (y 10) or the second
/// (y 60), or characters typed.
struct Heard {
  float clickY = 0;  ///< 0: no click
  const char* typed = "";
};
using Turn = std::vector<Heard>;  ///< heard between two frames

struct Case {
  const char* name;
  std::vector<Turn> turns;
  std::string first, second;
};

TEST(FrameInput, CharactersTypedAroundAClickReachTheFieldChosenThen) {
  const Case cases[] = {
      {"typed at once after clicking the second field",
       {{{10, ""}}, {{0, "ab"}}, {{60, ""}, {0, "xy"}}}, "ab", "xy"},
      {"the first field's last character and the click in one turn",
       {{{10, ""}}, {{0, "a"}, {60, ""}, {0, "b"}}}, "a", "b"},
      {"a click and characters with no field chosen before", {{{60, ""}, {0, "q"}}}, "", "q"},
      {"a double click on the second field, then typed", {{{10, ""}, {60, ""}, {0, "z"}}}, "", "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pemma_test::ScreenFrames frames;
    std::string first, second;
    auto fields = [&] {
      ImGui::SetCursorScreenPos({10, 0});
      ImGui::InputText("##first", &first);
      ImGui::SetCursorScreenPos({10, 50});
      ImGui::InputText("##second", &second);
      return 0;
    };
    frames.frame(fields);
    FrameInput input;
    for (const Turn& turn : c.turns) {
      for (const Heard& h : turn) {
        if (h.clickY > 0) {
          input.button(true);
          input.button(false);
        }
        for (const char* p = h.typed; *p != 0; ++p) input.typed(unsigned(*p));
      }
      // The pointer stands where the turn's last click was; the window
      // draws until nothing waits.
      for (const Heard& h : turn)
        if (h.clickY > 0) ImGui::GetIO().MousePos = {40, h.clickY};
      do {
        input.feed(ImGui::GetIO());
        frames.frame(fields);
      } while (input.waiting());
    }
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

}  // namespace
