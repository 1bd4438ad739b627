// Transcripts are outside input: records of unexpected shapes, a huge line
// and deep nesting give turns or a clear error, never a crash.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <tarnwick_core/conversations/handoff.hpp>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick_core;

class TranscriptInput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "transcript-XXXXXX").string();
    dir = ::mkdtemp(t.data());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path write(const std::string& text) {
    fs::path p = dir / "t.jsonl";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
  fs::path dir;
};

TEST_F(TranscriptInput, OddRecordsAreSkippedByBothReaders) {
  const std::string odd =
      "42\n\"text\"\n[]\nnull\n{}\n"
      R"({"type":7})" "\n"
      R"({"type":"user"})" "\n"
      R"({"type":"user","message":5})" "\n"
      R"({"type":"user","message":{"content":12}})" "\n"
      R"({"type":"assistant","message":{"content":[5,null,{"type":"text"},{"type":"text","text":7}]}})" "\n"
      R"({"type":"event_msg","payload":null})" "\n"
      R"({"type":"event_msg","payload":{"type":"user_message","message":["x"]}})" "\n"
      R"({"type":"response_item","payload":{"type":"message","role":7,"content":"x"}})" "\n"
      R"({"type":"something-new","payload":{"deep":true}})" "\n"
      R"({"type":"user","message":{"content":"kept"}})" "\n";
  auto claude = handoff::claude_turns(write(odd));
  ASSERT_TRUE(claude) << claude.error().text();
  ASSERT_EQ(claude->size(), 1u);
  EXPECT_EQ(claude->front().text, "kept");
  auto codex = handoff::codex_turns(write(odd));
  ASSERT_TRUE(codex) << codex.error().text();
  EXPECT_TRUE(codex->empty());
}

TEST_F(TranscriptInput, AHugeLineAndDeepNesting) {
  std::string big(8 << 20, 'x');
  auto huge = handoff::claude_turns(write(R"({"type":"user","message":{"content":")" + big + "\"}}\n"));
  ASSERT_TRUE(huge);
  ASSERT_EQ(huge->size(), 1u);
  EXPECT_EQ(huge->front().text.size(), big.size());
  std::string deep = std::string(100000, '[') + std::string(100000, ']') + "\n{}\n";
  auto nested = handoff::claude_turns(write(deep));
  ASSERT_TRUE(nested) << nested.error().text();  // read and freed without running out of stack
  EXPECT_TRUE(nested->empty());
  auto torn = handoff::codex_turns(write("{}\n" + std::string(50000, '[')));
  EXPECT_TRUE(torn);
}

}  // namespace
