// The usage window and the quota bar in the real window (under xvfb-run):
// a HOME with Claude Code transcripts and Codex rollouts of this week, a
// fresh model list beside the usage cache, a stand-in gh on PATH, and the
// status-line script run from a session's settings file with sh -c as
// Claude Code runs it. Screenshots go into <build>/screenshots/.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <tarnwick_app/shell/app.hpp>
#include <tarnwick_app/workspace/usage.hpp>
#include <tarnwick_app/workspace/workspace.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/agent_state/hook_settings.hpp>
#include <tarnwick_core/store/store.hpp>
#include <tarnwick_core/usage/aggregate.hpp>

#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace tarnwick::app {
namespace {

namespace fs = std::filesystem;
namespace agg = tarnwick_core::usage::aggregate;
using namespace std::chrono;

// Replaces a file that is already there and creates the missing folders above it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Splits the time at UTC midnight into a date and a time of day. The milliseconds are a fixed
// .000, so 13:02 becomes T13:02:00.000Z.
std::string stamp(sys_seconds t) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{t - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.000Z", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                     tod.hours().count(), tod.minutes().count(), tod.seconds().count());
}

class UsageWindowGl : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes googletest skip the test body, so a missing display is reported
    // as a failure and run is not reached.
    if (std::getenv("DISPLAY") == nullptr) GTEST_FAIL() << "needs a display (run under xvfb-run)";
    const fs::path h = home_.path();
    // The folders all lie in the temporary home. Its bin comes first on PATH, so the gh written
    // there is found before an installed one. The price address is a local port where no list is
    // expected, which leaves the cached file as the source of prices.
    const std::vector<std::pair<std::string, std::string>> vars = {
        {"HOME", h.string()},
        {"XDG_DATA_HOME", (h / "data").string()},
        {"XDG_STATE_HOME", (h / "logs").string()},
        {"XDG_CACHE_HOME", (h / "cache").string()},
        {"TARNWICK_HOME", (h / "tarnwick").string()},
        {"TMUX_TMPDIR", h.string()},
        {"TZ", "UTC"},
        {"PATH", (h / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        {"TARNWICK_PRICES_URL", "https://127.0.0.1:1/api/v1/models"}};
    env_.set(vars);
    // The C library has to be told that TZ changed. This comes before write_world, which asks for
    // the local date.
    tzset();
    write_world();
  }
  void TearDown() override {
    tzset();
  }

  // Two projects with a week of Claude Code and Codex work, the quota files and gh.
  void write_world() {
    const fs::path h = home_.path();
    tarnwick_core::store::Store store;
    store.path = h / "tarnwick" / "state.json";
    fs::create_directories(store.path.parent_path());
    for (auto [id, name] : {std::pair{"p1", "bakery"}, std::pair{"p2", "ledger"}}) {
      tarnwick_core::model::Project p;
      p.id = id;
      p.name = name;
      // The same folders are the cwd of the transcripts below, which ties their usage to these
      // projects.
      p.path = h / "code" / name;
      fs::create_directories(p.path);
      store.state.projects.push_back(p);
    }
    store.state.settings.app_mode = tarnwick_core::settings::AppMode::Development;
    ASSERT_TRUE(store.write_state(false));

    const agg::Date monday = agg::monday_of(agg::LocalZone().today());
    // The local Monday is taken as midnight UTC, which is right only because TZ is UTC. For
    // example, at(1, 15) is Tuesday 15:00.
    const auto at = [&](int d, int hour, int minute = 0) { return sys_seconds(sys_days(monday) + days(d) + hours(hour) + minutes(minute)); };
    const std::string models[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5-20251001"};
    // Counts on across days and projects, so each of the 100 assistant lines has its own request
    // and message id.
    int n = 0;
    for (int d = 0; d < 5; ++d) {
      for (const char* project : {"bakery", "ledger"}) {
        std::string text;
        const std::string cwd = (h / "code" / project).string();
        const std::string session = fmt::format("s-{}-{}", project, d);
        // The work grows through the week, from 6 turns per project on Monday to 14 on Friday.
        for (int k = 0; k < 6 + d * 2; ++k) {
          // Hours fall between 8 and 19 and jump about: on Monday the first three turns are at 8,
          // 15 and 10, so the lines of a transcript are not in time order.
          const int hour = 8 + (k * 7 + d) % 12;
          const std::string model = models[(k + d) % 3];
          // For d = 2 and k = 3 this is a haiku turn at 19:03 with 511 input, 2600 cache write,
          // 32000 cache read and 1070 output tokens. The line after it, one minute later, gives
          // the turn 81000 ms.
          text += fmt::format(
              R"({{"type":"assistant","sessionId":"{}","cwd":"{}","timestamp":"{}","requestId":"r{}","message":{{"id":"msg_{}","model":"{}","usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"output_tokens":{}}}}}}})" "\n",
              session, cwd, stamp(at(d, hour, k)), n, n, model, 400 + 37 * k, 2000 + 300 * d, 20000 + 4000 * k, 800 + 90 * k);
          text += fmt::format(R"({{"type":"system","subtype":"turn_duration","durationMs":{},"timestamp":"{}"}})" "\n",
                              60000 + 7000 * k, stamp(at(d, hour, k + 1)));
          ++n;
        }
        put(h / ".claude/projects" / ("-code-" + std::string(project)) / (session + ".jsonl"), text);
      }
      // The model is named only in the turn_context line, so it has to come before the token
      // counts. Each rollout has ledger as its cwd, so bakery gets no Codex work.
      std::string rollout = fmt::format(R"({{"timestamp":"{}","type":"session_meta","payload":{{"id":"c-{}","cwd":"{}"}}}})" "\n",
                                        stamp(at(d, 13)), d, (h / "code/ledger").string()) +
                            fmt::format(R"({{"timestamp":"{}","type":"turn_context","payload":{{"cwd":"{}","model":"gpt-5-codex"}}}})" "\n",
                                        stamp(at(d, 13)), (h / "code/ledger").string());
      // The token counts are running totals: the session used 120000 input tokens, the last value,
      // and not the 300000 that adding the four lines would give. The limits are windows of 5
      // hours and 7 days, and their resets are taken from the real clock so that they still lie
      // ahead when the window is drawn.
      for (int k = 1; k <= 4; ++k)
        rollout += fmt::format(
            R"({{"timestamp":"{}","type":"event_msg","payload":{{"type":"token_count","info":{{"total_token_usage":{{"input_tokens":{},"cached_input_tokens":{},"output_tokens":{}}}}},"rate_limits":{{"primary":{{"used_percent":{},"window_minutes":300,"resets_at":{}}},"secondary":{{"used_percent":{},"window_minutes":10080,"resets_at":{}}}}}}}}})" "\n",
            stamp(at(d, 13, k)), 30000 * k, 12000 * k, 1500 * k, 20 + 5 * k,
            duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 7200, 31,
            duration_cast<seconds>(system_clock::now().time_since_epoch()).count() + 3 * 86400);
      put(h / ".codex/sessions/2026/01" / fmt::format("rollout-{}.jsonl", d), rollout);
    }
    // A fresh model list beside the usage cache: no network is asked.
    put(h / "cache/tarnwick/precios-openrouter.json",
        R"({"data":[{"id":"anthropic/claude-sonnet-4.5","pricing":{"prompt":"0.000003","completion":"0.000015","input_cache_read":"0.0000003","input_cache_write":"0.00000375"}},)"
        R"({"id":"anthropic/claude-opus-4.1","pricing":{"prompt":"0.000015","completion":"0.000075","input_cache_read":"0.0000015","input_cache_write":"0.00001875"}},)"
        R"({"id":"openai/gpt-5-codex","pricing":{"prompt":"0.00000125","completion":"0.00001","input_cache_read":"0.000000125"}}]})");
    // Prices the haiku model, the one model in the transcripts that the list above does not have.
    put(h / "tarnwick/precios.json", R"({"claude-haiku-4-5-20251001":{"input":1,"cache_write":1.25,"cache_read":0.1,"output":5}})");
    // gh answers with this week's merged pull requests.
    put(h / "gh-answer.json",
        R"({"data":{"search":{"issueCount":2,"nodes":[)"
        R"({"title":"Opening hours on the front page","url":"https://github.com/me/bakery/pull/12","mergedAt":")" + stamp(at(1, 15)) +
        R"(","additions":120,"deletions":14,"changedFiles":4,"repository":{"nameWithOwner":"me/bakery"}},)"
        R"({"title":"Ledger export to CSV","url":"https://github.com/me/ledger/pull/3","mergedAt":")" + stamp(at(3, 11)) +
        R"(","additions":342,"deletions":51,"changedFiles":9,"repository":{"nameWithOwner":"me/ledger"}}]}}})");
    // The script ignores its arguments, so each call gets the same two pull requests, whichever
    // week is asked for.
    put(h / "bin/gh", "#!/bin/sh\ncat '" + (h / "gh-answer.json").string() + "'\n");
    // put writes a plain file; without the execute bit it could not be started as a command.
    fs::permissions(h / "bin/gh", fs::perms(0755));
    // The user's own status line, which the session's wrapper keeps running.
    put(h / ".claude/settings.json", R"({"statusLine":{"type":"command","command":"printf 'my line'"}})");
  }

  // The status-line script from the session's settings, run by sh -c with
  // the input Claude Code passes.
  void run_status_line() {
    namespace as = tarnwick_core::agent_state;
    const fs::path state = home_.path() / "tarnwick";
    // The last field of StatusInput is the home whose .claude/settings.json holds the user's own
    // status line; the command written here has to keep its output.
    auto settings = as::ensure_hook_settings(state, "s1", std::nullopt, as::StatusInput{home_.path() / "code/bakery", home_.path()},
                                             {}, {}, {}, std::nullopt, std::nullopt);
    ASSERT_TRUE(settings) << settings.error().message;
    std::ifstream in(*settings);
    const std::string command = nlohmann::json::parse(in)["statusLine"]["command"];
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    platform::process::Command sh;
    sh.argv = {"sh", "-c", command};
    // The resets are 3 h 2 min and 4 days 5 h 1 min from now, so both windows are still open when
    // the quota bar is drawn.
    sh.stdin_data = fmt::format(
        R"({{"session_id":"s1","model":{{"id":"claude-sonnet-4-5"}},"rate_limits":{{"five_hour":{{"used_percentage":42.5,"resets_at":{}}},"seven_day":{{"used_percentage":18,"resets_at":{}}}}}}})",
        now + 3 * 3600 + 120, now + 4 * 86400 + 5 * 3600 + 60);
    sh.timeout = seconds(20);
    auto out = platform::process::run(sh);
    ASSERT_TRUE(out && out->ok());
    // Exact, with no newline, because the user's printf writes none and the wrapper must add
    // nothing of its own.
    EXPECT_EQ(out->out, "my line");
  }

  // Members are destroyed in reverse order, so env_ goes before the folder that its variables
  // point into.
  tw_test::TempHome home_;
  tw_test::ScopedEnv env_;
};

TEST_F(UsageWindowGl, TheWeekWithDataAWeekWithoutAndTheQuotaBar) {
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  // `phase` is the step of the scenario, `settled` counts the frames in which its condition held,
  // and `step` counts all frames and limits the run.
  int step = 0, phase = 0, settled = 0;
  double now = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    // The app's clock is driven from here: 8 frames of half a second, then 0.05 s each. The short
    // sleep gives background loads real time, which this clock does not.
    now += step < 8 ? 0.5 : 0.05;
    ++step;
    std::this_thread::sleep_for(milliseconds(15));
    // Returning false ends the run. Without a workspace it is given 300 frames, and the check of
    // `phase` at the end then fails.
    if (!f.workspace) return step < 300;
    Workspace& ws = *f.workspace;
    UsageFeature* u = ws.usage_feature();
    if (!u) return false;
    if (phase == 0) {
      // The quota bar once both agents were read after the status line ran.
      run_status_line();
      // Asked for after the script has run, so that the refresh can see the limits it was given.
      // The phase moves on at once, so the script runs only once.
      u->quota.request_refresh();
      ++phase;
    } else if (phase == 1) {
      // An outcome can also hold something other than a quota. In that case the phase does not
      // advance and the run ends at the frame limit.
      const bool both = u->quota.claude.outcome && u->quota.codex.outcome &&
                        std::holds_alternative<tarnwick_core::quota::ProviderQuota>(*u->quota.claude.outcome) &&
                        std::holds_alternative<tarnwick_core::quota::ProviderQuota>(*u->quota.codex.outcome);
      // The count goes up only when the condition before it holds, so the picture is taken in the
      // tenth such frame, after the new data has been drawn a few times. It is set back to 0 for
      // the next phase.
      if (both && ++settled == 10) {
        EXPECT_TRUE(save_screenshot(dir / "quota-bar.png"));
        ws.app_command_request = menu::AppCommand::ShowUsage;
        settled = 0;
        ++phase;
      }
    } else if (phase == 2) {
      const auto& l = u->loader;
      // Waits for the first load to be complete, prices and pull requests included, before the
      // window is judged.
      if (u->window.open && l.generation == 1 && l.prices && l.prs && !l.busy() && ++settled == 10) {
        EXPECT_TRUE(std::holds_alternative<usage_loader::Prices>(*l.prices));
        // The two nodes of gh-answer.json; the first test rules out a failed request before the
        // list is read.
        EXPECT_TRUE(*l.prs && (*l.prs)->prs.size() == 2);
        EXPECT_TRUE(save_screenshot(dir / "usage-week.png"));
        // "‹": the week before, which has no usage.
        auto changed = u->window.apply({usage_window::Header::Kind::Shift, -1}, false);

        // The change of week is applied directly and not through a click, so the request for its
        // pull requests has to be made here too.
        u->loader.request_prs(changed.week);
        settled = 0;
        ++phase;
      }
    } else if (phase == 3) {
      if (u->loader.prs && !u->loader.busy() && ++settled == 10) {
        EXPECT_TRUE(save_screenshot(dir / "usage-week-empty.png"));
        return false;
      }
    }
    return step < 1500;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  // The last phase ends the run without advancing, so a full pass stops at 3; a lower number tells
  // which phase was still waiting.
  EXPECT_EQ(phase, 3);
  EXPECT_TRUE(fs::exists(dir / "quota-bar.png"));
  EXPECT_TRUE(fs::exists(dir / "usage-week.png"));
  EXPECT_TRUE(fs::exists(dir / "usage-week-empty.png"));
}

TEST_F(UsageWindowGl, PricesThatFailedToLoad) {
  // SetUp has just written this file. Without it the prices must come from the address in
  // TARNWICK_PRICES_URL, which does not answer.
  fs::remove(home_.path() / "cache/tarnwick/precios-openrouter.json");
  const fs::path dir = fs::path(TW_BINARY_DIR) / "screenshots";
  fs::create_directories(dir);
  int step = 0, settled = 0;
  bool opened = false, shot = false;
  double now = 0;
  Hooks hooks;
  hooks.clock = [&] { return now; };
  hooks.after_frame = [&](FrameContext& f) {
    now += step < 8 ? 0.5 : 0.05;
    ++step;
    std::this_thread::sleep_for(milliseconds(15));
    if (!f.workspace) return step < 300;
    Workspace& ws = *f.workspace;
    UsageFeature* u = ws.usage_feature();
    if (!opened) {
      // Sent once, in the first frame with a workspace; the later frames only wait for the window
      // and its data.
      ws.app_command_request = menu::AppCommand::ShowUsage;
      opened = true;
      return true;
    }
    const auto& l = u->loader;
    if (u->window.open && l.generation == 1 && l.prices && l.prs && !l.busy() && ++settled == 10) {
      // A failed load still fills `prices`, with a text in place of the list. The wait above
      // therefore ends in this case too, and precios.json alone does not turn it into a success.
      EXPECT_TRUE(std::holds_alternative<std::string>(*l.prices));
      EXPECT_TRUE(save_screenshot(dir / "usage-prices-failed.png"));
      shot = true;
      return false;
    }
    return step < 1500;
  };
  EXPECT_EQ(run(Launch{}, hooks), 0);
  // Running out of frames also ends the loop, so this flag is what shows that the window reached
  // the failed state and was checked.
  EXPECT_TRUE(shot);
}

}  // namespace
}  // namespace tarnwick::app
