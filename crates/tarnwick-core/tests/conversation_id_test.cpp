/*
 * Checks how the conversation id of an agent is found: in Codex rollout files, in Antigravity's
 * cache and transcripts, in OpenCode's session list and in the output of cursor-agent. The fixture
 * gives each of its tests a fresh folder, and templates from the test data are filled with that
 * folder's paths and ids before detection runs on them. Results have two layers: an error when
 * something cannot be read or is invalid, and an empty optional when nothing matches. For the
 * command tests a derived fixture puts the test data's programs first on PATH and steers them
 * through environment variables, which must be set before the call.
 */
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <tarnwick_core/agent/agent.hpp>

namespace agent = tarnwick_core::agent;
namespace fs = std::filesystem;
using agent::AgentErrorKind;
using agent::CodexLink;
using Clock = std::chrono::system_clock;
using namespace std::chrono_literals;

namespace {

const fs::path DATA = fs::path(TW_TEST_DATA) / "agents";

// A file that cannot be opened reads as empty text, so a mistyped template name shows up later as
// a failed expectation, not here.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the keys one after another over the whole text. The search resumes behind the inserted
// value, so a value that contains its own key cannot loop forever. A later key is still replaced
// inside an earlier value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values)
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

// The date is in UTC, as system_clock counts it: 00:31 UTC on 8 March 2025 gives "2025/03/08",
// zero-padded. The ten characters and their terminator fit the buffer.
std::string day_folder(Clock::time_point t) {
  auto ymd = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d/%02u/%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// Owns one temporary folder per test. The working folder exists from the start, but the sessions
// folder appears with the first rollout, so a test may delete it to begin again. Changing cwd_
// after a rollout makes the search look for another folder than the one recorded.
class ConversationIdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/tw-convid-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    cwd_ = root_ / "repo";
    fs::create_directories(cwd_);
    sessions_ = root_ / "codex" / "sessions";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A rollout shaped like Codex's: session_meta first, the marker on line `marker_line` (0: none).
  fs::path rollout(const std::string& id, int marker_line, const std::string& marker, const std::string& source = "\"cli\"",
                   const std::string& fork = "null", const std::string& file_id = "") {
    // The folder carries today's date while the date in the file name is fixed. A rollout
    // therefore passes the pruning by folder, and what decides against `since` is when the file
    // was made.
    auto dir = sessions_ / day_folder(Clock::now());
    fs::create_directories(dir);
    // The name normally carries the payload's id; file_id lets the two differ.
    auto path = dir / ("rollout-2025-03-08T00-31-02-" + (file_id.empty() ? id : file_id) + ".jsonl");
    std::string text = fill(read(DATA / "codex/session_meta.jsonl"),
                            {{"@ID@", id}, {"@CWD@", cwd_.string()}, {"@SOURCE@", source}, {"@FORK@", fork}});
    // session_meta is line 1 and the template has 3 lines; pad with filler up to the marker.
    int line = 3;
    while (line + 1 < marker_line) {
      text += read(DATA / "codex/filler_line.jsonl");
      ++line;
    }
    if (marker_line > 0) text += fill(read(DATA / "codex/marker_line.jsonl"), {{"@MARKER@", marker}});
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test searches for it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Runs detection on the fixture's folders. An error fails the test and then reads as no match,
  // so callers compare just the id.
  std::optional<std::string> codex(Clock::time_point since, const CodexLink& link, std::vector<std::string> exclude = {}) {
    auto r = agent::detect_codex_session_id(sessions_, cwd_, since, 0ms, exclude, link, std::nullopt);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }

  fs::path root_, cwd_, sessions_;
};

const std::string ID1 = "0199aa11-2222-7333-8444-555566667777";
const std::string ID2 = "0199aa11-2222-7333-8444-555566668888";
// rollout() writes this text into the file as it stands, and the search receives the same text.
const CodexLink MARK{CodexLink::Kind::Marker, "docs/plans/*-0b7c9a3e.md"};

}  // namespace

TEST_F(ConversationIdTest, CodexMissingFolderIsNothing) {
  // A sessions folder that does not exist yet is no error: the call succeeds with an empty answer.
  auto r = agent::detect_codex_session_id(root_ / "none", cwd_, Clock::now(), 0ms, {}, MARK, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::nullopt);
}

TEST_F(ConversationIdTest, CodexMarkerWithinTwelveLines) {
  auto since = Clock::now() - 5s;
  rollout(ID1, 12, MARK.text);
  EXPECT_EQ(codex(since, MARK), ID1);
  fs::remove_all(sessions_);
  rollout(ID1, 13, MARK.text);
  EXPECT_EQ(codex(since, MARK), std::nullopt);
}

TEST_F(ConversationIdTest, CodexNewestFirstAndExclude) {
  auto since = Clock::now() - 5s;
  rollout(ID1, 2, MARK.text);
  // Keeps the times of the two files apart, so that "newest" is well defined.
  std::this_thread::sleep_for(20ms);
  rollout(ID2, 2, MARK.text);
  EXPECT_EQ(codex(since, MARK), ID2);
  // Excluding the newest id moves the search on to the older file instead of ending it.
  EXPECT_EQ(codex(since, MARK, {ID2}), ID1);
  // Created before `since`: ignored.
  EXPECT_EQ(codex(Clock::now() + 1s, MARK), std::nullopt);
}

TEST_F(ConversationIdTest, CodexChecksPayload) {
  auto since = Clock::now() - 5s;
  // Upper-case payload id matching the file name: found, answered in lower case.
  std::string upper = "0199AA11-2222-7333-8444-555566667777";
  rollout(upper, 2, MARK.text, "\"cli\"", "null", ID1);
  EXPECT_EQ(codex(since, MARK), ID1);
  fs::remove_all(sessions_);
  // The marker is present, but a source that names a subagent rules the session out.
  rollout(ID1, 2, MARK.text, R"({"subagent":"review"})");
  EXPECT_EQ(codex(since, MARK), std::nullopt);
  fs::remove_all(sessions_);
  // A session with a parent is not accepted through the marker, even though the marker is there.
  // It is found through its parent's id, and that comparison respects case, so the upper-case form
  // of the same id finds nothing.
  rollout(ID1, 2, MARK.text, "\"cli\"", "\"" + ID2 + "\"");
  EXPECT_EQ(codex(since, MARK), std::nullopt);
  EXPECT_EQ(codex(since, CodexLink{CodexLink::Kind::ForkOf, ID2}), ID1);
  EXPECT_EQ(codex(since, CodexLink{CodexLink::Kind::ForkOf, "0199AA11-2222-7333-8444-555566668888"}), std::nullopt);
  // A different folder does not match.
  cwd_ = root_;
  EXPECT_EQ(codex(since, CodexLink{CodexLink::Kind::ForkOf, ID2}), std::nullopt);
}

// A first line nested too deep to copy without overflowing the stack is no
// session's, whichever member holds it.
TEST_F(ConversationIdTest, CodexDeeplyNestedFirstLineIsNothing) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  rollout(ID1, 2, MARK.text, deep);
  EXPECT_EQ(codex(Clock::now() - 5s, MARK), std::nullopt);
  fs::remove_all(sessions_);
  // Nesting of 120 levels is still accepted, so the limit must refuse the extreme case above
  // without rejecting moderately nested lines.
  rollout(ID1, 2, MARK.text, std::string(120, '[') + std::string(120, ']'));
  EXPECT_EQ(codex(Clock::now() - 5s, MARK), ID1);
}

TEST_F(ConversationIdTest, CodexSkipsOldDateFolders) {
  // With since at 2025-03-08T00:30:00Z the cutoff is 2025-03-07. Files are
  // made now, so `since` in the past only prunes folders by name.
  auto since = std::chrono::sys_days(std::chrono::year(2025) / 3 / 8) + 30min;
  auto put = [&](const std::string& folder, const std::string& id) {
    fs::create_directories(sessions_ / folder);
    auto text = fill(read(DATA / "codex/session_meta.jsonl"),
                     {{"@ID@", id}, {"@CWD@", cwd_.string()}, {"@SOURCE@", "\"cli\""}, {"@FORK@", "null"}}) +
                fill(read(DATA / "codex/marker_line.jsonl"), {{"@MARKER@", MARK.text}});
    std::ofstream(sessions_ / folder / ("rollout-x-" + id + ".jsonl")) << text;
  };
  // These 34 characters need two more digits to make a full UUID.
  const std::string base = "0199aa11-2222-7333-8444-5555666600";
  // All three folders lie before the cutoff day, so nothing is found although the files themselves
  // are new and carry the marker.
  put("2024/12/31", base + "01");
  put("2025/02/28", base + "02");
  put("2025/03/06", base + "03");
  EXPECT_EQ(codex(Clock::time_point(since), MARK), std::nullopt);
  // The cutoff day itself is searched, and so are later days, folders below a searched day and
  // names that are not a full date, such as "archive". The old folder is put back each time to
  // show that it stays skipped beside them.
  for (const char* folder : {"2025/03/07", "2025/03/08", "2026", "archive", "2025/03/07/deeper/more"}) {
    fs::remove_all(sessions_);
    put("2024/12/31", base + "01");
    put(folder, base + "09");
    EXPECT_EQ(codex(Clock::time_point(since), MARK), base + "09") << folder;
  }
}

TEST(ConversationIdPure, FileUuidAndIdRules) {
  EXPECT_EQ(agent::file_uuid("/x/rollout-2025-03-08T00-31-02-0199aa11-2222-7333-8444-555566667777.jsonl")
                .transform([](auto u) { return tarnwick_core::agent_text::format_uuid(u); }),
            ID1);
  // The time in the name is optional, but the "rollout-" prefix and a complete UUID are not: the
  // next name is one digit short, and the one after has another prefix.
  EXPECT_EQ(agent::file_uuid("/x/rollout-0199aa11-2222-7333-8444-555566667777.jsonl").has_value(), true);
  EXPECT_EQ(agent::file_uuid("/x/rollout-0199aa11-2222-7333-8444-55556666777.jsonl"), std::nullopt);
  EXPECT_EQ(agent::file_uuid("/x/session-0199aa11-2222-7333-8444-555566667777.jsonl"), std::nullopt);
  // At least one letter or digit must follow the lower-case "ses_", and no hyphen or further
  // underscore is allowed.
  for (const char* ok : {"ses_a", "ses_A1b2"}) EXPECT_TRUE(agent::valid_opencode_id(ok).has_value()) << ok;
  for (const char* bad : {"ses_", "ses_a-b", "ses_a_b", "", "SES_a"}) EXPECT_FALSE(agent::valid_opencode_id(bad).has_value()) << bad;
  // The id comes back in the case it was given. The form with hyphens is required, so neither bare
  // digits nor braces pass.
  EXPECT_EQ(agent::valid_antigravity_id("5F0E8D7C-6B5A-4932-8170-FEDCBA987654").value(), "5F0E8D7C-6B5A-4932-8170-FEDCBA987654");
  EXPECT_FALSE(agent::valid_antigravity_id("5f0e8d7c6b5a49328170fedcba987654").has_value());
  EXPECT_FALSE(agent::valid_antigravity_id("{5f0e8d7c-6b5a-4932-8170-fedcba987654}").has_value());
}

TEST_F(ConversationIdTest, Antigravity) {
  auto data = root_ / "agy";
  const std::string id = "5F0E8D7C-6B5A-4932-8170-FEDCBA987654";
  const std::string other = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  auto since = Clock::now() - 5s;
  auto run = [&](Clock::time_point t, std::vector<std::string> ex = {}) {
    return agent::antigravity_session_id(data, cwd_, t, ex, std::nullopt);
  };
  EXPECT_EQ(run(since).value(), std::nullopt);  // no list file yet
  fs::create_directories(data / "cache");
  std::ofstream(data / "cache/last_conversations.json")
      << fill(read(DATA / "antigravity/last_conversations.json"), {{"@CWD@", cwd_.string()}, {"@ID@", id}, {"@OTHER@", other}});
  // "<cwd>" sorts before "<cwd>/", so its value wins; its transcript is missing.
  EXPECT_EQ(run(since).value(), std::nullopt);
  auto transcript = data / "brain" / id / ".system_generated/logs";
  fs::create_directories(transcript);
  fs::copy_file(DATA / "antigravity/transcript.jsonl", transcript / "transcript.jsonl");
  // The list has not changed since the last call; the transcript now on disk is what makes the id
  // count. With `since` a minute ahead, that same transcript is too old.
  EXPECT_EQ(run(since).value(), id);
  EXPECT_EQ(run(Clock::now() + 60s).value(), std::nullopt);
  EXPECT_EQ(run(since, {id}).value(), std::nullopt);
  // Opening the stream again empties the file first, so this cut-off text replaces the whole list.
  // Broken JSON is an error that gives its position, unlike a missing list, which is merely no
  // match.
  std::ofstream(data / "cache/last_conversations.json") << "{\"a\": ";
  auto bad = run(since);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, AgentErrorKind::AntigravityJson);
  EXPECT_NE(bad.error().text().find(" at line 1 column "), std::string::npos) << bad.error().text();
  std::ofstream(data / "cache/last_conversations.json") << "{\"a\": 1e999}";  // no double holds it
  EXPECT_EQ(run(since).error().kind, AgentErrorKind::AntigravityJson);
  // Valid JSON with a malformed id for this folder is reported under its own error kind instead of
  // being passed over.
  std::ofstream(data / "cache/last_conversations.json") << "{\"" + cwd_.string() + "\": \"not-an-id\"}";
  EXPECT_EQ(run(since).error().kind, AgentErrorKind::InvalidAgentSessionId);
}

TEST_F(ConversationIdTest, OpenCodeChoice) {
  // The list records the folder with a trailing slash and the search passes it without one; the
  // two must still match.
  auto list = fill(read(DATA / "opencode/session_list.json"), {{"@CWD@", cwd_.string() + "/"}});
  auto since = Clock::time_point(std::chrono::milliseconds(10'000'000));
  auto r = agent::opencode_session_from_list(list, cwd_, since, {}, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(*r, "ses_7f3a91c2e500aB3cD4e");
  EXPECT_EQ(agent::opencode_session_from_list(list, cwd_, since, {"ses_7f3a91c2e500aB3cD4e"}, std::nullopt).value(),
            "ses_7f3a91c2e500aB3cD4f");
  // An invalid id ends the call with an error, even though a valid session for the same folder
  // follows it.
  auto bad_id = R"([{"id":"ses_a-b","directory":")" + cwd_.string() + R"(","created":10000000},
                    {"id":"ses_ok","directory":")" + cwd_.string() + R"(","created":10000001}])";
  EXPECT_EQ(agent::opencode_session_from_list(bad_id, cwd_, since, {}, std::nullopt).error().kind,
            AgentErrorKind::InvalidAgentSessionId);
  // Here the entry is an array instead of an object, with the deep nesting in its first place. It
  // has to end in the parser's recursion error, not in a stack overflow.
  auto deep = "[[" + std::string(200000, '[') + std::string(200000, ']') + R"(,"/x",1]])";
  auto too_deep = agent::opencode_session_from_list(deep, cwd_, since, {}, std::nullopt);
  EXPECT_EQ(too_deep.error().kind, AgentErrorKind::OpenCodeListJson);
  EXPECT_NE(too_deep.error().text().find("recursion limit exceeded"), std::string::npos) << too_deep.error().text();
  auto broken = agent::opencode_session_from_list("[{\"id\":1}", cwd_, since, {}, std::nullopt);
  EXPECT_EQ(broken.error().kind, AgentErrorKind::OpenCodeListJson);
  auto huge = agent::opencode_session_from_list(R"([{"id":"ses_a","created":999e500}])", cwd_, since, {}, std::nullopt);
  ASSERT_FALSE(huge.has_value());  // a number no double holds is refused, not thrown
  EXPECT_EQ(huge.error().kind, AgentErrorKind::OpenCodeListJson);
  EXPECT_NE(huge.error().text().find("number overflow"), std::string::npos) << huge.error().text();
  // Well-formed JSON that lacks a needed field is reported with the same wording as invalid JSON,
  // plus the field's name.
  auto missing = agent::opencode_session_from_list(R"([{"id":"ses_a"}])", cwd_, since, {}, std::nullopt);
  EXPECT_EQ(missing.error().text(), "opencode session list did not return valid JSON: missing field `directory`");
}

// Puts the test data's bin folder ahead of the real PATH, so the agent commands resolve there.
// TW_FAKE_ARGS names a file in the temporary folder, from which the tests read the arguments a
// command received. The TW_FAKE variables outlive a test, so each test sets the mode it needs.
class FakeCliTest : public ConversationIdTest {
 protected:
  void SetUp() override {
    // Must come first, since the variables below are built from root_.
    ConversationIdTest::SetUp();
    // Copies the value before setenv changes it, because the pointer from getenv may not survive
    // that. PATH has to be set.
    saved_ = std::getenv("PATH");
    ::setenv("PATH", ((DATA / "bin").string() + ":" + saved_).c_str(), 1);
    ::setenv("TW_FAKE_ARGS", (root_ / "args").c_str(), 1);
  }
  // Also undoes the PATH that a test replaced itself, as the Cursor test does.
  void TearDown() override {
    ::setenv("PATH", saved_.c_str(), 1);
    ConversationIdTest::TearDown();
  }
  std::string saved_;
};

TEST_F(FakeCliTest, OpenCodeListing) {
  auto out = root_ / "list.json";
  std::ofstream(out) << "[]";
  ::setenv("TW_FAKE_OUTPUT", out.c_str(), 1);
  ::setenv("TW_FAKE_MODE", "ok", 1);
  EXPECT_EQ(agent::list_opencode_sessions(cwd_).value(), "[]");
  EXPECT_EQ(read(root_ / "args"), "session list --format json\n");
  ::setenv("TW_FAKE_MODE", "fail", 1);
  auto failed = agent::list_opencode_sessions(cwd_);
  ASSERT_FALSE(failed.has_value());
  // The message joins the command, its exit status and what it reported.
  EXPECT_EQ(failed.error().text(), "opencode session list failed: exit status: 1: Error: database is locked");
}

TEST_F(FakeCliTest, CursorCreateChat) {
  ::setenv("TW_FAKE_MODE", "uuid", 1);
  EXPECT_EQ(agent::cursor_create_chat(cwd_).value(), "5f0e8d7c-6b5a-4932-8170-fedcba987654");
  EXPECT_EQ(read(root_ / "args"), "create-chat\n");
  ::setenv("TW_FAKE_MODE", "text", 1);
  // Output that is not a UUID is quoted in the message, so the user can see what was printed.
  EXPECT_EQ(agent::cursor_create_chat(cwd_).error().text(), "cursor-agent create-chat did not print a UUID: \"ok\"");
  ::setenv("TW_FAKE_MODE", "silent", 1);
  EXPECT_EQ(agent::cursor_create_chat(cwd_).error().text(), "cursor-agent create-chat failed: not logged in");
  ::setenv("PATH", "/nonexistent", 1);
  // With no such program on PATH the call still returns an error value of this kind.
  EXPECT_EQ(agent::cursor_create_chat(cwd_).error().kind, AgentErrorKind::CreateChatFailed);
}
