// The panel actions: open_url runs a fake xdg-open from PATH only for https
// addresses and reports its failures; the copy button copies on a click even
// where its glyph is not drawn, and keeps its check mark for 1.5 s.

#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "imgui_headless.hpp"
#include "temp_home.hpp"
#include <tarnwick_app/workspace/panels/panel_actions.hpp>

namespace tarnwick::panel_actions {
namespace {

namespace fs = std::filesystem;

// A fake xdg-open first on PATH that writes its arguments, one a line, and
// exits with `status` after writing `err` on standard error.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_ = path ? path : "";
    setenv("PATH", (tmp_.path().string() + ":" + saved_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", saved_.c_str(), 1); }
  void install(int status, const std::string& err) {
    const fs::path script = tmp_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log().string()
                          << "'; done\nprintf '" << err << "' >&2\nexit " << status << "\n";
    chmod(script.c_str(), 0755);
  }
  fs::path log() const { return tmp_.path() / "argv"; }
  std::optional<std::string> args() const {
    if (!fs::exists(log())) return std::nullopt;
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  tw_test::TempHome tmp_;
  std::string saved_;
};

TEST_F(FakeOpener, OnlyTheExactHttpsPrefixRunsAnything) {
  install(0, "");
  for (const char* refused : {"http://example.com", "HTTPS://example.com", "Https://x", "https:/", "", "ftp://x",
                              " https://example.com"}) {
    const auto got = open_url(refused);
    ASSERT_TRUE(got) << refused;
    EXPECT_EQ(*got, std::string("Error: not opened, the address is not https: ") + refused);
  }
  EXPECT_EQ(args(), std::nullopt) << "nothing ran";
  EXPECT_EQ(open_url("https://"), std::nullopt);
  EXPECT_EQ(open_url("https://example.com/a b;$(rm -rf x)"), std::nullopt);
  EXPECT_EQ(args(), "https://\nhttps://example.com/a b;$(rm -rf x)\n") << "the address is the only argument";
}

TEST_F(FakeOpener, ANonZeroStatusGivesItsTrimmedStandardError) {
  install(4, "  no browser \\377here\\n");
  EXPECT_EQ(open_url("https://example.com"),
            "xdg-open https://example.com failed (exit status 4): no browser \xEF\xBF\xBDhere");
}

TEST_F(FakeOpener, AMissingOpenerSaysSo) {
  setenv("PATH", tmp_.path().c_str(), 1);  // no xdg-open in it
  const auto got = open_url("https://example.com");
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->starts_with("Could not run xdg-open: ")) << *got;
}

class CopyButton : public ::testing::Test {
 protected:
  // A first frame places the window before the pointer comes.
  void SetUp() override {
    ImGui::GetIO().MousePos = ImVec2(300, 200);
    run();
  }
  bool run(const char* text = "abc") {
    bool clicked = false;
    ui_.frame(0.1f, [&] {
      ImGui::SetWindowPos(ImVec2(0, 0));
      ImGui::SetWindowSize(ImVec2(400, 300));
      clicked = copy_button(hover_, BUTTON, text);
    });
    return clicked;
  }
  static bool tooltip_shown() {
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    return tip && tip->Active;
  }
  bool click_at(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    run();
    io.MouseDown[ImGuiMouseButton_Left] = true;
    bool a = run();
    io.MouseDown[ImGuiMouseButton_Left] = false;
    bool b = run();
    return a || b;
  }
  ImRect hover_{ImVec2(10, 40), ImVec2(210, 80)};
  inline static const ImRect BUTTON{ImVec2(180, 50), ImVec2(200, 70)};
  tw_test::HeadlessImGui ui_;
};

TEST_F(CopyButton, AClickCopiesEvenWithTheGlyphHidden) {
  hover_ = ImRect(ImVec2(0, 0), ImVec2(5, 5));  // the pointer on the button is outside it
  ASSERT_TRUE(click_at(ImVec2(190, 60)));
  EXPECT_STREQ(ImGui::GetClipboardText(), "abc");
}

TEST_F(CopyButton, TheConfirmationLastsOneAndAHalfSecondsFromTheLastClick) {
  ASSERT_TRUE(click_at(ImVec2(190, 60)));
  ImGui::GetIO().MousePos = ImVec2(300, 200);  // away: only the confirmation can show a tooltip
  for (int i = 0; i < 8; ++i) run();           // 0.8 s after the click
  EXPECT_TRUE(tooltip_shown());
  ASSERT_TRUE(click_at(ImVec2(190, 60)));
  ImGui::GetIO().MousePos = ImVec2(300, 200);
  for (int i = 0; i < 12; ++i) run();  // 1.2 s after the second click, 2.3 s after the first
  EXPECT_TRUE(tooltip_shown());
  for (int i = 0; i < 5; ++i) run();
  EXPECT_FALSE(tooltip_shown());
}

}  // namespace
}  // namespace tarnwick::panel_actions
