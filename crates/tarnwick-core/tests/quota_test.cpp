/*
 * Checks how rate limit windows are read for Claude and Codex. Claude's come from one captured
 * JSON file, Codex's from the last usable record among dated rollout files. Results have two
 * layers: the outer one tells an error from success, the inner one tells whether there were any
 * windows. The tests go from parsing text to reading files, then to a reader that remembers
 * earlier passes and limits how much it reads. The last test runs the installed status-line
 * script, which writes the very file the Claude reader takes in.
 */
#include <tarnwick_core/quota/claude.hpp>
#include <tarnwick_core/quota/codex.hpp>
#include <tarnwick_core/quota/statusline.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <platform/process.hpp>
#include <tarnwick_core/agent_state/agent_state.hpp>
#include <tarnwick_core/agent_state/hook_settings.hpp>

#include "usage_fixture.hpp"

namespace {

using namespace tarnwick_core::quota;
using namespace tarnwick_core::test::usage;
using namespace std::chrono;
namespace fs = std::filesystem;

TEST(QuotaClaude, ParsesSortedWindows) {
  // "plan" is no object and "odd" has no used_percentage, so neither counts as a window. The two
  // that do come back sorted, not in input order.
  auto w = claude::parse_claude(R"({"model":{"id":"x"},"rate_limits":{"seven_day":{"used_percentage":12.5,"resets_at":1760000000,"extra":1},
    "five_hour":{"used_percentage":40,"resets_at":1750000000},"plan":"max","odd":{"resets_at":1}}})");
  ASSERT_TRUE(w) << w.error().message;
  ASSERT_TRUE(*w);
  ASSERT_EQ((*w)->size(), 2u);
  EXPECT_EQ((**w)[0].name, "five_hour");
  EXPECT_DOUBLE_EQ((**w)[0].used_percent, 40.0);
  EXPECT_EQ((**w)[0].resets_at.time_since_epoch().count(), 1750000000);
  // Claude's data gives no window length, so it stays unset.
  EXPECT_FALSE((**w)[0].window);
  EXPECT_EQ((**w)[1].name, "seven_day");

  // Valid JSON without a single window is a success with nothing inside, not an error. The key
  // "used" does not stand in for used_percentage.
  for (const char* none : {R"({"x":1})", R"([1])", R"({"rate_limits":null})", R"({"rate_limits":{"a":1,"b":{"used":1}}})"}) {
    auto r = claude::parse_claude(none);
    ASSERT_TRUE(r) << none;
    EXPECT_FALSE(*r) << none;
  }
  // Once used_percentage marks an entry as a window, its reset time must be a non-negative
  // integer. A fraction, a negative number and a missing value give the same message.
  for (const char* bad : {R"({"rate_limits":{"w":{"used_percentage":1,"resets_at":1.5}}})",
                          R"({"rate_limits":{"w":{"used_percentage":1,"resets_at":-1}}})",
                          R"({"rate_limits":{"w":{"used_percentage":1}}})"}) {
    auto r = claude::parse_claude(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "rate limit window \"w\": resets_at is missing or not an integer");
  }
  auto broken = claude::parse_claude("{");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, tarnwick_core::agent_state::IoKind::InvalidData);
}

TEST(QuotaClaude, FilesAndTheErrorFile) {
  UsageDir dir;
  fs::path quota = dir.path / "quota/claude.json";
  auto missing = claude::read_claude(quota);
  // A missing file means no quota yet, so the call succeeds with an empty result.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  put(quota, R"({"rate_limits":{"five_hour":{"used_percentage":3,"resets_at":100}}})");
  auto read = claude::read_claude(quota);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->provider, Provider::Claude);
  // The update time is the file's modification time. The file clock may have another epoch and
  // precision, hence the conversion before comparing.
  EXPECT_EQ((*read)->updated, time_point_cast<system_clock::duration>(file_clock::to_sys(fs::last_write_time(quota))));

  fs::path err = dir.path / "quota/claude.error";
  EXPECT_FALSE(*claude::read_wrapper_error(err));
  put(err, "");
  // An empty error file still gives a value, unlike a missing one, so callers must test for
  // presence and not for text.
  EXPECT_EQ(*claude::read_wrapper_error(err), std::optional<std::string>(""));
  put(err, "  /h/.claude/settings.json: bad\n");
  EXPECT_EQ(*claude::read_wrapper_error(err), std::optional<std::string>("/h/.claude/settings.json: bad"));
}

TEST(QuotaCodex, LastRecordOfTheNewestFileWithWindows) {
  std::string limits = R"({"primary":{"used_percent":20.0,"window_minutes":300,"resets_at":1000},"secondary":{"used_percent":5,"window_minutes":10080,"resets_at":2000},"plan":"plus"})";
  // The first record has three windows and the second two, so a size of 2 below shows the later
  // one won. The null, the string and the broken line after it carry no windows and must not hide
  // it.
  std::string text = codex_tokens("t", 1, 0, 1, R"({"a":{"used_percent":1,"resets_at":1},"b":{"used_percent":1,"resets_at":1},"c":{"used_percent":1,"resets_at":1}})") +
                     codex_tokens("t", 2, 0, 2, limits) + codex_tokens("t", 3, 0, 3, "null") +
                     codex_tokens("t", 4, 0, 4, "\"text\"") + "{\"token_count\" broken\n";
  auto w = codex::parse_codex_rollout(text);
  ASSERT_TRUE(w && *w);
  ASSERT_EQ((*w)->size(), 2u);
  EXPECT_EQ((**w)[0].name, "primary");
  // window_minutes is converted to seconds: 300 * 60 = 18000 and 10080 * 60 = 604800.
  EXPECT_EQ((**w)[0].window, seconds(18000));
  EXPECT_EQ((**w)[1].window, seconds(604800));
  auto frac = codex::parse_codex_rollout(codex_tokens("t", 1, 0, 1, R"({"p":{"used_percent":1,"resets_at":5,"window_minutes":1.5}})"));
  // A fractional length only leaves the length unset, whereas a wrong reset time fails the whole
  // parse.
  EXPECT_FALSE((**frac)[0].window);
  auto bad = codex::parse_codex_rollout(codex_tokens("t", 1, 0, 1, R"({"p":{"used_percent":1,"resets_at":"5"}})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "rate limit window \"p\": resets_at is missing or not an integer");
}

TEST(QuotaCodex, NewerFilesWithoutRecordsDoNotHideOlderOnes) {
  UsageDir dir;
  fs::path root = dir.path / "sessions";
  EXPECT_FALSE(*codex::latest_codex(root));  // no root: nothing, not an error
  fs::path old = root / "2025/01/01/rollout-a.jsonl";
  put(old, codex_context("gpt-5") + codex_tokens("t", 1, 0, 1, R"({"primary":{"used_percent":7,"resets_at":9}})"));
  fs::path newer = root / "2025/01/02/rollout-b.jsonl";
  put(newer, codex_context("gpt-5"));
  put(root / "2025/01/02/ROLLOUT.JSONL", codex_tokens("t", 1, 0, 1, R"({"x":{"used_percent":1,"resets_at":1}})"));
  fs::create_symlink(old, root / "2025/01/02/link.jsonl");
  auto now = fs::file_time_type::clock::now();
  // Times are set by hand because files written this quickly could get equal ones, and the newest
  // file is tried first.
  fs::last_write_time(old, now - hours(2));
  fs::last_write_time(newer, now);
  // The upper-case file is the newest and holds a window named "x", so getting "primary" proves
  // its name was not accepted.
  fs::last_write_time(root / "2025/01/02/ROLLOUT.JSONL", now + hours(1));
  auto q = codex::latest_codex(root);
  ASSERT_TRUE(q && *q) << (q ? "" : q.error().message);
  EXPECT_EQ((*q)->provider, Provider::Codex);
  EXPECT_EQ((*q)->windows.at(0).name, "primary");
  // The time belongs to the file that supplied the windows, not to the newer one without any.
  EXPECT_EQ((*q)->updated, time_point_cast<system_clock::duration>(file_clock::to_sys(fs::last_write_time(old))));
}

// Between passes the reader remembers what it read: an unchanged rollout is
// not read again, one that grew is read from its last whole line on, one
// rewritten is read again whole, and no pass reads more than its budget (the
// rest waits for the next pass while the files already read still count).
TEST(QuotaCodex, LaterPassesReadOnlyWhatGrewWithinTheBudget) {
  UsageDir dir;
  fs::path root = dir.path / "sessions";
  // fmt reads doubled braces as literal ones; the single pair takes the number.
  const auto limits = [](int used) { return fmt::format(R"({{"primary":{{"used_percent":{},"resets_at":9}}}})", used); };
  const std::string padding = codex_context("gpt-5");
  fs::path old = root / "2025/01/01/rollout-a.jsonl", newer = root / "2025/01/02/rollout-b.jsonl";
  put(old, padding + codex_tokens("t", 1, 0, 1, limits(7)));
  put(newer, padding + padding);
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(old, now - hours(2));
  fs::last_write_time(newer, now - hours(1));
  const auto size = [](const fs::path& p) { return std::uint64_t(fs::file_size(p)); };
  auto used = [](const std::expected<std::optional<ProviderQuota>, IoError>& q) {
    // -1 stands for both an error and no windows, and cannot be mistaken for a percentage used
    // here.
    return q && *q ? (*q)->windows.at(0).used_percent : -1.0;
  };

  codex::Rollouts rollouts;
  EXPECT_EQ(used(rollouts.latest(root)), 7);
  // The first pass reads both files whole, since the newer one has no limits and the older one
  // must be searched too.
  EXPECT_EQ(rollouts.last_read(), size(old) + size(newer));
  // Nothing changed: nothing is read, the answer stands.
  EXPECT_EQ(used(rollouts.latest(root)), 7);
  EXPECT_EQ(rollouts.last_read(), 0u);
  // The newer rollout grows by a record with limits: only those bytes are read.
  const std::string record = codex_tokens("t", 2, 0, 2, limits(30));
  // The file ended with a whole line, so reading resumes exactly at the new record.
  append(newer, record);
  fs::last_write_time(newer, now - minutes(30));
  EXPECT_EQ(used(rollouts.latest(root)), 30);
  EXPECT_EQ(rollouts.last_read(), record.size());
  // Rewritten to the same size with a newer time: read again from its start.
  const std::string rewritten = padding + padding + codex_tokens("t", 2, 0, 2, limits(40));
  // Equal sizes leave the modification time as the sign of a change; 30 and 40 have the same
  // number of digits.
  ASSERT_EQ(rewritten.size(), size(newer));
  put(newer, rewritten);
  fs::last_write_time(newer, now - minutes(20));
  EXPECT_EQ(used(rollouts.latest(root)), 40);
  EXPECT_EQ(rollouts.last_read(), rewritten.size());

  // A budget smaller than the files: each pass reads at most that much, and
  // the newer rollout's record counts once its line has been read.
  const std::uint64_t budget = rewritten.size() - 2 * padding.size() + 10;
  codex::Rollouts small(budget);
  int calls = 0;
  double seen = -1;
  // The limit of 50 passes ends the loop if the value never arrives; the check after it then
  // fails.
  for (; calls < 50 && seen != 40; ++calls) {
    seen = used(small.latest(root));
    EXPECT_LE(small.last_read(), budget);
  }
  EXPECT_EQ(seen, 40);
  // At least two passes prove the budget really split the work.
  EXPECT_GE(calls, 2);
  // A line longer than the budget is passed over, and the lines after it read.
  fs::path long_line = root / "2025/01/03/rollout-c.jsonl";
  // No single pass can hold the first line, three budgets long. The reader has to drop it over
  // several passes and still find the record behind it.
  put(long_line, std::string(3 * budget, 'x') + "\n" + codex_tokens("t", 1, 0, 1, limits(55)));
  fs::last_write_time(long_line, now);
  // seen still holds 40 from the loop above, and the same reader goes on, now with a third and
  // newest file.
  for (int i = 0; i < 50 && seen != 55; ++i) {
    seen = used(small.latest(root));
    EXPECT_LE(small.last_read(), budget);
  }
  EXPECT_EQ(seen, 55);
}

/// The status-line script, installed by the hook settings and run from the
/// written settings file with sh -c as Claude Code runs it.
TEST(QuotaStatusLine, ScriptFromTheSettingsFileCapturesAndRunsTheUserLine) {
  namespace as = tarnwick_core::agent_state;
  UsageDir dir;
  fs::path state = dir.path / "state", home = dir.path / "home", work = dir.path / "work";
  // The user's own command echoes its input between two marks. Its apostrophe and escaped double
  // quotes test that quoting survives both JSON and the shell.
  put(home / ".claude/settings.json",
      R"({"statusLine":{"type":"command","command":"printf 'mine:'; cat; printf \" it's\"","padding":1}})");
  auto path = as::ensure_hook_settings(state, "s1", std::nullopt, as::StatusInput{work, home}, {}, {}, {}, std::nullopt,
                                       std::nullopt);
  ASSERT_TRUE(path) << path.error().message;
  std::ifstream in(*path);
  auto settings = nlohmann::json::parse(in);
  std::string command = settings["statusLine"]["command"];
  // Options beside the command are carried over from the user's settings.
  EXPECT_EQ(settings["statusLine"]["padding"], 1);
  auto run = [&](const std::string& input) {
    platform::process::Command sh;
    sh.argv = {"sh", "-c", command};
    sh.stdin_data = input;
    sh.timeout = seconds(30);
    auto r = platform::process::run(sh);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_TRUE(r && r->ok());
    return r ? r->out : std::string();
  };
  // The two line feeds at the end matter: shell command substitution strips them, so a script
  // capturing input that way would fail the exact comparisons below.
  std::string with = R"({"session_id":"x","rate_limits":{"five_hour":{"used_percentage":42.5,"resets_at":1760000000}}})" "\n\n";
  // The user's command gets the same input unchanged, and its output is passed through whole.
  EXPECT_EQ(run(with), "mine:" + with + " it's");
  fs::path quota = as::quota_file(state);
  std::ifstream q(quota, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(q)), {}), with);
  // Input without rate limits leaves the last capture alone.
  EXPECT_EQ(run(R"({"session_id":"y"})"), R"(mine:{"session_id":"y"} it's)");
  // Still 42.5 after the second run, so input without limits did not replace the capture.
  auto read = claude::read_claude(quota);
  ASSERT_TRUE(read && *read);
  EXPECT_DOUBLE_EQ((*read)->windows.at(0).used_percent, 42.5);
  // A leftover .tmp file would mean a capture was begun but not moved into place or cleared away.
  for (const auto& entry : fs::directory_iterator(quota.parent_path()))
    EXPECT_EQ(entry.path().extension() == ".tmp", false) << entry.path();
}

}  // namespace
