/*
 * Checks lookups that turn what a session reports into something to show: the terminal it runs in,
 * whether an agent name is acceptable, the session's name and the feed folder.
 */
#include <OlvaneKit/HookServer/ClaudeHost.hpp>
#include <OlvaneKit/HookServer/PermissionRequests.hpp>

#include <gtest/gtest.h>

#include <cstdlib>

namespace pemma {
namespace {

TEST(ClaudeHost, KnowsLinuxTerminalsByTermProgramOrDesktopId) {
  // Either field alone can name the terminal, and letter case is ignored: "alacritty" gives
  // "Alacritty". Editors such as vscode, and tmux, give no host.
  struct Case {
    std::string termProgram, bundle;
    std::optional<std::string> host;
  } cases[] = {
      {"WezTerm", "", "org.wezfurlong.wezterm"},
      {"vscode", "", std::nullopt},
      {"VSCode", "", std::nullopt},
      {"", "code", std::nullopt},
      {"alacritty", "", "Alacritty"},
      {"WarpTerminal", "", "dev.warp.Warp"},
      {"zed", "", "dev.zed.Zed"},
      {"ghostty", "", "com.mitchellh.ghostty"},
      {"", "org.gnome.Terminal", "org.gnome.Terminal"},
      {"", "ORG.KDE.KONSOLE", "org.kde.konsole"},
      {"tmux", "", std::nullopt},
      {"Apple_Terminal", "", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto host = terminalHost(c.termProgram, c.bundle);
    EXPECT_EQ(host ? std::optional<std::string>(host->bundleId) : std::nullopt, c.host) << c.termProgram << c.bundle;
  }
  EXPECT_EQ(terminalName("org.gnome.Terminal"), "GNOME Terminal");
  // An id that is not known falls back to this name.
  EXPECT_EQ(terminalName("x"), "tarnwick");
}

TEST(ClaudeHost, ValidAgentNames) {
  // The longest name here has 24 letters and passes; the one with 25 is refused below. "claude"
  // itself is refused although its letters are fine.
  for (const char* good : {"gemini", "claude-desktop", "a1", "abcdefghijklmnopqrstuvwx"}) EXPECT_TRUE(validateAgent(good)) << good;
  for (const char* bad : {"", "claude", "Gemini", "a_b", "abcdefghijklmnopqrstuvwxy", "a b"}) EXPECT_FALSE(validateAgent(bad)) << bad;
}

TEST(SessionName, TitleThenRootThenFolder) {
  using nlohmann::json;
  EXPECT_EQ(sessionName({{"session_title", "Named"}, {"session_root", "/r/root"}}, "/w/cwd"), "Named");
  // The slash at the end must not produce an empty name.
  EXPECT_EQ(sessionName({{"session_root", "/r/root/"}}, "/w/cwd"), "root");
  EXPECT_EQ(sessionName(json::object(), "/w/cwd"), "cwd");
  EXPECT_EQ(sessionName(json::object(), ""), "Session");
  // The root folder has no last part, so the fallback applies.
  EXPECT_EQ(sessionName(json::object(), "/"), "Session");
}

TEST(TarnwickFeed, FolderComesFromTheEnvironment) {
  ::unsetenv("TARNWICK_PEMMA_FEED");
  EXPECT_EQ(tarnwickFeedFolder(), std::nullopt);
  ::setenv("TARNWICK_PEMMA_FEED", "/tmp/feed", 1);
  EXPECT_EQ(tarnwickFeedFolder(), "/tmp/feed");
  ::unsetenv("TARNWICK_PEMMA_FEED");
}

}  // namespace
}  // namespace pemma
