/*
 * Checks how the updater turns a published manifest into what the user sees, from the download to
 * the banner, the notes and the install button. A local HTTPS server publishes latest.json and a
 * Config points at it; fetch and outcome_of are tested directly, and the flow tests go through an
 * Updater. There a check begins with check_now or with a step that is due, and step must then be
 * called until check_job is empty before status, available and notes_open are read. Other tests
 * pass outcomes straight to finish, or read the environment, and need no server.
 */
#include <tarnwick_app/update/updater.hpp>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include <platform/process.hpp>
#include "https_server.hpp"
#include "temp_home.hpp"

using namespace tarnwick::updater;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The shared test server with what the updater's tests ask of it.
class HttpsServer : public tw_test::HttpsServer {
 public:
  // The server's own certificate is the authority to trust; without it the download would be
  // refused, as the test with another ca_file shows.
  Config config(std::string version = "0.1.0") const {
    Config c;
    c.host = host();
    c.ca_file = cert().string();
    c.version = std::move(version);
    return c;
  }
  // Doubled braces are literal ones for fmt. The version is written twice, at the top for the
  // comparison and in the one changes entry, from which change_lines builds its heading.
  std::string manifest(const std::string& version) const {
    return fmt::format(R"({{"version": "{}", "notes": "n", "zip_url": "https://{}/t.zip", "zip_sha256": "x",
      "signature": "s", "changes": [{{"version": "{}", "items": ["Faster start"]}}]}})",
                       version, host(), version);
  }

};

// Polls the updater like the frame loop until its check ended.
void run_check(Updater& u, Clock::time_point now) {
  // Gives up after 1000 rounds, at least 10 seconds, without reporting it, so a caller that
  // depends on the end must look at check_job. The updater is given the same `now` each time: real
  // time passes for the download, but none for the schedule.
  for (int i = 0; i < 1000 && u.check_job; ++i) {
    u.step(now);
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

TEST(UpdaterFetch, OutcomesFromALocalHttpsServer) {
  HttpsServer server;
  ASSERT_TRUE(server.running());
  struct Case {
    std::string body;
    std::string running;
    Outcome::Kind kind;
    std::string error;
  };
  const std::string address = "https://" + server.host() + "/latest.json";
  // 0.1.10 against 0.1.9 shows that the parts are compared as numbers, since as text 0.1.10 would
  // come first. An older release counts as up to date, and "dev" fails only after a good download,
  // when the versions are compared.
  const Case cases[] = {
      {server.manifest("0.2.0"), "0.1.9", Outcome::Kind::Available, ""},
      {server.manifest("0.1.10"), "0.1.9", Outcome::Kind::Available, ""},
      {server.manifest("0.1.9"), "0.1.9", Outcome::Kind::UpToDate, ""},
      {server.manifest("0.1.8"), "0.1.9", Outcome::Kind::UpToDate, ""},
      {R"({"version": "1.0.0"})", "0.1.9", Outcome::Kind::Failed,
       "The manifest of " + address + " is not valid: the manifest is missing the field notes"},
      {server.manifest("1.0.0"), "dev", Outcome::Kind::Failed,
       "Could not compare dev with 1.0.0: version \"dev\" does not have the x.y.z format"},
  };
  for (const auto& c : cases) {
    server.serve("latest.json", c.body);
    Config config = server.config(c.running);
    Outcome got = outcome_of(fetch(config), config);
    EXPECT_EQ(got.kind, c.kind) << c.body << " / " << got.error;
    EXPECT_EQ(got.error, c.error);
    if (c.kind == Outcome::Kind::Available) {
      ASSERT_TRUE(got.manifest.has_value());
    }
  }
}

TEST(UpdaterFetch, AnUntrustedCertificateFails) {
  HttpsServer server;
  ASSERT_TRUE(server.running());
  server.serve("latest.json", server.manifest("1.0.0"));
  Config untrusted = server.config();
  // A readable file that holds no certificate, so nothing vouches for the server and the error
  // comes from curl, before any manifest is parsed.
  untrusted.ca_file = (fs::path(TW_SOURCE_DIR) / "README.md").string();
  auto fetched = fetch(untrusted);
  ASSERT_FALSE(fetched.has_value());
  EXPECT_TRUE(fetched.error().starts_with("curl https://" + server.host() + "/latest.json failed (")) << fetched.error();
}

TEST(UpdaterFlow, ManualCheckFindsARelease) {
  HttpsServer server;
  ASSERT_TRUE(server.running());
  server.serve("latest.json", server.manifest("0.2.0"));
  Updater u(server.config("0.1.0"));
  auto now = Clock::now();
  u.check_now(now);
  // check_now sets the banner itself, before any step has run.
  EXPECT_EQ(u.status, (Status{Status::Kind::Checking, {}}));
  EXPECT_EQ(u.status->text("0.1.0"), "Checking for updates…");
  run_check(u, now);
  ASSERT_FALSE(u.check_job.has_value());
  // A release that was found clears the banner, because the notes dialog opens in its place.
  EXPECT_EQ(u.status, std::nullopt);
  ASSERT_TRUE(u.available.has_value());
  EXPECT_EQ(u.available->version, "0.2.0");
  EXPECT_TRUE(u.notes_open);
  EXPECT_EQ(u.change_lines(), (std::vector<std::string>{"Version 0.2.0", "• Faster start"}));
  u.locate = [] { return bundle_at("/nonexistent/bin/tarnwick-window", nullptr); };
  auto button = u.install_button();
  ASSERT_TRUE(button.has_value());
  EXPECT_FALSE(button->enabled);
  EXPECT_TRUE(button->notice.starts_with("This copy is not a whole program folder (tarnwick-window is missing"))
      << button->notice;

  // The same release checked again by hand: the banner says up to date only
  // when the release is not newer.
  server.serve("latest.json", server.manifest("0.1.0"));
  // The same `now` as the first check: a check by hand does not wait for the fifteen minutes to
  // pass.
  u.check_now(now);
  run_check(u, now);
  EXPECT_EQ(u.status, (Status{Status::Kind::UpToDate, {}}));
  EXPECT_EQ(u.status->text("0.1.0"), "tarnwick is up to date (0.1.0)");
  EXPECT_EQ(u.available, std::nullopt);
  EXPECT_FALSE(u.notes_open);
  EXPECT_EQ(u.install_button(), std::nullopt);
}

TEST(UpdaterFlow, AutomaticChecksEveryFifteenMinutesAndKeepTheBanner) {
  Updater u(Config{"127.0.0.1:1", "", "0.1.0"});  // nothing listens there
  auto t0 = Clock::now();
  auto wait = u.step(t0);
  ASSERT_TRUE(u.check_job.has_value()) << "the first frame starts a check";
  // The wait returned is the time to the next automatic check: 900 s right after one starts, and
  // 900 - 100 = 800 s when asked 100 s later.
  EXPECT_EQ(wait, std::chrono::milliseconds(900'000));
  run_check(u, t0);
  EXPECT_EQ(u.status, std::nullopt) << "automatic failures only go to the log";
  EXPECT_EQ(u.step(t0 + 100s), std::chrono::milliseconds(800'000));
  EXPECT_FALSE(u.check_job.has_value());
  // Exactly 900 s after the last check is already due, and last_check moves to that moment.
  u.step(t0 + 900s);
  EXPECT_TRUE(u.check_job.has_value());
  EXPECT_EQ(*u.last_check, t0 + 900s);
  // Lets the check just started come to its end before the updater is destroyed.
  run_check(u, t0 + 900s);
}

TEST(UpdaterFlow, FinishRules) {
  // The outcomes are given by hand and build on each other: 0.3.0 stays known through a failed
  // check and a failed install, and is dropped only by the up-to-date outcome near the end.
  Updater u(Config{"h", "", "0.1.0"});
  Manifest m;
  m.version = "0.3.0";
  u.finish(false, Outcome{Outcome::Kind::Available, m, ""});
  EXPECT_EQ(u.available, m);
  EXPECT_FALSE(u.notes_open) << "an automatic check does not open the notes";
  EXPECT_EQ(u.status, std::nullopt);
  u.finish(true, Outcome{Outcome::Kind::Failed, std::nullopt, "boom"});
  EXPECT_EQ(u.available, m) << "a failure keeps the known release";
  EXPECT_EQ(u.status, (Status{Status::Kind::CheckFailed, "boom"}));
  EXPECT_EQ(u.status->text("0.1.0"), "Could not check for updates: boom");
  EXPECT_TRUE(u.status->closable());
  u.install_failed("disk full");
  EXPECT_EQ(u.status->text("0.1.0"), "Could not install the update: disk full");
  EXPECT_FALSE((Status{Status::Kind::Installing, "0.3.0"}).closable());
  EXPECT_EQ((Status{Status::Kind::Installing, "0.3.0"}).text(""),
            "Installing tarnwick 0.3.0… The app restarts when it finishes.");
  u.finish(false, Outcome{Outcome::Kind::UpToDate, std::nullopt, ""});
  EXPECT_EQ(u.available, std::nullopt);
  EXPECT_EQ(u.change_lines(), std::vector<std::string>{});
}

TEST(UpdaterFlow, ConfigFromTheEnvironment) {
  setenv("TARNWICK_UPDATE_HOST", "127.0.0.1:9", 1);
  Config c = Config::from_environment();
  unsetenv("TARNWICK_UPDATE_HOST");
  EXPECT_EQ(c.host, "127.0.0.1:9");
  EXPECT_EQ(c.manifest_address(), "https://127.0.0.1:9/latest.json");
  EXPECT_EQ(Config::from_environment().host, tarnwick_core::update::DEFAULT_UPDATE_HOST);
}
