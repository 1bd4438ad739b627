// Every card of the overview's left card drawn by the real renderer in a
// window on a private X server, through the card host and the program's
// registry as the island draws them, saved as
// build/screenshots/pemma-cards.png; the texts each shows are read back.

#include <Pemma/Cards/CardHost.hpp>
#include <Pemma/Screens/IslandControls.hpp>

#include <OlvaneKit/Shared/AppState.hpp>
#include <OlvaneKit/Shared/Bus.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <filesystem>

#include "ScreenState.hpp"
#include "drawn_text.hpp"
#include "gl_window.hpp"
#include "private_x.hpp"

namespace pemma {
namespace {

using namespace std::chrono_literals;

// Fills fourteen slots, each with its own state, card and task, and draws them in one frame as a
// grid of two columns and seven rows. Each slot's data and detail flag decide which card the host
// picks, and drawing leaves that choice in the card's `shown`. The checks therefore come after the
// frame: routes by slot index, texts over the whole picture, and one pixel for a row's tint. The
// picture is saved before the checks, so it is there to look at when one of them fails.
constexpr int WIDTH = 1300;
constexpr int HEIGHT = 1090;
// The right column starts at 10 + 650 = 660 and is 640 wide, so it ends at 1300, the window's
// width. The seventh row starts at 10 + 6 * 150 = 910 and ends at 1040, inside the height of 1090.
constexpr float ISLAND_W = 640, ISLAND_H = 130, CARD_W = 322;
const Instant NOW = instantFromUnix(1'800'000'000);

class CardsShot : public tw_test::GlWindow {
 protected:
  CardsShot() : GlWindow(WIDTH, HEIGHT) {}
  tw_test::PrivateX x{"1400x1100x24"};
};

// For n8n the first step is the workflow's name and the second, if there is one, is the text of
// its detail.
AgentTask pill(std::string id, std::string name, std::string color, BotState state = BotState::idle,
               std::vector<std::string> steps = {}) {
  AgentTask t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.color = std::move(color);
  t.state = state;
  t.steps = std::move(steps);
  t.isIntegration = true;
  return t;
}

/// One island per card: its own state, card and services.
struct Slot {
  // Several slots show the same service with different data, so state can't be shared between
  // them.
  pemma_test::ScreenState s;
  IntegrationCard card;
  AgentTask task;
};

TEST_F(CardsShot, EveryCardOnTheRealRenderer) {
  if (!x.ok()) GTEST_FAIL() << "Xvfb did not start";
  std::vector<std::unique_ptr<Slot>> slots;
  auto slot = [&](AgentTask task) -> Slot& {
    // Held by pointer so that a slot keeps its address while the vector grows. The returned
    // reference stays good, and the slot's state, which is built from its own defaults and queue,
    // is not moved.
    slots.push_back(std::make_unique<Slot>());
    Slot& s = *slots.back();
    s.task = std::move(task);
    // A fixed clock keeps the ages the same on every run: a deployment at NOW - 30min reads "30m
    // ago".
    s.card.services.now = [] { return NOW; };
    // Codex alone has its relay and app, so its card reads "Hooks installed" and "Open Codex",
    // while Gemini's reads "Hooks not installed".
    s.card.services.relayInstalled = [](std::string_view base) { return base == "agent_codex"; };
    s.card.services.appInstalled = [](const std::string& id) { return id == "codex.desktop"; };
    s.card.services.secret = [](const std::string& account) -> std::optional<std::string> {
      if (account == "stripe-api-key") return "sk";
      return std::nullopt;
    };
    return s;
  };
  slot(pill("agent_codex", "Codex", "#2DD4BF"));
  slot(pill("agent_gemini", "Gemini CLI", "#8AB4F8"));
  {
    Slot& s = slot(pill("integration_stripe", "Stripe", "#0570DE"));
    // With an error and no loaded feed, Stripe is expected on the fallback card, which shows the
    // error's text.
    s.s.state.stripeError = "Invalid API key (401)";
  }
  {
    Slot& s = slot(pill("integration_stripe", "Stripe", "#0570DE"));
    s.s.state.stripeLoaded = true;
    // Amounts are in hundredths: 124750 is drawn as 1247.50, and the first payment's 4900 as
    // +49.00.
    s.s.state.stripeDisplayBalance = 124750;
    s.s.state.stripePayments = {{"py1", 4900, "eur", "Pro plan \xe2\x80\x94 monthly", NOW - 1h, "succeeded"},
                                {"py2", 9900, "eur", "Pro plan \xe2\x80\x94 annual", NOW - 2h, "failed"},
                                {"py3", 2900, "eur", std::nullopt, NOW - 4h, "succeeded"}};
  }
  {
    Slot& s = slot(pill("integration_vercel", "Vercel", "#7C5CFF"));
    s.s.state.vercelDeployments = {
        {"d1", "my-app", "my-app-7fk2q9xd.vercel.app", "READY", NOW - 30min, "feat: auth refactor", "main"},
        {"d2", "docs", "docs-3hd81mzp.vercel.app", "ERROR", NOW - 24h, "fix: mobile nav", "main"},
        {"d3", "site", "site-1.vercel.app", "CANCELED", NOW - 50h, std::nullopt, std::nullopt}};
  }
  {
    Slot& s = slot(pill("integration_vercel", "Vercel", "#7C5CFF"));
    s.s.state.vercelDeployments = {
        {"d1", "my-app", "my-app-7fk2q9xd.vercel.app", "READY", NOW - 30min, "feat: auth refactor", "main"}};
    // The detail flag turns the same service from the list route into the detail route.
    s.card.showingDetail = true;
  }
  {
    Slot& s = slot(pill("integration_resend", "Resend", "#22C55E"));
    s.s.state.resendTotal = 1284;
    s.s.state.resendEmails = {{"r1", {"ada@example.com"}, "Welcome to my-app", NOW - 10min, "delivered"},
                              {"r2", {"grace@example.com"}, "Your weekly digest", NOW - 1h, "opened"}};
  }
  {
    // The line break in the second step separates two lines of the detail, and both are looked for
    // below.
    Slot& s = slot(pill("integration_n8n", "n8n", "#F29B38", BotState::finished,
                        {"Notify on new Stripe payment", "3 nodes executed\nWorkflow success"}));
    s.card.showingDetail = true;
  }
  // Without the detail flag an n8n task falls back to the general card, which still names the
  // workflow.
  slot(pill("integration_n8n", "n8n", "#F29B38", BotState::error, {"Invoices"}));
  {
    Slot& s = slot(pill("integration_notion", "Notion", "#8C8C8C"));
    // Pages alone are not enough: until this flag is set, Notion stays on the fallback card.
    s.s.state.notionLoaded = true;
    s.s.state.notionPages = {{"n1", "Product Roadmap Q4", std::nullopt, NOW - 30min, "https://www.notion.so/a"},
                             {"n2", "Auth Refactor Notes", std::nullopt, NOW - 2h, "https://www.notion.so/b"}};
  }
  {
    Slot& s = slot(pill("integration_github", "GitHub", "#F4505E"));
    s.s.state.githubStats = GitHubStats{34, 127};
    GitHubPulse pulse;
    // One failure among two pull requests gives "2 · 1 failing". The single passing default branch
    // gives "all green".
    pulse.myPRs = {GitHubPR{.id = "a/b#1", .ci = CIState::failure}, GitHubPR{.id = "a/b#2", .ci = CIState::success}};
    pulse.mainCI = {GitHubRepoCI{.repo = "a/b", .ci = CIState::success}};
    s.s.state.githubPulse = pulse;
    GitHubActivity activity;
    activity.weeks = {{}};
    // One week of seven days, with counts 0 to 12 and the third value kept within 0 to 4.
    for (int d = 0; d < 7; ++d)
      activity.weeks[0].push_back(ContributionDay{"2027-01-0" + std::to_string(d + 1), d * 2, d % 5, d});
    s.s.state.githubActivity = activity;
  }
  {
    Slot& s = slot(pill("integration_github", "GitHub", "#F4505E"));
    // Stats without a pulse select the stats card. 12345 stars are shortened to "12.3k".
    s.s.state.githubStats = GitHubStats{34, 12345};
  }
  {
    Slot& s = slot(pill("integration_github", "GitHub", "#F4505E"));
    GitHubPulse pulse;
    // The label drops the owner, so "o/api" with number 42 is drawn as "api#42". The second entry
    // is there for its "Draft" mark.
    pulse.myPRs = {GitHubPR{.id = "o/api#42", .title = "Fix the login redirect", .url = "https://github.com/o/api/pull/42",
                            .repo = "o/api", .number = 42, .ci = CIState::success},
                   GitHubPR{.id = "o/web#7", .title = "New landing page", .repo = "o/web", .number = 7, .isDraft = true,
                            .ci = CIState::pending}};
    s.s.state.githubPulse = pulse;
    // Selections count from zero, so this picks the second pull request.
    s.s.state.cardSelection = 1;
    s.card.githubSection = GitHubDetailSection::myPRs;
    s.card.showingDetail = true;
  }
  {
    Slot& s = slot(pill("integration_github", "GitHub", "#F4505E"));
    // An empty pulse is still a pulse. Without one the stats card would be chosen, even with the
    // detail flag set.
    s.s.state.githubPulse = GitHubPulse{};
    s.s.state.githubStats = GitHubStats{34, 127};
    GitHubActivity activity;
    // The header shows this total as given, as "1,873 past year"; it is not the sum of the days
    // below.
    activity.total = 1873;
    // The last of the 30 weeks has four days, like a week still under way. The remainders keep
    // counts within 0 to 8 and the third value within 0 to 4.
    for (int w = 0; w < 30; ++w) {
      std::vector<ContributionDay> week;
      for (int d = 0; d < (w == 29 ? 4 : 7); ++d)
        week.push_back(ContributionDay{"2026-" + std::to_string(w + 1) + "-" + std::to_string(d + 1), (w * 7 + d) % 9,
                                       (w * 3 + d * 5) % 5, d});
      activity.weeks.push_back(week);
    }
    s.s.state.githubActivity = activity;
    s.card.githubSection = GitHubDetailSection::activity;
    s.card.showingDetail = true;
  }

  frame([&](ImDrawList*) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({float(WIDTH), float(HEIGHT)});
    ImGui::Begin("##cards", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Slot& s = *slots[i];
      // Slots fill the grid row by row: slot 5 is in column 1 of row 2, at (660, 310).
      const ImVec2 at{10 + float(i % 2) * 650, 10 + float(i / 2) * 150};
      dl->AddRectFilled(at, {at.x + ISLAND_W, at.y + ISLAND_H}, IM_COL32(0, 0, 0, 255), 26);
      // All cards share one ImGui window, and several are of the same service. The index keeps
      // their control ids apart.
      ImGui::PushID(int(i));
      drawIntegrationCard(dl, {at.x + 8, at.y + 8}, {at.x + 8 + CARD_W, at.y + ISLAND_H - 8}, s.card,
                          CardRegistry::program(), s.task, s.s.state, s.s.bus, nullptr);
      ImGui::PopID();
      dl->AddCircleFilled({at.x + 62, at.y + ISLAND_H / 2}, 26, hexColor("#E07950"));
    }
    ImGui::End();
  });
  const std::filesystem::path dir = std::filesystem::path(TW_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(platform::window::png_io::write_file(dir / "pemma-cards.png", picture()).has_value());

  // In the order the slots were added. A new slot needs its route at the same place here, because
  // the loop below indexes this list by slot.
  const std::vector<CardRoute> routes = {CardRoute::fallback,     CardRoute::fallback,   CardRoute::fallback,
                                         CardRoute::stripe,       CardRoute::vercelList, CardRoute::vercelDetail,
                                         CardRoute::resend,       CardRoute::n8nDetail,  CardRoute::fallback,
                                         CardRoute::notion,       CardRoute::githubPulse, CardRoute::githubStats,
                                         CardRoute::githubDetail, CardRoute::githubDetail};
  for (std::size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(name(slots[i]->card.shown), name(routes[i])) << i;
  // Looked for among the texts of all cards together, so a match does not tell which card drew it.
  for (const char* shown : {"Hooks installed", "Open Codex", "Hooks not installed", "Invalid API key (401)", "Refresh",
                            "1247.50", "+49.00", "my-app", "Deployments", "Ready", "30m ago", "1284", "Welcome to my-app",
                            "Success", "3 nodes executed", "Workflow success", "Invoices", "Product Roadmap Q4", "My PRs", "2 · 1 failing", "127",
                            "all green", "Total stars", "12.3k", "api#42", "Fix the login redirect", "Draft", "Activity",
                            "1,873 past year · 34 repos"})
    EXPECT_TRUE(tw_test::drew(shown)) << shown << "\n" << tw_test::drawn_text();
  // The newest deployment's row is tinted green.
  const auto tint = at(10 + 8 + 108 + 60, 10 + 2 * 150 + 8 + 30 + 8);
  // The sample at (186, 356) lies in slot 4, the Vercel list: its island starts at (10, 310) and
  // its card 8 further in, then 168 across and 38 down. Moving slots or changing the grid moves
  // this point.
  EXPECT_GT(tint.g, tint.r);
}

}  // namespace
}  // namespace pemma
