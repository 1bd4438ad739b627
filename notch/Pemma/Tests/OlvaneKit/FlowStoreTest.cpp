// The dictation store in a temporary folder: the five files' shapes, all or
// nothing decoding, recording and pruning, the settings, and a damaged file
// kept aside before it is written again.

#include <OlvaneKit/Shared/AppLog.hpp>
#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Flow/FlowStore.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the dictation store in a temporary home and checks both what it holds in memory and what it
// leaves on disk. A test may plant files with write(), opens a store with open(), changes it, then
// reads the results through file() or a second store. A change can return before its file is
// written, so open() and file() first flush the store that `current` points to. Every store asks
// the fixture's `now` for the time, so moving that field moves the clock of stores already open.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct FlowStoreTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  // Needs the path of `home` and a reference to `queue`, so both must be declared above it.
  Defaults defaults{home.path() / "defaults.json", queue};
  Instant now = instantFromUnix(1741341600);  // 2025-03-07 10:00:00 UTC
  fs::path folder() const { return home.path() / "Zare"; }
  // The store a test reads the files of: its writes are waited for first.
  FlowStore* current = nullptr;
  // Deletes a store and stops the fixture from flushing it afterwards. `current` is cleared only
  // if it still points to this store: when a newer one was opened meanwhile, closing the older
  // must leave the newer tracked. It holds the address of the fixture's pointer, so a store must
  // not outlive the fixture.
  struct Closer {
    FlowStore** current;
    void operator()(FlowStore* store) const {
      if (*current == store) *current = nullptr;
      delete store;
    }
  };
  std::unique_ptr<FlowStore, Closer> open() {
    if (current != nullptr) current->flush();  // a second store reads what the first wrote
    std::unique_ptr<FlowStore, Closer> store(new FlowStore(folder(), defaults, [this] { return now; }), Closer{&current});
    current = store.get();
    return store;
  }
  void write(const char* name, const std::string& text) {
    fs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << text;
  }
  std::string file(const char* name) const {
    if (current != nullptr) current->flush();
    return slurp(folder() / name);
  }
  // Day keys such as 2025-03-07 and the pruning by days must not vary with the machine's time
  // zone. tzset() makes the C library take up the new TZ value.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(FlowStoreTest, DamagedFilesFallBackWhole) {
  const std::string goodEntry =
      R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":"2025-03-06T09:15:00Z","text":"hi there","words":2,"seconds":1.5})";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // One bad part rejects the whole file. The first history has a good entry beside one without
  // `words`, and both are lost; likewise the valid word GitHub goes with a replacement whose id is
  // no UUID. The others fail on a date in another format, a missing `apps`, an unknown style and
  // text that is not JSON.
  const Case cases[] = {
      {"history.json", "[" + goodEntry + R"(,{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FE","date":"2025-03-06T09:15:00Z","text":"x","seconds":1})" + "]"},
      {"history.json", R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","date":"2025-03-06 09:15:00","text":"x","words":1,"seconds":1}])"},
      {"stats.json", R"({"days":{}})"},
      {"styles.json", R"([{"bundleID":"slack","name":"Slack","style":"natural"},{"bundleID":"x","name":"X","style":"loud"}])"},
      {"words.json", R"({"words":["GitHub"],"replacements":[{"id":"nope","from":"a","to":"b"}]})"},
      {"snippets.json", "not json"},
  };
  for (const Case& c : cases) {
    // Each case must start from an empty folder, because damaged() is expected to name this case's
    // file and no other.
    fs::remove_all(folder());
    write(c.name, c.bytes);
    auto store = open();
    EXPECT_TRUE(store->history().empty()) << c.name;
    EXPECT_EQ(store->stats(), FlowStats{}) << c.name;
    EXPECT_TRUE(store->words().empty() && store->replacements().empty() && store->snippets().empty()) << c.name;
    const auto table = defaultAppStyles();
    EXPECT_EQ(store->appStyles(), std::vector<FlowAppStyle>(table.begin(), table.end())) << c.name;
    EXPECT_EQ(store->damaged(), std::set<std::string>{c.name});
    EXPECT_EQ(file(c.name), c.bytes) << "a damaged file stays until it is written: " << c.name;
  }
}

TEST_F(FlowStoreTest, ADamagedFileIsKeptAsideBeforeTheNextWrite) {
  // The entry has an id and a trigger but nothing to insert, so it does not decode.
  const std::string damaged = R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","trigger":"sig"}])";
  write("snippets.json", damaged);
  auto store = open();
  EXPECT_TRUE(store->snippets().empty());
  store->setSnippets({FlowSnippet{Uuid::random(), "my sig", "Ann"}});
  // The suffix is the fixture's fixed time, 10:00:00 UTC, in compact form, which is why the full
  // name is known here.
  const fs::path aside = folder() / "snippets.json.bad-20250307T100000Z";
  ASSERT_TRUE(fs::exists(aside));
  EXPECT_EQ(slurp(aside), damaged);
  EXPECT_EQ(FlowFiles::decodeSnippets(file("snippets.json"))->size(), 1u);
  appLog().flush();
  const std::string log = slurp(appLog().folder() / "lk.log");
  EXPECT_NE(log.find("[Zare] snippets.json could not be read; kept as snippets.json.bad-20250307T100000Z"),
            std::string::npos);
  // Only once: the next write replaces the good file.
  store->setSnippets({});
  int asideFiles = 0;
  for (const auto& e : fs::directory_iterator(folder()))
    if (e.path().filename().string().find(".bad-") != std::string::npos) ++asideFiles;
  EXPECT_EQ(asideFiles, 1);
}

TEST_F(FlowStoreTest, FilesAreCompactPrivateAndReadBack) {
  auto store = open();
  // Puts the clock at 10:00:00.7, so that the dates below show the fraction being cut: the file
  // says 10:00:00Z and the reopened store gives the whole second.
  now += std::chrono::milliseconds(700);
  store->record("hello there world", std::nullopt, std::optional<std::string>("Slack"), 2.5);
  store->setWords({"GitHub"});
  const std::string history = file("history.json");
  EXPECT_EQ(history.find('\n'), std::string::npos);
  const json h = json::parse(history);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["date"], "2025-03-07T10:00:00Z");
  // A missing value leaves its key out and is not written as null.
  EXPECT_FALSE(h[0].contains("heard"));
  EXPECT_EQ(h[0]["app"], "Slack");
  const std::string id = h[0]["id"];
  EXPECT_EQ(id, Uuid::parse(id)->text()) << "upper-case UUIDs";
  // Words and replacements share a file, so setting the words also writes the empty replacements
  // list.
  EXPECT_EQ(json::parse(file("words.json")), json::parse(R"({"words":["GitHub"],"replacements":[]})"));
  EXPECT_EQ(json::parse(file("stats.json")),
            json::parse(R"({"days":{"2025-03-07":{"words":3,"seconds":2.5,"dictations":1}},"apps":{"Slack":3}})"));
  struct stat st{};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions: owner
  // only, for the folder and the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder() / "history.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto again = open();
  ASSERT_EQ(again->history().size(), 1u);
  EXPECT_EQ(again->history()[0].date, instantFromUnix(1741341600)) << "cut to the whole second";
  EXPECT_EQ(again->history()[0].heard, std::nullopt);
  EXPECT_EQ(again->words(), std::vector<std::string>{"GitHub"});
  EXPECT_FALSE(fs::exists(folder() / "styles.json")) << "defaults are not written";
}

TEST_F(FlowStoreTest, ManyQuickRecordsAllReachTheFilesAndTheEndWaitsForThem) {
  {
    auto store = open();
    for (int i = 0; i < 50; ++i) store->record("word " + std::to_string(i), std::nullopt, std::nullopt, 1);
    EXPECT_EQ(json::parse(file("history.json")).size(), 50u);
    for (int i = 50; i < 60; ++i) store->record("word " + std::to_string(i), std::nullopt, std::nullopt, 1);
  }  // gone at once after its last change: the writes still land
  // Closing the store cleared `current`, so file() has nothing to flush. The last ten records are
  // there only if the destructor waited for its writes. History runs newest first, which puts
  // "word 59" at index 0.
  const json h = json::parse(file("history.json"));
  ASSERT_EQ(h.size(), 60u);
  EXPECT_EQ(h[0]["text"], "word 59");
  EXPECT_EQ(json::parse(file("stats.json"))["days"]["2025-03-07"]["dictations"], 60);
}

TEST_F(FlowStoreTest, RecordingCountsDaysAndApps) {
  auto store = open();
  store->record("one two three", std::nullopt, std::string("Mail"), 1);
  store->record("one two three four", std::string("heard"), std::string("Mail"), 2);
  // Text without a word counts for nothing. The day stays at 3 + 4 = 7 words, 1 + 2 = 3 seconds
  // and 2 dictations; the 5 seconds are not added, and the last text stays the one before.
  store->record("— ...", std::nullopt, std::string("Mail"), 5);
  EXPECT_EQ(store->stats().days.at("2025-03-07"), (FlowDayStats{7, 3, 2}));
  EXPECT_EQ(store->stats().apps.at("Mail"), 7);
  EXPECT_EQ(store->totalWords(), 7);
  EXPECT_DOUBLE_EQ(store->totalSeconds(), 3);
  EXPECT_EQ(store->lastText(), "one two three four");
  EXPECT_EQ(store->history().front().heard, "heard");
}

TEST_F(FlowStoreTest, KeepDaysZeroKeepsOnlyTheLastTextInMemory) {
  auto store = open();
  store->record("kept one", std::nullopt, std::nullopt, 1);
  store->setKeepDays(0);
  EXPECT_TRUE(store->history().empty());
  EXPECT_EQ(file("history.json"), "[]");
  // With 0 days the text reaches neither the history nor its file, yet it is remembered as the
  // last text and its words count: 2 + 2 = 4.
  store->record("not kept", std::nullopt, std::nullopt, 1);
  EXPECT_EQ(store->lastText(), "not kept");
  EXPECT_EQ(file("history.json"), "[]");
  EXPECT_EQ(store->totalWords(), 4);
  // Raising the limit brings nothing back, since the entries were removed and not just hidden.
  store->setKeepDays(30);
  EXPECT_TRUE(store->history().empty());
  EXPECT_EQ(defaults.integerValue("flowKeepDays"), 30);
}

TEST_F(FlowStoreTest, PruneByCalendarDays) {
  struct Case {
    int keepDays;
    int minutesAfter;  ///< the prune's time, after 10:00 the next day
    bool kept;
  };
  // The entry is from 10:00 and the limit is one day. Opened at 10:01 the next day, the store
  // finds it older than 24 hours and drops it; at 9:59 it stays. A limit of -1 keeps entries
  // without end, here over 400 days.
  const Case cases[] = {{1, 1, false}, {1, -1, true}, {-1, 60 * 24 * 400, true}};
  for (const Case& c : cases) {
    fs::remove_all(folder());
    now = instantFromUnix(1741341600);
    auto store = open();
    store->setKeepDays(c.keepDays);
    store->record("an old entry", std::nullopt, std::nullopt, 1);
    now += std::chrono::hours(24) + std::chrono::minutes(c.minutesAfter);
    // Opening is what prunes. The new store finds the limit in the shared defaults, where
    // setKeepDays put it.
    auto later = open();
    EXPECT_EQ(later->history().size(), c.kept ? 1u : 0u) << c.keepDays << " " << c.minutesAfter;
  }
}

TEST_F(FlowStoreTest, SettingsAndStyles) {
  // An unknown style and a day count that is not a number fall back to natural and 30, while the
  // valid engine is kept.
  defaults.setString("flowDefaultStyle", "loud");
  defaults.setString("flowEngine", "apple");
  defaults.setString("flowKeepDays", "ten");
  auto store = open();
  EXPECT_EQ(store->defaultStyle(), FlowStyle::natural);
  EXPECT_EQ(store->engine(), FlowEngine::apple);
  EXPECT_EQ(store->keepDays(), 30);
  int preloads = 0;
  // Called when the engine becomes parakeet; setting apple, already in use, does not call it.
  store->preloadParakeet = [&] { ++preloads; };
  store->setEngine(FlowEngine::apple);
  store->setEngine(FlowEngine::parakeet);
  EXPECT_EQ(preloads, 1);
  EXPECT_EQ(defaults.stringValue("flowEngine"), "parakeet");
  store->setDefaultStyle(FlowStyle::polished);
  // Two entries may share an id: both are stored, and the lookup takes the first. Ids match by
  // exact case, so "Slack" finds nothing and gets the default style, as does no app at all.
  store->setAppStyles({{"slack", "Slack", FlowStyle::verbatim}, {"slack", "Slack 2", FlowStyle::natural}});
  EXPECT_EQ(store->style(std::string("slack")), FlowStyle::verbatim);
  EXPECT_EQ(store->style(std::string("Slack")), FlowStyle::polished);
  EXPECT_EQ(store->style(std::nullopt), FlowStyle::polished);
  EXPECT_EQ(open()->appStyles().size(), 2u);
}

TEST(FlowRecordsTest, IsoDates) {
  // The fraction is cut, not rounded, so .9 stays within the same second. Reading is stricter than
  // that and refuses a date with a fraction or without the Z.
  EXPECT_EQ(isoDate(instantFromUnix(1741079700.9)), "2025-03-04T09:15:00Z");
  EXPECT_EQ(instantFromIso("2025-03-04T09:15:00Z"), instantFromUnix(1741079700));
  // The last two are past what the clock holds (about the years 1678 to 2262).
  for (const char* bad : {"2025-03-04T09:15:00", "2025-03-04T09:15:00.5Z", "2025-13-04T09:15:00Z", "x",
                          "9999-12-31T23:59:59Z", "0100-01-01T00:00:00Z"})
    EXPECT_EQ(instantFromIso(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace pemma
