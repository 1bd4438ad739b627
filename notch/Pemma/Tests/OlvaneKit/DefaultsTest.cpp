// The defaults file in a temporary folder: kinds, data, write-through with
// owner-only permissions, an unreadable file kept aside, the posted notice.

#include <OlvaneKit/Shared/Defaults.hpp>
#include <OlvaneKit/Shared/MainQueue.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <fstream>

#include "temp_home.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;

// Reads the raw bytes with whitespace kept, so files can be compared exactly. A file that cannot
// be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct DefaultsTest : ::testing::Test {
  tw_test::TempHome home;
  MainQueue queue;
  fs::path file() const { return home.path() / "Pemma" / "defaults.json"; }
  // The folder is made first because a stream creates files but not folders. The unnamed stream
  // closes at the end of its statement, so the text is on disk before a test opens the defaults.
  void write(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << text;
  }
};

TEST_F(DefaultsTest, ValuesOfTheWrongKindCountAsAbsent) {
  write(R"({"soundEnabled": "yes", "openOnHover": true, "autoCloseInterval": 30,
            "absenceInterval": 90.5, "hotkeyCode": -3, "chatProvider": 7})");
  Defaults d(file(), queue);
  // The getters return optionals, so EXPECT_FALSE here means absent, not a stored false. A stored
  // false has to be compared with false.
  EXPECT_FALSE(d.boolValue("soundEnabled"));
  EXPECT_EQ(d.boolValue("openOnHover"), true);
  EXPECT_EQ(d.doubleValue("autoCloseInterval"), 30.0) << "integers count as doubles";
  EXPECT_FALSE(d.integerValue("absenceInterval"));
  EXPECT_EQ(d.integerValue("hotkeyCode"), -3);
  EXPECT_FALSE(d.stringValue("chatProvider"));
  EXPECT_FALSE(d.boolValue("missing"));
}

TEST_F(DefaultsTest, WritesThroughAtomicallyOwnerOnly) {
  {
    // The block ends this object's life before the file is examined, so everything below comes
    // from disk.
    Defaults d(file(), queue);
    d.setBool("openOnHover", true);
    d.setString("islandPlacement", "topLeft");
    d.setData("activeIntegrations", R"(["integration_github"])");
    d.setValue("pillColors", nlohmann::json{{"agent_codex", "#AABBCC"}});
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto stored = nlohmann::json::parse(slurp(file()));
  // Data is stored as base64 under a "$data" key, which sets it apart from an ordinary string.
  EXPECT_EQ(stored["activeIntegrations"]["$data"], "WyJpbnRlZ3JhdGlvbl9naXRodWIiXQ==");
  Defaults again(file(), queue);
  EXPECT_EQ(again.boolValue("openOnHover"), true);
  EXPECT_EQ(again.stringValue("islandPlacement"), "topLeft");
  EXPECT_EQ(again.dataValue("activeIntegrations"), R"(["integration_github"])");
  EXPECT_EQ((*again.value("pillColors"))["agent_codex"], "#AABBCC");
  again.remove("openOnHover");
  // A further object reads the file while the one that removed the key is still alive, so the
  // removal must have been written at once.
  EXPECT_FALSE(Defaults(file(), queue).boolValue("openOnHover"));
}

TEST_F(DefaultsTest, AnUnreadableFileIsKeptAsideNotOverwritten) {
  const std::string broken = "{\"openOnHover\": tru";
  write(broken);
  Defaults d(file(), queue);
  ASSERT_TRUE(d.setAside().has_value());
  EXPECT_EQ(slurp(*d.setAside()), broken);
  const std::string aside = d.setAside()->filename().string();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(aside.rfind("defaults.corrupt-", 0), 0u) << aside;
  EXPECT_TRUE(aside.ends_with(".json")) << aside;
  EXPECT_EQ(d.setAside()->parent_path(), file().parent_path());
  EXPECT_FALSE(d.boolValue("openOnHover"));
  // The first write after the failure creates a new defaults file and must leave the copy set
  // aside untouched.
  d.setBool("soundEnabled", false);
  EXPECT_EQ(slurp(*d.setAside()), broken);
  EXPECT_EQ(Defaults(file(), queue).boolValue("soundEnabled"), false);
}

TEST_F(DefaultsTest, ATopLevelNonObjectIsUnreadableToo) {
  // This is valid JSON, but settings need an object at the top.
  write("[1, 2]");
  Defaults d(file(), queue);
  EXPECT_TRUE(d.setAside().has_value());
}

TEST_F(DefaultsTest, TheChangeNoticeIsPostedOnceNotRunInsideTheSet) {
  Defaults d(file(), queue);
  int notices = 0;
  d.onChange([&] {
    ++notices;
    d.setBool("inside", true);  // a reload that writes must not recurse
  });
  d.setBool("a", true);
  d.setBool("b", true);
  EXPECT_EQ(notices, 0);
  // Two writes share one notice. The write made inside it is posted for the next run, so this run
  // ends after one call.
  queue.runReady();
  EXPECT_EQ(notices, 1);
  queue.runReady();
  EXPECT_EQ(notices, 2) << "the write inside the notice posts the next one";
}

TEST(Base64, RoundTripsAndRejectsBadText) {
  // Lengths from 0 to 6 cover every padding case. The last string gives its length because it
  // starts with a zero byte, which would otherwise end it.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64Decode(base64Encode(s)), s);
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  // In turn: a length that is no multiple of four, padding before a letter, a character outside
  // the alphabet, and padding at the start.
  for (std::string_view bad : {"Zm9", "Zm=v", "Z!9v", "=m9v"}) EXPECT_FALSE(base64Decode(bad)) << bad;
}

}  // namespace
}  // namespace pemma
