// The custom dictation chord recorded in the real settings window on a
// private X server: the dictation as the program builds it, the keys pressed
// through XTest into the window. A lone letter is refused with a reason,
// Right Ctrl + J is stored as "flowCustomShortcut" and shown, and the same
// chord pressed afterwards starts a dictation: the engine watches it at once.

#include <gtest/gtest.h>

#include <Pemma/Flow/ProgramDictation.hpp>
#include <Pemma/Island/IslandWindow.hpp>
#include <Pemma/Settings/SettingsHost.hpp>

#include <OlvaneKit/Flow/FlowDictation.hpp>
#include <OlvaneKit/Flow/FlowPillModel.hpp>
#include <OlvaneKit/Flow/FlowShortcut.hpp>
#include <OlvaneKit/Recap/RecapStore.hpp>
#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <platform/window/fonts.hpp>

#include <nlohmann/json.hpp>

#include "SettingsWindowDriver.hpp"
#include "temp_home.hpp"

namespace pemma {
namespace {

class DictationChordRecording : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"1200x900x24"};
  tw_test::TempHome home;
  MainQueue queue;
  std::unique_ptr<Defaults> defaults;
  std::unique_ptr<AppState> state;
  platform::window::fonts::Atlas atlas;
  std::unique_ptr<IslandWindow> island;
  std::unique_ptr<ProgramDictation> dictation;
  std::unique_ptr<SettingsHost> host;
  std::unique_ptr<pemma_test::SettingsWindowDriver> window;

  void SetUp() override {
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    atlas = platform::window::fonts::build();
    defaults = std::make_unique<Defaults>(home.path() / "defaults.json", queue);
    defaults->setBool("flowDictationEnabled", true);
    defaults->setString("flowDictationKey", "custom");
    state = std::make_unique<AppState>(*defaults);
    // As main builds them: the island's window first, whose GL objects (the
    // font atlas's texture) the pill and the settings window share; the
    // keys, the chord's grab and the engine.
    auto opened = IslandWindow::open(*state);
    ASSERT_TRUE(opened) << opened.error();
    island = std::move(*opened);
    dictation = std::make_unique<ProgramDictation>(queue, *defaults,
                                                   ProgramDictationParts{island->glfw(), atlas.atlas.get()});
    dictation->start();
    host = programSettings({.island = island->glfw(),
                            .atlas = atlas.atlas.get(),
                            .defaults = *defaults,
                            .state = *state,
                            .recap = std::make_shared<RecapStore>(),
                            .paths = {home.path(), home.path() / "lk-hook"}});
    window = std::make_unique<pemma_test::SettingsWindowDriver>(pemma_test::SettingsWindowDriver{x, *host, [this] {
                                                                  queue.runReady();
                                                                  dictation->turn();
                                                                }});
    host->show("dictation");
    ASSERT_TRUE(window->until([&] { return window->see("Record shortcut"); })) << window->texts();
  }
  void TearDown() override {
    window.reset();
    host.reset();
    if (dictation) dictation->shutdown();
    dictation.reset();
    island.reset();
    glfwTerminate();
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(x.x(), XKeysymToKeycode(x.x(), sym), down, CurrentTime);
    XSync(x.x(), False);
    window->frames(3);
  }
  nlohmann::json stored() { return defaults->value("flowCustomShortcut").value_or(nullptr); }
};

TEST_F(DictationChordRecording, TheNextChordPressedIsStoredShownAndThenDictates) {
  FlowDictation& engine = dictation->engine();
  ASSERT_TRUE(window->click("Record shortcut"));
  ASSERT_TRUE(window->until([&] { return window->see("Press keys"); })) << window->texts();
  EXPECT_TRUE(engine.recordingShortcut()) << "the dictation keys rest while the chord is recorded";

  // A letter alone would be taken from every program: refused, the recording goes on.
  key(XK_j, true);
  key(XK_j, false);
  EXPECT_TRUE(window->until([&] { return window->see("One key alone needs"); })) << window->texts();
  EXPECT_TRUE(stored().is_null());
  EXPECT_TRUE(engine.recordingShortcut());

  key(XK_Control_R, true);
  key(XK_j, true);
  key(XK_j, false);
  key(XK_Control_R, false);
  ASSERT_TRUE(window->until([&] { return !stored().is_null(); })) << window->texts();
  EXPECT_EQ(stored(), nlohmann::json::array({62, 38})) << "right Ctrl, then J, as Mac key codes";
  EXPECT_EQ(FlowShortcut::order(*defaults), (std::vector<std::uint16_t>{62, 38}));
  EXPECT_TRUE(window->until([&] { return window->see("Ctrl J"); })) << window->texts();
  EXPECT_FALSE(window->anywhere("Press keys"));
  EXPECT_FALSE(engine.recordingShortcut());
  window->shot("pemma-dictation-chord-recorded");

  // The chord now dictates: held, the dictation begins.
  ASSERT_FALSE(engine.recording());
  key(XK_Control_R, true);
  key(XK_j, true);
  EXPECT_TRUE(window->until([&] {
    return engine.recording() || dictation->pill().model.phase != FlowPillModel::Phase::idle;
  })) << "the recorded chord is watched";
  key(XK_j, false);
  key(XK_Control_R, false);
}

TEST_F(DictationChordRecording, LeavingTheSectionEndsTheRecordingAndTheKeysAreWatchedAgain) {
  ASSERT_TRUE(window->click("Record shortcut"));
  ASSERT_TRUE(window->until([&] { return dictation->engine().recordingShortcut(); }));
  ASSERT_TRUE(window->click("General"));
  EXPECT_TRUE(window->until([&] { return !dictation->engine().recordingShortcut(); }));
  EXPECT_TRUE(stored().is_null());
}

}  // namespace
}  // namespace pemma
