// The sound stub: it keeps the latest sounds asked for, not every one of a
// long run.

#include <OlvaneKit/SoundEngine.hpp>

#include <gtest/gtest.h>

#include <string>

namespace pemma {
namespace {

TEST(SoundEngine, KeepsOnlyTheLatestSounds) {
  SoundEngine sounds;
  sounds.play("open");
  sounds.play("close");
  EXPECT_EQ(sounds.plays(), (std::vector<std::string>{"open", "close"}));
  for (int i = 0; i < 10'000; ++i) sounds.play("tick " + std::to_string(i));
  ASSERT_EQ(sounds.plays().size(), SoundEngine::KEPT);
  EXPECT_EQ(sounds.plays().front(), "tick " + std::to_string(10'000 - SoundEngine::KEPT));
  EXPECT_EQ(sounds.plays().back(), "tick 9999");
  sounds.clear();
  EXPECT_TRUE(sounds.plays().empty());
}

}  // namespace
}  // namespace pemma
