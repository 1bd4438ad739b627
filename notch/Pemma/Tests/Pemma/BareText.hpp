#pragma once
// Finding a text the last headless frame drew, read without spaces: the
// headless font's narrow glyphs leave gaps the run reader takes for spaces
// (and its flat "." and "-" start runs of their own, so the texts looked
// for have none).

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace pemma_test
