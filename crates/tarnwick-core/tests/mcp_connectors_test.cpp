// The MCP connectors of a Claude Code session: the names its configuration
// files declare (real files in a temporary home and project), the lines of
// "claude mcp list", and the list asked of a stand-in claude on the PATH.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <tarnwick_core/metrics/connectors.hpp>
#include <tarnwick_core/metrics/connector_badge.hpp>
#include <tarnwick_core/metrics/mcp_config.hpp>
#include <tarnwick_core/metrics/metrics.hpp>

namespace {

namespace fs = std::filesystem;
namespace conn = tarnwick_core::metrics::connectors;
namespace cfg = tarnwick_core::metrics::mcp_config;
using conn::ConnectorState;
using tarnwick_core::metrics::MetricsErrorKind;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class McpFiles : public ::testing::Test {
 protected:
  // Home and project both lie under one root, so removing the root in TearDown clears everything a
  // case wrote.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-mcp-XXXXXX").string();
    // mkdtemp fills in the pattern in place, so root_ can be set only after this call. A failed
    // assertion here keeps the test body from running.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    project_ = root_ / "project";
    fs::create_directories(home_);
    fs::create_directories(project_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_, home_, project_;
};

TEST_F(McpFiles, NoFilesNoNames) {
  // Missing configuration files are no error; they simply declare no names.
  auto names = cfg::configured_names(home_, project_);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
}

TEST_F(McpFiles, NamesFromEveryPlaceOnceInByteOrder) {
  // Names come from the top level of the home file, from its entry for this project and from the
  // project's own file. Only the keys matter: "shared" has the values 1, null and an object, and
  // is listed once. The project key is matched as exact text, so the entry with a slash at its end
  // adds nothing. In byte order capitals come first, which puts "Zeta" before "alpha".
  write(home_ / ".claude.json",
        R"({"mcpServers":{"alpha":{},"shared":1},"projects":{")" + project_.string() +
            R"(":{"mcpServers":{"Zeta":{},"shared":null}},")" + project_.string() + R"(/":{"mcpServers":{"slash":{}}}}})");
  write(project_ / ".mcp.json", R"({"mcpServers":{"shared":{},"local":{}}})");
  auto names = cfg::configured_names(home_, project_);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_EQ(*names, (std::vector<std::string>{"Zeta", "alpha", "local", "shared"}));
}

TEST_F(McpFiles, WrongShapesAndBrokenFiles) {
  // Valid JSON of the wrong shape counts as no names, while text that is not JSON is a parse
  // error.
  write(home_ / ".claude.json", R"({"mcpServers":["a","b"],"projects":[]})");
  auto names = cfg::configured_names(home_, project_);
  ASSERT_TRUE(names);
  EXPECT_TRUE(names->empty());
  write(home_ / ".claude.json", "{not json");
  auto broken = cfg::configured_names(home_, project_);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, MetricsErrorKind::Parse);
  EXPECT_TRUE(broken.error().text().starts_with("could not parse the output: ~/.claude.json is not valid JSON: ")) << broken.error().text();
  // Nesting this deep must come back as an error and not exhaust the stack.
  write(home_ / ".claude.json", std::string(200000, '['));
  EXPECT_FALSE(cfg::configured_names(home_, project_));
  // The broken home file has to go first, or its error would hide the one from the project file.
  fs::remove(home_ / ".claude.json");
  fs::create_directories(project_ / ".mcp.json");  // a folder: cannot be read
  auto unreadable = cfg::configured_names(home_, project_);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind, MetricsErrorKind::Io);
}

TEST(McpListLines, TheLineRule) {
  // No wanted value means that the line does not describe a connector.
  struct Case {
    std::string line;
    std::optional<conn::Connector> want;
  };
  // The command may itself contain " - ", and so may the text after the mark, so neither the first
  // nor the last separator is enough to find the status. An exclamation mark means a warning
  // unless the text asks for authentication. A line with a name but no status is kept as Unknown,
  // and a line with neither gives nothing.
  const std::vector<Case> cases = {
      {"alpha: run-alpha --stdio - ✔ Connected", conn::Connector{ConnectorState::Connected, "", "alpha"}},
      {"beta: run-beta - ✘ Failed to connect — timed out", conn::Connector{ConnectorState::Failed, "timed out", "beta"}},
      {"beta2: x - ✘ broken", conn::Connector{ConnectorState::Failed, "broken", "beta2"}},
      {"gamma: serve - ! Needs authentication", conn::Connector{ConnectorState::NeedsAuth, "", "gamma"}},
      {"delta: serve - ! Slow start", conn::Connector{ConnectorState::Warning, "Slow start", "delta"}},
      {"Listing servers...", std::nullopt},
      {"   ", std::nullopt},
      {"alpha: x - y - ✔ Connected", conn::Connector{ConnectorState::Connected, "", "alpha"}},
      {"tool - ✔ ok - extra", conn::Connector{ConnectorState::Connected, "", "tool"}},
      {"Note: details", conn::Connector{ConnectorState::Unknown, "", "Note"}},
      {": cmd - ✔ Connected", conn::Connector{ConnectorState::Connected, "", ""}},
      {"  spaced: cmd - ✔ Connected  ", conn::Connector{ConnectorState::Connected, "", "spaced"}},
  };
  for (const Case& c : cases) EXPECT_EQ(conn::parse_line(c.line), c.want) << c.line;
  // The message is cut to 120 characters, not bytes.
  std::string accents, want;
  // Each é takes two bytes, so the expected 120 characters are 240 bytes; a cut by bytes would
  // keep only 60 of them.
  for (int i = 0; i < 130; ++i) accents += "é";
  for (int i = 0; i < 120; ++i) want += "é";
  const auto cut = conn::parse_line("x: y - ✘ " + accents);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->message, want);
  // The heading and the blank line give no entries, and both CRLF and LF line endings are
  // accepted.
  const auto list = conn::parse_mcp_list("Checking MCP server health...\r\n\r\na: x - ✔ Connected\r\nb: y - ✘ down\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "a");
  EXPECT_EQ(list[1].state, ConnectorState::Failed);
}

// A stand-in claude first on the PATH that prints the given outputs and
// ends with the given status.
class FakeClaude : public McpFiles {
 protected:
  void SetUp() override {
    // The base class must run first, because the bin folder is made under its root_.
    McpFiles::SetUp();
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
    fs::create_directories(root_ / "bin");
    setenv("PATH", ((root_ / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    McpFiles::TearDown();
  }
  void script(const std::string& body) {
    write(root_ / "bin" / "claude", "#!/bin/sh\n" + body);
    fs::permissions(root_ / "bin" / "claude", fs::perms::owner_all);
  }
  std::string saved_path_;
};

TEST_F(FakeClaude, TheListInTheProjectFolder) {
  script("[ \"$1 $2\" = \"mcp list\" ] || exit 9\necho \"here: $PWD - ✔ Connected\"\n");
  auto list = conn::list_claude(project_);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "here");
  EXPECT_EQ((*list)[0].state, ConnectorState::Connected);
}

TEST_F(FakeClaude, AFailedRunIsReadWhenItSaidSomething) {
  // The status line goes to standard error and the run fails, yet the line is still read. Only a
  // failed run without output is an error, and a successful run without output is an empty list.
  script("echo 'db: x - ✘ refused' >&2\nexit 1\n");
  auto list = conn::list_claude(project_);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].message, "refused");
  script("exit 3\n");
  auto silent = conn::list_claude(project_);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, MetricsErrorKind::CommandFailed);
  EXPECT_NE(silent.error().text().find("empty output with a non-zero status"), std::string::npos);
  script("exit 0\n");
  auto empty = conn::list_claude(project_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ClaudeMissing, AMissingClaudeSaysSo) {
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  auto list = conn::list_claude(fs::temp_directory_path());
  // The PATH is put back before the assertions, since a failed ASSERT leaves the test at once and
  // later tests would keep the broken value.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().text().find("claude is not in the PATH"), std::string::npos) << list.error().text();
}

}  // namespace

namespace {

// Claude Code trusts a folder when "projects" has an entry for it or one
// of its parents whose "hasTrustDialogAccepted" is true.
TEST(McpTrust, TheFolderOrAParentMustBeTrusted) {
  // Only the JSON value true grants trust; the string "true", false and a missing key do not.
  const std::string claude_json = R"({"projects":{
      "/home/u/trusted":{"hasTrustDialogAccepted":true},
      "/home/u/refused":{"hasTrustDialogAccepted":false},
      "/home/u/stringly":{"hasTrustDialogAccepted":"true"},
      "/home/u/silent":{"mcpServers":{}}}})";
  struct Case {
    const char* folder;
    bool trusted;
  } cases[] = {
      {"/home/u/trusted", true},         {"/home/u/trusted/", true},      {"/home/u/trusted/src/app", true},
      {"/home/u/trusted-not", false},    {"/home/u/refused", false},      {"/home/u/refused/sub", false},
      {"/home/u/stringly", false},       {"/home/u/silent", false},       {"/home/u", false},
      {"/home/u/trusted/../other", false},
  };
  // Parents are compared by whole components, so "/home/u/trusted-not" gains nothing from
  // "/home/u/trusted". Trust passes down to subfolders but not up to "/home/u". A path that leaves
  // the trusted folder through ".." is not trusted either.
  for (const Case& c : cases) EXPECT_EQ(cfg::trusted_in(claude_json, c.folder), c.trusted) << c.folder;
  // Without a file, or with one that cannot be parsed, no folder is trusted.
  EXPECT_FALSE(cfg::trusted_in(std::nullopt, "/home/u/trusted"));
  EXPECT_FALSE(cfg::trusted_in("{not json", "/home/u/trusted"));
  // An entry for the root folder covers every absolute path below it.
  EXPECT_TRUE(cfg::trusted_in(R"({"projects":{"/":{"hasTrustDialogAccepted":true}}})", "/any/where"));
}

}  // namespace

namespace {

namespace conn = tarnwick_core::metrics::connectors;

// In the last case, dropping the hosted prefix with its one space leaves a space and a tilde
// before the name; both are passed over and ñ becomes Ñ. The result is a string and not a char,
// because such a letter takes two bytes in UTF-8. A name without a letter or digit gives a
// question mark.
TEST(ConnectorBadge, TheFirstLetterOrDigitOfTheLastPartInUpperCase) {
  struct Case {
    const char* name;
    const char* letter;
  } cases[] = {
      {"claude.ai Gmail", "G"},            // the hosted prefix is dropped
      {"plugin:github:github", "G"},       // the part after the last colon
      {"claude.ai", "C"},                  // 9 bytes: no prefix to drop
      {"---", "?"},
      {"", "?"},
      {"_42-docs", "4"},                   // a digit counts
      {"élan", "É"},                       // any letter, upper-cased
      {"tools:", "?"},                     // nothing after the colon
      {"claude.ai  ~ñu", "Ñ"},
  };
  for (const Case& c : cases) EXPECT_EQ(conn::badge_letter(c.name), c.letter) << c.name;
}

}  // namespace
