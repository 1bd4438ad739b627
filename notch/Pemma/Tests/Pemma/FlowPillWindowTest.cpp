// The dictation pill's own window on a private X server: its looks drawn by
// the real renderer (saved as build/screenshots/pemma-flow-*.png), its place
// at the work area's edge, its shapes, a hover that opens the toolbar and a
// click on a button, both through the X server's own pointer.

#include <gtest/gtest.h>
#include <imgui.h>

#include <Pemma/Flow/FlowPillWindow.hpp>
#include <Pemma/Mascot/BotCanvasView.hpp>
#include <Pemma/Flow/ProgramDictation.hpp>
#include <Pemma/Notes/ProgramNotes.hpp>

#include "drawn_text.hpp"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>
#include <platform/x11_names.hpp>
#include <chrono>
#include <filesystem>
#include <thread>

#include <OlvaneKit/Flow/FlowAudioBands.hpp>
#include <OlvaneKit/Flow/FlowPillLayout.hpp>
#include <OlvaneKit/Notes/NoteTaker.hpp>
#include <platform/window/fonts.hpp>
#include <platform/window/png_io.hpp>

#include "private_x.hpp"

namespace pemma {
namespace {

using Phase = FlowPillModel::Phase;

class FlowPillWindowTest : public ::testing::Test {
 protected:
  tw_test::PrivateX x{"1200x800x24"};
  FlowPillController pill;
  FlowAudioBands bands;
  platform::window::fonts::Atlas atlas;
  std::unique_ptr<FlowPillWindow> window;
  Instant now = instantFromUnix(1'800'000'000);

  void SetUp() override {
    if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
    ASSERT_TRUE(glfwInit());
    atlas = platform::window::fonts::build();
    window = std::make_unique<FlowPillWindow>(pill, nullptr, atlas.atlas.get(), &bands);
    window->keepPixels = true;
    pill.setPanel(window.get());
    pill.model.keyLabel = "Right Alt";
  }
  void TearDown() override {
    window.reset();
    glfwTerminate();
  }
  /// A few frames, events read between them, the clock moving 1/60 s each.
  void frames(int n = 3) {
    for (int i = 0; i < n; ++i) {
      glfwPollEvents();
      now += secondsOf(1.0 / 60);
      window->drawIfNeeded(now);
    }
  }
  /// Frames until `done` holds, for at most 10 s of wall time.
  template <typename F>
  bool until(F done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      frames(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::vector<std::string> texts() {
    ImGuiContext* before = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(window->context());
    auto out = tw_test::drawn_texts();
    ImGui::SetCurrentContext(before);
    return out;
  }
  bool drew(std::string_view text) {
    for (const std::string& t : texts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
  void shot(const char* name) {
    const auto dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    const auto [w, h] = FlowPillController::size(pill.model.edge);
    platform::window::png_io::Image image{std::uint32_t(w), std::uint32_t(h), window->pixels()};
    ASSERT_TRUE(platform::window::png_io::write_file(dir / (std::string("pemma-flow-") + name + ".png"), image));
  }
  /// Moves the pointer along the pill's row until the tip starting with
  /// `tip` shows; the x (in the window) where it did, or -1.
  int alongTheRowTo(std::string_view tip, int from = 190, int to = 340) {
    const auto [wx, wy] = window->position();
    for (int px = from; px < to; px += 2) {
      x.move(wx + px, wy + 211);
      frames(2);
      if (pill.model.tooltip && pill.model.tooltip->starts_with(tip)) return px;
    }
    return -1;
  }
  /// The alpha of the pixel at (px, py) of the last frame.
  int alpha(int px, int py) const {
    const auto [w, h] = FlowPillController::size(pill.model.edge);
    return window->pixels()[(std::size_t(py) * std::size_t(w) + std::size_t(px)) * 4 + 3];
  }
};

/// What a window manager tells of itself and its work area on the root
/// window (the properties GLFW reads the work area through).
void announceWorkArea(Display* d, Window& check, long height) {
  const Window root = DefaultRootWindow(d);
  const auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  if (check == 0) {
    check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    for (Window w : {root, check})
      XChangeProperty(d, w, atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&check), 1);
    const Atom supported[] = {atom("_NET_WORKAREA"), atom("_NET_CURRENT_DESKTOP")};
    XChangeProperty(d, root, atom("_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported), 2);
    const long desktop = 0;
    XChangeProperty(d, root, atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&desktop), 1);
  }
  const long area[] = {0, 0, 1200, height};
  XChangeProperty(d, root, atom("_NET_WORKAREA"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(area), 4);
  XSync(d, False);
}

TEST_F(FlowPillWindowTest, APanelTakingTheBottomOfTheWorkAreaMovesTheShownPillUp) {
  // The window manager is there before the program starts.
  window.reset();
  glfwTerminate();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window check = 0;
  announceWorkArea(d, check, 800);
  ASSERT_TRUE(glfwInit());
  window = std::make_unique<FlowPillWindow>(pill, nullptr, atlas.atlas.get(), &bands);
  pill.setPanel(window.get());
  pill.dictationOn = true;
  pill.updateVisibility();
  ASSERT_TRUE(until([&] { return window->visible(); }));
  frames();
  ASSERT_EQ(window->position(), (std::pair{1200 / 2 - 260, 800 - 4 - 230}));
  struct Step {
    long height;
    int y;
  } steps[] = {{700, 700 - 4 - 230}, {760, 760 - 4 - 230}};
  for (const Step& step : steps) {
    announceWorkArea(d, check, step.height);
    EXPECT_TRUE(until([&] { return window->position().second == step.y; }))
        << "work area " << step.height << ": at " << window->position().second;
    EXPECT_EQ(window->position().first, 1200 / 2 - 260);
  }
  XCloseDisplay(d);
}

TEST_F(FlowPillWindowTest, ShowsAtTheBottomOfTheWorkAreaNeverFocusedAndShapedToThePill) {
  pill.dictationOn = true;
  pill.updateVisibility();
  ASSERT_TRUE(until([&] { return window->visible(); }));
  frames();
  EXPECT_EQ(window->position(), (std::pair{1200 / 2 - 260, 800 - 4 - 230}));
  Display* d = glfwGetX11Display();
  const Window xw = glfwGetX11Window(window->window());
  XWMHints* hints = XGetWMHints(d, xw);
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE(hints->flags & InputHint);
  EXPECT_FALSE(hints->input);
  XFree(hints);
  // The input shape is the resting capsule's hot rectangle only.
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, xw, ShapeInput, &count, &ordering);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(rects[0].x, 212);
  EXPECT_EQ(rects[0].y, 204);
  EXPECT_EQ(rects[0].width, 96);
  XFree(rects);
  // The resting capsule is drawn, the rest of the window is clear.
  EXPECT_GT(alpha(260, 224), 40);
  EXPECT_EQ(alpha(260, 100), 0);
  shot("resting");
  pill.dictationOn = false;
  pill.updateVisibility();
  EXPECT_TRUE(until([&] { return !window->visible(); }));
}

TEST_F(FlowPillWindowTest, HoverOpensTheToolbarAndAClickDictates) {
  int dictated = 0;
  pill.model.dictate = [&] { ++dictated; };
  pill.dictationOn = true;
  pill.updateVisibility();
  ASSERT_TRUE(until([&] { return window->visible(); }));
  frames();
  const auto [wx, wy] = window->position();
  x.move(wx + 260, wy + 222);
  ASSERT_TRUE(until([&] { return pill.model.hovered; }));
  frames();
  EXPECT_EQ(FlowPillLayout::look(pill.model), FlowPillLook::toolbar);
  // Along the toolbar until the pointer is on the dictation button (its tip shows).
  const int micX = alongTheRowTo("Dictate", 190, 330);
  ASSERT_GE(micX, 0) << "the dictation button's tip";
  EXPECT_TRUE(drew("Dictate hands-free (or hold Right Alt)"));
  shot("toolbar");
  x.move(wx + micX + 4, wy + 211);
  frames(2);
  x.button(true);
  x.button(false);
  EXPECT_TRUE(until([&] { return dictated == 1; }));
  // Leaving: the hover ends after its grace.
  x.move(wx + 10, wy + 10);
  EXPECT_TRUE(until([&] { return !pill.model.hovered; }));
}

TEST_F(FlowPillWindowTest, TheNoteTakerBorrowsThePillItsRecordAndStopButtonsAndRedDot) {
  NotePill notes;
  int toggles = 0, stops = 0;
  lendFlowPill(pill, notes, [&] { ++toggles; }, [&] { ++stops; });
  pill.dictationOn = true;
  pill.updateVisibility();
  ASSERT_TRUE(until([&] { return window->visible(); }));
  frames();
  const auto [wx, wy] = window->position();
  x.move(wx + 260, wy + 222);
  ASSERT_TRUE(until([&] { return pill.model.hovered; }));
  // Along the toolbar to the record button.
  const int recordX = alongTheRowTo("Record a call");
  ASSERT_GE(recordX, 0) << "the record button's tip";
  x.move(wx + recordX + 3, wy + 211);
  frames(2);
  x.button(true);
  x.button(false);
  ASSERT_TRUE(until([&] { return toggles == 1; }));
  // The note taker started: the note look with its red dot and clock.
  x.move(wx + 10, wy + 10);
  ASSERT_TRUE(until([&] { return !pill.model.hovered; }));
  notes.setNote(now - secondsOf(75));
  frames(20);
  EXPECT_TRUE(drew("1:15"));
  int red = 0;
  const auto& px = window->pixels();
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    if (px[i] > 200 && px[i + 1] < 110 && px[i + 2] < 100 && px[i + 3] > 200) ++red;
  EXPECT_GT(red, 20) << "the red dot";
  shot("note-bottom");
  // Its stop button.
  ASSERT_GE(alongTheRowTo("Stop recording", 200), 0) << "the stop button's tip";
  x.button(true);
  x.button(false);
  ASSERT_TRUE(until([&] { return stops == 1; }));
  notes.setNote(std::nullopt);
  // A card of the note taker.
  notes.announce("doc.text", "#34C759", "Your notes are ready", 8);
  frames(5);
  EXPECT_TRUE(drew("Your notes are ready"));
}

TEST_F(FlowPillWindowTest, TheCapsulesMascotIsTheEnginesMiniStillAtRestAliveWhenHovered) {
  pill.dictationOn = true;
  pill.updateVisibility();
  ASSERT_TRUE(until([&] { return window->visible(); }));
  // A call records: the note look shows the mascot; the pill is not busy.
  pill.setNote(now - secondsOf(10), now);
  frames(3);
  const auto& mascot = window->viewState().mascot;
  ASSERT_TRUE(mascot) << "the mascot engine draws the capsule's mascot";
  EXPECT_TRUE(mascot->engine.isMini);
  EXPECT_EQ(mascot->width(), FLOW_MASCOT_CANVAS);
  const std::vector<std::uint8_t> still = mascot->pixels();
  std::size_t opaque = 0;
  for (std::size_t i = 3; i < still.size(); i += 4) opaque += still[i] > 200;
  EXPECT_GT(opaque, 100u) << "a body is drawn";
  frames(30);
  EXPECT_EQ(mascot->pixels(), still) << "at rest the pose holds";
  // Hovered, it lives: its frames change.
  const auto [wx, wy] = window->position();
  x.move(wx + 260, wy + 222);
  ASSERT_TRUE(until([&] { return pill.model.hovered; }));
  EXPECT_TRUE(until([&] { return mascot->pixels() != still; }));
}

TEST_F(FlowPillWindowTest, TheNoteTakersCardsAndACallPastAnHour) {
  // The note taker announces at the wall clock's time: the frames follow it.
  now = std::chrono::system_clock::now();
  NotePill notes;
  lendFlowPill(pill, notes, [] {}, [] {});
  pill.dictationOn = true;
  pill.updateVisibility();
  ASSERT_TRUE(until([&] { return window->visible(); }));
  // A call started an hour and two minutes ago: the longer capsule and its clock.
  pill.setNote(now - secondsOf(3725), now);
  frames(20);
  EXPECT_TRUE(drew("1:02:0")) << ::testing::PrintToString(texts());
  EXPECT_TRUE(pill.model.noteHours);
  EXPECT_EQ(FlowPillLayout::capsule(pill.model, 0).w, 152);
  shot("note-past-an-hour");
  pill.setNote(std::nullopt, now);
  // The note taker's cards, as it announces them, each shown whole.
  struct Card {
    const char* name;
    std::string text;
    std::string shows;  ///< the first line of it
  } cards[] = {
      {"note-ready", NoteTexts::ready("Weather check-in"), "Note ready: Weather check-in"},
      {"note-models", NoteTexts::modelsMissing(), "The speech model is not installed"},
      {"note-microphone", NoteTexts::microphoneRefused(), "Pemma cannot use the microphone."},
      {"note-first-use", NoteTexts::recordingNotice(), "Recording the call"},
  };
  for (const Card& c : cards) {
    SCOPED_TRACE(c.name);
    pill.dismissAnnouncement();
    notes.announce("checkmark.circle.fill", "#34D399", c.text, 8);
    frames(20);
    std::string all;
    for (const std::string& t : texts()) all += t + " ";
    EXPECT_NE(all.find(c.shows), std::string::npos) << all;
    shot(c.name);
  }
}

TEST_F(FlowPillWindowTest, LooksAndCards) {
  struct Look {
    const char* name;
    FlowPillEdge edge;
    std::function<void()> set;
    std::vector<std::string> texts;
  };
  const std::vector<Look> looks = {
      {"live", FlowPillEdge::bottom, [&] { pill.listen(); }, {}},
      {"hands-free", FlowPillEdge::bottom, [&] { pill.model.phase = Phase::locked; }, {}},
      {"thinking", FlowPillEdge::bottom, [&] { pill.listen(); pill.model.phase = Phase::thinking; }, {}},
      {"pasted-again", FlowPillEdge::bottom, [&] { pill.model.phase = Phase::pastedAgain; }, {"Pasted again"}},
      {"failed", FlowPillEdge::bottom, [&] { pill.model.phase = Phase::failed; }, {"Dictation did not start"}},
      {"failed-left", FlowPillEdge::left, [&] { pill.model.phase = Phase::failed; }, {"Dictation did not start"}},
      {"note-right", FlowPillEdge::right, [&] { pill.setNote(now - secondsOf(75), now); }, {"1:15"}},
      {"card-no-access", FlowPillEdge::bottom,
       [&] {
         pill.announce({Uuid::random(), "hand.raised", "#FB923C", "Pemma can't type into other programs here.",
                        std::nullopt, std::nullopt},
                       now, 8, 0, {});
       },
       {"Pemma can't type into other programs here."}},
      {"card-mic", FlowPillEdge::bottom,
       [&] {
         pill.announce({Uuid::random(), "mic.slash", "#FF453A", "No microphone input.", std::string("Sound settings"),
                        std::nullopt},
                       now, 8, 0, {});
       },
       {"No microphone input.", "Sound settings"}},
      {"card-signed-out", FlowPillEdge::bottom,
       [&] {
         pill.announce({Uuid::random(), "person.crop.circle.badge.exclamationmark", "#FB923C",
                        "Claude Code is signed out. Run claude in a terminal to sign in.", std::string("Open a terminal"),
                        std::nullopt},
                       now, 8, 0, {});
       },
       {"Claude Code is signed out.", "Open a terminal"}},
      {"card-no-field", FlowPillEdge::bottom,
       [&] {
         pill.announce({Uuid::random(), "text.cursor", "#FB923C", "No text field here", std::nullopt,
                        std::string("Send the build to the staging server before lunch")},
                       now, 20, 0.9, {});
       },
       {"No text field here", "Copy"}},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.name);
    pill.dismissAnnouncement();
    pill.setNote(std::nullopt, now);
    pill.model.phase = Phase::idle;
    pill.dictationOn = true;
    pill.setEdge(look.edge);
    pill.updateVisibility();
    look.set();
    std::array<float, 9> loud{};
    ASSERT_TRUE(until([&] { return window->visible(); }));
    std::vector<float> tone(1024);
    for (std::size_t n = 0; n < tone.size(); ++n) tone[n] = 0.2f * std::sin(float(n) * 0.3f * float(n % 7 + 1) / 7);
    bands.consume(tone.data(), tone.size(), 16000);
    (void)loud;
    frames(20);
    for (const std::string& t : look.texts) EXPECT_TRUE(drew(t)) << t;
    shot(look.name);
  }
}

}  // namespace
}  // namespace pemma
