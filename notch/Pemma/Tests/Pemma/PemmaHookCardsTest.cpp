// The real `pemma` answering agents through its relay: an Antigravity shell
// command its grants would ask about, allowed with a click on the card, and
// a turn's end shown as the finished card and a failed turn as the error
// card.

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

struct CardPemma : HookedPemma {
  /// The card's tint: its glow rises from the middle of the card's bottom
  /// edge, a little above the island's own.
  enum class Tint { none, red, green };
  Tint tint() {
    const Box b = shapeExtents(ShapeBounding);
    if (b.w <= 0 || b.h <= 40) return Tint::none;
    XImage* image = XGetImage(x.x(), DefaultRootWindow(x.x()), b.x + b.w / 2, b.y + b.h - 40, 1, 40, AllPlanes, ZPixmap);
    if (image == nullptr) return Tint::none;
    Tint found = Tint::none;
    for (int yy = 39; yy >= 0 && found == Tint::none; --yy) {
      const unsigned long p = XGetPixel(image, 0, yy);
      const int r = (p >> 16) & 255, g = (p >> 8) & 255, bl = p & 255;
      if (r - g > 30 && r - bl > 30) found = Tint::red;
      else if (g - r > 30 && g - bl > 15) found = Tint::green;
    }
    XDestroyImage(image);
    return found;
  }

  /// A Claude Code event through the relay; the relay prints nothing for it.
  void event(const json& event) {
    auto out = relay(event);
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.out, "") << event.dump();
  }

  /// Clicks the card's light button until `done` (a click may land before
  /// the island takes the pointer).
  bool clickPrimaryUntil(const std::function<bool()>& done) {
    std::optional<std::pair<int, int>> button;
    if (!waitFor([&] { return (button = primaryButton()).has_value(); }, 20s)) return false;
    if (!xdotool({"mousemove", std::to_string(button->first), std::to_string(button->second)})) return false;
    if (!waitFor([&] { return pointerTaken(button->first, button->second); }, 20s)) return false;
    return waitFor([&] {
      if (done()) return true;
      xdotool({"click", "1"});
      std::this_thread::sleep_for(500ms);
      return done();
    }, 30s);
  }
};

TEST(PemmaHookCards, AnAntigravityCommandIsAllowedFromItsCard) {
  CardPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  pemma.writeDefaults(R"({"agyApprovalsEnabled": true})");
  // Antigravity runs the relay for its shell commands with time to wait,
  // and its grants neither allow nor deny "make".
  const fs::path gemini = pemma.home.path() / ".gemini";
  fs::create_directories(gemini / "config");
  fs::create_directories(gemini / "antigravity-cli");
  const std::string command = "\"" + (pemma.folder() / "lk-hook").string() + "\" --agent antigravity PreToolUse";
  std::ofstream(gemini / "config" / "hooks.json")
      << json{{"pemma", {{"PreToolUse", {{{"hooks", {{{"type", "command"}, {"command", command}, {"timeout", 600}}}}}}}}}}.dump();
  std::ofstream(gemini / "antigravity-cli" / "settings.json")
      << json{{"permissions", {{"allow", {"command(ls)"}}, {"deny", {"command(rm)"}}}}}.dump();
  ASSERT_TRUE(pemma.startListening()) << pemma.log();

  const json check = {{"hook_event_name", "PreToolUse"}, {"session_id", "agy-e2e-1"}, {"cwd", pemma.home.path().string()},
                      {"tool_name", "run_command"}, {"tool_input", {{"command", "make all"}}}};
  auto relayed = std::async(std::launch::async, [&] { return pemma.relay(check, " --agent antigravity PreToolUse"); });
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.primaryButton().has_value(); }, 20s)) << pemma.log();
  EXPECT_NE(pemma.log().find("Antigravity command waits for the notch [agy-e2e-"), std::string::npos) << pemma.log();
  pemma.screenshot("pemma-antigravity-card.png");
  EXPECT_EQ(relayed.wait_for(0s), std::future_status::timeout) << "the relay waits for the card";

  ASSERT_TRUE(pemma.clickPrimaryUntil([&] { return relayed.wait_for(0s) == std::future_status::ready; })) << pemma.log();
  auto out = relayed.get();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(json::parse(out.out, nullptr, false), json({{"decision", "allow"}})) << out.out;
  EXPECT_TRUE(pemma.waitFor([&] { return !pemma.primaryButton().has_value(); }, 10s));
}

TEST(PemmaHookCards, AFinishedTurnAndAFailedOneShowTheirCards) {
  CardPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  const json session = {{"session_id", "e2e0turn-endings"}, {"cwd", pemma.home.path().string()}};
  auto with = [&](json extra) {
    extra.update(session);
    return extra;
  };
  pemma.event(with({{"hook_event_name", "SessionStart"}, {"source", "startup"}}));
  pemma.event(with({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "run the tests"}}));
  EXPECT_NE(pemma.tint(), CardPemma::Tint::green);
  pemma.event(with({{"hook_event_name", "Stop"}, {"last_assistant_message", "All 42 tests pass."}}));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.tint() == CardPemma::Tint::green && pemma.primaryButton(); }, 20s))
      << pemma.log();
  pemma.screenshot("pemma-finished-card.png");

  // The next prompt takes the finished card away; its failure brings the error card.
  pemma.event(with({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "and deploy"}}));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.tint() != CardPemma::Tint::green; }, 20s));
  pemma.event(with({{"hook_event_name", "StopFailure"}, {"error", "rate_limit"}}));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.tint() == CardPemma::Tint::red && pemma.primaryButton(); }, 20s))
      << pemma.log();
  EXPECT_TRUE(pemma.waitFor([&] {
    return pemma.log().find("StopFailure e2e0turn \u2014 ") != std::string::npos &&
           pemma.log().find(": Claude's rate limit is reached. Try again in a moment.") != std::string::npos;
  }, 10s)) << pemma.log();
  pemma.screenshot("pemma-error-card.png");
}

}  // namespace
