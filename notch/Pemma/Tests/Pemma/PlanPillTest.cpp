// The header's Claude plan pill: colour and label by the share used.

#include <Pemma/PlanPill.hpp>

#include <gtest/gtest.h>

namespace pemma {
namespace {

TEST(PlanPill, ColourAndLabelByShare) {
  const Instant now = instantFromUnix(1'800'000'000);
  struct Case {
    std::optional<double> pct;
    std::string_view color;
    std::string label;
  };
  const Case cases[] = {{std::nullopt, "#6B7079", "Claude \u2014"}, {42.4, "#22C55E", "Claude 42%"},
                        {49.5, "#22C55E", "Claude 50%"},           {50, "#F59E0B", "Claude 50%"},
                        {79.9, "#F59E0B", "Claude 80%"},           {80, "#F4505E", "Claude 80%"}};
  for (const auto& c : cases) {
    std::optional<PlanUsage> usage;
    if (c.pct) usage = PlanUsage{.fiveHour = PlanWindow{*c.pct, now + secondsOf(3600)}, .updatedAt = now};
    EXPECT_EQ(planPillColor(usage, now), c.color) << c.label;
    EXPECT_EQ(planPillLabel(usage, now), c.label);
  }
  // A window whose reset has passed counts nothing.
  PlanUsage stale{.fiveHour = PlanWindow{90, now - secondsOf(1)}, .updatedAt = now};
  EXPECT_EQ(planPillLabel(stale, now), "Claude 0%");
}

}  // namespace
}  // namespace pemma
