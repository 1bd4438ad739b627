#pragma once
// Finding a text the last headless frame drew and clicking on it, read
// without spaces: the
// headless font's narrow glyphs leave gaps the run reader takes for spaces
// (and its flat "." and "-" start runs of their own, so the texts looked
// for have none).

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "ScreenFrames.hpp"
#include "drawn_text.hpp"

namespace pemma_test {

inline std::optional<tw_test::DrawnRun> drawnBare(std::string_view text) {
  auto bare = [](std::string_view s) {
    std::string out;
    for (char c : s)
      if (c != ' ') out += c;
    return out;
  };
  const std::string want = bare(text);
  for (const tw_test::DrawnRun& r : tw_test::drawn_runs())
    if (bare(r.text).find(want) != std::string::npos) return r;
  return std::nullopt;
}

/// Two frames of `body`: a window is not drawn in its first one.
template <typename F>
void settled(ScreenFrames& frames, F body) {
  frames.frame(body);
  frames.frame(body);
}

/// A click on the middle of the first run holding `text`, after two frames;
/// a failure when it is not drawn.
template <typename F>
void clickOnText(ScreenFrames& frames, std::string_view text, F body) {
  settled(frames, body);
  auto run = drawnBare(text);
  ASSERT_TRUE(run) << text << " is not drawn in:\n" << tw_test::drawn_text();
  frames.click(run->centre().x, run->centre().y, body);
}

}  // namespace pemma_test
