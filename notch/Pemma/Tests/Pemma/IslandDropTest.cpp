// Files dragged over the island and dropped on it, without a window: the
// controller on a fake surface and clock, the routes recorded.

#include <Pemma/Island/IslandDrop.hpp>

#include <Pemma/Island/IslandController.hpp>

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Sound/SoundEngine.hpp>

#include <gtest/gtest.h>

#include "ControllerRig.hpp"

namespace pemma {
namespace {

// The fixture derives from ControllerRig as well, so state, bus and island exist before the drop
// member's initializer takes them. The callbacks only record, which lets a test tell a drop on a
// pill (an entry in sent) from one on the rest of the island (paths in general).
class IslandDropTest : public ::testing::Test, public ControllerRig {
 protected:
  // Assigned rather than appended to, so it holds the latest general drop; clear it before
  // checking that none came.
  std::vector<std::string> general;
  std::vector<std::pair<std::string, std::vector<std::string>>> sent;
  std::vector<double> morphs;
  int writes = 0;
  // Pills in the panel: "s1" left of x 300, "s2" from 300 to 400, in the top 60 points.
  IslandDrop drop{state, bus, island,
                  {.sessionAt = [](double x, double y) -> std::optional<std::string> {
                     // The ranges are half open: x 300 belongs to "s2", while x 400 and y 60
                     // belong to no pill. For example (320, 30) gives "s2" and (120, 200) gives
                     // nothing.
                     if (y >= 60) return std::nullopt;
                     if (x < 300) return "s1";
                     if (x < 400) return "s2";
                     return std::nullopt;
                   },
                   .sendToSession = [this](const std::string& id,
                                           const std::vector<std::string>& paths) { sent.emplace_back(id, paths); },
                   .general = [this](const std::vector<std::string>& paths) { general = paths; }}};

  void SetUp() override {
    // The sound engine is shared by the whole process, so plays from an earlier test would
    // otherwise show up in this one.
    SoundEngine::shared().clear();
    bus.observe(lumkin::botMorphTo, [this](const BusObject& o) {
      if (const double* v = busObject<double>(o)) morphs.push_back(*v);
    });
    state.onChange([this] { ++writes; });
  }
};

TEST_F(IslandDropTest, AFileOverTheIslandOpensTheUploadScreenAndTheMascotCatches) {
  drop.entered(360, 40);
  EXPECT_TRUE(state.fileDragOver);
  EXPECT_EQ(state.mode, IslandMode::expanded);
  EXPECT_EQ(state.view, IslandView::upload);
  // Comparing the whole list also proves that entering posted the morph once.
  EXPECT_EQ(morphs, std::vector<double>{1.0});
  drop.exited();
  EXPECT_FALSE(state.fileDragOver);
  EXPECT_EQ(morphs, (std::vector<double>{1.0, 0.0}));
}

TEST_F(IslandDropTest, TheDropTargetIsWrittenOnlyWhenThePillUnderThePointerChanges) {
  drop.entered(100, 20);
  // This move settles the target before the count is taken, so the baseline already includes the
  // write that set "s1".
  drop.moved(100, 20);
  EXPECT_EQ(state.dropSessionTarget, "s1");
  int before = writes;
  // x runs from 110 to 190, nine moves that all resolve to "s1".
  for (double x = 110; x < 200; x += 10) drop.moved(x, 20);
  EXPECT_EQ(writes, before) << "movements over the same pill write nothing";
  drop.moved(350, 20);
  EXPECT_EQ(state.dropSessionTarget, "s2");
  drop.moved(350, 200);
  EXPECT_EQ(state.dropSessionTarget, std::nullopt);
}

TEST_F(IslandDropTest, EachDropGoesWhereThePointerLeftIt) {
  // The first of the moves is also the point of entry, so the list must not be empty.
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> moves;
    bool exitFirst;
    std::optional<std::string> session;
  };
  const Case cases[] = {
      {"over a pill", {{120, 30}}, false, "s1"},
      {"over another pill", {{120, 30}, {320, 30}}, false, "s2"},
      {"below the pills", {{120, 30}, {120, 200}}, false, std::nullopt},
      {"after the drag left the island", {{120, 30}}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    general.clear();
    sent.clear();
    drop.entered(c.moves.front().first, c.moves.front().second);
    for (auto [x, y] : c.moves) drop.moved(x, y);
    // Leaving must forget the pill: the last move was over "s1", yet the drop that follows goes to
    // the general route.
    if (c.exitFirst) drop.exited();
    drop.dropped({"/tmp/a.txt", "/tmp/b.txt"});
    if (c.session) {
      // Fatal, because the next lines read sent[0].
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0].first, *c.session) << c.name;
      EXPECT_EQ(sent[0].second, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"})) << c.name;
      EXPECT_TRUE(general.empty()) << c.name;
    } else {
      EXPECT_TRUE(sent.empty()) << c.name;
      EXPECT_EQ(general, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b.txt"})) << c.name;
    }
    // The cases share one drop and one state, so a target left here would carry over into the next
    // case.
    state.dropSessionTarget.reset();
  }
}

TEST_F(IslandDropTest, TheVoiceMailCardTakesOnlyTheFirstFileAndStaysOnTheMailScreen) {
  island.expand(IslandView::mail);
  island.screens.mail.voiceDraft = VoiceMailDraft{"ana@example.com", "Plan", "Here it is"};
  // Drops whatever sounded while the mail screen opened, so the last check sees just the drop's
  // own sound.
  SoundEngine::shared().clear();
  drop.entered(360, 40);
  EXPECT_EQ(state.view, IslandView::mail) << "the upload screen does not open over the card";
  EXPECT_TRUE(state.fileDragOver);
  EXPECT_EQ(morphs, std::vector<double>{1.0}) << "the mascot still changes shape";
  // This point lies on the "s1" pill, so the empty sent below shows that the card wins over a
  // pill.
  drop.moved(120, 30);
  drop.dropped({"/tmp/one.pdf", "/tmp/two.pdf", "/tmp/three.pdf"});
  ASSERT_TRUE(state.droppedFile);
  EXPECT_EQ(state.droppedFile->path, "/tmp/one.pdf");
  EXPECT_EQ(state.droppedFile->name, "one.pdf");
  EXPECT_FALSE(state.fileDragOver);
  EXPECT_EQ(state.view, IslandView::mail);
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(general.empty());
  EXPECT_EQ(SoundEngine::shared().plays(), std::vector<std::string>{"approve"});
}

TEST_F(IslandDropTest, PanelPointsBecomeIslandPoints) {
  // At the notch: from the left edge of a 640-wide island centred in the 720 panel.
  auto p = panelToIsland(state, {160, 0, 400, 150}, PANEL_WIDTH, 100, 30);
  // The margin is (720 - 640) / 2 = 40, so x is 100 - 40 = 60. The rect's own x of 160 plays no
  // part here; it would have given -60.
  EXPECT_EQ(p, (std::pair{60.0, 30.0}));
  state.setIslandPlacement(IslandPlacement::bottomRight);
  p = panelToIsland(state, {280, 410, 400, 150}, PANEL_WIDTH, 300, 420);
  // Away from the notch the rect's origin is subtracted instead: 300 - 280 = 20 and 420 - 410 =
  // 10.
  EXPECT_EQ(p, (std::pair{20.0, 10.0}));
}

}  // namespace
}  // namespace pemma
