// The pane manager: panes on real programs and a real tmux session, paste and
// dictation rules, dropped files, and a pane shown in a real GLFW window
// under Xvfb with a screenshot in <build>/screenshots/.

#include <tarnwick_app/terminal/terminal.hpp>

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <platform/window/gl_render.hpp>
#include "imgui_headless.hpp"
#include <platform/window/png_io.hpp>
#include <platform/process.hpp>
#include <platform/window/wake.hpp>
#include <tarnwick_core/host/tmux.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include "temp_home.hpp"

namespace tarnwick::terminal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarnwick_core::model::Agent;

// Turns the grid into plain text for searching, one line per row. The sync comes first, so a
// caller that polls sees new output. An empty cell becomes a space and a non-ASCII character a
// question mark, so a needle must be ASCII; text that wraps at the pane's edge is split by a
// newline and is not found.
std::string screen_text(term_view::backend::TerminalBackend& be) {
  const auto& c = be.sync();
  std::string out;
  for (int r = 0; r < c.grid.screen_lines; ++r) {
    for (int col = 0; col < c.grid.columns; ++col) {
      uint32_t ch = c.grid.at(r, col).ch();
      out.push_back(ch == 0 ? ' ' : (ch < 0x80 ? char(ch) : '?'));
    }
    out.push_back('\n');
  }
  return out;
}

// Polls every 10 ms, for ten seconds at most, because the program in the pane writes in its own
// time. A timeout gives false instead of a test failure, which leaves the caller to choose between
// EXPECT and ASSERT and to print the screen.
bool wait_for(term_view::backend::TerminalBackend& be, const std::string& needle) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (screen_text(be).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Of the control characters in the table just the tab passes. The bytes C2 85 are the UTF-8 form
// of the C1 control U+0085 and are refused, while C3 A9, an accented letter, shows that being
// outside ASCII is no reason for a refusal.
TEST(PasteRefusal, ControlCharactersUnlessBracketed) {
  const std::pair<const char*, bool> cases[] = {
      {"one line", false}, {"tab\there", false}, {"two\nlines", true}, {"cr\rhere", true},
      {"del\x7f", true}, {"c1 \xc2\x85", true}, {"caf\xc3\xa9", false},
  };
  for (auto [text, refused] : cases) {
    EXPECT_EQ(paste_refusal(text, false).has_value(), refused) << text;
    // With bracketed paste the program receives markers around the text and can tell a pasted
    // newline from a typed Enter, so the same texts all pass.
    EXPECT_FALSE(paste_refusal(text, true).has_value()) << text;
  }
  EXPECT_EQ(*paste_refusal("a\nb", false),
            "The terminal does not accept a paste with several lines or control characters: nothing was inserted.");
}

// The app's 1 and 2 become the terminal's 0 and 1; both 0 and the unknown 9 fall to 2.
TEST(ThemeVariant, Mapping) {
  EXPECT_EQ(theme_variant_of(1), 0);
  EXPECT_EQ(theme_variant_of(2), 1);
  EXPECT_EQ(theme_variant_of(0), 2);
  EXPECT_EQ(theme_variant_of(9), 2);
}

// GoogleTest builds a new fixture object for each test, so panes and a pending submit do not carry
// over.
class PaneManager : public ::testing::Test {
 protected:
  Terminals terminals;
  tw_test::TempHome home;
};

TEST_F(PaneManager, PasteGoesInOrIsRefused) {
  EXPECT_EQ(terminals.paste("nobody", "x").error(), "The session terminal is not open.");
  ASSERT_TRUE(terminals.attach("s1", "sh", {"-c", "read line; echo got:$line; sleep 5"}, false));
  auto* be = terminals.backend("s1");
  ASSERT_NE(be, nullptr);
  be->sync();
  // This sh does not ask for bracketed paste, so two lines are refused. Had they gone in, read
  // would have ended at the newline and the echo would print got:two.
  EXPECT_FALSE(terminals.paste("s1", "two\nlines").has_value());
  EXPECT_TRUE(terminals.paste("s1", "one line").has_value());
  // The paste alone does not finish the line. This carriage return, which the tty turns into a
  // newline, ends the read and lets the echo run.
  be->process_command(term_view::backend::command::Write{"\r"});
  EXPECT_TRUE(wait_for(*be, "got:one line"));
}

TEST_F(PaneManager, BracketedPasteLetsLinesThrough) {
  // An interactive bash asks for bracketed paste when its line editor starts; the two flags keep
  // the user's own startup files out of it.
  ASSERT_TRUE(terminals.attach("b", "bash", {"--norc", "--noprofile", "-i"}, false));
  auto* be = terminals.backend("b");
  auto end = std::chrono::steady_clock::now() + 10s;
  // The request for the mode arrives in the shell's output some time after the start, so the pane
  // is synced until it is seen. Pasting earlier would meet the plain rule and be refused.
  while (!be->sync().modes.has(term_view::Mode::BracketedPaste) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(be->last_content().modes.has(term_view::Mode::BracketedPaste));
  EXPECT_TRUE(terminals.paste("b", "echo first\necho second").has_value());
}

TEST_F(PaneManager, AttachDetachAndOldIds) {
  ASSERT_TRUE(terminals.attach("s", "sh", {"-c", "sleep 5"}, false));
  uint64_t first = terminals.backend("s")->id();
  // Attaching again under the same session ID replaces the backend. The old backend's id still
  // leads to the session afterwards, and is forgotten at the detach below.
  ASSERT_TRUE(terminals.attach("s", "sh", {"-c", "sleep 5"}, true));
  uint64_t second = terminals.backend("s")->id();
  EXPECT_NE(first, second);
  EXPECT_EQ(terminals.session_of(first), "s");
  // The last argument of attach comes back as local_selection, here true from the second call.
  EXPECT_TRUE(terminals.backend("s")->local_selection());
  terminals.detach("nobody");
  EXPECT_NE(terminals.backend("s"), nullptr);
  terminals.detach("s");
  EXPECT_EQ(terminals.backend("s"), nullptr);
  EXPECT_FALSE(terminals.session_of(first).has_value());
}

TEST_F(PaneManager, DictationAndItsEnter) {
  ASSERT_TRUE(terminals.attach("a", "sh", {"-c", "read line; echo said:$line; sleep 5"}, false));
  auto* be = terminals.backend("a");
  be->sync();
  auto now = std::chrono::steady_clock::now();
  // A blank text, an unknown session and a text with a newline each give false and type nothing:
  // the shell's read is still waiting for its first line afterwards.
  EXPECT_FALSE(terminals.insert_dictation("a", Agent::Codex, "   ", true, now));
  EXPECT_FALSE(terminals.insert_dictation("none", Agent::Codex, "hi", true, now));
  EXPECT_FALSE(terminals.insert_dictation("a", Agent::Codex, "two\nlines", true, now));
  // For a plain shell the text goes in but no Enter is planned, although one was asked for, so
  // dictated words do not run as a command. The x stays on the input line, which is why the end
  // result is xhello.
  EXPECT_TRUE(terminals.insert_dictation("a", Agent::Shell, "x", true, now));
  EXPECT_FALSE(terminals.pending_submit.has_value());
  EXPECT_TRUE(terminals.insert_dictation("a", Agent::Codex, "hello", true, now));
  ASSERT_TRUE(terminals.pending_submit.has_value());
  // The Enter is held back for 150 ms after the text: at 100 ms it still waits, at exactly 150 ms
  // it is sent. The time is an argument, so the test need not sleep.
  terminals.send_due_submit(now + 100ms);
  EXPECT_TRUE(terminals.pending_submit.has_value());
  terminals.send_due_submit(now + 150ms);
  EXPECT_FALSE(terminals.pending_submit.has_value());
  EXPECT_TRUE(wait_for(*be, "said:xhello"));
}

TEST_F(PaneManager, ShowTypesDroppedFilesFocusesAndTakesOpenedPaths) {
  tw_test::HeadlessImGui imgui;
  // With -r the read keeps backslashes as they arrive, so the quoting of the dropped names can be
  // compared character by character.
  ASSERT_TRUE(terminals.attach("d", "sh", {"-c", "printf 'see notes.md\\n'; read -r line; echo \"[$line]\"; sleep 5"}, false));
  auto* be = terminals.backend("d");
  ASSERT_TRUE(wait_for(*be, "see notes.md"));
  ShowFrame modal;
  // A drop under an open modal is lost, not kept for later: ignored.txt must not show up on the
  // screen even after the next drop.
  modal.modal_open = true;
  modal.dropped_paths = {std::string("ignored.txt")};
  imgui.frame(0.016f, [&] { terminals.show("d", true, modal); });
  EXPECT_FALSE(terminals.focused_session.has_value());  // a modal above the pane keeps the focus
  ShowFrame drop;
  // An entry without a path and a name with a newline are left out. The others are quoted for the
  // shell and joined by a space; in it's.md the quote is closed, an escaped apostrophe added and
  // the quote opened again.
  drop.dropped_paths = {std::string("a b.txt"), std::nullopt, std::string("it's.md"), std::string("bad\nname")};
  imgui.frame(0.016f, [&] { terminals.show("d", true, drop); });
  EXPECT_EQ(terminals.focused_session, "d");
  // A drop types the paths but does not press Enter, so the read still waits for this carriage
  // return.
  be->process_command(term_view::backend::command::Write{"\r"});
  EXPECT_TRUE(wait_for(*be, "['a b.txt' 'it'\\''s.md']")) << screen_text(*be).substr(0, 400);
  EXPECT_EQ(screen_text(*be).find("ignored"), std::string::npos);

  // An opened path link becomes the open request of the pane drawn last.
  be->process_command(term_view::backend::command::Link{term_view::backend::LinkGesture::Open, {0, 6}});
  // The point is row 0, column 6. The word "see" and its space fill columns 0 to 3, so column 6
  // falls inside notes.md, and the whole name becomes the path.
  imgui.frame(0.016f, [&] { terminals.show("d", false, ShowFrame{}); });
  ASSERT_TRUE(terminals.open_request.has_value());
  EXPECT_EQ(terminals.open_request->path, "notes.md");
  // The request lasts for one show: the next one without a new link clears it, so it has to be
  // taken in between.
  imgui.frame(0.016f, [&] { terminals.show("d", false, ShowFrame{}); });
  EXPECT_FALSE(terminals.open_request.has_value());
}

// The field holds a frame number. With 10 stored, frame 12 is two frames later and drops it, while
// frame 11 is still in time. Both calls show the pane without focus, so it is age that clears the
// value.
TEST_F(PaneManager, PendingCtrlVExpiresAfterTwoFrames) {
  tw_test::HeadlessImGui imgui;
  ASSERT_TRUE(terminals.attach("v", "sh", {"-c", "sleep 5"}, false));
  terminals.pending_ctrl_v = 10;
  ShowFrame late;
  late.frame_number = 12;
  imgui.frame(0.016f, [&] { terminals.show("v", false, late); });
  EXPECT_FALSE(terminals.pending_ctrl_v.has_value());
  terminals.pending_ctrl_v = 10;
  ShowFrame unfocused;
  unfocused.frame_number = 11;
  imgui.frame(0.016f, [&] { terminals.show("v", false, unfocused); });
  EXPECT_TRUE(terminals.pending_ctrl_v.has_value());
}

// The clipboard texts that the panes sent since the last look.
std::vector<std::string> clipboard_stores(Terminals& panes) {
  std::vector<std::string> out;
  // Receiving takes the events off the queue: those of other kinds are dropped here, and a second
  // call reports just newer stores.
  while (auto event = panes.events()->try_recv()) {
    if (event->second.kind == term_view::core::EventKind::ClipboardStore) out.push_back(event->second.text);
  }
  return out;
}

// A program in a pane cannot put text on the clipboard, even when the user's
// tmux.conf turns tmux's clipboard on; tmux's own copy still gets there.
TEST_F(PaneManager, OnlyTmuxItselfReachesTheClipboard) {
  namespace tmux = tarnwick_core::tmux;
  std::ofstream(home.path() / ".tmux.conf") << "set -s set-clipboard on\n";
  // The tmux socket goes under the temporary home, away from a server the developer may have
  // running, and HOME makes tmux read the file just written. Both must be set before new_session,
  // since a server reads its configuration when it starts.
  setenv("TMUX_TMPDIR", home.path().c_str(), 1);
  setenv("HOME", home.path().c_str(), 1);
  setenv("SHELL", "/bin/sh", 1);
  const std::string name = "tarnwick-clip";
  ASSERT_TRUE(tmux::new_session(name, home.path()).has_value());
  auto option = tmux::run(tmux::TmuxServer::Own, {"show-options", "-s", "set-clipboard"});
  ASSERT_TRUE(option && option->ok());
  // In tmux, "external" lets tmux set the outer clipboard but ignores such requests from programs
  // inside it, whereas "on" accepts both. Seeing it here means the user's setting was overridden.
  EXPECT_EQ(option->out, "set-clipboard external\n");

  const auto attach = tmux::attach_command(name, std::nullopt);
  ASSERT_TRUE(terminals.attach(name, attach.program, attach.args, false));
  auto* be = terminals.backend(name);
  ASSERT_NE(be, nullptr);
  // "aGlqYWNr" is "hijack"; the marker is printed only after printf ran.
  ASSERT_TRUE(tmux::send_keys(name, "printf '\\033]52;c;aGlqYWNr\\a'; echo done-$((40+2))").has_value());
  // The typed command line shows $((40+2)) and not its result, so done-42 can come just from the
  // output.
  ASSERT_TRUE(wait_for(*be, "done-42")) << screen_text(*be);
  EXPECT_EQ(clipboard_stores(terminals), std::vector<std::string>{});

  // The -w flag makes tmux send the buffer on to the client's clipboard. Its arrival proves that
  // the event path works, so the empty list above means a blocked request.
  ASSERT_TRUE(tmux::run_ok(tmux::TmuxServer::Own, {"set-buffer", "-w", "copied by tmux"}).has_value());
  std::vector<std::string> stored;
  // Overwriting the list in each turn loses nothing, because the loop stops as soon as it is not
  // empty.
  for (auto end = std::chrono::steady_clock::now() + 10s; stored.empty() && std::chrono::steady_clock::now() < end;) {
    be->sync();
    stored = clipboard_stores(terminals);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(stored, std::vector<std::string>{"copied by tmux"});

  terminals.detach(name);
  (void)tmux::run(tmux::TmuxServer::Own, {"kill-server"});
  // Unset after kill-server, which needs the variable to find this test's socket.
  unsetenv("TMUX_TMPDIR");
}

// A pane attached to a real tmux session, drawn in a real window; the picture
// is saved for a look.
TEST_F(PaneManager, TmuxSessionInARealWindow) {
  // Fails instead of skipping, so a run without a display cannot pass unnoticed.
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  // The pane takes its colours from the app's theme, which a test before
  // this one may have left translucent: the corner checked below is opaque.
  tarnwick::theme::set(tarnwick::theme::UiTheme::Solar);
  platform::process::Command tmux;
  // The server gets its own socket name in the temporary home and no configuration file, so the
  // user's tmux and settings play no part. Removing TMUX keeps the command from looking as if it
  // ran inside another session.
  tmux.env_set = {{"TMUX_TMPDIR", home.path().string()}, {"HOME", home.path().string()}};
  tmux.env_unset = {"TMUX"};
  tmux.timeout = 10s;
  tmux.argv = {"tmux", "-L", "tw-pane-shot", "-f", "/dev/null", "new-session", "-d", "-s", "shot", "-x", "100", "-y", "30", "sh"};
  auto started = platform::process::run(tmux);
  ASSERT_TRUE(started && started->ok());
  // The pane starts its tmux client from this process and not through the command above, so the
  // process needs the same socket folder.
  setenv("TMUX_TMPDIR", home.path().c_str(), 1);

  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  GLFWwindow* window = glfwCreateWindow(900, 560, "terminal pane", nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  glfwMakeContextCurrent(window);
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  ImFont* mono = nullptr;
  const char* mono_path = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";
  if (fs::exists(mono_path)) mono = io.Fonts->AddFontFromFileTTF(mono_path, 28.0f);
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  platform::window::gl_render::init();
  {
    platform::window::wake::set(glfwPostEmptyEvent);
    // Lives in an inner scope so that the panes end before the renderer, ImGui and the window are
    // taken down.
    Terminals panes;
    panes.font = term_view::font::TerminalFont{mono, 16.0f};
    ASSERT_TRUE(panes.attach("shot", "tmux", {"-L", "tw-pane-shot", "attach", "-t", "=shot"}, false));
    bool typed = false, shown = false;
    // With the 10 ms pause, 600 frames give tmux at least about six seconds.
    for (int frame = 0; frame < 600 && !shown; ++frame) {
      glfwPollEvents();
      platform::window::gl_render::new_frame();
      ImGui_ImplGlfw_NewFrame();
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("pane", nullptr, ImGuiWindowFlags_NoDecoration);
      ShowFrame f;
      f.frame_number = uint64_t(frame);
      panes.show("shot", true, f);
      ImGui::End();
      ImGui::Render();
      int w, h;
      glfwGetFramebufferSize(window, &w, &h);
      glViewport(0, 0, w, h);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      platform::window::gl_render::render(ImGui::GetDrawData());
      auto* be = panes.backend("shot");
      std::string text = screen_text(*be);
      // By default tmux's status line starts with the session name in brackets, so this text tells
      // that the client is attached. The flag keeps later frames from typing the command again.
      if (!typed && text.find("[shot") != std::string::npos) {
        be->process_command(term_view::backend::command::Write{
            "printf '\\033[1;32mgreen\\033[0m \\033[44mblue\\033[0m wide:\\344\\270\\255\\346\\226\\207 https://example.com/x\\n'\r"});
        typed = true;
      }
      // In the echoed command escape codes stand between the words, so this plain phrase matches
      // just what printf printed.
      if (typed && text.find("green blue wide:") != std::string::npos) {
        // Draw once more so the picture holds the latest text, then read it back.
        shown = frame > 0;
      }
      if (shown) {
        platform::window::png_io::Image image;
        image.width = uint32_t(w);
        image.height = uint32_t(h);
        image.rgba.resize(size_t(w) * size_t(h) * 4);
        std::vector<uint8_t> flipped(image.rgba.size());
        // Read before the buffers are swapped, as the back buffer's content is undefined
        // afterwards.
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
        // OpenGL gives the bottom row first and the image wants the top row first: for a height of
        // 560, row 0 is copied from row 559.
        for (int y = 0; y < h; ++y) {
          std::copy_n(&flipped[size_t(h - 1 - y) * size_t(w) * 4], size_t(w) * 4, &image.rgba[size_t(y) * size_t(w) * 4]);
        }
        fs::create_directories(fs::path(TW_BINARY_DIR) / "screenshots");
        ASSERT_TRUE(platform::window::png_io::write_file(fs::path(TW_BINARY_DIR) / "screenshots" / "terminal-pane-tmux.png", image));
        // The pane's background colour fills its empty right side.
        const uint8_t* corner = image.at(image.width - 20, image.height / 2);
        auto bg = panes.theme.background;
        EXPECT_NEAR(corner[0], bg.r, 2);
        EXPECT_NEAR(corner[2], bg.b, 2);
      }
      glfwSwapBuffers(window);
      if (!shown) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(shown) << screen_text(*panes.backend("shot"));
  }
  // Cleared before glfwTerminate, after which posting an event would be an error.
  platform::window::wake::set(nullptr);
  platform::window::gl_render::shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(ctx);
  glfwDestroyWindow(window);
  glfwTerminate();
  tmux.argv = {"tmux", "-L", "tw-pane-shot", "kill-server"};
  (void)platform::process::run(tmux);
  unsetenv("TMUX_TMPDIR");
}

}  // namespace
}  // namespace tarnwick::terminal
