// The account's production operations: the token's item in a real Secret
// Service (gnome-keyring in a private bus), and flyctl played by a fake
// "fly" on the test PATH (sign-in, organisations, an organisation token).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <platform/lang.hpp>
#include <platform/process.hpp>
#include <tarnwick_app/settings/fly_section.hpp>

#include "temp_home.hpp"
#include "test_bus.hpp"
#include "test_keyring.hpp"

namespace fs_ = tarnwick::fly_section;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using tw_test::result;

// A fake flyctl: its answers follow the file "mode" beside it.
constexpr const char* FAKE_FLY = R"SH(#!/bin/sh
dir=$(dirname "$0")
mode=$(cat "$dir/mode" 2>/dev/null)
echo "$@" >> "$dir/calls"
case "$1 $2" in
  "auth login")
    if [ "$mode" = login-ok ]; then echo signed-in > "$dir/mode"; exit 0; fi
    sleep 300; exit 0;;
  "orgs list")
    case "$mode" in
      one|signed-in) echo '{"personal":"My Org"}';;
      several) echo '{"zeta":"Zeta","alpha":"Alpha"}';;
      none) echo '{}';;
      no-token|login-ok) echo 'Error: No access token available. Please login with '"'"'flyctl auth login'"'" >&2; exit 1;;
      unauthorized) echo 'Error: failed to list (status 401)' >&2; exit 1;;
      hang) sleep 300;;
      *) echo 'Error: boom' >&2; exit 2;;
    esac;;
  "tokens create")
    if [ "$mode" = bad-token ]; then echo 'not a token'; exit 0; fi
    if [ "$mode" = hang ]; then sleep 300; fi
    echo 'FlyV1 fm2_createdbyflyctl'; exit 0;;
esac
)SH";

// Puts the fake script first on the PATH so that the real operations run it as flyctl. A test
// picks the answer with `mode`; with no mode file, "orgs list" ends with code 2 while "tokens
// create" still prints a token.
class FlyCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests compare whole messages, so the language must not depend on the machine's locale.
    platform::lang::OVERRIDE = platform::lang::Lang::En;
    fs::create_directories(bin());
    std::ofstream(bin() / "fly") << FAKE_FLY;
    // A file made by a stream has no execute bit, and without it the script could not be started
    // from the PATH.
    fs::permissions(bin() / "fly", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    // Prepended rather than replaced: the script itself needs dirname, cat and sleep, and the
    // cancel test needs pgrep.
    setenv("PATH", (bin().string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    platform::lang::OVERRIDE.reset();
  }
  fs::path bin() const { return home_.path() / "bin"; }
  // The temporary stream closes at the end of the statement, so the script reads the complete word
  // when it next starts.
  void mode(const std::string& m) { std::ofstream(bin() / "mode") << m; }
  std::string calls() const {
    // The script creates this file when it first runs, so a missing file reads as an empty string
    // and means that it was not started.
    std::ifstream in(bin() / "calls");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  tw_test::TempHome home_;
  std::string old_path_;
  // Built before `SetUp` changes the PATH, yet its calls reach the fake, so "fly" is looked up at
  // the call and not at construction.
  fs_::AccountOps ops_ = fs_::AccountOps::system();
  // Set by a helper thread while the test's own thread is inside an operation, hence atomic. It
  // stays true until a test clears it.
  std::atomic<bool> cancel_{false};
};

}  // namespace

TEST_F(FlyCli, OrganizationsAndTheSignInChecks) {
  struct Case {
    std::string mode;
    bool no_session;
    std::string text;
    std::size_t orgs;
  };
  // An empty list ("none") is an error although flyctl ends with code 0. A missing sign-in is told
  // by the flag, with an empty text. "other" is no name the script knows, so its default branch
  // prints "Error: boom" and ends with code 2.
  for (const Case& c : {Case{"one", false, "", 1}, Case{"several", false, "", 2}, Case{"none", false, "flyctl lists no organization for this session.", 0},
                        Case{"no-token", true, "", 0}, Case{"unauthorized", true, "", 0},
                        Case{"other", false, "fly ended with code 2: Error: boom", 0}}) {
    mode(c.mode);
    auto got = ops_.cli_orgs(cancel_);
    if (c.orgs > 0) {
      ASSERT_TRUE(got) << c.mode << ": " << got.error().text;
      EXPECT_EQ(got->size(), c.orgs);
      if (c.orgs == 2) {
        // The script prints zeta before alpha, so alpha in front shows that the result does not
        // keep flyctl's printed order.
        EXPECT_EQ(got->front().slug, "alpha");
      }
    } else {
      ASSERT_FALSE(got) << c.mode;
      EXPECT_EQ(got.error().no_session, c.no_session) << c.mode;
      EXPECT_EQ(got.error().text, c.text) << c.mode;
    }
  }
}

TEST_F(FlyCli, ACancelEndsFlyctlAtOnce) {
  mode("hang");
  std::thread later([this] {
    std::this_thread::sleep_for(300ms);
    cancel_ = true;
  });
  auto got = ops_.cli_orgs(cancel_);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the whole process.
  later.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "The connection to Fly.io was cancelled.");
  // Cleared after the join, so that the helper cannot set it again late. Left true, the sign-in
  // would begin already cancelled.
  cancel_ = false;
  std::thread again([this] {
    std::this_thread::sleep_for(300ms);
    cancel_ = true;
  });
  auto login = ops_.cli_login(cancel_);
  again.join();
  EXPECT_EQ(login.error(), "The sign-in to Fly.io was cancelled.");
  // Making the organisation's token is stopped the same way.
  cancel_ = false;
  std::thread third([this] {
    std::this_thread::sleep_for(300ms);
    cancel_ = true;
  });
  auto token = ops_.cli_token("me", cancel_);
  third.join();
  EXPECT_EQ(token.error(), "The connection to Fly.io was cancelled.");
  // No flyctl is left behind.
  platform::process::Command pgrep;
  // With -f the pattern is matched against whole command lines, and the shell running the script
  // carries the script's path in its own.
  pgrep.argv = {"pgrep", "-f", (bin() / "fly").string()};
  pgrep.timeout = 10s;
  auto left = platform::process::run(pgrep);
  ASSERT_TRUE(left);
  // pgrep ends with code 1 when nothing matches. Otherwise its output lists the process numbers,
  // which the failure message then shows.
  EXPECT_NE(left->exit_code, 0) << left->out;
}

TEST_F(FlyCli, AMissingFlyctlOrABadSlugStartsNothing) {
  EXPECT_EQ(ops_.cli_token("-org", cancel_).error(), "The Fly.io organization \"-org\" is not valid.");
  EXPECT_EQ(ops_.cli_token("My Org", cancel_).error(), "The Fly.io organization \"My Org\" is not valid.");
  // The script logs its arguments before it does anything else, so an empty log shows that both
  // slugs were refused without starting flyctl.
  EXPECT_TRUE(calls().empty());
  // No "fly" can be found here, so even the valid slug "me" fails below. `TearDown` puts the saved
  // PATH back.
  setenv("PATH", "/nonexistent", 1);
  const std::string absent =
      "flyctl (\u00abfly\u00bb) is not in the PATH. Install flyctl and run \u00abfly auth login\u00bb, or paste a token.";
  EXPECT_EQ(ops_.cli_orgs(cancel_).error().text, absent);
  EXPECT_EQ(ops_.cli_login(cancel_).error(), absent);
  EXPECT_EQ(ops_.cli_token("me", cancel_).error(), absent);
}

// Runs inside a private bus (see FlyKeychain below); does nothing otherwise.
TEST(FlyKeychainChild, Run) {
  // An ordinary run of the test program also reaches this test, but without a role, and must not
  // touch the user's own keyring.
  if (tw_test::bus_child_role().empty()) GTEST_SKIP() << "runs only inside its private bus";
  platform::lang::OVERRIDE = platform::lang::Lang::En;
  auto ops = fs_::AccountOps::system();
  const std::atomic<bool> never{false};
  {
    tw_test::Keyring keyring;
    // The parent then gets this one line in place of the eleven it expects, and fails.
    if (!keyring.ready()) return result("no keyring");
    result(ops.delete_token() ? "delete-absent ok" : "delete-absent failed");
    result(ops.set_token("FlyV1 first") ? "set ok" : "set failed");
    result(ops.set_token("FlyV1 second") ? "replace ok" : "replace failed");
    auto got = ops.load_token();
    result(got && *got && **got == "FlyV1 second" ? "read second" : "read wrong");
    // flyctl's organisation token lands in the same item.
    const fs::path bin = fs::path(std::getenv("HOME")) / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "fly") << FAKE_FLY;
    fs::permissions(bin / "fly", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    result(ops.cli_token("me", never) ? "cli ok" : "cli failed");
    got = ops.load_token();
    // The script's echo ends the token with a newline; the exact match shows that it is gone from
    // the stored value.
    result(got && *got && **got == "FlyV1 fm2_createdbyflyctl" ? "read cli" : "read wrong");
    std::ofstream(bin / "mode") << "bad-token";
    auto bad = ops.cli_token("me", never);
    result(!bad && bad.error().ends_with("Revoke it with \u00abfly tokens list\u00bb and \u00abfly tokens revoke\u00bb.") ? "bad warned"
                                                                                                                  : "bad wrong");
    // An empty mode makes "tokens create" print a good token again. The last `cli_token` below
    // needs that, so that it fails at saving and not at reading flyctl's answer.
    std::ofstream(bin / "mode") << "";
    result(ops.delete_token() ? "delete ok" : "delete failed");
    got = ops.load_token();
    // A read that succeeds and finds nothing, as distinct from a read that fails.
    result(got && !*got ? "read none" : "read wrong");
  }
  // The secret store is gone: the write is refused, and flyctl's token is named for revoking.
  auto refused = ops.set_token("FlyV1 third");
  result(!refused && refused.error().starts_with("Could not save the API key in the Keychain: ") ? "refused" : "not refused");
  auto lost = ops.cli_token("me", never);
  result(!lost && lost.error().ends_with("\u00abfly tokens revoke\u00bb.") ? "cli refused warned" : "cli refused wrong");
}

TEST(FlyKeychain, TheTokenLivesInARealSecretService) {
  tw_test::TempHome home;
  auto results = tw_test::run_in_private_bus("FlyKeychainChild.Run", "run", home.path());
  // The whole list is compared in order, so a step that went wrong shows by its own text and an
  // early end shows as missing entries.
  EXPECT_EQ(results, (std::vector<std::string>{"delete-absent ok", "set ok", "replace ok", "read second", "cli ok", "read cli",
                                               "bad warned", "delete ok", "read none", "refused", "cli refused warned"}));
}
