// The Claude desktop chat watcher: the stop-response labels, and a watcher
// that has no application to follow here.

#include <OlvaneKit/ClaudeDesktopChat.hpp>

#include <gtest/gtest.h>

#include <OlvaneKit/Defaults.hpp>
#include <OlvaneKit/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

TEST(ClaudeDesktopChat, StopLabelsAreTrimmedLowerCasedAndMatched) {
  using V = std::vector<std::optional<std::string>>;
  EXPECT_EQ(ClaudeDesktopChat::stopLabels().size(), 21u);
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{"  Stop Response \n"}));
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{std::nullopt, "Stop responding", std::nullopt}));
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{"", "Arrêter la réponse"}));
  EXPECT_TRUE(ClaudeDesktopChat::isStopLabel(V{"응답 중지"}));
  EXPECT_FALSE(ClaudeDesktopChat::isStopLabel(V{"Stop"}));
  EXPECT_FALSE(ClaudeDesktopChat::isStopLabel(V{"Send", std::nullopt, "   "}));
  EXPECT_FALSE(ClaudeDesktopChat::isStopLabel(V{}));
}

TEST(ClaudeDesktopChat, TheWatchIsASettingAndStaysIdleHere) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  ClaudeDesktopChatWatcher watcher(defaults);
  EXPECT_FALSE(watcher.enabled());
  watcher.setEnabled(true);
  EXPECT_TRUE(watcher.enabled());
  EXPECT_EQ(defaults.boolValue("claudeDesktopChatWatch"), true);
  watcher.start();
  watcher.start();
  EXPECT_TRUE(watcher.started());
  EXPECT_FALSE(watcher.watching());
}

}  // namespace
}  // namespace pemma
