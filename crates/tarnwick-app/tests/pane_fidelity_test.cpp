// A pane shows exactly what tmux holds. Real programs run in a tmux session
// that a pane attaches to as the workspace attaches it (the same attach
// line, the same environment, the pane manager's own backend); once both
// have settled, the pane's grid is compared cell by cell with the session's
// `capture-pane` (text, width, bold, dim, inverse, colours) and its cursor
// with tmux's. The capture's escapes are read by a core of the same size.

#include <tarnwick_app/terminal/terminal.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <tarnwick_core/host/tmux.hpp>
#include <term_view/core.hpp>
#include "temp_home.hpp"

namespace tarnwick::terminal {
namespace {

namespace fs = std::filesystem;
namespace tmux = tarnwick_core::tmux;
namespace gf = term_view::grid::flags;
using namespace std::chrono_literals;

constexpr float CELL_W = 10, CELL_H = 20;

// One cell as both sides are compared.
struct Seen {
  uint32_t ch = 0;
  int width = 1;  // 2 on a wide character, 0 on its second half
  bool bold = false, dim = false, inverse = false;
  term_view::grid::TermColor fg, bg;
  bool operator==(const Seen&) const = default;
};

// An empty cell and a space are the same blank (the capture writes spaces).
Seen seen(const term_view::grid::Cell& c) {
  return {c.ch() == 0 ? uint32_t(' ') : c.ch(), c.has(gf::WIDE) ? 2 : c.has(gf::SPACER) ? 0 : 1, c.has(gf::BOLD), c.has(gf::DIM), c.has(gf::INVERSE),
          c.fg, c.bg};
}

std::string describe(const Seen& s) {
  return fmt::format("U+{:04X} w{}{}{}{} fg {:x} bg {:x}", s.ch, s.width, s.bold ? " bold" : "", s.dim ? " dim" : "",
                     s.inverse ? " inverse" : "", s.fg.packed, s.bg.packed);
}

struct Screen {
  int lines = 0, columns = 0;
  std::vector<Seen> cells;
  int cursor_x = 0, cursor_y = 0;
};

std::string tmux_out(const std::vector<std::string>& words) {
  auto out = tmux::run(tmux::TmuxServer::Own, words);
  return out && out->ok() ? out->out : std::string();
}

// What tmux holds for the session's pane: its capture with escapes, read by
// a core of the pane's size, and tmux's cursor.
Screen tmux_screen(const std::string& name) {
  const std::string target = "=" + name + ":";
  Screen s;
  const std::string size = tmux_out({"display", "-p", "-t", target, "#{pane_width} #{pane_height} #{cursor_x} #{cursor_y}"});
  if (std::sscanf(size.c_str(), "%d %d %d %d", &s.columns, &s.lines, &s.cursor_x, &s.cursor_y) != 4) return s;
  std::string capture = tmux_out({"capture-pane", "-p", "-e", "-N", "-t", target});
  if (!capture.empty() && capture.back() == '\n') capture.pop_back();
  std::string bytes;
  for (char c : capture) {
    if (c == '\n') bytes += "\x1b[0m\r\n";
    else bytes.push_back(c);
  }
  term_view::core::TermCore core(term_view::core::CoreOptions{s.lines, s.columns, 0, false}, nullptr);
  core.feed(bytes);
  for (int r = 0; r < s.lines; ++r) {
    for (const auto& cell : core.grid().screen_row(r).cells) s.cells.push_back(seen(cell));
  }
  return s;
}

Screen pane_screen(term_view::backend::TerminalBackend& be) {
  const auto& content = be.sync();
  Screen s{content.grid.screen_lines, content.grid.columns, {}, int(content.grid.cursor.column), content.grid.cursor.line};
  for (const auto& cell : content.grid.cells) s.cells.push_back(seen(cell));
  return s;
}

// The cells and cursor that differ, at most `limit` of them; empty when equal.
std::vector<std::string> differences(const Screen& pane, const Screen& held, size_t limit = 12) {
  std::vector<std::string> out;
  if (pane.lines != held.lines || pane.columns != held.columns) {
    out.push_back(fmt::format("size {}x{} in the pane, {}x{} in tmux", pane.columns, pane.lines, held.columns, held.lines));
    return out;
  }
  if (pane.cursor_x != held.cursor_x || pane.cursor_y != held.cursor_y) {
    out.push_back(fmt::format("cursor {},{} in the pane, {},{} in tmux", pane.cursor_x, pane.cursor_y, held.cursor_x, held.cursor_y));
  }
  for (size_t i = 0; i < pane.cells.size() && i < held.cells.size() && out.size() < limit; ++i) {
    if (pane.cells[i] == held.cells[i]) continue;
    out.push_back(fmt::format("row {} column {}: pane {} / tmux {}", i / size_t(pane.columns), i % size_t(pane.columns),
                              describe(pane.cells[i]), describe(held.cells[i])));
  }
  return out;
}

class PaneFidelity : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", home_.path().c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("ENV", "", 1);
    ASSERT_TRUE(tmux::new_session(NAME, home_.path()).has_value());
    // A plain prompt, so the screens do not depend on this machine's.
    ASSERT_TRUE(tmux::send_keys(NAME, "PS1='$ '; clear").has_value());
    const auto attach = tmux::attach_command(NAME, false);
    ASSERT_TRUE(terminals_.attach(NAME, attach.program, attach.args, false));
    be_ = terminals_.backend(NAME);
    ASSERT_NE(be_, nullptr);
    resize(80, 24);
  }
  void TearDown() override {
    terminals_.detach(NAME);
    (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
  }
  void resize(int columns, int lines) {
    be_->process_command(term_view::backend::command::Resize{float(columns) * CELL_W, float(lines) * CELL_H, CELL_W, CELL_H});
  }
  // Waits (20 s at most) until the pane and tmux agree; the differences left otherwise.
  std::vector<std::string> settle() {
    std::vector<std::string> left;
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      left = differences(pane_screen(*be_), tmux_screen(NAME));
      if (left.empty()) return left;
      std::this_thread::sleep_for(50ms);
    }
    return left;
  }
  void type(const std::string& line) { ASSERT_TRUE(tmux::send_keys(NAME, line).has_value()) << line; }
  void key(const std::string& name) { (void)tmux::run(tmux::TmuxServer::Own, {"send-keys", "-t", "=" + NAME + ":", name}); }
  // True once tmux's screen shows `text`.
  bool shows(const std::string& text) {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (tmux_out({"capture-pane", "-p", "-t", "=" + NAME + ":"}).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static inline const std::string NAME = "tarnwick-fidelity";
  tw_test::TempHome home_;
  Terminals terminals_;
  term_view::backend::TerminalBackend* be_ = nullptr;
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

// Each workload: what is typed at the shell, and the text tmux shows once it ran.
struct Workload {
  const char* name;
  std::string command;
  std::string done;
};

TEST_F(PaneFidelity, RealProgramsLeaveTheGridTmuxHolds) {
  const fs::path text = home_.path() / "words.txt";
  {
    std::ofstream out(text);
    for (int i = 1; i <= 80; ++i) out << "line " << i << " of the notes, \xe4\xb8\xad\xe6\x96\x87 and \xd0\xba\xd0\xb8\xd1\x80\xd0\xb8\xd0\xbb\xd0\xbb\xd0\xb8\xd1\x86\xd0\xb0\n";
  }
  const Workload workloads[] = {
      {"attributes and 24-bit colour",
       "printf '\\033[2mdim hint\\033[0m \\033[1mbold\\033[22m \\033[7minverse\\033[27m \\033[8mhidden\\033[28m "
       "\\033[38;2;255;100;0;48;2;0;40;80mrgb\\033[0m \\033[38;5;200mindexed\\033[0m\\n'; echo done-1",
       "done-1"},
      // The shell waits with the cursor after the text: where tmux counts it.
      {"the cursor after Hindi and Korean jamo",
       "clear; printf '\\340\\244\\271\\340\\244\\277\\340\\244\\250\\340\\245\\215\\340\\244\\246\\340\\245\\200|"
       "\\341\\204\\200\\341\\205\\241|wait'; read x",
       "|wait"},
      {"wide, combining and other widths",
       "printf '\\344\\270\\255\\346\\226\\207| \\360\\237\\230\\200| e\\314\\201| "
       "\\340\\244\\271\\340\\244\\277\\340\\244\\250\\340\\245\\215\\340\\244\\246\\340\\245\\200| "
       "\\341\\204\\200\\341\\205\\241| \\342\\227\\217 \\342\\234\\273 \\342\\224\\214\\342\\224\\200\\342\\224\\220\\n'; echo done-2",
       "done-2"},
      {"insert and delete outside the scroll region",
       "clear; printf 'abcdefgh\\n0123\\344\\270\\255cd\\n\\033[3;4r\\033[1;1H\\033[2@\\033[2;1H\\033[4P\\033[r\\033[6;1H'; echo done-3",
       "done-3"},
      {"a mark after the last column", "clear; printf '\\033[1;80He\\033[1m\\314\\201\\033[0m\\033[3;1H'; echo done-4", "done-4"},
      {"vim with a split", "vim -u NONE -N -c 'set number' -c split " + text.string(), "line 1 of the notes"},
      {"less over coloured lines",
       "i=0; while [ $i -lt 60 ]; do i=$((i+1)); printf '\\033[3%dmrow %d \\342\\224\\202 \\033[1mbold\\033[0m\\n' $((i%8)) $i; done | less -R",
       "row 1"},
  };
  for (const Workload& w : workloads) {
    SCOPED_TRACE(w.name);
    type(w.command);
    ASSERT_TRUE(shows(w.done)) << tmux_out({"capture-pane", "-p", "-t", "=" + NAME + ":"});
    const auto left = settle();
    EXPECT_TRUE(left.empty()) << w.name << ":" << joined(left);
    if (std::string(w.name) == "the cursor after Hindi and Korean jamo") {
      key("Enter");
    } else if (std::string(w.name) == "vim with a split") {
      type(":qa!");
      ASSERT_TRUE(shows("$ "));
    } else if (std::string(w.name) == "less over coloured lines") {
      key("q");
    }
  }
  // The screen after resizes, larger and smaller, with the last output on it.
  type("printf '\\344\\270\\255\\346\\226\\207 \\033[2mdim\\033[0m \\342\\225\\220\\342\\225\\220\\n'; echo done-5");
  ASSERT_TRUE(shows("done-5"));
  for (auto [columns, lines] : {std::pair{100, 30}, std::pair{50, 16}, std::pair{80, 24}}) {
    resize(columns, lines);
    const auto left = settle();
    EXPECT_TRUE(left.empty()) << "resized to " << columns << "x" << lines << ":" << joined(left);
  }
}

}  // namespace
}  // namespace tarnwick::terminal
