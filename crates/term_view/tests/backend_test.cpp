/*
 * Drives the terminal backend with real programs on a pty (shells, vim, less, tmux) and checks the
 * screen, modes, events and selections that result. A test usually makes a temporary home, starts
 * a program in it, sends commands, and polls until the expected text or state shows up, because
 * output arrives asynchronously. Each poll empties the event channel into a kept list and syncs
 * the backend for a fresh snapshot, which is flattened to plain text for searching. Many shell
 * scripts end in a sleep so that the program is still running while the screen is examined.
 */
#include <term_view/backend.hpp>

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <platform/process.hpp>

using namespace term_view;
using namespace term_view::backend;
namespace fs = std::filesystem;

namespace {

// Flattens the grid row by row: an empty cell becomes a space, a character outside ASCII becomes
// "?", and trailing blanks go. Spacer cells add nothing, so an offset in the result need not equal
// a screen column.
std::string visible_text(const RenderableContent& c) {
  std::string out;
  for (int r = 0; r < c.grid.screen_lines; ++r) {
    std::string line;
    for (int col = 0; col < c.grid.columns; ++col) {
      const auto& cell = c.grid.at(r, col);
      if (cell.has(grid::flags::SPACER)) continue;
      uint32_t ch = cell.ch();
      if (ch == 0) ch = ' ';
      if (ch < 0x80) line.push_back(char(ch));
      else line += "?";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Every row ends in a newline right after its last visible character, so searching for "number
    // 1\n" cannot match a row that reads "number 10".
    out += line + "\n";
  }
  return out;
}

// A temporary home for the programs the tests run.
struct TempHome {
  fs::path dir;
  TempHome() {
    std::string templ = (fs::temp_directory_path() / "tw-term-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of a named string.
    dir = mkdtemp(templ.data());
  }
  ~TempHome() {
    // With an error_code the removal reports failure instead of throwing, which a destructor must
    // not do. Tests declare the home before the pane, so the pane is destroyed first and the
    // directory outlives it.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Owns one backend and the channel it reports to. The backend is declared after the channel and is
// therefore destroyed before it.
struct Pane {
  EventChannel events = platform::channel::make_channel<EventPair>();
  std::unique_ptr<TerminalBackend> backend;
  std::vector<TerminalEvent> seen;

  explicit Pane(std::vector<std::string> argv, const fs::path& home, bool local_selection = false) {
    BackendOptions options;
    options.program = "/usr/bin/env";
    // env takes leading NAME=value arguments as variables and runs the first other argument as the
    // program, so these must come before argv. They keep dotfiles and tmux sockets inside the
    // temporary home, and "-" stops less from writing a history file.
    options.args = {"HOME=" + home.string(), "TERM=xterm-256color", "TMUX_TMPDIR=" + home.string(), "LESSHISTFILE=-"};
    options.args.insert(options.args.end(), argv.begin(), argv.end());
    options.local_selection = local_selection;
    auto created = TerminalBackend::create(7, [] {}, events, options);
    // A constructor can't use the ASSERT macros, which return from the function, so a failed start
    // is thrown and fails the test.
    if (!created) throw std::runtime_error(created.error());
    backend = std::move(*created);
  }
  void drain() {
    while (auto e = events->try_recv()) seen.push_back(e->second);
  }
  // Looks through everything received so far, so an event that arrived during an earlier wait
  // still counts.
  bool saw(EventKind kind) {
    drain();
    for (auto& e : seen) if (e.kind == kind) return true;
    return false;
  }
  // Waits (up to 10 s) until the visible text holds `needle`.
  bool wait_for_text(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      drain();
      if (visible_text(backend->sync()).find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Drains and syncs before each check, so the predicate may read `seen` or the backend's state
  // without refreshing them itself.
  template <typename F>
  bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      drain();
      backend->sync();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void write(std::string bytes) { backend->process_command(command::Write{std::move(bytes)}); }
};

TEST(Backend, StartsAt80By50AndShowsOutput) {
  TempHome home;
  Pane pane({"sh", "-c", "stty size; printf 'hello from the pane\\n'; sleep 5"}, home.dir);
  EXPECT_TRUE(pane.wait_for_text("hello from the pane"));
  // stty prints rows before columns. No Resize was sent, so this is the size the pty started with.
  EXPECT_TRUE(pane.wait_for_text("50 80"));
  const auto& content = pane.backend->sync();
  EXPECT_EQ(content.grid.columns, 80);
  EXPECT_EQ(content.grid.screen_lines, 50);
}

// A descriptor of ours left without close-on-exec (another thread's pipe)
// does not reach the program in the pane.
TEST(Backend, OnlyThePtyReachesTheProgram) {
  TempHome home;
  int leaked[2];
  ASSERT_EQ(pipe(leaked), 0);  // no O_CLOEXEC, on purpose
  // `$$` is the shell's own process id, so the listing shows the descriptors the shell holds, not
  // those of ls.
  Pane pane({"sh", "-c", "printf 'fds:'; ls /proc/$$/fd | tr '\\n' ' '; printf ':end\\n'; sleep 5"}, home.dir);
  ASSERT_TRUE(pane.wait_for_text(":end"));
  close(leaked[0]);
  close(leaked[1]);
  const std::string text = visible_text(pane.backend->sync());
  // Cuts out what lies between the markers. For "fds:0 1 2 :end" the markers are at 0 and 10, so
  // it takes 10 - 0 - 4 = 6 characters from position 4: "0 1 2 ".
  const std::string fds = text.substr(text.find("fds:") + 4, text.find(":end") - text.find("fds:") - 4);
  std::istringstream names(fds);
  for (std::string name; names >> name;) {
    EXPECT_NE(std::stoi(name), leaked[0]) << fds;
    EXPECT_NE(std::stoi(name), leaked[1]) << fds;
  }
}

// The program starts without a fork of this process (no fork handler runs:
// a fork of the window copies its page tables while every thread waits), as
// the leader of a session of its own whose controlling terminal is the pane,
// with no signal blocked even when the starting thread blocks some.
std::atomic<int> forks{0};

TEST(Backend, ProgramLeadsItsSessionOnThePaneWithoutAFork) {
  // A fork handler can't be unregistered, so the static makes sure it is added once even if the
  // test repeats. It sits in the parent slot and so counts in this process.
  static const bool registered = pthread_atfork(nullptr, [] { forks.fetch_add(1); }, nullptr) == 0;
  ASSERT_TRUE(registered);
  TempHome home;
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  // The mask is changed only around the pane's start, since a new program normally inherits the
  // mask of the thread that starts it.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
  const int forks_before = forks.load();
  // Fields 1 and 6 of the stat file are the process id and the session id; they are equal only for
  // a session leader. Writing to /dev/tty works only with a controlling terminal, and the text
  // shows up here only if that terminal is this pane.
  Pane pane({"sh", "-c",
             "awk '{ print ($6 == $1) ? \"leader\" : \"not the leader\" }' /proc/$$/stat; "
             "echo through-the-terminal > /dev/tty; grep SigBlk /proc/$$/status | tr -d \"\\\\t\"; echo done; sleep 5"},
            home.dir);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  ASSERT_TRUE(pane.wait_for_text("done"));
  const std::string text = visible_text(pane.backend->sync());
  EXPECT_EQ(forks.load(), forks_before) << "the pane's program was started with a fork";
  EXPECT_NE(text.find("leader"), std::string::npos) << text;
  EXPECT_EQ(text.find("not the leader"), std::string::npos) << text;
  EXPECT_NE(text.find("through-the-terminal"), std::string::npos) << text;
  // An inherited mask would read 4002 in its last digits: SIGINT (2) sets bit 1 and SIGTERM (15)
  // sets bit 14. The script deletes the tab after the colon so that the text can be matched as one
  // piece.
  EXPECT_NE(text.find("SigBlk:0000000000000000"), std::string::npos) << text;
}

TEST(Backend, StartFailureIsAnError) {
  EventChannel events = platform::channel::make_channel<EventPair>();
  auto created = TerminalBackend::create(1, {}, events, BackendOptions{"/nonexistent/program", {}, {}, false, false});
  ASSERT_FALSE(created.has_value());
  // The message has to name the program that could not be started.
  EXPECT_NE(created.error().find("/nonexistent/program"), std::string::npos);
}

TEST(Backend, WriteReachesTheProgramAndResizeReachesThePty) {
  TempHome home;
  Pane pane({"sh", "-c", "read line; echo got:$line; stty size; sleep 5"}, home.dir);
  // The cell width drops its fraction, 8.7 to 8, before the division: 800 / 8 = 100 columns, where
  // 8.7 would give 91. The height gives 240 / 16 = 15 lines.
  pane.backend->process_command(command::Resize{800.0f, 240.0f, 8.7f, 16.0f});
  EXPECT_EQ(pane.backend->geometry().cell_width, 8);
  EXPECT_EQ(pane.backend->geometry().columns, 100);
  EXPECT_EQ(pane.backend->geometry().lines, 15);
  // The script runs stty only after `read` returns, so resizing before this write makes it report
  // the new size.
  pane.write("abc\r");
  EXPECT_TRUE(pane.wait_for_text("got:abc"));
  EXPECT_TRUE(pane.wait_for_text("15 100"));
  // Narrower than one cell: ignored.
  pane.backend->process_command(command::Resize{4.0f, 240.0f, 8.0f, 16.0f});
  EXPECT_EQ(pane.backend->geometry().columns, 100);
}

TEST(Backend, ChildExitThenShutdownThenNothing) {
  TempHome home;
  Pane pane({"sh", "-c", "exit 3"}, home.dir);
  ASSERT_TRUE(pane.wait_until([&] { return pane.saw(EventKind::Exit); }));
  std::vector<EventKind> tail;
  // Other kinds of event may come in between, so only the two whose order matters are compared.
  for (auto& e : pane.seen) if (e.kind == EventKind::ChildExit || e.kind == EventKind::Exit) tail.push_back(e.kind);
  ASSERT_EQ(tail, (std::vector<EventKind>{EventKind::ChildExit, EventKind::Exit}));
  for (auto& e : pane.seen) {
    if (e.kind == EventKind::ChildExit) {
      EXPECT_EQ(e.number, 3);
    }
  }
  // Leaves time for a late event to arrive before checking that Exit was the last one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(pane.events->try_recv().has_value());
  pane.write("ignored");  // goes nowhere
  pane.backend->sync();
}

TEST(Backend, ScrollMovesTheViewOrSendsArrowsOnTheAlternateScreen) {
  TempHome home;
  Pane pane({"sh", "-c", "seq 1 200; sleep 5"}, home.dir);
  ASSERT_TRUE(pane.wait_for_text("200"));
  pane.backend->process_command(command::Scroll{5});
  EXPECT_EQ(pane.backend->sync().grid.display_offset, 5u);
  // Scrolling past either end stops there: at the oldest history line going up, at offset 0 going
  // down.
  pane.backend->process_command(command::Scroll{100000});
  EXPECT_EQ(pane.backend->sync().grid.display_offset, pane.backend->sync().grid.history_size);
  pane.backend->process_command(command::Scroll{-100000});
  EXPECT_EQ(pane.backend->sync().grid.display_offset, 0u);
  pane.backend->process_command(command::Scroll{3});
  pane.write("");  // an empty write returns the view to the bottom
  EXPECT_EQ(pane.backend->sync().grid.display_offset, 0u);

  // Raw mode passes the arrow bytes to od unchanged and at once, and without echo the screen holds
  // only od's own output.
  Pane alt({"sh", "-c", "printf '\\033[?1049h'; stty raw -echo; od -c"}, home.dir);
  ASSERT_TRUE(alt.wait_until([&] { return alt.backend->sync().modes.has(Mode::AltScreen); }));
  alt.backend->process_command(command::Scroll{3});
  alt.backend->process_command(command::Scroll{-2});
  EXPECT_EQ(alt.backend->sync().grid.display_offset, 0u);
  alt.write("x");
  // od prints what it read once it has 16 bytes: 3 x ESC O A, 2 x ESC O B = 15 bytes plus "x".
  EXPECT_TRUE(alt.wait_for_text("033   O   A 033   O   A 033   O   A 033   O   B"));
}

TEST(Backend, MouseReportEncodings) {
  command::ReportMouse press{0, {}, grid::Point{4, 9}, true};
  TerminalModes sgr = modes_of(Mode::SgrMouse);
  TerminalModes utf8 = modes_of(Mode::Utf8Mouse);
  EXPECT_EQ(encode_mouse_report(press, sgr), "\x1b[<0;10;5M");
  command::ReportMouse release = press;
  release.pressed = false;
  release.modifiers.shift = true;
  EXPECT_EQ(encode_mouse_report(release, sgr), "\x1b[<4;10;5m");
  // The older encoding has no release letter; button code 3 says it instead. The first byte is 32
  // + 4 for shift + 3 = 39, and positions are offset by 33.
  EXPECT_EQ(encode_mouse_report(release, {}), std::string("\x1b[M") + char(32 + 4 + 3) + char(9 + 33) + char(4 + 33));
  command::ReportMouse far = press;
  far.point.column = 223;
  // 223 + 33 = 256 no longer fits in one byte, so no report is produced.
  EXPECT_EQ(encode_mouse_report(far, {}), "");
  far.point.column = 100;
  // 100 + 33 = 133 is written as a two-byte UTF-8 character: 192 + 2 = 194, then 128 + 5 = 133.
  // The line's 37 still takes one byte.
  EXPECT_EQ(encode_mouse_report(far, utf8), std::string("\x1b[M ") + char(192 + 133 / 64) + char(128 + 133 % 64) + char(4 + 33));
  command::ReportMouse wheel{64, {.alt = true, .command = true}, grid::Point{0, 0}, true};
  // The modifiers are added to the button: 64 + 8 for alt + 16 for command = 88.
  EXPECT_EQ(encode_mouse_report(wheel, sgr), "\x1b[<88;1;1M");
}

TEST(Backend, SelectionFromPixelsAndItsText) {
  TempHome home;
  Pane pane({"sh", "-c", "printf 'alpha beta\\ngamma\\n'; sleep 5"}, home.dir);
  pane.backend->process_command(command::Resize{400.0f, 160.0f, 10.0f, 20.0f});
  ASSERT_TRUE(pane.wait_for_text("gamma"));
  EXPECT_EQ(pane.backend->selectable_content(), "");
  // From the left half of "a" in column 0 to the right half of column 4.
  pane.backend->process_command(command::BeginSelection{SelectionKind::Simple, 2.0f, 5.0f});
  pane.backend->process_command(command::ExtendSelection{48.0f, 5.0f});
  EXPECT_EQ(pane.backend->selectable_content(), "alpha");
  EXPECT_TRUE(pane.backend->sync().selection_range.has_value());
  // Exactly half a cell into a cell is its left side.
  pane.backend->process_command(command::BeginSelection{SelectionKind::Simple, 15.0f, 5.0f});
  // x = 15 is the left side of column 1, so "l" is included; x = 25 is the left side of column 2,
  // so "p" is not.
  pane.backend->process_command(command::ExtendSelection{25.0f, 5.0f});
  EXPECT_EQ(pane.backend->selectable_content(), "l");
  // A line selection needs no extending: y = 25 with 20-pixel cells is row 1, and the whole row is
  // taken with its newline.
  pane.backend->process_command(command::BeginSelection{SelectionKind::Lines, 2.0f, 25.0f});
  EXPECT_EQ(pane.backend->selectable_content(), "gamma\n");
  pane.backend->process_command(command::BeginSelection{SelectionKind::Block, 2.0f, 5.0f});
  // x = 28 is the right half of column 2, so the block covers columns 0 to 2 on both rows.
  pane.backend->process_command(command::ExtendSelection{28.0f, 25.0f});
  EXPECT_EQ(pane.backend->selectable_content(), "alp\ngam");
}

TEST(Backend, RealProgramsAndTheirModes) {
  TempHome home;
  std::ofstream(home.dir / "notes.txt") << "first line of the notes\nsecond line\n";
  // vim with the mouse on: alternate screen, mouse reporting in SGR encoding.
  Pane vim({"vim", "-u", "NONE", "-i", "NONE", "-N", "-c", "set mouse=a ttymouse=sgr", (home.dir / "notes.txt").string()},
           home.dir);
  ASSERT_TRUE(vim.wait_for_text("first line of the notes"));
  ASSERT_TRUE(vim.wait_until([&] {
    auto m = vim.backend->sync().modes;
    return m.has(Mode::AltScreen) && m.mouse_reporting() && m.has(Mode::SgrMouse);
  }));
  vim.write("ggdd:wq\r");
  // vim has written the file by the time it exits, so the file is read only after this.
  ASSERT_TRUE(vim.wait_until([&] { return vim.saw(EventKind::ChildExit); }));
  std::ifstream in(home.dir / "notes.txt");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, "second line");

  // less: the alternate screen; a page down shows later lines.
  std::ofstream numbers(home.dir / "numbers.txt");
  for (int i = 1; i <= 300; ++i) numbers << "number " << i << "\n";
  // Closing flushes the numbers to disk before less opens the file.
  numbers.close();
  Pane less({"less", (home.dir / "numbers.txt").string()}, home.dir);
  ASSERT_TRUE(less.wait_for_text("number 1\n"));
  EXPECT_TRUE(less.backend->sync().modes.has(Mode::AltScreen));
  less.write(" ");
  EXPECT_TRUE(less.wait_for_text("number 60"));
  less.write("q");
  ASSERT_TRUE(less.wait_until([&] { return less.saw(EventKind::ChildExit); }));
  EXPECT_FALSE(less.backend->sync().modes.has(Mode::AltScreen));

  // bash turns bracketed paste on for its line editor.
  Pane bash({"bash", "--norc", "--noprofile", "-i"}, home.dir);
  EXPECT_TRUE(bash.wait_until([&] { return bash.backend->sync().modes.has(Mode::BracketedPaste); }));
}

TEST(Backend, AttachesToATmuxSessionOnAPrivateSocket) {
  TempHome home;
  platform::process::Command start;
  start.argv = {"tmux", "-L", "tw-term-test", "-f", "/dev/null", "new-session", "-d", "-s", "work", "-x", "80", "-y", "24", "sh"};
  start.env_set = {{"TMUX_TMPDIR", home.dir.string()}, {"HOME", home.dir.string()}};
  // tmux refuses to start a session inside another, so the variable is removed in case the tests
  // themselves run under tmux.
  start.env_unset = {"TMUX"};
  start.timeout = std::chrono::seconds(10);
  auto started = platform::process::run(start);
  ASSERT_TRUE(started && started->ok()) << (started ? started->err : started.error().text());
  {
    // The pane gets the same TMUX_TMPDIR and socket name, so it finds the server just started. "="
    // asks for an exact session name. The inner scope ends the client before the server is killed.
    Pane pane({"tmux", "-L", "tw-term-test", "attach", "-t", "=work"}, home.dir);
    pane.backend->process_command(command::Resize{800.0f, 480.0f, 10.0f, 20.0f});
    ASSERT_TRUE(pane.wait_until([&] { return pane.backend->sync().modes.has(Mode::AltScreen); }));
    // The typed line is echoed with the expression in it, so "42" can appear only once the shell
    // has evaluated it.
    pane.write("echo tmux says $((6*7))\r");
    EXPECT_TRUE(pane.wait_for_text("tmux says 42"));
  }
  // Copying the first command keeps its environment, without which kill-server would look for the
  // socket elsewhere.
  platform::process::Command kill = start;
  kill.argv = {"tmux", "-L", "tw-term-test", "kill-server"};
  (void)platform::process::run(kill);
}

TEST(Backend, LinksUnderThePointer) {
  TempHome home;
  Pane pane({"sh", "-c",
             "printf 'see https://example.com/a_(b) now.\\nedit src/main.cpp:12:5 please\\n'; sleep 5"},
            home.dir);
  ASSERT_TRUE(pane.wait_for_text("please"));
  std::vector<std::string> opened;
  pane.backend->set_url_opener([&](std::string url) { opened.push_back(url); });
  // Column 10 of row 0 is inside the address, which starts at column 4; column 8 of row 1 is
  // inside the path, which starts at column 5.
  EXPECT_TRUE(pane.backend->link_at(grid::Point{0, 10}));
  EXPECT_TRUE(pane.backend->link_at(grid::Point{1, 8}));
  EXPECT_FALSE(pane.backend->link_at(grid::Point{1, 0}));
  pane.backend->process_command(command::Link{LinkGesture::Hover, grid::Point{1, 8}});
  EXPECT_FALSE(pane.backend->sync().hovered_link.has_value());  // paths are not hovered
  pane.backend->process_command(command::Link{LinkGesture::Open, grid::Point{0, 10}});
  ASSERT_EQ(opened.size(), 1u);
  // The closing parenthesis belongs to the link because it matches one inside it.
  EXPECT_EQ(opened[0], "https://example.com/a_(b)");
  pane.backend->process_command(command::Link{LinkGesture::Open, grid::Point{1, 8}});
  // An opened path doesn't go to the URL opener; it waits, with its line and column, to be taken.
  // Taking it clears it, so the second call finds nothing.
  EXPECT_EQ(pane.backend->take_pending_path(), "src/main.cpp:12:5");
  EXPECT_FALSE(pane.backend->take_pending_path().has_value());
}

}  // namespace
