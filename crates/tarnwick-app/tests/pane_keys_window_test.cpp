// The keys a Linux user types into a pane, pressed from outside with
// xdotool into the real window on an X server of its own, as a hand would.
// The session's tmux pane runs a program that keeps every byte it receives;
// each key must arrive as the bytes xterm sends for TERM=xterm-256color
// (with its metaSendsEscape: Alt sends ESC and the key's character). Where
// terminfo names the key, the expected bytes are read from
// `infocmp xterm-256color` rather than written here.

#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <platform/window/raw_input.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/terminal/terminal.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/store/store.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "window_driver.hpp"
#include "workspace_fixture.hpp"
// Last: the X headers it includes define names such as None.
#include "private_x.hpp"

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* PROJECT = "0000aaaa-0000-4000-8000-00000000000e";
constexpr const char* LIVE = "eeeeeeee-6666-4666-8666-666666666666";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The string capabilities of xterm-256color, their escapes decoded (\E, ^X,
// and the backslash forms infocmp writes).
std::map<std::string, std::string> terminfo() {
  std::map<std::string, std::string> caps;
  FILE* out = ::popen("infocmp -1 -x xterm-256color", "r");
  if (!out) return caps;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    std::string s(line);
    const auto eq = s.find('=');
    if (s.empty() || s[0] != '\t' || eq == std::string::npos) continue;
    std::string name = s.substr(1, eq - 1), value;
    std::string raw = s.substr(eq + 1);
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == ',')) raw.pop_back();
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const char e = raw[++i];
        value.push_back(e == 'E' || e == 'e' ? '\x1b' : e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e);
      } else if (raw[i] == '^' && i + 1 < raw.size()) {
        const char c = raw[++i];
        value.push_back(c == '?' ? '\x7f' : char(c & 0x1f));
      } else {
        value.push_back(raw[i]);
      }
    }
    caps[name] = value;
  }
  ::pclose(out);
  return caps;
}

// One key: the xdotool name of the chord, and the bytes xterm sends for it,
// either given or read from a terminfo capability.
struct KeyRow {
  const char* chord;
  std::string bytes;
  const char* capability = nullptr;
};

const std::vector<KeyRow>& key_rows() {
  static const std::vector<KeyRow> rows = {
      // Alt: ESC, then what the key types without Alt (Shift applied).
      {"alt+b", "\x1b" "b"},
      {"alt+f", "\x1b" "f"},
      {"alt+shift+b", "\x1b" "B"},
      {"alt+period", "\x1b."},
      {"alt+1", "\x1b" "1"},
      {"alt+Return", "\x1b\r"},
      {"alt+space", "\x1b "},
      {"alt+Escape", "\x1b\x1b"},
      {"alt+BackSpace", "\x1b\x7f"},
      {"ctrl+alt+a", "\x1b\x01"},
      // Ctrl.
      {"ctrl+space", std::string(1, '\0')},
      {"ctrl+2", std::string(1, '\0')},
      {"ctrl+BackSpace", "\x08"},
      {"ctrl+a", "\x01"},
      {"ctrl+Left", "", "kLFT5"},
      {"ctrl+Insert", "", "kIC5"},
      // Shift with the editing keys.
      {"shift+Insert", "", "kIC"},
      {"shift+Delete", "", "kDC"},
      // Function keys: plain, and with Shift, Ctrl, Alt and Ctrl+Shift.
      {"F1", "", "kf1"},
      {"F5", "", "kf5"},
      {"shift+F1", "", "kf13"},
      {"shift+F4", "", "kf16"},
      {"shift+F5", "", "kf17"},
      {"shift+F12", "", "kf24"},
      {"ctrl+F1", "", "kf25"},
      {"ctrl+F4", "", "kf28"},
      {"ctrl+F9", "", "kf33"},
      {"ctrl+shift+F2", "", "kf38"},
      {"ctrl+shift+F7", "", "kf43"},
      {"alt+F1", "", "kf49"},
      {"alt+F3", "", "kf51"},
      {"alt+F11", "", "kf59"},
      // Unchanged rows.
      {"Up", "\x1b[A"},
      {"Delete", "", "kdch1"},
  };
  return rows;
}

TEST(PaneKeys, EveryKeyArrivesAsXtermSendsIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
  ASSERT_TRUE(tw_test::window_driver::tool({"xdotool", "version"})) << "xdotool is installed by scripts/deps";
  const auto caps = terminfo();
  ASSERT_FALSE(caps.empty()) << "infocmp gave nothing for xterm-256color";
  tw_test::TempHome home;
  tw_test::ScopedEnv env;
  auto display = std::make_unique<tw_test::PrivateX>("1600x1000x24");
  ASSERT_TRUE(display->ok()) << "Xvfb did not start";
  env.set(tw_test::window_folders(home.path()));
  const fs::path folder = fs::canonical(home.path());
  tarnwick_core::store::Store store = frame_test::development_store(home.path() / "tarnwick" / "state.json");
  store.state.settings.telemetry = false;
  store.state.settings.knowledge_base = false;
  store.state.ui.metrics_visible = false;
  frame_test::add_project(store.state, PROJECT, "keys", folder);
  frame_test::add_session(store.state, LIVE, PROJECT, "Keys", folder, "2026-12-29T12:00:00.000000000Z").agent =
      tarnwick_core::model::Agent::ClaudeCode;
  ASSERT_TRUE(store.write_state(false));
  // The program: every byte it receives kept, the terminal raw.
  const fs::path received = home.path() / "received";
  const std::string tmux_name = tarnwick_core::model::tmux_name_for(LIVE);
  ASSERT_TRUE(frame_test::tmux({"new-session", "-d", "-s", tmux_name, "-x", "120", "-y", "40", "sh", "-c",
                                "stty raw -echo; exec cat > '" + received.string() + "'"}));

  struct Got {
    std::string want, got;
  };
  std::vector<Got> results;
  enum class Phase { Show, Click, Focus, Press, Wait, Done } phase = Phase::Show;
  size_t row = 0, offset = 0;
  std::string want;
  auto waited_from = std::chrono::steady_clock::now();
  auto phase_from = std::chrono::steady_clock::now();
  auto xdo = [](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return tw_test::window_driver::tool(args).has_value();
  };
  int frame = 0;
  double now = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    ++frame;
    now = frame < 4 ? 1.0 * frame : 3.6 + 0.02 * frame;
    Workspace* ws = f.workspace;
    if (!ws || frame < 5) return true;
    if (std::chrono::steady_clock::now() - phase_from > 60s && phase != Phase::Wait) {
      ADD_FAILURE() << "the pane never took the keyboard";
      return false;
    }
    auto pane = [&]() -> std::optional<term_view::input::Rect> {
      if (!ws->terminals()) return std::nullopt;
      const auto at = ws->terminals()->drawn_at.find(LIVE);
      if (at == ws->terminals()->drawn_at.end()) return std::nullopt;
      return at->second;
    };
    switch (phase) {
      case Phase::Show:
        glfwSetWindowPos(glfwGetCurrentContext(), 0, 0);
        EXPECT_TRUE(xdo({"windowfocus", "--sync", std::to_string(glfwGetX11Window(glfwGetCurrentContext()))}));
        ws->select_session(LIVE);
        phase = Phase::Click;
        break;
      case Phase::Click:
        if (ws->pane_attached(LIVE) && fs::exists(received) && pane()) {
          const auto r = *pane();
          xdo({"mousemove", std::to_string(int((r.x0 + r.x1) / 2)), std::to_string(int((r.y0 + r.y1) / 2))});
          xdo({"click", "1"});
          phase = Phase::Focus;
        }
        break;
      case Phase::Focus:
        if (ws->terminals()->keyboard_session() == std::optional<std::string>(LIVE) && !ImGui::GetIO().WantTextInput) {
          phase = Phase::Press;
        }
        break;
      case Phase::Press: {
        const KeyRow& k = key_rows()[row];
        want = k.capability ? (caps.count(k.capability) ? caps.at(k.capability) : std::string("<no ") + k.capability + ">")
                            : k.bytes;
        offset = read(received).size();
        EXPECT_TRUE(xdo({"key", "--clearmodifiers", k.chord})) << k.chord;
        waited_from = std::chrono::steady_clock::now();
        phase = Phase::Wait;
        break;
      }
      case Phase::Wait: {
        const std::string all = read(received);
        const bool arrived = all.size() >= offset + want.size();
        // A key that sends nothing, or too little, is given a few seconds.
        if (!arrived && std::chrono::steady_clock::now() - waited_from < 4s) break;
        // Let a longer sequence than expected finish arriving.
        if (arrived && std::chrono::steady_clock::now() - waited_from < 150ms) break;
        results.push_back({want, all.substr(std::min(offset, all.size()))});
        if (++row == key_rows().size()) {
          phase = Phase::Done;
          platform::window::raw_input::request_close();
        } else {
          phase = Phase::Press;
        }
        break;
      }
      case Phase::Done: break;
    }
    return true;
  };
  Launch launch;
  launch.size = {{1200, 800}};
  EXPECT_EQ(run(launch, hooks), 0);
  ASSERT_EQ(results.size(), key_rows().size()) << "not every key was pressed";
  auto shown = [](const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
      if (c == 0x1b) out += "\\E";
      else if (c < 0x20 || c == 0x7f) out += "^" + std::string(1, char(c == 0x7f ? '?' : c + 0x40));
      else out.push_back(char(c));
    }
    return out;
  };
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(shown(results[i].got), shown(results[i].want)) << key_rows()[i].chord;
  }
  (void)frame_test::tmux({"kill-server"});
}

}  // namespace
}  // namespace tarnwick::app
