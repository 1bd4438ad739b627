/*
 * Checks how agents' configuration files are parsed, compared with what was previewed, rewritten
 * and backed up. The tests work on real files in a temporary home: they put bytes there, call the
 * function and compare the bytes, file modes and backups that result. The common rule is that a
 * file which cannot be rewritten without loss, or which changed after it was read, stays as it was
 * and the caller gets an error.
 */
#include <OlvaneKit/HookServer/AgentFiles.hpp>
#include <OlvaneKit/HookServer/AgentJson.hpp>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <platform/process.hpp>
#include <temp_home.hpp>

#include "HookTestSupport.hpp"

namespace pemma {
namespace {

namespace fs = std::filesystem;
using test::put;
using test::slurp;
using nlohmann::json;

// Parsing into a map would silently drop a repeated key or a comment, and the next write would
// make that loss permanent. Such text is refused as a whole, as are bytes that are not UTF-8,
// trailing text, empty text and an unclosed array.
TEST(AgentJson, RefusesWhatARewriteWouldLose) {
  const char* refused[] = {
      R"({"a":1,"a":2})", R"({"a":{"b":1,"b":1}})", "{\"a\":1} // note", "/* c */ {}", "{\"a\":\"\xff\"}",
      R"({"a":1} x)",     "",                        "[",
  };
  for (const char* text : refused) EXPECT_FALSE(AgentJson::parse(text)) << text;
  EXPECT_NE(AgentJson::parse(R"({"a":1,"a":2})").error().find("duplicate key \"a\""), std::string::npos);
  // Balanced and valid, but nested 200 deep: the parser also limits depth.
  EXPECT_FALSE(AgentJson::parse(std::string(200, '[') + std::string(200, ']')));
  // The key "a" occurs three times here, each time in a different object, so it is no duplicate.
  auto ok = AgentJson::parse(R"({"b":[1,{"a":1}],"a":{"a":2}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["b"][1]["a"], 1);
}

TEST(AgentJson, WritesSortedPrettyTextKeepingNumberKinds) {
  // The numbers test the kinds: 1.0 must not turn into 1, and 18446744073709551615, the largest
  // unsigned 64-bit value, would lose digits as a double.
  auto value = AgentJson::parse(R"({"z":"a/b","a":[1,2.5,1.0,-3,18446744073709551615,1e300],"m":{},"e":[],"s":"\"\u0001"})");
  ASSERT_TRUE(value);
  const std::string expected =
      "{\n"
      "  \"a\": [\n    1,\n    2.5,\n    1.0,\n    -3,\n    18446744073709551615,\n    1e+300\n  ],\n"
      "  \"e\": [],\n"
      "  \"m\": {},\n"
      "  \"s\": \"\\\"\\u0001\",\n"
      "  \"z\": \"a\\/b\"\n"
      "}\n";
  // The second argument chooses whether "/" is written as "\/"; keys come out sorted either way.
  EXPECT_EQ(AgentJson::pretty(*value, true), expected);
  EXPECT_NE(AgentJson::pretty(*value, false).find("\"a/b\""), std::string::npos);
  // What is written reads back as the same value.
  EXPECT_EQ(AgentJson::parse(AgentJson::pretty(*value, true)), *value);
  EXPECT_EQ(AgentJson::compact(json{{"b", "x/y"}, {"a", true}}), R"({"a":true,"b":"x/y"})");
}

// A missing file and a blank one both read without error, but only the missing one has no bytes.
// The write needs that difference to tell whether the file appeared or changed in between.
TEST(ClaudeSettingsFile, ReadsBlankAsEmptyAndRefusesBrokenFiles) {
  tw_test::TempHome home;
  fs::path file = home.path() / "settings.json";
  auto missing = ClaudeSettingsFile::read(file);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->bytes, std::nullopt);
  put(file, " \n\t\r\n");
  auto blank = ClaudeSettingsFile::read(file);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->object, json::object());
  EXPECT_EQ(blank->bytes, " \n\t\r\n");
  // "[]" is valid JSON, yet refused like the others, because the settings must be an object.
  for (const char* broken : {"[]", "{\"a\":1,\"a\":1}", "{ // c\n}", "nope"}) {
    put(file, broken);
    auto read = ClaudeSettingsFile::read(file);
    ASSERT_FALSE(read) << broken;
    EXPECT_EQ(read.error().text(), "settings.json is not valid JSON \u2014 tarnwick has not touched it.");
  }
  ::mkfifo((home.path() / "fifo.json").c_str(), 0600);
  // Opening a FIFO for reading can block until a writer comes. The read has to return with
  // `unreadable` instead of hanging.
  auto fifo = ClaudeSettingsFile::read(home.path() / "fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().kind, ClaudeSettingsFile::Failure::unreadable);
}

// The last argument of write() is the file's content as the preview saw it, with nullopt for a
// file that was missing. Any difference from the disk refuses the write.
TEST(ClaudeSettingsFile, WritesOnlyOverTheReviewedBytes) {
  tw_test::TempHome home;
  fs::path file = home.path() / ".claude" / "settings.json";
  // Nothing there at the preview, something there at the write.
  put(file, "{}");
  auto appeared = ClaudeSettingsFile::write("{\"x\":1}", file, std::nullopt);
  ASSERT_FALSE(appeared);
  EXPECT_EQ(appeared.error().text(), "settings.json changed since the preview. Nothing was written \u2014 review it again.");
  EXPECT_EQ(slurp(file), "{}");
  // Gone since the preview.
  fs::remove(file);
  // A file that was expected and is gone counts as changed too, and must not be created again.
  EXPECT_EQ(ClaudeSettingsFile::write("{}", file, std::string("{}")).error().kind, ClaudeSettingsFile::Failure::changed);
  EXPECT_FALSE(fs::exists(file));
  // Still missing: created 0600 with its folder, no backup.
  fs::remove_all(file.parent_path());
  auto created = ClaudeSettingsFile::write("{\"x\":1}", file, std::nullopt);
  ASSERT_TRUE(created);
  // The value of a successful write is the backup's path, so nullopt here says that there was
  // nothing to copy.
  EXPECT_EQ(*created, std::nullopt);
  struct stat st {};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two writes in one second keep two backups.
  auto first = ClaudeSettingsFile::write("{\"x\":2}", file, std::string("{\"x\":1}"));
  auto second = ClaudeSettingsFile::write("{\"x\":3}", file, std::string("{\"x\":2}"));
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_EQ(slurp(**first), "{\"x\":1}");
  EXPECT_EQ(slurp(**second), "{\"x\":2}");
  EXPECT_NE(**first, **second);
  if ((*first)->filename().string() + "-2" == (*second)->filename().string() ||
      (*first)->filename().string().size() == (*second)->filename().string().size()) {
    SUCCEED();  // same second: "-2" appended; next second: a new stamp
  } else {
    ADD_FAILURE() << **first << " then " << **second;
  }
  EXPECT_EQ(slurp(file), "{\"x\":3}");
  // Two, not three: the write that created the file made no backup.
  EXPECT_EQ(test::backupsOf(file), 2);
  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".olvane-"), std::string::npos);
}

// Replacing the link itself would cut the settings off from the dotfiles they live in. The new
// text must land in the link's target, and the target's 0644 must not become the 0600 of a new
// file.
TEST(ClaudeSettingsFile, ALinkStaysALinkAndTheModeIsKept) {
  tw_test::TempHome home;
  fs::path dotfiles = home.path() / "dotfiles" / "claude.json";
  fs::path link = home.path() / ".claude" / "settings.json";
  put(dotfiles, "{\"old\":true}");
  ::chmod(dotfiles.c_str(), 0644);
  fs::create_directories(link.parent_path());
  fs::create_symlink(dotfiles, link);
  auto written = ClaudeSettingsFile::write("{\"new\":true}", link, std::string("{\"old\":true}"));
  ASSERT_TRUE(written);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(dotfiles), "{\"new\":true}");
  ASSERT_TRUE(*written);
  // The backup lies beside the link, not beside the target, and holds the target's old text.
  EXPECT_EQ((*written)->parent_path(), link.parent_path());
  EXPECT_EQ(slurp(**written), "{\"old\":true}");
  struct stat st {};
  ::stat(dotfiles.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A missing "hooks" or event reads as empty, so a first install can go on. A value of the wrong
// type is an error, because merging into it would destroy it.
TEST(ClaudeSettingsFile, HooksOfTheWrongTypeAreRefused) {
  for (json settings : {json{{"hooks", "x"}}, json{{"hooks", json::array()}}}) {
    auto hooks = ClaudeSettingsFile::hooks(settings, "settings.json");
    ASSERT_FALSE(hooks);
    EXPECT_EQ(hooks.error().text(), "settings.json: \"hooks\" has an unexpected type \u2014 tarnwick has not touched it.");
  }
  EXPECT_EQ(*ClaudeSettingsFile::hooks(json::object(), "s"), json::object());
  // The event is an array here, but its element is a number where a group must be an object.
  EXPECT_FALSE(ClaudeSettingsFile::hookGroups(json{{"Stop", {1}}}, "Stop", "s"));
  EXPECT_FALSE(ClaudeSettingsFile::hookGroups(json{{"Stop", "x"}}, "Stop", "s"));
  EXPECT_EQ(*ClaudeSettingsFile::hookGroups(json::object(), "Stop", "s"), json::array());
}

// This writer takes no previewed bytes: it replaces whatever is there and leaves a backup beside
// the link each time, two after two writes.
TEST(PlainJsonWriter, BacksUpEveryWriteAndFollowsLinks) {
  tw_test::TempHome home;
  fs::path real = home.path() / "real" / "hooks.json";
  fs::path link = home.path() / ".codex" / "hooks.json";
  put(real, "{\"a\":1}");
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);
  ASSERT_TRUE(writeJsonFile("{\"a\":2}", link));
  ASSERT_TRUE(writeJsonFile("{\"a\":3}", link));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(real), "{\"a\":3}");
  EXPECT_EQ(test::backupsOf(link), 2);
  // A new file gets its folder.
  ASSERT_TRUE(writeJsonFile("{}", home.path() / "new" / "deep" / "x.json"));
}

TEST(PlainJsonWriter, StrictReadNamesTheFile) {
  tw_test::TempHome home;
  fs::path file = home.path() / "settings.json";
  // A missing file reads as an empty object. Unlike ClaudeSettingsFile::read, this reader refuses
  // a file that exists but is blank, as the first two texts below show.
  EXPECT_EQ(*strictReadJsonObject(file, "~/.gemini/settings.json"), json::object());
  for (const char* bad : {"", "  ", "[]", "{\"a\":1,\"a\":2}", "{\"hooks\": {} // mine\n}"}) {
    put(file, bad);
    auto read = strictReadJsonObject(file, "~/.gemini/settings.json");
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error(), (InstallError{"tarnwick", 2, "~/.gemini/settings.json is not valid JSON \u2014 tarnwick has not touched it."}));
  }
}

TEST(Fingerprint, GuardsAgainstChangesSinceThePreview) {
  tw_test::TempHome home;
  fs::path file = home.path() / "pemma.js";
  // Taken while the file does not exist. The empty file put there next still matches it, so
  // missing and empty count as the same content.
  const std::string empty = contentFingerprint(file);
  EXPECT_EQ(empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  put(file, "");
  EXPECT_TRUE(checkFingerprint(file, empty, "~/x"));
  put(file, "changed");
  auto refused = checkFingerprint(file, empty, "~/.config/opencode/plugins/pemma.js");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (InstallError{"tarnwick", 1, "~/.config/opencode/plugins/pemma.js changed since preview. Refresh and try again."}));
}

// Removal works inside groups. The first group loses the relay and keeps the user's command, the
// second is left empty and goes, and the third is itself a relay entry and goes. Groups without
// hooks, or with hooks of an unexpected form, stay untouched, even the one that holds the relay
// beside a number.
TEST(RemoveLkHookEntries, StripsOnlyTheRelaysEntries) {
  const json relay = {{"type", "command"}, {"command", "\"/h/.local/share/Pemma/lk-hook\""}};
  const json mine = {{"type", "command"}, {"command", "echo mine"}};
  const json groups = json::array({
      {{"matcher", "Bash"}, {"hooks", {mine, relay}}},
      {{"hooks", {relay}}},
      {{"command", "'/x/Pemma/lk-hook' --agent codex"}},
      {{"matcher", "Edit"}},
      {{"hooks", "odd"}},
      {{"hooks", {relay, 3}}},
  });
  const json expected = json::array({
      {{"matcher", "Bash"}, {"hooks", {mine}}},
      {{"matcher", "Edit"}},
      {{"hooks", "odd"}},
      {{"hooks", {relay, 3}}},
  });
  EXPECT_EQ(removeLkHookEntries(groups), expected);
}

TEST(QuotedRelayPath, StaysOneWordForTheShell) {
  tw_test::TempHome home;
  // Inside double quotes the shell still interprets the quote, the dollar sign, the backtick and
  // the backslash; a space needs only the quotes.
  for (std::string odd : {"plain", "with space", "quo\"te", "dollar$HOME", "back`tick`", "back\\slash"}) {
    fs::path relay = home.path() / odd / "Pemma" / "lk-hook";
    std::string word = quotedRelayPath(relay);
    EXPECT_EQ(word.front(), '"');
    // The shell reads the word back as the path itself.
    platform::process::Command echo;
    // printf %s adds no newline, so the output can be compared with the path byte for byte.
    echo.argv = {"sh", "-c", "printf %s " + word};
    auto out = platform::process::run(echo);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->out, relay.string()) << word;
  }
  // The inner quote gets a backslash and the whole is wrapped in quotes.
  EXPECT_EQ(quotedRelayPath("/a\"b/lk-hook"), "\"/a\\\"b/lk-hook\"");
}

}  // namespace
}  // namespace pemma
