// telemetry.json (creation, strict reading, exact writing, pruning) and the
// daily report (model names, days in UTC, the row cap, the JSON sent).

#include <tarnwick_core/telemetry/local.hpp>
#include <tarnwick_core/telemetry/report.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "temp_home.hpp"

using namespace tarnwick_core::telemetry;
using tarnwick_core::telemetry::local::LocalTelemetry;
using tarnwick_core::usage::event::FileUsage;
using tarnwick_core::usage::event::Source;
using tarnwick_core::usage::event::UsageEvent;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. A file that
  // cannot be opened gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Output is fixed at 1, so the output total of a report row equals the number of events counted
// into it. Without an id an event cannot be matched with another one.
UsageEvent event(std::uint64_t secs, std::string model, std::uint64_t input, Source source = Source::Claude,
                 std::optional<std::string> id = std::nullopt) {
  UsageEvent e;
  e.at.secs = secs;
  e.source = source;
  e.model = std::move(model);
  e.input = input;
  e.output = 1;
  e.message_id = std::move(id);
  return e;
}

}  // namespace

TEST(TelemetryStore, FirstLoadCreatesTheFile) {
  tw_test::TempHome home;
  // Neither "state" nor "deep" exists yet, so the load has to create both levels before it can
  // write the file.
  const fs::path dir = home.path() / "state" / "deep";
  auto t = LocalTelemetry::load_or_create(dir);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  // A UUID in text form has 32 hex digits and 4 hyphens. The character at index 14 is the version
  // digit, and 4 means a random one.
  ASSERT_EQ(t->install_id.size(), 36u);
  EXPECT_EQ(t->install_id[14], '4');
  EXPECT_TRUE(t->days.empty());
  EXPECT_FALSE(t->notice_seen);
  // The comparison is byte for byte: two blanks of indent, an empty object for no days, and no
  // line feed at the end.
  EXPECT_EQ(slurp(dir / "telemetry.json"),
            "{\n  \"install_id\": \"" + t->install_id + "\",\n  \"days\": {},\n  \"notice_seen\": false\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "telemetry.json").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode; what remains must be read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The second load has to read the file back. If it created a new one, the random id would
  // differ.
  auto again = LocalTelemetry::load_or_create(dir);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->install_id, t->install_id);
  // Only the file is left in the folder: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(TelemetryStore, ExactFileAndCounts) {
  tw_test::TempHome home;
  LocalTelemetry t;
  t.install_id = "0b7c6d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e";
  Counters& day = t.counters_mut("2025-03-09");
  EXPECT_EQ(day, Counters{});
  // Asking again for the same day gives the same entry and not a fresh one, so counts add up
  // across calls.
  EXPECT_EQ(&t.counters_mut("2025-03-09"), &day);
  // Codex is counted first, yet the file below lists claude first: the order written does not
  // follow the order of counting.
  day.count_session(Source::Codex);
  day.count_session(Source::Codex);
  day.count_session(Source::Claude);
  // Features can also be reached by position, in the order they are written: voice 0, cloud 1,
  // diff 2. The 3 added here therefore shows up under "diff".
  t.counters_mut("2025-03-10").features.at(2) += 3;
  ASSERT_TRUE(t.save(home.path()).has_value());
  // A source appears under "sessions" only once it has been counted, so 2025-03-10 has an empty
  // object there. The five features are written for each day, zeros included.
  EXPECT_EQ(slurp(home.path() / "telemetry.json"), R"({
  "install_id": "0b7c6d1e-2f3a-4b5c-8d9e-0f1a2b3c4d5e",
  "days": {
    "2025-03-09": {
      "sessions": {
        "claude": 1,
        "codex": 2
      },
      "features": {
        "voice": 0,
        "cloud": 0,
        "diff": 0,
        "metrics_panel": 0,
        "office": 0
      }
    },
    "2025-03-10": {
      "sessions": {},
      "features": {
        "voice": 0,
        "cloud": 0,
        "diff": 3,
        "metrics_panel": 0,
        "office": 0
      }
    }
  },
  "notice_seen": false
})");
  auto back = LocalTelemetry::load_or_create(home.path());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, t);
}

TEST(TelemetryStore, LenientReadingStrictValues) {
  tw_test::TempHome home;
  // The keys stand in another order than save() writes them, and the text below puts "days" before
  // "install_id"; reading must not depend on order.
  const std::string features = R"("features": {"office": 0, "voice": 1, "cloud": 0, "diff": 0, "metrics_panel": 0})";
  auto write = [&](const std::string& text) { std::ofstream(home.path() / "telemetry.json") << text; };
  write(R"({"days": {"2025-01-01": {)" + features + R"(, "sessions": {"claude": 4}}}, "install_id": "x", "extra": [1]})");
  auto t = LocalTelemetry::load_or_create(home.path());
  ASSERT_TRUE(t.has_value()) << t.error().text();
  // The file has no "notice_seen", which reads as false, unlike a missing "install_id" or feature,
  // which makes the load fail.
  EXPECT_FALSE(t->notice_seen);
  EXPECT_EQ(t->days["2025-01-01"].sessions["claude"], 4u);
  // Unknown keys are accepted on reading but not kept, so "extra" is gone after the next save.
  ASSERT_TRUE(t->save(home.path()).has_value());
  EXPECT_EQ(slurp(home.path() / "telemetry.json").find("extra"), std::string::npos);
  // Each text breaks one rule: empty, not an object, the "office" feature missing, "days" given
  // twice, a negative count, a fractional count, text after the closing brace, and no install_id.
  const std::string bad[] = {
      "",
      "null",
      R"({"install_id": "x", "days": {"d": {"sessions": {}, "features": {"voice": 0, "cloud": 0, "diff": 0, "metrics_panel": 0}}}})",
      R"({"install_id": "x", "days": {}, "days": {}})",
      R"({"install_id": "x", "days": {"d": {"sessions": {"claude": -1}, )" + features + "}}}",
      R"({"install_id": "x", "days": {"d": {"sessions": {"claude": 1.5}, )" + features + "}}}",
      R"({"install_id": "x", "days": {}} x)",
      R"({"days": {}})",
  };
  for (const std::string& text : bad) {
    write(text);
    auto got = LocalTelemetry::load_or_create(home.path());
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().code, std::make_error_code(std::errc::invalid_argument)) << text;
    EXPECT_EQ(slurp(home.path() / "telemetry.json"), text) << "a damaged file is never replaced";
  }
  // The third text is the one without "office", and the message has to name the missing field.
  write(bad[2]);
  EXPECT_NE(LocalTelemetry::load_or_create(home.path()).error().text().find("office"), std::string::npos);
}

TEST(TelemetryStore, PruneAndDays) {
  LocalTelemetry t;
  for (const char* d : {"2025-03-07", "2025-03-08", "2025-03-09", "2025-03-10"}) t.counters_mut(d);
  // The day given is the first one kept. Dates written as year, month, day sort as text in the
  // order of time.
  t.prune("2025-03-09");
  std::vector<std::string> left;
  for (const auto& [d, c] : t.days) left.push_back(d);
  EXPECT_EQ(left, (std::vector<std::string>{"2025-03-09", "2025-03-10"}));
  EXPECT_EQ(day_key(0), "1970-01-01");
  // 1741564799 is the last second of 2025-03-09 in UTC; one second more starts the next day.
  EXPECT_EQ(day_key(1741564799), "2025-03-09");
  EXPECT_EQ(day_key(1741564800), "2025-03-10");
}

// A short bracket suffix such as "[1m]" is cut off, but empty brackets or nine characters inside
// turn the whole name into "other". So do blanks, slashes, an empty name and anything above 64
// characters, which keeps free text out of the report.
TEST(TelemetryReport, ModelNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"claude-sonnet-4-5", "claude-sonnet-4-5"}, {"claude-opus-4-6[1m]", "claude-opus-4-6"},
      {"gpt-5.2-codex", "gpt-5.2-codex"},         {"has blank", "other"},
      {"a/b", "other"},                           {"", "other"},
      {std::string(65, 'a'), "other"},            {std::string(64, 'a'), std::string(64, 'a')},
      {"name[]", "other"},                        {"name[123456789]", "other"},
      {"x:y_z.1", "x:y_z.1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_model(in), out) << in;
}

TEST(TelemetryReport, DaysAreUtcAndMessagesCountOnce) {
  const std::uint64_t midnight = 1741564800;  // 2025-03-10 00:00:00 UTC
  FileUsage a;
  a.events = {event(midnight - 1, "m", 10), event(midnight, "m", 20), event(midnight + 5, "m", 7, Source::Claude, "id1")};
  FileUsage b;
  // The first event repeats "id1" from file a, as when the same message is stored in two files,
  // and must not count again.
  b.events = {event(midnight + 6, "m", 7, Source::Claude, "id1"), event(midnight + 7, "gpt-5", 3, Source::Codex)};
  std::vector<FileUsage> files{a, b};
  auto rows = daily_tokens(files, day_number(midnight));
  ASSERT_EQ(rows.size(), 2u);
  // 20 + 7 = 27 input from two events: the repeated 7 is left out and the 10 belongs to the day
  // before.
  EXPECT_EQ(rows[0], (TokenRow{"claude", "m", 27, 0, 0, 2}));
  EXPECT_EQ(rows[1], (TokenRow{"codex", "gpt-5", 3, 0, 0, 1}));
  auto before = daily_tokens(files, day_number(midnight - 1));
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].input, 10u);
  // Division has to round down for times before 1970; cutting towards zero would put second -1 on
  // day 0.
  EXPECT_EQ(day_number(-1), -1);
}

TEST(TelemetryReport, TheRowCap) {
  std::vector<TokenRow> rows;
  // Model m00 gets 1 input token and m59 gets 60, so the size order is known. The two-digit
  // padding makes the text order match the number order.
  for (int i = 0; i < 60; ++i) rows.push_back({"claude", fmt::format("m{:02}", i), std::uint64_t(i + 1), 0, 0, 0});
  rows.push_back({"codex", "c1", 5, 0, 0, 0});
  rows.push_back({"codex", "c2", 1000, 0, 0, 0});
  auto capped = cap_rows(rows);
  ASSERT_LE(capped.size(), 50u);
  size_t models = 0;
  std::uint64_t other_claude = 0, other_codex = 0;
  for (const TokenRow& r : capped) {
    // The conditional picks which variable to assign, so one "other" row per source is expected; a
    // second would overwrite the first.
    if (r.model == "other") (r.source == "claude" ? other_claude : other_codex) = r.input;
    else ++models;
  }
  // 62 rows go in. Both sources have something to fold, so two of the 50 places go to "other" rows
  // and 48 remain for models.
  EXPECT_EQ(models, 48u);
  // Kept: c2 and the 47 largest claude models (m13 … m59); folded: m00 … m12 and c1.
  EXPECT_EQ(other_claude, 13u * 14u / 2u);
  // c1 has 5 tokens, fewer than the smallest kept model, m13 with 14.
  EXPECT_EQ(other_codex, 5u);
  EXPECT_TRUE(std::is_sorted(capped.begin(), capped.end(), [](const TokenRow& x, const TokenRow& y) {
    return std::tie(x.source, x.model) < std::tie(y.source, y.model);
  }));
  // Equal totals keep their (source, model) order when cut.
  std::vector<TokenRow> equal;
  // With a single source only one "other" row is needed, so 49 models stay. Here e49 and e50 are
  // folded, one token each, which makes the 2 checked below.
  for (int i = 0; i < 51; ++i) equal.push_back({"claude", fmt::format("e{:02}", i), 1, 0, 0, 0});
  auto cut = cap_rows(equal);
  ASSERT_EQ(cut.size(), 50u);
  EXPECT_EQ(cut[48].model, "e48");
  EXPECT_EQ(cut[49], (TokenRow{"claude", "other", 2, 0, 0, 0}));
}

TEST(TelemetryReport, CompactJson) {
  DailyReport r;
  r.install_id = "id";
  r.day = "2025-03-10";
  r.app_version = "0.1.46";
  r.os_version = "12";
  r.arch = "x86_64";
  // The text is compared as a whole, so key order and the absence of blanks count too. With
  // nothing counted, sessions and tokens are still present as empty containers.
  EXPECT_EQ(r.to_json(),
            R"({"v":1,"install_id":"id","day":"2025-03-10","app_version":"0.1.46","os_version":"12","arch":"x86_64","sessions":{},"features":{"voice":0,"cloud":0,"diff":0,"metrics_panel":0,"office":0},"tokens":[]})");
  r.counters.count_session(Source::Claude);
  r.counters.features.office = 2;
  // The four numbers are input, cache_write, cache_read and output; distinct values would reveal
  // two swapped fields.
  r.tokens = {{"claude", "m", 1, 2, 3, 4}};
  EXPECT_EQ(r.to_json(),
            R"({"v":1,"install_id":"id","day":"2025-03-10","app_version":"0.1.46","os_version":"12","arch":"x86_64","sessions":{"claude":1},"features":{"voice":0,"cloud":0,"diff":0,"metrics_panel":0,"office":2},"tokens":[{"source":"claude","model":"m","input":1,"cache_write":2,"cache_read":3,"output":4}]})");
}
