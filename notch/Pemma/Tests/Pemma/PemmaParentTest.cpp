// The real `pemma` started the way Tarnwick starts it: with its language
// argument and a parent process id; it ends by itself once the parent dies.

#include <gtest/gtest.h>
#include <unistd.h>

#include "PemmaOnX.hpp"

namespace {

using namespace pemma_test;

TEST(PemmaParent, QuitsWhenTarnwickDies) {
  PemmaOnX on;
  if (!on.x.ok()) GTEST_FAIL() << "no private X server";
  pid_t parent = ::fork();
  if (parent == 0) {
    ::pause();
    ::_exit(0);
  }
  auto env = on.env();
  env.emplace_back("TARNWICK_PID", std::to_string(parent));
  env.emplace_back("TARNWICK_PEMMA_INBOX", (on.home.path() / "inbox").string());
  platform::process::Command command{.argv = {PEMMA_EXE, "-AppleLanguages", "(es)"}, .env_set = env};
  auto child = platform::process::spawn_piped(command, false, false, false);
  ASSERT_TRUE(child);
  on.pid = child->pid;
  ASSERT_TRUE(on.waitFor([&] { return on.findByPid(on.pid) != 0; }, 10s)) << on.log();

  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  EXPECT_EQ(on.waitExit(30s), 0) << on.log();
  EXPECT_NE(on.log().find("tarnwick is gone"), std::string::npos) << on.log();
}

}  // namespace
