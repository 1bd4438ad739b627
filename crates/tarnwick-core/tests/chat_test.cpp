// Reading a session's conversation again only when its transcript changed:
// real files, their sizes and modification times.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tarnwick_core/conversations/chat.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core;
using K = chat::ChatError::Kind;

// A transcript is written, changed or removed at the path where the reader looks for it, and
// read_turns_since is called with or without an earlier History. The History carries a stamp of
// size, seconds and nanoseconds: while the file's stamp matches, the earlier turns are returned,
// otherwise the file is read in full. The tests therefore control size and time by hand and tell
// from the turns which of the two happened.
const fs::path DATA = fs::path(TW_TEST_DATA) / "handoff";

std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A ClaudeCode session whose transcript does not exist until a test writes it, either through
// place or by itself.
class ChatSince : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "chat-XXXXXX").string();
    // mkdtemp writes the final name over the X's, so it needs the string's own writable buffer.
    root = ::mkdtemp(t.data());
    env.claude_projects = root / "claude";
    env.codex_sessions = root / "codex";
    session.cwd = "/home/ana/app";
    session.agent = model::Agent::ClaudeCode;
    session.agent_session_id = "11111111-2222-4333-8444-555555555555";
    // The folder name is the working directory with its slashes turned into dashes, so
    // /home/ana/app gives -home-ana-app, and the file is named after the conversation id. Changing
    // cwd or the id in SetUp without this path would make the reader miss the file.
    file = env.claude_projects / "-home-ana-app" / (*session.agent_session_id + ".jsonl");
  }
  void TearDown() override { fs::remove_all(root); }
  void place() {
    fs::create_directories(file.parent_path());
    fs::copy_file(DATA / "claude.jsonl", file, fs::copy_options::overwrite_existing);
  }
  void append(const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }
  // Sets the file's modification time exactly.
  void set_mtime(std::int64_t s, long ns) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    timespec t[2] = {{s, ns}, {s, ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
  }

  fs::path root, file;
  session::SessionEnv env;
  model::Session session;
};

TEST_F(ChatSince, AnUnchangedFileIsNotReadAgain) {
  place();
  set_mtime(1'700'000'000, 123'456'789);
  auto first = chat::read_turns_since(env, session, std::nullopt);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->turns.size(), 4u);
  EXPECT_EQ(first->stamp, (chat::Stamp{fs::file_size(file), 1'700'000'000, 123'456'789}));
  // Same size and time, other content: the previous turns come back, so the file was not opened.
  std::string text = read(file);
  // Both texts are 16 characters long: "signup" has one letter more than "login", so "page" loses
  // its last one. The file size, and with it the first part of the stamp, stays the same.
  text.replace(text.find("Add a login page"), 16, "Add a signup pag");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  // The rewrite has moved the modification time, so it is put back; otherwise the stamp would
  // differ and force a read.
  set_mtime(1'700'000'000, 123'456'789);
  chat::History previous = *first;
  auto second = chat::read_turns_since(env, session, previous);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, previous);
  // Only the nanoseconds change: read again.
  set_mtime(1'700'000'000, 123'456'790);
  auto third = chat::read_turns_since(env, session, previous);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->turns.front().text, "Add a signup pag");
}

// Growth and truncation both force a full read.
TEST_F(ChatSince, GrowthAndTruncationReadAgain) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << R"({"type":"user","message":{"role":"user","content":"first"}})" << "\n";
  auto first = chat::read_turns_since(env, session, std::nullopt);
  ASSERT_TRUE(first);
  // The added line changes the size, so the new read does not depend on how finely the file system
  // keeps time.
  append(R"({"type":"user","message":{"role":"user","content":"one more"}})");
  auto grown = chat::read_turns_since(env, session, *first);
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->turns.size(), first->turns.size() + 1);
  EXPECT_EQ(grown->turns.back().text, "one more");
  // An empty transcript is a success with no turns, and its stamp has length 0; the turns read
  // before must not survive.
  fs::resize_file(file, 0);
  auto empty = chat::read_turns_since(env, session, *grown);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->turns.empty());
  EXPECT_EQ(empty->stamp.len, 0u);
}

TEST_F(ChatSince, ErrorsMapLikeAFullRead) {
  struct Case {
    std::string name;
    std::string content;  // empty: no file
    K kind;
  };
  // Broken JSON counts as corrupt here because more lines follow it. Only an unfinished last line
  // is forgiven, as the torn file further down shows.
  const std::vector<Case> cases = {
      {"missing file", "", K::NotFound},
      {"bad middle line", "{\"type\":\"user\"\nnot json\n{}\n", K::Corrupt},
      {"invalid UTF-8", "{\"type\":\"user\",\"message\":{\"content\":\"\xff\xfe\"}}\n", K::Corrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before left, so the missing-file case holds in any order. On the first
    // pass there is nothing to remove, which is no error.
    fs::remove(file);
    if (!c.content.empty()) {
      fs::create_directories(file.parent_path());
      std::ofstream(file, std::ios::binary) << c.content;
    }
    // This stamp, one byte long and one second after the epoch, matches none of the files here.
    // The old turn must not be handed out in place of the error.
    chat::History previous{{1, 1, 1}, {{handoff::Role::User, "old"}}};
    auto got = chat::read_turns_since(env, session, previous);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().path, file);
  }
  // A torn last line is left for the next read.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      << "{\"type\":\"user\",\"message\":{\"content\":\"hi\"}}\n{\"type\":\"assis";
  auto torn = chat::read_turns_since(env, session, std::nullopt);
  ASSERT_TRUE(torn) << torn.error().text();
  EXPECT_EQ(torn->turns.size(), 1u);
  // The transcript is still in place, so the two errors below come from the session alone. The id
  // is still unset when the agent becomes Gemini, so Unsupported also shows that the agent is
  // judged before the id.
  session.agent_session_id.reset();
  EXPECT_EQ(chat::read_turns_since(env, session, std::nullopt).error().kind, K::NoConversationId);
  session.agent = model::Agent::Gemini;
  EXPECT_EQ(chat::read_turns_since(env, session, std::nullopt).error().kind, K::Unsupported);
}

TEST_F(ChatSince, ABadMiddleLineNamesItsLine) {
  fs::create_directories(file.parent_path());
  // The first line is valid JSON and passes. Lines are counted from 1, so the broken one is
  // reported as 2.
  std::ofstream(file, std::ios::binary) << "{}\n{oops\n{}\n";
  auto got = chat::read_turns_since(env, session, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find(file.string() + ":2:"), std::string::npos) << got.error().text();
}

}  // namespace
