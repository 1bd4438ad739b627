// The usage loader with stand-in jobs, the window's numbers and texts, and
// the window drawn in headless frames, alone and opened from the workspace.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "drawn_text.hpp"
#include "imgui_headless.hpp"
#include "workspace_fixture.hpp"
#include <platform/lang.hpp>
#include <tarnwick_app/shell/theme.hpp>
#include <tarnwick_app/usage/usage_loader.hpp>
#include <tarnwick_app/usage/usage_window.hpp>
#include <tarnwick_app/workspace/usage.hpp>

namespace tarnwick::usage_window {
namespace {

namespace fs = std::filesystem;
namespace ul = usage_loader;
using namespace std::chrono;
using tarnwick_core::usage::event::Source;
using tarnwick_core::usage::event::Time;
using tarnwick_core::usage::event::UsageEvent;

// Runs the test on the caller's own thread, so a predicate may itself call poll() and drive the
// loader. The predicate is tried before the clock is read, so it runs at least once even with a
// limit of zero. A timeout comes back as false, which callers turn into a failure with
// ASSERT_TRUE.
template <typename F>
bool eventually(F done, seconds limit = seconds(30)) {
  const auto deadline = steady_clock::now() + limit;
  while (!done()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

/// A gate the stand-in jobs wait at until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  int opened = 0;
  // Blocks until the gate has been opened at least n times. The count never goes down, so a job
  // that arrives after the opening passes at once and no wake-up can be missed.
  void wait(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return opened >= n; });
  }
  void open() {
    {
      std::lock_guard l(m);
      ++opened;
    }
    // Waiters may be waiting for different counts, so all are woken and each checks its own.
    // Waking just one could pick a job whose turn has not come and leave the right one asleep.
    cv.notify_all();
  }
};

Date date(int y, unsigned m, unsigned d) { return sys_days(year(y) / month(m) / day(d)); }

TEST(UsageTexts, NumbersAndLabels) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  // A trailing ".0" is dropped, and the unit is chosen after rounding: 999,999 would read 1000K,
  // so it becomes 1M. 3.25 billion goes up to 3.3B, where plain printf rounding of that exact half
  // would give 3.2. Above B there is no larger unit, so the number just grows.
  const std::pair<std::uint64_t, const char*> tokens[] = {{0, "0"},           {999, "999"},        {1000, "1K"},
                                                          {1500, "1.5K"},     {2000, "2K"},        {12345, "12.3K"},
                                                          {999'999, "1M"},    {3'250'000'000, "3.3B"},
                                                          {1'234'567'890'123, "1234.6B"}};
  for (auto [n, text] : tokens) EXPECT_EQ(format_tokens(n), text) << n;
  // The week runs from its Monday to six days later, here across New Year, and the year shown is
  // that of the last day.
  EXPECT_EQ(week_range(date(2025, 12, 29)), "29 Dec \u2013 4 Jan 2026");
  // The argument is in milliseconds and is cut, not rounded: one millisecond short of an hour is
  // still 59 min. From an hour on, minutes take two digits: 7,500,000 ms is 125 minutes, hence 2 h
  // 05 min.
  EXPECT_EQ(agent_time(3'599'999), "59 min");
  EXPECT_EQ(agent_time(3'600'000), "1 h 00 min");
  EXPECT_EQ(agent_time(7'500'000), "2 h 05 min");
  // The block that starts at hour 21 ends three hours later, and its end wraps to 00:00 instead of
  // reading 24:00.
  EXPECT_EQ(peak_text(std::pair{21u, 1u}), "21:00\u201300:00");
  EXPECT_EQ(peak_text(std::nullopt), "no data");
  EXPECT_EQ(top_day_text(date(2025, 2, 3)), "Mon 3 Feb");
  EXPECT_EQ(skipped_label(1), "\u26a0 1 file skipped");
  EXPECT_EQ(skipped_label(21), "\u26a0 21 files skipped");
  std::vector<std::pair<fs::path, std::string>> skipped;
  // One entry more than the tooltip lists: twenty lines of files and the closing "and 1 more" make
  // 21 lines, which are parted by twenty line breaks.
  for (int i = 0; i < 21; ++i) skipped.emplace_back("/t/" + std::to_string(i), "Permission denied");
  const std::string tip = skipped_tooltip(skipped);
  EXPECT_EQ(std::count(tip.begin(), tip.end(), '\n'), 20);
  EXPECT_TRUE(tip.ends_with("\n\u2026 and 1 more"));
  EXPECT_EQ(source_split(1, 0), "100% / 0%");
  EXPECT_EQ(source_split(2, 1), "67% / 33%");
  // Half a percent rounds up to 1%, and the other side is what is left of 100. Rounding both sides
  // alone would give 1% and 100%.
  EXPECT_EQ(source_split(1, 199), "1% / 99%");
  // With nothing on either side there is no total to divide by, so a dash stands in for the
  // shares.
  EXPECT_EQ(source_split(0, 0), "-");
  EXPECT_EQ(prs_title(100, 134), "Merged PRs (100 of 134)");
  EXPECT_EQ(prs_title(12, 12), "Merged PRs (12)");
  EXPECT_EQ(prs_title(0, 0), "Merged PRs (0)");
  // The top of a chart's scale goes up to the next round number, 1.5 million to 2 million and 7 to
  // 10. A value that is already round stays as it is, and zero stays zero.
  EXPECT_DOUBLE_EQ(scale_top(1'500'000), 2'000'000);
  EXPECT_DOUBLE_EQ(scale_top(1'000'000), 1'000'000);
  EXPECT_DOUBLE_EQ(scale_top(7), 10);
  EXPECT_DOUBLE_EQ(scale_top(0), 0);
  platform::lang::OverrideGuard es(platform::lang::Lang::Es);
  EXPECT_EQ(week_range(date(2025, 12, 29)), "29 dic \u2013 4 ene 2026");
  EXPECT_EQ(top_day_text(date(2025, 2, 3)), "lun 3 feb");
}

TEST(UsageTexts, CostSums) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  Prices prices;
  // Prices are per million tokens. The dated model name below still finds this entry, although the
  // key has a vendor prefix, a dot in the version and no date.
  prices.openrouter["anthropic/claude-sonnet-4.5"] = {3.0, 3.75, 0.3, 15.0};
  prices.openrouter["openai/gpt-5"] = {1.25, std::nullopt, std::nullopt, 10.0};
  std::map<std::string, Tokens> models = {{"claude-sonnet-4-5-20250929", {1'000'000, 0, 0, 100'000}},
                                          {"gpt-5", {0, 0, 5, 0}},
                                          {"idle", {0, 0, 0, 0}}};
  CostSum sum = sum_costs(&prices, models);
  EXPECT_TRUE(sum.priced);
  // One million tokens at 3.0 plus 100,000 at 15.0 per million: 3.0 + 1.5 = 4.5.
  EXPECT_DOUBLE_EQ(sum.total, 4.5);
  // The tokens of gpt-5 are all of a kind whose price is nullopt, so the model is named as
  // unpriced instead of being counted as free. The idle model has no price either, but with no
  // tokens it is not reported.
  EXPECT_EQ(sum.unpriced, std::vector<std::string>{"gpt-5"});
  EXPECT_EQ(sum.display(), "$4.50 partial");
  // Without a price table the used models make it "no price"; without models there is nothing to
  // price, so it is "no data".
  EXPECT_EQ(sum_costs(nullptr, models).display(), "no price");
  EXPECT_EQ(sum_costs(nullptr, {}).display(), "no data");
  EXPECT_EQ(CostSum::tooltip({"b", "a"}),
            "API-equivalent cost (OpenRouter)\nNo price (not counted): b, a\nOpenRouter has a single cache write price (5 "
            "min); the Claude cost can be understated");
  // The tooltip of a single sum keeps the order it is given, as "b, a" above shows. Over several
  // sums the names are merged, sorted and listed once: {z, a} and {a, m} give a, m, z.
  const CostSum sums[] = {CostSum{{"z", "a"}, 0, false}, CostSum{{"a", "m"}, 0, false}};
  EXPECT_NE(sums_tooltip(sums).find("No price (not counted): a, m, z\n"), std::string::npos);
}

TEST(UsageTexts, PaletteAndProjectRows) {
  tw_test::HeadlessImGui imgui;
  theme::set(theme::UiTheme::Solar);
  const theme::ThemeColors& c = theme::current();
  std::map<std::string, Tokens> models;
  for (int i = 0; i < 7; ++i) models["m" + std::to_string(i)] = Tokens{std::uint64_t(100 - i), 0, 0, 0};
  models["tie"] = Tokens{99, 0, 0, 0};  // equal to m1: ranked by name, after it
  models["zero"] = Tokens{};
  // Nine models go in and eight come out, because the one with no tokens is left out. Colours go
  // by rank, not by name: the order is m0, m1, tie, m2 and so on, so index 3 is m2 and index 6 is
  // m5.
  auto palette = model_palette(models);
  ASSERT_EQ(palette.size(), 8u);
  EXPECT_EQ(palette[0], (std::pair<std::string, ImU32>{"m0", c.accent.u32()}));
  EXPECT_EQ(palette[1].first, "m1");
  EXPECT_EQ(palette[2], (std::pair<std::string, ImU32>{"tie", c.text_muted.u32()}));
  EXPECT_EQ(palette[3].second, c.accent.times(0.5f).u32());
  EXPECT_EQ(palette[6].second, c.text_faint.u32());

  std::vector<tarnwick_core::model::Project> projects(3);
  projects[0].id = "a";
  projects[0].name = "Alpha";
  projects[0].color = tarnwick_core::project_color::ProjectColor::Blue;
  projects[1].id = "b";
  projects[1].name = "Beta";
  projects[2].id = "c";
  projects[2].name = "Idle";
  agg::ByProject by;
  by.by_project["a"].breakdown.total = Tokens{5, 0, 0, 0};
  by.by_project["b"].breakdown.total = Tokens{5, 0, 0, 0};
  by.others.breakdown.total = Tokens{50, 0, 0, 0};
  // Idle has no usage and gets no row. The row for everything else stays last even though its 50
  // tokens outweigh the 5 of each project.
  auto rows = project_rows(projects, by, "Others");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(*rows[0].name, "Alpha");
  EXPECT_EQ(*rows[1].name, "Beta");
  EXPECT_EQ(*rows[2].name, "Others");
  EXPECT_EQ(rows[0].colour, IM_COL32(96, 165, 250, 255));
  // The same blue project turns grey here: the colour is worked out from the theme in force when
  // the rows are built, so rows kept from before a theme change hold the old colours.
  theme::set(theme::UiTheme::Mono);
  EXPECT_EQ(project_rows(projects, by, "Others")[0].colour, IM_COL32(66, 66, 66, 255));
  // theme::set is not undone at the end of a scope, so without this line later tests in the same
  // process would start in Mono.
  theme::set(theme::UiTheme::Solar);
}

TEST(UsageLoaderJobs, OneScanAtATimeAndWeeksMatchedByMonday) {
  // The gates and the counter are declared before the loader because its jobs hold references to
  // them. Locals are destroyed in reverse order, so they outlive the loader.
  Gate scan_gate;
  Gate prs_gate;
  std::atomic<int> scans{0};
  ul::Jobs jobs{
      .scan =
          [&](const tarnwick_core::usage::scan::Progress& progress) -> ul::ScanOutcome {
            ++scans;
            // All progress is reported before the job stops at the gate, so the test can see done
            // reach 3 while the scan is still running.
            for (std::uint64_t i = 0; i <= 3; ++i) progress(i, 3);
            scan_gate.wait(1);
            tarnwick_core::usage::scan::ScanResult r;
            r.files.resize(2);
            r.skipped.emplace_back("/x", "gone");
            return r;
          },
      .prices = [](const fs::path& file) -> ul::PricesOutcome { return std::unexpected("no list for " + file.string()); },
      .prs =
          [&](tarnwick_core::usage::prs::Bound from, tarnwick_core::usage::prs::Bound) {
            // Each fetch waits for its own turn: A, then B, then A again.
            static std::atomic<int> calls{0};
            const int mine = ++calls;
            prs_gate.wait(mine);
            tarnwick_core::usage::prs::PrsWeek week;
            // The total carries the start of the requested week, so the answer itself tells which
            // week it belongs to.
            week.total = std::uint64_t(from.at.time_since_epoch().count());
            return std::expected<tarnwick_core::usage::prs::PrsWeek, tarnwick_core::usage::prs::PrsError>(week);
          },
  };
  ul::UsageLoader loader("/state", jobs);
  loader.request_scan();
  loader.request_scan();  // opened twice while the scan runs: one scan
  ASSERT_TRUE(loader.scan);
  EXPECT_TRUE(loader.busy());
  // The loader's public fields are brought up to date by poll(), so each wait has to call it again
  // and again instead of just watching the fields.
  ASSERT_TRUE(eventually([&] {
    loader.poll();
    return loader.scan && loader.scan->done == 3;
  }));
  EXPECT_EQ(loader.scan->total, 3u);
  scan_gate.open();
  ASSERT_TRUE(eventually([&] {
    loader.poll();
    return !loader.scan;
  }));
  EXPECT_EQ(scans.load(), 1);
  EXPECT_EQ(loader.generation, 1u);
  EXPECT_EQ(loader.files.size(), 2u);
  EXPECT_EQ(loader.skipped.size(), 1u);

  loader.load_prices_once();
  loader.load_prices_once();
  ASSERT_TRUE(eventually([&] {
    loader.poll();
    return loader.prices.has_value();
  }));
  // The path shows that the price file is placed in the state folder given to the loader, and that
  // the job's error text comes out as the string side of the status.
  EXPECT_EQ(std::get<std::string>(loader.prices_status()), "no list for /state/precios.json");

  const Date a = date(2025, 1, 6), b = date(2025, 1, 13);
  loader.request_prs(a);
  loader.request_prs(b);
  loader.request_prs(a);
  EXPECT_FALSE(loader.prs);
  // The second request for A is not folded into the first: all three fetches stay pending until
  // poll() collects them.
  EXPECT_EQ(loader.prs_tasks.size(), 3u);
  for (int i = 0; i < 3; ++i) prs_gate.open();
  ASSERT_TRUE(eventually([&] {
    loader.poll();
    return loader.prs_tasks.empty();
  }));
  ASSERT_TRUE(loader.prs && *loader.prs);
  // B's answer was dropped: what stands is an answer for A.
  const auto [start, offset] = tarnwick_core::usage::aggregate::LocalZone().start_of(a);
  EXPECT_EQ((*loader.prs)->total, std::uint64_t(start.time_since_epoch().count()));
  EXPECT_FALSE(loader.busy());
}

TEST(UsageLoaderJobs, AFailedScanKeepsTheEarlierFiles) {
  std::atomic<int> calls{0};
  // The real jobs only fill the slots this test does not use: prices and pull requests are never
  // requested, so just the replaced scan runs.
  ul::Jobs jobs = ul::Jobs::real();
  jobs.scan = [&](const tarnwick_core::usage::scan::Progress&) -> ul::ScanOutcome {
    if (++calls == 2) return std::unexpected(std::string("could not write the usage cache /c: No space left on device"));
    tarnwick_core::usage::scan::ScanResult r;
    // The third scan succeeds with no files at all, which must empty the list, while the failed
    // second one must leave it alone.
    r.files.resize(calls == 1 ? 1 : 0);
    return r;
  };
  ul::UsageLoader loader("/state", jobs);
  auto run = [&] {
    loader.request_scan();
    return eventually([&] {
      loader.poll();
      return !loader.scan;
    });
  };
  ASSERT_TRUE(run());
  ASSERT_TRUE(run());
  EXPECT_EQ(loader.files.size(), 1u);
  // The generation counts successful scans only. A failure leaves it at 1, so a cache built for
  // that generation still matches the files that were kept.
  EXPECT_EQ(loader.generation, 1u);
  EXPECT_EQ(loader.scan_error, "could not write the usage cache /c: No space left on device");
  ASSERT_TRUE(run());
  EXPECT_TRUE(loader.files.empty());
  EXPECT_EQ(loader.generation, 2u);
  EXPECT_FALSE(loader.scan_error);
}

FileUsage file_with(std::vector<UsageEvent> events, std::string project) {
  FileUsage f;
  f.events = std::move(events);
  f.project = std::move(project);
  f.session_id = "s";
  return f;
}

class UsageWindowFrames : public ::testing::Test {
 protected:
  tw_test::HeadlessImGui imgui;
  UsageWindow window;
  UsageView view;
  UsageOutcome outcome;
  std::vector<FileUsage> files;

  // Draws one frame with the window inside a modal popup, opening the popup again if it has
  // closed, and keeps what show() returned so that a test can read it after the frame.
  void frame(bool close = false) {
    imgui.frame(0.016f, [&] {
      if (!ImGui::IsPopupOpen("usage")) ImGui::OpenPopup("usage");
      if (ImGui::BeginPopupModal("usage", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        outcome = window.show(view, close);
        ImGui::EndPopup();
      }
    });
  }
};

TEST_F(UsageWindowFrames, CacheFollowsGenerationAndWeekAndNavigationStopsAtTheCurrentWeek) {
  const Date monday = date(2025, 1, 6);
  // Noon UTC on the Monday falls inside the same Monday-to-Sunday week in every time zone, so the
  // sums do not depend on where the test runs.
  const std::uint64_t noon = std::uint64_t(duration_cast<seconds>((sys_days(monday) + hours(12)).time_since_epoch()).count());
  files = {file_with({UsageEvent{Time{noon, 0}, Source::Claude, "claude-sonnet-4-5", 10, 0, 0, 5, "m1"}}, "/work/p")};
  view.files = files;
  view.generation = 1;
  view.prices_note = "loading OpenRouter prices…";
  view.prices_loading = true;
  window.open_on(monday + days(2), {}, "/wt");
  EXPECT_EQ(window.week, monday);
  frame();
  ASSERT_TRUE(window.cache);
  EXPECT_EQ(window.cache->report.breakdown.total.total(), 15u);
  EXPECT_EQ(window.cache->totals.all.total.total(), 15u);
  const Cache* built = &*window.cache;
  frame();
  EXPECT_EQ(&*window.cache, built);
  EXPECT_EQ(window.cache->generation, 1u);

  EXPECT_EQ(window.apply({Header::Kind::Shift, +1}, false).kind, UsageOutcome::Kind::Nothing);
  auto back = window.apply({Header::Kind::Shift, -1}, true);  // a shift wins over a close in the same frame
  EXPECT_EQ(back.kind, UsageOutcome::Kind::WeekChanged);
  EXPECT_EQ(back.week, monday - days(7));
  EXPECT_TRUE(window.open);
  frame();
  EXPECT_EQ(window.cache->week, monday - days(7));
  // The report covers the chosen week alone, so it is empty one week back, while the totals span
  // all weeks and keep their 15 tokens.
  EXPECT_EQ(window.cache->report.breakdown.total.total(), 0u);
  EXPECT_EQ(window.cache->totals.all.total.total(), 15u);
  // From one week back, five weeks forward would pass the current week, so the shift is cut off
  // there.
  EXPECT_EQ(window.apply({Header::Kind::Shift, +5}, false).week, monday);

  frame(true);
  EXPECT_EQ(outcome.kind, UsageOutcome::Kind::Closed);
  EXPECT_FALSE(window.open);
  // Reopened in a later week: a fresh record on the current week.
  window.open_on(monday + days(9), {}, "/wt");
  EXPECT_EQ(window.week, monday + days(7));
  EXPECT_EQ(window.current_week, monday + days(7));
  EXPECT_FALSE(window.cache);
}

TEST_F(UsageWindowFrames, DrawsEveryStateWithoutFailing) {
  platform::lang::OverrideGuard en(platform::lang::Lang::En);
  const Date monday = agg::monday_of(agg::LocalZone().today());
  const auto at = [&](int d, int h) {
    return Time{std::uint64_t(duration_cast<seconds>((sys_days(monday) + days(d) + hours(h)).time_since_epoch()).count()), 0};
  };
  files = {file_with({UsageEvent{at(0, 9), Source::Claude, "claude-sonnet-4-5", 1000, 200, 3000, 500, "m1"},
                      UsageEvent{at(2, 23), Source::Claude, "claude-opus-4-1", 10, 0, 0, 5, "m2"}},
                     "/work/p"),
           file_with({UsageEvent{at(3, 0), Source::Codex, "gpt-5-codex", 100, 0, 50, 10, std::nullopt}}, "/elsewhere")};
  files[1].source = Source::Codex;
  view.files = files;
  view.generation = 1;
  std::vector<std::pair<fs::path, std::string>> skipped = {{"/x.jsonl", "Permission denied"}};
  view.skipped = skipped;
  view.progress = std::pair<std::uint64_t, std::uint64_t>{3, 10};
  view.error = "could not write the usage cache /c: disk full";
  view.prices_note = "curl failed";
  // Three states in one value: an empty optional means still loading, then a week or an error
  // text. The view holds a pointer to it, so assigning to it below changes the next frame.
  std::optional<ul::PrsOutcome> prs;
  view.prs = &prs;
  std::vector<tarnwick_core::model::Project> projects(1);
  projects[0].id = "p";
  projects[0].name = "work";
  projects[0].path = "/work/p";
  window.open_on(monday, projects, "/wt");
  ImGui::GetIO().DisplaySize = ImVec2(1280, 4000);  // the whole window, its tables below the fold too
  const auto shows = [](std::initializer_list<const char*> texts) {
    for (const char* text : texts) EXPECT_TRUE(tw_test::drew(text)) << text << " in:\n" << tw_test::drawn_text();
  };
  // An auto-sized ImGui popup needs a frame to measure its content before it is laid out properly,
  // so several are drawn before the texts are checked.
  for (int i = 0; i < 3; ++i) frame();  // loading pull requests, no prices
  // A failed price load says what is missing and how to get it, its error
  // only under the pointer.
  EXPECT_FALSE(tw_test::drew("curl failed")) << tw_test::drawn_text();
  shows({"could not write the usage cache /c: disk full", "1 file skipped", "the OpenRouter price list could not be loaded",
         "Check the internet connection", "3 / 10 files",
         "claude-sonnet-4-5", "gpt-5-codex", "work"});
  Prices table;
  table.openrouter["anthropic/claude-sonnet-4.5"] = {3.0, 3.75, 0.3, 15.0};
  table.user["gpt-5-codex"] = {1.0, 0.0, 0.1, 8.0};
  view.prices = &table;
  tarnwick_core::usage::prs::PrsWeek week;
  week.total = 3;
  week.prs.push_back({"Fix the scan", "https://github.com/o/r/pull/1", "o/r", {}, 10, 2, 3});
  prs = week;
  for (int i = 0; i < 3; ++i) frame();
  shows({"Fix the scan", "o/r"});
  EXPECT_FALSE(tw_test::drew("Prices: curl failed")) << "the prices came";
  prs = std::unexpected(std::string("gh failed: not signed in"));
  view.files = {};
  // The cache is keyed by generation and week, so without this step the window would go on showing
  // the sums of the files just removed.
  ++view.generation;
  for (int i = 0; i < 3; ++i) frame();
  shows({"gh failed: not signed in", "no data"});
  EXPECT_FALSE(tw_test::drew("claude-sonnet-4-5")) << "no file is left to count";
  EXPECT_TRUE(window.open);
  EXPECT_EQ(window.cache->totals.all.total.total(), 0u);
}

/// Opened from the workspace: the command, a scan of a real HOME, and the
/// quota bar over the main area.
/// Its variables are set before the window's threads start and taken away
/// after they end: a thread reading the environment while it grows can read
/// freed memory.
class UsageInWorkspace : public tarnwick::app::frame_test::WorkspaceFrame {
 protected:
  void SetUp() override {
    setenv("XDG_CACHE_HOME", (tmp_.path() / "cache").c_str(), 1);
    // A loopback port where nothing is expected to listen makes the download fail quickly and
    // without a network, so the error path is the one tested.
    setenv("TARNWICK_PRICES_URL", "https://127.0.0.1:1/api/v1/models", 1);
    WorkspaceFrame::SetUp();
  }
  void TearDown() override {
    WorkspaceFrame::TearDown();
    unsetenv("XDG_CACHE_HOME");
    unsetenv("TARNWICK_PRICES_URL");
  }
};

TEST_F(UsageInWorkspace, OpensScansAndClosesWithEscape) {
  const fs::path home = tmp_.path() / "home";
  const std::string line =
      R"({"type":"assistant","sessionId":"s","cwd":")" + tmp_.path().string() +
      R"(","timestamp":"2025-01-07T10:00:00Z","message":{"id":"m","model":"claude-sonnet-4-5","usage":{"input_tokens":5,"output_tokens":7}}})" "\n";
  fs::create_directories(home / ".claude/projects/p");
  // The unnamed stream is closed at the end of this statement, so the whole line is on disk before
  // the scan starts.
  std::ofstream(home / ".claude/projects/p/s.jsonl") << line;
  auto* usage = ws_->usage_feature();
  ASSERT_TRUE(usage);
  EXPECT_TRUE(ws_->open_usage());
  EXPECT_TRUE(ws_->any_window_open());
  EXPECT_FALSE(ws_->open_usage());  // already open
  // Waits for all three jobs, whatever their result: prices and prs are also set when a load
  // failed, so this does not need the network.
  ASSERT_TRUE(until([&] { return usage->loader.generation == 1 && usage->loader.prices && usage->loader.prs; }));
  EXPECT_EQ(usage->loader.files.size(), 1u);
  EXPECT_TRUE(fs::exists(tmp_.path() / "cache/tarnwick/consumo-v1.json"));
  ASSERT_TRUE(std::holds_alternative<std::string>(*usage->loader.prices));
  // rfind with position 0 only tests the beginning. The rest of the text is curl's own reason,
  // which can differ between machines.
  EXPECT_EQ(std::get<std::string>(*usage->loader.prices).rfind("curl https://127.0.0.1:1/api/v1/models failed (", 0), 0u);
  press_escape();
  frame();
  EXPECT_FALSE(usage->window.open);
}

}  // namespace
}  // namespace tarnwick::usage_window
