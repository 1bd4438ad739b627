/*
 * Checks how the output of a status command is read as signed in or not, and how a login shell
 * finds its programs. The parsing cases need no files. The shell cases start a real bash whose
 * HOME is a temporary folder, so the user profile that counts is the one the test writes there.
 * Two of them feed what the shell printed back into the parser, which joins both halves.
 */
#include <tarnwick_core/settings/onboarding.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <platform/process.hpp>

#include "session_fixture.hpp"

namespace {

namespace ob = tarnwick_core::onboarding;
namespace fs = std::filesystem;

TEST(ParseLoginStatus, OnlyOneObjectWithTheBooleanTrue) {
  // The whole text must be one JSON object, with white space around it allowed. A greeting before
  // the object or a second object after it gives false, and so do the string "true" and the number
  // 1.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"loggedIn": true})", true},
      {"\n  {\"loggedIn\":true, \"authMethod\": \"claude.ai\"}  \n", true},
      {R"({"loggedIn": "true"})", false},
      {R"({"loggedIn": false, "authMethod": "none"})", false},
      {R"({"loggedIn": 1})", false},
      {R"({"loggedIn": null})", false},
      {R"({"authMethod": "none"})", false},
      {"", false},
      {"[true]", false},
      {"[{\"loggedIn\": true}]", false},
      {"Welcome!\n{\"loggedIn\": true}", false},
      {"{\"loggedIn\": true}\n{\"loggedIn\": true}", false},
      {"{\"loggedIn\": true", false},
      {"\xff\xfe", false},
  };
  for (const auto& [text, signed_in] : cases) EXPECT_EQ(ob::parse_login_status(text), signed_in) << text;
}

// The login shell reads the user's profile: a folder the profile puts on the
// search path is where the script finds its programs.
class OnboardingLoginShell : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path / "bin");
  }
  platform::process::Output run(const std::string& script) {
    auto c = ob::login_shell(script);
    // The child gets just the two variables set below, so the settings of whoever runs the tests
    // do not leak in.
    c.clear_env = true;
    c.env_set = {{"HOME", home.path.string()}, {"PATH", "/usr/bin:/bin"}};
    c.timeout = std::chrono::seconds(60);
    auto r = platform::process::run(c);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : platform::process::Output{};
  }
  session_test::TempDir home;
};

TEST_F(OnboardingLoginShell, IsBashWithTheScriptAsOneArgument) {
  EXPECT_EQ(ob::login_shell("command -v claude").argv,
            (std::vector<std::string>{"bash", "-lc", "command -v claude"}));
}

TEST_F(OnboardingLoginShell, TheProfileSearchPathFindsClaude) {
  // The lookup has to fail first; otherwise the later success would not prove that the profile
  // made the difference.
  EXPECT_NE(run("command -v claude").exit_code, 0);
  // A login bash reads .profile only when neither .bash_profile nor .bash_login exists, which
  // holds in this fresh home.
  session_test::write_file(home.path / ".profile", "export PATH=\"$HOME/bin:$PATH\"\n");
  session_test::write_file(home.path / "bin/claude", "#!/bin/sh\necho '{\"loggedIn\": true}'\n");
  fs::permissions(home.path / "bin/claude", fs::perms::owner_all);
  auto found = run("command -v claude");
  EXPECT_EQ(found.exit_code, 0);
  EXPECT_EQ(found.out, (home.path / "bin/claude").string() + "\n");
  EXPECT_TRUE(ob::parse_login_status(run("claude auth status").out));
}

// The pinned Claude Code, never signed in: its status reads as not signed in.
TEST_F(OnboardingLoginShell, RealClaudeCodeWithAnEmptyHomeIsNotSignedIn) {
  const fs::path bin = fs::path(TW_SOURCE_DIR) / "third_party/fetched/agents/node_modules/.bin";
  if (!fs::exists(bin / "claude")) FAIL() << bin << " is missing: run ./scripts/deps";
  session_test::write_file(home.path / ".profile", "export PATH=\"" + bin.string() + ":$PATH\"\n");
  auto status = run("claude auth status");
  // The parser also gives false for empty output, so this check proves that the program ran and
  // printed a status.
  EXPECT_NE(status.out.find("\"loggedIn\""), std::string::npos) << status.out << status.err;
  EXPECT_FALSE(ob::parse_login_status(status.out));
}

}  // namespace
