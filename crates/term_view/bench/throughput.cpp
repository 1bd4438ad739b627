// Parsing speed of the terminal core against libvterm's bare state layer
// (no screen, callbacks that do nothing) on the same 100 MB stream of text,
// colours, cursor moves and line ends; and the memory that 10,000 lines of
// scrollback at 200 columns take.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <vterm.h>

#include <random>
#include <string>

#include <term_view/core.hpp>
#include <term_view/row_memory.hpp>

namespace {

constexpr size_t STREAM_BYTES = 100u << 20;
constexpr size_t CHUNK = 64u << 10;

// Built at the first call and then shared by both parsing benchmarks, which fetch it before their
// timed loops. The fixed seed gives both the same mix.
const std::string& stream() {
  static const std::string data = [] {
    std::mt19937 rng(7);
    std::string out;
    // The size is checked only before a piece is added. The longest piece is eight times
    // "src/main.cpp" and a space, 104 bytes, so the spare 256 prevent a reallocation.
    out.reserve(STREAM_BYTES + 256);
    const std::string words[] = {"build", "src/main.cpp", "warning:", "error", "ok", "fn", "let x = 42;",
                                 "\xe4\xb8\xad\xe6\x96\x87", "caf\xc3\xa9", "done."};
    while (out.size() < STREAM_BYTES) {
      switch (rng() % 10) {
        case 0: out += "\x1b[" + std::to_string(30 + rng() % 8) + "m"; break;
        case 1: out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m"; break;
        case 2: out += "\x1b[0m"; break;
        // Rows up to 50 and columns up to 120 match the screen size that both parsers are given.
        case 3: out += "\x1b[" + std::to_string(1 + rng() % 50) + ";" + std::to_string(1 + rng() % 120) + "H"; break;
        case 4: out += "\r\n"; break;
        case 5: out += "\x1b[K"; break;
        // Four of the ten cases land here, so text makes up most of the bytes.
        default: {
          int n = 1 + int(rng() % 8);
          for (int i = 0; i < n; ++i) {
            out += words[rng() % 10];
            out += ' ';
          }
        }
      }
    }
    return out;
  }();
  return data;
}

// Returning 1 tells libvterm that the event was handled; a 0 from cb_scroll would make it fall
// back to moving and erasing rectangles.
int cb_glyph(VTermGlyphInfo*, VTermPos, void*) { return 1; }
int cb_move(VTermPos, VTermPos, int, void*) { return 1; }
int cb_scroll(VTermRect, int, int, void*) { return 1; }
int cb_moverect(VTermRect, VTermRect, void*) { return 1; }
int cb_erase(VTermRect, int, void*) { return 1; }
int cb_pen(void*) { return 1; }
int cb_attr(VTermAttr, VTermValue*, void*) { return 1; }
int cb_prop(VTermProp, VTermValue*, void*) { return 1; }
int cb_bell(void*) { return 1; }
int cb_resize(int, int, VTermPos*, void*) { return 1; }
constexpr VTermStateCallbacks EMPTY = {cb_glyph, cb_move, cb_scroll, cb_moverect, cb_erase, cb_pen,
                                       cb_attr, cb_prop, cb_bell, cb_resize, nullptr};

void BM_BareVtermState(benchmark::State& state) {
  const std::string& data = stream();
  for (auto _ : state) {
    VTerm* vt = vterm_new(50, 120);
    vterm_set_utf8(vt, 1);
    VTermState* st = vterm_obtain_state(vt);
    vterm_state_set_callbacks(st, &EMPTY, nullptr);
    vterm_state_reset(st, 1);
    for (size_t off = 0; off < data.size(); off += CHUNK) {
      // Chunks of 65,536 bytes can split an escape sequence or a UTF-8 character, so the parser
      // has to carry its state from one write to the next.
      vterm_input_write(vt, data.data() + off, std::min(CHUNK, data.size() - off));
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_BareVtermState)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OurCoreWithGridAndScrollback(benchmark::State& state) {
  const std::string& data = stream();
  for (auto _ : state) {
    // A new core per iteration starts with empty history, so each pass also pays for filling the
    // scrollback.
    term_view::core::TermCore core(term_view::core::CoreOptions{50, 120, 10000, false}, [](auto) {});
    for (size_t off = 0; off < data.size(); off += CHUNK) {
      core.feed(std::string_view(data.data() + off, std::min(CHUNK, data.size() - off)));
    }
    benchmark::DoNotOptimize(core.grid().history_size());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(BM_OurCoreWithGridAndScrollback)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScrollbackMemory10kLines200Columns(benchmark::State& state) {
  for (auto _ : state) {
    // Row cells come from the row memory pool, everything else from malloc.
    auto in_use = [] { return mallinfo2().uordblks + term_view::row_memory::bytes_in_use(); };
    // Taken before the core exists, so the difference covers its screen and fixed state as well as
    // the history.
    size_t before = in_use();
    {
      term_view::core::TermCore core(term_view::core::CoreOptions{60, 200, 10000, false}, [](auto) {});
      // 199 characters leave the last of the 200 columns free, so each line takes one row and
      // never wraps.
      std::string line(199, 'x');
      line += "\r\n";
      // The first 59 line ends only move the cursor down the 60-line screen; the other 10,041
      // scroll, which is enough to fill the 10,000 lines of history.
      for (int i = 0; i < 10100; ++i) core.feed(line);
      // Must be read while core is alive, since its destructor gives the memory back.
      size_t after = in_use();
      state.counters["MB"] = double(after - before) / (1024.0 * 1024.0);
      state.counters["history"] = double(core.grid().history_size());
    }
  }
}
BENCHMARK(BM_ScrollbackMemory10kLines200Columns)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
