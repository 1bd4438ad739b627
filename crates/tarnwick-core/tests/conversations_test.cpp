// A project's earlier Claude Code conversations: roots from real git
// worktrees, transcripts in Claude Code's folder layout, titles found from the
// end of files larger than one read.

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include <tarnwick_core/conversations/conversations.hpp>
#include "session_fixture.hpp"

namespace {

using namespace tarnwick_core;
using namespace tarnwick_core::conversations;
using namespace session_test;

// A is all digits and B has letters, so the listing test can write B in capitals and show that the
// capital form is not taken as an id.
const std::string A = "11111111-2222-4333-8444-555555555555";
const std::string B = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

// The value goes in as raw JSON, so a text title must bring its own quotes. That is what lets a
// case pass 42, which gives {"type":"ai-title","aiTitle":42,"sessionId":"x"}. No newline is added;
// callers append one where the line should be complete.
std::string title_line(const std::string& type, const std::string& key, const std::string& value) {
  return R"({"type":")" + type + R"(",")" + key + R"(":)" + value + R"(,"sessionId":"x"})";
}

class Conversations : public ::testing::Test {
 protected:
  // Resolves the root first, so a symlink and its target share one transcript folder. A path such
  // as /tmp/a.b becomes -tmp-a-b.
  fs::path folder_of(const fs::path& root) {
    std::string name = conversations::canonical(root).string();
    // The cast matters because isalnum is undefined for negative char values, which the bytes of a
    // non-ASCII path can have.
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return projects / name;
  }
  // Writes one transcript and pins its times to whole seconds, so a test decides the order of the
  // listing instead of the speed of its writes.
  fs::path transcript(const fs::path& root, const std::string& id, const std::string& body, std::int64_t mtime) {
    fs::path f = folder_of(root) / (id + ".jsonl");
    fs::create_directories(f.parent_path());
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed
    // before the times are set. A stream still open could write later and move the modification
    // time again.
    std::ofstream(f, std::ios::binary) << body;
    timespec t[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, f.c_str(), t, 0);
    return f;
  }
  Repo repo;
  // Must stay below repo: members are initialized in declaration order and this one reads
  // repo.tmp.path.
  fs::path projects = repo.tmp.path / "claude" / "projects";
};

TEST_F(Conversations, RootsAreTheProjectAndItsOtherWorktrees) {
  git(repo.work, {"worktree", "add", "-q", "-b", "side", (repo.tmp.path / "side").string()});
  // The link is a second name for the side worktree and is not registered with git, so it must not
  // add a root of its own.
  fs::create_directory_symlink(repo.tmp.path / "side", repo.tmp.path / "link");
  git(repo.work, {"worktree", "add", "-q", "-b", "two", (repo.tmp.path / "two").string()});
  auto roots = project_roots(repo.work);
  ASSERT_EQ(roots.size(), 3u);
  // The given folder must come back exactly as it was passed in. The other roots are compared in
  // canonical form, which leaves their spelling open.
  EXPECT_EQ(roots[0], repo.work);
  EXPECT_EQ(conversations::canonical(roots[1]), conversations::canonical(repo.tmp.path / "side"));
  EXPECT_EQ(conversations::canonical(roots[2]), conversations::canonical(repo.tmp.path / "two"));
  // From a worktree reached through a link: the main folder once, the link's own folder not again.
  auto from_link = project_roots(repo.tmp.path / "link");
  EXPECT_EQ(from_link.size(), 3u);
  EXPECT_EQ(from_link[0], repo.tmp.path / "link");
  // No repository: the folder alone.
  fs::create_directories(repo.tmp.path / "plain");
  EXPECT_EQ(project_roots(repo.tmp.path / "plain"), std::vector<fs::path>{repo.tmp.path / "plain"});
  // The folder nowhere does not exist, so the path cannot be resolved and has to come back
  // unchanged, with its ".." still in place.
  EXPECT_EQ(conversations::canonical(repo.tmp.path / "nowhere" / ".."), repo.tmp.path / "nowhere" / "..");
}

TEST_F(Conversations, ListsUuidTranscriptsNewestFirstOncePerFolder) {
  // A is written first but is the older of the two, so B in first place shows sorting by time and
  // not by creation.
  transcript(repo.work, A, title_line("custom-title", "customTitle", "\"Login page\"") + "\n", 1'700'000'000);
  transcript(repo.work, B, "{\"type\":\"user\"}\n", 1'800'000'000);
  // The names that must be refused carry the newest time of all. If one were accepted it would
  // take the first place and break the checks below.
  transcript(repo.work, "AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", "{}\n", 1'900'000'000);
  transcript(repo.work, "notes", "{}\n", 1'900'000'000);
  transcript(repo.work, "{" + A + "}", "{}\n", 1'900'000'000);
  // A valid id with the wrong extension, then the right extension with no id before it.
  std::ofstream(folder_of(repo.work) / (A + ".txt")) << "x";
  std::ofstream(folder_of(repo.work) / ".jsonl") << "x";
  // A link and a directory under valid transcript names: neither may be listed, even though the
  // link leads to a real transcript.
  fs::create_symlink(folder_of(repo.work) / (A + ".jsonl"), folder_of(repo.work) / "cccccccc-bbbb-4ccc-8ddd-eeeeeeeeeeee.jsonl");
  fs::create_directory(folder_of(repo.work) / "dddddddd-bbbb-4ccc-8ddd-eeeeeeeeeeee.jsonl");
  fs::create_directory_symlink(repo.work, repo.tmp.path / "alias");
  // Three of the four roots lead to the same transcript folder, which must be read once. The
  // fourth has no transcript folder at all, and that must not count as an error.
  auto listed = list_claude_in(projects, {repo.work, repo.tmp.path / "alias", repo.work, repo.tmp.path / "empty"});
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, B);
  EXPECT_EQ((*listed)[0].title, std::nullopt);
  // The entry carries the root as first given, not the alias.
  EXPECT_EQ((*listed)[0].folder, repo.work);
  EXPECT_EQ((*listed)[1].id, A);
  EXPECT_EQ((*listed)[1].title, "Login page");
  EXPECT_EQ((*listed)[1].size, fs::file_size(folder_of(repo.work) / (A + ".jsonl")));
  EXPECT_EQ(std::chrono::system_clock::to_time_t((*listed)[1].modified), 1'700'000'000);
}

TEST_F(Conversations, EqualTimesKeepTheirDiscoveryOrder) {
  fs::path other = repo.tmp.path / "other";
  fs::create_directories(other);
  // A is written first and also sorts before B, so B can only come first below because its root is
  // passed first.
  transcript(repo.work, A, "", 1'700'000'000);
  transcript(other, B, "", 1'700'000'000);
  auto listed = list_claude_in(projects, {other, repo.work});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, B);
  EXPECT_EQ((*listed)[1].folder, repo.work);
}

TEST_F(Conversations, AnUnreadableFolderFailsTheWholeListing) {
  transcript(repo.work, A, "", 1);
  // A transcript subfolder that is a file cannot be listed.
  fs::path other = repo.tmp.path / "other";
  fs::create_directories(other);
  // Opening a stream does not create parent folders, so projects has to exist before the file is
  // put in the subfolder's place.
  fs::create_directories(projects);
  std::ofstream(folder_of(other)) << "not a folder";
  // The first root is readable, yet its transcript must not come back as a partial result.
  auto listed = list_claude_in(projects, {repo.work, other});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().path, folder_of(other));
}

TEST(TitleFrom, TheLastTextTitleOfEitherKind) {
  struct Case {
    std::string name;
    std::string text;
    // An empty optional means no title was found, which differs from a title that is the empty
    // text.
    std::optional<std::string> want;
  };
  // The rows also cover input a live file can hold: a last line cut off in the middle, CRLF line
  // ends, and a message whose text merely quotes a title record.
  const Case cases[] = {
      {"ai after custom", title_line("custom-title", "customTitle", "\"mine\"") + "\n" + title_line("ai-title", "aiTitle", "\"ai\"") + "\n", "ai"},
      {"custom after ai", title_line("ai-title", "aiTitle", "\"ai\"") + "\n" + title_line("custom-title", "customTitle", "\"mine\""), "mine"},
      {"empty title", title_line("custom-title", "customTitle", "\"\""), ""},
      {"not a text falls back", title_line("ai-title", "aiTitle", "\"old\"") + "\n" + title_line("ai-title", "aiTitle", "42"), "old"},
      {"quoted inside a message", title_line("ai-title", "aiTitle", "\"real\"") + "\n" +
                                      R"({"type":"user","message":{"content":"{\"type\":\"custom-title\"}"}})", "real"},
      {"wrong key for the type", title_line("ai-title", "customTitle", "\"x\""), std::nullopt},
      {"torn and crlf", title_line("ai-title", "aiTitle", "\"crlf\"") + "\r\n{\"type\":\"ai-tit", "crlf"},
      {"nothing", "{}\nnot json\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from(c.text), c.want) << c.name;
}

// Titles that sit across a read boundary, or only in the first line of a
// long file, are found whole.
TEST_F(Conversations, TitlesAcrossChunkBoundaries) {
  // Each filler line is 1041 bytes long: 37 before the text, 1000 of text and 4 after it, the
  // newline included.
  std::string filler_line = R"({"type":"user","message":{"content":")" + std::string(1000, 'x') + "\"}}\n";
  auto sized = [&](std::size_t lines) {
    std::string s;
    for (std::size_t i = 0; i < lines; ++i) s += filler_line;
    return s;
  };
  std::string title = title_line("ai-title", "aiTitle", "\"" + std::string(3000, 't') + "\"") + "\n";
  // The title line straddles the 64 KiB boundary counted from the end.
  std::string tail = sized(62);
  // The 62 tail lines take 64,542 bytes, so 994 bytes of the 3049-byte title line fall in the last
  // 65,536 and the rest lies before them.
  std::string across = sized(10) + title + tail;
  // These two checks keep the layout honest: if the chunk size or the filler changed so that the
  // title no longer straddled the boundary, the test would stop here instead of passing for
  // nothing.
  ASSERT_GT(title.size() + tail.size(), TITLE_CHUNK);
  ASSERT_LT(tail.size(), TITLE_CHUNK);
  transcript(repo.work, A, across, 2);
  // Only the first line holds a title, three chunks back.
  transcript(repo.work, B, title_line("custom-title", "customTitle", "\"first\"") + "\n" + sized(200), 1);
  // In B the 200 filler lines take 208,200 bytes, more than three chunks of 65,536, so the title
  // is reached only by reading on to the start of the file.
  auto listed = list_claude_in(projects, {repo.work});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].title, std::string(3000, 't'));
  EXPECT_EQ((*listed)[1].title, "first");
}

}  // namespace
