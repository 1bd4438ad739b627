// The real `pemma` started beside a feed folder, as Tarnwick starts it: the
// golden settings reach its defaults file at start, and a session that newly
// needs the user, written later, gives its "needs you" line. Only feed files
// signed with the key Tarnwick handed it are taken: a hooks request written
// by any other program never touches Claude Code's settings.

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
  if (!on.x.ok()) GTEST_FAIL() << "no private X server";
  fs::path feed = on.home.path() / "pemma-feed";
  fs::create_directories(feed);
  ASSERT_TRUE(link_test::putGolden(feed, "settings.json"));
  ASSERT_TRUE(link_test::putGolden(feed, "sessions.json"));
  link_test::StandInParent parent;
  auto child = link_test::startLinked(on.env(), parent.pid, feed, on.home.path() / "inbox", "(es)");
  ASSERT_TRUE(child);
  on.pid = *child;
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
  ASSERT_TRUE(link_test::putSigned(feed, "sessions.json", link::write_sessions(*sessions)));
  EXPECT_TRUE(on.waitFor([&] { return on.log().find("[Tarnwick feed] needs you: s-1") != std::string::npos; }, 10s))
      << on.log();
  EXPECT_EQ(on.log().find("sessions.json ignored"), std::string::npos) << on.log();
  parent.kill();
  EXPECT_EQ(on.waitExit(30s), 0) << on.log();
}

TEST(PemmaFeedOnX, AHooksRequestNotSignedByTarnwickIsDeletedUnread) {
  PemmaOnX on;
  if (!on.x.ok()) GTEST_FAIL() << "no private X server";
  fs::path feed = on.home.path() / "pemma-feed";
  fs::create_directories(feed);
  link_test::StandInParent parent;
  auto child = link_test::startLinked(on.env(), parent.pid, feed, on.home.path() / "inbox", "(en)");
  ASSERT_TRUE(child);
  on.pid = *child;
  // Its launch report, signed with the key it was handed, says it is running linked.
  const fs::path inbox = on.home.path() / "inbox";
  ASSERT_TRUE(on.waitFor([&] { return fs::exists(inbox) && !fs::is_empty(inbox); }, 10s)) << on.log();
  const fs::path claude = on.home.path() / ".claude" / "settings.json";
  auto now = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count());
  auto request = [&](std::uint64_t id) { return link::write_hooks({link::VERSION, id, link::HooksAction::Install}); };
  struct Forged {
    const char* what;
    std::string bytes;
  };
  for (const auto& f : {Forged{"no tag line", request(now)},
                        Forged{"another key", link::signed_bytes(platform::sha256::random_key(), "hooks.json", request(now + 1))},
                        Forged{"a tag for another file", link::signed_bytes(link_test::KEY, "sends.json", request(now + 2))}}) {
    ASSERT_TRUE(link::write_atomic(feed, "hooks.json", f.bytes)) << f.what;
    EXPECT_TRUE(on.waitFor([&] { return !fs::exists(feed / "hooks.json"); }, 10s)) << f.what << "\n" << on.log();
  }
  EXPECT_NE(on.log().find("[Tarnwick feed] hooks.json ignored: not written by tarnwick"), std::string::npos) << on.log();
  EXPECT_FALSE(fs::exists(claude)) << "Claude Code's settings were touched";
  // The same request signed as Tarnwick signs it is carried out.
  ASSERT_TRUE(link_test::putSigned(feed, "hooks.json", request(now + 3)));
  EXPECT_TRUE(on.waitFor([&] { return link_test::slurp(claude).find("lk-hook") != std::string::npos; }, 10s)) << on.log();
  parent.kill();
  EXPECT_EQ(on.waitExit(30s), 0) << on.log();
}

}  // namespace
