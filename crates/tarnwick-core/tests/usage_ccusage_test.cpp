// The usage scan's per-day Claude Code totals beside those of ccusage, the
// tool people run today for the same numbers, over one HOME in which every
// message id appears once (repeated ids follow the scan's own rule, tested
// in usage_aggregate_test).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include <platform/process.hpp>
#include <tarnwick_core/usage/aggregate.hpp>
#include <tarnwick_core/usage/scan.hpp>

#include "usage_fixture.hpp"

namespace {

using namespace tarnwick_core::usage;
using namespace tarnwick_core::test::usage;
namespace fs = std::filesystem;

// Five files of twelve messages give sixty distinct ids, spread over three days and three models.
// Both sides are reduced to a map from UTC day to the four token counts and compared whole.
TEST(UsageCcusage, DailyClaudeTotalsMatch) {
  const fs::path ccusage = fs::path(TW_SOURCE_DIR) / "third_party/fetched/usage-tools/node_modules/.bin/ccusage";
  // A missing tool fails the test instead of skipping it, so the comparison cannot silently stop
  // running.
  if (!fs::exists(ccusage)) FAIL() << ccusage << " is missing: run ./scripts/deps";
  UsageDir dir;
  const fs::path projects = dir.path / ".claude/projects";
  int n = 0;
  const char* days[] = {"2025-01-30", "2025-01-31", "2025-02-01"};
  const char* models[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"};
  for (int f = 0; f < 5; ++f) {
    // Each file opens with a line that has no usage, which must add nothing to the totals.
    std::string text = claude_tool_result("2025-01-30T08:00:00.000Z", "listing", "s" + std::to_string(f));
    for (int k = 0; k < 12; ++k) {
      const std::string ts = std::string(days[(f + k) % 3]) + "T" + fmt::format("{:02}:{:02}:07.123Z", (k * 5) % 24, k);
      // The counts vary with both k and f, so a line lost or put under the wrong day shows up in
      // the sums.
      text += claude_assistant(ts, "msg_" + std::to_string(n), 10 + k * 3 + f, 100 + k * 11, models[(k + f) % 3],
                               f * 1000 + k, 5000 + 77 * k, "s" + std::to_string(f));
      ++n;
    }
    // The fifth file lies in a subagents folder, so nested transcripts must be found as well.
    const fs::path file = f == 4 ? projects / "-work-p/s3/subagents/agent-1.jsonl"
                                 : projects / ("-work-p" + std::to_string(f % 2)) / ("s" + std::to_string(f) + ".jsonl");
    put(file, text);
  }
  auto scanned = scan::scan(scan::Roots{projects, std::nullopt}, dir.path / "cache/consumo-v1.json", {});
  ASSERT_TRUE(scanned) << scanned.error().text();
  std::map<std::string, event::Tokens> ours;
  for (const auto& c : aggregate::dedup_indexed(scanned->files)) {
    // Whole days since 1970 by integer division, which cuts at UTC midnight and so agrees with the
    // --timezone UTC passed below.
    auto day = std::chrono::sys_days(std::chrono::days(c.event->at.secs / 86400));
    std::chrono::year_month_day ymd{day};
    ours[fmt::format("{:04}-{:02}-{:02}", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()))].add(*c.event);
  }

  platform::process::Command run;
  run.argv = {ccusage.string(), "claude", "daily", "--json", "--offline", "--timezone", "UTC"};
  // HOME points at the temporary folder, and the two unset variables could otherwise lead the tool
  // to the user's real transcripts.
  run.env_set = {{"HOME", dir.path.string()}};
  run.env_unset = {"CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"};
  run.timeout = std::chrono::seconds(120);
  auto out = platform::process::run(run);
  ASSERT_TRUE(out && out->ok()) << (out ? out->err : out.error().text());
  auto json = nlohmann::json::parse(out->out);
  std::map<std::string, event::Tokens> theirs;
  for (const auto& d : json.at("daily")) {
    // Same order as the fields of Tokens: input, cache write, cache read, output.
    theirs[d.at("date").get<std::string>()] = event::Tokens{d.at("inputTokens").get<std::uint64_t>(),
                                                            d.at("cacheCreationTokens").get<std::uint64_t>(),
                                                            d.at("cacheReadTokens").get<std::uint64_t>(),
                                                            d.at("outputTokens").get<std::uint64_t>()};
  }
  // Two empty maps would also compare equal, so the three days are checked first.
  EXPECT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
