/*
 * Checks the incident log from a single record to the finished report. A record becomes one JSON
 * line, append adds it to a file that rotates by size, and newest_lines and report read the lines
 * back with the newest first. The cases that touch files each work in a temporary folder of their
 * own, so they share no state.
 */
#include <tarnwick_core/store/incidents.hpp>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <tarnwick_core/store/applog.hpp>

namespace tarnwick_core::incidents {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "tw-incidents-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Leaves some fields unset on purpose: the expected line shows their defaults as null, 0 and
// "unknown".
Incident sample() {
  Incident r;
  r.at = "2026-05-01T09:30:00Z";
  r.tarnwick_version = "0.1.0";
  r.codex_before = "0.40.0";
  r.result = Result::Failed;
  // The quotes and the line break must be escaped, since a raw line break would split one record
  // over two lines.
  r.detail = "line \"one\"\nline two";
  r.sessions = 3;
  r.reloaded_auto = 2;
  return r;
}

TEST(Incidents, OneCompactLineWithKeysInOrder) {
  EXPECT_EQ(to_line(sample()),
            "{\"at\":\"2026-05-01T09:30:00Z\",\"kind\":\"wheel_update\",\"tarnwick_version\":\"0.1.0\","
            "\"codex_before\":\"0.40.0\",\"codex_after\":null,\"result\":\"failed\",\"detail\":\"line \\\"one\\\"\\nline two\","
            "\"sessions\":3,\"reloaded_auto\":2,\"reloaded_confirmed\":0,\"postponed\":0,\"reload_failed\":0,"
            "\"wheel_after\":\"unknown\"}");
}

TEST(Incidents, FirstRecordCreatesTheFolderAndFile) {
  TempDir dir;
  fs::path file = dir.path / "Library/Logs/tarnwick/incidents.jsonl";
  ASSERT_TRUE(append(file, sample()));
  ASSERT_TRUE(append(file, sample()));
  auto lines = newest_lines(file, 10);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0], to_line(sample()));
}

// The size is checked before the write. A file of exactly ROTATE_BYTES still takes a line; the
// next append finds it past the limit, moves it aside and starts a new file with one line and its
// newline.
TEST(Incidents, RotatesOnlyPastTheLimit) {
  TempDir dir;
  fs::path file = dir.path / "incidents.jsonl";
  std::ofstream(file) << std::string(ROTATE_BYTES, 'x');
  ASSERT_TRUE(append(file, sample()));
  EXPECT_FALSE(fs::exists(applog::rotated_path(file)));
  ASSERT_TRUE(append(file, sample()));
  EXPECT_TRUE(fs::exists(applog::rotated_path(file)));
  EXPECT_EQ(fs::file_size(file), to_line(sample()).size() + 1);
}

TEST(Incidents, ReportFillsFromTheOlderGeneration) {
  TempDir dir;
  fs::path file = dir.path / "incidents.jsonl";
  {
    std::ofstream now(file);
    for (int i = 0; i < 5; ++i) now << "new" << i << "\n";
    std::ofstream old(applog::rotated_path(file));
    // The older file ends its lines with CRLF, and the expected report has no carriage returns.
    for (int i = 0; i < 30; ++i) old << "old" << i << "\r\n";
  }
  auto text = report(file, 20);
  ASSERT_TRUE(text);
  std::string want = "Tarnwick incident report (newest first)\nnew4\nnew3\nnew2\nnew1\nnew0\n";
  // Of the 20 lines asked for, 5 come from the current file, so 15 remain: old29 down to old15.
  for (int i = 29; i >= 15; --i) want += "old" + std::to_string(i) + "\n";
  EXPECT_EQ(*text, want);
  EXPECT_EQ(*report(dir.path / "missing.jsonl", 20), "");
  std::ofstream(dir.path / "empty.jsonl");
  EXPECT_EQ(*report(dir.path / "empty.jsonl", 20), "");
}

TEST(Incidents, NewestLinesKeepsEmptyLinesAndReplacesBrokenBytes) {
  TempDir dir;
  fs::path file = dir.path / "f";
  std::ofstream(file) << "a\n\nb\xff\n";
  auto lines = newest_lines(file, 10);
  ASSERT_TRUE(lines);
  // The lone byte FF is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The final newline
  // adds no extra empty line.
  EXPECT_EQ(*lines, (std::vector<std::string>{"b\xef\xbf\xbd", "", "a"}));
  EXPECT_TRUE(newest_lines(file, 0)->empty());
}

TEST(Incidents, Sanitize) {
  EXPECT_EQ(sanitize("\x1b[31mred\x1b[0m in /home/me/x", std::string("/home/me")), "red in ~/x");
  EXPECT_EQ(sanitize("/home/me/x", std::nullopt), "/home/me/x");
  std::string big(10000, 'a');
  EXPECT_EQ(sanitize(big, std::nullopt).size(), 4000u);
  // A cut that falls inside a two-byte character keeps fewer bytes.
  std::string multi = std::string(5999, 'a') + std::string(2000, '\0');
  // Fills the 2000 zero bytes with 1000 copies of the two-byte é, for 7999 bytes in all.
  for (size_t i = 5999; i < multi.size(); i += 2) {
    multi[i] = '\xc3';
    multi[i + 1] = '\xa9';
  }
  std::string cut = sanitize(multi.substr(0, 5999 + 2000 - 1) + "\xa9", std::nullopt);
  EXPECT_LE(cut.size(), 4000u);
  // Top bits 10 mark a UTF-8 continuation byte; the result must not begin with one.
  EXPECT_NE(static_cast<unsigned char>(cut[0]) >> 6, 0x2u);
}

}  // namespace
}  // namespace tarnwick_core::incidents
