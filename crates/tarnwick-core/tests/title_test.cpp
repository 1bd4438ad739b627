/*
 * Checks how a session title is cleaned and where it is looked up: in the text of a Codex index by
 * thread id, or in a Claude transcript by scanning its lines. The transcript reader returns three
 * outcomes: a title, no title, or an error for a file it cannot read as UTF-8 text. Finding a
 * Claude transcript adds one step in front, which derives the folder name from the working folder.
 * Files are written to a temporary folder for each test or come from the test data.
 */
#include <tarnwick_core/agent/title.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace tarnwick_core::title;

namespace {

// Owns one fresh folder for the length of a test and removes it with all its content, also when an
// ASSERT leaves the test early.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "title-test-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// TW_TEST_DATA is a macro that the build has to define as a string.
const fs::path DATA = fs::path(TW_TEST_DATA) / "titles";

struct CleanCase {
  std::string raw;
  std::optional<std::string> clean;
};

}  // namespace

TEST(Title, CleanTable) {
  const std::string seventy(70, 'x');
  // 59 letters and one blank fill the 60 places, so the cut leaves a trailing blank, which is then
  // trimmed to give 59 characters.
  const std::string words = std::string(59, 'a') + " bcd efg";
  // Runs of blanks, line ends and control characters shrink to one blank, including Unicode ones
  // such as U+0085 and U+2028, and nothing is left at either end. If no visible character remains,
  // there is no title.
  const CleanCase cases[] = {
      {"Fix\nlogin\t\t  test", "Fix login test"},
      {"  \t\r\n \x7f \u00a0\u3000", std::nullopt},
      {"", std::nullopt},
      {seventy, std::string(60, 'x')},
      {words, std::string(59, 'a')},  // the cut falls on the blank
      {"a\u0085b\u2028c\x01" "d", "a b c d"},
      {"ñandú café", "ñandú café"},
      {std::string(60, 'x') + "  y", std::string(60, 'x')},
  };
  for (const CleanCase& c : cases) EXPECT_EQ(clean_title(c.raw), c.clean) << c.raw;
}

TEST(Title, SixtyCharactersNotBytes) {
  std::string raw;
  for (int i = 0; i < 70; ++i) raw += "é";
  auto clean = clean_title(raw);
  ASSERT_TRUE(clean);
  // Each é takes two bytes, so 60 characters are 120 bytes. A cut at 60 bytes would leave only 30
  // of them.
  EXPECT_EQ(clean->size(), 120u);
}

TEST(Title, CodexIndexTakesTheLastUsableNameOfTheId) {
  std::string index = slurp(DATA / "codex_session_index.jsonl");
  EXPECT_EQ(codex_title(index, "019a1b2c-3d4e-7f60-8a1b-2c3d4e5f6071"), "Refactor the cart and checkout");
  EXPECT_EQ(codex_title(index, "019a1b2c-3d4e-7f60-8a1b-2c3d4e5f6072"), "Other thread");
  EXPECT_EQ(codex_title(index, "missing"), std::nullopt);
  EXPECT_EQ(codex_title("", "x"), std::nullopt);
}

TEST(Title, CustomTitleWinsEvenBeforeALaterAiTitle) {
  auto title = read_transcript_title(DATA / "claude_transcript.jsonl");
  ASSERT_TRUE(title.has_value()) << title.error().text();
  EXPECT_EQ(*title, "Login test – stabilise");
}

// "Second" replaces "First", but the later records do not count: a title that is only a line feed,
// one that is a number, one that is missing, and a line whose type is not "ai-title".
TEST(Title, LaterAiTitleReplacesUnlessItCleansToNothing) {
  TempDir tmp;
  put(tmp.path / "t.jsonl",
      "{\"type\":\"ai-title\",\"aiTitle\":\"First\"}\n"
      "{\"type\":\"ai-title\",\"aiTitle\":\"Second\"}\n"
      "{\"type\":\"ai-title\",\"aiTitle\":\"\\n\"}\n"
      "{\"type\":\"ai-title\",\"aiTitle\":5}\n"
      "{\"type\":\"ai-title\"}\n"
      "{\"aiTitle\":\"no type\",\"x\":\"ai-title\"}\n");
  auto title = read_transcript_title(tmp.path / "t.jsonl");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, "Second");
}

TEST(Title, MarkersMustBeQuoted) {
  TempDir tmp;
  // "type" is a marker only inside quotes; these lines are never parsed.
  put(tmp.path / "t.jsonl", "{\"type\":\"user\",\"text\":\"about ai-title records\"}\n");
  auto title = read_transcript_title(tmp.path / "t.jsonl");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, std::nullopt);
}

TEST(Title, LongLinesAcrossReadsAndNoFinalLineFeed) {
  TempDir tmp;
  // The first line is over 300,000 bytes and the title's value has 200,000 leading blanks, so
  // lines must be joined across reads. The last line has no line feed and still has to be used.
  std::string filler = "{\"type\":\"user\",\"text\":\"" + std::string(300000, 'z') + "\"}\n";
  put(tmp.path / "t.jsonl", filler + "{\"type\":\"custom-title\",\"customTitle\":\"" + std::string(200000, ' ') +
                                "Mine\"}");
  auto title = read_transcript_title(tmp.path / "t.jsonl");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, "Mine");
}

TEST(Title, MissingTranscriptIsNoTitleAndNoError) {
  TempDir tmp;
  auto title = read_transcript_title(tmp.path / "none.jsonl");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, std::nullopt);
}

// Byte C3 announces a second byte, but 28 is not a continuation byte. The title found on the line
// before does not save the result, so the whole file has to be checked.
TEST(Title, InvalidUtf8AnywhereIsAnErrorEvenAfterATitle) {
  TempDir tmp;
  put(tmp.path / "t.jsonl", "{\"type\":\"ai-title\",\"aiTitle\":\"Found\"}\n{\"x\":\"\xc3\x28\"}\n");
  auto title = read_transcript_title(tmp.path / "t.jsonl");
  ASSERT_FALSE(title.has_value());
  EXPECT_EQ(title.error().path, tmp.path / "t.jsonl");
  EXPECT_TRUE(title.error().text().starts_with("could not read "));
}

TEST(Title, Utf8EdgeForms) {
  TempDir tmp;
  const std::pair<std::string, bool> cases[] = {
      {"\xed\xa0\x80", false},          // surrogate
      {"\xc0\xaf", false},              // overlong
      {"\xf4\x90\x80\x80", false},      // above U+10FFFF
      {"\xf0\x9f\x98", false},          // cut short
      {"\xf0\x9f\x98\x80 ok", true},    // emoji
      {"\xe2\x80\x93 dash", true},
  };
  // These lines hold no title, so a valid one gives a success without a title and an invalid one
  // gives an error; only the difference between the two is checked.
  for (const auto& [bytes, ok] : cases) {
    put(tmp.path / "t.jsonl", "{\"a\":\"" + bytes + "\"}\n");
    EXPECT_EQ(read_transcript_title(tmp.path / "t.jsonl").has_value(), ok);
  }
}

TEST(Title, AFolderInPlaceOfTheTranscriptIsAnError) {
  TempDir tmp;
  fs::create_directories(tmp.path / "t.jsonl");
  // Opening a folder for reading can succeed on POSIX systems, with the failure coming only at the
  // first read. It must not pass for a missing transcript.
  auto title = read_transcript_title(tmp.path / "t.jsonl");
  EXPECT_FALSE(title.has_value());
}

TEST(Title, ClaudeTranscriptIsFoundByWorkingFolder) {
  TempDir tmp;
  fs::path cwd = tmp.path / "my proj.v2";
  fs::create_directories(cwd);
  std::string folder;
  // The folder name is the resolved path with each byte other than an ASCII letter or digit turned
  // into a hyphen, so "my proj.v2" ends as "my-proj-v2". The cast is needed because isalnum is
  // undefined for negative char values.
  for (char c : fs::canonical(cwd).string()) folder.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '-');
  put(tmp.path / "projects" / folder / "abc.jsonl", "{\"type\":\"ai-title\",\"aiTitle\":\"Found it\"}\n");
  auto title = read_claude_title(tmp.path / "projects", cwd, "abc");
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, "Found it");
}
