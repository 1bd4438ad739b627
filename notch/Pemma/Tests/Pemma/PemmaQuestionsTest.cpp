// Agents' questions inside the real `pemma`: Claude Code's AskUserQuestion
// sent through the relay as its hook runs it, the card answered with a digit
// key, a multiple choice sent with "Send", free text after "Other…", and the
// question handed back with "Reply in terminal"; each time the relay prints
// what Claude Code reads.

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include <OlvaneKit/Questions/AskQuestion.hpp>

#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

json option(const std::string& label) { return {{"label", label}}; }

json ask(const std::string& question, std::vector<std::string> labels, bool multiSelect) {
  json options = json::array();
  for (const auto& label : labels) options.push_back(option(label));
  return {{"hook_event_name", "PreToolUse"},
          {"session_id", "5d1e0c22-question"},
          {"tool_name", "AskUserQuestion"},
          {"tool_input",
           {{"questions", json::array({{{"question", question}, {"options", options}, {"multiSelect", multiSelect}}})}}}};
}

/// What the relay prints for answers: the tool's input with them added.
json allowed(const json& event, const json& answers) {
  json input = event["tool_input"];
  input["answers"] = answers;
  return {{"hookSpecificOutput", {{"hookEventName", "PreToolUse"}, {"permissionDecision", "allow"}, {"updatedInput", input}}}};
}

struct QuestionPemma : HookedPemma {
  std::future<platform::process::Output> relayed;

  /// Sends the question and waits for its card: the open island at the
  /// height the card asks for, its cyan glow at the bottom (other screens
  /// are as high), once the card of the question before has gone.
  bool asked(const json& event) {
    // The card of the question answered before may still be on screen for a
    // frame, and a new card of the same height looks the same: wait for it to go.
    if (!waitFor([&] { return !cyanGlow(); }, 20s)) return false;
    relayed = std::async(std::launch::async, [this, event] { return relay(event, " --ask"); });
    const auto question = pemma::AskQuestion::parse(event["tool_input"]);
    if (!question) return false;
    const int height = int(question->estimatedIslandHeight());
    return waitFor([&] { return islandIs(640, height) && cyanGlow(); }, 20s);
  }

  /// The question card's tint, just above the middle of its bottom edge.
  bool cyanGlow() {
    const Box b = shapeExtents(ShapeBounding);
    XImage* image = XGetImage(x.x(), DefaultRootWindow(x.x()), b.x + b.w / 2, b.y + b.h - 8 - 4, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = (p >> 16) & 255, g = (p >> 8) & 255, bl = p & 255;
    return g - r > 30 && bl - r > 30;
  }

  /// The island keeps the keyboard after a click on its card (on the blank
  /// right of the question line, where nothing answers).
  bool focused() {
    const Box b = shapeExtents(ShapeBounding);
    const int px = b.x + b.w - 40, py = b.y + 40 + 30;
    if (!xdotool({"mousemove", std::to_string(px), std::to_string(py)})) return false;
    if (!waitFor([&] { return pointerTaken(px, py); }, 20s)) return false;
    return waitFor([&] {
      Window focus = 0;
      int revert = 0;
      XGetInputFocus(x.x(), &focus, &revert);
      if (focus == island) return true;
      xdotool({"click", "1"});
      XGetInputFocus(x.x(), &focus, &revert);
      return focus == island;
    }, 20s);
  }

  /// The relay's output once it has ended; a json null when it printed
  /// nothing, a string when it did not end.
  json printed() {
    if (relayed.wait_for(60s) != std::future_status::ready) return "relay still waiting";
    auto out = relayed.get();
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out.empty() ? json() : json::parse(out.out, nullptr, false);
  }

  /// The box around the picked (cyan) chips above `belowY`; none when none is drawn.
  std::optional<Box> pickedChips(int belowY) {
    Box b = shapeExtents(ShapeBounding);
    XImage* image = XGetImage(x.x(), DefaultRootWindow(x.x()), b.x, b.y, b.w, b.h, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    int x0 = b.w, y0 = b.h, x1 = -1, y1 = -1;
    // Right of the mascot's column, whose question badge is of the same cyan.
    for (int yy = 40; yy < std::min(b.h, belowY - b.y); ++yy)
      for (int xx = 120; xx < b.w; ++xx) {
        unsigned long p = XGetPixel(image, xx, yy);
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, bl = p & 255;
        if (r < 80 && g > 100 && bl > 110) {
          x0 = std::min(x0, xx), y0 = std::min(y0, yy), x1 = std::max(x1, xx), y1 = std::max(y1, yy);
        }
      }
    XDestroyImage(image);
    if (x1 < 0) return std::nullopt;
    return Box{b.x + x0, b.y + y0, x1 - x0 + 1, y1 - y0 + 1};
  }

  /// A light upright line (the empty field's text cursor) in the 30 x 28
  /// points from (x, y); the field's hint is grey.
  bool textCursor(int px, int py) {
    XImage* image = XGetImage(x.x(), DefaultRootWindow(x.x()), px, py, 30, 28, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    bool found = false;
    for (int xx = 0; xx < 30 && !found; ++xx) {
      int run = 0;
      for (int yy = 0; yy < 28 && !found; ++yy) {
        const unsigned long p = XGetPixel(image, xx, yy);
        const bool light = ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200;
        run = light ? run + 1 : 0;
        found = run >= 8;
      }
    }
    XDestroyImage(image);
    return found;
  }

  /// Clicks (x, y) once the island takes the pointer there.
  bool clickAt(int px, int py) {
    if (!xdotool({"mousemove", std::to_string(px), std::to_string(py)})) return false;
    if (!waitFor([&] { return pointerTaken(px, py); }, 20s)) return false;
    return xdotool({"click", "1"});
  }
};

TEST(PemmaQuestions, AnsweredByDigitSendAndFreeText) {
  QuestionPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();

  // One choice: the digit key answers it and sends at once.
  const json branch = ask("Which branch?", {"main", "dev", "release"}, false);
  ASSERT_TRUE(pemma.asked(branch)) << pemma.log();
  pemma.screenshot("pemma-question-card.png");
  ASSERT_TRUE(pemma.focused());
  ASSERT_TRUE(pemma.xdotool({"key", "2"}));
  EXPECT_EQ(pemma.printed(), allowed(branch, {{"Which branch?", "dev"}}));

  // Several choices: two digits pick in that order, "Send" sends them.
  const json checks = ask("Which checks?", {"lint", "test", "docs"}, true);
  ASSERT_TRUE(pemma.asked(checks)) << pemma.log();
  ASSERT_TRUE(pemma.focused());
  ASSERT_TRUE(pemma.xdotool({"key", "3", "1"}));
  std::optional<std::pair<int, int>> send;
  ASSERT_TRUE(pemma.waitFor([&] { return (send = pemma.primaryButton()).has_value(); }, 20s));
  ASSERT_TRUE(pemma.waitFor([&] {
    auto chips = pemma.pickedChips(send->second - 20);
    return chips && chips->w > 60;  // both picks lit
  }, 20s));
  pemma.screenshot("pemma-question-multiple.png");
  ASSERT_TRUE(pemma.clickAt(send->first, send->second));
  EXPECT_EQ(pemma.printed(), allowed(checks, {{"Which checks?", json::array({"docs", "lint"})}}));

  // Free text: "Other…" follows the chips on their row; Return sends.
  const json name = ask("Name of the release?", {"alpha", "beta"}, true);
  ASSERT_TRUE(pemma.asked(name)) << pemma.log();
  ASSERT_TRUE(pemma.focused());
  ASSERT_TRUE(pemma.xdotool({"key", "1", "2"}));
  ASSERT_TRUE(pemma.waitFor([&] { return (send = pemma.primaryButton()).has_value(); }, 20s));
  std::optional<Box> chips;
  ASSERT_TRUE(pemma.waitFor([&] { return (chips = pemma.pickedChips(send->second - 20)) && chips->w > 60; }, 20s));
  ASSERT_TRUE(pemma.clickAt(chips->x + chips->w + 6 + 20, chips->y + chips->h / 2 + 3));
  // The row replaces the chips and "Send"; its field takes the keyboard a
  // frame later, when its text cursor shows (the pointer's small moves
  // give the island its frames).
  ASSERT_TRUE(pemma.waitFor([&] { return !pemma.primaryButton().has_value(); }, 20s));
  const int fieldX = chips->x + 8, fieldY = chips->y - 2;
  int nudge = 1;
  ASSERT_TRUE(pemma.waitFor([&] {
    pemma.xdotool({"mousemove_relative", "--", std::to_string(nudge), "0"});
    nudge = -nudge;
    return pemma.textCursor(fieldX, fieldY);
  }, 20s));
  ASSERT_TRUE(pemma.xdotool({"type", "Falcon 7"}));
  pemma.screenshot("pemma-question-other.png");
  ASSERT_TRUE(pemma.xdotool({"key", "Return"}));
  EXPECT_EQ(pemma.printed(), allowed(name, {{"Name of the release?", json::array({"Falcon 7"})}}));
}

// "Reply in terminal", at the right of the card's top line: the relay prints
// nothing and Claude Code asks in its own terminal.
TEST(PemmaQuestions, ReplyInTerminalHandsTheQuestionBack) {
  QuestionPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  const json later = ask("Deploy now?", {"yes", "no"}, false);
  ASSERT_TRUE(pemma.asked(later)) << pemma.log();
  ASSERT_TRUE(pemma.focused());
  const Box b = pemma.shapeExtents(ShapeBounding);
  ASSERT_TRUE(pemma.clickAt(b.x + b.w - 8 - 16 - 20, b.y + 40 + 8 + 6));
  EXPECT_EQ(pemma.printed(), json());
}

}  // namespace
