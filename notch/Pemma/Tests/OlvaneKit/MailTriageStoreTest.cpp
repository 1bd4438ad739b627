// The sorting store on real files: nothing written until the first change,
// owner-only folder and files, a damaged triage.json kept aside instead of
// overwritten, the caps of the journal and the seen keys, today's count
// across a day's change, de-duplicated VIPs, and a failed write that is
// logged while memory stays whole.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>
#include <OlvaneKit/Mail/MailTriageStore.hpp>

#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "temp_home.hpp"

using namespace pemma;
namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary, so a comparison with the written text is byte for byte. A file
// that can't be opened gives an empty string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Keeps the nine permission bits and drops the file type, so a folder and a file can both be
// compared with plain octal values. The struct starts zeroed: a path that doesn't exist gives 0,
// which fails the mode checks.
int modeOf(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// The order of the fields matters, because members are built in the order they are declared:
// defaults takes a path from home and a reference to queue, and folder is also built from home.
class MailTriageStoreTest : public ::testing::Test {
 protected:
  MailTriageStoreTest() : defaults(home.path() / "defaults.json", queue) {}

  // Each call builds a new store over the same folder and defaults, so a second open() stands for
  // a restart and shows what was really saved. The callbacks capture the fixture: stores share one
  // log and one polling counter, and a later change to now reaches stores already open.
  MailTriageStore open() {
    return MailTriageStore(folder, defaults,
                           {[this](const std::string& line) { logged.push_back(line); }, [this] { ++pollingChanges; },
                            [this] { return now; }});
  }

  // Entries differ only by id and by a date one second later for each n, so a whole entry can be
  // compared after a reload.
  MailJournalEntry entry(int n) {
    return MailJournalEntry{"ID-" + std::to_string(n), 1741336860 + n, "Work", "INBOX", "a@b.org", "s", "r@b.org",
                            {MailRuleAction::Kind::move, "Bills"}, {MailReason::Kind::rule, "bills"}, false};
  }

  tw_test::TempHome home;
  MainQueue queue;
  Defaults defaults;
  // Only the path is made here. The tests that need the folder beforehand create it themselves.
  fs::path folder = home.path() / "data" / "Pemma" / "Mail";
  std::vector<std::string> logged;
  int pollingChanges = 0;
  std::int64_t now = 1741336860;  // 2025-03-07 in any zone near UTC
};

}  // namespace

TEST_F(MailTriageStoreTest, WritesNothingUntilTheFirstChange) {
  auto store = open();
  EXPECT_EQ(store.settings(), MailTriageSettings{});
  EXPECT_TRUE(store.journal().empty());
  EXPECT_FALSE(fs::exists(folder));
  store.setSettings(MailTriageSettings{});
  EXPECT_FALSE(fs::exists(folder)) << "an equal value writes nothing";
  // The entry is stored without its outer spaces and line break but keeps its capitals.
  store.addVIP("  Boss@Corp.com\n");
  EXPECT_EQ(modeOf(folder), 0700);
  EXPECT_EQ(modeOf(folder / "triage.json"), 0600);
  EXPECT_EQ(store.settings().vip, std::vector<std::string>{"Boss@Corp.com"});
  // Duplicates are found after trimming and folding case and accents, so CÖRP equals Corp. Blank
  // entries are dropped.
  for (const char* same : {"boss@corp.com", " BOSS@CÖRP.COM ", "", "   "}) store.addVIP(same);
  EXPECT_EQ(store.settings().vip.size(), 1u);
  EXPECT_EQ(pollingChanges, 0) << "the VIP list does not touch polling";
  auto s = store.settings();
  // Switching autoSort reports a polling change, once per change.
  s.autoSort = true;
  store.setSettings(s);
  EXPECT_EQ(pollingChanges, 1);
  store.addBanned("casino");
  // The new store can know the VIP, the switch and the banned term only from disk.
  EXPECT_EQ(open().settings(), store.settings());
}

TEST_F(MailTriageStoreTest, DamagedSettingsAreKeptAside) {
  fs::create_directories(folder);
  // This is valid JSON, but it has no "banned" list and its rule lacks required keys, so the
  // settings are refused as a whole and defaults are used.
  const std::string damaged = R"({"autoSort":true,"vip":["a@b.org"],"rules":[{"id":"X","name":"keep me"}]})";
  std::ofstream(folder / "triage.json") << damaged;
  auto store = open();
  EXPECT_EQ(store.settings(), MailTriageSettings{});
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("[Mail] could not read triage.json; kept as triage.json.unreadable-")) << logged[0];
  // This change writes a fresh triage.json. Without the move aside, it would replace the user's
  // rules.
  store.addVIP("x@y.org");
  bool kept = false;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("triage.json.unreadable-")) kept = slurp(e.path()) == damaged;
  EXPECT_TRUE(kept) << "the user's rules are still on disk";
}

TEST_F(MailTriageStoreTest, JournalAndSeenKeepTheirCaps) {
  {
    auto store = open();
    // Numbers 0 to 500 make 501 entries, one over the cap. New entries go to the front, so ID-0
    // falls off and ID-1 is last.
    for (int i = 0; i < 501; ++i) store.record(entry(i));
    EXPECT_EQ(store.journal().size(), 500u);
    EXPECT_EQ(store.journal().front().id, "ID-500");
    EXPECT_EQ(store.journal().back().id, "ID-1");
    store.recordSent({"S-1", now, {"a@b.org", "c@d.org"}, "Hi", {"p1.pdf"}});
    std::vector<std::string> keys;
    // One key over the cap again: the first key given is dropped and the last one stays.
    for (int i = 0; i < 4001; ++i) keys.push_back("Work/INBOX/" + std::to_string(i));
    store.markSeen(keys);
    EXPECT_FALSE(store.isSeen("Work/INBOX/0"));
    EXPECT_TRUE(store.isSeen("Work/INBOX/4000"));
  }
  // Taken before the store is opened again, so the later comparison also covers a write made by
  // opening.
  const auto before = fs::last_write_time(folder / "seen.json");
  auto store = open();
  EXPECT_EQ(store.journal().front(), entry(500));
  EXPECT_EQ(store.sent().front().to, (std::vector<std::string>{"a@b.org", "c@d.org"}));
  const auto journal = nlohmann::json::parse(slurp(folder / "journal.json"));
  EXPECT_EQ(journal[0]["action"], nlohmann::json::parse(R"({"move":{"_0":"Bills"}})"));
  EXPECT_EQ(journal[0]["reason"], nlohmann::json::parse(R"({"rule":{"_0":"bills"}})"));
  // Entry 500 is 500 seconds after 08:41:00, which is 8 minutes 20 seconds, hence 08:49:20.
  EXPECT_EQ(journal[0]["date"], "2025-03-07T08:49:20Z");
  store.markSeen({"Work/INBOX/5", "Work/INBOX/6"});
  EXPECT_EQ(fs::last_write_time(folder / "seen.json"), before) << "keys all seen: nothing written";
  store.markSeen({"Home/INBOX/1", "Home/INBOX/1"});
  // Forgetting works by prefix: every key of that mailbox goes, while the Home key stays and is
  // still there after a reload.
  store.forgetSeen("Work/INBOX/");
  EXPECT_FALSE(store.isSeen("Work/INBOX/6"));
  EXPECT_TRUE(open().isSeen("Home/INBOX/1"));
}

TEST_F(MailTriageStoreTest, TodaysCountStartsAgainOnANewDay) {
  auto store = open();
  store.countChecked(3);
  store.countChecked(2);
  EXPECT_EQ(store.checkedToday(), 5);
  EXPECT_EQ(defaults.integerValue("mailCheckedCount"), 5);
  EXPECT_EQ(defaults.stringValue("mailCheckedDay"), MailTriageStore::dayKey(now));
  EXPECT_EQ(open().checkedToday(), 5);
  // One day later the saved day no longer equals dayKey(now), so the saved 5 doesn't count for
  // today.
  now += 86400;
  EXPECT_EQ(open().checkedToday(), 0);
  // This store was opened the day before, yet it starts from zero too: the result is 4, not 9.
  store.countChecked(4);
  EXPECT_EQ(store.checkedToday(), 4);
  EXPECT_EQ(defaults.stringValue("mailCheckedDay"), MailTriageStore::dayKey(now));
  // The checks above compare dayKey with itself and hold in any zone. The literal below needs a
  // fixed one, and tzset makes the C library read TZ again. Month and day have no leading zeros.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(MailTriageStore::dayKey(1741336860), "2025-3-7");
}

TEST_F(MailTriageStoreTest, AFailedWriteIsLoggedAndMemoryStaysWhole) {
  fs::create_directories(folder.parent_path());
  // A plain file at the folder's path makes creating the folder fail, so no save can succeed. The
  // parent must exist first, or this file could not be written either.
  std::ofstream(folder) << "a file where the folder should be";
  auto store = open();
  store.record(entry(1));
  store.record(entry(2));
  // The second entry is added to the first although neither was saved.
  EXPECT_EQ(store.journal().size(), 2u);
  ASSERT_FALSE(logged.empty());
  EXPECT_TRUE(logged.back().starts_with("[Mail] could not save journal.json: ")) << logged.back();
}
