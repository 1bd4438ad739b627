// The capture card and what its buttons do, over desktop services the test
// records: the selection tool's answer read strictly, Copy and Paste with
// the file present and gone, keys only to a window confirmed active, Ask
// turning to the prompt, and the card's texts and buttons in headless frames.

#include <Pemma/Capture/CaptureCardView.hpp>
#include <Pemma/Screens/IslandScreens.hpp>
#include <Pemma/Screens/TextScreens.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Capture/ScreenCapture.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <platform/lang.hpp>

#include "ScreenFrames.hpp"
#include "ScreenState.hpp"
#include "drawn_text.hpp"

namespace pemma {
namespace {

// Drives a ScreenCapture through its buttons while recording lambdas stand in for the clipboard,
// window, sound and timer services, then checks what they recorded. The fixture begins a capture
// on a small file, so its tests start with a live one and a known paste target. Delayed work goes
// into a list and happens only when a test runs it, which lets the state before and after a wait
// be checked apart. Other tests draw the card or the note in headless frames and look at the texts
// and vertices that came out, and the zone parser is checked by a table alone.
TEST(CaptureZoneTest, FourWholeNumbersOnScreen) {
  struct Case {
    const char* answer;
    std::optional<CaptureZone> zone;
  };
  // The zone must fit the 1600 by 1000 screen, edges included: 0 + 1600 just fits, while 1400 +
  // 300 = 1700 does not. The rest of the refusals are about form: too few or too many numbers, a
  // zero width, a minus sign, a doubled space, an exponent.
  const Case cases[] = {
      {"10 20 300 200\n", CaptureZone{10, 20, 300, 200}},
      {"0 0 1600 1000", CaptureZone{0, 0, 1600, 1000}},
      {"10 20 300", std::nullopt},
      {"10 20 300 200 5", std::nullopt},
      {"10 20 0 200", std::nullopt},
      {"-1 20 300 200", std::nullopt},
      {"1400 20 300 200", std::nullopt},
      {"10  20 300 200", std::nullopt},
      {"10 20 3e2 200", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCaptureZone(c.answer, 1600, 1000), c.zone) << c.answer;
}

struct CaptureTest : ::testing::Test {
  pemma_test::ScreenFrames frames;
  pemma_test::ScreenState s;
  std::vector<std::pair<std::string, bool>> clipboard;  ///< bytes, transient
  std::vector<std::string> raised, notices, sounds, annotated;
  // Delay in seconds and the work to do after it; nothing here runs by itself.
  std::vector<std::pair<double, std::function<void()>>> later;
  // What isActive answers. It is read at the moment of the call, so a test can change it after the
  // capture has begun.
  bool active = true;
  int pastes = 0;
  int collapses = 0;
  std::vector<IslandView> expands;
  std::filesystem::path file;
  // Declared after the state, the bus and the records that its services write to, so it is
  // destroyed before them.
  std::unique_ptr<ScreenCapture> capture;
  RunningApp editor{.window = 0x2a00007, .appId = "gedit", .name = "Text Editor"};

  // The PNG signature followed by plain text: not a picture that decodes, but enough to recognise
  // the bytes on the clipboard.
  static void write(const std::filesystem::path& path) {
    std::ofstream(path, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) << "pixels";
  }
  void SetUp() override {
    file = s.home.path() / "capture.png";
    write(file);
    s.bus.observe(lumkin::islandCollapse, [this](const BusObject&) { ++collapses; });
    // The observers are in place before begin() below, because begin() itself asks for the
    // expansion that the first test expects. std::get throws if the message carries anything but a
    // view.
    s.bus.observe(lumkin::hookExpand, [this](const BusObject& o) { expands.push_back(std::get<IslandView>(o)); });
    ScreenCapture::Services services;
    services.putOnClipboard = [this](const std::string& png, bool transient) {
      clipboard.emplace_back(png, transient);
      return true;
    };
    services.activate = [this](const RunningApp& app) { raised.push_back(app.appId); };
    services.isActive = [this](const RunningApp&) { return active; };
    // Counts the paste and reports success in one expression.
    services.sendPaste = [this] { return ++pastes > 0; };
    services.notice = [this](const std::string& t) { notices.push_back(t); };
    services.play = [this](std::string_view n) { sounds.emplace_back(n); };
    services.after = [this](double sec, std::function<void()> fn) { later.emplace_back(sec, std::move(fn)); };
    services.annotate = [this](const std::string& p) { annotated.push_back(p); };
    capture = std::make_unique<ScreenCapture>(s.state, s.bus, services);
    capture->begin(file.string(), editor);
    // The observer above only records the expansion and no controller is listening, so the view is
    // set by hand.
    s.state.view = IslandView::capture;
  }
  // Takes the list away before running it, so work that schedules more work appends to a fresh
  // list instead of disturbing the loop. Such new work waits for the next call.
  void runLater() {
    auto steps = std::move(later);
    later.clear();
    for (auto& [sec, fn] : steps) fn();
  }
};

TEST_F(CaptureTest, CopyPutsTheFileOnTheClipboardPlaysPopAndFolds) {
  EXPECT_EQ(expands, std::vector<IslandView>{IslandView::capture}) << "a capture opens the island on it";
  capture->copy();
  ASSERT_EQ(clipboard.size(), 1u);
  // Byte 0 is 0x89, so the letters sit at 1 to 3.
  EXPECT_EQ(clipboard[0].first.substr(1, 3), "PNG");
  EXPECT_FALSE(clipboard[0].second) << "an ordinary entry";
  EXPECT_EQ(sounds, std::vector<std::string>{"pop"});
  EXPECT_EQ(capture->url(), std::nullopt);
  EXPECT_EQ(collapses, 1);
}

TEST_F(CaptureTest, AVanishedFileMakesPasteAndCopyDoNothing) {
  std::filesystem::remove(file);
  capture->copy();
  // Paste has something to try only because the failed copy left the capture in place. Running the
  // delayed work afterwards would also reveal a clipboard entry made late.
  capture->pasteIntoPrompt();
  runLater();
  EXPECT_TRUE(clipboard.empty());
  EXPECT_TRUE(sounds.empty());
  EXPECT_EQ(collapses, 0);
  EXPECT_TRUE(capture->url().has_value()) << "the card stays";
}

// The order matters: fold the island, raise the target, wait a quarter of a second, and only then
// fill the clipboard and send keys. Both halves run on one fixture, so the counts carry over from
// the first to the second.
TEST_F(CaptureTest, PasteRaisesTheTargetWaitsThenSendsTheKeysOnlyWhenItIsActive) {
  capture->pasteIntoPrompt();
  EXPECT_EQ(collapses, 1) << "the island folds first";
  EXPECT_EQ(raised, std::vector<std::string>{"gedit"});
  ASSERT_EQ(later.size(), 1u);
  EXPECT_DOUBLE_EQ(later[0].first, 0.25);
  EXPECT_TRUE(clipboard.empty()) << "nothing before the wait";
  runLater();
  ASSERT_EQ(clipboard.size(), 1u);
  EXPECT_TRUE(clipboard[0].second) << "a transient entry";
  EXPECT_EQ(pastes, 1);
  EXPECT_EQ(sounds, std::vector<std::string>{"send"});
  EXPECT_EQ(capture->url(), std::nullopt);

  // Written again because the finished paste removed it.
  write(file);  // the next capture
  capture->begin(file.string(), editor);
  active = false;
  capture->pasteIntoPrompt();
  runLater();
  // Still the one paste of the first half; this time the user gets a notice in place of the keys.
  EXPECT_EQ(pastes, 1) << "no keys to a window that is not confirmed active";
  EXPECT_EQ(notices, std::vector<std::string>{"Copied"});
}

// A capture's file goes once its picture was copied or pasted, or when the
// capture is replaced unused; one the annotation window or the prompt took
// stays for them.
TEST_F(CaptureTest, ACapturesFileGoesOnceUsedAndStaysWhenHandedOn) {
  capture->copy();
  EXPECT_FALSE(std::filesystem::exists(file)) << "copied";
  struct Step {
    const char* what;
    std::function<void()> use;
    bool stays;
  };
  // The first three uses must remove the file. The last two hand it on first and then do something
  // that would remove it by itself, a replacement or a copy, so a file still there shows that
  // handing on wins. Nothing writes next.png: replacing a capture needs only its path.
  const Step steps[] = {
      {"pasted", [&] { capture->pasteIntoPrompt(); runLater(); }, false},
      {"pasted with dictation", [&] { capture->pasteForDictation({}); }, false},
      {"replaced unused", [&] { capture->begin((s.home.path() / "next.png").string(), editor); }, false},
      {"annotated, then replaced", [&] { capture->annotate(); capture->begin((s.home.path() / "next.png").string(), editor); }, true},
      {"asked about, then copied elsewhere", [&] { capture->askClaude(); capture->copy(); }, true},
  };
  for (const Step& step : steps) {
    // The steps share one path and an earlier one may have removed the file, so each starts from a
    // fresh file and a new capture.
    write(file);
    capture->begin(file.string(), editor);
    step.use();
    EXPECT_EQ(std::filesystem::exists(file), step.stays) << step.what;
  }
}

TEST_F(CaptureTest, AskAttachesTheFileAndOpensThePrompt) {
  capture->askClaude();
  ASSERT_TRUE(s.state.promptContext.has_value());
  EXPECT_EQ(s.state.promptContext->fileURL, file.string());
  EXPECT_EQ(s.state.view, IslandView::prompt);
  // Annotate still gets the path after Ask, so asking does not end the capture.
  capture->annotate();
  EXPECT_EQ(annotated, std::vector<std::string>{file.string()});
}

TEST_F(CaptureTest, TheCardShowsItsTextsAndItsButtonsAct) {
  const ImVec2 a{0, 0}, b{624, 98};
  const std::string hint = captureHint(std::nullopt);
  // Shared by the plain frame and the click, which must draw the same card for the position found
  // in one to hold in the other.
  auto body = [&] {
    drawCaptureCard(ImGui::GetWindowDrawList(), a, b, *capture, hint);
    return 0;
  };
  frames.frame(body);
  for (const char* t : {"Capture ready", "Paste it where you were, or ask about it", "Paste", "Copy", "Annotate", "Ask"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << tw_test::drawn_text();
  EXPECT_EQ(captureHint("Right Alt"), "Or hold Right Alt and speak");
  std::optional<ImVec2> copyAt;
  // Finds the button by its drawn label, so the test does not depend on the layout. Spaces are
  // dropped before comparing, and the whole run must then equal the word.
  for (const auto& run : tw_test::drawn_runs()) {
    std::string bare = run.text;
    std::erase(bare, ' ');
    if (bare == "Copy") copyAt = run.centre();
  }
  ASSERT_TRUE(copyAt);
  frames.click(copyAt->x, copyAt->y, body);
  EXPECT_EQ(clipboard.size(), 1u) << "the Copy button copied";
  EXPECT_EQ(sounds, std::vector<std::string>{"pop"});
}

TEST_F(CaptureTest, TheCardAndItsNoticeFollowTheInterfaceLanguage) {
  // Holds until the end of the test, so the notice and the attachment's name further down are made
  // in Spanish as well, not only the card.
  platform::lang::OverrideGuard spanish(platform::lang::Lang::Es);
  frames.frame([&] {
    drawCaptureCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 98}, *capture, captureHint(std::nullopt));
    return 0;
  });
  for (const char* t : {"Captura lista", "Pégala donde estabas o pregunta por ella", "Pegar", "Copiar", "Anotar", "Preguntar"})
    EXPECT_TRUE(tw_test::drew(t)) << t << "\n" << tw_test::drawn_text();
  EXPECT_EQ(captureHint("Alt derecha"), "O mantén Alt derecha y habla");
  // The inactive target leads to the notice, whose text is what is wanted here.
  active = false;
  capture->pasteIntoPrompt();
  runLater();
  EXPECT_EQ(notices, std::vector<std::string>{"Copiado"});
  // Begun again so that Ask has a live capture whatever the paste left behind.
  capture->begin(file.string(), editor);
  capture->askClaude();
  ASSERT_TRUE(s.state.promptContext.has_value());
  EXPECT_EQ(s.state.promptContext->name, "Captura");
}

// The thumbnail fills 104 by 72 points right of the mascot's 98, a picture
// of another shape cropped evenly rather than letterboxed; without one the
// texts start where it would have been.
TEST_F(CaptureTest, TheThumbnailFillsItsFrameAndCropsTheRest) {
  // Any recognisable value will do: it only marks the picture's draw commands for the search
  // below.
  const ImTextureID picture = reinterpret_cast<ImTextureID>(std::intptr_t(7));
  struct Case {
    const char* what;
    ImVec2 size;
    ImVec2 uv0, uv1;
  };
  // To fill 104 by 72, the 400 by 100 zone is scaled by 0.72 to 288 by 72. Of its width 104 / 288
  // = 0.361 is visible, which leaves 0.319 cut off on each side. The tall zone loses height in the
  // same way, and 208 by 144 is exactly twice the frame, so nothing is cut.
  const Case cases[] = {
      {"a wide zone loses its sides", {400, 100}, {0.3194f, 0}, {0.6806f, 1}},
      {"a tall zone loses its top and bottom", {100, 400}, {0, 0.4132f}, {1, 0.5868f}},
      {"a zone of the frame's shape is whole", {208, 144}, {0, 0}, {1, 1}},
  };
  for (const Case& c : cases) {
    frames.frame([&] {
      drawCaptureCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 98}, *capture, captureHint(std::nullopt), picture, c.size);
      return 0;
    });
    std::optional<ImVec2> lo, hi, uvLo, uvHi;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer) {
        if (cmd.TextureId != picture) continue;
        // Walks the command's indices rather than the vertex buffer, which also holds the shapes
        // and texts of other commands. An index counts from the command's VtxOffset, so that is
        // added to reach the vertex.
        for (unsigned e = cmd.IdxOffset; e < cmd.IdxOffset + cmd.ElemCount; ++e) {
          const ImDrawVert& v = list->VtxBuffer[int(list->IdxBuffer[int(e)] + cmd.VtxOffset)];
          // The first vertex found starts the bounds and later ones widen them; an empty optional
          // therefore means the picture was not drawn.
          lo = lo ? ImVec2{std::min(lo->x, v.pos.x), std::min(lo->y, v.pos.y)} : v.pos;
          hi = hi ? ImVec2{std::max(hi->x, v.pos.x), std::max(hi->y, v.pos.y)} : v.pos;
          uvLo = uvLo ? ImVec2{std::min(uvLo->x, v.uv.x), std::min(uvLo->y, v.uv.y)} : v.uv;
          uvHi = uvHi ? ImVec2{std::max(uvHi->x, v.uv.x), std::max(uvHi->y, v.uv.y)} : v.uv;
        }
      }
    }
    // The texture bounds are set together with these two, so checking these covers all four.
    ASSERT_TRUE(lo && hi) << c.what << ": the picture is drawn";
    EXPECT_NEAR(lo->x, 98, 1) << c.what;
    EXPECT_NEAR(hi->x - lo->x, 104, 1.5f) << c.what;
    EXPECT_NEAR(hi->y - lo->y, 72, 1.5f) << c.what;
    EXPECT_NEAR(uvLo->x, c.uv0.x, 0.01f) << c.what;
    EXPECT_NEAR(uvLo->y, c.uv0.y, 0.01f) << c.what;
    EXPECT_NEAR(uvHi->x, c.uv1.x, 0.01f) << c.what;
    EXPECT_NEAR(uvHi->y, c.uv1.y, 0.01f) << c.what;
    const auto title = tw_test::drawn_words("Capture ready");
    ASSERT_TRUE(title) << c.what;
    // The mascot's 98, the picture's 104 and a gap of 14 put the texts at 216 or beyond, with half
    // a point for rounding.
    EXPECT_GE(title->box.Min.x, 98 + 104 + 14 - 0.5f) << c.what << ": the texts move right of it";
  }
  frames.frame([&] {
    drawCaptureCard(ImGui::GetWindowDrawList(), {0, 0}, {624, 98}, *capture, captureHint(std::nullopt));
    return 0;
  });
  const auto title = tw_test::drawn_words("Capture ready");
  ASSERT_TRUE(title);
  EXPECT_LT(title->box.Min.x, 98 + 14) << "no thumbnail and no room kept for one";
}

// A notice is the island's note: it opens the island on its text and folds
// it three seconds later, unless the island has moved on by then.
TEST(CaptureNoticeTest, TheIslandShowsTheNoteThenFolds) {
  struct Case {
    const char* what;
    std::function<void(AppState&)> meanwhile;
    bool folds;
  };
  // In the last case the view is still the note and only its message differs, so a check of the
  // view alone would fold someone else's note.
  const Case cases[] = {
      {"nothing else happens", [](AppState&) {}, true},
      {"the user opened the prompt", [](AppState& st) { st.view = IslandView::prompt; }, false},
      {"another note came", [](AppState& st) { st.noteMessage = "Email sent to ana@example.com."; }, false},
  };
  for (const Case& c : cases) {
    pemma_test::ScreenFrames frames;
    pemma_test::ScreenState s;
    int collapses = 0;
    // As the island's controller does: an expansion shows its view.
    s.bus.observe(lumkin::hookExpand, [&](const BusObject& o) { s.state.view = std::get<IslandView>(o); });
    s.bus.observe(lumkin::islandCollapse, [&](const BusObject&) { ++collapses; });
    std::vector<std::pair<double, std::function<void()>>> later;
    auto after = [&](double seconds, std::function<void()> fn) { later.emplace_back(seconds, std::move(fn)); };
    showCaptureNotice(s.state, s.bus, "Screenshot copied", after);
    EXPECT_EQ(s.state.view, IslandView::note) << c.what;
    frames.frame([&] {
      drawNote(ImGui::GetWindowDrawList(), {0, 0}, {624, 98}, s.state);
      return 0;
    });
    EXPECT_TRUE(tw_test::drew("Screenshot copied")) << c.what << "\n" << tw_test::drawn_text();
    ASSERT_EQ(later.size(), 1u) << c.what;
    EXPECT_DOUBLE_EQ(later[0].first, CAPTURE_NOTICE_SECONDS) << c.what;
    // Falls between the notice and its timer, which is then fired by hand.
    c.meanwhile(s.state);
    later[0].second();
    EXPECT_EQ(collapses, c.folds ? 1 : 0) << c.what;
  }
}

TEST(CaptureNoticeTest, OnlyTheNewestOfTwoNoticesFoldsTheIsland) {
  pemma_test::ScreenState s;
  int collapses = 0;
  s.bus.observe(lumkin::hookExpand, [&](const BusObject& o) { s.state.view = std::get<IslandView>(o); });
  s.bus.observe(lumkin::islandCollapse, [&](const BusObject&) { ++collapses; });
  std::vector<std::function<void()>> later;
  auto after = [&](double, std::function<void()> fn) { later.push_back(std::move(fn)); };
  showCaptureNotice(s.state, s.bus, "Copied", after);
  // The same text on purpose: the first timer finds the note view and the very words it showed, so
  // neither can tell it that a newer notice has taken over.
  showCaptureNotice(s.state, s.bus, "Copied", after);
  ASSERT_EQ(later.size(), 2u);
  later[0]();
  EXPECT_EQ(collapses, 0) << "the second notice still has its three seconds";
  later[1]();
  EXPECT_EQ(collapses, 1);
}

// The island's capture view names the dictation key in its hint while
// dictation is on, and goes back to the plain hint the moment it is off.
TEST_F(CaptureTest, TheIslandsCardHintFollowsDictation) {
  IslandScreens screens;
  // The fixture keeps ownership, and the screens go before it does.
  screens.capture = capture.get();
  std::optional<std::string> key;
  // Returns the variable's value at each call, so the changes below reach the card with no message
  // on the bus.
  screens.captureDictationKey = [&] { return key; };
  s.state.view = IslandView::capture;
  // Draws a new frame first, so the search sees the hint as it is now.
  const auto shows = [&](const char* text) {
    frames.frame([&] { return drawIslandScreen(screens, s.state, s.bus, ImGui::GetWindowDrawList(), {0, 0}, {624, 98}); });
    return tw_test::drawn_words(text).has_value();
  };
  EXPECT_TRUE(shows("Paste it where you were, or ask about it")) << tw_test::drawn_text();
  key = "Right Alt";
  EXPECT_TRUE(shows("Or hold Right Alt and speak")) << tw_test::drawn_text();
  key.reset();
  EXPECT_TRUE(shows("Paste it where you were, or ask about it")) << tw_test::drawn_text();
}

}  // namespace
}  // namespace pemma
