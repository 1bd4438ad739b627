// The real `pemma` as a new user meets a service pill: its key in a real
// Secret Service (gnome-keyring in a private session bus), Stripe, GitHub and
// Cal.com on a local server speaking their APIs. Settings ▸ Active pills lists
// the Services, a new user's four slots taken by Resend, n8n, Vercel and
// GitHub; switches clicked through XTest turn two off and Stripe and Cal.com on;
// the pills show on the opened island, and a tap on each brings its card,
// which asks the server with the stored key (Stripe's draws the balance it
// serves).
// Screenshots: build/screenshots/pemma-services-*.png.

#include <gtest/gtest.h>

#include <cstdio>

#include <OlvaneKit/Shared/Defaults.hpp>

#include "ChatServer.hpp"
#include "pulse_server.hpp"
#include "SettingsPemma.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

constexpr unsigned STRIPE_BLUE = 0x0570DE;
constexpr const char* STRIPE_KEY = "sk_test_51OnXservicepill";

using tw_test::result;

bool storeKey(const std::string& account, const std::string& value) {
  auto r = platform::process::run({.argv = {"secret-tool", "store", "--label=" + account, "service", "dev.tarnwick.Pemma",
                                            "account", account},
                                   .stdin_data = value,
                                   .timeout = 30s});
  return r && r->ok();
}

bool nearColour(unsigned long p, unsigned want, int by = 10) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((p >> shift) & 255) - int((want >> shift) & 255)) >= by) return false;
  return true;
}
bool bright(unsigned long p) { return ((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) > 200; }

struct ServicesOnScreen : SettingsPemma {
  /// Pixels for which `test` holds in the root's `area`.
  int count(Box area, const std::function<bool(unsigned long)>& test) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), area.x, area.y, area.w, area.h);
    if (image == nullptr) return 0;
    int n = 0;
    for (int yy = 0; yy < area.h; ++yy)
      for (int xx = 0; xx < area.w; ++xx) n += test(XGetPixel(image, xx, yy));
    XDestroyImage(image);
    return n;
  }
  /// The first pixel near `rgb` in the root's `area`, row by row; screen coordinates.
  std::optional<std::pair<int, int>> find(Box area, unsigned rgb) {
    XImage* image = quietImage(DefaultRootWindow(x.x()), area.x, area.y, area.w, area.h);
    if (image == nullptr) return std::nullopt;
    std::optional<std::pair<int, int>> at;
    for (int yy = 0; yy < area.h && !at; ++yy)
      for (int xx = 0; xx < area.w && !at; ++xx)
        if (nearColour(XGetPixel(image, xx, yy), rgb)) at = std::pair{area.x + xx, area.y + yy};
    XDestroyImage(image);
    return at;
  }
  /// The opened island's left card, right of the mascot.
  Box card() {
    const Box island = shapeExtents(ShapeBounding);
    return {island.x + 112, island.y + 40, island.w / 2 - 120, 110};
  }
  bool openIsland() {
    if (shapeExtents(ShapeBounding).w != 640) click(800, 12);
    return waitFor([&] { return shapeExtents(ShapeBounding).w == 640; }, 60s);
  }
};

/// A service pill of the test: its colour in the pane and on the island.
struct ServicePill {
  const char* id;
  const char* name;
  unsigned colour;
};
constexpr ServicePill STRIPE{"integration_stripe", "Stripe", STRIPE_BLUE}, GITHUB{"integration_github", "GitHub", 0xF4505E},
    CALCOM{"integration_calcom", "Cal.com", 0xC9956A}, RESEND{"integration_resend", "Resend", 0x22C55E},
    N8N{"integration_n8n", "n8n", 0xF29B38};

TEST(PemmaServiceCardsChild, Run) {
  if (tw_test::bus_child_role() != "services") GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  if (!storeKey("stripe-api-key", STRIPE_KEY) || !storeKey("github-token", "ghp_onXservicepill") ||
      !storeKey("calcom-api-key", "cal_live_onXservicepill"))
    return result("keys not stored");
  ChatServer server;
  server.route("GET", "/v1/balance", [](const HttpExchange&, Reply& reply) {
    reply.send(200, R"({"object":"balance","livemode":false,
      "available":[{"amount":8888800,"currency":"usd","source_types":{"card":8888800}}],
      "connect_reserved":[{"amount":0,"currency":"usd"}],
      "pending":[{"amount":88,"currency":"usd","source_types":{"card":88}}]})");
  });
  server.route("GET", "/v1/charges", [](const HttpExchange&, Reply& reply) {
    reply.send(200, R"({"object":"list","url":"/v1/charges","has_more":false,"data":[
      {"id":"ch_3QonX","object":"charge","amount":4200,"amount_captured":4200,"amount_refunded":0,"currency":"usd",
       "created":1766880000,"description":"Annual plan","billing_details":{"address":null,"email":"ana@example.com",
       "name":"Ana Ruiz","phone":null},"livemode":false,"paid":true,"refunded":false,"status":"succeeded"}]})");
  });
  server.route("POST", "/graphql", [](const HttpExchange&, Reply& reply) {
    const json answer = {
        {"data",
         {{"viewer",
           {{"login", "ana"},
            {"pullRequests",
             {{"nodes",
               {{{"number", 3}, {"title", "Add feeds"}, {"url", "https://github.com/ana/app/pull/3"}, {"isDraft", false},
                 {"reviewDecision", "REVIEW_REQUIRED"},
                 {"repository", {{"nameWithOwner", "ana/app"}, {"url", "https://github.com/ana/app"}}},
                 {"commits", {{"nodes", {{{"commit", {{"oid", "abc"}, {"statusCheckRollup", {{"state", "SUCCESS"}}}}}}}}}}}}}}},
            {"repositories", {{"nodes", json::array()}}}}},
          {"reviewRequested", {{"issueCount", 0}, {"nodes", json::array()}}}}}};
    reply.send(200, answer.dump());
  });
  server.route("GET", "/v2/bookings", [](const HttpExchange&, Reply& reply) {
    reply.send(200, json{{"status", "success"}, {"data", json::array()}}.dump());
  });
  ServicesOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  for (const char* var : {"PEMMA_STRIPE_URL", "PEMMA_GITHUB_URL", "PEMMA_CALCOM_URL"})
    pemma.extraEnv.emplace_back(var, server.origin());
  pemma.writeDefaults(R"({"hotkeyEnabled": true})");
  if (!pemma.openSettings()) return result("no settings window");
  // The sidebar's second row: "Active pills", scrolled to its Services;
  // each pill's switch clicked on its line.
  // (A click that comes before the window takes the pointer is tried again.)
  const bool pane = pemma.waitFor([&] {
    pemma.clickRow(1);
    std::this_thread::sleep_for(1s);
    return pemma.sectionStored("activepills");
  }, 60s);
  if (!pane) return result("no Active pills pane");
  // A new user's four slots hold Resend, n8n, Vercel and GitHub: two go
  // off, then Stripe and Cal.com come on.
  if (pemma.storedPills() != R"(["integration_github","integration_n8n","integration_resend","integration_vercel"])")
    return result("not the first start's pills: " + pemma.storedPills());
  for (const auto& step : {std::pair{RESEND, false}, {N8N, false}, {STRIPE, true}, {CALCOM, true}}) {
    const auto& p = step.first;
    const bool on = step.second;
    const auto dot = pemma.lineOf(p.colour);
    if (p.colour == STRIPE_BLUE) pemma.shot("pemma-services-pane.png");
    if (!dot) return result(std::string("no line for ") + p.name);
    const auto box = pemma.switchOnRow(dot->second + 4);
    if (!box) return result(std::string("no switch for ") + p.name);
    pemma.clickIn(*box - 6, dot->second + 4);
    if (!pemma.waitFor([&] { return (pemma.storedPills().find(p.id) != std::string::npos) == on; }, 60s))
      return result(std::string(p.name) + (on ? " not on: " : " not off: ") + pemma.storedPills());
  }
  pemma.shot("pemma-services-pane-on.png");
  result("switched on");

  // The settings window moved aside, as a user drags it off the island.
  XMoveWindow(pemma.x.x(), pemma.settings, 900, 400);
  XSync(pemma.x.x(), False);
  // The island, opened: each pill in its grid, tapped.
  if (!pemma.openIsland()) return result("island not opened");
  const Box island = pemma.shapeExtents(ShapeBounding);
  const Box grid{island.x + island.w / 2, island.y + 36, island.w / 2 - 10, island.h - 40};
  const auto tap = [&](const ServicePill& p) {
    std::optional<std::pair<int, int>> pill;
    pemma.waitFor([&] { return (pill = pemma.find(grid, p.colour)).has_value(); }, 60s);
    if (pill) pemma.click(pill->first + 3, pill->second + 3);
    return pill.has_value();
  };
  const auto sent = [&](const std::string& path) {
    std::vector<HttpExchange> out;
    for (const auto& r : server.requests())
      if (r.path == path) out.push_back(r);
    return out;
  };
  const auto header = [](const HttpExchange& r, const std::string& name) {
    const auto found = r.headers.find(name);
    return found == r.headers.end() ? std::string() : found->second;
  };

  // Stripe: asked with the stored key, the served balance drawn: the
  // heading's blue dot and the wide balance line ("$88,888.00").
  if (!tap(STRIPE)) return result("no Stripe pill");
  const bool asked = server.waitFor([&] { return !sent("/v1/balance").empty() && !sent("/v1/charges").empty(); }, 60s);
  bool keyed = asked;
  for (const auto& r : server.requests())
    if (r.path.starts_with("/v1/"))
      keyed &= header(r, "authorization") == "Basic " + pemma::base64Encode(std::string(STRIPE_KEY) + ":") &&
               r.target.find(STRIPE_KEY) == std::string::npos;
  result(!asked ? "Stripe not asked" : keyed ? "Stripe asked with its key" : "Stripe asked without its key");
  const Box balanceLine{pemma.card().x, pemma.card().y + 36, pemma.card().w, 24};
  const bool drawn = pemma.waitFor([&] {
    return pemma.count(pemma.card(), [](unsigned long p) { return nearColour(p, STRIPE_BLUE, 24); }) > 10 &&
           pemma.count(balanceLine, bright) > 150;
  }, 60s);
  pemma.screenshot("pemma-services-stripe.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(drawn ? "balance drawn" : "no balance: " + std::to_string(pemma.count(balanceLine, bright)));

  // GitHub: its pulse asked for over GraphQL with the token as a bearer.
  if (!tap(GITHUB)) return result("no GitHub pill");
  const bool pulsed = server.waitFor([&] { return !sent("/graphql").empty(); }, 60s);
  result(!pulsed ? "GitHub not asked"
               : header(sent("/graphql").front(), "authorization") == "Bearer ghp_onXservicepill" ? "GitHub asked with its token"
                                                                                                 : "GitHub asked without its token");
  std::this_thread::sleep_for(1500ms);  // the card's picture once the pulse is in (looked at, not asserted)
  pemma.screenshot("pemma-services-github.png", island.x - 20, 0, island.w + 40, island.h + 20);

  // Cal.com: its upcoming bookings asked for with the key and the version.
  if (!tap(CALCOM)) return result("no Cal.com pill");
  const bool booked = server.waitFor([&] { return !sent("/v2/bookings").empty(); }, 60s);
  if (!booked) return result("Cal.com not asked");
  const HttpExchange first = sent("/v2/bookings").front();
  result(header(first, "authorization") == "Bearer cal_live_onXservicepill" && header(first, "cal-api-version") == "2024-08-13" &&
               first.target.starts_with("/v2/bookings?status=upcoming&afterStart=")
           ? "Cal.com asked with its key"
           : "Cal.com asked wrongly: " + first.target);
  std::this_thread::sleep_for(1500ms);
  pemma.screenshot("pemma-services-calcom.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result("done");
}

TEST(PemmaServiceCardsOnX, AServicePillSwitchedOnInTheSettingsShowsItsCard) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaServiceCardsChild.Run", "services", home.path(), std::chrono::seconds(400)),
            (std::vector<std::string>{"switched on", "Stripe asked with its key", "balance drawn",
                                      "GitHub asked with its token", "Cal.com asked with its key", "done"}));
}

// GitHub's pulse as it changes under the user: the first answer (asked
// for when the GitHub card is first looked at) has the checks of the user's
// pull request pending, so the next poll comes a minute later. By then
// either the checks have failed, or a colleague asks the user for a review.
// The GitHub pill, not focused, gets the badge of the event on the island's
// grid, and the event's sound plays (a private PulseAudio server's null
// sink, recorded): the error sound's low first note, or the question's.
struct GitHubTurn {
  const char* role;
  const char* secondChecks;  ///< the checks' state in the second answer
  bool reviewAsked;          ///< the second answer asks the user for a review
  unsigned badge;            ///< the badge's colour
  int pitch;                 ///< the first note of the sound, in Hz
};
constexpr GitHubTurn CHECKS_FAIL{"github-events", "FAILURE", false, 0xF4505E, 311};
constexpr GitHubTurn REVIEW_ASKED{"github-review", "PENDING", true, 0x22C55E, 587};

TEST(PemmaServiceCardsChild, GitHubEvents) {
  const std::string role = tw_test::bus_child_role();
  const GitHubTurn* turn = role == CHECKS_FAIL.role ? &CHECKS_FAIL : role == REVIEW_ASKED.role ? &REVIEW_ASKED : nullptr;
  if (turn == nullptr) GTEST_SKIP() << "runs only inside its private bus";
  tw_test::Keyring keyring;
  if (!keyring.ready()) return result("no keyring");
  if (!storeKey("github-token", "ghp_onXevents")) return result("keys not stored");
  tw_test::PulseServer sound;
  if (!sound.ready()) return result("no PulseAudio");
  std::atomic<int> pulses{0};
  std::atomic<bool> heardEarly{false};  // the event's sound, before the answer that brings the event
  ChatServer server;
  server.route("POST", "/graphql", [&](const HttpExchange& e, Reply& reply) {
    if (e.body.find("reviewRequested") == std::string::npos) return reply.send(200, R"({"data":{}})");  // the activity
    if (pulses == 1) heardEarly = sound.heard(turn->pitch);  // the second asking: before it is answered
    const bool second = ++pulses >= 2;
    const char* state = second ? turn->secondChecks : "PENDING";
    json asked = json::array();
    if (second && turn->reviewAsked)
      asked.push_back({{"number", 12}, {"title", "Fix the login"}, {"url", "https://github.com/bo/site/pull/12"},
                       {"isDraft", false}, {"author", {{"login", "bo"}}},
                       {"repository", {{"nameWithOwner", "bo/site"}, {"url", "https://github.com/bo/site"}}}});
    const json answer = {
        {"data",
         {{"viewer",
           {{"login", "ana"},
            {"pullRequests",
             {{"nodes",
               {{{"number", 3}, {"title", "Add feeds"}, {"url", "https://github.com/ana/app/pull/3"}, {"isDraft", false},
                 {"reviewDecision", "REVIEW_REQUIRED"},
                 {"repository", {{"nameWithOwner", "ana/app"}, {"url", "https://github.com/ana/app"}}},
                 {"commits", {{"nodes", {{{"commit", {{"oid", "abc"}, {"statusCheckRollup", {{"state", state}}}}}}}}}}}}}}},
            {"repositories", {{"nodes", json::array()}}}}},
          {"reviewRequested", {{"issueCount", asked.size()}, {"nodes", asked}}}}}};
    reply.send(200, answer.dump());
  });
  ServicesOnScreen pemma;
  if (!pemma.x.ok()) return result("no X server");
  pemma.readTexts = true;
  pemma.extraEnv.emplace_back("PEMMA_GITHUB_URL", server.origin());
  pemma.writeDefaults(json{{"activeIntegrations", {{"$data", pemma::base64Encode(R"(["integration_github"])")}}}}.dump());
  if (!pemma.start()) return result("no island");
  if (!pemma.waitFor([&] { return pemma.islandIs(240, 24); }, 60s)) return result("the greeting does not end");
  // The first look at the GitHub card asks for the pulse; then Claude Code's
  // card is looked at, so the GitHub pill is not the focused one.
  if (!pemma.openIsland()) return result("island not opened");
  const auto tapUntil = [&](const char* pill, const std::function<bool()>& done) {
    return pemma.waitFor([&] {
      if (done()) return true;
      if (auto at = pemma.pillIn(pill)) pemma.click(at->first, at->second);
      return pemma.waitFor(done, 2s);
    }, 60s);
  };
  if (!tapUntil("GitHub", [&] { return pulses >= 1; })) return result("no first pulse");
  if (!tapUntil("Claude Code", [&] { return pemma.shown("Hooks not installed").has_value(); })) return result("Claude Code's card not shown");
  std::this_thread::sleep_for(1s);
  if (!sound.record()) return result("no recording");
  result("pulse pending");
  if (!server.waitFor([&] { return pulses >= 2; }, 150s)) return result("no second pulse");
  if (heardEarly) return result("its sound before the event");
  // The event's own sound, told by its first note from the island's others.
  if (!pemma.waitFor([&] { return sound.heard(turn->pitch); }, 30s)) {
    std::string heard;
    for (int p : sound.pitches()) heard += " " + std::to_string(p) + " Hz";
    return result("not its sound; heard:" + heard);
  }
  result("sound played");
  // The badge: a disc in the event's colour at the top right corner of the
  // pill's capsule, right of its name.
  std::optional<ServicesOnScreen::ShownText> pill;
  const bool badged = pemma.waitFor([&] {
    for (const auto& t : pemma.shownTexts())
      if (t.text == "GitHub") pill = t;
    return pill && pemma.count({pill->x + pill->w, pill->y - 12, 120, 16}, [&](unsigned long p) { return nearColour(p, turn->badge, 24); }) > 30;
  }, 60s);
  const Box island = pemma.shapeExtents(ShapeBounding);
  pemma.screenshot(std::string("pemma-services-") + turn->role + "-badge.png", island.x - 20, 0, island.w + 40, island.h + 20);
  result(badged ? "pill badged" : pill ? "no badge" : "no GitHub pill");
}

TEST(PemmaServiceCardsOnX, GitHubChecksThatFailBadgeThePillWithASound) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaServiceCardsChild.GitHubEvents", CHECKS_FAIL.role, home.path(), std::chrono::seconds(290)),
            (std::vector<std::string>{"pulse pending", "sound played", "pill badged"}));
}

TEST(PemmaServiceCardsOnX, AReviewRequestBadgesThePillWithTheQuestionSound) {
  tw_test::TempHome home;
  EXPECT_EQ(tw_test::run_in_private_bus("PemmaServiceCardsChild.GitHubEvents", REVIEW_ASKED.role, home.path(), std::chrono::seconds(290)),
            (std::vector<std::string>{"pulse pending", "sound played", "pill badged"}));
}

}  // namespace
