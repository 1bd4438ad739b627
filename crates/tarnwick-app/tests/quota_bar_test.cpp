// The quota reader's thread against real files, the frame's taking of its
// outcomes, and the bar's texts and refresh button in headless frames.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "imgui_headless.hpp"
#include "own_threads.hpp"
#include "temp_home.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/usage/quota_bar.hpp>
#include <tarnwick_app/usage/quota_loader.hpp>

namespace tarnwick::quota_bar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using quota_loader::Failed;
using quota_loader::NoData;
using quota_loader::Slot;
using tarnwick_core::quota::Provider;
using tarnwick_core::quota::ProviderQuota;
using tarnwick_core::quota::QuotaWindow;

// An ofstream does not create missing directories, so they are made first. An existing file is
// replaced, and binary mode keeps the bytes exactly as given.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Polls `done` on the calling thread every 10 ms and gives up once `limit` has passed. `done` runs
// at least once, and the callers put their `take_outcomes` call inside it, so polling is also what
// moves the reader's results into the slots.
template <typename F>
bool eventually(F done, seconds limit = seconds(30)) {
  const auto deadline = steady_clock::now() + limit;
  while (!done()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

TEST(QuotaBar, ShortDuration) {
  // The cases sit on both sides of each change of unit. Only the two largest units are shown and
  // the rest is cut off, not rounded: 90061 s is 1 day, 1 hour and 61 s, which gives "1d 1h".
  const std::pair<std::int64_t, const char*> cases[] = {{0, "<1m"},        {59, "<1m"},       {60, "1m"},
                                                        {3599, "59m"},     {3600, "1h 0m"},   {86399, "23h 59m"},
                                                        {86400, "1d 0h"},  {90061, "1d 1h"},  {2 * 86400 + 5 * 3600, "2d 5h"}};
  for (auto [s, text] : cases) EXPECT_EQ(short_duration(s), text) << s;
}

TEST(QuotaBar, ItemsForEveryState) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  // A fixed time makes every distance to a reset and every age of a read below exact.
  const auto now = system_clock::time_point(seconds(1'000'000));
  // An empty slot has no outcome yet, which is shown as reading and not as missing data.
  EXPECT_EQ(items(Slot{}, Provider::Claude, now), (std::vector<Item>{{"\u2014", "Reading…", Tone::Secondary}}));
  Slot none{std::nullopt, NoData{}};
  EXPECT_EQ(items(none, Provider::Claude, now)[0].hover, "Open a Claude session and send one message");
  EXPECT_EQ(items(none, Provider::Codex, now)[0].hover, "No Codex session found");
  Slot failed{std::nullopt, Failed{"/q/claude.json: bad", false}};
  EXPECT_EQ(items(failed, Provider::Claude, now), (std::vector<Item>{{"\u2014", "Could not read the Claude quota: /q/claude.json: bad", Tone::Danger}}));

  // `reset_in` counts seconds from `now`, so the base here must stay equal to the one above.
  // Without `minutes` the window has no known length.
  auto window = [&](std::string name, double used, std::int64_t reset_in, std::optional<std::int64_t> minutes) {
    return QuotaWindow{std::move(name), used, sys_seconds(seconds(1'000'000 + reset_in)),
                       minutes ? std::optional<seconds>(seconds(*minutes * 60)) : std::nullopt};
  };
  // Each window takes a different path: a reset time already reached, a share that rounds to 0
  // with one second left, a length that is not in whole hours, and no length at all, where the
  // hover falls back to the window's name.
  ProviderQuota q{Provider::Codex,
                  {window("a", 42.5, 0, 300), window("b", 0.4, 1, 10080), window("c", 12, 3 * 3600, 90),
                   window("d", 99.5, 7200, std::nullopt)},
                  now - seconds(125)};
  auto list = items(Slot{std::nullopt, q}, Provider::Codex, now);
  ASSERT_EQ(list.size(), 4u);
  // A reset 0 s away counts as past, so the 42.5 percent is no longer shown.
  EXPECT_EQ(list[0].text, "reset");
  EXPECT_EQ(list[0].hover, "5-hour window \u00b7 Read 2m ago");
  EXPECT_EQ(list[1].text, "0% \u00b7 <1m");
  // `rfind` with position 0 can only match at the start, so this checks the prefix and leaves the
  // age of the read open.
  EXPECT_EQ(list[1].hover.rfind("7-day window", 0), 0u);
  EXPECT_EQ(list[2].text, "12% \u00b7 3h 0m");
  EXPECT_EQ(list[2].hover.rfind("90-minute window", 0), 0u);
  EXPECT_EQ(list[3].text, "100% \u00b7 2h 0m");
  EXPECT_EQ(list[3].hover.rfind("Window d \u00b7 ", 0), 0u);
  // 42.5 is exact in binary, so this is a true tie: it must round up to 43, where rounding to even
  // would give 42.
  q.windows = {window("a", 42.5, 10, std::nullopt)};
  EXPECT_EQ(items(Slot{std::nullopt, q}, Provider::Codex, now)[0].text, "43% \u00b7 <1m");
  // A read stamped 50 s ahead of `now` must not give a negative age.
  q.updated = now + seconds(50);
  EXPECT_EQ(items(Slot{std::nullopt, q}, Provider::Codex, now)[0].hover, "Window a \u00b7 Read <1m ago");

  // The English guard is still alive here, and the later one applies. Both end with the test, this
  // one first.
  platform::lang::OverrideGuard es(platform::lang::Lang::Es);
  q.windows = {window("a", 1, 5, 300), window("b", 1, 5, 10080), window("c", 1, 5, 90)};
  auto spanish = items(Slot{std::nullopt, q}, Provider::Codex, now);
  EXPECT_EQ(spanish[0].hover.rfind("Ventana de 5 horas", 0), 0u);
  EXPECT_EQ(spanish[1].hover.rfind("Ventana de 7 días", 0), 0u);
  EXPECT_EQ(spanish[2].hover.rfind("Ventana de 90 minutos", 0), 0u);
}

TEST(QuotaBar, RefreshButtonAsksForARead) {
  tw_test::HeadlessImGui imgui;
  Slot claude, codex;
  ImVec2 button_min, button_max;
  std::optional<QuotaBarAction> action;
  // ImGui gives the rectangle of the last item submitted, so it has to be asked for right after
  // `show`, whose last item is the refresh button. `action` holds the latest frame's answer only.
  auto frame = [&] {
    imgui.frame(0.016f, [&] {
      action = show(claude, codex, system_clock::now());
      button_min = ImGui::GetItemRectMin();
      button_max = ImGui::GetItemRectMax();
    });
  };
  // The first frame is needed to learn where the button lies before the mouse can be put on it.
  frame();
  EXPECT_FALSE(action);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2((button_min.x + button_max.x) / 2, (button_min.y + button_max.y) / 2);
  // Hover, press and release each get a frame of their own, because ImGui reads the mouse state
  // once per frame and the click counts on release.
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  EXPECT_EQ(action, QuotaBarAction::Refresh);
}

class QuotaReader : public ::testing::Test {
 protected:
  tw_test::TempHome tmp;
  // Built from `tmp`, so it must stay declared after it. None of these paths exists until a test
  // writes it.
  quota_loader::Sources sources{tmp.path() / "quota/claude.json", tmp.path() / "quota/claude.error", tmp.path() / "sessions"};
};

// The loader's end stops its thread in its wait between two passes and
// joins it: nothing of it reads or sends once the workspace has let it go.
TEST_F(QuotaReader, TheLoadersEndStopsItsThreadAndJoinsIt) {
  ASSERT_EQ(tw_test::threads_named("quota"), 0u);
  {
    auto loader = quota_loader::QuotaLoader::spawn(sources);
    ASSERT_TRUE(loader);
    // Both outcomes being there shows that a first pass is through, even though no file exists.
    ASSERT_TRUE(eventually([&] {
      (void)quota_loader::take_outcomes(*loader);
      return loader->claude.outcome && loader->codex.outcome;
    }));
    EXPECT_EQ(tw_test::threads_named("quota"), 1u);
  }
  // Checked without polling: the thread must already be gone when the loader's destructor returns.
  EXPECT_EQ(tw_test::threads_named("quota"), 0u) << "the thread is gone with its loader";
}

TEST_F(QuotaReader, ReadsBothAgentsAndFollowsTheErrorFile) {
  write(sources.claude_quota, R"({"rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":4000000000}}})");
  // The newline stands outside the raw string, where `\n` is a real line end and not two
  // characters.
  write(sources.codex_root / "2025/01/01/rollout.jsonl",
        R"({"type":"event_msg","payload":{"type":"token_count","rate_limits":{"primary":{"used_percent":5,"window_minutes":300,"resets_at":4000000000}}}})" "\n");
  auto loader = quota_loader::QuotaLoader::spawn(sources);
  ASSERT_TRUE(loader);
  ASSERT_TRUE(eventually([&] {
    (void)quota_loader::take_outcomes(*loader);
    return loader->claude.outcome && loader->codex.outcome;
  }));
  ASSERT_TRUE(std::holds_alternative<ProviderQuota>(*loader->claude.outcome));
  EXPECT_DOUBLE_EQ(std::get<ProviderQuota>(*loader->claude.outcome).windows.at(0).used_percent, 42.5);
  ASSERT_TRUE(std::holds_alternative<ProviderQuota>(*loader->codex.outcome));

  // An error file written while the thread waits is read within a few seconds.
  write(sources.claude_error, "/h/.claude/settings.json: expected value at line 1 column 1\n");
  // Only one poll returns the notice, so it is kept here while later polls come back empty.
  std::optional<std::string> notice;
  ASSERT_TRUE(eventually([&] {
    if (auto n = quota_loader::take_outcomes(*loader)) notice = n;
    return std::holds_alternative<Failed>(*loader->claude.outcome);
  }));
  // Refers into the loader's slot, so it is used only before the next `take_outcomes` can replace
  // the outcome.
  const auto& failed = std::get<Failed>(*loader->claude.outcome);
  EXPECT_TRUE(failed.from_status_line);
  // The line end written to the file is not part of the text.
  EXPECT_EQ(failed.text, "/h/.claude/settings.json: expected value at line 1 column 1");
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->rfind("Claude started without the Tarnwick status line", 0), 0u);
  EXPECT_TRUE(notice->ends_with(failed.text));

  // The same failure again (a refresh) raises no second notice.
  loader->request_refresh();
  bool second_notice = false;
  // That nothing arrives can only be shown by waiting, so this loop always takes the full three
  // seconds.
  for (const auto until = steady_clock::now() + seconds(3); steady_clock::now() < until;) {
    second_notice = second_notice || quota_loader::take_outcomes(*loader).has_value();
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_FALSE(second_notice);

  // Removing the file goes back to the quota file.
  fs::remove(sources.claude_error);
  loader->request_refresh();
  ASSERT_TRUE(eventually([&] {
    (void)quota_loader::take_outcomes(*loader);
    return std::holds_alternative<ProviderQuota>(*loader->claude.outcome);
  }));
  // A successful read also clears the remembered error.
  EXPECT_FALSE(loader->claude.last_error);
}

TEST_F(QuotaReader, ReadsWithoutFilesAndBrokenFiles) {
  EXPECT_EQ(quota_loader::read_claude(sources), quota_loader::Outcome(NoData{}));
  EXPECT_EQ(quota_loader::read_codex(sources), quota_loader::Outcome(NoData{}));
  write(sources.claude_quota, "{broken");
  auto broken = quota_loader::read_claude(sources);
  ASSERT_TRUE(std::holds_alternative<Failed>(broken));
  EXPECT_EQ(std::get<Failed>(broken).text.rfind(sources.claude_quota.string() + ": ", 0), 0u);
  EXPECT_FALSE(std::get<Failed>(broken).from_status_line);
  // The broken quota file is still in place, so this also shows that the error file takes
  // precedence.
  write(sources.claude_error, "");
  EXPECT_EQ(quota_loader::read_claude(sources), quota_loader::Outcome(Failed{"", true}));
}

TEST(QuotaOutcomes, EachFailureIsLoggedOnceUntilASuccess) {
  // Made without `spawn`, so no thread runs and the test itself sends what the reader would.
  quota_loader::QuotaLoader loader;
  loader.outcomes = platform::channel::make_channel<std::pair<Provider, quota_loader::Outcome>>();
  loader.outcomes->send({Provider::Codex, Failed{"x", false}});
  (void)quota_loader::take_outcomes(loader);
  EXPECT_EQ(loader.codex.last_error, "x");
  // Finding no data is not a failure, so it clears the remembered error as well.
  loader.outcomes->send({Provider::Codex, NoData{}});
  (void)quota_loader::take_outcomes(loader);
  EXPECT_FALSE(loader.codex.last_error);
  // Two status-line failures in one frame: the last one is the notice.
  loader.outcomes->send({Provider::Claude, Failed{"first", true}});
  loader.outcomes->send({Provider::Claude, Failed{"second", true}});
  auto notice = quota_loader::take_outcomes(loader);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->ends_with("second"));
  // Claude's failures must leave the Codex slot alone.
  EXPECT_FALSE(loader.codex.outcome && std::holds_alternative<Failed>(*loader.codex.outcome));
}

}  // namespace
}  // namespace tarnwick::quota_bar
