// The real `pemma` started beside a feed folder, as Tarnwick starts it: the
// golden settings reach its defaults file at start, and a session that newly
// needs the user, written later, gives its "needs you" line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <tarnwick_core/notch_link/notch_link.hpp>

#include "LinkTestSupport.hpp"
#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;
namespace link = tarnwick_core::notch_link;

using link_test::GOLDEN;
using link_test::slurp;

TEST(PemmaFeedOnX, SettingsIntoItsDefaultsAndANeedsYouLine) {
  PemmaOnX on;
  if (!on.x.ok()) GTEST_SKIP() << "no private X server";
  fs::path feed = on.home.path() / "pemma-feed";
  fs::create_directories(feed);
  fs::copy_file(GOLDEN / "settings.json", feed / "settings.json");
  fs::copy_file(GOLDEN / "sessions.json", feed / "sessions.json");
  link_test::StandInParent parent;
  auto env = on.env();
  env.emplace_back("TARNWICK_PID", std::to_string(parent.pid));
  env.emplace_back("TARNWICK_PEMMA_FEED", feed.string());
  env.emplace_back("TARNWICK_PEMMA_INBOX", (on.home.path() / "inbox").string());
  platform::process::Command command{.argv = {PEMMA_EXE, "-AppleLanguages", "(es)"}, .env_set = env};
  auto child = platform::process::spawn_piped(command, false, false, false);
  ASSERT_TRUE(child);
  on.pid = child->pid;
  fs::path defaults = on.home.path() / "config" / "Pemma" / "defaults.json";
  auto value = [&](const char* key) {
    auto j = nlohmann::json::parse(slurp(defaults), nullptr, false);
    return j.is_object() && j.contains(key) ? j[key] : nlohmann::json();
  };
  // Every set is written through: the language is the last of the feed's values.
  EXPECT_TRUE(on.waitFor([&] { return value("dictationLanguage") == "auto"; }, 10s)) << slurp(defaults);
  EXPECT_EQ(value("islandPlacement"), "topRight");
  EXPECT_EQ(value("absenceInterval"), 180.0);
  EXPECT_EQ(value("alertsFromAllPills"), true);
  EXPECT_EQ(value("olvaneShowInDock"), false);
  // The golden alert time lies before this start: no line for it.
  auto sessions = link::read_sessions(slurp(GOLDEN / "sessions.json"));
  ASSERT_TRUE(sessions);
  auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count());
  sessions->projects[0].sessions[0].alert_ms = now + 1000;
  ASSERT_TRUE(link::write_atomic(feed, "sessions.json", link::write_sessions(*sessions)));
  EXPECT_TRUE(on.waitFor([&] { return on.log().find("[Tarnwick feed] needs you: s-1") != std::string::npos; }, 10s))
      << on.log();
  EXPECT_EQ(on.log().find("sessions.json ignored"), std::string::npos) << on.log();
  parent.kill();
  EXPECT_EQ(on.waitExit(5s), 0) << on.log();
}

}  // namespace
