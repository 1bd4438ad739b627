// The telemetry service and its daily report against a local HTTPS server
// that records what it is sent: the reports of today and yesterday built
// from telemetry.json and Tarnwick's own transcripts, the prune after a
// send, the notice that must be answered before anything goes out, and the
// counts that land in the file.

#include <tarnwick_app/telemetry/telemetry.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <tarnwick_core/telemetry/local.hpp>
#include "https_recorder.hpp"
#include "temp_home.hpp"

using namespace tarnwick::telemetry;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace core = tarnwick_core::telemetry;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string iso(SystemClock::time_point t) {
  return date::format("%FT%TZ", std::chrono::floor<std::chrono::milliseconds>(t));
}

std::string claude_line(const std::string& session, const std::string& id, const std::string& ts, std::uint64_t in,
                        const std::string& model) {
  return fmt::format(
      R"({{"cwd":"/work/p","sessionId":"{}","type":"assistant","message":{{"id":"{}","type":"message","role":"assistant","model":"{}","content":[],"usage":{{"input_tokens":{},"cache_creation_input_tokens":0,"cache_read_input_tokens":0,"output_tokens":1}}}},"uuid":"u1","timestamp":"{}"}})"
      "\n",
      session, id, model, in, ts);
}

template <class F>
bool wait_for(F done) {
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// The telemetry file as it is on disk, read without the program's lock and
// never made: a probe that made the file while a background count was
// between its read and its write would replace the count.
std::optional<core::local::LocalTelemetry> stored(const fs::path& state) {
  std::ifstream in(state / "telemetry.json");
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = core::local::from_text(text.str());
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// A private HOME with a state folder, and the recording server.
class TelemetryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.running());
    if (const char* h = std::getenv("HOME")) old_home = h;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    state = home.path() / "state";
    endpoint.host = server.host();
    endpoint.ca_file = server.cert().string();
  }
  void TearDown() override { setenv("HOME", old_home.c_str(), 1); }

  SendJob job(KeySet keys, SystemClock::time_point now = SystemClock::now()) {
    return SendJob{state, enabled, std::make_shared<std::mutex>(), std::move(keys), endpoint, now};
  }

  tw_test::HttpsRecorder server;
  tw_test::TempHome home;
  std::string old_home;
  fs::path state;
  Endpoint endpoint;
  std::shared_ptr<std::atomic<bool>> enabled = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace

TEST_F(TelemetryFixture, SendsTodayAndYesterdayAndPrunes) {
  const auto now = SystemClock::now();
  const std::int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::string today = core::day_key(secs), yesterday = core::day_key(secs - 86400),
                    old = core::day_key(secs - 3 * 86400);
  core::local::LocalTelemetry t;
  t.install_id = "5f2b1c3d-1111-4222-8333-444455556666";
  t.counters_mut(today).count_session(Source::Codex);
  t.counters_mut(old).features.office = 9;
  ASSERT_TRUE(t.save(state).has_value());
  // Two transcripts: one of a Tarnwick session, one of a conversation it does not know.
  const fs::path projects = home.path() / ".claude" / "projects" / "-work-p";
  fs::create_directories(projects);
  std::ofstream(projects / "mine.jsonl") << claude_line("s-1", "m1", iso(now), 100, "claude-opus-4-6[1m]");
  std::ofstream(projects / "other.jsonl") << claude_line("s-2", "m2", iso(now), 7, "claude-opus-4-6");
  auto sent = send_now(job({{"claude", "s-1"}}, now));
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(*sent, 2u);
  auto first = nlohmann::json::parse(*server.request(0));
  auto second = nlohmann::json::parse(*server.request(1));
  EXPECT_EQ(first["path"], "/v1/daily");
  EXPECT_EQ(first["headers"]["content-type"], "application/json");
  EXPECT_EQ(first["headers"]["user-agent"], "tarnwick/0.1.46");
  auto report = nlohmann::json::parse(first["body"].get<std::string>());
  EXPECT_EQ(report["day"], today);
  EXPECT_EQ(report["install_id"], t.install_id);
  EXPECT_EQ(report["sessions"], nlohmann::json({{"codex", 1}}));
  ASSERT_EQ(report["tokens"].size(), 1u);
  EXPECT_EQ(report["tokens"][0]["model"], "claude-opus-4-6");
  EXPECT_EQ(report["tokens"][0]["input"], 100);
  auto report2 = nlohmann::json::parse(second["body"].get<std::string>());
  EXPECT_EQ(report2["day"], yesterday);
  EXPECT_EQ(report2["sessions"], nlohmann::json::object());
  EXPECT_EQ(report2["tokens"], nlohmann::json::array());
  auto after = core::local::LocalTelemetry::load_or_create(state);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->days.count(old), 0u) << "days before yesterday are pruned";
  EXPECT_EQ(after->days.count(today), 1u);
  EXPECT_TRUE(fs::exists(home.path() / ".cache" / "tarnwick" / "telemetry-consumo-v1.json"));
  // An empty known set: the reports go without tokens.
  sent = send_now(job({}, now));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(*server.request(2))["body"].get<std::string>())["tokens"],
            nlohmann::json::array());
}

TEST_F(TelemetryFixture, OffOrFailingSendsNothingMore) {
  enabled->store(false);
  auto sent = send_now(job({}));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, 0u);
  EXPECT_FALSE(fs::exists(state / "telemetry.json")) << "nothing is read or made while off";
  EXPECT_FALSE(server.request(0).has_value());
  enabled->store(true);
  core::local::LocalTelemetry t;
  t.install_id = "x";
  t.counters_mut("2001-01-01");
  ASSERT_TRUE(t.save(state).has_value());
  server.reply(500, "{}");
  sent = send_now(job({}));
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().starts_with("curl https://" + server.host() + "/v1/daily failed (")) << sent.error();
  EXPECT_TRUE(server.request(0).has_value());
  EXPECT_FALSE(server.request(1).has_value()) << "the second report is not tried";
  EXPECT_EQ(core::local::LocalTelemetry::load_or_create(state)->days.count("2001-01-01"), 1u) << "not pruned";
}

TEST_F(TelemetryFixture, NothingGoesOutBeforeTheNoticeIsAnswered) {
  Telemetry service(state, endpoint);
  auto keys = [] { return KeySet{}; };
  auto t0 = SystemClock::now();
  service.tick(true, t0, keys);
  ASSERT_TRUE(service.load.has_value());
  ASSERT_TRUE(wait_for([&] {
    service.tick(true, t0, keys);
    return service.notice != Notice::NotLoaded;
  }));
  EXPECT_EQ(service.notice, Notice::NotSeen);
  EXPECT_TRUE(service.notice_wanted());
  auto made = core::local::LocalTelemetry::load_or_create(state);
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->notice_seen);
  // Shown, not answered: no send.
  service.notice_shown = true;
  for (int i = 0; i < 5; ++i) service.tick(true, t0, keys);
  EXPECT_FALSE(service.send.has_value());
  service.dismiss_notice();
  EXPECT_FALSE(service.notice_wanted());
  ASSERT_TRUE(wait_for([&] {
    auto t = stored(state);
    return t && t->notice_seen;
  }));
  auto wait = service.tick(true, t0, keys);
  ASSERT_TRUE(service.send.has_value());
  EXPECT_EQ(wait, std::chrono::milliseconds(21'600'000));
  ASSERT_TRUE(wait_for([&] {
    service.tick(true, t0 + 1s, keys);
    return !service.send.has_value();
  }));
  EXPECT_TRUE(server.request(1).has_value());
  // Not again before six hours, again after, and when the clock goes back.
  service.tick(true, t0 + 5h, keys);
  EXPECT_FALSE(service.send.has_value());
  service.tick(true, t0 + 6h, keys);
  EXPECT_TRUE(service.send.has_value());
  ASSERT_TRUE(wait_for([&] {
    service.tick(true, t0 + 6h, keys);
    return !service.send.has_value();
  }));
  service.tick(true, t0 - 24h, keys);
  EXPECT_TRUE(service.send.has_value());
  ASSERT_TRUE(wait_for([&] {
    service.tick(true, t0 - 24h, keys);
    return !service.send.has_value();
  }));
  // A later run: the notice is not shown again.
  Telemetry next(state, endpoint);
  ASSERT_TRUE(wait_for([&] {
    next.tick(true, t0, keys);
    return next.notice != Notice::NotLoaded;
  }));
  EXPECT_EQ(next.notice, Notice::Seen);
  EXPECT_FALSE(next.notice_wanted());
  // A send this run starts ends before the test does: a sending thread
  // still running while the process exits would outlive the TLS library.
  ASSERT_TRUE(wait_for([&] {
    next.tick(true, t0, keys);
    return !next.send.has_value();
  }));
}

TEST_F(TelemetryFixture, OffAtStartTouchesNothing) {
  Telemetry service(state, endpoint);
  for (int i = 0; i < 3; ++i) service.tick(false, SystemClock::now(), [] { return KeySet{}; });
  service.count(Count::of(Feature::Diff));
  EXPECT_FALSE(service.load.has_value());
  EXPECT_FALSE(service.notice_wanted());
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(state / "telemetry.json"));
}

TEST_F(TelemetryFixture, CountsLandInTheFileAndADamagedFileStays) {
  Telemetry service(state, endpoint);
  service.tick(true, SystemClock::now(), [] { return KeySet{}; });
  for (int i = 0; i < 3; ++i) service.count(Count::of(Feature::Diff));
  service.count(Count::session(Source::Codex));
  const std::string today =
      core::day_key(std::chrono::duration_cast<std::chrono::seconds>(SystemClock::now().time_since_epoch()).count());
  ASSERT_TRUE(wait_for([&] {
    auto t = stored(state);
    return t && t->days[today].features.diff == 3 && t->days[today].sessions["codex"] == 1;
  }));
  EXPECT_EQ(Count::of(Feature::Diff).debug(), "Feature(Diff)");
  EXPECT_EQ(Count::session(Source::Claude).debug(), "Session(Claude)");
  // A damaged file: no notice, no send, counts fail and the file is kept.
  const std::string damaged = "{\"install_id\": 3";
  std::ofstream(state / "telemetry.json") << damaged;
  Telemetry next(state, endpoint);
  ASSERT_TRUE(wait_for([&] {
    next.tick(true, SystemClock::now(), [] { return KeySet{}; });
    return next.load_failed;
  }));
  EXPECT_FALSE(next.notice_wanted());
  next.count(Count::of(Feature::Diff));
  std::this_thread::sleep_for(100ms);
  next.tick(true, SystemClock::now(), [] { return KeySet{}; });
  EXPECT_FALSE(next.send.has_value());
  EXPECT_EQ(slurp(state / "telemetry.json"), damaged);
}
