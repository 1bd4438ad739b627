// The hook server inside the real `pemma`: started with the island, its relay
// run as Claude Code runs a hook (sh -c, the event's JSON on standard input),
// an approval card answered with a click, and the server gone with Pemma.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <nlohmann/json.hpp>

#include "HookedPemma.hpp"

namespace {

using namespace pemma_test;
using nlohmann::json;

const json claudeBash = {{"hook_event_name", "PermissionRequest"},
                         {"session_id", "7b3c2a10-e2e"},
                         {"tool_name", "Bash"},
                         {"tool_input", {{"command", "ls -la"}, {"description", "List files"}}},
                         {"permission_suggestions", json::array({{{"type", "addRules"}, {"destination", "localSettings"}}})}};

TEST(PemmaHooks, ServesTheRelayWhileRunningAndNeverBlocksItOnceClosed) {
  HookedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  struct stat st {};
  ASSERT_EQ(::stat((pemma.folder() / "lk.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(pemma.folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const char* name : {"lk-hook", "lk-hook.py"}) {
    ASSERT_EQ(::stat((pemma.folder() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
  }

  // An event is acknowledged at once; the relay prints nothing for it.
  json start = {{"hook_event_name", "SessionStart"}, {"session_id", "7b3c2a10-e2e"}, {"source", "startup"}};
  auto out = pemma.relay(start);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.log().find("SessionStart") != std::string::npos; }, 10s))
      << pemma.log();

  // Quitting stops the server; a relay then gives the agent its own prompt
  // at once instead of waiting for a card.
  ASSERT_EQ(::kill(pemma.pid, SIGTERM), 0);
  EXPECT_EQ(pemma.waitExit(20s), 0);
  auto began = std::chrono::steady_clock::now();
  out = pemma.relay(claudeBash);
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "");
  // A relay left waiting for a card would wait its whole 118 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 60s);
}

TEST(PemmaHooks, AnAllowClickedOnTheCardIsWhatTheWaitingRelayPrints) {
  HookedPemma pemma;
  if (!pemma.x.ok()) GTEST_FAIL() << "no private X server";
  ASSERT_TRUE(pemma.startListening()) << pemma.log();
  auto relay = std::async(std::launch::async, [&] { return pemma.relay(claudeBash); });

  // The card comes up on its own (Pemma runs without the desktop program).
  std::optional<std::pair<int, int>> allow;
  ASSERT_TRUE(pemma.waitFor([&] { return (allow = pemma.primaryButton()).has_value(); }, 20s)) << pemma.log();
  pemma.screenshot("pemma-approval-card.png");

  // Moved over the card, the island takes the pointer; then Allow is clicked
  // (again, should a click land before the island took the pointer).
  ASSERT_TRUE(pemma.xdotool({"mousemove", std::to_string(allow->first), std::to_string(allow->second)}));
  ASSERT_TRUE(pemma.waitFor([&] { return pemma.pointerTaken(allow->first, allow->second); }, 10s));
  auto until = std::chrono::steady_clock::now() + 30s;
  while (relay.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(pemma.xdotool({"click", "1"}));
    relay.wait_for(2s);
  }
  ASSERT_EQ(relay.wait_for(0s), std::future_status::ready) << pemma.log();
  auto out = relay.get();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  json printed = json::parse(out.out, nullptr, false);
  EXPECT_EQ(printed, json({{"hookSpecificOutput", {{"hookEventName", "PermissionRequest"}, {"decision", {{"behavior", "allow"}}}}}}))
      << out.out;
  EXPECT_TRUE(pemma.waitFor([&] { return pemma.log().find("Approval Bash closed after") != std::string::npos; }, 10s))
      << pemma.log();
  // With the card gone, the light button goes too.
  EXPECT_TRUE(pemma.waitFor([&] { return !pemma.primaryButton().has_value(); }, 10s));
}

}  // namespace
