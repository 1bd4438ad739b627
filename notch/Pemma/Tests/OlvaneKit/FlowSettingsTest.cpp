// The dictation controller's settings read with their fallbacks and stored
// only where they changed.

#include <gtest/gtest.h>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowSettings.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include "temp_home.hpp"

namespace pemma {
namespace {

// Reads the dictation settings from an empty store, then from one holding odd values, and writes
// an edited copy back. The copy is stored against the settings read before it, and that comparison
// decides which keys are written, so the earlier reading has to be kept.
TEST(FlowSettingsTest, FallbacksAndStores) {
  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults(home.path() / "defaults.json", queue);
  EXPECT_EQ(FlowDictationSettings::read(defaults), FlowDictationSettings{});
  // Neither leftShift nor top is accepted, so the key and the edge each fall back to their
  // default. One bad value does not spoil the others: flowDictationEnabled is still read as true.
  defaults.setString("flowDictationKey", "leftShift");
  defaults.setString("flowPillEdge", "top");
  defaults.setString("flowMuteMac", "no");
  defaults.setBool("flowDictationEnabled", true);
  const auto odd = FlowDictationSettings::read(defaults);
  EXPECT_EQ(odd.key, FlowKey::rightOption);
  EXPECT_EQ(odd.pillEdge, FlowPillEdge::bottom);
  EXPECT_TRUE(odd.muteOutput) << "a stored value that is not a boolean keeps muting on";
  EXPECT_TRUE(odd.isEnabled);
  FlowDictationSettings changed = odd;
  changed.key = FlowKey::rightControl;
  changed.pillEdge = FlowPillEdge::left;
  changed.muteOutput = false;
  changed.store(defaults, odd);
  EXPECT_EQ(defaults.stringValue("flowDictationKey"), "rightControl");
  EXPECT_EQ(defaults.stringValue("flowPillEdge"), "left");
  EXPECT_EQ(defaults.boolValue("flowMuteMac"), false);
  EXPECT_EQ(defaults.boolValue("flowOneTapHandsFree"), std::nullopt) << "unchanged fields are not written";
  EXPECT_EQ(FlowDictationSettings::read(defaults), changed);
}

}  // namespace
}  // namespace pemma
