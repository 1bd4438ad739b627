// The terminal core the panes use (libvterm's parser and state, our grid,
// scrollback, selection and link search) fed any bytes between resizes,
// scrolling, selections and searches. The input is a script: three bytes of
// size (lines, columns, scrollback), then operations, each an opcode byte
// and its arguments; a "feed" takes a length byte and that many bytes.

#include <term_view/core.hpp>
#include <term_view/links.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace term_view;

namespace {

/// Reads the script's bytes; zero past the end.
struct Script {
  std::string_view bytes;
  std::size_t pos = 0;
  bool more() const { return pos < bytes.size(); }
  std::uint8_t byte() { return pos < bytes.size() ? std::uint8_t(bytes[pos++]) : 0; }
  std::string_view take(std::size_t n) {
    n = std::min(n, bytes.size() - pos);
    auto out = bytes.substr(pos, n);
    pos += n;
    return out;
  }
};

/// A point inside the grid and its history, chosen by two bytes.
grid::Point point(Script& s, const core::TermCore& core) {
  const std::int32_t top = core.topmost_line(), bottom = core.bottommost_line();
  const std::int32_t line = top + std::int32_t(s.byte()) % (bottom - top + 1);
  return {line, std::uint32_t(s.byte()) % std::uint32_t(core.grid().columns())};
}

const links::Pattern& url_pattern() {
  static const links::Pattern p = links::Pattern::url();
  return p;
}
const links::Pattern& path_pattern() {
  static const links::Pattern p = links::Pattern::path();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Script s{std::string_view(reinterpret_cast<const char*>(data), size)};
  const int lines = 1 + s.byte() % 60, columns = 1 + s.byte() % 200;
  const std::size_t scrollback = std::size_t(s.byte()) * 4;
  core::TermCore core(core::CoreOptions{lines, columns, scrollback, (s.byte() & 1) != 0}, [](core::TerminalEvent) {});
  while (s.more()) {
    switch (s.byte() % 10) {
      case 0:
      case 1:
      case 2: core.feed(s.take(s.byte())); break;  // feeding is most of the work
      case 3: core.resize(1 + s.byte() % 60, 1 + s.byte() % 200); break;
      case 4: core.scroll_display(std::int8_t(s.byte())); break;
      case 5: {
        auto kind = core::SelectionKind(s.byte() % 4);
        auto p = point(s, core);
        core.start_selection(kind, p, s.byte() & 1 ? grid::Side::Right : grid::Side::Left);
        break;
      }
      case 6: {
        auto p = point(s, core);
        core.update_selection(p, s.byte() & 1 ? grid::Side::Right : grid::Side::Left);
        break;
      }
      case 7:
        (void)core.selection_range();
        (void)core.selection_text();
        if (s.byte() & 1) core.clear_selection();
        break;
      case 8: {
        auto a = point(s, core), b = point(s, core);
        (void)core.text_range(std::min(a, b), std::max(a, b));
        break;
      }
      case 9: {
        auto p = point(s, core);
        const auto& pattern = s.byte() & 1 ? url_pattern() : path_pattern();
        if (auto range = links::regex_match_at(core, p, pattern)) (void)links::range_text(core, *range);
        if (s.byte() & 1) core.scroll_to_bottom();
        break;
      }
    }
  }
  (void)core.cursor();
  return 0;
}
